// Letter dissolve: the staggered fade of every character over whole pages,
// the spans and their caps, rendering out of order, and every failure point.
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
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, letterSpan, pageField;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphdissolve", title);
}

// Page 1: five characters over two boxes and two lines; page 2: two.
// In the test font of size 8 a letter j of a left-aligned line lies at
// box x + 4j - 1 pixels, and line k at box y / 2 + 4k field lines.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}, {100, 40, 100, 20, true, {{"DE"}}}},
    {{20, 100, 100, 20, true, {{"FG"}}}},
});

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// Opacity of a letter on field f as this effect defines it; -1: not drawn.
double expectedOpacity(const Window& w, int32_t f) {
    if (f < w.inStart || f > w.outEnd) return -1.0;
    if (f < w.inEnd) return double(f - w.inStart) / double(w.inEnd - w.inStart + 1);
    if (f >= w.outStart) return double(w.outEnd - f + 1) / double(w.outEnd - w.outStart + 1);
    return 1.0;
}

// Letter opacities of a field keyed by the letter's position.
std::map<std::pair<double, double>, double> letterOpacities(const Rig::Field& field) {
    std::map<std::pair<double, double>, double> out;
    for (const cgtest::Draw& d : field.of("line")) out[{d.x, d.y}] = d.opacity;
    return out;
}

TEST(GlyphDissolve, ExampleWindowsOverTwoPages) {
    auto r = rig(kExample);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);  // 250 fields per page, spans 50 and 20
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().letterSpan, 20);

    struct Letter {
        double x, y;
        Window w;
    };
    const std::vector<Letter> page1 = {{-1, 0, {0, 19, 200, 219}},
                                       {3, 0, {7, 26, 207, 226}},
                                       {-1, 4, {14, 33, 214, 233}},
                                       {99, 20, {21, 40, 221, 240}},
                                       {103, 20, {28, 47, 228, 247}}};
    const std::vector<Letter> page2 = {{19, 50, {0, 19, 210, 229}}, {23, 50, {20, 39, 230, 249}}};

    for (uint32_t pos = 0; pos < 500; ++pos) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0 || pos == 250) << pos;
        const auto& letters = pos < 250 ? page1 : page2;
        const int32_t f = static_cast<int32_t>(pos % 250);

        // Backgrounds first, at full opacity on every field.
        const size_t boxCount = pos < 250 ? 2 : 1;
        ASSERT_GE(field.draws.size(), boxCount) << pos;
        for (size_t i = 0; i < boxCount; ++i) {
            EXPECT_EQ(field.draws[i].kind, "box") << pos;
            EXPECT_DOUBLE_EQ(field.draws[i].opacity, 1.0) << pos;
        }

        std::map<std::pair<double, double>, double> expected;
        for (const Letter& l : letters) {
            const double o = expectedOpacity(l.w, f);
            if (o >= 0.0) expected[{l.x, l.y}] = o;
        }
        EXPECT_EQ(letterOpacities(field), expected) << pos;
    }

    // The steps of the first letter and the edges of the last, as stated.
    struct Spot {
        uint32_t pos;
        double x, y;
        double opacity;  // -1: not drawn
    };
    for (const Spot& s : {Spot{0, -1, 0, 0.0}, Spot{1, -1, 0, 0.05}, Spot{18, -1, 0, 0.9},
                          Spot{19, -1, 0, 1.0}, Spot{200, -1, 0, 1.0}, Spot{201, -1, 0, 0.95},
                          Spot{219, -1, 0, 0.05}, Spot{220, -1, 0, -1}, Spot{27, 103, 20, -1},
                          Spot{28, 103, 20, 0.0}, Spot{47, 103, 20, 1.0},
                          Spot{247, 103, 20, 0.05}, Spot{248, 103, 20, -1},
                          Spot{269, 23, 50, -1}, Spot{270, 23, 50, 0.0}}) {
        auto got = letterOpacities(r->render(s.pos));
        auto it = got.find({s.x, s.y});
        if (s.opacity < 0)
            EXPECT_EQ(it, got.end()) << s.pos;
        else if (it == got.end())
            ADD_FAILURE() << "letter at " << s.x << "," << s.y << " missing on " << s.pos;
        else
            EXPECT_DOUBLE_EQ(it->second, s.opacity) << s.pos;
    }

    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
}

TEST(GlyphDissolve, SpansAndTheirCaps) {
    struct Case {
        uint32_t length;  // two pages
        const char* phase;
        const char* letter;
        int32_t phaseSpan, letterSpan;
    };
    for (const Case& c : {Case{500, "25", "10", 50, 20}, Case{120, "25", "25", 30, 30},
                          Case{200, "25", "20", 50, 40}, Case{198, "25", "20", 49, 40},
                          Case{500, "25", "300", 50, 50}, Case{500, "0", "10", 0, 0},
                          Case{500, "10", "0", 20, 0}}) {
        auto r = rig(kExample);
        r->set("phaseTime", c.phase);
        r->set("letterTime", c.letter);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().pagePeriod, static_cast<int32_t>(c.length / 2));
        EXPECT_EQ(r->data<Data>().phaseSpan, c.phaseSpan) << c.length << " " << c.phase;
        EXPECT_EQ(r->data<Data>().letterSpan, c.letterSpan) << c.length << " " << c.letter;
    }
}

TEST(GlyphDissolve, EdgeCasesOfAPage) {
    const std::string single = cgtest::titleJson({{{0, 0, 100, 20, true, {{"A"}}}}});
    const std::string noText = cgtest::titleJson(
        {{{0, 0, 100, 20, true, {{""}}}, {0, 40, 100, 20, false, {}}}});
    struct Case {
        const char* what;
        std::string title;
        const char* phase;
        const char* letter;
        uint32_t pos;
        size_t boxes;
        double opacity;  // of the one letter; -1: none drawn
    };
    const std::vector<Case> cases = {
        // No fade length: every letter stands fully opaque on every field.
        {"letterTime 0, first field", kExample, "25", "0", 0, 2, 1.0},
        {"letterTime 0, last field", kExample, "25", "0", 249, 2, 1.0},
        {"phaseTime 0, first field", kExample, "0", "25", 0, 2, 1.0},
        {"phaseTime 0, last field", kExample, "0", "25", 249, 2, 1.0},
        // One letter: in 0..D-1, out P-D..P-1 (D = 20).
        {"single, in", single, "25", "10", 10, 1, 0.5},
        {"single, inEnd", single, "25", "10", 19, 1, 1.0},
        {"single, before out", single, "25", "10", 229, 1, 1.0},
        {"single, outStart", single, "25", "10", 230, 1, 1.0},
        {"single, outEnd", single, "25", "10", 249, 1, 0.05},
        // Boxes without characters: only the backgrounds, at full opacity.
        {"no characters", noText, "25", "10", 10, 2, -1},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("phaseTime", c.phase);
        r->set("letterTime", c.letter);
        ASSERT_EQ(r->setup(c.title == kExample ? 500 : 250), 0) << c.what;
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        auto boxes = field.of("box");
        EXPECT_EQ(boxes.size(), c.boxes) << c.what;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0) << c.what;
        auto letters = field.of("line");
        if (c.opacity < 0) {
            EXPECT_TRUE(letters.empty()) << c.what;
            EXPECT_TRUE(r->trace().calls("tlCreateLineImage").empty()) << c.what;
        } else {
            ASSERT_FALSE(letters.empty()) << c.what;
            for (const auto& l : letters) EXPECT_DOUBLE_EQ(l.opacity, c.opacity) << c.what;
        }
    }
}

TEST(GlyphDissolve, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(kExample);
        ASSERT_EQ(r->setup(500, flags), 0);
        Rig::Field field = r->render(100);
        ASSERT_EQ(field.draws.size(), 7u);
        for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags;
    }
}

// What a field shows, without the image ids (which change when a page is
// built again).
std::vector<std::tuple<std::string, double, double, double, int32_t>> shown(const Rig::Field& f) {
    std::vector<std::tuple<std::string, double, double, double, int32_t>> out;
    for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    return out;
}

TEST(GlyphDissolve, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 30, 120, 205, 230, 249, 250, 262, 480, 499};
    auto inOrder = rig(kExample);
    inOrder->set("letterTime", "10");
    ASSERT_EQ(inOrder->setup(500), 0);
    std::map<uint32_t, Rig::Field> reference;
    for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
    EXPECT_EQ(inOrder->cleanup(), 0);

    // Backwards, every field twice, with jumps between the pages.
    auto shuffled = rig(kExample);
    shuffled->set("letterTime", "10");
    ASSERT_EQ(shuffled->setup(500), 0);
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(field.result, 0);
            EXPECT_EQ(shown(field), shown(reference.at(*it))) << *it;
        }
    }
    // Going back to page 1 built it again; the same field twice did not.
    EXPECT_TRUE(shuffled->render(480).built());
    EXPECT_FALSE(shuffled->render(480).built());
    EXPECT_TRUE(shuffled->render(5).built());
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphDissolve, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_EQ(last.logs[0]["severity"], 3);
    EXPECT_EQ(last.logs[0]["code"], 0x4900000);
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
}

TEST(GlyphDissolve, SetupRefusals) {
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
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphdissolve", 0x490));
        EXPECT_EQ(r->data<Data>().currentPage, -1) << c.what;
        EXPECT_EQ(r->cleanup(), 0);
    }
}

// Page 1: box 0 with "AB", box 1 with "C". Node allocations in order: box 0,
// A, B, box 1, C; box images: box 0, box 1; letter images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphDissolve, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null: the nth node allocation
        int32_t nth;
        size_t boxesAfter;  // drawn on the next field of the same page
        size_t lettersAfter;
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"first box node", nullptr, 1, 0, 0, {"tlCreateBoxImage", "loggerMessage", "tlFreeBoxImage"}},
        {"letter node", nullptr, 3, 0, 0,
         {"tlFreeLineImage", "tlFreeBoxImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
        {"letter image of the second box", "tlCreateLineImage", 3, 0, 0,
         {"loggerMessage", "tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage",
          "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);  // spans 50 and 50
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_EQ(failed.logs[0]["severity"], 3) << c.what;
        EXPECT_EQ(failed.logs[0]["code"], 0x4900000) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; what was built before the failure
        // is shown, the letters fading in with the windows of their list.
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto letters = next.of("line");
        EXPECT_EQ(letters.size(), c.lettersAfter) << c.what;
        for (const auto& l : letters) EXPECT_DOUBLE_EQ(l.opacity, 1.0 / 50) << c.what;

        // The next page builds normally.
        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;
        EXPECT_EQ(page2.of("line").size(), 1u) << c.what;

        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(GlyphDissolve, FieldFetchFailureIsNotLogged) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(100);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    Rig::Field next = r->render(101);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
