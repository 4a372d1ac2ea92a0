// Pushed pages: the schedule of moves and holds, the motion of each
// direction, two pages travelling together, and every failure point.
#include <gtest/gtest.h>

#include <cstring>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Step {
    int32_t start, span;
    uint8_t kind, pageA, kindB, pageB;
};
struct Data {
    LstList letters, boxes;
    int32_t holdSpan, moveSpan;
    Step* schedule;
    void* title;
};

// Page 0: one box (x 100) with "AB"; page 1: one box (x 40, y 20) with "C";
// page 2: a box without text.
const std::string kThreePages = cgtest::titleJson({
    {{100, 0, 100, 40, true, {{"AB"}}}},
    {{40, 20, 60, 20, true, {{"C"}}}},
    {{10, 10, 30, 30, true, {}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kThreePages) {
    return std::make_unique<Rig>(GetOperatorInfo, "sheetshove", title);
}

std::string titleOf(int pages) {
    const std::vector<cgtest::PageSpec> all = {
        {{100, 0, 100, 40, true, {{"AB"}}}},
        {{40, 20, 60, 20, true, {{"C"}}}},
        {{10, 10, 30, 30, true, {}}},
    };
    return cgtest::titleJson(std::vector<cgtest::PageSpec>(all.begin(), all.begin() + pages));
}

std::vector<Step> schedule(Rig& r) {
    std::vector<Step> out;
    for (const Step* s = r.data<Data>().schedule; s->kind != 0; ++s) out.push_back(*s);
    return out;
}

bool sameStep(const Step& a, const Step& b) {
    return a.start == b.start && a.span == b.span && a.kind == b.kind && a.pageA == b.pageA &&
           a.kindB == b.kindB && a.pageB == b.pageB;
}

TEST(SheetShove, SchedulesOfMovesAndHolds) {
    struct Case {
        int pages;
        uint32_t length;
        const char* phase;
        int32_t moveSpan, holdSpan;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        // 3 x 50 <= 500: holds of (500 - 150) / 2.
        {2, 500, "25", 50, 175,
         {{0, 50, 1, 0, 0, 0}, {50, 175, 2, 0, 0, 0}, {225, 50, 3, 0, 1, 1},
          {275, 175, 2, 1, 0, 0}, {450, 50, 3, 1, 0, 0}}},
        // 4 x 50 > 100: moves of 100 / 4, no holds.
        {3, 100, "25", 25, 0,
         {{0, 25, 1, 0, 0, 0}, {25, 25, 3, 0, 1, 1}, {50, 25, 3, 1, 1, 2}, {75, 25, 3, 2, 0, 0}}},
        // One page: in, stand, out; the remainder (none here) after the end.
        {1, 101, "10", 20, 61, {{0, 20, 1, 0, 0, 0}, {20, 61, 2, 0, 0, 0}, {81, 20, 3, 0, 0, 0}}},
        // phaseTime 0: moves of one field.
        {2, 9, "0", 1, 3,
         {{0, 1, 1, 0, 0, 0}, {1, 3, 2, 0, 0, 0}, {4, 1, 3, 0, 1, 1}, {5, 3, 2, 1, 0, 0},
          {8, 1, 3, 1, 0, 0}}},
        // Fewer fields than moves: moves of 1 and no hold at all.
        {3, 2, "25", 1, 0,
         {{0, 1, 1, 0, 0, 0}, {1, 1, 3, 0, 1, 1}, {2, 1, 3, 1, 1, 2}, {3, 1, 3, 2, 0, 0}}},
    };
    for (const Case& c : cases) {
        auto r = rig(titleOf(c.pages));
        r->set("phaseTime", c.phase);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().moveSpan, c.moveSpan) << c.length;
        EXPECT_EQ(r->data<Data>().holdSpan, c.holdSpan) << c.length;
        auto steps = schedule(*r);
        ASSERT_EQ(steps.size(), c.steps.size()) << c.length;
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_TRUE(sameStep(steps[i], c.steps[i])) << c.length << " step " << i;
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetShove, PagesTravelAlongTheSchedule) {
    // length 500, 2 pages: in 0-49, stand 50-224, change 225-274, stand
    // 275-449, out 450-499. Direction index 2: to the right; field 360 x 24.
    auto r = rig(titleOf(2));
    r->set("direction", "2");
    ASSERT_EQ(r->setup(500), 0);
    cghostSetFieldSize(720, 24);
    struct Look {
        uint32_t field;
        double page0, page1;  // x of each page's box, NAN: not drawn
        bool built;
    };
    const double none = -1e9;
    const Look looks[] = {
        {0, 100 - 720.0, none, true},
        {49, 100 - 14.4, none, false},
        {50, 100, none, false},
        {224, 100, none, false},
        {225, 100, 40 - 720.0, true},
        {250, 100 + 360.0, 40 - 360.0, false},
        {274, 100 + 720.0 * 49 / 50, 40 - 14.4, false},
        {275, none, 40, false},
        {449, none, 40, false},
        {450, none, 40, false},
        {499, none, 40 + 720.0 * 49 / 50, false},
    };
    for (const Look& l : looks) {
        Rig::Field f = r->render(l.field);
        ASSERT_EQ(f.result, 0) << l.field;
        EXPECT_EQ(f.built(), l.built) << l.field;
        auto boxes = f.of("box");
        std::vector<double> want;
        if (l.page0 != none) want.push_back(l.page0);
        if (l.page1 != none) want.push_back(l.page1);
        ASSERT_EQ(boxes.size(), want.size()) << l.field;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(boxes[i].x, want[i]) << l.field;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0);
        // Letters move with their page: "AB" on page 0, "C" on page 1.
        auto letters = f.of("line");
        EXPECT_EQ(letters.size(), (l.page0 != none ? 2u : 0u) + (l.page1 != none ? 1u : 0u));
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetShove, EveryDirectionDuringAChange) {
    // Change step 225-274 of the two-page schedule, t = 10 of 50; field 100 x 40.
    struct Case {
        const char* index;
        double ax, ay, bx, by;  // offsets of the leaving and the arriving page
    };
    const Case cases[] = {
        {"0", 0, -8, 0, 32},    {"1", 20, -8, -80, 32}, {"2", 20, 0, -80, 0},
        {"3", 20, 8, -80, -32}, {"4", 0, 8, 0, -32},    {"5", -20, 8, 80, -32},
        {"6", -20, 0, 80, 0},   {"7", -20, -8, 80, 32},
    };
    auto r = rig(titleOf(2));
    ASSERT_EQ(r->setup(500), 0);
    cghostSetFieldSize(100, 40);
    for (const Case& c : cases) {
        r->set("direction", c.index);  // read at every field
        Rig::Field f = r->render(235);
        auto boxes = f.of("box");
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_DOUBLE_EQ(boxes[0].x, 100 + c.ax) << c.index;
        EXPECT_DOUBLE_EQ(boxes[0].y, 0 + c.ay) << c.index;
        EXPECT_DOUBLE_EQ(boxes[1].x, 40 + c.bx) << c.index;
        EXPECT_DOUBLE_EQ(boxes[1].y, 10 + c.by) << c.index;
    }
    // An index outside the list: no motion; both pages in place, all boxes
    // first, then all letters.
    auto* choice = static_cast<ChoiceDescriptor*>(r->session().description().params[1].descriptor);
    choice->value = 9;
    Rig::Field f = r->render(235);
    ASSERT_EQ(f.draws.size(), 5u);
    EXPECT_EQ(f.draws[0].kind, "box");
    EXPECT_EQ(f.draws[1].kind, "box");
    EXPECT_DOUBLE_EQ(f.draws[0].x, 100);
    EXPECT_DOUBLE_EQ(f.draws[1].x, 40);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(f.draws[i].kind, "line");
    choice->value = 0;
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetShove, FieldsPastTheScheduleContinueTheLastMove) {
    auto r = rig(titleOf(2));  // 501 fields: holds of 175, one field left over
    r->set("direction", "6");   // to the left
    ASSERT_EQ(r->setup(501), 0);
    cghostSetFieldSize(100, 40);
    EXPECT_DOUBLE_EQ(r->render(499).of("box")[0].x, 40 - 100.0 * 49 / 50);
    EXPECT_DOUBLE_EQ(r->render(500).of("box")[0].x, 40 - 100.0);  // a whole width out
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetShove, OutOfOrderRenderingEqualsInOrder) {
    auto draws = [](Rig& r, uint32_t f) {
        std::vector<std::tuple<std::string, double, double>> out;
        for (const auto& d : r.render(f).draws) out.emplace_back(d.kind, d.x, d.y);
        return out;
    };
    auto a = rig();
    a->set("direction", "3");
    ASSERT_EQ(a->setup(90), 0);
    std::vector<std::vector<std::tuple<std::string, double, double>>> inOrder;
    for (uint32_t f = 0; f < 90; ++f) inOrder.push_back(draws(*a, f));
    auto b = rig();
    b->set("direction", "3");
    ASSERT_EQ(b->setup(90), 0);
    for (uint32_t i = 0; i < 90; ++i) {
        const uint32_t f = (i * 37) % 90;
        EXPECT_EQ(draws(*b, f), inOrder[f]) << f;
    }
    EXPECT_TRUE(b->cleansUp());
}

TEST(SheetShove, SetupFailures) {
    struct Case {
        const char* what;
        std::string title;
        bool failSchedule;
    };
    for (const Case& c : {Case{"no title", "", false}, Case{"no pages", R"({"pages":[]})", false},
                          Case{"no memory for the schedule", kThreePages, true}}) {
        auto r = rig(c.title);
        if (c.failSchedule) r->failAt(nullptr, 1);
        EXPECT_EQ(r->setup(500), -1) << c.what;
        cg::failNodeAllocation(0);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetshove", 0x484)) << c.what;
        // No schedule: a render is refused and logged.
        Rig::Field refused = r->render(0);
        EXPECT_EQ(refused.result, -1) << c.what;
        ASSERT_EQ(refused.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(refused.logs[0], 3, "sheetshove", 0x484)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(SheetShove, PageBuildFailures) {
    // Two pages, 100 fields, moves of 10: field 50 is a change step building page 1 after
    // page 0 (page 0: box node, A, B; page 1: box node, C).
    struct Case {
        const char* what;
        const char* fault;  // or the nth node allocation after setup
        int32_t nth;
        size_t boxesLeft, lettersLeft;
    };
    const Case cases[] = {
        {"box image of page 1", "tlCreateBoxImage", 2, 1, 2},
        {"box node of page 1", nullptr, 4, 1, 2},
        {"letter node of page 1", nullptr, 5, 2, 2},  // kept, nothing released
        {"letter image of page 1", "tlCreateLineImage", 3, 0, 0},
        {"letter node of page 0", nullptr, 3, 1, 1},
    };
    for (const Case& c : cases) {
        auto r = rig(titleOf(2));
        r->set("phaseTime", "5");
        ASSERT_EQ(r->setup(100), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(c.nth == 3 && c.fault == nullptr ? 0 : 50);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 2u) << c.what;  // at the point, then by the render
        for (const auto& l : failed.logs)
            EXPECT_TRUE(cgtest::isFailureLog(l, 3, "sheetshove", 0x484)) << c.what;
        EXPECT_NE(failed.logs[0]["line"], failed.logs[1]["line"]);
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        auto& d = r->data<Data>();
        EXPECT_EQ(static_cast<size_t>(lstCount(&d.boxes)), c.boxesLeft) << c.what;
        EXPECT_EQ(static_cast<size_t>(lstCount(&d.letters)), c.lettersLeft) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(SheetShove, APageBeyondTheTitleAndAFieldFetchFailure) {
    // The title claims three pages but holds two: the schedule reaches page 2.
    auto r = rig(titleOf(2));
    uint32_t three = 3;
    std::memcpy(r->title(), &three, sizeof three);
    ASSERT_EQ(r->setup(100), 0);  // moves of 25, no holds
    EXPECT_EQ(r->render(10).result, 0);
    Rig::Field beyond = r->render(60);  // page 1 out, page 2 in
    EXPECT_EQ(beyond.result, -1);
    EXPECT_EQ(beyond.logs.size(), 2u);
    // Page 1 stays present, page 2 is tried again on the next field.
    Rig::Field again = r->render(61);
    EXPECT_EQ(again.result, -1);
    EXPECT_FALSE(again.built());
    uint32_t two = 2;
    std::memcpy(r->title(), &two, sizeof two);
    EXPECT_TRUE(r->cleansUp());

    auto s = rig();
    ASSERT_EQ(s->setup(100), 0);
    s->failAt("opGetField", 1);
    Rig::Field failed = s->render(0);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_EQ(s->render(1).result, 0);
    EXPECT_TRUE(s->cleansUp());
}

TEST(SheetShove, APageWithoutBoxesBuildsNothingAtEveryField) {
    auto r = rig(cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}}, {}}));
    ASSERT_EQ(r->setup(300), 0);  // moves of 50, holds of 75: page 1 stands 200-274
    Rig::Field f = r->render(220);
    EXPECT_EQ(f.result, 0);
    EXPECT_TRUE(f.draws.empty());
    EXPECT_EQ(r->render(221).result, 0);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
