// Page burst: growth out of the line origin, standing, the burst to six
// times the size, where each letter goes, and every failure point.
#include <gtest/gtest.h>

#include "cg/elements.h"
#include "rig.h"

// Runs the sheetscatter operator through a rig and compares the calls it leaves in the trace, its
// state and its logs with values worked out here. A test makes a rig from a title, sets parameters
// where needed, calls setup with the clip length and then renders chosen fields. A page's images
// are built on the first field that shows it and reused afterwards, so a check can match a later
// draw to an image recorded earlier. Failure tests arm a fault between setup and render, then look
// at the following field to see what state was left.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::json;
using cgtest::Rig;

// The tests read the operator's state through this layout, so the order and width of the fields
// matter, not just their names.
struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, pageField, inSpan, outSpan;
};

// Page 1: a box at (10, 21) with the lines "AB", "" and "C" (size 8: advance
// 4, ascent 6); page 2: a box without lines.
const std::string kTitle = cgtest::titleJson({
    {{10, 21, 100, 40, true, {{"AB"}, {""}, {"C"}}}},
    {{0, 0, 50, 20, true, {}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kTitle) {
    return std::make_unique<Rig>(GetOperatorInfo, "sheetscatter", title);
}

// Where a letter goes at scale s: its image's centre on x, grown out of the
// origin of its line (lineY: line y / 2 in 1/64 field line).
struct Place {
    double x, y, w, h;
};
// Works out the expected rectangle from the image's own recorded offset and area, so no glyph
// sizes are fixed here. Positions are in 1/64 units; areaWidth * 32 is half the width in those
// units. Heights are halved because a field holds half the lines.
Place placeOf(const json& image, int32_t lineY, double s) {
    const int32_t x = 10 * 64 + image["offsetX"].get<int32_t>() * 64 +
                      image["areaWidth"].get<int32_t>() * 32;
    const int32_t y = (21 * 64) / 2 + lineY;  // the box's half and the line's, each truncated
    const double w = image["areaWidth"].get<int>() * s;
    const double h = image["areaHeight"].get<int>() * s * 0.5;
    // lineY / 32 turns half lines in 1/64 back into whole lines: 192 gives 6, the ascent. Less
    // offsetY, this is the distance from the image's top down to the line's origin.
    const double d = lineY * 0.03125 - image["offsetY"].get<int>();
    double top = y / 64.0 - s * d * 0.5;
    // Above scale 1 the distance counts for s/2 - (s-1)/4: at 3.5 that is 1.75 - 0.625 = 1.125
    // times d. At exactly 1 the correction is zero, so the burst starts without a jump.
    if (s > 1.0) top += (s - 1) * d * 0.25;
    return Place{x / 64.0 - w * 0.5, top, w, h};
}

TEST(SheetScatter, APageOfTwoHundredFiftyFields) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().inSpan, 50);
    EXPECT_EQ(r->data<Data>().outSpan, 50);
    // Builds page 1 first, so that its images are in the trace before the steps below compare
    // against them.
    r->render(100);
    const auto images = r->trace().calls("tlCreateLineImage");
    ASSERT_EQ(images.size(), 3u);
    // A and B share the first line, ascent 6 * 64 = 384. C is on the third: the empty line makes
    // no image but still takes its 8 lines, hence 16 * 64.
    const int32_t lineYs[] = {384 / 2, 384 / 2, (16 * 64 + 384) / 2};

    struct Step {
        uint32_t field;
        double opacity, scale;
    };
    // The page lasts 250 fields, so the burst counts from field 200. Opacity is (250 - f) / 50 and
    // scale 1 + 5 * (f - 200) / 50: field 225 gives 0.5 and 3.5. Field 200 has progress 0 and
    // still looks like standing. Growing in, both are f / 50.
    for (const Step& s : {Step{10, 0.2, 0.2}, Step{0, 0.0, 0.0}, Step{50, 1.0, 1.0},
                          Step{200, 1.0, 1.0}, Step{201, 0.98, 1.1}, Step{225, 0.5, 3.5},
                          Step{249, 0.02, 5.9}}) {
        SCOPED_TRACE(s.field);
        // Marks the trace position so that only this field's scale calls are counted.
        const size_t from = r->trace().size();
        Rig::Field f = r->render(s.field);
        ASSERT_EQ(f.result, 0);
        EXPECT_TRUE(f.logs.empty());
        ASSERT_EQ(f.of("box").size(), 1u);
        EXPECT_DOUBLE_EQ(f.of("box")[0].opacity, 1.0);  // boxes never fade
        EXPECT_DOUBLE_EQ(f.of("box")[0].x, 10.0);
        EXPECT_DOUBLE_EQ(f.of("box")[0].y, (21 * 64) / 2 / 64.0);
        const auto scaled = r->trace().calls("fxScaleSP", from);
        ASSERT_EQ(scaled.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(scaled[i]["src"], images[i]["img"]);
            EXPECT_DOUBLE_EQ(scaled[i]["opacity"].get<double>(), s.opacity);
            const Place want = placeOf(images[i], lineYs[i], s.scale);
            EXPECT_DOUBLE_EQ(scaled[i]["x"].get<double>(), want.x);
            EXPECT_DOUBLE_EQ(scaled[i]["y"].get<double>(), want.y);
            EXPECT_DOUBLE_EQ(scaled[i]["w"].get<double>(), want.w);
            EXPECT_DOUBLE_EQ(scaled[i]["h"].get<double>(), want.h);
        }
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetScatter, SpansOfThePhases) {
    struct Case {
        const char *in, *out;
        int32_t inSpan, outSpan;
        uint32_t firstBurst;  // first field of the out phase
    };
    // A time of 25 gives 50 fields. 300 is cut to 125, half of the 250-field page, so growth and
    // burst meet at field 125 and the first visible change is field 126.
    for (const Case& c : {Case{"0", "25", 0, 50, 201}, Case{"25", "0", 50, 0, 250},
                          Case{"300", "300", 125, 125, 126}}) {
        auto r = rig();
        r->set("inTime", c.in);
        r->set("outTime", c.out);
        ASSERT_EQ(r->setup(500), 0);
        EXPECT_EQ(r->data<Data>().inSpan, c.inSpan);
        EXPECT_EQ(r->data<Data>().outSpan, c.outSpan);
        // With no growth phase the very first field must already be opaque.
        if (c.inSpan == 0) {
            EXPECT_DOUBLE_EQ(r->render(0).of("line")[0].opacity, 1.0);
        }
        EXPECT_DOUBLE_EQ(r->render(c.firstBurst - 1).of("line")[0].opacity, 1.0);
        // Field 250 belongs to page 2, which has no letters, so there would be no line at index 0
        // to read.
        if (c.firstBurst < 250) {
            EXPECT_LT(r->render(c.firstBurst).of("line")[0].opacity, 1.0);
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetScatter, APageWithoutCharactersDrawsItsBoxesOnEveryField) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    // Both ends of page 2's range, 250 and 499, are included.
    for (uint32_t f : {250u, 260u, 400u, 499u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.of("box").size(), 1u);
        EXPECT_TRUE(field.of("line").empty());
    }
    EXPECT_TRUE(r->cleansUp());
}

// Guards against a field depending on what was rendered before it. The draws of a forward pass are
// the reference for a second rig that jumps about.
TEST(SheetScatter, OutOfOrderRenderingEqualsInOrder) {
    auto draws = [](Rig& r, uint32_t f) {
        std::vector<std::tuple<std::string, double, double, double, double>> out;
        for (const auto& d : r.render(f).lines)
            if (d.value("fn", "") == "fxScaleSP" || d.value("fn", "") == "fxComposeSP")
                out.emplace_back(d["fn"], d["x"], d["y"], d.value("w", 0.0), d["opacity"]);
        return out;
    };
    auto a = rig();
    ASSERT_EQ(a->setup(80), 0);
    std::vector<std::vector<std::tuple<std::string, double, double, double, double>>> inOrder;
    for (uint32_t f = 0; f < 80; ++f) inOrder.push_back(draws(*a, f));
    auto b = rig();
    ASSERT_EQ(b->setup(80), 0);
    for (uint32_t i = 0; i < 80; ++i) {
        // 29 and 80 share no factor, so the 80 steps visit every field once: 0, 29, 58, 7 and so
        // on, crossing between the two pages in both directions.
        const uint32_t f = (i * 29) % 80;
        EXPECT_EQ(draws(*b, f), inOrder[f]) << f;
    }
    EXPECT_TRUE(b->cleansUp());
}

TEST(SheetScatter, SetupFailures) {
    struct Case {
        std::string title;
        uint32_t length;
    };
    // The last case spreads one field over two pages, which leaves no whole field per page.
    for (const Case& c : {Case{"", 500}, Case{R"({"pages":[]})", 500}, Case{kTitle, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetscatter", 0x481));
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetScatter, RenderFailures) {
    // Node allocations on page 1: box, A, B, C.
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        uint32_t field;
        int32_t result, severity;
        // Zeros after a failed build mean the page is not tried again on its next field. The
        // opGetField case keeps 1 and 3 because the page was already built when the fetch failed.
        size_t boxesAfter, lettersAfter;  // drawn on the next field of the page
        // Pins the order of release and logging, which differs by failure point: a failed letter
        // node frees before it logs, a failed letter image logs first.
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"box image", "tlCreateBoxImage", 1, 100, -1, 3, 0, 0,
         {"tlCreateBoxImage", "loggerMessage"}},
        {"box node", nullptr, 1, 100, -1, 3, 0, 0, {"loggerMessage", "tlFreeBoxImage"}},
        {"letter node", nullptr, 4, 100, -1, 3, 0, 0,
         {"tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 100, -1, 3, 0, 0,
         {"loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
        {"field", "opGetField", 1, 100, -1, 0, 1, 3, {"opGetField"}},
        {"page beyond the title", nullptr, 0, 500, 0, 3, 0, 0, {"opPutField"}},
    };
    for (const Case& c : cases) {
        auto r = rig();
        // 501 / 2 still gives 250 fields a page, so field 500 falls past page 2 and reaches the
        // last case.
        ASSERT_EQ(r->setup(501), 0);
        if (c.nth > 0) r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(c.field);
        // Disarms the allocation fault so that it cannot reach the next render.
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, c.result) << c.what;
        if (c.severity == 0) {
            EXPECT_TRUE(failed.logs.empty()) << c.what;
        } else {
            ASSERT_EQ(failed.logs.size(), 1u) << c.what;
            EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], c.severity, "sheetscatter", 0x481))
                << c.what;
        }
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;
        Rig::Field next = r->render(c.field + 1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        EXPECT_EQ(next.of("line").size(), c.lettersAfter) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(SheetScatter, AbortFreesThePageAndTheNextFieldRebuildsIt) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    // The abort strikes after one letter is drawn. The field is still handed back and the result
    // is 0, but the page is released and currentPage returns to -1, which makes field 11 build it
    // again.
    cghostAbortAt(10, 1);
    Rig::Field aborted = r->render(10);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_EQ(aborted.of("line").size(), 1u);
    EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_TRUE(r->render(11).built());
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
