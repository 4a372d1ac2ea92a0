// Orbiting letters: the spiral of every character into place and out again
// over whole pages, its start beside home, the turns it makes, the abort
// rule, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "cg/elements.h"
#include "cg/stagger.h"
#include "cg/trig.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, letterSpan, pageField;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphorbit", title);
}

// Page 1: "ABCD" in size 8 (offsetX -1, 3, 7, 11; 6 x 8 pixels), "ABC" in
// size 6 below it (offsetX -1, 2, 5; 5 x 6: the last sits one own width to
// the right, a full turn), and a centred "A" of size 8 at offsetX 0 in a
// second box. Page 2: one letter.
const std::string kTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"ABCD", 8}, {"ABC", 6}}}, {100, 40, 6, 20, false, {{"A", 8, "center"}}}},
    {{20, 100, 100, 20, true, {{"F"}}}},
});

struct Letter {
    double homeX, homeY;  // pixels, field lines
    int32_t offsetX, areaWidth, areaHeight;
};
const std::vector<Letter> kPage1 = {
    {-1, 0, -1, 6, 8}, {3, 0, 3, 6, 8},  {7, 0, 7, 6, 8},   {11, 0, 11, 6, 8},
    {-1, 4, -1, 5, 6}, {2, 4, 2, 5, 6},  {5, 4, 5, 5, 6},   {100, 20, 0, 6, 8},
};

struct Spot {
    double x, y, opacity;
};

// Where a letter is drawn with progress p: on the spiral about home.
Spot onSpiral(const Letter& l, double p) {
    double x = l.homeX, y = l.homeY;
    if (p != 1.0) {
        const double spin = (l.offsetX * 6.283185307) / l.areaWidth;
        const double r = (1.0 - p) * (l.areaHeight * 2);
        double s = 0.0, c = 0.0;
        cg::sineCosine(spin * p, s, c);
        x = x + c * r;
        y = y + s * r;
    }
    return {x, y, p};
}

// Progress on field f; false when the letter is not drawn.
bool progress(const cg::StaggerWindow& w, int32_t f, double& p) {
    p = 1.0;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd)
        p = double(f - w.inStart) / double(w.inEnd - w.inStart + 1);
    else if (f >= w.outStart)
        p = double(w.outEnd - f + 1) / double(w.outEnd - w.outStart + 1);
    return true;
}

TEST(GlyphOrbit, EveryLetterSpiralsInAndUnwindsOverThePage) {
    auto r = rig(kTitle);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);  // 250 fields a page, spans 50 and 20
    const int32_t n = static_cast<int32_t>(kPage1.size());
    for (int32_t f = 0; f < 250; ++f) {
        Rig::Field field = r->render(static_cast<uint32_t>(f));
        ASSERT_EQ(field.result, 0) << f;
        ASSERT_EQ(field.of("box").size(), 2u) << f;  // with or without a background
        for (size_t b = 0; b < 2; ++b) {
            EXPECT_EQ(field.draws[b].kind, "box");
            EXPECT_EQ(field.draws[b].opacity, 1.0);
        }
        std::vector<Spot> want;
        for (int32_t i = 0; i < n; ++i) {
            double p = 0.0;
            if (progress(cg::staggerWindow(i, n, 250, 50, 20), f, p))
                want.push_back(onSpiral(kPage1[size_t(i)], p));
        }
        auto letters = field.of("line");
        ASSERT_EQ(letters.size(), want.size()) << f;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(letters[k].x, want[k].x) << f << " " << k;
            EXPECT_EQ(letters[k].y, want[k].y) << f << " " << k;
            EXPECT_EQ(letters[k].opacity, want[k].opacity) << f << " " << k;
        }
    }
    // The first letter starts invisible twice its height (16) right of home,
    // and stands at home, opaque, from the field after its entry.
    auto first = [&](uint32_t pos) { return r->render(pos).of("line").at(0); };
    EXPECT_EQ(first(0).x, -1 + 16.0);
    EXPECT_EQ(first(0).y, 0.0);
    EXPECT_EQ(first(0).opacity, 0.0);
    EXPECT_EQ(first(20).x, -1.0);
    EXPECT_EQ(first(20).opacity, 1.0);
    // Its exit retraces the entry: the same progress gives the same place.
    Rig::Field in = r->render(5), out = r->render(215);  // p 5/20 and 5/20
    EXPECT_EQ(in.of("line").at(0).x, out.of("line").at(0).x);
    EXPECT_EQ(in.of("line").at(0).y, out.of("line").at(0).y);
    EXPECT_EQ(out.of("line").at(0).opacity, 0.25);

    // Page 2 gets its own spiral; then everything is released.
    Rig::Field page2 = r->render(250);
    EXPECT_TRUE(page2.built());
    ASSERT_EQ(page2.of("line").size(), 1u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphOrbit, LeftEdgeMovesStraightAndOneWidthMakesOneTurn) {
    auto r = rig(kTitle);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    // The centred letter at offsetX 0 (last in the list, entry 28..47) keeps
    // its line; the letter one width right (entry 24..43) is back on the
    // right of home after half its way round at p = 0.5.
    for (uint32_t pos = 28; pos < 48; ++pos) {
        auto letters = r->render(pos).of("line");
        const cgtest::Draw& straight = letters.back();
        EXPECT_EQ(straight.y, 20.0) << pos;
        EXPECT_EQ(straight.x, 100.0 + (1.0 - straight.opacity) * 16.0) << pos;
    }
    auto turning = r->render(34).of("line");  // letter 6: p = 10/20
    const cgtest::Draw& half = turning[6];
    EXPECT_EQ(half.opacity, 0.5);
    EXPECT_NEAR(half.x, 5 - 6.0, 1e-8);  // radius 6 at angle pi: left of home
    EXPECT_NEAR(half.y, 4.0, 1e-8);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphOrbit, NoSpiralLengthDrawsOpacityZeroBesideHomeOnTheFirstField) {
    for (const char* which : {"phaseTime", "letterTime"}) {
        auto r = rig(kTitle);
        r->set(which, "0");
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(r->data<Data>().letterSpan, 0) << which;
        auto first = r->render(0).of("line");
        ASSERT_EQ(first.size(), kPage1.size());
        for (size_t k = 0; k < first.size(); ++k) {
            EXPECT_EQ(first[k].opacity, 0.0);
            EXPECT_EQ(first[k].x, kPage1[k].homeX + kPage1[k].areaHeight * 2) << k;
            EXPECT_EQ(first[k].y, kPage1[k].homeY) << k;
        }
        for (uint32_t pos : {1u, 120u, 249u}) {
            auto later = r->render(pos).of("line");
            ASSERT_EQ(later.size(), kPage1.size());
            for (size_t k = 0; k < later.size(); ++k) {
                EXPECT_EQ(later[k].opacity, 1.0);
                EXPECT_EQ(later[k].x, kPage1[k].homeX);
                EXPECT_EQ(later[k].y, kPage1[k].homeY);
            }
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(GlyphOrbit, SpansAndTheirCaps) {
    struct Case {
        uint32_t length;  // two pages
        const char *phase, *letter;
        int32_t phaseSpan, letterSpan;
    };
    for (const Case& c : {Case{500, "25", "10", 50, 20}, Case{120, "25", "25", 30, 30},
                          Case{198, "25", "20", 49, 40}, Case{500, "10", "300", 20, 20}}) {
        auto r = rig(kTitle);
        r->set("phaseTime", c.phase);
        r->set("letterTime", c.letter);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().phaseSpan, c.phaseSpan) << c.length;
        EXPECT_EQ(r->data<Data>().letterSpan, c.letterSpan) << c.length;
    }
}

TEST(GlyphOrbit, AbortPollsFollowComposedLettersOnly) {
    auto r = rig(kTitle);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);  // letter i enters from field 4i
    // Field 10: three letters are in their windows, so three polls.
    Rig::Field plain = r->render(10);
    EXPECT_EQ(plain.of("line").size(), 3u);
    EXPECT_EQ(r->trace().calls("opChkAbort").size(), 3u);

    cghostAbortAt(11, 2);
    Rig::Field aborted = r->render(11);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_TRUE(aborted.logs.empty());
    EXPECT_EQ(aborted.of("line").size(), 2u);
    EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(lstCount(&r->data<Data>().letters), 0);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    cghostAbortClear();
    Rig::Field again = r->render(11);  // the same page is built again
    EXPECT_TRUE(again.built());
    EXPECT_EQ(again.of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

std::vector<std::tuple<std::string, double, double, double, int32_t>> shown(const Rig::Field& f) {
    std::vector<std::tuple<std::string, double, double, double, int32_t>> out;
    for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    return out;
}

TEST(GlyphOrbit, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 30, 47, 120, 205, 230, 249, 250, 262, 499};
    auto inOrder = rig(kTitle);
    inOrder->set("letterTime", "10");
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::map<uint32_t, Rig::Field> reference;
    for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
    EXPECT_TRUE(inOrder->cleansUp());

    auto shuffled = rig(kTitle);
    shuffled->set("letterTime", "10");
    ASSERT_EQ(shuffled->setup(500, 2), 0);
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(shown(field), shown(reference.at(*it))) << *it;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);
        }
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphOrbit, SetupRefusalsAndMissingPages) {
    for (const auto& [title, length] : {std::pair<std::string, uint32_t>{"", 500},
                                        {R"({"pages":[]})", 500}, {kTitle, 1}}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphorbit", 0x493));
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(kTitle);
    ASSERT_EQ(r->setup(501), 0);  // field 500 lies beyond page 2
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    ASSERT_EQ(beyond.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "glyphorbit", 0x493));
    EXPECT_EQ(beyond.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_TRUE(r->cleansUp());
}

// Page 1: box 0 with "AB", box 1 with "C". Node allocations in order: box 0,
// A, B, box 1, C; box images: box 0, box 1; letter images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphOrbit, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function, or null: the nth node allocation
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
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphorbit", 0x493)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // What was built before the failure spirals on the next fields.
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto letters = next.of("line");
        EXPECT_EQ(letters.size(), c.lettersAfter) << c.what;
        for (const auto& l : letters) EXPECT_EQ(l.opacity, 1.0 / 50) << c.what;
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
