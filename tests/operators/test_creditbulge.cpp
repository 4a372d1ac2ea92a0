// Roll with edge scaling: the roll's speed and the line positions, the fade
// and shrink in the edge zones (also without zones), lines made on entry and
// dropped after leaving, long clips, order independence, failure points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "cg/roll.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList lines;
    int32_t clipLength, edgeScale, zoneSize, clipField, rollDistance, frameHeight;
    void* title;
    uint8_t reserved[4];
};

struct Node {
    cg::RollLine line;
    double opacity, scale;
};

// One scaled draw onto the field.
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

// The example: a box from frame line 322 to 1000 (contentBottom 1000), its
// first line "A" (test font size 40: image 22 x 40, offset -1, 0) at the
// box's top, and two more lines further down.
const std::string kExample = cgtest::titleJson({
    {{0, 322, 200, 678, false, {{"A", 40}, {"BC", 40}, {"", 40}, {"D", 40}}}},
    {{0, 0, 100, 20, true, {{"never", 8}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kExample) {
    return std::make_unique<Rig>(GetOperatorInfo, "creditbulge", title);
}

TEST(CreditBulge, TheExampleRollAndItsBottomZone) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    const Data& d = r->data<Data>();
    EXPECT_EQ(d.frameHeight, 576);
    EXPECT_EQ(d.rollDistance, 1576);
    EXPECT_EQ(d.edgeScale, 50);
    EXPECT_EQ(d.zoneSize, 25);

    // Field 125: scroll 394, the picture's top at g = 25216; line "A" has
    // its top 72 frame lines above the picture's bottom edge: f = 0.5.
    // "BC" below it is deeper in the zone (f = 1 - 7168 / 9216).
    Rig::Field f = r->render(125);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(d.clipField, 125);
    std::vector<Scaled> s = scaled(f);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[1].opacity, 1.0 - 7168.0 / 9216.0);
    EXPECT_DOUBLE_EQ(s[0].opacity, 0.5);
    EXPECT_DOUBLE_EQ(s[0].w, 22 * 0.75);
    EXPECT_DOUBLE_EQ(s[0].h, 40 * 0.75 * 0.5);
    EXPECT_DOUBLE_EQ(s[0].x, 10.0 - 22 * 0.75 / 2);  // about the centre, 10 pixels
    EXPECT_DOUBLE_EQ(s[0].y, 252.0);                 // hanging from its top
    EXPECT_EQ(s[0].mode, 5);
    auto* node = cg::firstNode<Node>(&d.lines);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->line.top, (322 + 576) * 64);
    EXPECT_EQ(node->line.x, 640);
    EXPECT_DOUBLE_EQ(node->opacity, 0.5);
    EXPECT_DOUBLE_EQ(node->scale, 0.75);

    // 3.152 frame lines (1.576 field lines) per field while in the middle.
    const std::vector<Scaled> at200 = scaled(r->render(200));
    const std::vector<Scaled> at201 = scaled(r->render(201));
    EXPECT_DOUBLE_EQ(at200[0].opacity, 1.0);
    EXPECT_NEAR(at200[0].y - at201[0].y, 1576.0 / 1000.0, 1e-9);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditBulge, ZonesFadeAndShrinkTowardBothEdges) {
    // One line 40 frame lines high; its opacity and size on a field where
    // its top is t frame lines below the picture's top. Field 288 lines
    // high, clip 576 fields: with contentBottom 576 the page moves two frame
    // lines per field (g = 128 f).
    struct Case {
        const char* edgeScale;
        const char* zoneSize;
        int t;           // frame lines from the picture's top to the line's top
        double opacity;  // expected
        double scale;
    };
    const double zone25 = 144.0, zone50 = 288.0;
    const std::vector<Case> cases = {
        {"50", "25", 288, 1.0, 1.0},                          // the middle
        {"50", "25", 576 - 72, 0.5, 0.75},                    // bottom zone
        {"50", "25", 576, 0.0, 0.5},                          // the bottom edge
        {"50", "25", -40 + 36, 1 - (144 - 36) / zone25, 0},   // top zone
        {"100", "25", 576 - 72, 0.5, 1.0},                    // fade only
        {"0", "25", 576 - 36, 0.25, 0.25},
        {"50", "50", 288, 1.0, 1.0},                          // zones meet: full only across the middle
        {"50", "50", 290, 1 - 2 / zone50, 0},
        {"50", "50", 248 - 2, 1 - 2 / zone50, 0},
        {"50", "0", 500, 1.0, 1.0},                           // no zones
        {"50", "0", 576, 1.0, 1.0},                           // at the bottom edge: no division by 0
        {"50", "0", -40, 1.0, 1.0},                           // at the top edge
        {"50", "0", -44, 1.0, 1.0},                           // just above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edgeScale) + " " + c.zoneSize + " " + std::to_string(c.t));
        // contentBottom 576: a box to frame line 576; its line at top 0.
        auto r = rig(cgtest::titleJson({{{0, 0, 100, 576, false, {{"A", 40}}}}}));
        r->set("edgeScale", c.edgeScale);
        r->set("zoneSize", c.zoneSize);
        ASSERT_EQ(r->setup(576), 0);
        ASSERT_EQ(r->data<Data>().rollDistance, 1152);
        // The line's top is at roll coordinate 576; the picture's top at 2f.
        ASSERT_EQ((576 - c.t) % 2, 0);
        const uint32_t field = static_cast<uint32_t>((576 - c.t) / 2);
        if (field >= 2) r->render(field - 2);  // the line may have entered before
        std::vector<Scaled> s = scaled(r->render(field));
        ASSERT_EQ(s.size(), 1u);
        const double m = std::atoi(c.edgeScale) / 100.0;
        const double scale = c.scale != 0 ? c.scale : (1 - m) * c.opacity + m;
        EXPECT_DOUBLE_EQ(s[0].opacity, c.opacity);
        EXPECT_DOUBLE_EQ(s[0].w, 22 * scale);
        EXPECT_DOUBLE_EQ(s[0].h, 20 * scale);
        EXPECT_DOUBLE_EQ(s[0].y, c.t * 0.5);
        EXPECT_TRUE(std::isfinite(s[0].opacity));
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CreditBulge, LinesAreMadeOnEntryAndDroppedAfterLeaving) {
    auto r = rig();
    ASSERT_EQ(r->setup(500, 2), 0);
    // Line tops at roll lines 898, 938, 1018 ("A", "BC", "D"; the empty
    // line has none); the band [scroll, scroll + 576] takes a line when its
    // top or bottom is in it, the margins keep it 5 lines above and 10 below.
    std::map<int32_t, std::pair<uint32_t, uint32_t>> life;  // lineId -> first, last field in the list
    for (uint32_t f = 0; f < 500; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        const int32_t scroll = static_cast<int32_t>(1576LL * f / 500);
        for (auto* n : cg::nodes<Node>(&r->data<Data>().lines)) {
            const int32_t t = n->line.top >> 6;
            EXPECT_GE(t + 39, scroll - 5) << f;
            EXPECT_LE(t, scroll + 576 + 10) << f;
            auto it = life.find(n->line.lineId);
            if (it == life.end()) life[n->line.lineId] = {f, f};
            else {
                EXPECT_EQ(it->second.second + 1, f) << "a line left and came back";
                it->second.second = f;
            }
        }
        EXPECT_EQ(r->liveImages(), lstCount(&r->data<Data>().lines)) << f;
        for (const Scaled& s : scaled(field)) EXPECT_EQ(s.mode, 13);
    }
    ASSERT_EQ(life.size(), 3u);
    // "A": its top (roll line 898) reaches the band's bottom when scroll is
    // 322 (field 103); it is dropped once 937 < scroll - 5 (field 300).
    EXPECT_EQ(life[0], std::make_pair(103u, 299u));
    EXPECT_EQ(life.count(2), 0u);  // the empty line is never made
    EXPECT_EQ(life.count(3), 1u);
    EXPECT_EQ(r->trace().calls("tlCreateLineImage").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditBulge, EdgeCasesOfThePage) {
    // A page without boxes moves one picture height and draws nothing.
    {
        auto r = rig(R"({"pages":[{"boxes":[]}]})");
        ASSERT_EQ(r->setup(100), 0);
        EXPECT_EQ(r->data<Data>().rollDistance, 576);
        for (uint32_t f : {0u, 50u, 99u}) {
            Rig::Field field = r->render(f);
            EXPECT_EQ(field.result, 0);
            EXPECT_TRUE(field.draws.empty());
            EXPECT_TRUE(field.logs.empty());
        }
        EXPECT_TRUE(r->cleansUp());
    }
    // Field 0: the page's top is at the picture's bottom edge; a line taller
    // than the picture (top above, bottom below) is never added.
    {
        // A picture 200 frame lines high and a line 400 high.
        auto r = rig(cgtest::titleJson({{{0, 0, 100, 500, false, {{"A", 40}, {"T", 400}}}}}));
        cghostSetFieldSize(720, 100);
        ASSERT_EQ(r->setup(100), 0);
        EXPECT_EQ(r->data<Data>().rollDistance, 700);
        Rig::Field first = r->render(0);
        std::vector<Scaled> s = scaled(first);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_DOUBLE_EQ(s[0].y, 100.0);
        EXPECT_DOUBLE_EQ(s[0].opacity, 0.0);
        EXPECT_DOUBLE_EQ(s[0].w, 22 * 0.5);
        // At field 50 (scroll 350) the tall line's top (240) is above and its
        // bottom (640) below the band.
        EXPECT_TRUE(scaled(r->render(50)).empty());
        for (auto* n : cg::nodes<Node>(&r->data<Data>().lines)) EXPECT_NE(n->line.lineId, 1);
        EXPECT_TRUE(r->cleansUp());
    }
    // The lowest box is not the last: contentBottom comes from the last box,
    // and the lower box is still in the picture on the clip's last field.
    {
        auto r = rig(cgtest::titleJson({{{0, 300, 100, 40, false, {{"LOW", 40}}},
                                         {0, 0, 100, 40, false, {{"TOP", 40}}}}}));
        ASSERT_EQ(r->setup(100), 0);
        EXPECT_EQ(r->data<Data>().rollDistance, 40 + 576);
        // Last field: scroll 609; "TOP" is leaving at the top edge, "LOW"
        // (top 876) still stands in the picture.
        Rig::Field last = r->render(99);
        const double g = 616 * 64.0 * 99 / 100;
        std::vector<Scaled> s = scaled(last);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_DOUBLE_EQ(s[0].y, ((876 * 64 - g) / 64.0) * 0.5);
        EXPECT_GT(s[0].y, 100.0);
        EXPECT_LT(s[1].y, 0.0);
        EXPECT_TRUE(r->cleansUp());
    }
    // Lines are drawn in the order they came into the picture: played from
    // the start, "TOP" (second in the page, higher up) comes in on field 0,
    // "LOW" much later, and on the last field "TOP" is drawn first.
    {
        auto r = rig(cgtest::titleJson({{{0, 300, 100, 40, false, {{"LOW", 40}}},
                                         {0, 0, 100, 40, false, {{"TOP", 40}}}}}));
        ASSERT_EQ(r->setup(100), 0);
        for (uint32_t f = 0; f < 99; ++f) r->render(f);
        std::vector<Scaled> s = scaled(r->render(99));
        ASSERT_EQ(s.size(), 2u);
        EXPECT_LT(s[0].y, 0.0);    // "TOP"
        EXPECT_GT(s[1].y, 100.0);  // "LOW"
        auto* first = cg::firstNode<Node>(&r->data<Data>().lines);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->line.lineId, 1);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CreditBulge, TheHorizontalCentreInWholePixels) {
    // A line is scaled about its centre taken in whole pixels, truncated
    // toward zero: box x + offsetX + half the image width, then half the
    // scaled width to its left. The test font at size 42 gives "A" an
    // image 23 pixels wide (offset -1), at size 40 one 22 wide.
    struct Case {
        int boxX;
        int size;
        int32_t centre;  // 1/64 pixel
        double x;        // at full size
    };
    const std::vector<Case> cases = {
        {0, 40, 640, 10 - 11.0},                 // even width: a whole pixel
        {3, 42, 192 - 64 + 23 * 32, 13 - 11.5},  // odd width: 13.5 truncated
        {-20, 42, -1280 - 64 + 23 * 32, -9 - 11.5},  // -9.5 truncated toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxX);
        // As in the zone cases: on field 144 the line's top is in the middle
        // of the picture, drawn at full size.
        auto r = rig(cgtest::titleJson({{{c.boxX, 0, 100, 576, false, {{"A", c.size}}}}}));
        ASSERT_EQ(r->setup(576), 0);
        std::vector<Scaled> s = scaled(r->render(144));
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(cg::firstNode<Node>(&r->data<Data>().lines)->line.x, c.centre);
        EXPECT_DOUBLE_EQ(s[0].opacity, 1.0);
        EXPECT_DOUBLE_EQ(s[0].x, c.x);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CreditBulge, AClipOf200000FieldsRollsExactlyToItsEnd) {
    // contentBottom 12000: rollDistance 12576 x field 199999 passes 2^31.
    // The last line's bottom (the 100th slot of its box) is the content
    // bottom.
    std::vector<cgtest::LineSpec> lines(99, cgtest::LineSpec{"", 40});
    lines.push_back({"LAST", 40});
    auto r = rig(cgtest::titleJson({{{0, 4000, 100, 3900, false, {{"FIRST", 40}}},
                                     {0, 8000, 100, 4000, false, lines}}}));
    ASSERT_EQ(r->setup(200000), 0);
    ASSERT_EQ(r->data<Data>().rollDistance, 12576);
    for (uint32_t f : {199999u, 199998u, 70000u, 199999u}) {
        SCOPED_TRACE(f);
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        const double g = 12576 * 64.0 * f / 200000;
        std::vector<Scaled> s = scaled(field);
        if (f == 70000u) {
            // scroll 4401: "FIRST" (top 4576) stands in the picture's middle.
            ASSERT_EQ(s.size(), 1u);
            EXPECT_DOUBLE_EQ(s[0].y, ((4576 * 64 - g) / 64.0) * 0.5);
            EXPECT_DOUBLE_EQ(s[0].opacity, 1.0);
            continue;
        }
        // "LAST" (top 12536) has just left through the top edge: drawn
        // above the picture, in the top zone, nearly transparent.
        ASSERT_EQ(s.size(), 1u);
        EXPECT_DOUBLE_EQ(s[0].y, ((12536 * 64 - g) / 64.0) * 0.5);
        const double h = 25 * 576 * 64.0 / 100.0;
        EXPECT_DOUBLE_EQ(s[0].opacity, 1.0 - ((g + h) - 12576 * 64) / h);
        EXPECT_GT(s[0].opacity, 0.0);
        EXPECT_LT(s[0].opacity, 0.01);
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditBulge, OutOfOrderFieldsShowWhatInOrderFieldsShow) {
    // The same lines at the same places and sizes; after a jump they may be
    // drawn in another order (lines are appended as they come in), which
    // does not change the picture of lines that do not overlap.
    const auto sorted = [](std::vector<Scaled> v) {
        std::sort(v.begin(), v.end(), [](const Scaled& a, const Scaled& b) {
            return std::tie(a.y, a.x) < std::tie(b.y, b.x);
        });
        return v;
    };
    std::map<uint32_t, std::vector<Scaled>> inOrder;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(400), 0);
        for (uint32_t f = 0; f < 400; ++f) inOrder[f] = sorted(scaled(r->render(f)));
        EXPECT_TRUE(r->cleansUp());
    }
    auto r = rig();
    ASSERT_EQ(r->setup(400), 0);
    for (uint32_t f : {399u, 0u, 200u, 201u, 120u, 398u, 5u, 250u, 250u, 130u, 999u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(sorted(scaled(field)), inOrder[f % 400]) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditBulge, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        const char* fault;
        int severity;
    };
    const std::vector<Case> cases = {
        {"no title", "", 500, nullptr, 3},
        {"clip of no fields", kExample, 0, nullptr, 4},
        {"clip too long for a signed length", kExample, 0x80000000u, nullptr, 4},
        {"no first page", R"({"pages":[]})", 500, nullptr, 3},
        {"no field-sized image", kExample, 500, "opAllocImage", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(c.title);
        if (c.fault != nullptr) r->failAt(c.fault, 1);
        EXPECT_EQ(r->setup(c.length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "creditbulge", 0x499));
        EXPECT_EQ(r->liveImages(), 0);
        Rig::Field f = r->render(10);  // refused too, without a field
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "creditbulge", 0x499));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CreditBulge, RenderFailures) {
    // Field 200: scroll 630; lines "A", "BC" and "D" come into the list.
    {
        SCOPED_TRACE("second node");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(nullptr, 2);
        Rig::Field f = r->render(200);
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "creditbulge", 0x499));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(lstCount(&r->data<Data>().lines), 1);  // the first stays
        EXPECT_EQ(r->liveImages(), 1);
        Rig::Field next = r->render(200);
        EXPECT_EQ(next.result, 0);
        EXPECT_EQ(scaled(next).size(), 3u);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("line image");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt("tlCreateLineImage", 1);
        Rig::Field f = r->render(200);
        EXPECT_EQ(f.result, 0);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 4, "creditbulge", 0x499));
        EXPECT_EQ(scaled(f).size(), 2u);  // "BC" and "D"
        EXPECT_EQ(cg::liveNodeCount(), 2);
        // Tried again, and drawn last: it came into the list last.
        const std::vector<Scaled> again = scaled(r->render(200));
        ASSERT_EQ(again.size(), 3u);
        EXPECT_LT(again[0].y, again[1].y);  // "BC", "D"
        EXPECT_LT(again[2].y, again[0].y);  // "A", above them
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("field fetch");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt("opGetField", 1);
        Rig::Field f = r->render(200);
        EXPECT_EQ(f.result, -1);
        EXPECT_TRUE(f.logs.empty());
        EXPECT_TRUE(r->trace().calls("opPutField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("abort");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        cghostAbortAt(200, 1);
        Rig::Field f = r->render(200);
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(scaled(f).size(), 1u);  // stopped after the first line
        EXPECT_EQ(f.lastCalls(1), std::vector<std::string>{"opPutField"});
        EXPECT_EQ(r->liveImages(), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        // The next field adds its lines again.
        EXPECT_EQ(scaled(r->render(201)).size(), 3u);
        EXPECT_TRUE(r->cleansUp());
    }
}

}  // namespace
