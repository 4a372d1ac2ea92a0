// Records, layout, images, walks, refs, trace and faults with the test font.
#include <cstring>
#include <utility>

#include "title_fixture.h"

using titletest::json;
using titletest::Trace;
using titletest::TitleTest;

namespace {

// Test font at size S: advance max(1, S/2) px, ascent 3S/4, descent S - ascent.
const char* const kTitle = R"({"pages":[
  {"boxes":[
    {"x":10,"y":20,"width":100,"height":60,"background":"#FF000080","lines":[
      {"text":"AB","size":20,"color":"#00FF0080"},
      {"text":"ABC","size":10,"align":"center"},
      {"text":"","size":12},
      {"text":"xyz","size":10,"align":"right"}]},
    {"x":-5,"y":3,"width":30,"height":10,"lines":[{"text":"a b","size":4}]}]},
  {"boxes":[{"x":0,"y":0,"width":8,"height":8,"lines":[{"text":"q"}]}]}]})";

// The colour is in the upper three bytes and the alpha in the lowest. The tests compare whole
// pixels, so a transparent pixel must carry these colour bytes too; plain 0 would not match.
const uint32_t kTransparent = 0x10808000u;
const uint32_t kWhite = 0xeb8080ffu;
// Pure green in limited-range BT.601 is Y 145, Cb 54, Cr 34, or 0x91, 0x36, 0x22. The colour is
// not multiplied by the alpha, so half transparency changes only the last byte.
const uint32_t kGreenHalf = 0x91362280u;  // #00FF00, alpha 0x80
const uint32_t kRedHalf = 0x515af080u;    // #FF0000, alpha 0x80

// Loads kTitle afresh for each test and keeps the two boxes of its first page, b0_ with four lines
// and a background, b1_ with one line and none. Expected numbers throughout the tests derive from
// kTitle and the test font's metrics, so changing a size, an alignment or a box there means
// recomputing them.
class Layout : public TitleTest {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use title_ without
    // checking it again.
    void SetUp() override {
        TitleTest::SetUp();
        title_ = load(kTitle);
        ASSERT_NE(title_, nullptr);
        b0_ = box(title_, 0, 0);
        b1_ = box(title_, 0, 1);
    }
    // Lines of the first box only; a line of b1_ is fetched with line(b1_, 0).
    TlLine* l(int index) { return line(b0_, index); }
    TlTitle* title_ = nullptr;
    TlBox* b0_ = nullptr;
    TlBox* b1_ = nullptr;
};

TEST_F(Layout, RecordFieldsAtTheirOffsets) {
    EXPECT_EQ(tlTitlePageCount(title_), 2u);
    EXPECT_EQ(tlPageIndex(tlNextPage(title_, nullptr)), 0);
    EXPECT_EQ(tlPageIndex(tlNextPage(title_, tlNextPage(title_, nullptr))), 1);

    // Box edges are in 1/64 pixel, and right and bottom are positions, not sizes. For b0_, x is 10
    // * 64 = 640 and right is (10 + 100) * 64 = 7040. A box may start left of the frame, as b1_
    // does at -5 * 64 = -320. Flag 1 is set for the box that has a background.
    struct BoxCase {
        TlBox* box;
        int32_t x, y, right, bottom;
        uint32_t flags;
    } boxes[] = {{b0_, 640, 1280, 7040, 5120, 1u}, {b1_, -320, 192, 1600, 832, 0u}};
    for (const BoxCase& c : boxes) {
        SCOPED_TRACE(cghostTitleRef(c.box));
        EXPECT_EQ(tlBoxX(c.box), c.x);
        EXPECT_EQ(tlBoxY(c.box), c.y);
        EXPECT_EQ(tlBoxRight(c.box), c.right);
        EXPECT_EQ(tlBoxBottom(c.box), c.bottom);
        EXPECT_EQ(tlBoxFlags(c.box), c.flags);
    }

    // Slots stack by line height: 20, 10, 12, 10 frame lines.
    struct LineCase {
        // y is the baseline measured from the top of the box, the slot's top plus the ascent; top
        // and bottom are relative to that baseline. The third line's slot starts at 20 + 10 = 30
        // and its ascent is 9, giving 39. Although empty, it still takes its 12 rows, so the
        // fourth starts at 42 and has its baseline at 49. The ascent rounds down: 3 * 10 / 4 is 7.
        TlLine* line;
        uint16_t chars;
        int32_t y, top, bottom;
    } lines[] = {{l(0), 2, 15 * 64, -15 * 64, 5 * 64},
                 {l(1), 3, 27 * 64, -7 * 64, 3 * 64},
                 {l(2), 0, 39 * 64, -9 * 64, 3 * 64},
                 {l(3), 3, 49 * 64, -7 * 64, 3 * 64},
                 {line(b1_, 0), 3, 3 * 64, -3 * 64, 1 * 64}};
    for (const LineCase& c : lines) {
        SCOPED_TRACE(cghostTitleRef(c.line));
        EXPECT_EQ(tlLineCharCount(c.line), c.chars);
        EXPECT_EQ(tlLineY(c.line), c.y);
        EXPECT_EQ(tlLineTop(c.line), c.top);
        EXPECT_EQ(tlLineBottom(c.line), c.bottom);
    }
}

TEST_F(Layout, PenPositionsPerAlignment) {
    // Positions are in 1/64 pixel from the left of the box, and a line of n characters has n + 1
    // of them, the last being the end of the text. At size 20 a character advances 10 pixels, or
    // 640.
    const std::pair<TlLine*, std::vector<int32_t>> cases[] = {
        {l(0), {0, 640, 1280}},              // left
        {l(1), {2720, 3040, 3360, 3680}},    // center: (6400 - 960) / 2, half a pixel
        {l(2), {0}},                         // empty: only the end of the line
        {l(3), {5440, 5760, 6080, 6400}},    // right: ends at the box width
        {line(b1_, 0), {0, 128, 256, 384}},  // whitespace advances like any character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cghostTitleRef(c.first));
        for (size_t i = 0; i < c.second.size(); ++i) {
            int32_t pen = -1;
            EXPECT_EQ(tlPenPosition(c.first, &pen, static_cast<int32_t>(i)), 0) << i;
            EXPECT_EQ(pen, c.second[i]) << i;
        }
        // One past the end position and -1 are both refused, and the caller's variable must keep
        // its old value.
        int32_t pen = 12345;
        EXPECT_EQ(tlPenPosition(c.first, &pen, static_cast<int32_t>(c.second.size())), -1);
        EXPECT_EQ(tlPenPosition(c.first, &pen, -1), -1);
        EXPECT_EQ(pen, 12345);
    }
}

// Bounding boxes and line images: the same area, the ink where the test font
// puts it, every other pixel transparent.
TEST_F(Layout, LineImagesAndBoundingBoxes) {
    // Half-open range: the column at `to` is no longer inked.
    struct Ink {
        int32_t from, to;  // columns from the box's left
    };
    struct Case {
        TlLine* line;
        int32_t first, count;
        int32_t rect[4];
        std::vector<Ink> ink;
        int32_t inkRows;
        uint32_t pixel;
    };
    // The rectangle is the run's pen span, widened outward to whole pixels and then by one pixel
    // on each side. The centred line runs from 42.5 to 57.5, so its rectangle goes from 41 to 59,
    // a width of 18. Its y of 20 is the top of the line's slot in the box. Ink fills the rows down
    // to the baseline, so inkRows equals the ascent. The space in "a b" leaves columns 2 and 3
    // without ink.
    const Case cases[] = {
        {l(0), 0, 2, {-1, 0, 22, 20}, {{1, 9}, {11, 19}}, 15, kGreenHalf},
        {l(0), 1, 1, {9, 0, 12, 20}, {{11, 19}}, 15, kGreenHalf},
        {l(1), 0, 3, {41, 20, 18, 10}, {{43, 46}, {48, 51}, {53, 56}}, 7, kWhite},
        {l(3), 1, 2, {89, 42, 12, 10}, {{91, 94}, {96, 99}}, 7, kWhite},
        {line(b1_, 0), 0, 3, {-1, 0, 8, 4}, {{0, 2}, {4, 6}}, 3, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cghostTitleRef(c.line)) + " first " + std::to_string(c.first));
        int32_t rect[4] = {0, 0, 0, 0};
        ASSERT_EQ(tlBoundingBox(c.line, rect, c.first, c.count), 0);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.rect, c.rect + 4));

        OpImage* img = tlCreateLineImage(c.line, c.first, c.count, 0);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(cghostImageKind(img), CgImageLine);
        EXPECT_EQ(img->offsetX, c.rect[0]);
        EXPECT_EQ(img->offsetY, c.rect[1]);
        EXPECT_EQ(img->areaWidth, c.rect[2]);
        EXPECT_EQ(img->areaHeight, c.rect[3]);
        // The buffer is wider than the area by two columns on each side, while the rows have no
        // margin. This is why the width grows by 4 and the height does not.
        EXPECT_EQ(img->areaX, 2);
        EXPECT_EQ(img->areaY, 0);
        EXPECT_EQ(img->width, c.rect[2] + 4);
        EXPECT_EQ(img->height, c.rect[3]);
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                // Turns a buffer column into a column of the box. For the first case, x = 2 is the
                // first column of the area and gives 2 - 2 - 1 = -1, one pixel left of the box.
                const int col = x - img->areaX + img->offsetX;
                bool inked = y < c.inkRows && x >= img->areaX && x < img->areaX + img->areaWidth;
                bool inGlyph = false;
                for (const Ink& k : c.ink) inGlyph = inGlyph || (col >= k.from && col < k.to);
                const uint32_t want = inked && inGlyph ? c.pixel : kTransparent;
                // ASSERT rather than EXPECT, so that a misplaced glyph reports its first wrong
                // pixel and not hundreds.
                ASSERT_EQ(img->pixels[y * img->width + x], want) << "x " << x << " y " << y;
            }
        tlFreeLineImage(img);
        EXPECT_FALSE(cghostImageLive(img));
    }
    EXPECT_EQ(cghostMisuseCount(), 0);
}

TEST_F(Layout, InvalidRunsAreRefused) {
    // The line has three characters, so a run needs first >= 0, count >= 1 and first + count <= 3.
    // {3, 1} starts at the end, while {2, 2} starts inside and runs one past it.
    const std::pair<int32_t, int32_t> bad[] = {{-1, 1}, {0, 0}, {0, -1}, {3, 1}, {2, 2}, {0, 4}};
    for (const auto& run : bad) {
        SCOPED_TRACE(std::to_string(run.first) + "," + std::to_string(run.second));
        EXPECT_EQ(tlCreateLineImage(l(1), run.first, run.second, 0), nullptr);
        // The sevens show whether a refused call wrote to the rectangle.
        int32_t rect[4] = {7, 7, 7, 7};
        EXPECT_EQ(tlBoundingBox(l(1), rect, run.first, run.second), -1);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(4, 7));
    }
    EXPECT_EQ(tlCreateLineImage(l(2), 0, 1, 0), nullptr);  // the empty line has no run
    EXPECT_EQ(tlCreateLineImage(nullptr, 0, 1, 0), nullptr);
    int32_t v = 0;
    EXPECT_EQ(tlBoundingBox(l(1), nullptr, 0, 1), -1);
    EXPECT_EQ(tlPenPosition(l(1), nullptr, 0), -1);
    // The address of a local integer stands for a pointer the host never handed out; it must be
    // refused, not read as a line.
    EXPECT_EQ(tlPenPosition(reinterpret_cast<TlLine*>(&v), &v, 0), -1);  // not a line record
    EXPECT_EQ(cghostLiveImageCount(), 0);
}

TEST_F(Layout, BoxImagesWithAndWithoutBackground) {
    // A box without a background still gets an image of its full size, with every pixel
    // transparent, and not a null pointer.
    const std::pair<TlBox*, uint32_t> cases[] = {{b0_, kRedHalf}, {b1_, kTransparent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(cghostTitleRef(c.first));
        OpImage* img = tlCreateBoxImage(c.first, 0);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(cghostImageKind(img), CgImageBox);
        // Box edges are in 1/64 pixel and image sizes in pixels: (7040 - 640) / 64 = 100 columns
        // for b0_.
        const int w = (tlBoxRight(c.first) - tlBoxX(c.first)) / 64;
        const int h = (tlBoxBottom(c.first) - tlBoxY(c.first)) / 64;
        EXPECT_EQ(img->areaWidth, w);
        EXPECT_EQ(img->areaHeight, h);
        EXPECT_EQ(img->width, w + 4);
        EXPECT_EQ(img->height, h);
        EXPECT_EQ(img->areaX, 2);
        EXPECT_EQ(img->areaY, 0);
        // The offset is relative to the box itself, so it is zero even for b1_, whose own position
        // is (-5, 3).
        EXPECT_EQ(img->offsetX, 0);
        EXPECT_EQ(img->offsetY, 0);
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                // The background fills the area only; the two columns on either side of it stay
                // transparent.
                const bool margin = x < 2 || x >= w + 2;
                ASSERT_EQ(img->pixels[y * img->width + x], margin ? kTransparent : c.second)
                    << "x " << x << " y " << y;
            }
        tlFreeBoxImage(img);
        EXPECT_FALSE(cghostImageLive(img));
    }
    EXPECT_EQ(tlCreateBoxImage(nullptr, 0), nullptr);
}

TEST_F(Layout, FreeingWithTheWrongCallIsAMisuseAndKeepsTheImage) {
    OpImage* boxImg = tlCreateBoxImage(b0_, 0);
    OpImage* lineImg = tlCreateLineImage(l(0), 0, 1, 0);
    // Each image goes to the other kind's free call. The host counts both as misuse and leaves the
    // images alive, so the correct calls below can still release them without adding to the count.
    tlFreeLineImage(boxImg);
    tlFreeBoxImage(lineImg);
    EXPECT_EQ(cghostMisuseCount(), 2);
    EXPECT_TRUE(cghostImageLive(boxImg));
    EXPECT_TRUE(cghostImageLive(lineImg));
    tlFreeBoxImage(boxImg);
    tlFreeLineImage(lineImg);
    EXPECT_EQ(cghostLiveImageCount(), 0);
    EXPECT_EQ(cghostMisuseCount(), 2);
}

TEST_F(Layout, WalksStopAtTheEndAndStayInsideTheirParent) {
    TlPage* p0 = tlNextPage(title_, nullptr);
    TlPage* p1 = tlNextPage(title_, p0);
    ASSERT_NE(p1, nullptr);
    // A null previous record starts a walk and a null result ends it. Passing the last record
    // gives null rather than starting over.
    EXPECT_EQ(tlNextPage(title_, p1), nullptr);
    EXPECT_EQ(tlNextPage(nullptr, nullptr), nullptr);
    EXPECT_EQ(tlNextBox(nullptr, nullptr), nullptr);
    EXPECT_EQ(tlNextLine(nullptr, nullptr), nullptr);

    EXPECT_EQ(tlNextBox(p0, nullptr), b0_);
    EXPECT_EQ(tlNextBox(p0, b0_), b1_);
    EXPECT_EQ(tlNextBox(p0, b1_), nullptr);
    TlBox* other = tlNextBox(p1, nullptr);
    // The previous record must belong to the given parent. A box of page 1 is no position in page
    // 0, so the walk ends instead of continuing on the wrong page.
    EXPECT_EQ(tlNextBox(p0, other), nullptr);  // a box of another page

    EXPECT_EQ(tlNextLine(b0_, l(3)), nullptr);
    EXPECT_EQ(tlNextLine(b1_, l(0)), nullptr);  // a line of another box
    EXPECT_EQ(tlNextLine(other, nullptr), line(other, 0));

    // A second title does not answer for the first one's pages.
    TlTitle* second = load(kTitle);
    // Both titles come from the same text, so their pages look alike. The answer must depend on
    // which title owns the record, not on its contents or index.
    EXPECT_EQ(tlNextPage(second, p0), nullptr);
    EXPECT_NE(tlNextPage(second, nullptr), p0);
}

TEST_F(Layout, RefsNameRecordsOfLoadedTitlesOnly) {
    // A ref is built from zero-based indexes: p0b0l2 is the third line of the first box on the
    // first page. The title itself has no ref, nor does a pointer the host does not know.
    EXPECT_STREQ(cghostTitleRef(tlNextPage(title_, nullptr)), "p0");
    EXPECT_STREQ(cghostTitleRef(b1_), "p0b1");
    EXPECT_STREQ(cghostTitleRef(l(2)), "p0b0l2");
    EXPECT_STREQ(cghostTitleRef(line(box(title_, 1, 0), 0)), "p1b0l0");
    EXPECT_EQ(cghostTitleRef(title_), nullptr);
    EXPECT_EQ(cghostTitleRef(nullptr), nullptr);
    int local = 0;
    EXPECT_EQ(cghostTitleRef(&local), nullptr);

    // Freed: its records are unknown from then on.
    std::string text = R"({"pages":[{"boxes":[{"x":0,"y":0,"width":4,"height":4}]}]})";
    char err[128];
    // Loaded directly and not through the fixture's load, because this test frees the title
    // itself.
    TlTitle* t = cghostTitleLoadJson(text.data(), text.size(), "x", err, sizeof err);
    ASSERT_NE(t, nullptr) << err;
    TlPage* p = tlNextPage(t, nullptr);
    TlBox* b = tlNextBox(p, nullptr);
    cghostTitleFree(t);
    // From here on the test passes stale pointers on purpose. The host must answer null for the
    // page, the title and the box alike, and ignore a second free.
    EXPECT_EQ(cghostTitleRef(p), nullptr);
    EXPECT_EQ(tlNextPage(t, nullptr), nullptr);
    EXPECT_EQ(tlCreateBoxImage(b, 0), nullptr);
    cghostTitleFree(t);  // unknown now: ignored
}

TEST_F(Layout, TraceLines) {
    // Looked up before the trace starts, so that host calls made by these lookups do not end up
    // among the lines counted below.
    TlLine* l0 = l(0);
    TlLine* l1 = l(1);
    TlLine* l3 = l(3);
    Trace trace;
    TlPage* p0 = tlNextPage(title_, nullptr);
    tlNextBox(p0, b1_);
    tlNextLine(b0_, l0);
    OpImage* box = tlCreateBoxImage(b1_, 0);
    OpImage* img = tlCreateLineImage(l1, 0, 3, 0);
    int32_t rect[4], pen;
    tlBoundingBox(l1, rect, 1, 1);
    // This call and the tlPenPosition at index 4 fail on purpose. Their trace lines must show null
    // for the output, although rect and pen still hold the values of the calls before.
    tlBoundingBox(l1, rect, 0, 0);
    tlPenPosition(l3, &pen, 3);
    tlPenPosition(l3, &pen, 4);
    tlFreeLineImage(img);
    tlFreeBoxImage(box);
    cghostTraceTitle(title_);

    // Images are numbered in the order they are made, and the free calls name them by that number.
    // The bounding box of the single character "B" starts at 46: its pen span is 47.5 to 52.5,
    // widened to 47 to 53 and then by one pixel on each side, a width of 8.
    const std::vector<json> want = {
        {{"ev", "call"}, {"fn", "tlNextPage"}, {"page", nullptr}, {"result", "p0"}},
        {{"ev", "call"}, {"fn", "tlNextBox"}, {"page", "p0"}, {"box", "p0b1"}, {"result", nullptr}},
        {{"ev", "call"}, {"fn", "tlNextLine"}, {"box", "p0b0"}, {"line", "p0b0l0"}, {"result", "p0b0l1"}},
        {{"ev", "call"}, {"fn", "tlCreateBoxImage"}, {"box", "p0b1"}, {"img", 1}, {"width", 34},
         {"height", 10}, {"areaX", 2}, {"areaY", 0}, {"areaWidth", 30}, {"areaHeight", 10},
         {"offsetX", 0}, {"offsetY", 0}},
        {{"ev", "call"}, {"fn", "tlCreateLineImage"}, {"line", "p0b0l1"}, {"first", 0}, {"count", 3},
         {"img", 2}, {"width", 22}, {"height", 10}, {"areaX", 2}, {"areaY", 0}, {"areaWidth", 18},
         {"areaHeight", 10}, {"offsetX", 41}, {"offsetY", 20}},
        {{"ev", "call"}, {"fn", "tlBoundingBox"}, {"line", "p0b0l1"}, {"first", 1}, {"count", 1},
         {"result", 0}, {"rect", {46, 20, 8, 10}}},
        {{"ev", "call"}, {"fn", "tlBoundingBox"}, {"line", "p0b0l1"}, {"first", 0}, {"count", 0},
         {"result", -1}, {"rect", nullptr}},
        {{"ev", "call"}, {"fn", "tlPenPosition"}, {"line", "p0b0l3"}, {"index", 3}, {"result", 0},
         {"pen", 6400}},
        {{"ev", "call"}, {"fn", "tlPenPosition"}, {"line", "p0b0l3"}, {"index", 4}, {"result", -1},
         {"pen", nullptr}},
        {{"ev", "call"}, {"fn", "tlFreeLineImage"}, {"img", 2}},
        {{"ev", "call"}, {"fn", "tlFreeBoxImage"}, {"img", 1}},
    };
    // One line for each call, and one more for the title written by cghostTraceTitle. ASSERT keeps
    // the loop from reading past the end of a shorter trace.
    ASSERT_EQ(trace.lines.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(trace.lines[i], want[i]) << i;

    const json& t = trace.lines.back();
    EXPECT_EQ(t["ev"], "title");
    ASSERT_EQ(t["pages"].size(), 2u);
    // The line "q" gives no size in kTitle. Its baseline at 1920 / 64 = 30 and bottom at 640 / 64
    // = 10 show a default size of 40. The line is far taller than its box of 8 pixels, and the
    // layout does not clip it.
    EXPECT_EQ(t["pages"][1], json::parse(R"({"ref":"p1","index":1,"boxes":[
        {"ref":"p1b0","x":0,"y":0,"right":512,"bottom":512,"flags":0,"lines":[
          {"ref":"p1b0l0","chars":1,"y":1920,"top":-1920,"bottom":640}]}]})"));
    EXPECT_EQ(t["pages"][0]["boxes"][0]["flags"], 1);
    // The empty line is listed like the others, with no characters but its full metrics: 39 * 64 =
    // 2496 for the baseline.
    EXPECT_EQ(t["pages"][0]["boxes"][0]["lines"][2],
              json::parse(R"({"ref":"p0b0l2","chars":0,"y":2496,"top":-576,"bottom":192})"));

    // Key order as written: each key once.
    const std::string raw = trace.lines[4].dump();
    EXPECT_EQ(raw.find("\"offsetX\""), raw.rfind("\"offsetX\""));
}

TEST_F(Layout, PixelTraceOfCreatedAndFreedImages) {
    TlLine* small = line(b1_, 0);
    Trace trace;
    cghostSetTracePixels(1);
    OpImage* img = tlCreateLineImage(small, 0, 1, 0);  // 'a' at size 4: 4 x 4 area
    tlFreeLineImage(img);
    ASSERT_EQ(trace.lines.size(), 2u);
    for (const json& l : trace.lines) {
        ASSERT_TRUE(l.contains("imgPx")) << l.dump();
        // The length in base64: 4 * 4 pixels of 4 bytes are 64 bytes, and (64 + 2) / 3 * 4 = 88
        // characters. Only the area is written; with the margins the image would be 8 pixels wide
        // and the text longer.
        EXPECT_EQ(l["imgPx"].get<std::string>().size(), (4u * 4u * 4u + 2u) / 3u * 4u);
    }
    // Nothing draws between the two calls, so the free must record the same pixels as the
    // creation.
    EXPECT_EQ(trace.lines[0]["imgPx"], trace.lines[1]["imgPx"]);
}

TEST_F(Layout, FaultsFailWithoutSideEffects) {
    // The number says which call of that function fails, counting from 1. Only that call fails:
    // the first box image is refused and the second is made, while for line images it is the other
    // way round.
    ASSERT_EQ(cghostFaultAdd("tlCreateBoxImage", 1), 0);
    ASSERT_EQ(cghostFaultAdd("tlCreateLineImage", 2), 0);
    ASSERT_EQ(cghostFaultAdd("tlBoundingBox", 1), 0);
    ASSERT_EQ(cghostFaultAdd("tlPenPosition", 1), 0);

    EXPECT_EQ(tlCreateBoxImage(b0_, 0), nullptr);
    OpImage* box = tlCreateBoxImage(b0_, 0);
    EXPECT_NE(box, nullptr);
    OpImage* first = tlCreateLineImage(l(0), 0, 2, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(tlCreateLineImage(l(0), 0, 2, 0), nullptr);
    // One box image and one line image; the two refused calls left nothing behind.
    EXPECT_EQ(cghostLiveImageCount(), 2);

    // The nines show that an injected failure, like a refused argument, leaves the output
    // untouched. The same call succeeds right after, so the failure has no lasting effect.
    int32_t rect[4] = {9, 9, 9, 9};
    EXPECT_EQ(tlBoundingBox(l(0), rect, 0, 2), -1);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(4, 9));
    EXPECT_EQ(tlBoundingBox(l(0), rect, 0, 2), 0);
    int32_t pen = 9;
    EXPECT_EQ(tlPenPosition(l(0), &pen, 1), -1);
    EXPECT_EQ(pen, 9);
    EXPECT_EQ(tlPenPosition(l(0), &pen, 1), 0);
    EXPECT_EQ(pen, 640);

    tlFreeBoxImage(box);
    tlFreeLineImage(first);
    EXPECT_EQ(cghostLiveImageCount(), 0);
}

TEST_F(Layout, SampleTitle) {
    const char* text = cghostSampleTitleJson();
    ASSERT_NE(text, nullptr);
    TlTitle* t = load(text);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tlTitlePageCount(t), 4u);
    int boxesWithBackground = 0, boxesWithout = 0, emptyLines = 0, maxBoxes = 0;
    // Walks the whole title as an operator would, passing each record back to get the next until
    // null comes.
    for (TlPage* p = tlNextPage(t, nullptr); p != nullptr; p = tlNextPage(t, p)) {
        int boxes = 0;
        for (TlBox* b = tlNextBox(p, nullptr); b != nullptr; b = tlNextBox(p, b), ++boxes) {
            (tlBoxFlags(b) & TlBoxHasBackground ? boxesWithBackground : boxesWithout)++;
            EXPECT_GE(tlBoxX(b), 0);
            // Edges are in 1/64 pixel, so the limits are those of a frame of 720 by 576 pixels.
            EXPECT_LE(tlBoxRight(b), 720 * 64);
            EXPECT_LE(tlBoxBottom(b), 576 * 64);
            for (TlLine* l = tlNextLine(b, nullptr); l != nullptr; l = tlNextLine(b, l))
                if (tlLineCharCount(l) == 0) ++emptyLines;
        }
        maxBoxes = std::max(maxBoxes, boxes);
    }
    // The sample has to keep this variety: boxes with and without a background, at least one empty
    // line, and a page with two boxes but none with more. An edit of the sample that loses one of
    // these cases fails here.
    EXPECT_GT(boxesWithBackground, 0);
    EXPECT_GT(boxesWithout, 0);
    EXPECT_GT(emptyLines, 0);
    EXPECT_EQ(maxBoxes, 2);
}

}  // namespace
