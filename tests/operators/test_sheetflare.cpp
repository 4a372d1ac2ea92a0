// Page flash: the phases over a page (fade-in out of white, standing, growth
// and fade-out, the two white fields), the tinted copies and where the
// letters go, and every failure point.
#include <gtest/gtest.h>

#include <cmath>

#include "cg/elements.h"
#include "cg/tint.h"
#include "rig.h"

// Runs the sheetflare operator in a test rig and judges it by the host calls the rig records, not
// by finished pictures. The trace keeps growing over the life of a rig, so a check on one field
// either starts from a remembered position or allows for the calls of earlier fields. Letter
// images are created when a page is built and reused by its later fields, which is why their trace
// lines from one render can predict the draws of the next. The helpers decode traced pixels and
// work out letter positions, and the tests compare both with what was drawn.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::json;
using cgtest::Rig;

// The tests read the operator's own state through this struct, so field order and types have to
// match the operator's.
struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, pageField, inSpan, outSpan;
};

// Two pages; page 1 holds a box at (10, 20) with two coloured lines "AB" and
// "C" (size 8: advance 4, ascent 6), page 2 a box without lines.
const std::string kTitle = R"({"pages":[
  {"boxes":[{"x":10,"y":20,"width":100,"height":40,"background":"#204080FF",
             "lines":[{"text":"AB","size":8,"color":"#FF4000FF"},
                      {"text":"C","size":8,"color":"#20C040FF"}]}]},
  {"boxes":[{"x":0,"y":0,"width":50,"height":20,"background":"#204080FF","lines":[]}]}]})";

std::unique_ptr<Rig> rig(const std::string& title = kTitle) {
    return std::make_unique<Rig>(GetOperatorInfo, "sheetflare", title);
}

// Decodes the base64 text under `key` into pixels. Each character adds 6 bits and a byte leaves
// once 8 are waiting, so four characters give three bytes, with 4, 2 and 0 bits left over after
// them.
std::vector<uint32_t> pixelsOf(const json& line, const char* key) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : line[key].get<std::string>()) {
        const size_t v = abc.find(c);
        // Padding and any other character outside the alphabet adds no bits.
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // acc is never cleared: bits already used stay above the wanted byte and the cast cuts
            // them off.
            bytes.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    // The first byte of four is the lowest of the pixel; an incomplete pixel at the end is
    // dropped.
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                 static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    return out;
}

// The letter images as built: id -> trace line of their creation.
std::map<int32_t, json> letterImages(Rig& r) {
    // The map runs in id order, and callers pair its entries with the draws by position, so this
    // relies on ids rising in the order the letters are created and drawn.
    std::map<int32_t, json> out;
    for (const json& l : r.trace().calls("tlCreateLineImage")) out[l["img"].get<int32_t>()] = l;
    return out;
}

// Where a letter of `image` goes at scale s: centred on x, grown out of its
// line's origin (lineY 6 * 64 / 2 and 14 * 64 / 2 in this title).
struct Place {
    double x, y, w, h;
};
Place placeOf(const json& image, int32_t lineY, double s) {
    const double aw = image["areaWidth"].get<int>(), ah = image["areaHeight"].get<int>();
    // Positions are in 1/64 pixel, so areaWidth * 32 is half the width, which gives the centre.
    const int32_t x = 10 * 64 + image["offsetX"].get<int32_t>() * 64 + image["areaWidth"].get<int32_t>() * 32;
    const int32_t y = (20 * 64) / 2 + lineY;
    const double w = aw * s, h = ah * s * 0.5;
    // Frame lines from the image's top down to the line's origin: lineY 192 * 0.03125 = 6, less
    // offsetY.
    const double d = lineY * 0.03125 - image["offsetY"].get<int>();
    double top = y / 64.0 - s * d * 0.5;
    // Above full size a quarter of the extra distance is given back. With lineY 192, offsetY 0 and
    // s 1.2 the top is 13 - 3.6 + 0.3 = 9.7, against 10 at s 1.
    if (s > 1.0) top += (s - 1) * d * 0.25;
    return Place{x / 64.0 - w * 0.5, top, w, h};
}

TEST(SheetFlare, APageOfTwoHundredFiftyFields) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().inSpan, 50);
    EXPECT_EQ(r->data<Data>().outSpan, 50);
    cghostSetFieldSize(160, 48);  // small fields: the trace carries their pixels
    cghostSetTracePixels(1);
    // Field 100 stands at full opacity and builds page 1, so the three letter images are in the
    // trace before any step is compared.
    r->render(100);
    const auto images = letterImages(*r);
    ASSERT_EQ(images.size(), 3u);
    const int32_t lineYs[] = {192, 192, (8 * 64 + 384) / 2};

    struct Step {
        uint32_t field;
        double opacity, scale;
    };
    // Page 1 has 250 fields. Fade-in is field / 50, so field 10 gives 0.2. Fade-out starts after
    // field 200 with opacity (250 - field) / 50 and scale 1 + (field - 200) / 5: field 225 gives
    // 0.5 and 6.0, field 247 gives 0.06 and 10.4.
    for (const Step& s : {Step{10, 0.2, 1.0}, Step{0, 0.0, 1.0}, Step{49, 0.98, 1.0},
                          Step{50, 1.0, 1.0}, Step{200, 1.0, 1.0}, Step{201, 49 / 50.0, 1.2},
                          Step{225, 0.5, 6.0}, Step{247, 3 / 50.0, 10.4}}) {
        SCOPED_TRACE(s.field);
        const size_t from = r->trace().size();
        Rig::Field f = r->render(s.field);
        ASSERT_EQ(f.result, 0);
        EXPECT_TRUE(f.logs.empty());
        ASSERT_EQ(f.of("box").size(), 1u);
        // The box keeps full opacity while its letters fade.
        EXPECT_DOUBLE_EQ(f.of("box")[0].opacity, 1.0);
        const auto clones = r->trace().calls("opCloneImage", from);
        const auto scaled = r->trace().calls("fxScaleSP", from);
        ASSERT_EQ(scaled.size(), 3u);
        EXPECT_EQ(clones.size(), s.opacity == 1.0 ? 0u : 3u);
        size_t i = 0;
        for (const auto& [id, image] : images) {
            const json& draw = scaled[i];
            EXPECT_DOUBLE_EQ(draw["opacity"].get<double>(), s.opacity);
            const Place want = placeOf(image, lineYs[i], s.scale);
            EXPECT_DOUBLE_EQ(draw["x"].get<double>(), want.x);
            EXPECT_DOUBLE_EQ(draw["y"].get<double>(), want.y);
            EXPECT_DOUBLE_EQ(draw["w"].get<double>(), want.w);
            EXPECT_DOUBLE_EQ(draw["h"].get<double>(), want.h);
            if (s.opacity == 1.0) {
                EXPECT_EQ(draw["src"], id);
            } else {
                // A copy of the letter, whitened by the opacity, drawn, freed.
                EXPECT_EQ(clones[i]["src"], id);
                EXPECT_EQ(draw["src"], clones[i]["img"]);
                // (The trace holds the picture area only.)
                std::vector<uint32_t> px = pixelsOf(image, "imgPx");
                const auto aw = image["areaWidth"].get<int16_t>();
                const auto ah = image["areaHeight"].get<int16_t>();
                // The traced pixels have no row padding, so the width of the copy equals its area
                // width.
                OpImage copy{px.data(), aw, ah, 0, 0, aw, ah, 0, 0};
                cg::flashTint(&copy, s.opacity, 235);
                EXPECT_EQ(pixelsOf(draw, "srcPx"), px);
                // Without this check a tint that changed nothing would pass the comparison above.
                EXPECT_NE(pixelsOf(draw, "srcPx"), pixelsOf(image, "imgPx"));
            }
            ++i;
        }
        EXPECT_EQ(r->trace().calls("opFreeImage", from).size(), clones.size());
    }
    // The last two fields: boxes, then the whole field white, no letter.
    for (uint32_t f : {248u, 249u}) {
        const size_t from = r->trace().size();
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(field.lastCalls(3), (std::vector<std::string>{"fxComposeSP", "fxSetImage",
                                                                "opPutField"}));
        EXPECT_EQ(r->trace().calls("fxSetImage", from)[0]["pixel"], 0xeb8080ff);
        EXPECT_TRUE(field.of("line").empty());
    }
    cghostSetTracePixels(0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetFlare, SpansAndShortPages) {
    struct Case {
        uint32_t length;  // two pages
        const char *in, *out;
        int32_t inSpan, outSpan;
        uint32_t firstFull, lastFull;  // first and last field at 1.0
    };
    // A time of 25 gives a span of 50 fields, and 300 is held to half the page, 125. There fade-in
    // ends and fade-out begins on field 125, the only one at full opacity. With no fade-out the
    // letters stay full up to 247, the last field before the white ones.
    for (const Case& c : {Case{500, "0", "25", 0, 50, 0, 200}, Case{500, "25", "0", 50, 0, 50, 247},
                          Case{500, "300", "300", 125, 125, 125, 125}}) {
        auto r = rig();
        r->set("inTime", c.in);
        r->set("outTime", c.out);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().inSpan, c.inSpan);
        EXPECT_EQ(r->data<Data>().outSpan, c.outSpan);
        EXPECT_DOUBLE_EQ(r->render(c.firstFull).of("box")[0].opacity, 1.0);
        // A missing copy is the real sign of letters at full opacity, since the box is drawn at
        // 1.0 during the fades too.
        EXPECT_TRUE(r->trace().calls("opCloneImage").empty()) << c.in << "/" << c.out;
        r->render(c.lastFull);
        EXPECT_TRUE(r->trace().calls("opCloneImage").empty()) << c.in << "/" << c.out;
        r->render(c.lastFull + 1);
        // Field 248 is white and draws no letters, so there are no copies to count. Otherwise the
        // 3 are all from this render, as the earlier two made none.
        if (c.lastFull + 1 < 248) {
            EXPECT_EQ(r->trace().calls("opCloneImage").size(), 3u) << c.in << "/" << c.out;
        }
        EXPECT_TRUE(r->cleansUp());
    }
    // Pages of 1 and 2 fields are white on every field.
    for (uint32_t length : {2u, 4u}) {
        auto r = rig();
        ASSERT_EQ(r->setup(length), 0);
        for (uint32_t f = 0; f < length / 2; ++f) {
            Rig::Field field = r->render(f);
            EXPECT_EQ(field.lastCalls(2), (std::vector<std::string>{"fxSetImage", "opPutField"}));
            EXPECT_TRUE(field.of("line").empty());
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetFlare, APageWithoutCharactersDrawsItsBoxes) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    // These are fields 0, 50 and 247 of page 2.
    for (uint32_t f : {250u, 300u, 497u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.of("box").size(), 1u);
        EXPECT_TRUE(r->trace().calls("fxSetImage").empty());
    }
    // Must come after the loop, whose check covers the whole trace and would find this fill.
    EXPECT_EQ(r->render(498).lastCalls(2), (std::vector<std::string>{"fxSetImage", "opPutField"}));
    EXPECT_TRUE(r->cleansUp());
}

TEST(SheetFlare, OutOfOrderRenderingEqualsInOrder) {
    auto draws = [](Rig& r, uint32_t f) {
        std::vector<std::tuple<std::string, double, double, double>> out;
        // Only draw calls and their geometry are kept; image ids are left out because they depend
        // on the order in which pages were built.
        for (const auto& d : r.render(f).lines)
            if (d.value("fn", "") == "fxScaleSP" || d.value("fn", "") == "fxComposeSP" ||
                d.value("fn", "") == "fxSetImage")
                out.emplace_back(d["fn"], d.value("x", 0.0), d.value("w", 0.0),
                                 d.value("opacity", 0.0));
        return out;
    };
    auto a = rig();
    ASSERT_EQ(a->setup(80), 0);
    std::vector<std::vector<std::tuple<std::string, double, double, double>>> inOrder;
    for (uint32_t f = 0; f < 80; ++f) inOrder.push_back(draws(*a, f));
    auto b = rig();
    ASSERT_EQ(b->setup(80), 0);
    for (uint32_t i = 0; i < 80; ++i) {
        // 31 and 80 share no factor, so every field comes up once. The order 0, 31, 62, 13 keeps
        // crossing between the two 40-field pages and forces rebuilds.
        const uint32_t f = (i * 31) % 80;
        EXPECT_EQ(draws(*b, f), inOrder[f]) << f;
    }
    EXPECT_TRUE(b->cleansUp());
}

TEST(SheetFlare, SetupFailures) {
    struct Case {
        std::string title;
        uint32_t length;
    };
    for (const Case& c : {Case{"", 500}, Case{R"({"pages":[]})", 500}, Case{kTitle, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetflare", 0x482));
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(SheetFlare, RenderFailures) {
    // Node allocations on page 1: box, A, B, C.
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        uint32_t field;
        int32_t result, severity;
        size_t boxesAfter, lettersAfter;  // drawn on the next field of the page
    };
    // A failure while building leaves the page empty, and the next field neither retries nor draws
    // anything. A failed opGetField comes after building, so the page survives with 1 box and 3
    // letters. A failed copy costs one letter on that field only and is logged at severity 4 with
    // result 0. Field 500 of 501 falls on a third page that the title lacks.
    const Case cases[] = {
        {"box image", "tlCreateBoxImage", 1, 100, -1, 3, 0, 0},
        {"box node", nullptr, 1, 100, -1, 3, 0, 0},
        {"letter node", nullptr, 3, 100, -1, 3, 0, 0},
        {"letter image", "tlCreateLineImage", 2, 100, -1, 3, 0, 0},
        {"field", "opGetField", 1, 100, -1, 0, 1, 3},
        {"copy of a letter", "opCloneImage", 2, 10, 0, 4, 1, 3},
        {"page beyond the title", nullptr, 0, 500, 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = rig();
        ASSERT_EQ(r->setup(501), 0);
        if (c.nth > 0) r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(c.field);
        // Clears the allocation fault so that it cannot reach the next render.
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, c.result) << c.what;
        if (c.severity == 0) {
            EXPECT_TRUE(failed.logs.empty()) << c.what;
        } else {
            ASSERT_EQ(failed.logs.size(), 1u) << c.what;
            EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], c.severity, "sheetflare", 0x482))
                << c.what;
        }
        if (c.severity == 4) {
            EXPECT_EQ(failed.of("line").size(), 0u);  // the clones are "other" images
            EXPECT_EQ(r->trace().calls("fxScaleSP").size(), 2u) << c.what;  // one letter left out
        }
        Rig::Field next = r->render(c.field + 1);
        EXPECT_EQ(next.result, 0) << c.what;
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        // The trace still holds the two letters drawn by the field whose copy failed, so they are
        // taken off.
        EXPECT_EQ(r->trace().calls("fxScaleSP").size() - (c.severity == 4 ? 2u : 0u),
                  c.lettersAfter)
            << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }
}

TEST(SheetFlare, AbortFreesThePageAndTheNextFieldRebuildsIt) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    // The abort takes effect with two of the three letters drawn; the field is still handed back
    // and the result is 0.
    cghostAbortAt(10, 2);
    Rig::Field aborted = r->render(10);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->trace().calls("fxScaleSP").size(), 2u);
    // With no current page recorded, the next field has to build page 1 again, although it belongs
    // to the same page.
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(lstCount(&r->data<Data>().letters), 0);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_TRUE(r->render(11).built());
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
