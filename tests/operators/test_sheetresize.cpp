// Page zoom: growth out of the grow point, the exit toward the exit point in
// its three sizes, the points and the size read at every field, box centres
// and every failure point.
#include <gtest/gtest.h>

#include <cmath>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList boxes;
    int32_t currentPage, pagePeriod, moveSpan, pageField;
    void* title;
};

// Page 1: a box at (100, 40) of 101 x 42 with a line, and a box without lines
// at (-30, 10), 40 x 20; page 2: one box. Box images have the box's size.
const std::string kTitle = cgtest::titleJson({
    {{100, 40, 101, 42, true, {{"AB"}}}, {-30, 10, 40, 20, false, {}}},
    {{0, 0, 50, 20, true, {{"C"}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kTitle) {
    return std::make_unique<Rig>(GetOperatorInfo, "sheetresize", title);
}

struct Box {
    int32_t x, y;      // box position, pixels and frame lines
    int32_t w, h;      // box image area
};
const Box kBoxes[] = {{100, 40, 101, 42}, {-30, 10, 40, 20}};

// Where box b is drawn: centre (cx, cy) in 1/64 units moved toward a point by
// factor f, scaled by s.
struct Expect {
    double x, y, w, h, opacity;
};
Expect expect(const Box& b, int32_t px, int32_t py, double f, double s, double opacity) {
    const int32_t cx = b.x * 64 + (b.w / 2) * 64;
    const int32_t cy = (b.y * 64) / 2 + (b.h / 4) * 64;
    const int32_t X = px * 64 + static_cast<int32_t>(std::trunc((cx - px * 64) * f));
    const int32_t Y = py * 64 + static_cast<int32_t>(std::trunc((cy - py * 64) * f));
    return Expect{X / 64.0 - (b.w / 2) * s, Y / 64.0 - (b.h / 4) * s, b.w * s, b.h * s * 0.5,
                  opacity};
}

void checkDraws(Rig& r, uint32_t field, const std::vector<Expect>& want) {
    const size_t from = r.trace().size();
    Rig::Field f = r.render(field);
    ASSERT_EQ(f.result, 0) << field;
    auto draws = r.trace().calls("fxScaleSP", from);
    ASSERT_EQ(draws.size(), want.size()) << field;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(draws[i]["x"].get<double>(), want[i].x) << field << " box " << i;
        EXPECT_DOUBLE_EQ(draws[i]["y"].get<double>(), want[i].y) << field << " box " << i;
        EXPECT_DOUBLE_EQ(draws[i]["w"].get<double>(), want[i].w) << field << " box " << i;
        EXPECT_DOUBLE_EQ(draws[i]["h"].get<double>(), want[i].h) << field << " box " << i;
        EXPECT_DOUBLE_EQ(draws[i]["opacity"].get<double>(), want[i].opacity) << field;
    }
}

TEST(SheetResize, GrowthStandingAndTheThreeExitSizes) {
    auto r = rig();
    r->set("growFrom", "360,144");
    r->set("shrinkTo", "20,-10");
    ASSERT_EQ(r->setup(500), 0);  // 250 fields a page, moveSpan 50
    EXPECT_EQ(r->data<Data>().moveSpan, 50);
    // pageField 10: a fifth of the size and the opacity, a fifth of the way.
    checkDraws(*r, 10, {expect(kBoxes[0], 360, 144, 0.2, 0.2, 0.2),
                        expect(kBoxes[1], 360, 144, 0.2, 0.2, 0.2)});
    checkDraws(*r, 0, {expect(kBoxes[0], 360, 144, 0.0, 0.0, 0.0),
                       expect(kBoxes[1], 360, 144, 0.0, 0.0, 0.0)});
    // Standing: at home, full size; the odd width halves to 50.
    checkDraws(*r, 120, {{100, 20, 101, 21, 1.0}, {-30, 5, 40, 10, 1.0}});
    checkDraws(*r, 200, {{100, 20, 101, 21, 1.0}, {-30, 5, 40, 10, 1.0}});
    // pageField 225: halfway to the exit point at opacity 0.5; half, the same
    // or twice the size.
    struct Exit {
        const char* index;
        double scale;
    };
    for (const Exit& e : {Exit{"0", 0.5}, Exit{"1", 1.0}, Exit{"2", 2.0}}) {
        r->set("exitSize", e.index);  // read at every field
        checkDraws(*r, 225, {expect(kBoxes[0], 20, -10, 0.5, e.scale, 0.5),
                             expect(kBoxes[1], 20, -10, 0.5, e.scale, 0.5)});
    }
    checkDraws(*r, 249, {expect(kBoxes[0], 20, -10, 0.02, 1 + 49 * 2.0 / 50, 0.02),
                         expect(kBoxes[1], 20, -10, 0.02, 1 + 49 * 2.0 / 50, 0.02)});
    // The points too are read at every field.
    r->set("growFrom", "0,0");
    checkDraws(*r, 30, {expect(kBoxes[0], 0, 0, 0.6, 0.6, 0.6),
                        expect(kBoxes[1], 0, 0, 0.6, 0.6, 0.6)});
    EXPECT_EQ(r->trace().calls("tlCreateBoxImage").size(), 2u);  // built once
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetResize, MoveTimeZeroAndThePointAtTheCentre) {
    auto r = rig();
    r->set("moveTime", "0");
    ASSERT_EQ(r->setup(500), 0);
    for (uint32_t f : {0u, 1u, 249u})
        checkDraws(*r, f, {{100, 20, 101, 21, 1.0}, {-30, 5, 40, 10, 1.0}});
    EXPECT_TRUE(r->cleansUp());

    auto c = rig();
    c->set("growFrom", "360,144");
    c->set("shrinkTo", "360,144");
    c->set("moveTime", "300");  // 4 x 300 > 250: moveSpan 125
    ASSERT_EQ(c->setup(500), 0);
    EXPECT_EQ(c->data<Data>().moveSpan, 125);
    checkDraws(*c, 25, {expect(kBoxes[0], 360, 144, 0.2, 0.2, 0.2),
                        expect(kBoxes[1], 360, 144, 0.2, 0.2, 0.2)});
    checkDraws(*c, 225, {expect(kBoxes[0], 360, 144, 0.2, 1 - 100 / 125.0, 0.2),
                         expect(kBoxes[1], 360, 144, 0.2, 1 - 100 / 125.0, 0.2)});
    EXPECT_TRUE(c->cleansUp());
}

TEST(SheetResize, BoxImagesCarryTheirLines) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field f = r->render(100);
    // One line drawn into the first box image (mode 17), none into the second.
    auto lines = r->trace().calls("tlCreateLineImage");
    ASSERT_EQ(lines.size(), 1u);
    auto into = r->trace().calls("fxComposeSP");
    ASSERT_EQ(into.size(), 1u);
    EXPECT_EQ(into[0]["mode"], 17);
    EXPECT_EQ(into[0]["src"], lines[0]["img"]);
    EXPECT_EQ(r->trace().calls("tlFreeLineImage").size(), 1u);
    EXPECT_EQ(f.of("box").size(), 2u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetResize, OutOfOrderRenderingEqualsInOrder) {
    auto draws = [](Rig& r, uint32_t f) {
        std::vector<std::tuple<double, double, double, double>> out;
        for (const auto& l : r.render(f).lines)
            if (l.value("fn", "") == "fxScaleSP")
                out.emplace_back(l["x"], l["y"], l["w"], l["opacity"]);
        return out;
    };
    auto make = [&]() {
        auto r = rig();
        r->set("growFrom", "10,200");
        r->set("shrinkTo", "700,0");
        r->set("exitSize", "2");
        return r;
    };
    auto a = make();
    ASSERT_EQ(a->setup(100), 0);
    std::vector<std::vector<std::tuple<double, double, double, double>>> inOrder;
    for (uint32_t f = 0; f < 100; ++f) inOrder.push_back(draws(*a, f));
    auto b = make();
    ASSERT_EQ(b->setup(100), 0);
    for (uint32_t i = 0; i < 100; ++i) {
        const uint32_t f = (i * 41) % 100;
        EXPECT_EQ(draws(*b, f), inOrder[f]) << f;
    }
    EXPECT_TRUE(b->cleansUp());
}

TEST(SheetResize, SetupFailures) {
    struct Case {
        std::string title;
        uint32_t length;
    };
    for (const Case& c : {Case{"", 500}, Case{R"({"pages":[]})", 500}, Case{kTitle, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetresize", 0x486));
        EXPECT_EQ(r->render(0).result, -1);  // refused
        EXPECT_TRUE(r->cleansUp());
        EXPECT_EQ(r->data<Data>().title, nullptr);
    }
}

TEST(SheetResize, RenderFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        uint32_t field;
        int32_t result, severity;
        size_t boxesAfter;  // drawn on the next field of the page
    };
    const Case cases[] = {
        {"second box image", "tlCreateBoxImage", 2, 100, -1, 3, 1},
        {"second box node", nullptr, 2, 100, -1, 3, 1},
        {"line image", "tlCreateLineImage", 1, 100, 0, 4, 2},
        {"field", "opGetField", 1, 100, -1, 0, 2},
        {"page beyond the title", nullptr, 0, 500, 0, 3, 0},
    };
    for (const Case& c : cases) {
        auto r = rig();
        ASSERT_EQ(r->setup(501), 0);
        if (c.nth > 0) r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(c.field);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, c.result) << c.what;
        if (c.severity == 0) {
            EXPECT_TRUE(failed.logs.empty()) << c.what;
        } else {
            ASSERT_EQ(failed.logs.size(), 1u) << c.what;
            EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], c.severity, "sheetresize", 0x486))
                << c.what;
        }
        if (c.fault == nullptr && c.nth == 2) {
            EXPECT_EQ(failed.lastCalls(2),
                      (std::vector<std::string>{"loggerMessage", "tlFreeBoxImage"}));
        }
        Rig::Field next = r->render(c.field + 1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(SheetResize, AbortFreesThePageAndTheNextFieldRebuildsIt) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    cghostAbortAt(10, 2);  // the first poll is made while building
    Rig::Field aborted = r->render(10);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_EQ(aborted.of("box").size(), 1u);
    EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_TRUE(r->render(11).built());
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
