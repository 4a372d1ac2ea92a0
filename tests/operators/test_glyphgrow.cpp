// Growing letters: the example's flight out of the common point and on, the
// exit toward the extended edge in every direction, the size ratio and a
// ratio without denominator, where elements at their own size lie, the spans,
// rendering out of order, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList elements;
    int32_t currentPage, pagePeriod, inSpan, outSpan, pageField;
};
struct Node {
    cg::ElementNode element;
    int32_t startX, startY, endX, endY, currentX, currentY, lineY;
    double opacity, scale;
    bool isBox;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphgrow", title);
}

// A 20 x 20 box at (98, 94) holding "A" of size 8 (offsetX -1, 6 x 8 pixels,
// the line's origin 6 frame lines down): the letter's home is (6400, 3200),
// the box's (6912, 3008). Page 2: another box.
const std::string kTitle = cgtest::titleJson({
    {{98, 94, 20, 20, true, {{"A"}}}},
    {{10, 10, 40, 20, true, {{"BC"}}}},
});

struct Scaled {
    double x, y, w, h, opacity;
    bool operator==(const Scaled& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h && opacity == o.opacity;
    }
};
std::ostream& operator<<(std::ostream& os, const Scaled& s) {
    return os << "(" << s.x << ", " << s.y << ", " << s.w << "x" << s.h << ", " << s.opacity << ")";
}

std::vector<Scaled> drawn(const Rig::Field& field) {
    std::vector<Scaled> out;
    for (const auto& l : field.lines)
        if (l.value("fn", "") == "fxScaleSP")
            out.push_back({l["x"], l["y"], l["w"], l["h"], l["opacity"]});
    return out;
}

// The letter's draw with its centre at (cx, cy) in 1/64 units.
Scaled letterAt(int32_t cx, int32_t cy, double scale, double opacity) {
    return {cx / 64.0 - 6 * scale * 0.5, cy / 64.0 - (192 * 0.03125 - 0) * scale * 0.5, 6 * scale,
            8 * scale * 0.5, opacity};
}

const Node& nodeAt(Rig& r, int32_t i) {
    return *reinterpret_cast<const Node*>(lstNodeAt(&r.data<Data>().elements, i));
}

TEST(GlyphGrow, ExampleFlightOutOfTheOriginAndOn) {
    auto r = rig(kTitle);
    ASSERT_EQ(r->setup(500), 0);  // 250 fields a page, spans 50 and 50
    EXPECT_EQ(r->data<Data>().inSpan, 50);
    EXPECT_EQ(r->data<Data>().outSpan, 50);
    struct Step {
        uint32_t f;
        int32_t x, y;
        double scale, opacity;
    };
    // step (129, 65) in, (130, 66) out; the end (12850, 6450).
    for (const Step& s : {Step{0, -50, -50, 0.5, 0.25}, Step{25, 3175, 1575, 0.75, 0.625},
                          Step{49, 6271, 3135, 0.99, 0.985}, Step{50, 6400, 3200, 1, 1},
                          Step{200, 6400, 3200, 1, 1}, Step{201, 6530, 3266, 1.1, 0.98},
                          Step{249, 12770, 6434, 5.9, 0.02}}) {
        auto d = drawn(r->render(s.f));
        ASSERT_EQ(d.size(), 2u) << s.f;  // the box, then the letter
        const Node& letter = nodeAt(*r, 1);
        EXPECT_EQ(letter.currentX, s.x) << s.f;
        EXPECT_EQ(letter.currentY, s.y) << s.f;
        EXPECT_DOUBLE_EQ(letter.scale, s.scale) << s.f;
        EXPECT_DOUBLE_EQ(letter.opacity, s.opacity) << s.f;
        EXPECT_EQ(d[1], letterAt(s.x, s.y, letter.scale, letter.opacity)) << s.f;
    }
    EXPECT_EQ(nodeAt(*r, 1).endX, 12850);
    EXPECT_EQ(nodeAt(*r, 1).endY, 6450);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphGrow, ElementsAtTheirOwnSizeLieAtTheirPlaces) {
    auto r = rig(kTitle);
    ASSERT_EQ(r->setup(500, 2), 0);
    Rig::Field f = r->render(100);
    auto d = drawn(f);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], (Scaled{98, 47, 20, 10, 1.0}));  // box: box x, box y / 2
    EXPECT_EQ(d[1], (Scaled{97, 47, 6, 4, 1.0}));    // letter: + offsetX, + offsetY / 2
    for (const auto& draw : f.draws) EXPECT_EQ(draw.mode, 13);
    EXPECT_EQ(f.draws[0].kind, "box");
    EXPECT_EQ(f.draws[1].kind, "line");
    // The box grows about its horizontal centre and its top edge.
    auto early = drawn(r->render(0));
    EXPECT_DOUBLE_EQ(early[0].x, nodeAt(*r, 0).currentX / 64.0 - 20 * 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(early[0].y, nodeAt(*r, 0).currentY / 64.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphGrow, Spans) {
    struct Case {
        uint32_t length;
        const char *in, *out;
        int32_t inSpan, outSpan;
    };
    for (const Case& c : {Case{500, "25", "25", 50, 50}, Case{160, "25", "25", 40, 40},
                          Case{500, "0", "10", 0, 20}, Case{500, "200", "0", 250, 0},
                          Case{162, "30", "20", 40, 40}}) {
        auto r = rig(kTitle);
        r->set("inTime", c.in);
        r->set("outTime", c.out);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().inSpan, c.inSpan) << c.length << " " << c.in;
        EXPECT_EQ(r->data<Data>().outSpan, c.outSpan) << c.length << " " << c.in;
    }
    // No entry phase: at home from the first field.
    auto r = rig(kTitle);
    r->set("inTime", "0");
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(drawn(r->render(0)).at(1), letterAt(6400, 3200, 1.0, 1.0));
    // The exit of an element whose home is the start drifts by To * (64 / 1).
    EXPECT_TRUE(r->cleansUp());
    r->set("origin", "100,50");
    ASSERT_EQ(r->setup(500), 0);
    r->render(0);
    EXPECT_EQ(nodeAt(*r, 1).endX, 6400 + 50 * 64);
    EXPECT_EQ(nodeAt(*r, 1).endY, 3200 + 50 * 64);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphGrow, ExitTowardTheExtendedEdge) {
    // The letter's home is (6400, 3200); bounds at 1/1: -5120 .. 51200 across,
    // -2560 .. 20480 down.
    struct Case {
        const char* what;
        const char* origin;
        int16_t num, den;
        int32_t endX, endY;
    };
    const std::vector<Case> cases = {
        {"home at the start grows in place", "100,50", 1, 1, 6400, 3200},
        {"level with the start: exactly at R", "0,50", 1, 1, 51200, 3200},
        // Level with the start, the edge is the end even from beyond it.
        {"level, already beyond R", "0,50", 1, 10, 5120, 3200},
        {"straight down", "100,0", 1, 1, 6400, 20480},
        {"straight up", "100,90", 1, 1, 6400, -2560},
        // k = 0.5: steps of 8 across; y from the x one step before the end.
        {"mostly right", "0,0", 1, 1, 51200, 25596},
        {"mostly left", "300,60", 1, 1, -5120, 2624},
        // k = 25 and -75: steps of 8 down or up; x from the step before.
        {"mostly down", "98,0", 1, 1, 7090, 20480},
        {"mostly up", "98,200", 1, 1, 6476, -2560},
        {"mostly right, already beyond", "0,0", 1, 10, 6400, 3200},
        {"half size ratio", "100,0", 1, 2, 6400, 10240},
        // No denominator: taken as 1 / 1.
        {"ratio without denominator", "0,0", 3, 0, 51200, 25596},
    };
    for (const Case& c : cases) {
        auto r = rig(kTitle);
        r->set("exitPath", "1");
        r->set("origin", c.origin);
        r->context().scaleNum = c.num;
        r->context().scaleDen = c.den;
        ASSERT_EQ(r->setup(500), 0) << c.what;
        Rig::Field f = r->render(249);
        EXPECT_EQ(f.result, 0) << c.what;
        EXPECT_EQ(nodeAt(*r, 1).endX, c.endX) << c.what;
        EXPECT_EQ(nodeAt(*r, 1).endY, c.endY) << c.what;
        // On the last field: 49 exit steps of (end - home + 64) / 50.
        EXPECT_EQ(nodeAt(*r, 1).currentX, 6400 + (c.endX - 6400 + 64) / 50 * 49) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(GlyphGrow, OutOfOrderRenderingShowsTheSame) {
    const std::vector<uint32_t> positions = {0, 7, 25, 49, 50, 120, 201, 230, 249, 250, 262, 499};
    auto inOrder = rig(kTitle);
    inOrder->set("origin", "30,200");
    inOrder->set("exitPath", "1");
    ASSERT_EQ(inOrder->setup(500), 0);
    std::map<uint32_t, std::vector<Scaled>> reference;
    for (uint32_t p : positions) reference.emplace(p, drawn(inOrder->render(p)));
    EXPECT_TRUE(inOrder->cleansUp());

    auto shuffled = rig(kTitle);
    shuffled->set("origin", "30,200");
    shuffled->set("exitPath", "1");
    ASSERT_EQ(shuffled->setup(500), 0);
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        for (int twice = 0; twice < 2; ++twice)
            EXPECT_EQ(drawn(shuffled->render(*it)), reference.at(*it)) << *it;
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphGrow, SetupRefusalsAndMissingPages) {
    for (const auto& [title, length] : {std::pair<std::string, uint32_t>{"", 500},
                                        {R"({"pages":[]})", 500}, {kTitle, 1}}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphgrow", 0x487));
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(kTitle);
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    ASSERT_EQ(beyond.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "glyphgrow", 0x487));
    EXPECT_EQ(beyond.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_TRUE(r->cleansUp());
}

// Page 1: box 0 with "AB", box 1 with "C". Node allocations in order: box 0,
// A, B, box 1, C; box images: box 0, box 1; letter images: A, B, C.
const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphGrow, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t elementsAfter;  // drawn on the next field of the page
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 3, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 3, {"loggerMessage", "tlFreeBoxImage"}},
        {"first box node", nullptr, 1, 0, {"tlCreateBoxImage", "loggerMessage", "tlFreeBoxImage"}},
        // The list is freed in building order: box 0, then A.
        {"letter node", nullptr, 3, 0, {"tlFreeBoxImage", "tlFreeLineImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeBoxImage", "tlFreeLineImage"}},
        {"letter image of the second box", "tlCreateLineImage", 3, 0,
         {"loggerMessage", "tlFreeBoxImage", "tlFreeLineImage", "tlFreeLineImage",
          "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphgrow", 0x487)) << c.what;
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(drawn(next).size(), c.elementsAfter) << c.what;
        EXPECT_TRUE(r->render(250).built()) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }

    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field noField = r->render(100);
    EXPECT_EQ(noField.result, -1);
    EXPECT_TRUE(noField.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(drawn(r->render(101)).size(), 5u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
