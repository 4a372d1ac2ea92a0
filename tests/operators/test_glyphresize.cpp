// Resized letters: growth about the centre with the overshoot to the peak
// size, the shrinking exit, both axes choices, parameters read at every
// render, the abort rule, rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

// Runs the glyphresize operator on a small two-page title and checks place, size and opacity of
// the letters it draws on chosen fields. A test sets the times, calls setup with the length in
// fields, renders, and at the end checks the release. letters() turns the recorded scale calls
// into Scaled values, which are compared with first() or kPlaces. The first render of a page
// builds its images and later ones reuse them, so the tests also follow when a page is built, kept
// after a failure or dropped after an abort.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// The type under which the rig hands out the operator's data. The tests here read currentPage,
// whose offset depends on the two lists before it, so order and types have to match the operator's
// own.
struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, letterSpan, pageField;
};

// Setup is left to the caller, because the times that fix the spans have to be set before it.
std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphresize", title);
}

// Page 1: five characters over two boxes; page 2: two. Size 8: 6 x 8 pixels.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}, {100, 40, 100, 20, true, {{"DE"}}}},
    {{20, 100, 100, 20, true, {{"FG"}}}},
});
// Where each letter lies at its own size (its top-left corner).
const std::vector<std::pair<double, double>> kPlaces = {{-1, 0}, {3, 0}, {-1, 4}, {99, 20}, {103, 20}};

// x and w count pixels, y and h field lines, so a letter 8 pixels high has h 4 at its own size.
// Equality is exact, without tolerance.
struct Scaled {
    double x, y, w, h, opacity;
    bool operator==(const Scaled& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h && opacity == o.opacity;
    }
};
// GoogleTest finds this through the namespace of Scaled and prints readable numbers when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Scaled& s) {
    return os << "(" << s.x << ", " << s.y << ", " << s.w << "x" << s.h << ", " << s.opacity << ")";
}

// Keeps the order of the calls and skips other records, such as abort polls. Index 0 is therefore
// letter 0 only while that letter is in its window; afterwards it is the next one still drawn.
std::vector<Scaled> letters(const Rig::Field& field) {
    std::vector<Scaled> out;
    for (const auto& l : field.lines)
        if (l.value("fn", "") == "fxScaleSP")
            out.push_back({l["x"], l["y"], l["w"], l["h"], l["opacity"]});
    return out;
}

// Letter 0 (centre (2, 2)) at width and height factors wf, hf.
Scaled first(double wf, double hf, double opacity) {
    // The centre stays fixed: x is 2 less half the width, y is 2 less half the height of 4 * hf
    // field lines. Factors of 1 give (-1, 0, 6x4), factors of 0.5 give (0.5, 1, 3x2). Reordering
    // the products could change the last bit and break the exact comparisons.
    return {2.0 - 6 * wf * 0.5, 2.0 - 8 * hf * 0.25, 6 * wf, 8 * hf * 0.5, opacity};
}

// With a peak of 200 percent the scale climbs to 2 in the first 85 percent of the entry and then
// falls towards 1, while the opacity keeps rising evenly as t / 20.
TEST(GlyphResize, OvershootToThePeakAndBack) {
    auto r = rig(kExample);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    r->set("peakSize", "200");
    ASSERT_EQ(r->setup(500), 0);  // letter 0: entry 0-19 (T = 20), exit 200-219
    struct Step {
        uint32_t t;
        double scale;
    };
    // T * 0.85 = 17: up to 2 * t / 17 before field 17, then back down.
    for (const Step& s : {Step{0, 0.0}, Step{10, 1.1765}, Step{16, 1.8824}, Step{17, 2.0},
                          Step{19, 1.3333}}) {
        auto drawn = letters(r->render(s.t));
        ASSERT_FALSE(drawn.empty()) << s.t;
        // Field 16 gives 32 / 17 = 1.8824. Field 17 already takes the second branch, 3 * 1 / 3 + 1
        // = 2, and field 19 gives 1 / 3 + 1 = 1.3333. The factor 1.0 is the peak less one.
        const double want = s.t < 17 ? 2.0 * s.t / (20 * 0.85)
                                     : ((20.0 - s.t) * 1.0) / (20 * 0.15) + 1.0;
        EXPECT_NEAR(want, s.scale, 5e-5) << s.t;
        EXPECT_EQ(drawn[0], first(want, want, s.t / 20.0)) << s.t;
    }
    EXPECT_EQ(letters(r->render(20))[0], first(1, 1, 1.0));
    // The exit shrinks linearly whatever the peak: 1/20 of the size on outEnd.
    EXPECT_EQ(letters(r->render(200))[0], first(1, 1, 1.0));
    // Exit progress counts the fields left including this one: (219 - 210 + 1) / 20 = 0.5. So
    // field 200 still has 1, and field 219 has 1 / 20 rather than 0.
    EXPECT_EQ(letters(r->render(210))[0], first(0.5, 0.5, 0.5));
    EXPECT_EQ(letters(r->render(219))[0], first(0.05, 0.05, 0.05));
    EXPECT_EQ(letters(r->render(220)).size(), 4u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphResize, NoPeakGrowsWithTheFade) {
    auto r = rig(kExample);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    // Field 10: the first at half size and opacity 0.5, the second (entry
    // from 7) at 3/20 of its size and opacity 0.15.
    auto f10 = letters(r->render(10));
    // Starts lie 7 fields apart, the 30 spare fields over 4 gaps rounded down, so the third letter
    // would enter on 14.
    ASSERT_EQ(f10.size(), 2u);
    EXPECT_EQ(f10[0], first(0.5, 0.5, 0.5));
    EXPECT_DOUBLE_EQ(f10[1].w, 6 * 0.15);
    EXPECT_DOUBLE_EQ(f10[1].opacity, 0.15);
    EXPECT_EQ(letters(r->render(19))[0], first(0.95, 0.95, 0.95));  // inEnd
    // Between the phases every letter stands where the page layout puts it.
    auto f100 = letters(r->render(100));
    ASSERT_EQ(f100.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(f100[i], (Scaled{kPlaces[i].first, kPlaces[i].second, 6, 4, 1.0})) << i;
    EXPECT_EQ(r->render(100).of("box").size(), 2u);
    EXPECT_TRUE(r->cleansUp());
}

// The parameters change after setup and between renders of one field, so a value cached at setup
// or at the page build would fail here.
TEST(GlyphResize, AxesAndPeakAreReadAtEveryRender) {
    auto r = rig(kExample);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(letters(r->render(10))[0], first(0.5, 0.5, 0.5));
    r->set("resizeAxes", "1");  // width only: full height
    EXPECT_EQ(letters(r->render(10))[0], first(0.5, 1.0, 0.5));
    r->set("resizeAxes", "2");  // height only: full width
    EXPECT_EQ(letters(r->render(10))[0], first(1.0, 0.5, 0.5));
    r->set("peakSize", "300");
    // Field 10 comes before field 17, so the rising branch applies: 30 / 17 = 1.7647 times the
    // height. The opacity does not follow the peak.
    const double s = 3.0 * 10 / (20 * 0.85);
    EXPECT_EQ(letters(r->render(10))[0], first(1.0, s, 0.5));
    EXPECT_FALSE(r->render(10).built());
    EXPECT_TRUE(r->cleansUp());
}

// With either time at zero the letters jump from nothing on field 0 to full size on field 1, and
// still stand on the page's last field, 249. The peak of 250 must not show on any of these fields.
TEST(GlyphResize, NoResizeLength) {
    for (const char* which : {"phaseTime", "letterTime"}) {
        auto r = rig(kExample);
        r->set(which, "0");
        r->set("peakSize", "250");
        ASSERT_EQ(r->setup(500), 0);
        auto f0 = letters(r->render(0));
        // Letters of size zero are still passed to the scaler, so five calls are expected here,
        // not none.
        ASSERT_EQ(f0.size(), 5u);
        for (const auto& l : f0) {
            EXPECT_EQ(l.w, 0.0);
            EXPECT_EQ(l.h, 0.0);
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
}

// An abort is a normal end, with result 0 and no log, but it throws away the whole page, and the
// next render has to build it again.
TEST(GlyphResize, AbortPollsFollowDrawnLettersOnly) {
    auto r = rig(kExample);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    // Builds the page first, so that the abort hits a page already in use.
    r->render(0);
    cghostAbortAt(10, 2);  // field 10: two letters drawn, abort after the second
    Rig::Field aborted = r->render(10);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_TRUE(aborted.logs.empty());
    EXPECT_EQ(letters(aborted).size(), 2u);
    // The page is released before the field is handed back, and the field is handed back even on
    // an abort.
    EXPECT_EQ(aborted.lastCalls(2), (std::vector<std::string>{"tlFreeBoxImage", "opPutField"}));
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    cghostAbortClear();
    EXPECT_TRUE(r->render(11).built());
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphResize, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 17, 19, 30, 120, 205, 230, 249, 250, 262, 499};
    auto inOrder = rig(kExample);
    inOrder->set("letterTime", "10");
    inOrder->set("peakSize", "180");
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::map<uint32_t, std::vector<Scaled>> reference;
    for (uint32_t p : positions) reference.emplace(p, letters(inOrder->render(p)));
    EXPECT_TRUE(inOrder->cleansUp());

    auto shuffled = rig(kExample);
    shuffled->set("letterTime", "10");
    shuffled->set("peakSize", "180");
    ASSERT_EQ(shuffled->setup(500, 2), 0);
    // Going backwards builds page 2 before page 1. The second render of each field shows that
    // drawing leaves nothing behind that changes the next result.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(letters(field), reference.at(*it)) << *it;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);
        }
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphResize, SetupRefusalsAndMissingPages) {
    // The last row fails on its length: 1 field over 2 pages leaves 0 fields a page.
    for (const auto& [title, length] : {std::pair<std::string, uint32_t>{"", 500},
                                        {R"({"pages":[]})", 500}, {kExample, 1}}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphresize", 0x49f));
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(kExample);
    // 501 / 2 gives 250 fields a page, so field 500 falls on page index 2, past the last index 1.
    // That is logged, yet the render returns 0.
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    ASSERT_EQ(beyond.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "glyphresize", 0x49f));
    EXPECT_TRUE(r->cleansUp());
}

// Nodes are allocated in the order box 0, A, B, box 1, C, which is what the nth values below count
// on.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphResize, BuildFailures) {
    struct Case {
        const char* what;
        // The host function that fails on its nth call; null makes the nth node allocation fail
        // instead.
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
        // Disarms the allocation fault, so that the renders below can build again.
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphresize", 0x49f)) << c.what;
        // The page is built before the field is fetched, so a failed build has no field to hand
        // back.
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        // The failed page stays the current one and is not tried again; what survived of it is
        // drawn until page 2 comes up.
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto drawn = letters(next);
        // A failure at box 1 keeps box 0 with A and B, while a failure at letter B loses box 0 and
        // A as well.
        EXPECT_EQ(drawn.size(), c.lettersAfter) << c.what;
        // The default times give an entry of 50 fields with a common start, so field 1 stands at 1
        // / 50 for each letter.
        for (const auto& l : drawn) EXPECT_EQ(l.opacity, 1.0 / 50) << c.what;
        EXPECT_TRUE(r->render(250).built()) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }

    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field noField = r->render(100);
    EXPECT_EQ(noField.result, -1);
    EXPECT_TRUE(noField.logs.empty());
    // No field was obtained, so none may be put back. The next render works again with the three
    // letters.
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(letters(r->render(101)).size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
