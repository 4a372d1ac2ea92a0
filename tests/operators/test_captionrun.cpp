// Caption lines: one share of the clip per line, the line walk of each box,
// the moves in every direction (the direction read at every field), the
// move span and its cap, long clips, order independence, failure points.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList lines;
    int32_t currentStep, linePeriod, lineField, moveSpan;
    void* title;
};

// One box of three lines at x 100, test font size 40: line images 62, 62
// and 82 pixels wide, 40 frame lines high, offsetX -1.
const std::string kThree = cgtest::titleJson({
    {{100, 50, 300, 120, false, {{"ONE", 40}, {"TWO", 40}, {"FOUR", 40}}}},
    {{0, 0, 100, 20, true, {{"never", 8}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kThree) {
    return std::make_unique<Rig>(GetOperatorInfo, "captionrun", title);
}

// The direction descriptor itself, for indexes the host would not offer.
ChoiceDescriptor* directionDescriptor() {
    for (const OperatorTag* t = GetOperatorInfo(); t->tag != 0; ++t)
        if (t->tag == CG_TAG(0x05)) return reinterpret_cast<ChoiceDescriptor*>(t->value);
    return nullptr;
}

using Shown = std::vector<std::tuple<double, double, double, int32_t>>;
Shown shown(const Rig::Field& f) {
    Shown out;
    for (const cgtest::Draw& d : f.draws) out.emplace_back(d.x, d.y, d.opacity, d.mode);
    return out;
}

// The refs of the lines whose images a render made ("p0b1l2").
std::vector<std::string> made(const Rig::Field& f) {
    std::vector<std::string> out;
    for (const auto& l : f.lines)
        if (l.value("fn", "") == "tlCreateLineImage") out.push_back(l["line"].get<std::string>());
    return out;
}

TEST(CaptionRun, TheExampleRisesRestsAndSinks) {
    auto r = rig();
    ASSERT_EQ(r->setup(600), 0);
    EXPECT_EQ(r->data<Data>().linePeriod, 200);
    EXPECT_EQ(r->data<Data>().moveSpan, 50);
    // At rest the line's bottom stands a sixteenth of the field (18 lines)
    // above the bottom edge: y = (288 - 20) - 18.
    const double rest = 250.0;
    for (uint32_t f = 0; f < 200; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        ASSERT_EQ(field.draws.size(), 1u) << f;
        EXPECT_EQ(field.built(), f == 0) << f;
        const cgtest::Draw& d = field.draws[0];
        EXPECT_DOUBLE_EQ(d.x, 99.0);
        EXPECT_DOUBLE_EQ(d.opacity, 1.0);
        EXPECT_EQ(d.mode, 5);
        double dy = 0.0;
        if (f < 50) dy = 32.0 * (50 - f) / 50;
        else if (f >= 150) dy = 32.0 * (f - 150) / 50;
        EXPECT_DOUBLE_EQ(d.y, rest + dy) << f;
    }
    EXPECT_DOUBLE_EQ(r->render(0).draws[0].y, rest + 32.0);  // areaHeight - 8 below
    EXPECT_DOUBLE_EQ(r->render(25).draws[0].y, rest + 16.0);
    // The second line takes over on field 200, the third on field 400.
    EXPECT_EQ(made(r->render(200)), std::vector<std::string>{"p0b0l1"});
    EXPECT_EQ(made(r->render(400)), std::vector<std::string>{"p0b0l2"});
    EXPECT_TRUE(r->cleansUp());
}

TEST(CaptionRun, EveryDirectionMovesInAndOut) {
    // Line "ONE": 62 wide, offsetX -1, at rest at x 99; field 720 wide.
    struct Case {
        int32_t index;
        uint32_t field;
        double dx, dy;
    };
    const double out = 62 + 720 + 1;  // areaWidth + fw - offsetX
    const std::vector<Case> cases = {
        {0, 10, 0, 32.0 * 40 / 50},      {0, 170, 0, 32.0 * 20 / 50},
        {1, 0, -720, 0},                 {1, 10, -(40.0 * 720 / 50), 0},
        {1, 170, -(out * 20 / 50), 0},   {1, 199, -(out * 49 / 50), 0},
        {2, 0, out, 0},                  {2, 10, out * 40 / 50, 0},
        {2, 170, 20.0 * 720 / 50, 0},    {2, 100, 0, 0},
        {3, 10, 0, 0},                   {7, 170, 0, 0},  // other indexes: no motion
        {-1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.field));
        auto r = rig();
        ASSERT_EQ(r->setup(600), 0);
        directionDescriptor()->value = c.index;
        Rig::Field f = r->render(c.field);
        ASSERT_EQ(f.draws.size(), 1u);
        EXPECT_DOUBLE_EQ(f.draws[0].x, 99.0 + c.dx);
        EXPECT_DOUBLE_EQ(f.draws[0].y, 250.0 + c.dy);
        EXPECT_TRUE(r->cleansUp());
    }
    directionDescriptor()->value = 0;
}

TEST(CaptionRun, TheDirectionIsReadAtEveryField) {
    auto r = rig();
    ASSERT_EQ(r->setup(600, 2), 0);
    r->set("direction", "0");
    Rig::Field up = r->render(10);
    EXPECT_DOUBLE_EQ(up.draws[0].x, 99.0);
    EXPECT_EQ(up.draws[0].mode, 13);
    r->set("direction", "1");
    Rig::Field left = r->render(10);
    EXPECT_FALSE(left.built());
    EXPECT_DOUBLE_EQ(left.draws[0].x, 99.0 - 40.0 * 720 / 50);
    EXPECT_DOUBLE_EQ(left.draws[0].y, 250.0);
    r->set("direction", "0");
    EXPECT_TRUE(r->cleansUp());
}

TEST(CaptionRun, MoveSpanAndItsCap) {
    struct Case {
        const char* moveTime;
        uint32_t length;
        int32_t span;
    };
    for (const Case& c : {Case{"0", 600, 0}, Case{"300", 600, 100}, Case{"50", 600, 100},
                          Case{"51", 600, 100}, Case{"25", 3, 0}}) {
        SCOPED_TRACE(c.moveTime);
        auto r = rig();
        r->set("moveTime", c.moveTime);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().moveSpan, c.span);
        const uint32_t period = c.length / 3;
        for (uint32_t f = 0; f < period; ++f) {
            const double y = r->render(f).draws.at(0).y;
            if (c.span == 0) {
                EXPECT_DOUBLE_EQ(y, 250.0) << f;  // no motion: at rest all share long
            } else if (c.span == 100) {
                // In over fields 0-99, out over 100-199: never at rest but at 100.
                const double dy = f < 100 ? 32.0 * (100 - f) / 100 : 32.0 * (f - 100) / 100;
                EXPECT_DOUBLE_EQ(y, 250.0 + dy) << f;
            }
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CaptionRun, SharesWalkTheLinesOfEachBox) {
    // Two boxes of three lines: six shares; shares 1-3 show the k-th lines of
    // both boxes, share 4 nothing (the walk yields null once after a box's
    // last line), shares 5 and 6 the first and second lines again.
    const std::string two = cgtest::titleJson({{
        {0, 0, 100, 60, false, {{"A1", 20}, {"A2", 20}, {"A3", 20}}},
        {200, 100, 100, 60, true, {{"B1", 20}, {"B2", 20}, {"B3", 20}}},
    }});
    auto r = rig(two);
    ASSERT_EQ(r->setup(600), 0);
    EXPECT_EQ(r->data<Data>().linePeriod, 100);
    const std::vector<std::vector<std::string>> want = {
        {"p0b0l0", "p0b1l0"}, {"p0b0l1", "p0b1l1"}, {"p0b0l2", "p0b1l2"},
        {},                   {"p0b0l0", "p0b1l0"}, {"p0b0l1", "p0b1l1"}};
    for (uint32_t share = 0; share < 6; ++share) {
        SCOPED_TRACE(share + 1);
        const size_t from = r->trace().size();
        Rig::Field f = r->render(share * 100 + 60);
        EXPECT_EQ(made(f), want[share]);
        EXPECT_EQ(f.draws.size(), want[share].size());
        EXPECT_EQ(r->data<Data>().currentStep, static_cast<int32_t>(share + 1));
        // tlNextLine is called step times for each box.
        EXPECT_EQ(r->trace().calls("tlNextLine", from).size(), 2 * (share + 1));
        // Only lines: the second box's background is not drawn.
        for (const cgtest::Draw& d : f.draws) EXPECT_EQ(d.kind, "line");
    }
    // Lines keep their horizontal place in their box: x 0 - 1, 200 - 1.
    EXPECT_DOUBLE_EQ(r->render(60).draws[1].x, 199.0);
    EXPECT_DOUBLE_EQ(r->render(60).draws[0].x, -1.0);
    EXPECT_TRUE(r->cleansUp());

    // A line with no characters: its share shows nothing for that box.
    auto e = rig(cgtest::titleJson({{{0, 0, 100, 60, false, {{"A"}, {""}, {"C"}}}}}));
    ASSERT_EQ(e->setup(300), 0);
    EXPECT_EQ(e->render(50).draws.size(), 1u);
    Rig::Field empty = e->render(150);
    EXPECT_TRUE(empty.draws.empty());
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(e->render(250).draws.size(), 1u);
    EXPECT_TRUE(e->cleansUp());

    // A box of one line beside a box of five: six shares; the short box goes
    // round three times (its line, null, its line, ...), and its walk is
    // still made in full, step calls in every share.
    auto u = rig(cgtest::titleJson({{
        {0, 0, 100, 20, false, {{"S1", 20}}},
        {200, 100, 100, 100, false, {{"L1", 20}, {"L2", 20}, {"L3", 20}, {"L4", 20}, {"L5", 20}}},
    }}));
    ASSERT_EQ(u->setup(600), 0);
    const std::vector<std::vector<std::string>> uneven = {
        {"p0b0l0", "p0b1l0"}, {"p0b1l1"}, {"p0b0l0", "p0b1l2"},
        {"p0b1l3"},           {"p0b0l0", "p0b1l4"}, {}};
    for (uint32_t share = 0; share < 6; ++share) {
        SCOPED_TRACE(share + 1);
        const size_t from = u->trace().size();
        EXPECT_EQ(made(u->render(share * 100 + 7)), uneven[share]);
        EXPECT_EQ(u->trace().calls("tlNextLine", from).size(), 2 * (share + 1));
    }
    EXPECT_TRUE(u->cleansUp());
}

TEST(CaptionRun, FieldsAtTheEndAndFarBeyondTheClip) {
    // 200000 fields, three lines: shares of 66666 fields; the last two
    // fields lie beyond the last whole share (step 4: nothing).
    auto r = rig();
    ASSERT_EQ(r->setup(200000), 0);
    ASSERT_EQ(r->data<Data>().linePeriod, 66666);
    for (uint32_t f : {199999u, 199998u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_TRUE(field.draws.empty()) << f;
    }
    // The last field of share 3 sinks: k = 49.
    Rig::Field last = r->render(199997);
    ASSERT_EQ(last.draws.size(), 1u);
    EXPECT_DOUBLE_EQ(last.draws[0].y, 250.0 + 32.0 * 49 / 50);
    EXPECT_EQ(made(last), std::vector<std::string>{"p0b0l2"});
    // The first field of the clip again.
    EXPECT_DOUBLE_EQ(r->render(0).draws.at(0).y, 282.0);
    EXPECT_TRUE(r->cleansUp());

    // One field per share: a field far beyond the clip finds its line
    // without walking round the box a billion times.
    auto far = rig();
    ASSERT_EQ(far->setup(3), 0);
    const size_t from = far->trace().size();
    Rig::Field f = far->render(4000000000u);  // step 4000000001: line 1
    EXPECT_EQ(made(f), std::vector<std::string>{"p0b0l0"});
    EXPECT_EQ(far->trace().calls("tlNextLine", from).size(), 5u);
    EXPECT_EQ(made(far->render(4000000002u)), std::vector<std::string>{"p0b0l2"});
    EXPECT_TRUE(far->render(4000000003u).draws.empty());
    EXPECT_TRUE(far->cleansUp());
}

TEST(CaptionRun, OutOfOrderFieldsShowWhatInOrderFieldsShow) {
    std::map<uint32_t, Shown> inOrder;
    {
        auto r = rig();
        r->set("direction", "2");
        ASSERT_EQ(r->setup(300), 0);
        for (uint32_t f = 0; f < 300; ++f) inOrder[f] = shown(r->render(f));
        EXPECT_TRUE(r->cleansUp());
    }
    auto r = rig();
    r->set("direction", "2");
    ASSERT_EQ(r->setup(300), 0);
    for (uint32_t f : {299u, 0u, 150u, 99u, 100u, 5u, 250u, 250u, 199u, 1u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(shown(field), inOrder[f]) << f;
    }
    r->set("direction", "0");
    EXPECT_TRUE(r->cleansUp());
}

TEST(CaptionRun, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        int severity;
    };
    const std::vector<Case> cases = {
        {"no title", "", 600, 3},
        {"a clip shorter than the number of lines", kThree, 2, 4},
        {"a share too long for the signed period",
         cgtest::titleJson({{{0, 0, 100, 20, true, {{"A"}}}}}), 0xfffffffau, 4},
        {"a first page without lines", cgtest::titleJson({{{0, 0, 100, 20, true, {}}}}), 600, 4},
        {"a first page without boxes", R"({"pages":[{"boxes":[]}]})", 600, 4},
        {"no pages", R"({"pages":[]})", 600, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "captionrun", 0x498));
        EXPECT_EQ(r->data<Data>().currentStep, -1);
        Rig::Field f = r->render(1);  // refused too, without a field
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "captionrun", 0x498));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CaptionRun, BuildFailures) {
    const std::string two = cgtest::titleJson({{
        {0, 0, 100, 60, false, {{"A1", 20}, {"A2", 20}}},
        {200, 100, 100, 60, false, {{"B1", 20}, {"B2", 20}}},
    }});
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"first node", nullptr, 1, {"tlNextLine", "loggerMessage"}},
        {"second node", nullptr, 2, {"tlNextLine", "tlFreeLineImage", "loggerMessage"}},
        {"first line image", "tlCreateLineImage", 1, {"tlCreateLineImage", "loggerMessage"}},
        {"second line image", "tlCreateLineImage", 2,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(two);
        ASSERT_EQ(r->setup(400), 0);  // shares of 100 fields
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(10);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "captionrun", 0x498));
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(r->liveImages(), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        // The share is not built again: its later fields show nothing.
        Rig::Field next = r->render(20);
        EXPECT_EQ(next.result, 0);
        EXPECT_FALSE(next.built());
        EXPECT_TRUE(next.draws.empty());
        // Another share builds whole.
        EXPECT_EQ(r->render(110).draws.size(), 2u);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CaptionRun, FieldFetchFailureAndNoAbortPolls) {
    auto r = rig();
    ASSERT_EQ(r->setup(600), 0);
    r->failAt("opGetField", 1);
    Rig::Field f = r->render(0);
    EXPECT_EQ(f.result, -1);
    EXPECT_TRUE(f.logs.empty());
    EXPECT_TRUE(f.built());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    cghostAbortAt(1, 1);
    Rig::Field next = r->render(1);
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.draws.size(), 1u);
    EXPECT_TRUE(r->trace().calls("opChkAbort").empty());
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
