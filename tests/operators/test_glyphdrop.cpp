// Falling letters: the quadratic fall of every character into place and out
// past the bottom of the picture, on the staggered windows of the page, from
// the field's picture area; rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "cg/elements.h"
#include "cghost/control.h"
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
    return std::make_unique<Rig>(GetOperatorInfo, "glyphdrop", title);
}

// Page 1: five characters in three boxes; page 2: two. In the test font of
// size 8 a letter j of a left-aligned line lies at box x + 4j - 1 pixels and
// at its box's halved y, and every letter image is 8 lines high.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {40, 16, 50, 20, true, {{"C"}}},
     {100, 40, 100, 20, true, {{"DE"}}}},
    {{20, 100, 100, 20, true, {{"FG"}}}},
});
constexpr int32_t kCharLines = 8;

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// The field's picture area, as the effect reads it.
struct Area {
    int32_t areaY, areaHeight;
};

// Vertical position (1/64 field line) of a letter with home y on field f, as
// this effect defines its fall; false: not drawn.
bool expectedY(const Window& w, int32_t f, int32_t home, const Area& a, int32_t& y) {
    y = home;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        const int32_t T = w.inEnd - w.inStart + 1, t = f - w.inStart;
        const int32_t start = a.areaY * 64 - kCharLines * 64;
        y = start - static_cast<int32_t>((double(start - home) / double(T * T)) * double(t * t));
    } else if (f >= w.outStart) {
        const int32_t T = w.outEnd - w.outStart + 1, t = f - w.outStart;
        const int32_t target = (kCharLines + a.areaHeight) * 64;
        y = home + static_cast<int32_t>((double(target - home) / double(T * T)) * double(t * t));
    }
    return true;
}

// Letter draws of a field: x -> y (each letter of the examples has its own x).
std::map<double, double> letterYs(const Rig::Field& field) {
    std::map<double, double> out;
    for (const cgtest::Draw& d : field.of("line")) {
        EXPECT_DOUBLE_EQ(d.opacity, 1.0);
        out[d.x] = d.y;
    }
    return out;
}

struct Letter {
    double x;
    int32_t home;  // 1/64 field line
    Window w;
};
const std::vector<Letter> kPage1 = {{-1, 0, {0, 19, 200, 219}},
                                    {3, 0, {7, 26, 207, 226}},
                                    {39, 512, {14, 33, 214, 233}},
                                    {99, 1280, {21, 40, 221, 240}},
                                    {103, 1280, {28, 47, 228, 247}}};
const std::vector<Letter> kPage2 = {{19, 3200, {0, 19, 210, 229}}, {23, 3200, {20, 39, 230, 249}}};

std::unique_ptr<Rig> exampleRig(const std::string& title = kExample) {
    auto r = rig(title);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    EXPECT_EQ(r->setup(500), 0);  // 250 fields per page, spans 50 and 20
    return r;
}

TEST(GlyphDrop, ExampleFallsOverTwoPages) {
    auto r = exampleRig();
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().letterSpan, 20);
    const Area area = {0, 288};

    for (uint32_t pos = 0; pos < 500; ++pos) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0 || pos == 250) << pos;
        if (field.built()) {
            for (const auto& l : r->trace().calls("tlCreateLineImage"))
                ASSERT_EQ(l["areaHeight"], kCharLines);
        }
        // Boxes first, unmoved, at full opacity.
        auto boxes = field.of("box");
        ASSERT_EQ(boxes.size(), pos < 250 ? 3u : 1u) << pos;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0) << pos;
        EXPECT_EQ(field.draws.front().kind, "box") << pos;

        const int32_t f = static_cast<int32_t>(pos % 250);
        std::map<double, double> expected;
        for (const Letter& l : pos < 250 ? kPage1 : kPage2) {
            int32_t y = 0;
            if (expectedY(l.w, f, l.home, area, y)) expected[l.x] = y / 64.0;
        }
        EXPECT_EQ(letterYs(field), expected) << pos;
    }

    // Spots worked out by hand. The first letter (home 0) starts at
    // -8 * 64 = -512: on field 10 it has fallen trunc(-512 / 400 * 100) =
    // -128, to -384; on field 19 trunc(-1.28 * 361) = -462, to -50. Falling
    // out toward (8 + 288) * 64 = 18944 it has fallen trunc(47.36 * 100) =
    // 4736 on field 210 and trunc(47.36 * 361) = 17096 on field 219. The
    // third letter (home 512) falls in from -512 by trunc(-2.56 * 361) = -924
    // to 412 on field 33, is at home from field 34 through 214, and falls
    // out by trunc(46.08 * 361) = 16634 on field 233.
    struct Spot {
        uint32_t pos;
        double x;
        double y;  // field lines; NAN: not drawn
    };
    for (const Spot& s :
         {Spot{0, -1, -8.0}, Spot{10, -1, -6.0}, Spot{19, -1, -50 / 64.0}, Spot{20, -1, 0.0},
          Spot{200, -1, 0.0}, Spot{210, -1, 74.0}, Spot{219, -1, 17096 / 64.0},
          Spot{220, -1, NAN}, Spot{13, 39, NAN}, Spot{14, 39, -8.0}, Spot{33, 39, 412 / 64.0},
          Spot{34, 39, 8.0}, Spot{214, 39, 8.0}, Spot{215, 39, (512 + 46) / 64.0},
          Spot{233, 39, (512 + 16634) / 64.0}, Spot{234, 39, NAN}}) {
        auto got = letterYs(r->render(s.pos));
        auto it = got.find(s.x);
        if (std::isnan(s.y))
            EXPECT_EQ(it, got.end()) << s.pos;
        else if (it == got.end())
            ADD_FAILURE() << "letter at " << s.x << " missing on " << s.pos;
        else
            EXPECT_DOUBLE_EQ(it->second, s.y) << s.pos;
    }
    EXPECT_TRUE(r->cleansUp());
    EXPECT_EQ(r->data<Data>().currentPage, -1);
}

// A field whose picture area does not start at the buffer's first line.
void narrowArea(uint32_t, OpImage* field, void*) {
    field->areaY = 20;
    field->areaHeight = 240;
}

TEST(GlyphDrop, FallsFromTheFieldsPictureArea) {
    auto r = exampleRig();
    cghostSetFieldSource(narrowArea, nullptr);
    const Area area = {20, 240};
    // Entry from (20 - 8) * 64 = 768; exit toward (8 + 240) * 64 = 15872.
    struct Spot {
        uint32_t pos;
        size_t letter;
        double y;
    };
    for (const Spot& s : {Spot{0, 0, 12.0}, Spot{10, 0, (768 - 192) / 64.0},
                          Spot{210, 0, 3968 / 64.0}, Spot{14, 2, 12.0}, Spot{233, 2, NAN}}) {
        Rig::Field field = r->render(s.pos);
        ASSERT_EQ(field.result, 0);
        auto opened = r->trace().calls("opGetField");
        ASSERT_EQ(opened.back()["areaY"], 20);
        const Letter& l = kPage1[s.letter];
        int32_t y = 0;
        ASSERT_TRUE(expectedY(l.w, static_cast<int32_t>(s.pos), l.home, area, y));
        auto got = letterYs(field);
        ASSERT_EQ(got.count(l.x), 1u) << s.pos;
        EXPECT_DOUBLE_EQ(got[l.x], y / 64.0) << s.pos;
        if (!std::isnan(s.y)) {
            EXPECT_DOUBLE_EQ(got[l.x], s.y) << s.pos;
        }
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphDrop, EdgeCasesOfAPage) {
    const std::string noText = cgtest::titleJson(
        {{{0, 0, 100, 20, true, {{""}}}, {0, 40, 100, 20, false, {}}}});
    struct Case {
        const char* what;
        std::string title;
        const char* phase;
        const char* letter;
        uint32_t pos;
        size_t boxes, letters;
        bool atStart;  // every letter at its start above the picture, else at home
    };
    const std::vector<Case> cases = {
        // No fall length: at the start above the picture on the first field,
        // at home on every other field, the last one included.
        {"letterTime 0, first field", kExample, "25", "0", 0, 3, 5, true},
        {"letterTime 0, second field", kExample, "25", "0", 1, 3, 5, false},
        {"letterTime 0, last field", kExample, "25", "0", 249, 3, 5, false},
        {"phaseTime 0, first field", kExample, "0", "25", 0, 3, 5, true},
        {"phaseTime 0, last field", kExample, "0", "25", 249, 3, 5, false},
        // Boxes without characters: only the backgrounds.
        {"no characters", noText, "25", "10", 10, 2, 0, false},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("phaseTime", c.phase);
        r->set("letterTime", c.letter);
        ASSERT_EQ(r->setup(500), 0) << c.what;
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        EXPECT_EQ(field.of("box").size(), c.boxes) << c.what;
        auto letters = field.of("line");
        EXPECT_EQ(letters.size(), c.letters) << c.what;
        for (size_t i = 0; i < letters.size(); ++i) {
            const double home = kPage1[i].home / 64.0;
            EXPECT_DOUBLE_EQ(letters[i].y, c.atStart ? -8.0 : home) << c.what << " " << i;
        }
    }
}

TEST(GlyphDrop, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(kExample);
        ASSERT_EQ(r->setup(500, flags), 0);
        Rig::Field field = r->render(100);
        ASSERT_EQ(field.draws.size(), 8u);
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

TEST(GlyphDrop, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 19, 30, 120, 205, 230, 249, 250, 262, 480, 499};
    auto inOrder = exampleRig();
    std::map<uint32_t, Rig::Field> reference;
    for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
    EXPECT_EQ(inOrder->cleanup(), 0);

    // Backwards, every field twice, with jumps between the pages.
    auto shuffled = exampleRig();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(field.result, 0);
            EXPECT_EQ(shown(field), shown(reference.at(*it))) << *it;
        }
    }
    EXPECT_TRUE(shuffled->render(480).built());
    EXPECT_FALSE(shuffled->render(480).built());
    EXPECT_TRUE(shuffled->render(5).built());
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphDrop, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(last.logs[0], 3, "glyphdrop", 0x48f));
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphDrop, SetupRefusals) {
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
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphdrop", 0x48f)) << c.what;
        EXPECT_EQ(r->data<Data>().currentPage, -1) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

// Page 1: box 0 with "AB", box 1 with "C". Node allocations in order: box 0,
// A, B, box 1, C; box images: box 0, box 1; letter images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphDrop, BuildFailures) {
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
        {"letter node", nullptr, 3, 0, 0, {"tlFreeLineImage", "tlFreeBoxImage", "loggerMessage"}},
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
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphdrop", 0x48f)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; what was built before the failure
        // is shown, the letters falling on the windows of their list (two
        // letters of span 50 share the entry window 0-49).
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto letters = next.of("line");
        EXPECT_EQ(letters.size(), c.lettersAfter) << c.what;
        for (const auto& l : letters) EXPECT_LT(l.y, 0.0) << c.what;  // above the picture

        // The next page builds normally.
        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;
        EXPECT_EQ(page2.of("line").size(), 1u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(GlyphDrop, FieldFetchFailureIsNotLogged) {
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
