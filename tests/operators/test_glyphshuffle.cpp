// Letters in shuffled order: the generator's moves and the orders they give,
// the letter rate of each phase, reading order, short pages, the same order on
// pages of the same size, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, inSpan, outSpan, pageField;
    double shownCount, letterRate;
    int32_t randomSeed;
    bool rateKnown;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphshuffle", title);
}

// One line of `count` letters of size 8 at the left of a box at x 0, on each
// of `pages` pages: letter j is drawn at x = 4j - 1.
std::string lettersTitle(int count, int pages = 1) {
    std::vector<cgtest::PageSpec> titlePages;
    for (int p = 0; p < pages; ++p)
        titlePages.push_back({{0, 8 * p, 200, 40, true, {{std::string(size_t(count), 'A' + char(p))}}}});
    return cgtest::titleJson(titlePages);
}

// The reading positions of the letters drawn on a field, in drawing order.
std::vector<int> shownLetters(const Rig::Field& f) {
    std::vector<int> out;
    for (const auto& d : f.of("line")) out.push_back(static_cast<int>(d.x + 1) / 4);
    return out;
}

std::vector<int> prefix(const std::vector<int>& order, size_t count) {
    return std::vector<int>(order.begin(), order.begin() + long(count));
}

// From the seed 0x3af954ca the draws for 20 letters are 2078, 19509, 9485,
// 29726, ...; scaled by 19 / 32767 they move the nodes at positions 1, 11, 5,
// 17, 14, 5, 11, 18, 17, 4, 3, 8, 11, 14, 8, 3, 2, 8, 14, 18 beside the node
// at position i = 0, 1, 2, ... (linked in after it). The in order, and the
// out order (the same moves applied to the in order):
const std::vector<int> kIn20 = {0, 1, 2, 8, 18, 15, 4, 5, 17, 7, 9, 3, 10, 13, 11, 14, 6, 16, 19, 12};
const std::vector<int> kOut20 = {0, 1, 2, 17, 19, 14, 18, 15, 16, 5, 7, 8, 9, 13, 3, 11, 4, 6, 12, 10};

TEST(GlyphShuffle, ExampleOfTwentyLetters) {
    auto r = rig(lettersTitle(20));
    ASSERT_EQ(r->setup(250), 0);
    EXPECT_EQ(r->data<Data>().inSpan, 50);
    EXPECT_EQ(r->data<Data>().outSpan, 50);
    for (uint32_t f = 0; f < 250; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        ASSERT_EQ(field.of("box").size(), 1u);
        EXPECT_EQ(field.draws[0].kind, "box");
        for (const auto& d : field.draws) EXPECT_EQ(d.opacity, 1.0);
        const auto shown = shownLetters(field);
        if (f < 50) {
            EXPECT_EQ(shown, prefix(kIn20, size_t(f * 0.4))) << f;
        } else if (f <= 200) {
            EXPECT_EQ(shown, kIn20) << f;  // between the phases, in the in order
        } else {
            EXPECT_EQ(shown, prefix(kOut20, size_t(20 - (f - 200) * 0.4))) << f;
        }
        if (f == 10) {
            EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 8}));
        }
        if (f == 49) {
            EXPECT_EQ(shown.size(), 19u);
        }
        if (f == 225) {
            EXPECT_EQ(shown.size(), 10u);
        }
        if (f == 249) {
            EXPECT_TRUE(shown.empty());
        }
    }
    EXPECT_DOUBLE_EQ(r->data<Data>().letterRate, 0.4);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphShuffle, OrdersOfShortPagesAndReadingOrder) {
    struct Case {
        const char* what;
        int count;
        const char* order;
        std::vector<int> in, out;  // the list in each phase
    };
    const std::vector<Case> cases = {
        {"five, shuffled", 5, "0", {0, 2, 3, 4, 1}, {0, 3, 4, 1, 2}},
        {"three, shuffled", 3, "0", {1, 2, 0}, {2, 0, 1}},
        // Reading order: added first to last, and the list reversed for the
        // out phase, so the first character goes first.
        {"five, reading", 5, "1", {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}},
        // Two characters are never moved: the second goes before the first.
        {"two, shuffled", 2, "0", {0, 1}, {0, 1}},
        {"two, reading", 2, "1", {0, 1}, {0, 1}},
        {"one", 1, "0", {0}, {0}},
    };
    for (const Case& c : cases) {
        auto r = rig(lettersTitle(c.count));
        r->set("letterOrder", c.order);
        ASSERT_EQ(r->setup(250), 0);
        const size_t n = size_t(c.count);
        for (uint32_t f = 0; f < 250; ++f) {
            const auto shown = shownLetters(r->render(f));
            if (f < 50)
                EXPECT_EQ(shown, prefix(c.in, size_t(f * (double(n) / 50)))) << c.what << " " << f;
            else if (f > 200)
                EXPECT_EQ(shown, prefix(c.out, size_t(double(n) - (f - 200) * (double(n) / 50))))
                    << c.what << " " << f;
            else
                EXPECT_EQ(shown.size(), n) << c.what << " " << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(GlyphShuffle, PagesOfTheSameSizeShowTheSameOrder) {
    auto r = rig(lettersTitle(5, 2));
    ASSERT_EQ(r->setup(500), 0);
    for (uint32_t f : {20u, 40u, 230u, 240u}) {
        EXPECT_EQ(shownLetters(r->render(f)), shownLetters(r->render(250 + f))) << f;
        EXPECT_EQ(shownLetters(r->render(f)).size(), size_t(f < 50 ? f / 10 : 5 - (f - 200) / 10));
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphShuffle, SpansAndPhasesOfNoLength) {
    struct Case {
        uint32_t length;
        const char *in, *out;
        int32_t inSpan, outSpan;
    };
    for (const Case& c : {Case{250, "25", "25", 50, 50}, Case{80, "25", "25", 40, 40},
                          Case{250, "200", "0", 250, 0}, Case{81, "30", "15", 40, 40},
                          Case{250, "0", "10", 0, 20}}) {
        auto r = rig(lettersTitle(4));
        r->set("inTime", c.in);
        r->set("outTime", c.out);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().inSpan, c.inSpan) << c.length << " " << c.in << " " << c.out;
        EXPECT_EQ(r->data<Data>().outSpan, c.outSpan) << c.length << " " << c.in << " " << c.out;
    }
    // inTime 0: all shown from the first field; outTime 0: all until the end.
    auto noIn = rig(lettersTitle(4));
    noIn->set("inTime", "0");
    ASSERT_EQ(noIn->setup(250), 0);
    EXPECT_EQ(shownLetters(noIn->render(0)), (std::vector<int>{0, 1, 2, 3}));
    // Its out phase arranges reading order once: 1, 2, 3, 0 for four letters;
    // after 25 of its 50 fields two remain.
    EXPECT_EQ(shownLetters(noIn->render(225)), (std::vector<int>{1, 2}));
    EXPECT_EQ(shownLetters(noIn->render(100)), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(noIn->cleansUp());
    auto noOut = rig(lettersTitle(4));
    noOut->set("outTime", "0");
    ASSERT_EQ(noOut->setup(250), 0);
    EXPECT_EQ(shownLetters(noOut->render(249)).size(), 4u);
    EXPECT_TRUE(noOut->cleansUp());

    // A page whose boxes hold no characters: only the box images.
    auto empty = rig(cgtest::titleJson({{{0, 0, 100, 20, true, {{""}}}, {0, 40, 100, 20, false, {}}}}));
    ASSERT_EQ(empty->setup(250), 0);
    Rig::Field f = empty->render(10);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.of("box").size(), 2u);
    EXPECT_TRUE(f.of("line").empty());
    EXPECT_TRUE(empty->cleansUp());
}

TEST(GlyphShuffle, OutOfOrderRenderingShowsTheSame) {
    // Shuffled, reading order, and shuffled without an in phase.
    struct Case {
        const char *order, *in;
    };
    for (const Case& c : {Case{"0", "25"}, Case{"1", "25"}, Case{"0", "0"}}) {
        auto make = [&] {
            auto r = rig(lettersTitle(20, 2));
            r->set("letterOrder", c.order);
            r->set("inTime", c.in);
            return r;
        };
        auto inOrder = make();
        ASSERT_EQ(inOrder->setup(500, 2), 0);
        std::map<uint32_t, std::vector<int>> reference;
        for (uint32_t f = 0; f < 500; ++f) reference[f] = shownLetters(inOrder->render(f));
        EXPECT_TRUE(inOrder->cleansUp());

        // Backwards; straight from the in phase to the out phase and back;
        // the same field twice; jumps between the pages.
        auto jumping = make();
        ASSERT_EQ(jumping->setup(500, 2), 0);
        std::vector<uint32_t> positions;
        for (uint32_t f = 500; f-- > 0;) positions.push_back(f);
        for (uint32_t f : {10u, 225u, 30u, 30u, 240u, 100u, 5u, 260u, 12u, 475u, 210u, 490u, 45u})
            positions.push_back(f);
        for (uint32_t f : positions) {
            Rig::Field field = jumping->render(f);
            EXPECT_EQ(shownLetters(field), reference.at(f)) << c.order << " " << c.in << " " << f;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);
        }
        EXPECT_TRUE(jumping->cleansUp());
    }
}

TEST(GlyphShuffle, SetupRefusalsAndMissingPages) {
    for (const auto& [title, length] : {std::pair<std::string, uint32_t>{"", 500},
                                        {R"({"pages":[]})", 500}, {lettersTitle(3), 0}}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphshuffle", 0x485));
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(lettersTitle(3, 2));
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    ASSERT_EQ(beyond.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "glyphshuffle", 0x485));
    EXPECT_TRUE(r->cleansUp());
}

// Page 1: box 0 with "AB", box 1 with "C". Node allocations in order: box 0,
// A, B, box 1, C; box images: box 0, box 1; letter images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphShuffle, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t boxesAfter, lettersAfter;  // on field 100, between the phases
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"letter node", nullptr, 3, 0, 0, {"tlFreeLineImage", "tlFreeBoxImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphshuffle", 0x485)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        Rig::Field next = r->render(100);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        EXPECT_EQ(next.of("line").size(), c.lettersAfter) << c.what;
        EXPECT_TRUE(r->render(250).built()) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }

    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field noField = r->render(100);
    EXPECT_EQ(noField.result, -1);
    EXPECT_TRUE(noField.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(r->render(101).of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
