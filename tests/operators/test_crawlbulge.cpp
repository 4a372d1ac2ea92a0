// Crawl with edge scaling: the page's one speed and the characters' places,
// the fade and shrink in the edge zones (also without zones, and with the
// parameters changed between fields), images made while on the picture,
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

struct Node {
    cg::CrawlLetter letter;
    double opacity, scale;
};

struct Scaled {
    double x, y, w, h, opacity;
    int32_t mode;
    bool operator==(const Scaled& o) const {
        return std::tie(x, y, w, h, opacity, mode) == std::tie(o.x, o.y, o.w, o.h, o.opacity, o.mode);
    }
};
std::vector<Scaled> scaled(const Rig::Field& f) {
    std::vector<Scaled> out;
    for (const auto& l : f.lines)
        if (l.value("fn", "") == "fxScaleSP")
            out.push_back({l["x"].get<double>(), l["y"].get<double>(), l["w"].get<double>(),
                           l["h"].get<double>(), l["opacity"].get<double>(), l["mode"].get<int32_t>()});
    return out;
}

// The example page: its rightmost box ends at x 700 (travel 46080 + 44800).
// Box 1 at x 0, y 100: 35 characters of the test font size 40 (20 pixels
// apart, images 22 x 40, line origin 30 frame lines below the box's top).
// Box 2 at x 400, y 300, narrower. A second page that is never shown.
const std::string kExample = cgtest::titleJson({
    {{0, 100, 700, 40, false, {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", 40}}},
     {400, 300, 200, 40, true, {{"XY", 40}}}},
    {{0, 0, 100, 20, true, {{"never", 8}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kExample) {
    return std::make_unique<Rig>(GetOperatorInfo, "crawlbulge", title);
}

// Twice the mean width of the long line (its run is 702 pixels wide).
const int32_t kMean2 = 2 * ((702 * 64) / 35);

TEST(CrawlBulge, TheExampleCharacterInTheRightZone) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    const Data& d = r->data<Data>();
    EXPECT_EQ(d.fieldWidth, 720);
    ASSERT_EQ(lstCount(&d.letters), 37);
    auto* first = cg::firstNode<Node>(&d.letters);
    EXPECT_EQ(first->letter.travel, 90880);
    EXPECT_EQ(first->letter.left, 46080);
    EXPECT_EQ(first->letter.right, 46080 + kMean2);
    auto* x0 = reinterpret_cast<Node*>(lstNodeAt(&d.letters, 35));
    EXPECT_EQ(x0->letter.left, 400 * 64 + 46080);  // the box keeps its place on the page
    EXPECT_EQ(x0->letter.travel, 90880);

    // Field 250: shift 45440 (181.76 units per field). Character 31 (pen
    // 620 pixels) has its left edge 90 pixels inside the right edge: f 0.5.
    Rig::Field f = r->render(250);
    ASSERT_EQ(f.result, 0);
    std::vector<Scaled> s = scaled(f);
    // Every character is on the picture: the long line from x 10 to 690,
    // the second box at 410 and 430.
    ASSERT_EQ(s.size(), 37u);
    const Scaled& c = s[31];
    EXPECT_DOUBLE_EQ(c.opacity, 0.5);
    EXPECT_DOUBLE_EQ(c.w, 22 * 0.75);
    EXPECT_DOUBLE_EQ(c.h, 40 * 0.75 * 0.5);
    EXPECT_DOUBLE_EQ(c.x, (22 - 16.5) * 0.5 + 630.0);
    EXPECT_DOUBLE_EQ(c.y, (100.0 + 0 + 30.0 * 0.25 * 0.5) * 0.5);
    EXPECT_EQ(c.mode, 5);
    auto* n31 = reinterpret_cast<Node*>(lstNodeAt(&d.letters, 31));
    EXPECT_DOUBLE_EQ(n31->opacity, 0.5);
    EXPECT_DOUBLE_EQ(n31->scale, 0.75);
    // In the middle: full size, at its place.
    EXPECT_DOUBLE_EQ(s[16].opacity, 1.0);
    EXPECT_DOUBLE_EQ(s[16].x, (16 * 1280 + 46080 - 45440) / 64.0);
    EXPECT_DOUBLE_EQ(s[16].y, 50.0);
    // One field later the page has moved by 181 units (45621 - 45440).
    std::vector<Scaled> next = scaled(r->render(251));
    EXPECT_DOUBLE_EQ(s[16].x - next[16].x, 181.0 / 64.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlBulge, ZonesAndTheirParametersAtEveryField) {
    // One character "A" at pen 0 of a box at x 0, field 720 wide, a clip of
    // 776 fields: travel 46080 + 3584 (box 56 wide), 64 units per field, so
    // on field f the character's left edge is at 720 - f pixels.
    struct Case {
        const char* edgeScale;
        const char* zoneSize;
        int field;
        double opacity;
        double scale;  // < 0: (1 - m) f + m
    };
    const std::vector<Case> cases = {
        {"50", "25", 90, 0.5, 0.75},               // right zone: 90 pixels inside
        {"50", "25", 360, 1.0, 1.0},               // the middle
        {"50", "25", 1, 1.0 - 11456.0 / 11520.0, -1},  // one pixel inside the right edge
        {"50", "25", 720 - 180 + 22 + 90, 0.5, -1},  // left zone: right edge 90 inside
        {"100", "25", 90, 0.5, 1.0},               // fade only
        {"0", "25", 90, 0.5, 0.5},
        {"50", "50", 359, 1.0 - 1.0 / 360.0, -1},  // zones meet in the middle
        {"50", "50", 360, 1.0, 1.0},
        {"50", "50", 360 + 23, 1.0 - 1.0 / 360.0, -1},
        {"50", "0", 1, 1.0, 1.0},                  // no zones
        {"50", "0", 742, 1.0, 1.0},                // wholly left, within its visibility width
        {"50", "10", 743, 1.0 - (72 * 64 + 64.0) / (72 * 64), -1},  // f below 0, as it is drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edgeScale) + " " + c.zoneSize + " " + std::to_string(c.field));
        auto r = rig(cgtest::titleJson({{{0, 0, 56, 40, false, {{"A", 40}}}}}));
        ASSERT_EQ(r->setup(776), 0);
        r->set("edgeScale", c.edgeScale);  // after setup: read at every field
        r->set("zoneSize", c.zoneSize);
        std::vector<Scaled> s = scaled(r->render(static_cast<uint32_t>(c.field)));
        ASSERT_EQ(s.size(), 1u);
        const double m = std::atoi(c.edgeScale) / 100.0;
        const double scale = c.scale >= 0 ? c.scale : (1 - m) * c.opacity + m;
        EXPECT_DOUBLE_EQ(s[0].opacity, c.opacity);
        EXPECT_DOUBLE_EQ(s[0].w, 22 * scale);
        EXPECT_DOUBLE_EQ(s[0].h, 20 * scale);
        EXPECT_DOUBLE_EQ(s[0].x, (22 - 22 * scale) * 0.5 + static_cast<double>(720 - c.field));
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CrawlBulge, ImagesExistWhileOnThePicture) {
    auto r = rig();
    cghostSetFieldSize(200, 50);
    ASSERT_EQ(r->setup(300, 2), 0);
    for (uint32_t f = 0; f < 300; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        int32_t on = 0;
        const int64_t travel = cg::firstNode<Node>(&r->data<Data>().letters)->letter.travel;
        const int64_t shift = travel * f / 300;
        for (auto* n : cg::nodes<Node>(&r->data<Data>().letters)) {
            const bool visible = n->letter.right >= shift && n->letter.left < shift + 200 * 64;
            EXPECT_EQ(n->letter.image != nullptr, visible) << f;
            on += visible;
        }
        EXPECT_EQ(r->liveImages(), on) << f;
        EXPECT_EQ(scaled(field).size(), static_cast<size_t>(on)) << f;
        for (const Scaled& s : scaled(field)) EXPECT_EQ(s.mode, 13);
    }
    // Each character's image was made once and freed once.
    EXPECT_EQ(r->trace().calls("tlCreateLineImage").size(), 37u);
    EXPECT_EQ(r->trace().calls("tlFreeLineImage").size() + static_cast<size_t>(r->liveImages()), 37u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlBulge, FirstFieldAndPagesWithoutCharacters) {
    // Field 0: the page lies just right of the picture; only a character of
    // a box left of the page's origin reaches in.
    auto r = rig(cgtest::titleJson({{{-30, 0, 100, 40, false, {{"ABCD", 40}}}}}));
    ASSERT_EQ(r->setup(100), 0);
    std::vector<Scaled> s = scaled(r->render(0));
    ASSERT_EQ(s.size(), 2u);  // pens -30 and -10 pixels
    EXPECT_DOUBLE_EQ(s[0].x, (22 - s[0].w) * 0.5 + 690.0);
    EXPECT_TRUE(r->cleansUp());

    for (const std::string& title :
         {std::string(R"({"pages":[{"boxes":[]}]})"),
          cgtest::titleJson({{{0, 0, 100, 20, true, {{""}}}, {800, 40, 100, 20, true, {}}}})}) {
        auto e = rig(title);
        ASSERT_EQ(e->setup(100), 0);
        EXPECT_EQ(lstCount(&e->data<Data>().letters), 0);
        for (uint32_t f : {0u, 50u, 99u}) {
            Rig::Field field = e->render(f);
            EXPECT_EQ(field.result, 0);
            EXPECT_TRUE(field.lines.size() == 2u);  // the field fetched and handed back
            EXPECT_TRUE(field.logs.empty());
        }
        EXPECT_TRUE(e->trace().calls("tlBoundingBox").empty());
        EXPECT_TRUE(e->cleansUp());
    }
}

TEST(CrawlBulge, AClipOf200000FieldsCrawlsExactlyToItsEnd) {
    // travel 90880 x field 199999 passes 2^31: shift 90879 on the last field.
    auto r = rig();
    ASSERT_EQ(r->setup(200000), 0);
    for (uint32_t f : {199999u, 100000u, 199999u}) {
        SCOPED_TRACE(f);
        std::vector<Scaled> s = scaled(r->render(f));
        if (f == 100000u) {  // shift 45440 as on field 250 of 500
            EXPECT_EQ(s.size(), 37u);
            continue;
        }
        // Characters 33 and 34 of the long line are still within their
        // visibility width; 33 has wholly left (f below 0), 34 is in the
        // left zone, nearly transparent.
        ASSERT_EQ(s.size(), 2u);
        const double h = 11520;
        const double f33 = 1 - (90879 + h - (33 * 1280 + 46080 + 1408)) / h;
        const double f34 = 1 - (90879 + h - (34 * 1280 + 46080 + 1408)) / h;
        EXPECT_DOUBLE_EQ(s[0].opacity, f33);
        EXPECT_LT(f33, 0.0);
        EXPECT_DOUBLE_EQ(s[1].opacity, f34);
        EXPECT_GT(f34, 0.0);
        EXPECT_DOUBLE_EQ(s[1].x, (22 - s[1].w) * 0.5 + (34 * 1280 + 46080 - 90879) / 64.0);
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlBulge, OutOfOrderFieldsShowWhatInOrderFieldsShow) {
    std::map<uint32_t, std::vector<Scaled>> inOrder;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(300), 0);
        for (uint32_t f = 0; f < 300; ++f) inOrder[f] = scaled(r->render(f));
        EXPECT_TRUE(r->cleansUp());
    }
    auto r = rig();
    ASSERT_EQ(r->setup(300), 0);
    for (uint32_t f : {299u, 0u, 150u, 151u, 10u, 298u, 77u, 200u, 3u, 450u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(scaled(field), inOrder[f % 300]) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CrawlBulge, SetupRefusals) {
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
        {"bounding box", kExample, 500, "tlBoundingBox", 2, 3},
        {"pen position", kExample, 500, "tlPenPosition", 36, 3},
        {"first node", kExample, 500, nullptr, 1, 3},
        {"last node", kExample, 500, nullptr, 37, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(c.title);
        if (c.nth > 0) r->failAt(c.fault, c.nth);
        EXPECT_EQ(r->setup(c.length), -1);
        cg::failNodeAllocation(0);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "crawlbulge", 0x49d));
        EXPECT_EQ(lstCount(&r->data<Data>().letters), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        EXPECT_EQ(r->liveImages(), 0);
        Rig::Field f = r->render(10);  // refused too, without a field
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "crawlbulge", 0x49d));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CrawlBulge, RenderFailures) {
    std::vector<Scaled> whole;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        whole = scaled(r->render(250));
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("letter image");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt("tlCreateLineImage", 5);
        Rig::Field f = r->render(250);
        EXPECT_EQ(f.result, 0);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 4, "crawlbulge", 0x49d));
        std::vector<Scaled> without = whole;
        without.erase(without.begin() + 4);
        EXPECT_EQ(scaled(f), without);
        EXPECT_EQ(scaled(r->render(250)), whole);  // tried again
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("field fetch");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt("opGetField", 1);
        Rig::Field f = r->render(250);
        EXPECT_EQ(f.result, -1);
        EXPECT_TRUE(f.logs.empty());
        EXPECT_TRUE(r->trace().calls("opPutField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("abort");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->render(249);
        cghostAbortAt(250, 10);
        Rig::Field f = r->render(250);
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(scaled(f).size(), 10u);
        EXPECT_EQ(f.lastCalls(1), std::vector<std::string>{"opPutField"});
        EXPECT_EQ(r->liveImages(), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        EXPECT_TRUE(scaled(r->render(251)).empty());  // nothing until the next setup
        EXPECT_TRUE(r->cleansUp());
    }
}

}  // namespace
