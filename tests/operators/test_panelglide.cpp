// Sliding boxes: the staggered slide of every box, its text drawn into it,
// in each of the eight directions and none, the direction read at every
// field, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// The operator's private record as the host sees it.
struct Data {
    LstList boxes;
    int32_t currentPage, pagePeriod, pageField, phaseSpan, boxSpan;
    void* title;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "panelglide", title);
}

// Page 1: two boxes of 100 frame lines, one with text; page 2: five boxes.
const std::string kExample = cgtest::titleJson({
    {{0, 20, 200, 100, true, {{"A"}, {"B"}}}, {300, 40, 200, 100, true, {}}},
    {{0, 0, 90, 20, true, {{"C"}}},
     {100, 0, 90, 20, true, {{"D"}}},
     {200, 0, 90, 20, true, {{"E"}}},
     {300, 0, 90, 20, true, {{"F"}}},
     {400, 0, 90, 20, false, {{"G"}}}},
});

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// A box draw: its position by the box's x at home.
std::map<double, std::pair<double, double>> boxPositions(const Rig::Field& field,
                                                         const std::map<int32_t, double>& homeX) {
    std::map<double, std::pair<double, double>> out;
    for (const cgtest::Draw& d : field.of("box")) {
        EXPECT_DOUBLE_EQ(d.opacity, 1.0);
        out[homeX.at(d.src)] = {d.x, d.y};
    }
    return out;
}

// The home x of every box image built during a render, by image id.
void noteBoxes(const Rig::Field& field, std::map<int32_t, double>& homeX,
               const std::vector<double>& xs) {
    if (!field.built()) return;
    homeX.clear();
    for (const auto& l : field.lines)
        if (l.value("fn", "") == "tlCreateBoxImage" && !l["img"].is_null())
            homeX[l["img"].get<int32_t>()] = xs.at(homeX.size());
}

std::unique_ptr<Rig> exampleRig(const char* dir = "4") {
    auto r = rig(kExample);
    r->set("phaseTime", "25");
    r->set("boxTime", "10");
    r->set("direction", dir);
    EXPECT_EQ(r->setup(500), 0);  // 250 fields per page, spans 50 and 20
    return r;
}

TEST(PanelGlide, ExampleSlidesDownOverTwoPages) {
    auto r = exampleRig("4");
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().boxSpan, 20);
    EXPECT_EQ(r->data<Data>().title, r->title());

    // Direction 4 (down): in from -(Y + h) = -100 lines, out toward H = 288.
    struct Box {
        double x, y;
        Window w;
    };
    const std::vector<Box> page1 = {{0, 10, {0, 19, 210, 229}}, {300, 20, {20, 39, 230, 249}}};
    const std::vector<Box> page2 = {{0, 0, {0, 19, 200, 219}},
                                    {100, 0, {7, 26, 207, 226}},
                                    {200, 0, {14, 33, 214, 233}},
                                    {300, 0, {21, 40, 221, 240}},
                                    {400, 0, {28, 47, 228, 247}}};
    std::map<int32_t, double> homeX;
    for (uint32_t pos = 0; pos < 500; ++pos) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0 || pos == 250) << pos;
        // Only box images reach the field, with no abort poll.
        EXPECT_EQ(field.of("box").size(), field.draws.size()) << pos;
        EXPECT_TRUE(r->trace().calls("opChkAbort", r->trace().size() - field.lines.size()).size() ==
                    (field.built() ? (pos == 0 ? 2u : 5u) : 0u))
            << pos;
        const auto& boxes = pos < 250 ? page1 : page2;
        noteBoxes(field, homeX, {boxes[0].x, boxes[1].x, 200, 300, 400});
        const int32_t f = static_cast<int32_t>(pos % 250);
        const int32_t h = pos < 250 ? 100 : 20;
        std::map<double, std::pair<double, double>> expected;
        for (const Box& b : boxes) {
            const Window& w = b.w;
            if (f < w.inStart || f > w.outEnd) continue;
            double dy = 0.0;
            if (f <= w.inEnd) {
                const int32_t d = w.inEnd - w.inStart + 1;
                dy = double(-h) * double(d - (f - w.inStart)) / d;
            } else if (f >= w.outStart) {
                dy = 288.0 * double(f - w.outStart) / double(w.outEnd - w.outStart + 1);
            }
            expected[b.x] = {b.x, b.y + dy};
        }
        EXPECT_EQ(boxPositions(field, homeX), expected) << pos;
    }

    // The first box: the whole (Y + h) above on field 0, in place from field
    // 20 until 210, 288 * 19 / 20 = 273.6 lines below on field 229, then gone.
    struct Spot {
        uint32_t pos;
        double y;  // NAN: not drawn
    };
    for (const Spot& s : {Spot{0, 10 - 100.0}, Spot{1, 10 - 95.0}, Spot{19, 10 - 5.0},
                          Spot{20, 10.0}, Spot{210, 10.0}, Spot{211, 10 + 14.4},
                          Spot{229, 10 + 273.6}, Spot{230, NAN}}) {
        Rig::Field field = r->render(s.pos);
        if (field.built()) noteBoxes(field, homeX, {0, 300});
        auto got = boxPositions(field, homeX);
        if (std::isnan(s.y)) {
            EXPECT_EQ(got.count(0.0), 0u) << s.pos;
            continue;
        }
        ASSERT_EQ(got.count(0.0), 1u) << s.pos;
        EXPECT_DOUBLE_EQ(got[0.0].first, 0.0) << s.pos;
        EXPECT_DOUBLE_EQ(got[0.0].second, s.y) << s.pos;
    }
    EXPECT_TRUE(r->cleansUp());
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->data<Data>().title, nullptr);
}

// One box at (40, 15) whose image lies at (5, 3) in its box: X 5, Y 3, w 200,
// h 100. W 720, H 288: the four distances are 720 to the left, 720 + 200 - 5
// = 915 to the right, 3 + 100 = 103 to the top and 288 to the bottom.
const std::string kSingle = cgtest::titleJson({{{40, 30, 200, 100, true, {{"A"}}}}});

// Renders field 0 of the single box's page and moves its image within its
// box, which the title library of the real host may do.
std::unique_ptr<Rig> singleRig(const std::string& dir, Rig::Field& first) {
    auto r = rig(kSingle);
    r->set("boxTime", "10");
    r->set("direction", dir);
    EXPECT_EQ(r->setup(250), 0);  // windows 0-19 and 230-249
    first = r->render(0);
    auto* node = cg::firstNode<cg::ElementNode>(&r->data<Data>().boxes);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) {
        node->image->offsetX = 5;
        node->image->offsetY = 3;
    }
    return r;
}

TEST(PanelGlide, EveryDirection) {
    struct Case {
        int32_t direction;
        double inX, inY, outX, outY;  // Vin and Vout
    };
    const std::vector<Case> cases = {
        {0, 0, 288, 0, -103},     {1, -720, 288, 915, -103}, {2, -720, 0, 915, 0},
        {3, -720, -103, 915, 288}, {4, 0, -103, 0, 288},     {5, 915, -103, -720, 288},
        {6, 915, 0, -720, 0},     {7, 915, 288, -720, -103},
        // Outside the list: no motion, drawn in place within the windows.
        {8, 0, 0, 0, 0},          {-1, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        Rig::Field first;
        const bool listed = c.direction >= 0 && c.direction <= 7;
        auto r = singleRig(listed ? std::to_string(c.direction) : "0", first);
        // A value the host's list does not hold, written straight into the
        // descriptor.
        if (!listed) {
            for (const auto& p : r->session().description().params)
                if (p.name == "direction")
                    static_cast<ChoiceDescriptor*>(p.descriptor)->value = c.direction;
        }
        struct Spot {
            uint32_t pos;
            double dx, dy;
        };
        for (const Spot& s : {Spot{1, c.inX * 19 / 20, c.inY * 19 / 20},
                              Spot{19, c.inX / 20, c.inY / 20}, Spot{20, 0, 0}, Spot{230, 0, 0},
                              Spot{231, c.outX / 20, c.outY / 20},
                              Spot{249, c.outX * 19 / 20, c.outY * 19 / 20}}) {
            Rig::Field field = r->render(s.pos);
            ASSERT_EQ(field.draws.size(), 1u) << c.direction << " " << s.pos;
            EXPECT_DOUBLE_EQ(field.draws[0].x, 40 + s.dx) << c.direction << " " << s.pos;
            EXPECT_DOUBLE_EQ(field.draws[0].y, 15 + s.dy) << c.direction << " " << s.pos;
        }
        EXPECT_TRUE(r->render(100).draws.size() == 1u);
        EXPECT_TRUE(r->cleansUp()) << c.direction;
    }
}

TEST(PanelGlide, DirectionChangesFromTheNextFieldWithoutARebuild) {
    Rig::Field first;
    auto r = singleRig("2", first);
    Rig::Field right = r->render(10);
    EXPECT_DOUBLE_EQ(right.draws.at(0).x, 40 - 720.0 * 10 / 20);
    r->set("direction", "6");
    Rig::Field left = r->render(11);
    EXPECT_FALSE(left.built());
    EXPECT_DOUBLE_EQ(left.draws.at(0).x, 40 + 915.0 * 9 / 20);
    EXPECT_TRUE(r->cleansUp());
}

// A field whose picture area is smaller than its buffer.
void narrowArea(uint32_t, OpImage* field, void*) {
    field->areaX = 8;
    field->areaWidth = 704;
    field->areaY = 20;
    field->areaHeight = 240;
}

TEST(PanelGlide, DistancesComeFromTheFieldsPictureArea) {
    Rig::Field first;
    auto r = singleRig("3", first);  // in from the left and above, out right and down
    cghostSetFieldSource(narrowArea, nullptr);
    Rig::Field in = r->render(10);
    EXPECT_DOUBLE_EQ(in.draws.at(0).x, 40 - 704.0 * 10 / 20);
    Rig::Field out = r->render(240);
    EXPECT_DOUBLE_EQ(out.draws.at(0).x, 40 + (704.0 + 200 - 5) * 10 / 20);
    EXPECT_DOUBLE_EQ(out.draws.at(0).y, 15 + 240.0 * 10 / 20);
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelGlide, EdgeCasesOfAPage) {
    const std::string empty = cgtest::titleJson({{}});
    struct Case {
        const char* what;
        std::string title;
        const char* phase;
        const char* box;
        uint32_t pos;  // one page of 250 fields
        size_t boxes;
        double y;      // of the single box (home 15), or of every box
    };
    const std::vector<Case> cases = {
        // No slide length: the whole Vin on field 0, in place on the others,
        // the last one included (direction 0: in from H = 288 below).
        {"boxTime 0, first field", kSingle, "25", "0", 0, 1, 15 + 288.0},
        {"boxTime 0, second field", kSingle, "25", "0", 1, 1, 15},
        {"boxTime 0, last field", kSingle, "25", "0", 249, 1, 15},
        {"phaseTime 0, first field", kSingle, "0", "25", 0, 1, 15 + 288.0},
        {"phaseTime 0, last field", kSingle, "0", "25", 249, 1, 15},
        // One box: in 0..D-1, out P-D..P-1 (D = 20).
        {"single, inEnd", kSingle, "25", "10", 19, 1, 15 + 288.0 / 20},
        {"single, outStart", kSingle, "25", "10", 230, 1, 15},
        {"single, outEnd", kSingle, "25", "10", 249, 1, 15 - 100.0 * 19 / 20},
        // A page without boxes: the field goes back untouched.
        {"no boxes", empty, "25", "10", 10, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("phaseTime", c.phase);
        r->set("boxTime", c.box);
        ASSERT_EQ(r->setup(250), 0) << c.what;
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        EXPECT_TRUE(field.logs.empty()) << c.what;
        ASSERT_EQ(field.draws.size(), c.boxes) << c.what;
        for (const auto& b : field.draws) {
            EXPECT_DOUBLE_EQ(b.x, 40) << c.what;
            EXPECT_DOUBLE_EQ(b.y, c.y) << c.what;
        }
        EXPECT_EQ(r->trace().calls("opPutField").size(), 1u) << c.what;
    }
}

TEST(PanelGlide, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(kExample);
        ASSERT_EQ(r->setup(500, flags), 0);
        Rig::Field field = r->render(100);
        ASSERT_EQ(field.draws.size(), 2u);
        for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags;
    }
}

// What a field shows, without the image ids (which change when a page is
// built again).
std::vector<std::tuple<std::string, double, double, double, int32_t>> shown(const Rig::Field& f) {
    std::vector<std::tuple<std::string, double, double, double, int32_t>> out;
    for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    return out;
}

TEST(PanelGlide, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 20, 30, 120, 205, 215, 229, 249,
                                             250, 262, 480, 499};
    for (const char* dir : {"1", "5"}) {
        auto inOrder = exampleRig(dir);
        std::map<uint32_t, Rig::Field> reference;
        for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
        EXPECT_EQ(inOrder->cleanup(), 0);

        // Backwards, every field twice, with jumps between the pages.
        auto shuffled = exampleRig(dir);
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            for (int twice = 0; twice < 2; ++twice) {
                Rig::Field field = shuffled->render(*it);
                EXPECT_EQ(field.result, 0);
                EXPECT_EQ(shown(field), shown(reference.at(*it))) << dir << " " << *it;
            }
        }
        EXPECT_TRUE(shuffled->render(480).built());
        EXPECT_FALSE(shuffled->render(480).built());
        EXPECT_TRUE(shuffled->render(5).built());
        EXPECT_TRUE(shuffled->cleansUp());
    }
}

TEST(PanelGlide, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(last.logs[0], 3, "panelglide", 0x495));
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelGlide, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        int severity;
    };
    for (const Case& c : {Case{"no title", "", 500, 3}, Case{"no pages", R"({"pages":[]})", 500, 4},
                          Case{"fewer fields than pages", kExample, 1, 4}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "panelglide", 0x495)) << c.what;
        EXPECT_EQ(r->data<Data>().currentPage, -1) << c.what;
        EXPECT_EQ(r->render(0).result, -1) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
        EXPECT_EQ(r->data<Data>().title, nullptr) << c.what;
    }
}

// Page 1: box 0 with the lines "AB" and "C", box 1 with "D". Node
// allocations: box 0, box 1; box images: box 0, box 1; line images: AB, C, D.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}, {0, 60, 200, 40, true, {{"D"}}}},
    {{10, 10, 100, 20, true, {{"E"}}}},
});

TEST(PanelGlide, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null: the nth node allocation
        int32_t nth;
        size_t boxesAfter;  // drawn on the next field of the same page
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 2, 1, {"loggerMessage", "tlFreeBoxImage"}},
        {"first box node", nullptr, 1, 0, {"tlCreateBoxImage", "loggerMessage", "tlFreeBoxImage"}},
        {"line image of the first box", "tlCreateLineImage", 2, 0,
         {"tlCreateLineImage", "tlFreeBoxImage", "loggerMessage"}},
        {"line image of the second box", "tlCreateLineImage", 3, 0,
         {"tlCreateLineImage", "tlFreeBoxImage", "tlFreeBoxImage", "loggerMessage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        r->set("direction", "2");
        ASSERT_EQ(r->setup(500), 0);  // spans 50 and 50
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "panelglide", 0x495)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; the boxes built before the
        // failure slide in on the windows of their list (one box: 0-49).
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        auto boxes = next.of("box");
        EXPECT_EQ(boxes.size(), c.boxesAfter) << c.what;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.x, -720.0 * 49 / 50) << c.what;

        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(PanelGlide, FieldFetchFailureIsNotLogged) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(100);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    Rig::Field next = r->render(101);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("box").size(), 2u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
