// Scaled lines: lines growing out of the origin point in their slots and
// shrinking back into it in the common exit, the centre placement, the origin
// read on every field, truncation toward the origin, the slot length, every
// failure point and rendering out of order.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

// Runs an operator through a Rig: setup fixes the spans, render draws one field and records the
// calls it makes, and the checks compare that trace with numbers worked out by hand. The
// operator's private state is read through Data and Node, so a page has to be rendered, and its
// lists built with it, before its nodes or its line step can be looked at. linesPage and rig make
// the input, while lineDraws and made turn the JSON trace into typed records. Faults and aborts
// are set after setup and before the render they are meant to hit.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::BoxSpec;
using cgtest::json;
using cgtest::LineSpec;
using cgtest::PageSpec;
using cgtest::Rig;

// The operator's data block is read through this struct, so the order and types of the members
// must match the operator's, or the checks look at the wrong bytes. pagePeriod and exitSpan are
// checked straight after setup, but lineStep depends on the page's line count and is only settled
// when that page is built.
struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, exitSpan, lineStep, pageField;
};
// Laid over the nodes of the lines list by a cast from lstFirst, so element has to stay the first
// member. Its x and y count 1/64 of a pixel and of a field line: a centre at 360 pixels is stored
// as 23040.
struct Node {
    cg::ElementNode element;
    double opacity, scale;
};

// Starts a new box whenever i reaches a multiple of perBox, which must not be 0. linesPage(5, 2)
// gives three boxes at y 0, 110 and 220 holding 2, 2 and 1 lines. The labels run Ax, Bx and so on,
// and repeat after 26 lines.
PageSpec linesPage(int n, int perBox = 12) {
    PageSpec page;
    for (int i = 0; i < n; ++i) {
        if (i % perBox == 0) page.push_back(BoxSpec{20, 110 * (i / perBox), 200, 100, true, {}});
        page.back().lines.push_back(LineSpec{std::string(1, static_cast<char>('A' + i % 26)) + "x"});
    }
    // With n = 0 the loop adds nothing; one box without lines keeps the page from being empty.
    if (page.empty()) page.push_back(BoxSpec{20, 0, 200, 100, true, {}});
    return page;
}

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "rowresize", title);
}

// One scaled draw of a line onto the field.
struct Scaled {
    // src is the image number from the trace. x and y are the top left corner of the scaled
    // rectangle, so a centre is x + w / 2. y and h count field lines, which makes the full height
    // areaHeight / 2.
    int32_t src;
    double x, y, w, h, opacity;
    int32_t mode;
};
// Tells lines from other scaled images by number: it gathers every line image created since the
// rig was made, then keeps the fxScaleSP calls of this field whose source is among them. A null
// img marks a failed creation and has no number to gather. The draws stay in call order, which the
// tests use as line order.
std::vector<Scaled> lineDraws(Rig& r, const Rig::Field& field) {
    std::set<int32_t> lines;
    for (const json& l : r.trace().calls("tlCreateLineImage"))
        if (!l["img"].is_null()) lines.insert(l["img"].get<int32_t>());
    std::vector<Scaled> out;
    for (const json& l : field.lines)
        if (l.value("fn", "") == "fxScaleSP" && lines.count(l["src"].get<int32_t>()))
            out.push_back({l["src"], l["x"], l["y"], l["w"], l["h"], l["opacity"], l["mode"]});
    return out;
}

// The geometry of the line images made so far, in creation order.
struct Made {
    int32_t img, offsetX, offsetY, areaWidth, areaHeight;
};
// Unlike lineDraws this does not skip null images, so it is for runs in which every creation
// succeeds. The list covers the whole trace; its indexes match the first page's lines only as long
// as that page was built first.
std::vector<Made> made(Rig& r) {
    std::vector<Made> out;
    for (const json& l : r.trace().calls("tlCreateLineImage"))
        out.push_back({l["img"], l["offsetX"], l["offsetY"], l["areaWidth"], l["areaHeight"]});
    return out;
}

TEST(RowResize, ExampleGrowthOutOfTheTopLeftCorner) {
    // Line 0 ("ab", 10 pixels wide, left-aligned at offsetX -1) in a box at
    // x 356: its centre lies 356 - 1 + 5 = 360 pixels from the left edge.
    const std::string title = cgtest::titleJson(
        {{{356, 100, 200, 60, true, {{"ab"}, {"cd"}, {"ef"}}}}, linesPage(1)});
    auto r = rig(title);
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_EQ(r->data<Data>().exitSpan, 50);
    Rig::Field f25 = r->render(25);
    // 200 fields remain before the exit and three lines would allow 200 / 4 = 50 each, the same as
    // the 50 fields asked for.
    EXPECT_EQ(r->data<Data>().lineStep, 50);
    auto m = made(*r);
    ASSERT_EQ(m.size(), 3u);
    ASSERT_EQ(m[0].offsetX, -1);
    ASSERT_EQ(m[0].areaWidth, 10);
    auto* node = reinterpret_cast<Node*>(lstFirst(&r->data<Data>().lines));
    EXPECT_EQ(node->element.x, 360 * 64);
    // y: box y / 2 + offsetY * 32 + areaHeight * 16.
    EXPECT_EQ(node->element.y, 50 * 64 + m[0].offsetY * 32 + m[0].areaHeight * 16);

    // Field 25 of its slot, t = 0.5: centre 180 pixels from the left edge,
    // half its width and height, opacity 0.5.
    auto d = lineDraws(*r, f25);
    ASSERT_EQ(d.size(), 1u);
    const double cy = node->element.y / 64.0 * 0.5;
    EXPECT_DOUBLE_EQ(d[0].w, 5.0);
    EXPECT_DOUBLE_EQ(d[0].h, m[0].areaHeight * 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(d[0].x + d[0].w / 2, 180.0);
    // The centre is cut to whole 1/64 units before half the drawn height is taken off. That height
    // is areaHeight / 4 at t = 0.5, so half of it is areaHeight * 0.125. The cut is also why the
    // next check allows an error of 1/64.
    EXPECT_DOUBLE_EQ(d[0].y, std::trunc(node->element.y * 0.5) / 64.0 - m[0].areaHeight * 0.5 * 0.25);
    EXPECT_NEAR(d[0].y + d[0].h / 2, cy, 1 / 64.0);
    EXPECT_DOUBLE_EQ(d[0].opacity, 0.5);
    // The node keeps the scale of the field rendered last, so this must be read before another
    // render.
    EXPECT_DOUBLE_EQ(node->scale, 0.5);

    // The slots and the exit over the page: t per line and field, as in the
    // example (slots 0-49, 50-99, 100-149, stand to 199, exit 200-249).
    for (int f = 0; f < 250; ++f) {
        auto draws = lineDraws(*r, r->render(static_cast<uint32_t>(f)));
        size_t k = 0;
        for (int i = 0; i < 3; ++i) {
            // A line whose slot has not begun is not drawn at all, whereas on the first field of
            // its slot it is drawn with t = 0. k therefore counts draws and i counts lines.
            if (f < i * 50) continue;
            double t = 1.0;
            if (f < (i + 1) * 50)
                t = (f - i * 50) / 50.0;
            else if (f >= 200)
                t = (250 - f) / 50.0;
            // Stops the test here, since the checks below index draws with k.
            ASSERT_LT(k, draws.size()) << f;
            EXPECT_EQ(draws[k].src, m[static_cast<size_t>(i)].img) << f;
            EXPECT_DOUBLE_EQ(draws[k].opacity, t) << f << " line " << i;
            EXPECT_DOUBLE_EQ(draws[k].w, m[static_cast<size_t>(i)].areaWidth * t) << f;
            ++k;
        }
        EXPECT_EQ(k, draws.size()) << f;
    }
    // At t = 0 a point of size 0 at the origin, invisible.
    auto zero = lineDraws(*r, r->render(50)).at(1);
    EXPECT_DOUBLE_EQ(zero.x, 0.0);
    EXPECT_DOUBLE_EQ(zero.y, 0.0);
    EXPECT_DOUBLE_EQ(zero.w, 0.0);
    EXPECT_DOUBLE_EQ(zero.opacity, 0.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowResize, StandingLinesSitExactlyInTheirPlace) {
    auto r = rig(cgtest::titleJson({{{36, 41, 200, 60, false, {{"abc", 12}, {"de", 12, "right"}}}},
                                    linesPage(1)}));
    ASSERT_EQ(r->setup(500, 2), 0);
    // Two slots of 50 fields end at field 99 and the exit begins at 200, so both lines stand on
    // field 180.
    auto d = lineDraws(*r, r->render(180));
    auto m = made(*r);
    ASSERT_EQ(d.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Corner at the line's usual place, size areaWidth x areaHeight / 2.
        EXPECT_DOUBLE_EQ(d[i].x, 36 + m[i].offsetX) << i;
        // An odd box y keeps its half field line: 41 * 64 / 2 = 1312 units, which is 20.5 field
        // lines.
        EXPECT_DOUBLE_EQ(d[i].y, (41 * 64 / 2 / 64.0) + m[i].offsetY / 2.0) << i;
        EXPECT_DOUBLE_EQ(d[i].w, m[i].areaWidth);
        EXPECT_DOUBLE_EQ(d[i].h, m[i].areaHeight / 2.0);
        EXPECT_DOUBLE_EQ(d[i].opacity, 1.0);
        EXPECT_EQ(d[i].mode, 13);
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowResize, OriginIsReadOnEveryFieldAndCentresTruncateTowardIt) {
    // Two lines whose centres lie 100 pixels left and right of the origin
    // (x 104 and 304, origin x 204). Slots of 50 fields, exit over 30.
    const std::string title = cgtest::titleJson(
        {{{100, 0, 100, 40, false, {{"ab"}}}, {300, 0, 100, 40, false, {{"ab"}}}}, linesPage(1)});
    auto r = rig(title);
    r->set("origin", "204,0");
    // 15 counts double in fields, which gives the exit of 30.
    r->set("phaseTime", "15");
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field f1 = r->render(1);
    std::vector<Node*> nodes;
    for (Node* n : cg::nodes<Node>(&r->data<Data>().lines)) nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 2u);
    ASSERT_EQ(nodes[0]->element.x, 104 * 64);
    ASSERT_EQ(nodes[1]->element.x, 304 * 64);
    // Field 1, t = 1/50: 6400 * t = 128 units from the origin.
    auto d = lineDraws(*r, f1);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_DOUBLE_EQ(d[0].x + d[0].w / 2, (204 * 64 - 128) / 64.0);
    // With origin y 0 the centre's distance is element.y itself, cut to whole units after the
    // division by 50.
    EXPECT_DOUBLE_EQ(d[0].y + d[0].h / 2, std::trunc(nodes[0]->element.y / 50.0) / 64.0);

    // A new origin takes effect on the next field, without a rebuild: on
    // field 51 the second line is 1/50 of the way from (204, 3).
    r->set("origin", "204,3");
    Rig::Field f51 = r->render(51);
    EXPECT_FALSE(f51.built());
    auto d51 = lineDraws(*r, f51);
    ASSERT_EQ(d51.size(), 2u);
    EXPECT_DOUBLE_EQ(d51[1].x + d51[1].w / 2, (204 * 64 + 128) / 64.0);
    // The origin's y of 3 field lines is 192 units. Only the distance from it is scaled and cut,
    // then the 192 is added back; cutting the sum instead could give another unit when the
    // distance is negative.
    EXPECT_DOUBLE_EQ(d51[1].y + d51[1].h / 2,
                     (192 + std::trunc((nodes[1]->element.y - 192) / 50.0)) / 64.0);
    EXPECT_DOUBLE_EQ(d51[0].opacity, 1.0);  // the first line stands where it is

    // Field 249, t = 1/30: 6400 / 30 = 213.33 units, cut toward the origin
    // on both sides: 213 to the right and -213 (not -214) to the left.
    r->set("origin", "204,0");
    auto d249 = lineDraws(*r, r->render(249));
    ASSERT_EQ(d249.size(), 2u);
    EXPECT_DOUBLE_EQ(d249[0].x + d249[0].w / 2, (204 * 64 - 213) / 64.0);
    EXPECT_DOUBLE_EQ(d249[1].x + d249[1].w / 2, (204 * 64 + 213) / 64.0);
    EXPECT_DOUBLE_EQ(d249[0].opacity, 1 / 30.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowResize, LineStepExitSpanAndEmptyPages) {
    struct Case {
        uint32_t length;
        const char* phaseTime;
        const char* lineTime;
        int lines;
        int32_t exitSpan, lineStep;
    };
    // The expected values fit these rules: a time counts double in fields, exitSpan is cut to the
    // page period, and lineStep is the smaller of the doubled lineTime and (period - exitSpan) /
    // (lines + 1), but at least 1. Second row: min(50, 200 / 5) = 40. Fifth row: the period is 11,
    // so (11 - 10) / 3 = 0 is raised to 1.
    for (const Case& c : std::vector<Case>{{500, "25", "25", 3, 50, 50},
                                           {500, "25", "25", 4, 50, 40},
                                           {500, "25", "0", 3, 50, 1},
                                           {500, "300", "25", 3, 250, 1},
                                           {22, "5", "25", 2, 10, 1},
                                           {500, "0", "300", 1, 0, 125}}) {
        SCOPED_TRACE(::testing::Message() << c.phaseTime << " " << c.lineTime << " " << c.lines);
        auto r = rig(cgtest::titleJson({linesPage(c.lines), linesPage(1)}));
        r->set("phaseTime", c.phaseTime);
        r->set("lineTime", c.lineTime);
        ASSERT_EQ(r->setup(c.length), 0);
        r->render(0);
        EXPECT_EQ(r->data<Data>().exitSpan, c.exitSpan);
        EXPECT_EQ(r->data<Data>().lineStep, c.lineStep);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        // No exit: full size to the page's last field.
        auto r = rig(cgtest::titleJson({linesPage(2), linesPage(1)}));
        r->set("phaseTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        for (const auto& d : lineDraws(*r, r->render(249))) EXPECT_DOUBLE_EQ(d.opacity, 1.0);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        // A page without characters: the backgrounds only, unscaled.
        const std::string empty = cgtest::titleJson(
            {{{0, 0, 100, 40, true, {{""}}}, {0, 50, 100, 40, true, {}}}, linesPage(1)});
        auto r = rig(empty);
        ASSERT_EQ(r->setup(500), 0);
        Rig::Field field = r->render(3);
        EXPECT_EQ(field.of("box").size(), 2u);
        EXPECT_EQ(field.draws.size(), 2u);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowResize, MissingPageAndSetupRefusals) {
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(4)}));
    // 501 / 2 leaves 250 fields per page, so field 500 is the first field of a third page that the
    // title does not have. Such a field is logged but still fetched and put back, and the result
    // is 0.
    ASSERT_EQ(r->setup(501), 0);
    EXPECT_EQ(r->data<Data>().lineStep, 1);
    Rig::Field missing = r->render(500);
    EXPECT_EQ(missing.result, 0);
    ASSERT_EQ(missing.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(missing.logs[0], 3, "rowresize", 0x49e));
    EXPECT_EQ(missing.lastCalls(2), (std::vector<std::string>{"opGetField", "opPutField"}));
    EXPECT_EQ(r->data<Data>().lineStep, 1);
    EXPECT_TRUE(r->cleansUp());

    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
    };
    const std::string two = cgtest::titleJson({linesPage(1), linesPage(1)});
    // The last case has 1 / 2 = 0 fields per page. Each refusal logs once, and cleanup must still
    // succeed after it.
    for (const Case& c : {Case{"no title", "", 500}, Case{"no pages", R"({"pages":[]})", 500},
                          Case{"fewer fields than pages", two, 1}}) {
        auto s = rig(c.title);
        EXPECT_EQ(s->setup(c.length), -1) << c.what;
        auto logs = s->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "rowresize", 0x49e)) << c.what;
        EXPECT_EQ(s->cleanup(), 0);
    }
}

const std::string kFailTitle = cgtest::titleJson(
    {{{0, 0, 200, 40, true, {{"AB"}, {"CD"}}}, {0, 60, 200, 40, true, {{"EF"}}}}, linesPage(1)});

TEST(RowResize, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t boxesAfter;
        size_t linesAfter;
        std::vector<std::string> tail;
    };
    // Nodes are made in the order first box, AB, CD, second box, EF, so node 4 is the second box
    // and node 5 the last line. A failing box keeps everything built before it; a failing line
    // empties both lists. tail pins down the order of frees and log, which differs between a
    // failed image and a failed node.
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
        r->set("lineTime", "40");
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(180);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "rowresize", 0x49e));
        // The page is built before the field is fetched, so a failed build has no field to put
        // back.
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);
        // lineTime 40 asks for 80 fields. Two kept lines allow 200 / 3 = 66; with no lines left,
        // 200 / 1 exceeds 80 and 80 stands.
        EXPECT_EQ(r->data<Data>().lineStep, c.linesAfter == 2 ? 66 : 80);  // what was built

        // The page counts as current in spite of the failure and is not built again. Field 181
        // lies after both slots (0-65 and 66-131) and before the exit at 200, so every kept line
        // is drawn.
        Rig::Field next = r->render(181);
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

TEST(RowResize, FieldFetchFailureAndAbortAfterALine) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    // A failed fetch returns -1 without a log, and opPutField must not follow, as there is no
    // field to give back.
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(120);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_EQ(failed.lastCalls(1), (std::vector<std::string>{"opGetField"}));

    cghostAbortAt(121, 2);  // reported by the poll after the second line
    Rig::Field aborted = r->render(121);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_EQ(aborted.of("line").size(), 2u);
    EXPECT_EQ(aborted.lastCalls(1), (std::vector<std::string>{"opPutField"}));
    // An abort drops the whole page, images and nodes included, and resets currentPage to -1. That
    // is what makes the next field build the page again although it is the same page.
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    Rig::Field next = r->render(122);
    EXPECT_TRUE(next.built());
    EXPECT_EQ(next.of("line").size(), 3u);
    // Field 120 failed before any poll, field 121 stopped at its second and field 122 polled once
    // after each of its three lines.
    EXPECT_EQ(r->trace().calls("opChkAbort").size(), 2u + 3u);
    EXPECT_TRUE(r->cleansUp());
}

// Boxes, standing lines and growing or shrinking lines all go onto the field
// in the compose mode of flags bit 1.
TEST(RowResize, ComposeModeFollowsFlagsBit1) {
    // Running through all four values also changes bit 0, which must leave the mode alone.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(cgtest::titleJson({linesPage(3), linesPage(1)}));
        r->set("origin", "100,50");
        ASSERT_EQ(r->setup(500, flags), 0);
        // Field 75: line 0 stands, line 1 grows; field 210: all three shrink.
        for (uint32_t f : {75u, 210u}) {
            Rig::Field field = r->render(f);
            ASSERT_EQ(field.draws.size(), f == 75u ? 3u : 4u) << f;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags << " " << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowResize, OutOfOrderRenderingDrawsTheSame) {
    using Seen = std::vector<std::tuple<double, double, double, double, double, int32_t>>;
    // Reduces a field to position, size, opacity and mode. Image numbers are left out, so the two
    // runs may number their images differently. fxComposeSP has no size and gets 0 by 0.
    auto seen = [](const Rig::Field& field) {
        Seen out;
        for (const json& l : field.lines) {
            const std::string fn = l.value("fn", "");
            if (fn == "fxScaleSP")
                out.emplace_back(l["x"], l["y"], l["w"], l["h"], l["opacity"], l["mode"]);
            if (fn == "fxComposeSP") out.emplace_back(l["x"], l["y"], 0, 0, l["opacity"], l["mode"]);
        }
        return out;
    };
    const std::string title = cgtest::titleJson({linesPage(3), linesPage(5, 2)});
    // Jumps between the two pages in both directions, repeats field 30 and touches the page limits
    // 0, 249, 250 and 499.
    const std::vector<uint32_t> order = {260, 30, 30, 499, 0, 120, 250, 249, 300, 1, 210, 488};
    auto inOrder = rig(title);
    inOrder->set("origin", "300,-20");
    ASSERT_EQ(inOrder->setup(500), 0);
    std::vector<Seen> expected(500);
    // Renders every field once in ascending order as the reference, so expected can be indexed by
    // field number.
    for (uint32_t f = 0; f < 500; ++f) expected[f] = seen(inOrder->render(f));
    auto jumping = rig(title);
    jumping->set("origin", "300,-20");
    ASSERT_EQ(jumping->setup(500), 0);
    for (uint32_t f : order) {
        Rig::Field field = jumping->render(f);
        EXPECT_EQ(field.result, 0) << f;
        EXPECT_EQ(seen(field), expected[f]) << f;
    }
    EXPECT_TRUE(jumping->cleansUp());
}

}  // namespace
