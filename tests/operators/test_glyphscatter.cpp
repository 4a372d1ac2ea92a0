// Letter burst: growth out of the line's origin and the burst to six times the
// size, letter by letter; the example's numbers, where a letter at scale 1
// lands, the abort rule, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

// Runs the glyphscatter operator on a small two-page title and compares the letters it scales with
// numbers worked out by hand. A test sets the times before setup, renders fields, and reads the
// recorded calls through letters(). A letter grows from nothing about a point on the line's
// origin, rests at its own size, then swells and fades on its way out, each letter a few fields
// after the one before. Further tests follow the page itself: built on first use, kept after a
// failed build, dropped after an abort.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// The tests read currentPage and the two spans through this type, so the order and types of the
// members have to match the operator's data.
struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, letterSpan, pageField;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphscatter", title);
}

// Page 1: five characters over two boxes; page 2: two. Size 8: letters 6 x 8
// pixels, the line's origin 6 frame lines below its top.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}, {100, 40, 100, 20, true, {{"DE"}}}},
    {{20, 100, 100, 20, true, {{"FG"}}}},
});
// Where each letter lies at its own size (Part of the page layout: box x +
// offsetX, box y / 2 + offsetY / 2).
const std::vector<std::pair<double, double>> kPlaces = {{-1, 0}, {3, 0}, {-1, 4}, {99, 20}, {103, 20}};

// Holds the target rectangle of one scale call, with y and h in field lines, half the pixel
// height. Equality is exact, so values that cannot be held exactly, such as those from 0.15, are
// checked member by member with EXPECT_DOUBLE_EQ.
struct Scaled {
    double x, y, w, h, opacity;
    bool operator==(const Scaled& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h && opacity == o.opacity;
    }
};
std::ostream& operator<<(std::ostream& os, const Scaled& s) {
    return os << "(" << s.x << ", " << s.y << ", " << s.w << "x" << s.h << ", " << s.opacity << ")";
}

// Draw order is kept and letters outside their windows leave no entry, so an index counts drawn
// letters, not letters of the page.
std::vector<Scaled> letters(const Rig::Field& field) {
    std::vector<Scaled> out;
    for (const auto& l : field.lines)
        if (l.value("fn", "") == "fxScaleSP")
            out.push_back({l["x"], l["y"], l["w"], l["h"], l["opacity"]});
    return out;
}

TEST(GlyphScatter, ExampleNumbers) {
    auto r = rig(kExample);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    // 25 and 10 become 50 and 20 fields, two for each unit of time.
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().letterSpan, 20);

    // Field 10: the first letter (centre x 2, origin 3 field lines down) at
    // half size and opacity 0.5; the second at 3/20 of its size.
    Rig::Field f10 = r->render(10);
    ASSERT_EQ(f10.of("box").size(), 2u);
    auto l10 = letters(f10);
    ASSERT_EQ(l10.size(), 2u);
    // Width 6 * 0.5 = 3 about centre 2 gives x 0.5. The height grows upwards from the origin at 3,
    // not about the middle: 3 - 3 * 0.5 = 1.5.
    EXPECT_EQ(l10[0], (Scaled{0.5, 1.5, 3, 2, 0.5}));
    EXPECT_DOUBLE_EQ(l10[1].w, 6 * 0.15);
    EXPECT_DOUBLE_EQ(l10[1].h, 4 * 0.15);
    // The second letter rests at x 3 and is 6 wide, so its centre is 6. It entered on field 7,
    // which makes its scale (10 - 7) / 20 = 0.15.
    EXPECT_DOUBLE_EQ(l10[1].x, 6 - 3 * 0.15);
    EXPECT_DOUBLE_EQ(l10[1].opacity, 0.15);
    // Field 210: the first letter at 3.5 times its size, opacity 0.5; its top
    // rises by a quarter of (scale - 1) times the 6 lines to the origin.
    auto l210 = letters(r->render(210));
    ASSERT_FALSE(l210.empty());
    // Progress is (219 - 210 + 1) / 20 = 0.5, so the scale is 1 + 5 * 0.5 = 3.5: width 21, height
    // 14, x = 2 - 10.5. The last term moves the top down again by 2.5 * 6 / 4 = 3.75, which leaves
    // y at -3.75.
    EXPECT_EQ(l210[0], (Scaled{-8.5, 3 - 10.5 + 2.5 * 1.5, 21, 14, 0.5}));
    // On its outEnd: opacity 1/20, scale 1 + 5 * 19/20.
    auto l219 = letters(r->render(219));
    EXPECT_DOUBLE_EQ(l219[0].opacity, 0.05);
    // The scale reaches 5.75 here, not the full 6, because the last field of the exit still has 1
    // / 20 of the progress left.
    EXPECT_DOUBLE_EQ(l219[0].w, 6 * (1 + 5 * 19.0 / 20));
    EXPECT_EQ(letters(r->render(220)).size(), 4u);  // the first letter has gone

    // At scale 1 every letter lies where the page layout puts it.
    auto l100 = letters(r->render(100));
    ASSERT_EQ(l100.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(l100[i], (Scaled{kPlaces[i].first, kPlaces[i].second, 6, 4, 1.0})) << i;
    }
    // Drawn only within the windows 0-19 ... 28-47 and 200-219 ... 228-247.
    const int32_t in[] = {0, 7, 14, 21, 28}, out[] = {219, 226, 233, 240, 247};
    // The fields sit on both sides of the window edges: field 6 shows one letter and 7 two, 219
    // still shows five and 220 four, 247 shows the last one and 248 none.
    for (int32_t f : {0, 6, 7, 27, 28, 219, 220, 247, 248}) {
        size_t want = 0;
        // A letter at rest between entry and exit is drawn too, so one range from first entry
        // field to last exit field is enough.
        for (int i = 0; i < 5; ++i) want += (f >= in[i] && f <= out[i]) ? 1 : 0;
        EXPECT_EQ(letters(r->render(uint32_t(f))).size(), want) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

// A zero in either time removes the entry and the exit: size and opacity are 0 on field 0, and the
// letters are in place from field 1 to the page's last field, 249.
TEST(GlyphScatter, NoTransitionLengthAndPagesWithoutText) {
    for (const char* which : {"phaseTime", "letterTime"}) {
        auto r = rig(kExample);
        r->set(which, "0");
        ASSERT_EQ(r->setup(500), 0);
        auto first = letters(r->render(0));
        ASSERT_EQ(first.size(), 5u);
        for (const auto& l : first) {
            EXPECT_EQ(l.w, 0.0);
            EXPECT_EQ(l.opacity, 0.0);
        }
        for (uint32_t pos : {1u, 249u}) {
            auto later = letters(r->render(pos));
            ASSERT_EQ(later.size(), 5u);
            for (size_t i = 0; i < 5; ++i)
                EXPECT_EQ(later[i], (Scaled{kPlaces[i].first, kPlaces[i].second, 6, 4, 1.0}));
        }
        EXPECT_TRUE(r->cleansUp());
    }
    // One box has a line without characters, the other no lines at all. Both boxes must still be
    // drawn, and the page must build without any letters.
    auto empty = rig(cgtest::titleJson({{{0, 0, 100, 20, true, {{""}}}, {0, 40, 100, 20, false, {}}}}));
    ASSERT_EQ(empty->setup(250), 0);
    Rig::Field f = empty->render(10);
    EXPECT_EQ(f.of("box").size(), 2u);
    EXPECT_TRUE(letters(f).empty());
    EXPECT_TRUE(empty->cleansUp());
}

// The operator polls once after each drawn letter. When a poll reports an abort, the rest of the
// letters are skipped and the page is released, but the render still returns 0.
TEST(GlyphScatter, AbortPollsFollowDrawnLettersOnly) {
    auto r = rig(kExample);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    r->render(0);
    cghostAbortAt(10, 1);  // field 10: two letters drawn, abort after the first
    Rig::Field aborted = r->render(10);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_TRUE(aborted.logs.empty());
    EXPECT_EQ(letters(aborted).size(), 1u);
    EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    cghostAbortClear();
    // The same field again: currentPage was -1, so the page is built anew and both letters appear.
    Rig::Field again = r->render(10);
    EXPECT_TRUE(again.built());
    EXPECT_EQ(letters(again).size(), 2u);
    size_t polls = 0;
    // Two letters are drawn out of five on the page, so two polls show that letters outside their
    // windows cost none.
    for (const auto& l : again.lines) polls += l.value("fn", "") == "opChkAbort" ? 1 : 0;
    EXPECT_EQ(polls, 2u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphScatter, OutOfOrderRenderingShowsTheSame) {
    // The list takes in entry, rest and exit of page 1, the page change between 249 and 250, and
    // the same on page 2 up to its last field.
    const std::vector<uint32_t> positions = {0, 7, 19, 30, 120, 205, 230, 249, 250, 262, 480, 499};
    auto inOrder = rig(kExample);
    inOrder->set("letterTime", "10");
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::map<uint32_t, std::vector<Scaled>> reference;
    for (uint32_t p : positions) reference.emplace(p, letters(inOrder->render(p)));
    EXPECT_TRUE(inOrder->cleansUp());

    auto shuffled = rig(kExample);
    shuffled->set("letterTime", "10");
    ASSERT_EQ(shuffled->setup(500, 2), 0);
    // In reverse order page 2 is built first, then page 1. Rendering each field twice also covers
    // a repeat on a page that is already built.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(letters(field), reference.at(*it)) << *it;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);
        }
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphScatter, SetupRefusalsAndMissingPages) {
    // In the last row the length is the fault: 1 field divided over 2 pages gives a period of 0.
    for (const auto& [title, length] : {std::pair<std::string, uint32_t>{"", 500},
                                        {R"({"pages":[]})", 500}, {kExample, 1}}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphscatter", 0x491));
        // Cleanup has to succeed even though setup was refused.
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(kExample);
    // The odd field is lost in 501 / 2 = 250, so field 500 belongs to a third page that the title
    // does not have. The render logs this and draws nothing, but does not fail.
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    ASSERT_EQ(beyond.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "glyphscatter", 0x491));
    EXPECT_TRUE(r->cleansUp());
}

// The failure cases count on this layout: the third node is letter B, the fourth is box 1, and the
// second letter image is B's.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphScatter, BuildFailures) {
    struct Case {
        const char* what;
        // Names the host function to fail on its nth call, or is null to fail the nth node
        // allocation.
        const char* fault;
        int32_t nth;
        size_t boxesAfter, lettersAfter;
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
        // Clears the allocation fault, which would otherwise stay armed for the renders that
        // follow.
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphscatter", 0x491)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        // No second attempt is made at the failed page: its remains are drawn, with one box and
        // two letters after a failure at box 1, and nothing after one at letter B.
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto drawn = letters(next);
        EXPECT_EQ(drawn.size(), c.lettersAfter) << c.what;
        // Without set times the letters enter together over 50 fields, so on field 1 the ones left
        // have 1 / 50.
        for (const auto& l : drawn) EXPECT_EQ(l.opacity, 1.0 / 50) << c.what;
        EXPECT_TRUE(r->render(250).built()) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }

    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    // Here the build succeeds and fetching the field fails. The render returns -1 without a log of
    // its own and puts no field back, and the next field draws normally.
    cghostFaultAdd("opGetField", 1);
    Rig::Field noField = r->render(100);
    EXPECT_EQ(noField.result, -1);
    EXPECT_TRUE(noField.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(letters(r->render(101)).size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
