// Accumulating pages: pages added one after another, each page's lines
// fading in, the final fade over every line, the wrap of a short clip,
// jumps backwards, and every failure point.
#include <gtest/gtest.h>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, fadeSpan, pageField;
};

// Page 1: a box with two lines; page 2: a box with one line and an empty
// one, and a second box without lines; page 3: one box, one line.
const std::vector<cgtest::PageSpec> kPages = {
    {{0, 0, 100, 40, true, {{"AB"}, {"CD"}}}},
    {{0, 50, 100, 40, true, {{"E"}, {""}}}, {120, 0, 40, 40, false, {}}},
    {{10, 100, 60, 20, true, {{"F"}}}},
};
std::string titleOf(size_t pages) {
    return cgtest::titleJson(std::vector<cgtest::PageSpec>(kPages.begin(), kPages.begin() + pages));
}

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "sheetstack", title);
}

std::vector<double> lineOpacities(const Rig::Field& f) {
    std::vector<double> out;
    for (const auto& d : f.of("line")) out.push_back(d.opacity);
    return out;
}

TEST(SheetStack, FiveHundredFiftyFieldsOverTwoPages) {
    auto r = rig(titleOf(2));
    ASSERT_EQ(r->setup(550), 0);
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_EQ(r->data<Data>().fadeSpan, 50);
    for (uint32_t f = 0; f < 550; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0) << f;
        EXPECT_EQ(field.built(), f == 0 || f == 250) << f;
        auto boxes = field.of("box");
        ASSERT_EQ(boxes.size(), f < 250 ? 1u : 3u) << f;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0) << f;  // never fade
        std::vector<double> want;
        if (f < 250) {
            want.assign(2, f < 50 ? f / 50.0 : 1.0);
        } else if (f < 500) {
            const uint32_t pf = f - 250;
            want = {1.0, 1.0, pf < 50 ? pf / 50.0 : 1.0};
        } else {
            want.assign(3, (550 - f) / 50.0);
        }
        const auto got = lineOpacities(field);
        ASSERT_EQ(got.size(), want.size()) << f;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << f;
        EXPECT_TRUE(field.logs.empty()) << f;
    }
    EXPECT_DOUBLE_EQ(r->render(49).of("line")[0].opacity, 0.98);
    EXPECT_DOUBLE_EQ(r->render(500).of("line")[0].opacity, 1.0);
    EXPECT_DOUBLE_EQ(r->render(549).of("line")[2].opacity, 0.02);
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetStack, AFirstFieldOnPageThreeBuildsThePagesBeforeIt) {
    auto r = rig(titleOf(3));
    ASSERT_EQ(r->setup(800), 0);  // 250 fields a page
    Rig::Field f = r->render(510);
    EXPECT_EQ(r->trace().calls("tlCreateBoxImage").size(), 4u);
    EXPECT_EQ(f.of("box").size(), 4u);
    EXPECT_EQ(lineOpacities(f), (std::vector<double>{1.0, 1.0, 1.0, 10 / 50.0}));
    EXPECT_EQ(r->data<Data>().currentPage, 3);
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetStack, FadeTimeZeroAndTheWrapOfAShortClip) {
    {
        auto r = rig(titleOf(2));
        r->set("fadeTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(r->data<Data>().fadeSpan, 0);
        EXPECT_EQ(lineOpacities(r->render(250)), (std::vector<double>{1.0, 1.0, 1.0}));
        EXPECT_EQ(lineOpacities(r->render(498)), (std::vector<double>{1.0, 1.0, 1.0}));
        EXPECT_EQ(lineOpacities(r->render(499)), (std::vector<double>{1.0, 1.0, 1.0}));
        EXPECT_TRUE(r->cleansUp());
    }
    {
        auto r = rig(titleOf(1));  // (40 - 50) / 1 reads as negative: period 1
        ASSERT_EQ(r->setup(40), 0);
        EXPECT_EQ(r->data<Data>().pagePeriod, 1);
        EXPECT_EQ(r->data<Data>().fadeSpan, 1);
        // Every field is a page of its own; field 1 on is past the title, all
        // in the final fade over the whole clip (E = 40).
        EXPECT_EQ(lineOpacities(r->render(0)), (std::vector<double>{1.0, 1.0}));
        EXPECT_EQ(lineOpacities(r->render(30)), (std::vector<double>{0.25, 0.25}));
        EXPECT_EQ(r->data<Data>().currentPage, 2);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        auto r = rig(titleOf(2));  // (40 - 50) / 2 unsigned: every field on page 1
        ASSERT_EQ(r->setup(40), 0);
        EXPECT_EQ(r->data<Data>().pagePeriod, 2147483643);
        Rig::Field f = r->render(39);
        EXPECT_EQ(f.of("box").size(), 1u);
        EXPECT_EQ(r->data<Data>().currentPage, 1);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetStack, TheFinalFadeFollowsFadeTimeAtEveryField) {
    auto r = rig(titleOf(2));
    ASSERT_EQ(r->setup(550), 0);
    r->set("fadeTime", "5");  // E = 10 from now on; the page period stays
    EXPECT_EQ(lineOpacities(r->render(530)), (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(lineOpacities(r->render(545)), (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetStack, APageWithBoxesButNoLinesCountsAsBuilt) {
    auto r = rig(cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                    {{0, 30, 50, 20, true, {}}},
                                    {{0, 60, 50, 20, true, {{"B"}}}}}));
    ASSERT_EQ(r->setup(350), 0);  // 100 fields a page
    r->render(150);
    r->render(151);
    const size_t boxes = r->trace().calls("tlCreateBoxImage").size();
    Rig::Field third = r->render(250);  // builds page 3 only
    EXPECT_EQ(r->trace().calls("tlCreateBoxImage").size(), boxes + 1);
    EXPECT_EQ(third.of("box").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

// Backward jumps find later pages still in the lists: they are not drawn, and
// every field shows what it shows when rendered first.
TEST(SheetStack, AFieldLooksTheSameWhateverWasRenderedBefore) {
    auto draws = [](const Rig::Field& f) {
        std::vector<std::tuple<std::string, double, double, double>> out;
        for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity);
        return out;
    };
    const uint32_t length = 800;  // 3 pages of 250, final fade 750-799
    std::map<uint32_t, std::vector<std::tuple<std::string, double, double, double>>> alone;
    for (uint32_t f : {10u, 60u, 260u, 275u, 520u, 760u, 799u}) {
        auto r = rig(titleOf(3));
        ASSERT_EQ(r->setup(length), 0);
        alone[f] = draws(r->render(f));
    }
    auto r = rig(titleOf(3));
    ASSERT_EQ(r->setup(length), 0);
    for (uint32_t f : {799u, 10u, 520u, 60u, 760u, 275u, 260u, 10u, 799u, 60u}) {
        EXPECT_EQ(draws(r->render(f)), alone[f]) << f;
    }
    // Built once each, although the jumps went back and forth.
    EXPECT_EQ(r->trace().calls("tlCreateBoxImage").size(), 4u);

    // In order and shuffled over a short clip.
    auto a = rig(titleOf(3));
    ASSERT_EQ(a->setup(90), 0);  // fadeTime 25: period (90 - 50) / 3 = 13
    std::vector<std::vector<std::tuple<std::string, double, double, double>>> inOrder;
    for (uint32_t f = 0; f < 90; ++f) inOrder.push_back(draws(a->render(f)));
    auto b = rig(titleOf(3));
    ASSERT_EQ(b->setup(90), 0);
    for (uint32_t i = 0; i < 90; ++i) {
        const uint32_t f = (i * 53) % 90;
        EXPECT_EQ(draws(b->render(f)), inOrder[f]) << f;
    }
    EXPECT_TRUE(b->cleansUp());
}

TEST(SheetStack, SetupFailures) {
    for (const std::string& title : {std::string(), std::string(R"({"pages":[]})")}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(500), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetstack", 0x483));
        EXPECT_EQ(r->render(0).result, -1);  // refused, logged
        EXPECT_EQ(r->trace().calls("loggerMessage").size(), 2u);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetStack, BuildFailures) {
    // Fields 300 then 301 with nothing rendered before: pages 1 and 2 are
    // built on field 300. Node allocations: box, AB, CD, box, E, box.
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t boxes, lines;  // drawn on field 301
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"line node", nullptr, 5, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"line image", "tlCreateLineImage", 3, 0, 0,
         {"loggerMessage", "tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage",
          "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(titleOf(2));
        ASSERT_EQ(r->setup(550), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(300);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "sheetstack", 0x483)) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        Rig::Field next = r->render(301);  // same page: no retry
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxes) << c.what;
        EXPECT_EQ(next.of("line").size(), c.lines) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
    auto r = rig(titleOf(2));
    ASSERT_EQ(r->setup(550), 0);
    r->failAt("opGetField", 1);
    Rig::Field failed = r->render(0);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
