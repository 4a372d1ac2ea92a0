// Diffused lines: the staggered windows, growth about the line's centre and
// origin while entering, the swell while leaving, the edge timings, every
// failure point and rendering out of order.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "cg/anchored.h"
#include "cg/elements.h"
#include "cg/stagger.h"
#include "cghost/control.h"
#include "rig.h"

// Checks, field by field, when an operator draws each text line and with what opacity, scale and
// position. Each line's node carries a StaggerWindow of four field numbers: the line is drawn from
// inStart through outEnd, grows until inEnd, stands, and from outStart on swells while it fades.
// The windows are made when render builds the page, so lineNodes is of use only after a render.
// lineDraws gives the matching draws from the call trace, and the later tests inject faults and
// aborts between setup and render to see what is kept, freed and drawn.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::BoxSpec;
using cgtest::json;
using cgtest::LineSpec;
using cgtest::PageSpec;
using cgtest::Rig;

// Must match the operator's data block member for member, as data<Data>() reads that block through
// it. phaseSpan and lineSpan are already set after setup; the windows derived from them wait for
// the page's line count.
struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, lineSpan, pageField;
    void* title;
};
// element has to come first, as in the operator's list nodes. lineY is the distance from the box
// top to the line's origin, and element.y is the same point measured from the top of the field.
// Both count 1/64 of a field line, so one frame line is 32 units.
struct Node {
    cg::ElementNode element;
    int32_t lineY;
    double opacity, scale;
    cg::StaggerWindow window;
};

// Opens a box for each perBox lines, so linesPage(5) is a single box and linesPage(5, 2) makes
// three. perBox must not be 0.
PageSpec linesPage(int n, int perBox = 12) {
    PageSpec page;
    for (int i = 0; i < n; ++i) {
        if (i % perBox == 0) page.push_back(BoxSpec{20, 110 * (i / perBox), 200, 100, true, {}});
        page.back().lines.push_back(LineSpec{std::string(1, static_cast<char>('A' + i % 26)) + "x"});
    }
    // A page without lines still gets one box, so it is never an empty page.
    if (page.empty()) page.push_back(BoxSpec{20, 0, 200, 100, true, {}});
    return page;
}

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "rowscatter", title);
}

// The pointers lead into the operator's own list. They stay usable while the same page is current
// and must be fetched again once it is freed or rebuilt.
std::vector<Node*> lineNodes(Rig& r) {
    std::vector<Node*> out;
    for (Node* n : cg::nodes<Node>(&r.data<Data>().lines)) out.push_back(n);
    return out;
}

struct Scaled {
    int32_t src;
    double x, y, w, h, opacity;
};
// The set holds the line images of the whole trace, earlier pages included; only the draws are
// limited to the given field. Null images come from failed creations and are passed over.
std::vector<Scaled> lineDraws(Rig& r, const Rig::Field& field) {
    std::set<int32_t> lines;
    for (const json& l : r.trace().calls("tlCreateLineImage"))
        if (!l["img"].is_null()) lines.insert(l["img"].get<int32_t>());
    std::vector<Scaled> out;
    for (const json& l : field.lines)
        if (l.value("fn", "") == "fxScaleSP" && lines.count(l["src"].get<int32_t>()))
            out.push_back({l["src"], l["x"], l["y"], l["w"], l["h"], l["opacity"]});
    return out;
}

// Five lines of size 8 in a box at (100, 2), that is field line 1: "ab" is 10 by 8 pixels at
// offsetX -1; each line's origin lies 6 frame lines (the ascent) below its
// slot's top, so d' = lineY / 32 - offsetY = 6 for every line.
const std::string kFive = cgtest::titleJson(
    {{{100, 2, 200, 100, true, {{"ab"}, {"cd"}, {"ef"}, {"gh"}, {"ij"}}}}, {}});

TEST(RowScatter, ExampleGrowthAndSwell) {
    auto r = rig(kFive);
    r->set("lineTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().phaseSpan, 50);
    EXPECT_EQ(r->data<Data>().lineSpan, 20);
    Rig::Field f10 = r->render(10);
    const std::vector<std::tuple<int, int, int, int>> want = {
        {0, 19, 200, 219}, {7, 26, 207, 226}, {14, 33, 214, 233}, {21, 40, 221, 240},
        {28, 47, 228, 247}};
    auto nodes = lineNodes(*r);
    ASSERT_EQ(nodes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& w = nodes[i]->window;
        EXPECT_EQ(std::make_tuple(w.inStart, w.inEnd, w.outStart, w.outEnd), want[i]) << i;
    }
    // The first line: centre x 100 - 1 + 5 = 104 pixels; origin at box y / 2
    // (64 units) + line y / 2 (6 frame lines = 192 units) = 4 field lines.
    EXPECT_EQ(nodes[0]->element.x, 104 * 64);
    EXPECT_EQ(nodes[0]->element.y, 256);
    EXPECT_EQ(nodes[0]->lineY, 192);
    auto made = r->trace().calls("tlCreateLineImage");
    ASSERT_EQ(made[0]["offsetY"].get<int>(), 0);
    ASSERT_EQ(made[1]["offsetY"].get<int>(), 8);
    // The second line's origin is 14 frame lines below the box top, or 448 units.
    EXPECT_EQ(nodes[1]->lineY, (8 + 6) * 32);

    // Field 10: opacity and scale 0.5. w = 5, h = 8 * 0.5 * 0.5 = 2,
    // x = 104 - 2.5, y = 4 - 0.5 * 6 * 0.5 = 2.5 (the origin stays put).
    auto d = lineDraws(*r, f10);
    ASSERT_EQ(d.size(), 2u);  // line 1 has entered on field 7
    EXPECT_DOUBLE_EQ(d[0].opacity, 0.5);
    EXPECT_DOUBLE_EQ(d[0].w, 5.0);
    EXPECT_DOUBLE_EQ(d[0].h, 2.0);
    EXPECT_DOUBLE_EQ(d[0].x, 101.5);
    EXPECT_DOUBLE_EQ(d[0].y, 2.5);
    EXPECT_DOUBLE_EQ(nodes[0]->scale, 0.5);
    // Field 210: opacity 0.5, scale 3.5: w = 35, h = 14, x = 104 - 17.5,
    // y = 4 - 3.5 * 6 * 0.5 + 2.5 * 6 * 0.25 = -2.75.
    d = lineDraws(*r, r->render(210));
    // Guards the d[0] checks below against an empty list.
    ASSERT_FALSE(d.empty());
    EXPECT_DOUBLE_EQ(d[0].opacity, 0.5);
    EXPECT_DOUBLE_EQ(d[0].w, 35.0);
    EXPECT_DOUBLE_EQ(d[0].h, 14.0);
    EXPECT_DOUBLE_EQ(d[0].x, 86.5);
    EXPECT_DOUBLE_EQ(d[0].y, -2.75);
    // scale is rewritten by each render, so the pointer taken after field 10 now shows the value
    // of field 210.
    EXPECT_DOUBLE_EQ(nodes[0]->scale, 3.5);
    // Standing (and on outStart): in its place at full size. The second
    // line's image top lies 8 frame lines below the box: field line 1 + 4.
    for (uint32_t f : {30u, 120u, 207u}) {
        auto s = lineDraws(*r, r->render(f));
        ASSERT_GE(s.size(), 2u) << f;
        EXPECT_DOUBLE_EQ(s[1].x, 100 - 1.0) << f;
        EXPECT_DOUBLE_EQ(s[1].y, 5.0) << f;
        EXPECT_DOUBLE_EQ(s[1].w, 10.0) << f;
        EXPECT_DOUBLE_EQ(s[1].h, 4.0) << f;
        EXPECT_DOUBLE_EQ(s[1].opacity, 1.0) << f;
    }
    // Every field: which lines are drawn and with which opacity and scale.
    for (int f = 0; f < 250; ++f) {
        auto draws = lineDraws(*r, r->render(static_cast<uint32_t>(f)));
        size_t k = 0;
        for (size_t i = 0; i < 5; ++i) {
            const auto [inStart, inEnd, outStart, outEnd] = want[i];
            // Both ends belong to the window: on inStart a line is already drawn with opacity 0,
            // and on outEnd it is drawn for the last time. Fields 248 and 249 lie past the last
            // window, which ends on 247, and draw no line.
            if (f < inStart || f > outEnd) continue;
            double opacity = 1.0, scale = 1.0;
            if (f <= inEnd) opacity = scale = (f - inStart) / 20.0;
            // On outStart both values are still 1: 20 / 20 and 0 * 5 / 20 + 1. Ten fields later
            // they are 0.5 and 3.5.
            if (f >= outStart) {
                opacity = (20 - (f - outStart)) / 20.0;
                scale = (f - outStart) * 5.0 / 20.0 + 1.0;
            }
            ASSERT_LT(k, draws.size()) << f;
            EXPECT_DOUBLE_EQ(draws[k].opacity, opacity) << f << " line " << i;
            EXPECT_DOUBLE_EQ(draws[k].w, 10.0 * scale) << f << " line " << i;
            ++k;
        }
        EXPECT_EQ(k, draws.size()) << f;
    }
    // outEnd: opacity 1/20, scale 1 + 5 * 19/20.
    d = lineDraws(*r, r->render(219));
    EXPECT_DOUBLE_EQ(d[0].opacity, 1 / 20.0);
    EXPECT_DOUBLE_EQ(d[0].w, 10 * (1 + 5 * 19 / 20.0));
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowScatter, EdgeTimings) {
    {
        // lineTime 0: windows 0-0 and 249-249; invisible at size 0 on field 0,
        // full size and opacity on the last field, standing in between.
        auto r = rig(kFive);
        r->set("lineTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        // With a span of 0 the ratio (f - inStart) / lineSpan has no value, so the two end fields
        // need fixed results: 0 on entering and 1 on leaving.
        EXPECT_EQ(r->data<Data>().lineSpan, 0);
        auto d0 = lineDraws(*r, r->render(0));
        ASSERT_EQ(d0.size(), 5u);
        for (const auto& d : d0) {
            EXPECT_DOUBLE_EQ(d.opacity, 0.0);
            EXPECT_DOUBLE_EQ(d.w, 0.0);
        }
        // All five lines share one window; without a span there is no stagger between them.
        for (const Node* n : lineNodes(*r))
            EXPECT_EQ(std::make_tuple(n->window.inStart, n->window.inEnd, n->window.outStart,
                                      n->window.outEnd),
                      std::make_tuple(0, 0, 249, 249));
        for (uint32_t f : {1u, 100u, 249u})
            for (const auto& d : lineDraws(*r, r->render(f))) {
                EXPECT_DOUBLE_EQ(d.opacity, 1.0) << f;
                EXPECT_DOUBLE_EQ(d.w, 10.0) << f;
            }
        EXPECT_TRUE(r->cleansUp());
    }
    {
        // A single line: entry 0 to lineSpan - 1, exit P - lineSpan to P - 1;
        // on outStart unchanged, the growth starts on the next field.
        auto r = rig(cgtest::titleJson({linesPage(1), linesPage(1)}));
        // lineTime is left at its default, which gives a span of 50 fields and so fills the whole
        // phase.
        ASSERT_EQ(r->setup(500), 0);
        r->render(0);
        const auto w = lineNodes(*r).at(0)->window;
        EXPECT_EQ(std::make_tuple(w.inStart, w.inEnd, w.outStart, w.outEnd),
                  std::make_tuple(0, 49, 200, 249));
        EXPECT_DOUBLE_EQ(lineDraws(*r, r->render(200)).at(0).w, 10.0);
        // One field into the exit the scale is 1 + 1 * 5 / 50 = 1.1, so the width is 11.
        EXPECT_DOUBLE_EQ(lineDraws(*r, r->render(201)).at(0).w, 10.0 * (1 + 5 / 50.0));
        Rig::Field again = r->render(202);
        EXPECT_FALSE(again.built());
        // Field 250 is the first of the second page, so the lists are replaced and the node
        // pointers of page one are no longer valid.
        EXPECT_TRUE(r->render(250).built());
        EXPECT_TRUE(r->cleansUp());
    }
    {
        // A page whose boxes hold no characters: only the backgrounds.
        const std::string empty = cgtest::titleJson(
            {{{0, 0, 100, 40, true, {{""}}}, {0, 50, 100, 40, true, {}}}, linesPage(1)});
        auto r = rig(empty);
        ASSERT_EQ(r->setup(500), 0);
        Rig::Field field = r->render(5);
        EXPECT_EQ(field.of("box").size(), 2u);
        // One draw for each box: a line with empty text adds none.
        EXPECT_EQ(field.draws.size(), 2u);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowScatter, SetupRefusalsMissingPageAndTheTitleHandle) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        int severity;
    };
    const std::string two = cgtest::titleJson({linesPage(1), linesPage(1)});
    // The severity depends on the cause: 3 without a title, 4 when the title has no pages or the
    // length gives a page less than one field (1 / 2 = 0).
    for (const Case& c : {Case{"no title", "", 500, 3}, Case{"no pages", R"({"pages":[]})", 500, 4},
                          Case{"fewer fields than pages", two, 1, 4}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "rowscatter", 0x48b)) << c.what;
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(two);
    // The period is 501 / 2 = 250, which leaves field 500 beyond the second page. That is logged,
    // yet the field is still fetched and put back and the result is 0.
    ASSERT_EQ(r->setup(501), 0);
    EXPECT_EQ(r->data<Data>().title, static_cast<void*>(r->title()));
    Rig::Field missing = r->render(500);
    EXPECT_EQ(missing.result, 0);
    ASSERT_EQ(missing.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(missing.logs[0], 3, "rowscatter", 0x48b));
    EXPECT_EQ(missing.lastCalls(2), (std::vector<std::string>{"opGetField", "opPutField"}));
    EXPECT_TRUE(r->cleansUp());
    // Cleanup must clear the handle that setup stored.
    EXPECT_EQ(r->data<Data>().title, nullptr);
}

// Two boxes, the first with two lines, so that a fault can strike both between boxes and between
// the lines of one box.
const std::string kFailTitle = cgtest::titleJson(
    {{{0, 0, 200, 40, true, {{"AB"}, {"CD"}}}, {0, 60, 200, 40, true, {{"EF"}}}}, linesPage(1)});

TEST(RowScatter, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t boxesAfter;
        size_t linesAfter;
        std::vector<std::string> tail;
    };
    // nth counts calls of the named function, or nodes where fault is null. Nodes come in the
    // order first box, AB, CD, second box, EF. When a box fails, the first box and its two lines
    // stay; when a line fails, nothing stays. A node failure on a box logs first and then frees
    // the image left without a node, while a line node failure frees everything before it logs.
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
        // Called for every case, so that no node failure stays armed for the renders that follow.
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "rowscatter", 0x48b));
        // Building comes before the fetch, so the failed render never held a field.
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);

        // Same page: not retried; what was built is timed and drawn.
        Rig::Field next = r->render(151);
        EXPECT_EQ(next.result, 0);
        EXPECT_FALSE(next.built());
        EXPECT_TRUE(next.logs.empty());
        EXPECT_EQ(next.of("box").size(), c.boxesAfter);
        // Field 151 lies after the 50 fields of the entry phase and before the exit phase at 200,
        // so every line that was kept is drawn.
        EXPECT_EQ(next.of("line").size(), c.linesAfter);

        EXPECT_TRUE(r->render(250).built());
        EXPECT_TRUE(r->cleansUp());
        EXPECT_EQ(cghostMisuseCount(), 0);
    }
}

TEST(RowScatter, FieldFetchFailureAndAbortAfterALine) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(120);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    // With no field fetched there is nothing to put back, so opGetField must be the last call.
    EXPECT_EQ(failed.lastCalls(1), (std::vector<std::string>{"opGetField"}));

    // The abort is seen after the second of three lines. The field drawn so far is still put back
    // and the result is 0.
    cghostAbortAt(121, 2);
    Rig::Field aborted = r->render(121);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_EQ(aborted.of("line").size(), 2u);
    EXPECT_EQ(aborted.lastCalls(1), (std::vector<std::string>{"opPutField"}));
    // With currentPage at -1 and all images and nodes freed, field 122 has to build the same page
    // again, and it then shows all three lines.
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    Rig::Field next = r->render(122);
    EXPECT_TRUE(next.built());
    EXPECT_EQ(next.of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

// Boxes, standing lines and growing or swelling lines all go onto the field
// in the compose mode of flags bit 1.
TEST(RowScatter, ComposeModeFollowsFlagsBit1) {
    // Bit 0 varies too and must have no effect on the mode.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(cgtest::titleJson({linesPage(5), linesPage(1)}));
        r->set("lineTime", "10");
        ASSERT_EQ(r->setup(500, flags), 0);
        // Field 30: lines 0 and 1 stand, 2 to 4 grow; field 210: lines 0 and
        // 1 swell, 2 to 4 stand.
        for (uint32_t f : {30u, 210u}) {
            Rig::Field field = r->render(f);
            // One box and five lines on both fields, so growing, standing and swelling draws are
            // all covered by the mode check.
            ASSERT_EQ(field.draws.size(), 6u) << f;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags << " " << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowScatter, OutOfOrderRenderingDrawsTheSame) {
    using Seen = std::vector<std::tuple<double, double, double, double, double, int32_t>>;
    // Keeps what is visible of each draw and drops the image numbers, which the comparison does
    // not need to match. A draw by fxComposeSP carries no size and is entered as 0 by 0.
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
    // Goes back and forth between the pages, with field 30 twice in a row and the last and first
    // fields of the pages, 249 and 250, in reverse order.
    const std::vector<uint32_t> order = {260, 30, 30, 499, 0, 120, 250, 249, 300, 1, 210, 488};
    auto inOrder = rig(title);
    inOrder->set("lineTime", "6");
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::vector<Seen> expected(500);
    // The ascending run fills one entry per field, the reference for any jump.
    for (uint32_t f = 0; f < 500; ++f) expected[f] = seen(inOrder->render(f));
    auto jumping = rig(title);
    jumping->set("lineTime", "6");
    // Settings, length and flags must equal those of the first run, otherwise the draws differ for
    // reasons other than the order.
    ASSERT_EQ(jumping->setup(500, 2), 0);
    for (uint32_t f : order) {
        Rig::Field field = jumping->render(f);
        EXPECT_EQ(field.result, 0) << f;
        EXPECT_EQ(seen(field), expected[f]) << f;
    }
    EXPECT_TRUE(jumping->cleansUp());
}

}  // namespace
