// Boxes with delayed text: the boxes' staggered fades, their lines following
// after a delay in their box's slot, both exit choices, the parameters read
// at each build, the abort poll after every drawn element, rendering out of
// order, and every failure point.
#include <gtest/gtest.h>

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
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, boxSpan, lineDelaySpan, pageField, exitMode;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "panelmatte", title);
}

// Page 1: box 0 with two lines (and an empty one, which adds nothing), box 1
// with one. Page 2: a single box with one line. In the test font of size 8 a
// left-aligned line k of a box at frame line 0 lies at x - 1, field line 4k.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"A1"}, {""}, {"A3"}}}, {300, 0, 200, 40, true, {{"B1"}}}},
    {{100, 0, 200, 40, true, {{"C1"}}}},
});

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// Opacity of an element on field f as this effect defines it; -1: not drawn.
double expectedOpacity(const Window& w, int32_t f) {
    if (f < w.inStart || f > w.outEnd) return -1.0;
    if (f <= w.inEnd) return double(f - w.inStart) / double(w.inEnd - w.inStart + 1);
    if (f >= w.outStart) return double(w.outEnd - f + 1) / double(w.outEnd - w.outStart + 1);
    return 1.0;
}

// The draws of a field by kind and position, in drawing order.
using Key = std::tuple<std::string, double, double>;
std::vector<std::pair<Key, double>> drawn(const Rig::Field& field) {
    std::vector<std::pair<Key, double>> out;
    for (const cgtest::Draw& d : field.draws) out.push_back({Key{d.kind, d.x, d.y}, d.opacity});
    return out;
}

const Key kBox0{"box", 0, 0}, kBox1{"box", 300, 0};
const Key kLineA1{"line", -1, 0}, kLineA3{"line", -1, 8}, kLineB1{"line", 299, 0};

std::unique_ptr<Rig> exampleRig(int32_t exitMode, uint32_t length = 500) {
    auto r = rig(kExample);
    r->set("exitMode", std::to_string(exitMode));
    EXPECT_EQ(r->setup(length), 0);  // all durations 25
    return r;
}

// Every field of page 1 (250 fields) against the windows of its elements, in
// the drawing order: boxes, then lines.
void expectPage(Rig& r, const std::vector<std::pair<Key, Window>>& windows) {
    for (uint32_t pos = 0; pos < 250; ++pos) {
        Rig::Field field = r.render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0) << pos;
        std::vector<std::pair<Key, double>> expected;
        for (const auto& [key, w] : windows) {
            const double o = expectedOpacity(w, static_cast<int32_t>(pos));
            if (o >= 0.0) expected.push_back({key, o});
        }
        EXPECT_EQ(drawn(field), expected) << pos;
    }
}

double opacityOf(const Rig::Field& field, const Key& key) {
    for (const auto& [k, o] : drawn(field))
        if (k == key) return o;
    return -1.0;
}

TEST(PanelMatte, AllTogetherOut) {
    // Three shares of the phase of 50: boxSpan 16; the delay 50 is cut to
    // 50 - 2 * 16 = 18. Lines start 18 fields after their box, already past
    // its inEnd, so they show at once; every element leaves over 233-249.
    auto r = exampleRig(0);
    expectPage(*r, {{kBox0, {0, 15, 233, 249}},
                    {kBox1, {16, 31, 233, 249}},
                    {kLineA1, {18, 15, 233, 249}},
                    {kLineA3, {18, 15, 233, 249}},
                    {kLineB1, {34, 31, 233, 249}}});
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().boxSpan, 16);
    EXPECT_EQ(r->data<Data>().lineDelaySpan, 18);
    EXPECT_EQ(r->data<Data>().exitMode, 0);
    struct Spot {
        uint32_t pos;
        Key key;
        double opacity;  // -1: not drawn
    };
    for (const Spot& s : {Spot{15, kBox0, 15 / 16.0}, Spot{16, kBox0, 1.0}, Spot{16, kBox1, 0.0},
                          Spot{17, kLineA1, -1}, Spot{18, kLineA1, 1.0}, Spot{18, kLineA3, 1.0},
                          Spot{33, kLineB1, -1}, Spot{34, kLineB1, 1.0}, Spot{233, kBox1, 1.0},
                          Spot{234, kLineA3, 16 / 17.0}, Spot{249, kLineB1, 1 / 17.0}})
        EXPECT_DOUBLE_EQ(opacityOf(r->render(s.pos), s.key), s.opacity) << s.pos;
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelMatte, OneAfterAnotherOut) {
    // Four shares of the phase: boxSpan 12, delay 50 - 24 = 26. Boxes leave
    // from 250 - 24; the three lines from 250 - 36, each in its box's slot.
    auto r = exampleRig(1);
    expectPage(*r, {{kBox0, {0, 11, 226, 237}},
                    {kBox1, {12, 23, 238, 249}},
                    {kLineA1, {26, 11, 214, 225}},
                    {kLineA3, {26, 11, 214, 225}},
                    {kLineB1, {38, 23, 226, 237}}});
    EXPECT_EQ(r->data<Data>().boxSpan, 12);
    EXPECT_EQ(r->data<Data>().lineDelaySpan, 26);
    EXPECT_EQ(r->data<Data>().exitMode, 1);
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelMatte, ExitChoiceIsReadAtSetupAndTheSpansAtEachBuild) {
    auto r = exampleRig(0);
    ASSERT_EQ(r->render(0).result, 0);
    // A new exit choice waits for the next setup; new fade and delay lengths
    // are taken at the next build (page 2: one box, q = 50 / 2 = 25).
    r->set("exitMode", "1");
    r->set("boxTime", "5");
    r->set("lineDelay", "2");
    EXPECT_DOUBLE_EQ(opacityOf(r->render(17), kLineA1), -1);  // still delay 18
    Rig::Field page2 = r->render(260);
    EXPECT_TRUE(page2.built());
    EXPECT_EQ(r->data<Data>().exitMode, 0);
    EXPECT_EQ(r->data<Data>().boxSpan, 10);
    EXPECT_EQ(r->data<Data>().lineDelaySpan, 4);
    // Box in 0-9, its line from 4, both out over the last 11 fields.
    EXPECT_DOUBLE_EQ(opacityOf(r->render(253), {"box", 100, 0}), 0.3);
    EXPECT_DOUBLE_EQ(opacityOf(r->render(253), {"line", 99, 0}), -1);
    EXPECT_DOUBLE_EQ(opacityOf(r->render(254), {"line", 99, 0}), 0.0);
    EXPECT_DOUBLE_EQ(opacityOf(r->render(259), {"line", 99, 0}), 5 / 6.0);
    EXPECT_DOUBLE_EQ(opacityOf(r->render(489), {"line", 99, 0}), 1.0);
    EXPECT_DOUBLE_EQ(opacityOf(r->render(490), {"box", 100, 0}), 10 / 11.0);
    EXPECT_TRUE(r->cleansUp());

    auto again = exampleRig(1);
    EXPECT_EQ(again->data<Data>().exitMode, 1);
    EXPECT_TRUE(again->cleansUp());
}

TEST(PanelMatte, EdgeCasesOfAPage) {
    const std::string empty = cgtest::titleJson({{}});
    struct Case {
        const char* what;
        std::string title;
        const char* box;
        uint32_t pos;
        size_t draws;
        double opacity;  // of every drawn element
    };
    const std::vector<Case> cases = {
        // No fade length: invisible on the first field, opaque on the others.
        {"boxTime 0, first field", kExample, "0", 0, 5, 0.0},
        {"boxTime 0, second field", kExample, "0", 1, 5, 1.0},
        {"boxTime 0, last field", kExample, "0", 249, 5, 1.0},
        // A page without boxes builds nothing and needs no timing.
        {"no boxes", empty, "25", 10, 0, 0.0},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("boxTime", c.box);
        ASSERT_EQ(r->setup(c.title == kExample ? 500 : 250), 0) << c.what;
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        EXPECT_TRUE(field.logs.empty()) << c.what;
        EXPECT_EQ(field.draws.size(), c.draws) << c.what;
        for (const auto& d : field.draws) EXPECT_DOUBLE_EQ(d.opacity, c.opacity) << c.what;
        EXPECT_EQ(r->trace().calls("opPutField").size(), 1u) << c.what;
        if (c.draws == 0) {
            EXPECT_EQ(r->data<Data>().boxSpan, 0) << c.what;
            EXPECT_EQ(r->data<Data>().lineDelaySpan, 0) << c.what;
        }
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(PanelMatte, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(kExample);
        ASSERT_EQ(r->setup(500, flags), 0);
        Rig::Field field = r->render(100);
        ASSERT_EQ(field.draws.size(), 5u);
        for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags;
    }
}

TEST(PanelMatte, AbortAfterADrawnElement) {
    struct Case {
        const char* what;
        uint32_t pos;
        int32_t nth;    // poll that reports the abort
        size_t drawn;   // elements on the aborted field
        bool released;  // the page is built again on the next field
    };
    // The build makes no poll; every drawn element, box or line, is followed
    // by one.
    const std::vector<Case> cases = {
        {"first box", 100, 1, 1, true},
        {"second box", 100, 2, 2, true},
        {"first line", 100, 3, 3, true},
        {"last line", 100, 5, 5, true},
        // On field 5 only the first box is drawn.
        {"no second drawn element", 5, 2, 1, false},
    };
    for (const Case& c : cases) {
        auto r = exampleRig(0);
        ASSERT_EQ(r->render(0).result, 0);
        EXPECT_TRUE(r->trace().calls("opChkAbort").size() == 1u) << c.what;  // box 0 on field 0
        cghostAbortAt(c.pos, c.nth);
        Rig::Field aborted = r->render(c.pos);
        EXPECT_EQ(aborted.result, 0) << c.what;
        EXPECT_TRUE(aborted.logs.empty()) << c.what;
        EXPECT_EQ(aborted.draws.size(), c.drawn) << c.what;
        EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"}) << c.what;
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

TEST(PanelMatte, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 15, 16, 18, 34, 120, 214, 226, 233, 249,
                                             250, 262, 480, 499};
    for (int32_t exitMode : {0, 1}) {
        auto inOrder = exampleRig(exitMode);
        std::map<uint32_t, Rig::Field> reference;
        for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
        EXPECT_EQ(inOrder->cleanup(), 0);

        // Backwards, every field twice, with jumps between the pages.
        auto shuffled = exampleRig(exitMode);
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            for (int twice = 0; twice < 2; ++twice) {
                Rig::Field field = shuffled->render(*it);
                EXPECT_EQ(field.result, 0);
                EXPECT_EQ(shown(field), shown(reference.at(*it))) << exitMode << " " << *it;
            }
        }
        EXPECT_TRUE(shuffled->render(480).built());
        EXPECT_FALSE(shuffled->render(480).built());
        EXPECT_TRUE(shuffled->render(5).built());
        EXPECT_TRUE(shuffled->cleansUp());
    }
}

TEST(PanelMatte, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(last.logs[0], 3, "panelmatte", 0x497));
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
    EXPECT_TRUE(r->cleansUp());
}

TEST(PanelMatte, SetupRefusals) {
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
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "panelmatte", 0x497)) << c.what;
        EXPECT_EQ(r->data<Data>().currentPage, -1) << c.what;
        // A render after a refused setup is refused too.
        EXPECT_EQ(r->render(0).result, -1) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

// Page 1: box 0 with "A" and "B", box 1 with "C". Node allocations: box 0,
// A, B, box 1, C; box images: box 0, box 1; line images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"A"}, {"B"}}}, {300, 0, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(PanelMatte, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null: the nth node allocation
        int32_t nth;
        size_t boxesAfter, linesAfter;  // drawn on the next field of the same page
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"first box node", nullptr, 1, 0, 0, {"tlCreateBoxImage", "loggerMessage", "tlFreeBoxImage"}},
        {"line node", nullptr, 3, 0, 0, {"tlFreeLineImage", "tlFreeBoxImage", "loggerMessage"}},
        {"line image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
        {"line image of the second box", "tlCreateLineImage", 3, 0, 0,
         {"loggerMessage", "tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage",
          "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        r->set("boxTime", "0");  // every element invisible on field 0 only
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "panelmatte", 0x497)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; what was built before the failure
        // is shown with the windows of a page of that many boxes.
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        EXPECT_EQ(next.of("line").size(), c.linesAfter) << c.what;
        for (const auto& d : next.draws) EXPECT_DOUBLE_EQ(d.opacity, 1.0) << c.what;

        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;
        EXPECT_EQ(page2.of("line").size(), 1u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(PanelMatte, FieldFetchFailureIsNotLogged) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(100);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_TRUE(r->trace().calls("opChkAbort").empty());
    Rig::Field next = r->render(101);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("box").size(), 2u);
    EXPECT_EQ(next.of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
