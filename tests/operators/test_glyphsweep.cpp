// Sweeping letters: the linear slide of every character in from the right
// edge of the field and out to the left, on the staggered windows of the page;
// rendering out of order, and every failure point.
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
    return std::make_unique<Rig>(GetOperatorInfo, "glyphsweep", title);
}

// Page 1: five characters in three boxes; page 2: two. In the test font of
// size 8 a letter j of a left-aligned line lies at box x + 4j - 1 pixels and
// at its box's halved y, and every letter image is 6 pixels wide.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {40, 16, 50, 20, true, {{"C"}}},
     {100, 40, 100, 20, true, {{"DE"}}}},
    {{20, 100, 100, 20, true, {{"FG"}}}},
});
constexpr int32_t kCharWidth = 6;

struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};

// Horizontal position (1/64 pixel) of a letter with home x on field f of a
// field `width` pixels wide, as this effect defines its sweep; false: not drawn.
bool expectedX(const Window& w, int32_t f, int32_t home, int32_t width, int32_t& x) {
    x = home;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        const int32_t T = w.inEnd - w.inStart + 1;
        x = home + static_cast<int32_t>(double(width * 64 - home) * double(w.inEnd - f) / T);
    } else if (f >= w.outStart) {
        const int32_t T = w.outEnd - w.outStart + 1;
        x = home - static_cast<int32_t>(double(kCharWidth * 64 + home) * double(f - w.outStart) / T);
    }
    return true;
}

struct Letter {
    int32_t home;  // 1/64 pixel
    double y;      // field lines
    Window w;
};
const std::vector<Letter> kPage1 = {{-64, 0, {0, 19, 200, 219}},
                                    {192, 0, {7, 26, 207, 226}},
                                    {2496, 8, {14, 33, 214, 233}},
                                    {6336, 20, {21, 40, 221, 240}},
                                    {6592, 20, {28, 47, 228, 247}}};
const std::vector<Letter> kPage2 = {{1216, 50, {0, 19, 210, 229}}, {1472, 50, {20, 39, 230, 249}}};

// The letter draws of a field by the letter's index in the page (the order of
// its image's creation): its x and y.
class Letters {
public:
    explicit Letters(Rig& r) : rig_(r) {}
    std::map<size_t, std::pair<double, double>> of(const Rig::Field& field) {
        if (field.built()) {
            index_.clear();
            for (const auto& l : field.lines)
                if (l.value("fn", "") == "tlCreateLineImage" && !l["img"].is_null()) {
                    EXPECT_EQ(l["areaWidth"], kCharWidth);
                    index_[l["img"].get<int32_t>()] = index_.size();
                }
        }
        std::map<size_t, std::pair<double, double>> out;
        for (const cgtest::Draw& d : field.of("line")) {
            EXPECT_DOUBLE_EQ(d.opacity, 1.0);
            out[index_.at(d.src)] = {d.x, d.y};
        }
        return out;
    }
    std::map<size_t, std::pair<double, double>> render(uint32_t pos) { return of(rig_.render(pos)); }

private:
    Rig& rig_;
    std::map<int32_t, size_t> index_;
};

std::unique_ptr<Rig> exampleRig(const std::string& title = kExample) {
    auto r = rig(title);
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    EXPECT_EQ(r->setup(500), 0);  // 250 fields per page, spans 50 and 20
    return r;
}

TEST(GlyphSweep, ExampleSweepsOverTwoPages) {
    auto r = exampleRig();
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().letterSpan, 20);
    Letters letters(*r);

    for (uint32_t pos = 0; pos < 500; ++pos) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0) << pos;
        EXPECT_TRUE(field.logs.empty()) << pos;
        EXPECT_EQ(field.built(), pos == 0 || pos == 250) << pos;
        // Boxes first, unmoved, at full opacity.
        auto boxes = field.of("box");
        ASSERT_EQ(boxes.size(), pos < 250 ? 3u : 1u) << pos;
        for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0) << pos;
        EXPECT_EQ(field.draws.front().kind, "box") << pos;

        const int32_t f = static_cast<int32_t>(pos % 250);
        const auto& page = pos < 250 ? kPage1 : kPage2;
        std::map<size_t, std::pair<double, double>> expected;
        for (size_t i = 0; i < page.size(); ++i) {
            int32_t x = 0;
            if (expectedX(page[i].w, f, page[i].home, 720, x)) expected[i] = {x / 64.0, page[i].y};
        }
        EXPECT_EQ(letters.of(field), expected) << pos;
    }

    // Spots worked out by hand. The first letter (home -64) comes in over
    // 720 * 64 + 64 = 46144: on field 0 it is trunc(46144 * 19 / 20) = 43836
    // right of home, on field 10 trunc(46144 * 9 / 20) = 20764, on field 19
    // home. It goes out over 6 * 64 - 64 = 320: on field 201 trunc(320 / 20)
    // = 16 left of home, on field 219 trunc(320 * 19 / 20) = 304. The third
    // letter (home 2496) comes in over 46080 - 2496 = 43584, trunc(43584 *
    // 19 / 20) = 41404 right of home on field 14, and goes out over 2880:
    // 2736 left of home on field 233.
    struct Spot {
        uint32_t pos;
        size_t letter;
        double x;  // pixels; NAN: not drawn
    };
    for (const Spot& s :
         {Spot{0, 0, 43772 / 64.0}, Spot{10, 0, 20700 / 64.0}, Spot{19, 0, -1.0},
          Spot{200, 0, -1.0}, Spot{201, 0, -80 / 64.0}, Spot{219, 0, -368 / 64.0},
          Spot{220, 0, NAN}, Spot{13, 2, NAN}, Spot{14, 2, (2496 + 41404) / 64.0},
          Spot{33, 2, 39.0}, Spot{214, 2, 39.0}, Spot{233, 2, (2496 - 2736) / 64.0},
          Spot{234, 2, NAN}}) {
        auto got = letters.render(s.pos);
        auto it = got.find(s.letter);
        if (std::isnan(s.x))
            EXPECT_EQ(it, got.end()) << s.pos;
        else if (it == got.end())
            ADD_FAILURE() << "letter " << s.letter << " missing on " << s.pos;
        else
            EXPECT_DOUBLE_EQ(it->second.first, s.x) << s.pos;
    }
    EXPECT_TRUE(r->cleansUp());
    EXPECT_EQ(r->data<Data>().currentPage, -1);
}

// A field whose picture area does not start at the buffer's first column.
void narrowArea(uint32_t, OpImage* field, void*) {
    field->areaX = 8;
    field->areaWidth = static_cast<int16_t>(field->width - 16);
    field->areaY = 20;
    field->areaHeight = 240;
}

TEST(GlyphSweep, SweepsFromTheFieldsWidth) {
    // The entry starts at the field's buffer width, whatever its picture area.
    auto r = exampleRig();
    cghostSetFieldSource(narrowArea, nullptr);
    Letters letters(*r);
    for (uint32_t pos : {0u, 10u, 14u, 201u, 233u}) {
        Rig::Field field = r->render(pos);
        ASSERT_EQ(field.result, 0);
        ASSERT_EQ(r->trace().calls("opGetField").back()["areaX"], 8);
        auto got = letters.of(field);
        for (size_t i = 0; i < kPage1.size(); ++i) {
            int32_t x = 0;
            if (!expectedX(kPage1[i].w, static_cast<int32_t>(pos), kPage1[i].home, 720, x)) continue;
            ASSERT_EQ(got.count(i), 1u) << pos << " " << i;
            EXPECT_DOUBLE_EQ(got[i].first, x / 64.0) << pos << " " << i;
        }
    }
    EXPECT_DOUBLE_EQ(letters.render(0).at(0).first, 43772 / 64.0);

    // A narrower field buffer moves the start of the sweep.
    auto narrow = exampleRig();
    cghostSetFieldSize(160, 96);
    Letters small(*narrow);
    // (160 * 64 + 64) * 19 / 20 = 9788.8
    EXPECT_DOUBLE_EQ(small.render(0).at(0).first, (9788 - 64) / 64.0);
    EXPECT_TRUE(narrow->cleansUp());
}

TEST(GlyphSweep, EdgeCasesOfAPage) {
    const std::string noText = cgtest::titleJson(
        {{{0, 0, 100, 20, true, {{""}}}, {0, 40, 100, 20, false, {}}}});
    struct Case {
        const char* what;
        std::string title;
        const char* phase;
        const char* letter;
        uint32_t pos;
        size_t boxes, letters;  // every drawn letter stands at home
        uint32_t length = 500;  // two pages
    };
    const std::vector<Case> cases = {
        // No slide length: every letter stands at home for the whole page.
        {"letterTime 0, first field", kExample, "25", "0", 0, 3, 5},
        {"letterTime 0, second field", kExample, "25", "0", 1, 3, 5},
        {"letterTime 0, last field", kExample, "25", "0", 249, 3, 5},
        {"phaseTime 0, first field", kExample, "0", "25", 0, 3, 5},
        {"phaseTime 0, last field", kExample, "0", "25", 249, 3, 5},
        // A slide of one field (three fields a page: spans 1 and 1): every
        // letter is at home on its single entry field, stands, and is at
        // home on its single exit field.
        {"letterSpan 1, entry", kExample, "1", "1", 0, 3, 5, 6},
        {"letterSpan 1, between", kExample, "1", "1", 1, 3, 5, 6},
        {"letterSpan 1, exit", kExample, "1", "1", 2, 3, 5, 6},
        // Boxes without characters: only the backgrounds.
        {"no characters", noText, "25", "10", 10, 2, 0},
    };
    for (const Case& c : cases) {
        auto r = rig(c.title);
        r->set("phaseTime", c.phase);
        r->set("letterTime", c.letter);
        ASSERT_EQ(r->setup(c.length), 0) << c.what;
        if (c.length == 6) {
            EXPECT_EQ(r->data<Data>().phaseSpan, 1) << c.what;
            EXPECT_EQ(r->data<Data>().letterSpan, 1) << c.what;
        }
        Letters letters(*r);
        Rig::Field field = r->render(c.pos);
        EXPECT_EQ(field.result, 0) << c.what;
        EXPECT_EQ(field.of("box").size(), c.boxes) << c.what;
        auto got = letters.of(field);
        EXPECT_EQ(got.size(), c.letters) << c.what;
        for (const auto& [i, xy] : got) EXPECT_DOUBLE_EQ(xy.first, kPage1[i].home / 64.0) << c.what;
    }
}

TEST(GlyphSweep, ComposeModeFollowsFlagsBit1) {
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

TEST(GlyphSweep, OutOfOrderRenderingShowsTheSame) {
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

TEST(GlyphSweep, FieldsBeyondTheLastPageAreLoggedAndHandedBack) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(last.logs[0], 3, "glyphsweep", 0x48e));
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->render(98).of("box").size(), 1u);  // page 3 is built
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphSweep, SetupRefusals) {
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
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphsweep", 0x48e)) << c.what;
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

TEST(GlyphSweep, BuildFailures) {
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
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphsweep", 0x48e)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        // The same page is not built again; what was built before the failure
        // is shown, the letters sweeping on the windows of their list (two
        // letters of span 50 share the entry window 0-49).
        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        auto letters = next.of("line");
        EXPECT_EQ(letters.size(), c.lettersAfter) << c.what;
        for (const auto& l : letters) EXPECT_GT(l.x, 600.0) << c.what;  // near the right edge

        // The next page builds normally.
        Rig::Field page2 = r->render(250);
        EXPECT_TRUE(page2.built()) << c.what;
        EXPECT_EQ(page2.of("box").size(), 1u) << c.what;
        EXPECT_EQ(page2.of("line").size(), 1u) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(GlyphSweep, FieldFetchFailureIsNotLogged) {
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
