// Line dissolve: the slot of each line's fade-in and its shortening on crowded
// pages, the common fade-out, reading order and positions, the parameters'
// read times, every failure point and rendering out of order.
#include <gtest/gtest.h>

#include <tuple>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::BoxSpec;
using cgtest::LineSpec;
using cgtest::PageSpec;
using cgtest::Rig;

// The operator's private record as the host sees it.
struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, exitSpan, lineStep, pageField;
};

// A page of n one-letter-pair lines, `perBox` lines to a box, boxes stacked.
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
    return std::make_unique<Rig>(GetOperatorInfo, "rowdissolve", title);
}

// Opacity of line i on field f of a 250-field page whose fade-out covers
// fields 200-249, with fade-in slots of `step` fields; -1: not drawn.
double exampleOpacity(int f, int i, int step) {
    if (f < i * step) return -1.0;
    if (f < (i + 1) * step) return (f - i * step) / static_cast<double>(step);
    if (f >= 200) return (250 - f) / 50.0;
    return 1.0;
}

TEST(RowDissolve, ExampleOfThreeAndFourLinePages) {
    // Page 1: three lines in one box; page 2: four lines in two boxes.
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(4, 2)}));
    ASSERT_EQ(r->setup(500), 0);  // 250 fields per page; both parameters 25 frames
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_EQ(r->data<Data>().exitSpan, 50);

    struct Page {
        uint32_t first;
        size_t lines, boxes;
        int32_t step;
    };
    for (const Page& p : {Page{0, 3, 1, 50}, Page{250, 4, 2, 40}}) {
        for (int f = 0; f < 250; ++f) {
            Rig::Field field = r->render(p.first + static_cast<uint32_t>(f));
            ASSERT_EQ(field.result, 0);
            EXPECT_TRUE(field.logs.empty());
            EXPECT_EQ(field.built(), f == 0) << f;
            auto boxes = field.of("box");
            ASSERT_EQ(boxes.size(), p.boxes) << f;
            for (const auto& b : boxes) EXPECT_DOUBLE_EQ(b.opacity, 1.0) << f;
            auto lines = field.of("line");
            size_t drawn = 0;
            for (size_t i = 0; i < p.lines; ++i) {
                const double want = exampleOpacity(f, static_cast<int>(i), p.step);
                if (want < 0) continue;
                ASSERT_LT(drawn, lines.size()) << f;
                EXPECT_DOUBLE_EQ(lines[drawn++].opacity, want) << "field " << f << " line " << i;
            }
            EXPECT_EQ(lines.size(), drawn) << f;
            if (f == 0) {
                EXPECT_EQ(r->data<Data>().lineStep, p.step);
            }
        }
    }

    // The example's windows, spot by spot: first draw at opacity 0, last fade-in
    // field, first field of the stand, the fade-out's first and last fields.
    struct Spot {
        uint32_t position;
        size_t line;
        double opacity;
    };
    for (const Spot& s : {Spot{0, 0, 0.0}, Spot{49, 0, 0.98}, Spot{50, 0, 1.0}, Spot{50, 1, 0.0},
                          Spot{99, 1, 0.98}, Spot{100, 2, 0.0}, Spot{149, 2, 0.98},
                          Spot{150, 2, 1.0}, Spot{199, 2, 1.0}, Spot{200, 0, 1.0},
                          Spot{249, 2, 0.02}, Spot{250 + 39, 0, 39 / 40.0},
                          Spot{250 + 120, 3, 0.0}, Spot{250 + 159, 3, 39 / 40.0},
                          Spot{250 + 160, 3, 1.0}, Spot{250 + 249, 3, 0.02}}) {
        auto lines = r->render(s.position).of("line");
        ASSERT_GT(lines.size(), s.line) << s.position;
        EXPECT_DOUBLE_EQ(lines[s.line].opacity, s.opacity) << s.position;
    }
    EXPECT_EQ(r->render(249).of("line").size(), 3u);
    EXPECT_EQ(r->render(250 + 119).of("line").size(), 3u);

    EXPECT_TRUE(r->cleansUp());
}

TEST(RowDissolve, LineStepAndExitSpan) {
    struct Case {
        uint32_t length;  // two pages
        const char* phaseTime;
        const char* lineTime;
        int lines;  // on page 1
        int32_t exitSpan, lineStep;
    };
    const std::vector<Case> cases = {
        {500, "25", "25", 3, 50, 50},    // 4 * 50 + 50 = 250 still fits
        {500, "25", "25", 4, 50, 40},    // 200 / 5
        {500, "25", "0", 3, 50, 1},      // no lineTime: one field
        {500, "0", "25", 4, 0, 50},      // no fade-out: 5 * 50 fits exactly
        {500, "0", "300", 1, 0, 125},    // 250 / 2
        {500, "25", "300", 0, 50, 200},  // no lines: one slot takes all the room
        {500, "300", "25", 3, 250, 1},   // fade-out over the whole page
        {22, "5", "25", 2, 10, 1},       // one field of room left
        {24, "5", "25", 1, 10, 1},       // two fields of room, two slots
        {20, "2", "25", 12, 4, 1},       // 6 / 13 rounds to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " " << c.phaseTime << " " << c.lineTime
                                          << " " << c.lines);
        auto r = rig(cgtest::titleJson({linesPage(c.lines), linesPage(1)}));
        r->set("phaseTime", c.phaseTime);
        r->set("lineTime", c.lineTime);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().exitSpan, c.exitSpan);
        EXPECT_EQ(r->render(0).result, 0);
        EXPECT_EQ(lstCount(&r->data<Data>().lines), c.lines);
        EXPECT_EQ(r->data<Data>().lineStep, c.lineStep);
        EXPECT_EQ(r->cleanup(), 0);
        EXPECT_EQ(r->liveImages(), 0);
    }
}

// The draws of lines on field f: opacities in list order.
std::vector<double> lineOpacities(Rig& r, uint32_t position) {
    std::vector<double> out;
    for (const auto& d : r.render(position).of("line")) out.push_back(d.opacity);
    return out;
}

TEST(RowDissolve, EdgeTimings) {
    using V = std::vector<double>;
    {
        // lineTime 0, no fade-out: each line one field after the other, invisible
        // on its first field and opaque from the next; opaque to the last field.
        auto r = rig(cgtest::titleJson({linesPage(3), linesPage(1)}));
        r->set("phaseTime", "0");
        r->set("lineTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(lineOpacities(*r, 0), (V{0.0}));
        EXPECT_EQ(lineOpacities(*r, 1), (V{1.0, 0.0}));
        EXPECT_EQ(lineOpacities(*r, 2), (V{1.0, 1.0, 0.0}));
        EXPECT_EQ(lineOpacities(*r, 3), (V{1.0, 1.0, 1.0}));
        EXPECT_EQ(lineOpacities(*r, 249), (V{1.0, 1.0, 1.0}));
    }
    {
        // Fade-out over the whole page: started lines at (250 - f) / 250, line f
        // itself at 0.
        auto r = rig(cgtest::titleJson({linesPage(3), linesPage(1)}));
        r->set("phaseTime", "300");
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(lineOpacities(*r, 0), (V{0.0}));
        EXPECT_EQ(lineOpacities(*r, 1), (V{249 / 250.0, 0.0}));
        EXPECT_EQ(lineOpacities(*r, 2), (V{248 / 250.0, 248 / 250.0, 0.0}));
        EXPECT_EQ(lineOpacities(*r, 249), (V{1 / 250.0, 1 / 250.0, 1 / 250.0}));
    }
    {
        // Ten fields per page, fade-out over fields 6-9, twelve lines: one field
        // per slot; a slot inside the fade-out is drawn at 0, lines 10 and 11
        // never appear.
        auto r = rig(cgtest::titleJson({linesPage(12), linesPage(1)}));
        r->set("phaseTime", "2");
        ASSERT_EQ(r->setup(20), 0);
        EXPECT_EQ(lineOpacities(*r, 5), (V{1, 1, 1, 1, 1, 0}));
        EXPECT_EQ(lineOpacities(*r, 7), (V{0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0}));
        EXPECT_EQ(lineOpacities(*r, 9),
                  (V{0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.0}));
        EXPECT_EQ(r->render(9).of("line").size(), 10u);
    }
    {
        // A page without characters: only the backgrounds, at full opacity.
        const std::string empty = cgtest::titleJson(
            {{{0, 0, 100, 40, true, {{""}}}, {0, 50, 100, 40, false, {}}}, linesPage(1)});
        auto r = rig(empty);
        ASSERT_EQ(r->setup(500), 0);
        for (uint32_t f : {0u, 100u, 249u}) {
            Rig::Field field = r->render(f);
            EXPECT_TRUE(field.of("line").empty()) << f;
            ASSERT_EQ(field.of("box").size(), 2u) << f;
            for (const auto& b : field.of("box")) EXPECT_DOUBLE_EQ(b.opacity, 1.0) << f;
        }
        EXPECT_EQ(lstCount(&r->data<Data>().lines), 0);
    }
}

TEST(RowDissolve, LinesInReadingOrderAtTheirBoxes) {
    // Box 0 holds a line without characters between two lines; box 1 one line.
    const std::string title = cgtest::titleJson(
        {{{16, 40, 200, 60, true, {{"AB"}, {""}, {"CD"}}}, {300, 120, 200, 60, false, {{"EF"}}}},
         linesPage(1)});
    auto r = rig(title);
    ASSERT_EQ(r->setup(500, 2), 0);  // flags bit 1: compose mode 13
    Rig::Field field = r->render(199);
    auto boxes = field.of("box");
    auto lines = field.of("line");
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_DOUBLE_EQ(boxes[0].x, 16.0);
    EXPECT_DOUBLE_EQ(boxes[0].y, 20.0);  // frame line 40 is field line 20
    EXPECT_DOUBLE_EQ(boxes[1].x, 300.0);
    EXPECT_DOUBLE_EQ(boxes[1].y, 60.0);
    for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);

    // Line images in creation order are drawn in that order, each at its box
    // plus its offset (pixels; frame lines halved).
    auto made = r->trace().calls("tlCreateLineImage");
    ASSERT_EQ(made.size(), 3u);  // the empty line gets no image
    const cgtest::Draw* owner[] = {&boxes[0], &boxes[0], &boxes[1]};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].src, made[i]["img"].get<int32_t>()) << i;
        EXPECT_DOUBLE_EQ(lines[i].x, owner[i]->x + made[i]["offsetX"].get<int32_t>()) << i;
        EXPECT_DOUBLE_EQ(lines[i].y, owner[i]->y + made[i]["offsetY"].get<int32_t>() / 2.0) << i;
    }
    EXPECT_GT(lines[1].y, lines[0].y);
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->liveImages(), 0);
}

TEST(RowDissolve, LineTimeIsReadAtEachBuildPhaseTimeAtSetup) {
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(3)}));
    ASSERT_EQ(r->setup(500), 0);
    r->render(0);
    EXPECT_EQ(r->data<Data>().lineStep, 50);
    r->set("lineTime", "10");
    r->set("phaseTime", "0");
    r->render(1);  // same page: nothing is rebuilt or recomputed
    EXPECT_EQ(r->data<Data>().lineStep, 50);
    Rig::Field next = r->render(250);
    EXPECT_TRUE(next.built());
    EXPECT_EQ(r->data<Data>().lineStep, 20);
    EXPECT_EQ(r->data<Data>().exitSpan, 50);  // fixed at setup
    EXPECT_DOUBLE_EQ(r->render(250 + 249).of("line")[0].opacity, 0.02);
}

TEST(RowDissolve, MissingPageIsLoggedAndTheFieldStillHandedBack) {
    // 501 fields over two pages: field 500 lies on a third page that does not exist.
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(4)}));
    ASSERT_EQ(r->setup(501), 0);
    EXPECT_EQ(r->data<Data>().lineStep, 1);  // host memory is not zeroed
    Rig::Field missing = r->render(500);     // the first field after setup
    EXPECT_EQ(missing.result, 0);
    EXPECT_TRUE(missing.draws.empty());
    ASSERT_EQ(missing.logs.size(), 1u);
    EXPECT_EQ(missing.logs[0]["severity"], 3);
    EXPECT_EQ(missing.logs[0]["path"], "src\\rowdissolve");
    EXPECT_EQ(missing.logs[0]["code"], 0x4880000);
    EXPECT_EQ(r->trace().calls("opGetField").size(), 1u);
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    EXPECT_EQ(r->data<Data>().lineStep, 1);

    Rig::Field back = r->render(250 + 100);  // page 2: built, step 200 / 5
    EXPECT_TRUE(back.built());
    EXPECT_EQ(r->data<Data>().lineStep, 40);
    EXPECT_EQ(back.of("line").size(), 3u);
    r->render(500);  // the missing page again: logged again, step kept
    EXPECT_EQ(r->data<Data>().lineStep, 40);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowDissolve, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
    };
    const std::string two = cgtest::titleJson({linesPage(1), linesPage(1)});
    for (const Case& c : {Case{"no title", "", 500}, Case{"no pages", R"({"pages":[]})", 500},
                          Case{"fewer fields than pages", two, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "rowdissolve", 0x488)) << c.what;
        EXPECT_EQ(r->cleanup(), 0);
    }
}

// Page 1: box 0 with lines AB and CD, box 1 with line EF. Node allocations in
// order: box 0, AB, CD, box 1, EF; box images 1 and 2; line images 1 to 3.
const std::string kFailTitle = cgtest::titleJson(
    {{{0, 0, 200, 40, true, {{"AB"}, {"CD"}}}, {0, 60, 200, 40, true, {{"EF"}}}}, linesPage(1)});

TEST(RowDissolve, BuildFailures) {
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
        EXPECT_EQ(failed.logs[0]["severity"], 3);
        EXPECT_EQ(failed.logs[0]["code"], 0x4880000);
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);

        Rig::Field next = r->render(151);  // same page: the build is not retried
        EXPECT_EQ(next.result, 0);
        EXPECT_FALSE(next.built());
        EXPECT_TRUE(next.logs.empty());
        EXPECT_EQ(next.of("box").size(), c.boxesAfter);
        auto lines = next.of("line");
        EXPECT_EQ(lines.size(), c.linesAfter);
        for (const auto& l : lines) EXPECT_DOUBLE_EQ(l.opacity, 1.0);

        Rig::Field page2 = r->render(250);  // the next page builds normally
        EXPECT_TRUE(page2.built());
        EXPECT_EQ(page2.of("box").size(), 1u);

        EXPECT_TRUE(r->cleansUp());
        EXPECT_EQ(cghostMisuseCount(), 0);
    }
}

TEST(RowDissolve, FieldFetchFailureIsNotLogged) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(0);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    Rig::Field next = r->render(1);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("box").size(), 2u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowDissolve, AbortIsNotPolled) {
    // The effect draws no abort poll: a pending abort changes nothing.
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostAbortAt(120, 1);
    Rig::Field field = r->render(120);
    EXPECT_EQ(field.result, 0);
    EXPECT_TRUE(r->trace().calls("opChkAbort").empty());
    EXPECT_EQ(field.of("line").size(), 3u);
    EXPECT_FALSE(r->render(121).built());
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->liveImages(), 0);
}

TEST(RowDissolve, OutOfOrderRenderingDrawsTheSame) {
    using Seen = std::vector<std::tuple<std::string, double, double, double, int32_t>>;
    auto seen = [](const Rig::Field& field) {
        Seen out;
        for (const auto& d : field.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
        return out;
    };
    const std::string title = cgtest::titleJson({linesPage(3), linesPage(5, 2)});
    const std::vector<uint32_t> order = {260, 30, 30, 499, 0, 120, 250, 249, 300, 75, 210};

    auto inOrder = rig(title);
    ASSERT_EQ(inOrder->setup(500), 0);
    std::vector<Seen> expected(500);
    for (uint32_t f = 0; f < 500; ++f) expected[f] = seen(inOrder->render(f));

    auto jumping = rig(title);
    ASSERT_EQ(jumping->setup(500), 0);
    for (uint32_t f : order) {
        Rig::Field field = jumping->render(f);
        EXPECT_EQ(field.result, 0) << f;
        EXPECT_EQ(seen(field), expected[f]) << f;
    }
    EXPECT_TRUE(jumping->cleansUp());
}

}  // namespace
