// Box dissolve: the staggered fade of every box over whole pages, the text
// drawn into the box images once per page, the abort poll after each drawn
// box, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// The operator's private record as the host sees it.
struct Data {
    LstList boxes;
    int32_t currentPage, pagePeriod, phaseSpan, boxSpan, pageField;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "paneldissolve", title);
}

// Page 1: five boxes (the third without text), page 2: two.
const std::string kExample = cgtest::titleJson({
    {{0, 20, 90, 20, true, {{"A"}}},
     {100, 20, 90, 20, true, {{"B"}}},
     {200, 20, 90, 20, true, {}},
     {300, 20, 90, 20, true, {{"D"}}},
     {400, 20, 90, 20, true, {{"E"}}}},
    {{0, 60, 90, 20, true, {{"F"}}}, {100, 60, 90, 20, false, {{"G"}}}},
});

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// Opacity of a box on field f as this effect defines it; -1: not drawn.
double expectedOpacity(const Window& w, int32_t f) {
    if (f < w.inStart || f > w.outEnd) return -1.0;
    if (f <= w.inEnd) return double(f - w.inStart) / double(w.inEnd - w.inStart + 1);
    if (f >= w.outStart) return double(w.outEnd - f + 1) / double(w.outEnd - w.outStart + 1);
    return 1.0;
}

// Box opacities of a field keyed by the box's x.
std::map<double, double> boxOpacities(const Rig::Field& field) {
    std::map<double, double> out;
    for (const cgtest::Draw& d : field.of("box")) out[d.x] = d.opacity;
    return out;
}

std::unique_ptr<Rig> exampleRig() {
    auto r = rig(kExample);
    r->set("phaseTime", "25");
    r->set("boxTime", "10");
    EXPECT_EQ(r->setup(500), 0);  // 250 fields per page, spans 50 and 20
    return r;
}

TEST(PanelDissolve, ExampleWindowsOverTwoPages) {
    auto r = exampleRig();
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().boxSpan, 20);

    const std::map<double, Window> page1 = {{0, {0, 19, 200, 219}},
                                            {100, {7, 26, 207, 226}},
                                            {200, {14, 33, 214, 233}},
                                            {300, {21, 40, 221, 240}},
                                            {400, {28, 47, 228, 247}}};
    const std::map<double, Window> page2 = {{0, {0, 19, 210, 229}}, {100, {20, 39, 230, 249}}};

    for (uint32_t pos = 0; pos < 500; ++pos) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0 || pos == 250) << pos;
        // Only box images reach the field; the text is inside them.
        EXPECT_EQ(field.of("box").size(), field.draws.size()) << pos;
        const int32_t f = static_cast<int32_t>(pos % 250);
        std::map<double, double> expected;
        for (const auto& [x, w] : pos < 250 ? page1 : page2) {
            const double o = expectedOpacity(w, f);
            if (o >= 0.0) expected[x] = o;
        }
        EXPECT_EQ(boxOpacities(field), expected) << pos;
    }

    // A box is not yet fully opaque on its inEnd field.
    struct Spot {
        uint32_t pos;
        double x;
        double opacity;  // -1: not drawn
    };
    for (const Spot& s : {Spot{0, 0, 0.0}, Spot{1, 0, 0.05}, Spot{19, 0, 0.95}, Spot{20, 0, 1.0},
                          Spot{200, 0, 1.0}, Spot{201, 0, 0.95}, Spot{219, 0, 0.05},
                          Spot{220, 0, -1}, Spot{27, 400, -1}, Spot{28, 400, 0.0},
                          Spot{47, 400, 0.95}, Spot{48, 400, 1.0}, Spot{247, 400, 0.05},
                          Spot{248, 400, -1}, Spot{269, 100, -1}, Spot{270, 100, 0.0},
                          Spot{289, 100, 0.95}, Spot{290, 100, 1.0}}) {
        auto got = boxOpacities(r->render(s.pos));
        auto it = got.find(s.x);
        if (s.opacity < 0)
            EXPECT_EQ(it, got.end()) << s.pos;
        else if (it == got.end())
            ADD_FAILURE() << "box at " << s.x << " missing on " << s.pos;
        else
            EXPECT_DOUBLE_EQ(it->second, s.opacity) << s.pos;
    }

    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
}

TEST(PanelDissolve, TextIsDrawnIntoTheBoxImagesOncePerPage) {
    // Box 0 with two lines around an empty one, box 1 without lines.
    const std::string title = cgtest::titleJson(
        {{{40, 30, 200, 40, true, {{"AB"}, {""}, {"C"}}}, {40, 100, 200, 40, false, {}}}});
    auto r = rig(title);
    ASSERT_EQ(r->setup(250), 0);
    Rig::Field first = r->render(100);
    ASSERT_EQ(first.result, 0);

    std::vector<std::string> calls;
    std::vector<cgtest::json> intoBox;
    int32_t boxImage = 0;
    for (const auto& l : first.lines) {
        const std::string fn = l.value("fn", "");
        if (fn == "tlCreateBoxImage" && boxImage == 0) boxImage = l["img"].get<int32_t>();
        if (fn == "fxComposeSP" && l["dst"] == boxImage) intoBox.push_back(l);
        if (fn == "tlCreateBoxImage" || fn == "tlCreateLineImage" || fn == "fxComposeSP" ||
            fn == "tlFreeLineImage" || fn == "opChkAbort")
            calls.push_back(fn);
    }
    // Each line drawn into its box image and freed, a poll after each; then
    // both boxes onto the field, each followed by the abort poll.
    const std::vector<std::string> want = {
        "tlCreateBoxImage", "tlCreateLineImage", "fxComposeSP", "tlFreeLineImage", "opChkAbort",
        "tlCreateLineImage", "fxComposeSP", "tlFreeLineImage", "opChkAbort", "tlCreateBoxImage",
        "fxComposeSP", "opChkAbort", "fxComposeSP", "opChkAbort"};
    EXPECT_EQ(calls, want);
    ASSERT_EQ(intoBox.size(), 2u);
    for (const auto& l : intoBox) {
        EXPECT_EQ(l["mode"], 17);
        EXPECT_EQ(l["opacity"].get<double>(), 1.0);
    }
    // At each line image's offset in the box: the third line slot starts at
    // frame line 16 in the size-8 test font.
    auto lineImages = r->trace().calls("tlCreateLineImage");
    ASSERT_EQ(lineImages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(intoBox[i]["x"].get<double>(), lineImages[i]["offsetX"].get<double>());
        EXPECT_EQ(intoBox[i]["y"].get<double>(), lineImages[i]["offsetY"].get<double>());
    }
    EXPECT_EQ(lineImages[1]["offsetY"], 16);

    auto boxes = first.of("box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_DOUBLE_EQ(boxes[0].x, 40.0);
    EXPECT_DOUBLE_EQ(boxes[0].y, 15.0);  // frame line 30 is field line 15
    EXPECT_DOUBLE_EQ(boxes[1].y, 50.0);

    Rig::Field second = r->render(101);
    EXPECT_FALSE(second.built());
    EXPECT_EQ(r->trace().calls("fxComposeSP").size(), 6u);  // 2 into the box, 2 + 2 draws
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelDissolve, SpansAndTheirCaps) {
    struct Case {
        uint32_t length;  // two pages
        const char* phase;
        const char* box;
        int32_t phaseSpan, boxSpan;
    };
    for (const Case& c : {Case{500, "25", "10", 50, 20}, Case{120, "25", "25", 30, 30},
                          Case{200, "25", "20", 50, 40}, Case{198, "25", "20", 49, 40},
                          Case{500, "25", "300", 50, 50}, Case{500, "0", "10", 0, 0},
                          Case{500, "10", "0", 20, 0}}) {
        auto r = rig(kExample);
        r->set("phaseTime", c.phase);
        r->set("boxTime", c.box);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().pagePeriod, static_cast<int32_t>(c.length / 2));
        EXPECT_EQ(r->data<Data>().phaseSpan, c.phaseSpan) << c.length << " " << c.phase;
        EXPECT_EQ(r->data<Data>().boxSpan, c.boxSpan) << c.length << " " << c.box;
    }
}

TEST(PanelDissolve, EdgeCasesOfAPage) {
    const std::string single = cgtest::titleJson({{{10, 10, 100, 20, true, {{"A"}}}}});
    const std::string empty = cgtest::titleJson({{}});
    struct Case {
        const char* what;
        std::string title;
        const char* phase;
        const char* box;
        uint32_t pos;   // one page of 250 fields
        size_t boxes;
        double opacity;  // of every drawn box
    };
    const std::vector<Case> cases = {
        // No fade length: invisible on the first field, opaque on all others.
        {"boxTime 0, first field", kExample, "25", "0", 0, 5, 0.0},
        {"boxTime 0, second field", kExample, "25", "0", 1, 5, 1.0},
        {"boxTime 0, last field", kExample, "25", "0", 249, 5, 1.0},
        {"phaseTime 0, first field", kExample, "0", "25", 0, 5, 0.0},
        {"phaseTime 0, last field", kExample, "0", "25", 249, 5, 1.0},
        // One box: in 0..D-1, out P-D..P-1 (D = 20).
        {"single, inEnd", single, "25", "10", 19, 1, 0.95},
        {"single, after inEnd", single, "25", "10", 20, 1, 1.0},
        {"single, outStart", single, "25", "10", 230, 1, 1.0},
        {"single, outEnd", single, "25", "10", 249, 1, 0.05},
        // A page without boxes: the field goes back untouched.
        {"no boxes", empty, "25", "10", 10, 0, 0.0},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("phaseTime", c.phase);
        r->set("boxTime", c.box);
        ASSERT_EQ(r->setup(c.title == kExample ? 500 : 250), 0) << c.what;
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        EXPECT_TRUE(field.logs.empty()) << c.what;
        EXPECT_EQ(field.draws.size(), c.boxes) << c.what;
        for (const auto& b : field.draws) EXPECT_DOUBLE_EQ(b.opacity, c.opacity) << c.what;
        EXPECT_EQ(r->trace().calls("opPutField").size(), 1u) << c.what;
    }
}

TEST(PanelDissolve, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(kExample);
        ASSERT_EQ(r->setup(500, flags), 0);
        Rig::Field field = r->render(100);
        ASSERT_EQ(field.draws.size(), 5u);
        for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags;
    }
}

TEST(PanelDissolve, AbortAfterADrawnBox) {
    struct Case {
        const char* what;
        uint32_t pos;
        int32_t nth;       // poll that reports the abort
        size_t drawn;      // boxes on the aborted field
        bool released;     // the page is built again on the next field
    };
    // The page is built at field 0 (four polls, one per line with text).
    const std::vector<Case> cases = {
        {"first box", 100, 1, 1, true},
        {"third box", 100, 3, 3, true},
        {"last box", 100, 5, 5, true},
        // Only drawn boxes are followed by a poll: on field 10 boxes 0 and 1.
        {"no third drawn box", 10, 3, 2, false},
        // Polls while building do not stop anything.
        {"last poll of the build", 0, 4, 1, false},
        {"first poll after the build", 0, 5, 1, true},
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
        EXPECT_EQ(aborted.draws.size(), c.drawn) << c.what;
        auto puts = r->trace().calls("opPutField");
        ASSERT_FALSE(puts.empty()) << c.what;
        EXPECT_EQ(puts.back()["result"], 0) << c.what;
        EXPECT_EQ(r->data<Data>().currentPage, c.released ? -1 : 1) << c.what;
        if (c.released) {
            EXPECT_EQ(r->liveImages(), 0) << c.what;
            EXPECT_EQ(cg::liveNodeCount(), 0) << c.what;
        }
        Rig::Field next = r->render(c.pos + 1);
        EXPECT_EQ(next.built(), c.released) << c.what;
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.draws.empty()) << c.what;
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

TEST(PanelDissolve, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 20, 30, 120, 205, 233, 249,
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

TEST(PanelDissolve, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_EQ(last.logs[0]["severity"], 3);
    EXPECT_EQ(last.logs[0]["code"], 0x4940000);
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
}

TEST(PanelDissolve, SetupRefusals) {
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
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "paneldissolve", 0x494));
        EXPECT_EQ(r->data<Data>().currentPage, -1) << c.what;
        EXPECT_EQ(r->cleanup(), 0);
    }
}

// Page 1: box 0 with the lines "AB" and "C", box 1 with "D". Node
// allocations: box 0, box 1; box images: box 0, box 1; line images: AB, C, D.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}, {0, 60, 200, 40, true, {{"D"}}}},
    {{10, 10, 100, 20, true, {{"E"}}}},
});

TEST(PanelDissolve, BuildFailures) {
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
        ASSERT_EQ(r->setup(500), 0);  // spans 50 and 50
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_EQ(failed.logs[0]["severity"], 3) << c.what;
        EXPECT_EQ(failed.logs[0]["code"], 0x4940000) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; the boxes built before the
        // failure fade in with the windows of their list.
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        auto boxes = next.of("box");
        EXPECT_EQ(boxes.size(), c.boxesAfter) << c.what;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0 / 50) << c.what;

        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;

        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(PanelDissolve, FieldFetchFailureIsNotLogged) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(100);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(r->trace().calls("opChkAbort").size(), 3u);  // the build's polls only
    Rig::Field next = r->render(101);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("box").size(), 2u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
