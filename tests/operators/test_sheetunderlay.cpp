// Backgrounds before text: the box opacities and the text window over a whole
// page, the caps on both spans, and every failure point.
#include <gtest/gtest.h>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// Two boxes (one without background), three letters.
const std::string kTwoPages = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, false, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kTwoPages) {
    return std::make_unique<Rig>(GetOperatorInfo, "sheetunderlay", title);
}

TEST(SheetUnderlay, DefaultSpansFadeBackgroundsAndShowTextInBetween) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);  // 250 fields per page; spans 50 and 50
    for (uint32_t f = 0; f < 250; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        auto boxes = field.of("box");
        ASSERT_EQ(boxes.size(), 2u) << f;
        double expected = f < 50 ? f / 50.0 : f > 200 ? (250 - f) / 50.0 : 1.0;
        EXPECT_DOUBLE_EQ(boxes[0].opacity, expected) << f;
        EXPECT_DOUBLE_EQ(boxes[1].opacity, expected) << f;
        const size_t letters = field.of("line").size();
        EXPECT_EQ(letters, (f >= 101 && f <= 199) ? 3u : 0u) << f;
        EXPECT_EQ(field.built(), f == 0) << f;
        EXPECT_TRUE(field.logs.empty());
    }
    // Spot values of the fade as the operator states them.
    EXPECT_DOUBLE_EQ(r->render(49).of("box")[0].opacity, 0.98);
    EXPECT_DOUBLE_EQ(r->render(201).of("box")[0].opacity, 0.98);
    EXPECT_DOUBLE_EQ(r->render(249).of("box")[0].opacity, 0.02);
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetUnderlay, LettersSitAtTheirBoxWithHalvedY) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field field = r->render(150);
    auto letters = field.of("line");
    ASSERT_EQ(letters.size(), 3u);
    auto boxes = field.of("box");
    EXPECT_DOUBLE_EQ(boxes[1].y, 30.0);  // frame line 60 is field line 30
    for (const auto& l : letters) EXPECT_DOUBLE_EQ(l.opacity, 1.0);
    EXPECT_LT(letters[0].x, letters[1].x);
}

TEST(SheetUnderlay, SpansAreCappedAtAQuarterPage) {
    struct Case {
        uint32_t length;  // two pages
        const char* underlay;
        const char* delay;
        int32_t underlaySpan, delaySpan;
    };
    for (const Case& c : {Case{200, "300", "300", 25, 25}, Case{6, "25", "25", 0, 0},
                          Case{500, "0", "10", 0, 20}, Case{500, "30", "0", 60, 0}}) {
        auto r = rig();
        r->set("underlayTime", c.underlay);
        r->set("textDelay", c.delay);
        ASSERT_EQ(r->setup(c.length), 0);
        struct Data {
            LstList letters, boxes;
            int32_t currentPage, pagePeriod, underlaySpan, textDelaySpan, pageField;
        };
        EXPECT_EQ(r->data<Data>().underlaySpan, c.underlaySpan) << c.length;
        EXPECT_EQ(r->data<Data>().textDelaySpan, c.delaySpan) << c.length;
    }
}

TEST(SheetUnderlay, TextWindowEdges) {
    // Page of 100 fields, spans 25 and 25: text from field 51 to 74; on the
    // field P - u the backgrounds are at 1.0 and the text is gone.
    auto r = rig();
    r->set("underlayTime", "300");
    r->set("textDelay", "300");
    ASSERT_EQ(r->setup(200), 0);
    EXPECT_TRUE(r->render(50).of("line").empty());
    EXPECT_EQ(r->render(51).of("line").size(), 3u);
    EXPECT_EQ(r->render(74).of("line").size(), 3u);
    Rig::Field f75 = r->render(75);
    EXPECT_TRUE(f75.of("line").empty());
    EXPECT_DOUBLE_EQ(f75.of("box")[0].opacity, 1.0);
    EXPECT_DOUBLE_EQ(r->render(76).of("box")[0].opacity, 24 / 25.0);

    // Page period 3: both spans 0, backgrounds always full, text on 1 and 2.
    auto s = rig();
    ASSERT_EQ(s->setup(6), 0);
    for (uint32_t f = 0; f < 3; ++f) {
        Rig::Field field = s->render(f);
        EXPECT_DOUBLE_EQ(field.of("box")[0].opacity, 1.0);
        EXPECT_EQ(field.of("line").size(), f == 0 ? 0u : 3u) << f;
    }
}

TEST(SheetUnderlay, FieldsBeyondTheLastPageComeBackWithoutElements) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    EXPECT_TRUE(last.logs.empty());  // this operator does not log a missing page
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // back to page 3: rebuilt
}

TEST(SheetUnderlay, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
    };
    for (const Case& c : {Case{"no title", "", 500}, Case{"no pages", R"({"pages":[]})", 500},
                          Case{"fewer fields than pages", kTwoPages, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetunderlay", 0x47f));
        EXPECT_EQ(r->cleanup(), 0);
    }
}

// Node allocations on page 1 of kTwoPages, in order: box 0, A, B, box 1, C.
TEST(SheetUnderlay, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;   // host function to fail, or null
        int32_t nth;         // its nth call, or the nth node allocation
        size_t boxesAfter;   // drawn on the next field of the page
        size_t lettersAfter;
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"letter node", nullptr, 2, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 0, 0,
         {"loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(150);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_EQ(failed.logs[0]["severity"], 3) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        Rig::Field next = r->render(151);  // same page: no retry of the build
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        EXPECT_EQ(next.of("line").size(), c.lettersAfter) << c.what;

        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(SheetUnderlay, FieldFetchFailureIsNotLogged) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(0);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(r->render(1).result, 0);  // the page stays built
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->liveImages(), 0);
}

}  // namespace
