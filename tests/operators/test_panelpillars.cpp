// Column-wise boxes: the lines of the first two boxes fading on two schedules
// of their own, later boxes with their text standing, the abort poll after
// each drawn line, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// The operator's private record as the host sees it.
struct Data {
    LstList firstColumn, secondColumn, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, lineSpan, pageField;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "panelpillars", title);
}

// Page 1: a first box of five lines (and an empty one, which adds nothing), a
// second of two, a third with text. Page 2: a single box of two lines. In the
// test font of size 8 line k of a box at frame line 0 lies at field line 4k.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 60, true, {{"A1"}, {"A2"}, {""}, {"A4"}, {"A5"}, {"A6"}}},
     {300, 0, 200, 60, true, {{"B1"}, {"B2"}}},
     {0, 100, 200, 60, true, {{"C1"}, {"C2"}}}},
    {{0, 0, 200, 60, true, {{"D1"}, {"D2"}}}},
});

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// Opacity of a line on field f as this effect defines it; -1: not drawn.
double expectedOpacity(const Window& w, int32_t f) {
    if (f < w.inStart || f > w.outEnd) return -1.0;
    if (f <= w.inEnd) return double(f - w.inStart) / double(w.inEnd - w.inStart + 1);
    if (f >= w.outStart) return double(w.outEnd - f + 1) / double(w.outEnd - w.outStart + 1);
    return 1.0;
}

// A line draw by its column (0: box at x 0, 1: box at x 300) and its line
// slot in the box.
using Slot = std::pair<int, int>;
std::map<Slot, double> lineOpacities(const Rig::Field& field) {
    std::map<Slot, double> out;
    for (const cgtest::Draw& d : field.of("line"))
        out[{d.x < 200 ? 0 : 1, static_cast<int>(std::lround(d.y / 4.0))}] = d.opacity;
    return out;
}

std::unique_ptr<Rig> exampleRig(const std::string& title = kExample) {
    auto r = rig(title);
    r->set("phaseTime", "25");
    r->set("boxTime", "10");
    EXPECT_EQ(r->setup(500), 0);  // 250 fields per page, spans 50 and 20
    return r;
}

TEST(PanelPillars, ExampleColumnsOnTheirOwnSchedules) {
    auto r = exampleRig();
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().lineSpan, 20);

    const std::map<Slot, Window> page1 = {
        {{0, 0}, {0, 19, 200, 219}},  {{0, 1}, {7, 26, 207, 226}},
        {{0, 3}, {14, 33, 214, 233}}, {{0, 4}, {21, 40, 221, 240}},
        {{0, 5}, {28, 47, 228, 247}}, {{1, 0}, {0, 19, 210, 229}},
        {{1, 1}, {20, 39, 230, 249}}};
    // A page with one box: only the first column.
    const std::map<Slot, Window> page2 = {{{0, 0}, {0, 19, 210, 229}}, {{0, 1}, {20, 39, 230, 249}}};

    for (uint32_t pos = 0; pos < 500; ++pos) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0 || pos == 250) << pos;
        // Every box first, at full opacity; the third with its text in it.
        auto boxes = field.of("box");
        ASSERT_EQ(boxes.size(), pos < 250 ? 3u : 1u) << pos;
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(field.draws[i].kind, "box") << pos;
            EXPECT_DOUBLE_EQ(field.draws[i].opacity, 1.0) << pos;
        }
        const int32_t f = static_cast<int32_t>(pos % 250);
        std::map<Slot, double> expected;
        for (const auto& [slot, w] : pos < 250 ? page1 : page2) {
            const double o = expectedOpacity(w, f);
            if (o >= 0.0) expected[slot] = o;
        }
        EXPECT_EQ(lineOpacities(field), expected) << pos;
    }

    // The second column has finished its entry on field 39 while the first
    // goes on to 47; its exit begins on 210, the first column's on 200.
    struct Spot {
        uint32_t pos;
        Slot slot;
        double opacity;  // -1: not drawn
    };
    for (const Spot& s : {Spot{0, {0, 0}, 0.0}, Spot{19, {0, 0}, 0.95}, Spot{20, {0, 0}, 1.0},
                          Spot{39, {1, 1}, 0.95}, Spot{40, {1, 1}, 1.0}, Spot{47, {0, 5}, 0.95},
                          Spot{48, {0, 5}, 1.0}, Spot{200, {0, 0}, 1.0}, Spot{201, {0, 0}, 0.95},
                          Spot{210, {1, 0}, 1.0}, Spot{211, {1, 0}, 0.95}, Spot{209, {1, 1}, 1.0},
                          Spot{249, {1, 1}, 0.05}, Spot{248, {0, 5}, -1}}) {
        auto got = lineOpacities(r->render(s.pos));
        auto it = got.find(s.slot);
        if (s.opacity < 0)
            EXPECT_EQ(it, got.end()) << s.pos;
        else if (it == got.end())
            ADD_FAILURE() << "line missing on " << s.pos;
        else
            EXPECT_DOUBLE_EQ(it->second, s.opacity) << s.pos;
    }
    EXPECT_TRUE(r->cleansUp());
    EXPECT_EQ(r->data<Data>().currentPage, -1);
}

TEST(PanelPillars, OnlyLaterBoxesGetTheirTextDrawnIn) {
    auto r = exampleRig();
    Rig::Field first = r->render(100);
    ASSERT_EQ(first.result, 0);
    std::vector<int32_t> boxImages;
    std::vector<cgtest::json> intoBoxes;
    std::vector<std::string> calls;
    for (const auto& l : first.lines) {
        const std::string fn = l.value("fn", "");
        if (fn == "tlCreateBoxImage") boxImages.push_back(l["img"].get<int32_t>());
        if (fn == "fxComposeSP" && l["dst"] != r->trace().calls("opGetField").back()["img"])
            intoBoxes.push_back(l);
        if (fn == "tlCreateBoxImage" || fn == "tlCreateLineImage" || fn == "tlFreeLineImage" ||
            fn == "opChkAbort")
            calls.push_back(fn);
    }
    ASSERT_EQ(boxImages.size(), 3u);
    // Five lines of the first box and two of the second are elements; the
    // third box's two lines are drawn into its image, freed and polled.
    ASSERT_EQ(intoBoxes.size(), 2u);
    for (const auto& l : intoBoxes) {
        EXPECT_EQ(l["dst"], boxImages[2]);
        EXPECT_EQ(l["mode"], 17);
        EXPECT_EQ(l["opacity"].get<double>(), 1.0);
    }
    std::vector<std::string> want = {"tlCreateBoxImage"};
    for (int i = 0; i < 5; ++i) want.push_back("tlCreateLineImage");
    want.push_back("tlCreateBoxImage");
    for (int i = 0; i < 2; ++i) want.push_back("tlCreateLineImage");
    want.push_back("tlCreateBoxImage");
    for (int i = 0; i < 2; ++i)
        for (const char* fn : {"tlCreateLineImage", "tlFreeLineImage", "opChkAbort"})
            want.push_back(fn);
    // Then the seven lines drawn, each followed by the abort poll.
    for (int i = 0; i < 7; ++i) want.push_back("opChkAbort");
    EXPECT_EQ(calls, want);
    EXPECT_EQ(first.of("line").size(), 7u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelPillars, EdgeCasesOfAPage) {
    const std::string noFirst = cgtest::titleJson(
        {{{0, 0, 200, 60, true, {}}, {300, 0, 200, 60, true, {{"B1"}, {""}, {"B3"}}}}});
    const std::string noSecond = cgtest::titleJson(
        {{{0, 0, 200, 60, true, {{"A1"}, {"A2"}}}, {300, 0, 200, 60, false, {{""}}}}});
    const std::string empty = cgtest::titleJson({{}});
    struct Case {
        const char* what;
        std::string title;
        const char* box;
        uint32_t pos;  // within a page of 250 fields (phase span 50)
        size_t boxes;
        std::map<Slot, double> lines;
    };
    const std::vector<Case> cases = {
        // A first box without lines: the second column runs its schedule.
        {"no first column", noFirst, "10", 25, 2, {{{1, 0}, 1.0}, {{1, 2}, 0.25}}},
        {"no first column, exit", noFirst, "10", 240, 2, {{{1, 2}, 0.5}}},
        // A second box without lines: only the first column.
        {"no second column", noSecond, "10", 25, 2, {{{0, 0}, 1.0}, {{0, 1}, 0.25}}},
        // No fade length: invisible on the first field, opaque on the others.
        {"boxTime 0, first field", kExample, "0", 0, 3,
         {{{0, 0}, 0.0}, {{0, 1}, 0.0}, {{0, 3}, 0.0}, {{0, 4}, 0.0}, {{0, 5}, 0.0},
          {{1, 0}, 0.0}, {{1, 1}, 0.0}}},
        {"boxTime 0, last field", kExample, "0", 249, 3,
         {{{0, 0}, 1.0}, {{0, 1}, 1.0}, {{0, 3}, 1.0}, {{0, 4}, 1.0}, {{0, 5}, 1.0},
          {{1, 0}, 1.0}, {{1, 1}, 1.0}}},
        // A page without boxes: the field goes back untouched.
        {"no boxes", empty, "10", 10, 0, {}},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("boxTime", c.box);
        ASSERT_EQ(r->setup(c.title == kExample ? 500 : 250), 0) << c.what;
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        EXPECT_TRUE(field.logs.empty()) << c.what;
        EXPECT_EQ(field.of("box").size(), c.boxes) << c.what;
        EXPECT_EQ(lineOpacities(field), c.lines) << c.what;
        EXPECT_EQ(r->trace().calls("opPutField").size(), 1u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(PanelPillars, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(kExample);
        ASSERT_EQ(r->setup(500, flags), 0);
        Rig::Field field = r->render(100);
        ASSERT_EQ(field.draws.size(), 10u);
        for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags;
    }
}

TEST(PanelPillars, AbortAfterADrawnLine) {
    struct Case {
        const char* what;
        uint32_t pos;
        int32_t nth;    // poll that reports the abort
        size_t lines;   // lines on the aborted field
        bool released;  // the page is built again on the next field
    };
    // The build polls twice (the third box's lines), then once per drawn line.
    const std::vector<Case> cases = {
        {"first line", 100, 1, 1, true},
        {"last line of the first column", 100, 5, 5, true},
        {"first line of the second column", 100, 6, 6, true},
        {"last line", 100, 7, 7, true},
        // On field 10 only lines 0 and 1 of the first column and line 0 of
        // the second are drawn.
        {"no fourth drawn line", 10, 4, 3, false},
        {"last poll of the build", 0, 2, 2, false},
        {"first poll after the build", 0, 3, 1, true},
    };
    for (const Case& c : cases) {
        auto r = exampleRig();
        if (c.pos != 0) {
            ASSERT_EQ(r->render(0).result, 0);
        }
        cghostAbortAt(c.pos, c.nth);
        Rig::Field aborted = r->render(c.pos);
        EXPECT_EQ(aborted.result, 0) << c.what;
        EXPECT_TRUE(aborted.logs.empty()) << c.what;
        EXPECT_EQ(aborted.of("box").size(), 3u) << c.what;
        EXPECT_EQ(aborted.of("line").size(), c.lines) << c.what;
        EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"}) << c.what;
        EXPECT_EQ(r->data<Data>().currentPage, c.released ? -1 : 1) << c.what;
        if (c.released) {
            EXPECT_EQ(r->liveImages(), 0) << c.what;
            EXPECT_EQ(cg::liveNodeCount(), 0) << c.what;
        }
        Rig::Field next = r->render(c.pos + 1);
        EXPECT_EQ(next.built(), c.released) << c.what;
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_EQ(next.of("box").size(), 3u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

// What a field shows, without the image ids (which change when a page is
// built again).
std::vector<std::tuple<std::string, double, double, double, int32_t>> shown(const Rig::Field& f) {
    std::vector<std::tuple<std::string, double, double, double, int32_t>> out;
    for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    return out;
}

TEST(PanelPillars, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 20, 39, 47, 120, 205, 233, 249,
                                             250, 262, 480, 499};
    auto inOrder = exampleRig();
    std::map<uint32_t, Rig::Field> reference;
    for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
    EXPECT_EQ(inOrder->cleanup(), 0);

    // Backwards, every field twice, with jumps between the pages.
    auto shuffled = exampleRig();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(field.result, 0);
            EXPECT_EQ(shown(field), shown(reference.at(*it))) << *it;
        }
    }
    EXPECT_TRUE(shuffled->render(480).built());
    EXPECT_FALSE(shuffled->render(480).built());
    EXPECT_TRUE(shuffled->render(5).built());
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(PanelPillars, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(last.logs[0], 3, "panelpillars", 0x496));
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelPillars, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
    };
    for (const Case& c : {Case{"no title", "", 500}, Case{"no pages", R"({"pages":[]})", 500},
                          Case{"fewer fields than pages", kExample, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "panelpillars", 0x496)) << c.what;
        EXPECT_EQ(r->data<Data>().currentPage, -1) << c.what;
        // A render after a refused setup is refused too.
        EXPECT_EQ(r->render(0).result, -1) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

// Page 1: box 0 with the lines "A" and "B", box 1 with "C", box 2 with "D".
// Node allocations: box 0, A, B, box 1, C, box 2; box images: boxes 0, 1, 2;
// line images: A, B, C, D.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"A"}, {"B"}}},
     {300, 0, 200, 40, true, {{"C"}}},
     {0, 100, 200, 40, true, {{"D"}}}},
    {{10, 10, 100, 20, true, {{"E"}}}},
});

TEST(PanelPillars, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null: the nth node allocation
        int32_t nth;
        size_t boxesAfter, linesAfter;  // drawn on the next field of the same page
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"third box image", "tlCreateBoxImage", 3, 2, 3, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"first box node", nullptr, 1, 0, 0, {"tlCreateBoxImage", "loggerMessage", "tlFreeBoxImage"}},
        {"line node of the first box", nullptr, 2, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"line node of the second box", nullptr, 5, 0, 0,
         {"tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage", "tlFreeBoxImage",
          "loggerMessage"}},
        {"line image of the first box", "tlCreateLineImage", 1, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeBoxImage"}},
        {"line image of the second box", "tlCreateLineImage", 3, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeLineImage",
          "tlFreeBoxImage", "tlFreeBoxImage"}},
        {"line image of the third box", "tlCreateLineImage", 4, 0, 0,
         {"tlCreateLineImage", "tlFreeLineImage", "tlFreeLineImage", "tlFreeLineImage",
          "tlFreeBoxImage", "tlFreeBoxImage", "tlFreeBoxImage", "loggerMessage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);  // spans 50 and 50
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "panelpillars", 0x496)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; what was built before the failure
        // is shown, the lines fading on the windows of their columns (all on
        // their first field after 0 of the entry window 0-49).
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto lines = next.of("line");
        EXPECT_EQ(lines.size(), c.linesAfter) << c.what;
        for (const auto& l : lines) EXPECT_DOUBLE_EQ(l.opacity, 1.0 / 50) << c.what;

        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;
        EXPECT_EQ(page2.of("line").size(), 1u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(PanelPillars, FieldFetchFailureIsNotLogged) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(100);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(r->trace().calls("opChkAbort").size(), 1u);  // the build's poll only
    Rig::Field next = r->render(101);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("box").size(), 3u);
    EXPECT_EQ(next.of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
