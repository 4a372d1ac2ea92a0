// Sliding lines: the staggered windows of the lines, the eight direction
// vectors and their fractions per field, the direction read on every field,
// the edge timings, every failure point and rendering out of order.
#include <gtest/gtest.h>

#include <tuple>

#include "cg/elements.h"
#include "cg/stagger.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::BoxSpec;
using cgtest::LineSpec;
using cgtest::PageSpec;
using cgtest::Rig;

// The operator's private record and line node as the host sees them.
struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, pageField, phaseSpan, lineSpan;
    void* title;
};
struct Node {
    cg::ElementNode element;
    cg::StaggerWindow window;
};

// A page of n two-letter lines, `perBox` lines to a box, boxes stacked.
PageSpec linesPage(int n, int perBox = 12) {
    PageSpec page;
    for (int i = 0; i < n; ++i) {
        if (i % perBox == 0) page.push_back(BoxSpec{20, 110 * (i / perBox), 200, 100, true, {}});
        page.back().lines.push_back(LineSpec{std::string(1, static_cast<char>('A' + i % 26)) + "x"});
    }
    if (page.empty()) page.push_back(BoxSpec{20, 0, 200, 100, true, {}});
    return page;
}

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "rowglide", title);
}

// Writes a direction value into the descriptor as it stands, also one outside
// the list that the host's own parameter setting would refuse.
void writeDirection(int32_t value) {
    for (const OperatorTag* t = GetOperatorInfo(); t->tag != 0; ++t)
        if (t->tag == CG_TAG(0x06))
            reinterpret_cast<ChoiceDescriptor*>(t->value)->value = value;
}

std::vector<cg::StaggerWindow> windows(Rig& r) {
    std::vector<cg::StaggerWindow> out;
    for (Node* n : cg::nodes<Node>(&r.data<Data>().lines)) out.push_back(n->window);
    return out;
}

// Where line i stands (its draw position with no motion), from its image.
struct Place {
    double x, y;
    int32_t offsetX, offsetY, areaHeight;
};
std::vector<Place> places(Rig& r, const std::vector<std::pair<int, int>>& boxOfLine) {
    std::vector<Place> out;
    auto made = r.trace().calls("tlCreateLineImage");
    for (size_t i = 0; i < made.size() && i < boxOfLine.size(); ++i) {
        const auto& m = made[i];
        const int32_t ox = m["offsetX"], oy = m["offsetY"];
        out.push_back({boxOfLine[i].first + ox * 1.0, boxOfLine[i].second / 2.0 + oy / 2.0, ox, oy,
                       m["areaHeight"]});
    }
    return out;
}

TEST(RowGlide, ExampleOfFiveLinesSlidingRight) {
    auto r = rig(cgtest::titleJson({linesPage(5), linesPage(1)}));
    r->set("lineTime", "10");
    r->set("direction", "2");
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().lineSpan, 20);

    Rig::Field first = r->render(0);
    ASSERT_EQ(first.result, 0);
    const std::vector<std::tuple<int, int, int, int>> want = {
        {0, 19, 200, 219}, {7, 26, 207, 226}, {14, 33, 214, 233}, {21, 40, 221, 240},
        {28, 47, 228, 247}};
    auto got = windows(*r);
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::make_tuple(got[i].inStart, got[i].inEnd, got[i].outStart, got[i].outEnd),
                  want[i])
            << i;

    const auto place = places(*r, {{20, 0}, {20, 0}, {20, 0}, {20, 0}, {20, 0}});
    ASSERT_EQ(place.size(), 5u);
    // The first line: 720 pixels left on field 0, 684 on field 1, 36 on
    // field 19, in place on 20 and 200, 36 and 684 pixels right on 201 and 219.
    struct Spot {
        uint32_t f;
        double dx;
    };
    for (const Spot& s : {Spot{0, -720}, Spot{1, -684}, Spot{19, -36}, Spot{20, 0}, Spot{120, 0},
                          Spot{200, 0}, Spot{201, 36}, Spot{219, 684}}) {
        auto lines = r->render(s.f).of("line");
        ASSERT_FALSE(lines.empty()) << s.f;
        EXPECT_DOUBLE_EQ(lines[0].x, place[0].x + s.dx) << s.f;
        EXPECT_DOUBLE_EQ(lines[0].y, place[0].y) << s.f;
    }
    EXPECT_EQ(r->render(220).of("line").size(), 4u);  // the first line has gone

    // Every field of the page: which lines are drawn and where.
    for (uint32_t f = 0; f < 250; ++f) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.of("box").size(), 1u);
        auto lines = field.of("line");
        size_t k = 0;
        for (size_t i = 0; i < 5; ++i) {
            const auto [inStart, inEnd, outStart, outEnd] = want[i];
            const int fi = static_cast<int>(f);
            if (fi < inStart || fi > outEnd) continue;
            double dx = 0;
            if (fi <= inEnd) dx = -720.0 * (inEnd - fi + 1) / 20.0;
            if (fi >= outStart) dx = 720.0 * (fi - outStart) / 20.0;
            ASSERT_LT(k, lines.size()) << f;
            EXPECT_DOUBLE_EQ(lines[k].x, place[i].x + dx) << f << " line " << i;
            EXPECT_DOUBLE_EQ(lines[k].y, place[i].y) << f << " line " << i;
            EXPECT_DOUBLE_EQ(lines[k].opacity, 1.0);
            ++k;
        }
        EXPECT_EQ(k, lines.size()) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowGlide, EveryDirectionsVectors) {
    // One line 40 pixels into its box and 30 frame lines down (the second of
    // two 30-line-high lines in a centred box): X, Y and h all differ.
    const std::string title = cgtest::titleJson(
        {{{100, 60, 300, 80, true, {{"ab", 30}, {"cd", 30, "center"}}}}, linesPage(1)});
    const double W = 720, H = 288;
    struct Case {
        int32_t direction;
        // Vin and Vout as multiples of W, H, X, Y and h: {W, X, Y, h, H} weights.
        double in[2][5], out[2][5];
    };
    // dx = a*W + b*X, dy = c*Y + e*h + g*H.
    const std::vector<Case> cases = {
        {0, {{0, 0, 0, 0, 0}, {0, 0, 1, 1, 0}}, {{0, 0, 0, 0, 0}, {0, 0, -1, -1, 0}}},
        {1, {{-1, 0, 0, 0, 0}, {0, 0, 1, 1, 0}}, {{1, 0, 0, 0, 0}, {0, 0, -1, -1, 0}}},
        {2, {{-1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {3, {{-1, 0, 0, 0, 0}, {0, 0, -1, -1, 0}}, {{1, 0, 0, 0, 0}, {0, 0, 1, 1, 0}}},
        {4, {{0, 0, 0, 0, 0}, {0, 0, -1, -1, 0}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}}},
        {5, {{1, -1, 0, 0, 0}, {0, 0, -1, 0, 0}}, {{-1, 0, 0, 0, 0}, {0, 0, 0, 0, 1}}},
        {6, {{1, -1, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{-1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {7, {{1, -1, 0, 0, 0}, {0, 0, 1, 1, 0}}, {{-1, 0, 0, 0, 0}, {0, 0, -1, -1, 0}}},
        {8, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {-1, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {1000, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        auto r = rig(title);
        r->set("lineTime", "10");  // 20-field slides; two lines: windows 0-19 / 20-39 etc.
        writeDirection(c.direction);
        ASSERT_EQ(r->setup(500), 0);
        Rig::Field f0 = r->render(20);
        const auto p = places(*r, {{100, 60}, {100, 60}})[1];
        ASSERT_EQ(p.offsetY, 30);
        ASSERT_GT(p.offsetX, 0);
        auto vec = [&](const double (&v)[2][5]) {
            return std::make_pair(v[0][0] * W + v[0][1] * p.offsetX,
                                  v[1][2] * p.offsetY + v[1][3] * p.areaHeight + v[1][4] * H);
        };
        const auto in = vec(c.in), out = vec(c.out);
        const auto w = windows(*r)[1];
        ASSERT_EQ(w.inStart, 20);
        ASSERT_EQ(w.outEnd, 249);
        // On inStart the whole Vin; on the field before inEnd + 1, 1/20 of it.
        auto second = [&](uint32_t f) { return r->render(f).of("line").back(); };
        EXPECT_DOUBLE_EQ(f0.of("line").back().x, p.x + in.first);
        EXPECT_DOUBLE_EQ(f0.of("line").back().y, p.y + in.second);
        EXPECT_DOUBLE_EQ(second(39).x, p.x + in.first / 20.0);
        EXPECT_DOUBLE_EQ(second(39).y, p.y + in.second / 20.0);
        EXPECT_DOUBLE_EQ(second(40).x, p.x);
        EXPECT_DOUBLE_EQ(second(230).y, p.y);  // outStart: in place
        // On outEnd 19/20 of Vout, in the field's own picture size.
        EXPECT_DOUBLE_EQ(second(249).x, p.x + out.first * 19 / 20.0);
        EXPECT_DOUBLE_EQ(second(249).y, p.y + out.second * 19 / 20.0);
        EXPECT_TRUE(r->render(19).of("line").size() == 1u);  // outside its window: not drawn
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowGlide, DirectionIsReadOnEveryFieldWithoutRebuild) {
    auto r = rig(cgtest::titleJson({linesPage(1), linesPage(1)}));
    r->set("lineTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field a = r->render(0);  // up: Y + h below its place
    const auto p = places(*r, {{20, 0}})[0];
    EXPECT_DOUBLE_EQ(a.of("line")[0].x, p.x);
    EXPECT_DOUBLE_EQ(a.of("line")[0].y, p.y + p.offsetY + p.areaHeight);
    r->set("direction", "6");  // left: from W - X to the right
    Rig::Field b = r->render(1);
    EXPECT_FALSE(b.built());
    EXPECT_DOUBLE_EQ(b.of("line")[0].x, p.x + (720.0 - p.offsetX) * 19 / 20.0);
    EXPECT_DOUBLE_EQ(b.of("line")[0].y, p.y);
    r->set("direction", "4");  // down: exits to the field's bottom, H = 288
    EXPECT_DOUBLE_EQ(r->render(249).of("line")[0].y, p.y + 288.0 * 19 / 20.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowGlide, SpanEdgeCases) {
    {
        // lineTime 0: windows 0-0 and 249-249; the whole Vin on field 0, in
        // place on the last field, standing in between.
        auto r = rig(cgtest::titleJson({linesPage(3), linesPage(1)}));
        r->set("lineTime", "0");
        r->set("direction", "2");
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(r->data<Data>().lineSpan, 0);
        Rig::Field f0 = r->render(0);
        for (const auto& w : windows(*r))
            EXPECT_EQ(std::make_tuple(w.inStart, w.inEnd, w.outStart, w.outEnd),
                      std::make_tuple(0, 0, 249, 249));
        const auto p = places(*r, {{20, 0}, {20, 0}, {20, 0}});
        for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(f0.of("line")[i].x, p[i].x - 720);
        for (uint32_t f : {1u, 100u, 249u}) {
            auto lines = r->render(f).of("line");
            ASSERT_EQ(lines.size(), 3u);
            for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(lines[i].x, p[i].x) << f;
        }
    }
    {
        // phaseTime 0 does the same through the phase span; a single line on
        // page 2 with lineTime 25: in 0-49, out 200-249.
        auto r = rig(cgtest::titleJson({linesPage(2), linesPage(1)}));
        r->set("phaseTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(r->data<Data>().phaseSpan, 0);
        EXPECT_EQ(r->data<Data>().lineSpan, 0);
        r->render(0);
        EXPECT_EQ(windows(*r)[1].outStart, 249);
        EXPECT_EQ(r->cleanup(), 0);
        r->set("phaseTime", "25");
        ASSERT_EQ(r->setup(500), 0);
        r->render(250);
        auto w = windows(*r);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(std::make_tuple(w[0].inStart, w[0].inEnd, w[0].outStart, w[0].outEnd),
                  std::make_tuple(0, 49, 200, 249));
    }
    {
        // A phase time over a quarter of the page caps the phase at half a page.
        auto r = rig(cgtest::titleJson({linesPage(1)}));
        r->set("phaseTime", "70");
        r->set("lineTime", "300");
        ASSERT_EQ(r->setup(250), 0);
        EXPECT_EQ(r->data<Data>().phaseSpan, 125);
        EXPECT_EQ(r->data<Data>().lineSpan, 125);
    }
    {
        // A page whose boxes hold no characters: only the backgrounds.
        const std::string empty = cgtest::titleJson(
            {{{0, 0, 100, 40, true, {{""}}}, {0, 50, 100, 40, true, {}}}, linesPage(1)});
        auto r = rig(empty);
        ASSERT_EQ(r->setup(500), 0);
        for (uint32_t f : {0u, 100u, 249u}) {
            Rig::Field field = r->render(f);
            EXPECT_TRUE(field.of("line").empty()) << f;
            EXPECT_EQ(field.of("box").size(), 2u) << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowGlide, LinesInReadingOrderAnEmptyLineTakesOnlyItsSlot) {
    // Box 0: AB, an empty line, CD; box 1: EF. Three line nodes in reading
    // order, each at its box plus its offset; CD lies two slots below AB.
    const std::string title = cgtest::titleJson(
        {{{16, 40, 200, 60, true, {{"AB"}, {""}, {"CD"}}}, {300, 121, 200, 60, false, {{"EF"}}}},
         linesPage(1)});
    auto r = rig(title);
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field field = r->render(120);  // all standing
    const auto p = places(*r, {{16, 40}, {16, 40}, {300, 121}});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].offsetY - p[0].offsetY, 16);  // size-8 lines: two slots of 8
    auto lines = field.of("line");
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(lines[i].x, p[i].x) << i;
        // Box y 121 frame lines: 60.5 field lines (3872 units).
        EXPECT_DOUBLE_EQ(lines[i].y, (i < 2 ? 20.0 : 3872 / 64.0) + p[i].offsetY / 2.0) << i;
    }
    EXPECT_EQ(windows(*r).size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowGlide, SetupRefusalsAndTheTitleHandle) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        int severity;
    };
    const std::string two = cgtest::titleJson({linesPage(1), linesPage(1)});
    for (const Case& c : {Case{"no title", "", 500, 3}, Case{"no pages", R"({"pages":[]})", 500, 4},
                          Case{"fewer fields than pages", two, 1, 4}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "rowglide", 0x48a)) << c.what;
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(two);
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().title, static_cast<void*>(r->title()));
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->data<Data>().title, nullptr);
    EXPECT_EQ(r->data<Data>().currentPage, -1);
}

TEST(RowGlide, MissingPageIsLoggedAndTheFieldStillHandedBack) {
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(4)}));
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field missing = r->render(500);
    EXPECT_EQ(missing.result, 0);
    EXPECT_TRUE(missing.draws.empty());
    ASSERT_EQ(missing.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(missing.logs[0], 3, "rowglide", 0x48a));
    EXPECT_EQ(missing.lastCalls(2), (std::vector<std::string>{"opGetField", "opPutField"}));
    EXPECT_TRUE(r->render(260).built());
    EXPECT_TRUE(r->cleansUp());
}

// Page 1: box 0 with lines AB and CD, box 1 with line EF. Node allocations in
// order: box 0, AB, CD, box 1, EF; box images 1 and 2; line images 1 to 3.
const std::string kFailTitle = cgtest::titleJson(
    {{{0, 0, 200, 40, true, {{"AB"}, {"CD"}}}, {0, 60, 200, 40, true, {{"EF"}}}}, linesPage(1)});

TEST(RowGlide, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null: the nth node allocation
        int32_t nth;
        size_t boxesAfter;  // drawn on the next field of the page
        size_t linesAfter;
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"first line node", nullptr, 2, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"last line node", nullptr, 5, 0, 0,
         {"tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage", "tlFreeBoxImage",
          "loggerMessage"}},
        {"second line image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(150);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "rowglide", 0x48a));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);

        // Same page: not retried; what was built is timed as a page of its own
        // lines (two lines: both standing on field 151, where untimed nodes
        // would not be drawn at all).
        Rig::Field next = r->render(151);
        EXPECT_EQ(next.result, 0);
        EXPECT_FALSE(next.built());
        EXPECT_TRUE(next.logs.empty());
        EXPECT_EQ(next.of("box").size(), c.boxesAfter);
        EXPECT_EQ(next.of("line").size(), c.linesAfter);

        EXPECT_TRUE(r->render(250).built());
        EXPECT_TRUE(r->cleansUp());
        EXPECT_EQ(cghostMisuseCount(), 0);
    }
}

TEST(RowGlide, FieldFetchFailureAndNoAbortPolls) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(0);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    cghostAbortAt(120, 1);
    Rig::Field next = r->render(120);  // the page stays built; aborts are not polled
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("line").size(), 3u);
    EXPECT_TRUE(r->trace().calls("opChkAbort").empty());
    EXPECT_TRUE(r->cleansUp());
}

// Boxes, standing lines and sliding lines all go onto the field in the
// compose mode of flags bit 1.
TEST(RowGlide, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(cgtest::titleJson({linesPage(5), linesPage(1)}));
        r->set("lineTime", "10");
        r->set("direction", "3");
        ASSERT_EQ(r->setup(500, flags), 0);
        // Field 30: lines 0 and 1 stand, 2 to 4 slide in; field 210: lines 0
        // and 1 slide out, 2 to 4 stand.
        for (uint32_t f : {30u, 210u}) {
            Rig::Field field = r->render(f);
            ASSERT_EQ(field.draws.size(), 6u) << f;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags << " " << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowGlide, OutOfOrderRenderingDrawsTheSame) {
    using Seen = std::vector<std::tuple<std::string, double, double, double, int32_t>>;
    auto seen = [](const Rig::Field& field) {
        Seen out;
        for (const auto& d : field.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
        return out;
    };
    const std::string title = cgtest::titleJson({linesPage(3), linesPage(5, 2)});
    const std::vector<uint32_t> order = {260, 30, 30, 499, 0, 120, 250, 249, 300, 5, 210, 488};

    auto inOrder = rig(title);
    inOrder->set("direction", "7");
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::vector<Seen> expected(500);
    for (uint32_t f = 0; f < 500; ++f) expected[f] = seen(inOrder->render(f));

    auto jumping = rig(title);
    jumping->set("direction", "7");
    ASSERT_EQ(jumping->setup(500, 2), 0);
    for (uint32_t f : order) {
        Rig::Field field = jumping->render(f);
        EXPECT_EQ(field.result, 0) << f;
        EXPECT_EQ(seen(field), expected[f]) << f;
    }
    EXPECT_TRUE(jumping->cleansUp());
}

}  // namespace
