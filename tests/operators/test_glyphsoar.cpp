// Flying letters: the generator's first draws and the start and end points
// they give in both choices, the flight and its fade, the same paths at every
// build, out-of-order rendering, and every failure point.
#include <gtest/gtest.h>

#include <cmath>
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
    int32_t currentPage, pagePeriod, phaseSpan, letterSpan, pageField;
    int16_t areaWidth, areaHeight, width, height;
    int32_t randomSeed;
    uint8_t reserved[24];
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphsoar", title);
}

// Page 1: "AB" and "C" (homes (-1, 0), (3, 0), (-1, 4)); page 2: "DE".
const std::string kTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}},
    {{20, 100, 100, 20, true, {{"DE"}}}},
});

struct Point {
    int32_t x, y;  // pixels
};

// The first draws from the seed 0x3af954ca are 2078, 19509, 9485, 29726,
// 24404, 9444, 19784, 31954. On the 720 x 288 field of the rig they give the
// first two letters these points (start of letter 0, its end, start of
// letter 1, its end).
struct Choice {
    const char *from, *to;
    Point start0, end0, start1, end1;
};
const std::vector<Choice> kChoices = {
    // Inside: x = portion(r, 480) + 120, y = portion(r, 192) + 48.
    {"0", "0", {150, 162}, {258, 222}, {477, 103}, {409, 235}},
    // Edges: side portion(r, 4), then the place along it.
    {"1", "1", {0, 171}, {720, 261}, {207, 0}, {702, 0}},
    {"0", "1", {150, 162}, {720, 261}, {477, 103}, {702, 0}},
    {"1", "0", {0, 171}, {258, 222}, {207, 0}, {409, 235}},
};

TEST(GlyphSoar, FirstDrawsGiveTheStartAndEndPoints) {
    for (const Choice& c : kChoices) {
        SCOPED_TRACE(std::string(c.from) + "/" + c.to);
        auto r = rig(kTitle);
        r->set("phaseTime", "25");
        r->set("letterTime", "10");
        r->set("flyFrom", c.from);
        r->set("flyTo", c.to);
        ASSERT_EQ(r->setup(500), 0);
        const Data& d = r->data<Data>();
        EXPECT_EQ(d.areaWidth, 720);
        EXPECT_EQ(d.areaHeight, 288);
        EXPECT_EQ(d.width, 720);
        EXPECT_EQ(d.height, 288);
        EXPECT_TRUE(r->trace().calls("opAllocImage").size() == 1u);
        EXPECT_EQ(r->liveImages(), 0);  // the probe image is freed at once

        // Windows: 0-19, 15-34, 30-49 in; 200-219, 215-234, 230-249 out.
        auto letter = [&](uint32_t pos, size_t k) { return r->render(pos).of("line").at(k); };
        cgtest::Draw in0 = letter(0, 0);
        EXPECT_EQ(in0.x, c.start0.x);
        EXPECT_EQ(in0.y, c.start0.y);
        EXPECT_EQ(in0.opacity, 0.0);
        cgtest::Draw in1 = letter(15, 1);
        EXPECT_EQ(in1.x, c.start1.x);
        EXPECT_EQ(in1.y, c.start1.y);
        // A quarter of the way home, half faded in: trunc((home - start) * 5 / 20) + start.
        cgtest::Draw quarter = letter(5, 0);
        EXPECT_EQ(quarter.opacity, 0.5);
        EXPECT_EQ(quarter.x, std::trunc((-64.0 - c.start0.x * 64) * 5 / 20) / 64 + c.start0.x);
        EXPECT_EQ(quarter.y, std::trunc((0.0 - c.start0.y * 64) * 5 / 20) / 64 + c.start0.y);
        // Opaque from the middle of the entry; at home after it and at the
        // start of the exit.
        EXPECT_EQ(letter(10, 0).opacity, 1.0);
        EXPECT_EQ(letter(20, 0).x, -1.0);
        EXPECT_EQ(letter(200, 0).x, -1.0);
        EXPECT_EQ(letter(200, 0).opacity, 1.0);
        EXPECT_EQ(letter(210, 0).opacity, 1.0);  // t = 10 is not past T / 2
        // On outEnd 19/20 of the way out with opacity 2/20.
        cgtest::Draw out0 = letter(219, 0);
        EXPECT_DOUBLE_EQ(out0.opacity, 0.1);
        EXPECT_EQ(out0.x, std::trunc((c.end0.x * 64 + 64.0) * 19 / 20) / 64 - 1);
        EXPECT_EQ(out0.y, std::trunc(c.end0.y * 64.0 * 19 / 20) / 64);
        cgtest::Draw out1 = letter(234, 0);  // letter 0 has gone by then
        EXPECT_EQ(out1.x, std::trunc((c.end1.x * 64 - 192.0) * 19 / 20) / 64 + 3);
        EXPECT_EQ(out1.y, std::trunc(c.end1.y * 64.0 * 19 / 20) / 64);
        EXPECT_EQ(r->render(220).of("line").size(), 2u);  // letter 0 has gone

        // Page 2's first letter takes the same draws as page 1's.
        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built());
        EXPECT_EQ(page2.of("line").at(0).x, c.start0.x);
        EXPECT_EQ(page2.of("line").at(0).y, c.start0.y);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(GlyphSoar, ChoicesAreReadWhenAPageIsBuilt) {
    auto r = rig(kTitle);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->render(0).of("line").at(0).x, 150.0);
    r->set("flyFrom", "1");
    EXPECT_EQ(r->render(1).of("line").at(0).x, 150.0 + std::trunc(-151.0 * 64 / 20) / 64);
    EXPECT_EQ(r->render(250).of("line").at(0).x, 0.0);  // the next build takes it
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphSoar, ShortFlights) {
    // letterSpan 0: opacity 0 at the start point on the first field, then home.
    for (const char* which : {"phaseTime", "letterTime"}) {
        auto r = rig(kTitle);
        r->set(which, "0");
        ASSERT_EQ(r->setup(500), 0);
        auto first = r->render(0).of("line");
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(first[0].x, 150.0);
        EXPECT_EQ(first[0].y, 162.0);
        for (const auto& l : first) EXPECT_EQ(l.opacity, 0.0);
        for (uint32_t pos : {1u, 249u}) {
            auto later = r->render(pos).of("line");
            ASSERT_EQ(later.size(), 3u);
            EXPECT_EQ(later[2].x, -1.0);
            EXPECT_EQ(later[2].y, 4.0);
            for (const auto& l : later) EXPECT_EQ(l.opacity, 1.0);
        }
        EXPECT_TRUE(r->cleansUp());
    }
    // letterSpan 1 (3 fields a page): at the start point invisible on the
    // single entry field, at home and opaque on the single exit field.
    auto r = rig(kTitle);
    ASSERT_EQ(r->setup(6), 0);
    EXPECT_EQ(r->data<Data>().letterSpan, 1);
    auto in = r->render(0).of("line");
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].x, 150.0);
    EXPECT_EQ(in[0].opacity, 0.0);
    auto out = r->render(2).of("line");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].x, -1.0);
    EXPECT_EQ(out[0].opacity, 1.0);
    EXPECT_TRUE(r->cleansUp());
}

std::vector<std::tuple<std::string, double, double, double, int32_t>> shown(const Rig::Field& f) {
    std::vector<std::tuple<std::string, double, double, double, int32_t>> out;
    for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    return out;
}

TEST(GlyphSoar, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 30, 120, 205, 230, 249, 250, 262, 480, 499};
    auto inOrder = rig(kTitle);
    inOrder->set("letterTime", "10");
    inOrder->set("flyTo", "1");
    ASSERT_EQ(inOrder->setup(500), 0);
    std::map<uint32_t, Rig::Field> reference;
    for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
    EXPECT_TRUE(inOrder->cleansUp());

    auto shuffled = rig(kTitle);
    shuffled->set("letterTime", "10");
    shuffled->set("flyTo", "1");
    ASSERT_EQ(shuffled->setup(500), 0);
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        for (int twice = 0; twice < 2; ++twice)
            EXPECT_EQ(shown(shuffled->render(*it)), shown(reference.at(*it))) << *it;
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphSoar, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        bool failProbe;
    };
    for (const Case& c : {Case{"no title", "", 500, false}, Case{"no pages", R"({"pages":[]})", 500, false},
                          Case{"fewer fields than pages", kTitle, 1, false},
                          Case{"no field-sized image", kTitle, 500, true}}) {
        auto r = rig(c.title);
        if (c.failProbe) r->failAt("opAllocImage", 1);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphsoar", 0x4a0)) << c.what;
        EXPECT_EQ(r->liveImages(), 0) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(GlyphSoar, MissingPageIsNotLogged) {
    auto r = rig(kTitle);
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    EXPECT_TRUE(beyond.logs.empty());
    EXPECT_EQ(beyond.lastCalls(2), (std::vector<std::string>{"opGetField", "opPutField"}));
    EXPECT_TRUE(r->cleansUp());
}

// Page 1: box 0 with "AB", box 1 with "C". Node allocations in order: box 0,
// A, B, box 1, C; box images: box 0, box 1; letter images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphSoar, BuildFailures) {
    struct Case {
        const char* what;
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
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphsoar", 0x4a0)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // What was built flies in on the next fields of the page, from the
        // same start points as in a whole build.
        Rig::Field next = r->render(0 + 1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto letters = next.of("line");
        EXPECT_EQ(letters.size(), c.lettersAfter) << c.what;
        if (!letters.empty()) {
            EXPECT_EQ(letters[0].opacity, 1.0 / 25) << c.what;
        }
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
