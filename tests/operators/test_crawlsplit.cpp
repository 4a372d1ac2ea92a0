// Split crawl: each box's own speed, where the characters stand on a field,
// images made while a character is on the field and freed when it leaves,
// long clips, order independence, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/roll.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList letters;
    int32_t clipLength, clipField, fieldWidth;
    void* title;
    uint8_t reserved[8];
};

// Two boxes of the example, both at x 0: 360 and 1080 pixels wide, with
// characters 40 pixels apart (test font size 80). Box 1: "AB" (pens 0, 40);
// box 2: 27 characters filling its width (pens 0 ... 1040). A second page
// that is never shown.
const std::string kExample = cgtest::titleJson({
    {{0, 100, 360, 80, false, {{"AB", 80}}},
     {0, 300, 1080, 80, true, {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0", 80}}}},
    {{0, 0, 100, 20, true, {{"never", 8}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kExample) {
    return std::make_unique<Rig>(GetOperatorInfo, "crawlsplit", title);
}

using Shown = std::vector<std::tuple<double, double, double, int32_t>>;
Shown shown(const Rig::Field& f) {
    Shown out;
    for (const cgtest::Draw& d : f.draws) out.emplace_back(d.x, d.y, d.opacity, d.mode);
    return out;
}

std::vector<double> xs(const Rig::Field& f) {
    std::vector<double> out;
    for (const cgtest::Draw& d : f.draws) out.push_back(d.x);
    return out;
}

TEST(CrawlSplit, TheExampleBoxesOnTheMiddleField) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().fieldWidth, 720);
    EXPECT_EQ(r->data<Data>().clipLength, 500);
    // 2 + 27 nodes, no images yet.
    EXPECT_EQ(lstCount(&r->data<Data>().letters), 29);
    EXPECT_EQ(r->liveImages(), 0);
    auto* first = cg::firstNode<cg::CrawlLetter>(&r->data<Data>().letters);
    EXPECT_EQ(first->travel, 69120);  // (360 + 720) x 64
    EXPECT_EQ(first->left, 46080);
    EXPECT_EQ(first->right, 46080 + (82 * 64) / 2);  // mean width of the run of 2
    EXPECT_EQ(first->boxTop, 6400);
    auto* wide = reinterpret_cast<cg::CrawlLetter*>(lstNodeAt(&r->data<Data>().letters, 2));
    EXPECT_EQ(wide->travel, 115200);

    Rig::Field f = r->render(250);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(r->data<Data>().clipField, 250);
    // Narrow box: shift 540 pixels, left edge at 180. Wide box: shift 900,
    // left edge at -180; its characters from pen 160 on reach into the field
    // (pen 160: x -20, right edge 20.06) and up to pen 880 (x 700).
    std::vector<double> expected = {180.0, 220.0};
    for (int j = 4; j <= 22; ++j) expected.push_back(-180.0 + 40.0 * j);
    EXPECT_EQ(xs(f), expected);
    for (const cgtest::Draw& d : f.draws) {
        EXPECT_EQ(d.kind, "line");
        EXPECT_DOUBLE_EQ(d.opacity, 1.0);
        EXPECT_EQ(d.mode, 5);
    }
    // Boxes keep their vertical place: (box top + offsetY) / 2 field lines.
    EXPECT_DOUBLE_EQ(f.draws[0].y, 50.0);
    EXPECT_DOUBLE_EQ(f.draws[2].y, 150.0);
    // Images exist for the drawn characters only.
    EXPECT_EQ(r->liveImages(), static_cast<int32_t>(expected.size()));
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, ImagesAreMadeOnEntryAndFreedOnExit) {
    // One box of three characters, 10 pixels apart, on a field 100 wide.
    const std::string title = cgtest::titleJson({{{50, 0, 30, 20, false, {{"XYZ", 20}}}}});
    auto r = rig(title);
    cghostSetFieldSize(100, 50);
    ASSERT_EQ(r->setup(130, 2), 0);  // travel 130 pixels: one per field
    std::vector<int> live;
    for (uint32_t f = 0; f < 130; ++f) {
        const size_t made = r->trace().calls("tlCreateLineImage").size();
        const size_t freed = r->trace().calls("tlFreeLineImage").size();
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        // Left edges at 100 - f + 10 j, right edges (mean width 10.66) beyond.
        std::vector<double> want;
        for (int j = 0; j < 3; ++j) {
            const int left = 100 - static_cast<int>(f) + 10 * j;
            const double right = left + (32 * 64 / 3) / 64.0;
            if (right >= 0.0 && left < 100) want.push_back(left);
        }
        EXPECT_EQ(xs(field), want) << f;
        for (const cgtest::Draw& d : field.draws) EXPECT_EQ(d.mode, 13);
        EXPECT_EQ(r->liveImages(), static_cast<int32_t>(want.size())) << f;
        live.push_back(r->liveImages());
        // Each character's image is made once on entry and freed once on exit.
        const size_t madeNow = r->trace().calls("tlCreateLineImage").size() - made;
        const size_t freedNow = r->trace().calls("tlFreeLineImage").size() - freed;
        EXPECT_LE(madeNow, 1u) << f;
        EXPECT_LE(freedNow, 1u) << f;
    }
    EXPECT_EQ(r->trace().calls("tlCreateLineImage").size(), 3u);
    EXPECT_EQ(r->trace().calls("tlFreeLineImage").size(), 2u);
    EXPECT_EQ(live.front(), 0);  // first field: nothing on the field yet
    EXPECT_EQ(live.back(), 1);   // last field: 'Z' overlaps the left edge still
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, FirstAndLastFieldsOfTheClip) {
    // A centred line wider than its box starts left of the box: its first
    // characters are on the field on field 0 already (negative pens).
    const std::string title = cgtest::titleJson({{{300, 0, 10, 80, false, {{"ABCDEFGH", 80, "center"}}}}});
    auto r = rig(title);
    ASSERT_EQ(r->setup(1000), 0);
    // Pens from (640 - 20480) / 2 = -9920 (-155 pixels), 40 apart.
    Rig::Field first = r->render(0);
    EXPECT_EQ(xs(first), (std::vector<double>{565.0, 605.0, 645.0, 685.0}));
    // Last field: travel 730 x 64, shift 46720 x 999 / 1000 = 46673; the
    // characters whose right edge (mean width 2576) is still at or past the
    // shift are drawn, the first of them across the left edge.
    Rig::Field last = r->render(999);
    std::vector<double> want;
    for (int j = 4; j < 8; ++j) want.push_back((36160 + 2560 * j - 46673) / 64.0);
    EXPECT_EQ(xs(last), want);
    EXPECT_LT(want[0], 0.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, AClipOf200000FieldsCrawlsExactlyToItsEnd) {
    auto r = rig();
    ASSERT_EQ(r->setup(200000), 0);
    // travel 115200 x field 199999 passes 2^31; the shift is 115199.
    Rig::Field last = r->render(199999);
    ASSERT_EQ(last.result, 0);
    ASSERT_EQ(last.draws.size(), 1u);  // the wide box's last character
    EXPECT_DOUBLE_EQ(last.draws[0].x, (46080 + 66560 - 115199) / 64.0);
    // Field 150000: the narrow box (shift 51840) has left; the wide one
    // (shift 86400) shows its characters from pen 600 (x -30) on.
    Rig::Field f = r->render(150000);
    std::vector<double> want;
    for (int j = 15; j < 27; ++j) want.push_back((46080 + 2560 * j - 86400) / 64.0);
    EXPECT_EQ(xs(f), want);
    EXPECT_DOUBLE_EQ(want[0], -30.0);
    // And back to the start: a jump backwards over the whole clip.
    Rig::Field back = r->render(1);
    EXPECT_TRUE(back.draws.empty());
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, OutOfOrderFieldsShowWhatInOrderFieldsShow) {
    std::map<uint32_t, Shown> inOrder;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(300), 0);
        for (uint32_t f = 0; f < 300; ++f) inOrder[f] = shown(r->render(f));
        EXPECT_TRUE(r->cleansUp());
    }
    auto r = rig();
    ASSERT_EQ(r->setup(300), 0);
    for (uint32_t f : {299u, 0u, 150u, 150u, 10u, 298u, 77u, 76u, 200u, 3u, 555u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(shown(field), inOrder[f % 300]) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, PagesWithoutCharacters) {
    // A page without boxes, and boxes whose lines are empty: no node, no
    // bounding box, and every field comes back unchanged.
    for (const std::string& title :
         {std::string(R"({"pages":[{"boxes":[]}]})"),
          cgtest::titleJson({{{0, 0, 100, 20, true, {{""}, {""}}}, {0, 40, 100, 20, true, {}}}})}) {
        auto r = rig(title);
        ASSERT_EQ(r->setup(100), 0);
        EXPECT_EQ(lstCount(&r->data<Data>().letters), 0);
        for (uint32_t f : {0u, 50u, 99u}) {
            Rig::Field field = r->render(f);
            EXPECT_EQ(field.result, 0);
            EXPECT_TRUE(field.draws.empty());
            EXPECT_TRUE(field.logs.empty());
        }
        EXPECT_TRUE(r->trace().calls("tlBoundingBox").empty());
        EXPECT_TRUE(r->trace().calls("tlCreateLineImage").empty());
        EXPECT_TRUE(r->cleansUp());
    }
    // An empty line between two lines adds nothing and is not measured.
    auto r = rig(cgtest::titleJson({{{0, 0, 100, 40, false, {{"AB"}, {""}, {"C"}}}}}));
    ASSERT_EQ(r->setup(100), 0);
    EXPECT_EQ(lstCount(&r->data<Data>().letters), 3);
    EXPECT_EQ(r->trace().calls("tlBoundingBox").size(), 2u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        const char* fault;
        int32_t nth;
        int severity;
    };
    const std::vector<Case> cases = {
        {"no field-sized image", kExample, 500, "opAllocImage", 1, 3},
        {"no title", "", 500, nullptr, 0, 3},
        {"no first page", R"({"pages":[]})", 500, nullptr, 0, 3},
        {"clip of no fields", kExample, 0, nullptr, 0, 4},
        {"clip too long for a signed length", kExample, 0x80000000u, nullptr, 0, 4},
        {"bounding box of the first line", kExample, 500, "tlBoundingBox", 1, 3},
        {"bounding box of the second line", kExample, 500, "tlBoundingBox", 2, 3},
        {"pen position", kExample, 500, "tlPenPosition", 5, 3},
        {"first node", kExample, 500, nullptr, 1, 3},
        {"a later node", kExample, 500, nullptr, 12, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(c.title);
        if (c.nth > 0) r->failAt(c.fault, c.nth);
        EXPECT_EQ(r->setup(c.length), -1);
        cg::failNodeAllocation(0);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "crawlsplit", 0x49c));
        EXPECT_EQ(lstCount(&r->data<Data>().letters), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        EXPECT_EQ(r->liveImages(), 0);  // the field-sized image is freed at once
        // A render after a refused setup is refused too, and touches no field.
        Rig::Field f = r->render(10);
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "crawlsplit", 0x49c));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CrawlSplit, ALetterImageThatCannotBeMadeIsTriedAgain) {
    Shown whole;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        whole = shown(r->render(250));
        EXPECT_TRUE(r->cleansUp());
    }
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    r->failAt("tlCreateLineImage", 2);  // 'B' of the narrow box
    Rig::Field f = r->render(250);
    EXPECT_EQ(f.result, 0);
    ASSERT_EQ(f.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 4, "crawlsplit", 0x49c));
    Shown without = whole;
    without.erase(without.begin() + 1);
    EXPECT_EQ(shown(f), without);
    EXPECT_EQ(r->liveImages(), static_cast<int32_t>(whole.size() - 1));
    Rig::Field again = r->render(250);
    EXPECT_TRUE(again.logs.empty());
    EXPECT_EQ(shown(again), whole);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, FieldFetchFailureIsNotLogged) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    r->failAt("opGetField", 1);
    Rig::Field f = r->render(250);
    EXPECT_EQ(f.result, -1);
    EXPECT_TRUE(f.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_TRUE(r->trace().calls("tlCreateLineImage").empty());
    EXPECT_FALSE(r->render(250).draws.empty());
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlSplit, AnAbortFreesTheCrawlAndHandsTheFieldBack) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    const size_t before = r->render(250).draws.size();
    cghostAbortAt(251, 3);  // after the third character
    Rig::Field f = r->render(251);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.draws.size(), 2u);  // the narrow box's two; the wide box's first is off
    EXPECT_LT(f.draws.size(), before);
    EXPECT_EQ(f.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    EXPECT_EQ(lstCount(&r->data<Data>().letters), 0);
    // Later fields draw nothing until the next setup.
    Rig::Field later = r->render(252);
    EXPECT_EQ(later.result, 0);
    EXPECT_TRUE(later.draws.empty());
    EXPECT_TRUE(r->cleansUp());
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->render(250).draws.size(), before);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
