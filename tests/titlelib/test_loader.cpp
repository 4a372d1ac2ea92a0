// The title loader: what it accepts, defaults, and its refusals.
#include <cstdio>
#include <fstream>

#include "title_fixture.h"

using titletest::TitleTest;

namespace {

using Loader = TitleTest;

// Splices `line` raw between the brackets of `lines`, in a box of 100 by 50 at the origin. A
// caller may therefore pass several objects joined by commas, and the lines[1] cases below do so
// to show that the index in a message counts them.
std::string oneLine(const std::string& line) {
    return R"({"pages":[{"boxes":[{"x":0,"y":0,"width":100,"height":50,"lines":[)" + line +
           "]}]}]}";
}
// Takes a whole box object, braces included, so that a case can leave out, add or repeat keys.
// Messages then place it at pages[0].boxes[0].
std::string oneBox(const std::string& box) { return R"({"pages":[{"boxes":[)" + box + "]}]}"; }

// Each case pairs an input with a part of the message it must produce. The part is looked for
// anywhere in the message, so it can leave out the parser's own wording or the start of the path.
TEST_F(Loader, RefusalsNameTheInputAndThePlace) {
    // 1001 empty pages, one above the limit. The comma goes before each page but the first, which
    // keeps the text valid JSON, so only the page count can be refused.
    const std::string manyPages = [] {
        std::string s = R"({"pages":[)";
        for (int i = 0; i < 1001; ++i) s += i ? ",{\"boxes\":[]}" : "{\"boxes\":[]}";
        return s + "]}";
    }();
    // Balanced brackets, so the nesting depth is the one thing to object to.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Columns count from 1: in {"pages":[} the stray brace is the 11th character. The height
    // 18446744073709551615 is the largest unsigned 64-bit value; it must meet the range check, not
    // wrap into a small or negative number.
    const std::pair<std::string, std::string> cases[] = {
        {"", "t.json: invalid JSON: parse error at line 1, column 1: syntax error"},
        {"{\"pages\":[}", "t.json: invalid JSON: parse error at line 1, column 11: "},
        {deep, "t.json: invalid JSON: nested deeper"},
        {"[]", "t.json: (top level): must be an object, not an array"},
        {"{}", "t.json: pages: is missing"},
        {R"({"pages":[],"extra":1})", "t.json: extra: unknown key"},
        {R"({"pages":{}})", "t.json: pages: must be an array, not an object"},
        {manyPages, "t.json: pages: at most 1000 pages"},
        {R"({"pages":[{}]})", "t.json: pages[0].boxes: is missing"},
        {R"({"pages":[{"boxes":[],"boxs":[]}]})", "t.json: pages[0].boxs: unknown key"},
        {oneBox(R"({"x":0,"y":0,"width":10})"), "pages[0].boxes[0].height: is missing"},
        {oneBox(R"({"x":"1","y":0,"width":10,"height":10})"),
         "pages[0].boxes[0].x: must be a number from -4096 to 8192"},
        {oneBox(R"({"x":0,"y":-4097,"width":10,"height":10})"), "pages[0].boxes[0].y: must be a number"},
        {oneBox(R"({"x":0,"y":0,"width":0,"height":10})"),
         "pages[0].boxes[0].width: must be a number from 1 to 4096"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":18446744073709551615})"),
         "pages[0].boxes[0].height: must be a number from 1 to 4096"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":10,"background":"#12345"})"),
         "pages[0].boxes[0].background: must be a colour"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":10,"background":"#1234567G"})"),
         "pages[0].boxes[0].background: must be a colour"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":10,"background":255})"),
         "pages[0].boxes[0].background: must be a colour"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":10,"lines":{}})"),
         "pages[0].boxes[0].lines: must be an array"},
        {oneLine(R"({"size":10})"), "pages[0].boxes[0].lines[0].text: is missing"},
        {oneLine(R"({"text":"a"},{"text":7})"), "pages[0].boxes[0].lines[1].text: must be a string"},
        {oneLine(R"({"text":"a","size":3})"), "lines[0].size: must be a number from 4 to 400"},
        {oneLine(R"({"text":"a","size":401})"), "lines[0].size: must be a number from 4 to 400"},
        {oneLine(R"({"text":"a","align":"middle"})"), "lines[0].align: must be \"left\", \"center\" or \"right\""},
        {oneLine(R"({"text":"a","color":null})"), "lines[0].color: must be a colour"},
        {oneLine(R"({"text":"a","colour":"#FFFFFF"})"), "lines[0].colour: unknown key"},
        {oneLine("{\"text\":\"\xC3\x28\"}"), "invalid JSON"},  // invalid UTF-8
        {oneLine(R"({"text":"\ud800"})"), "invalid JSON"},     // lone surrogate
        {oneLine("{\"text\":\"" + std::string(65536, 'a') + "\"}"),
         "lines[0].text: at most 65535 characters"},
    };
    for (const auto& c : cases) {
        // Some inputs run to tens of thousands of characters; the trace shows only their start.
        SCOPED_TRACE(c.first.substr(0, 120));
        char err[256];
        // With no zero byte in the buffer beforehand, the memchr below proves that the loader
        // ended the message itself. That check is an ASSERT because building a std::string from an
        // unterminated buffer would read past its end.
        std::memset(err, 'x', sizeof err);
        TlTitle* t = cghostTitleLoadJson(c.first.data(), c.first.size(), "t.json", err, sizeof err);
        EXPECT_EQ(t, nullptr);
        if (t != nullptr) cghostTitleFree(t);
        ASSERT_NE(std::memchr(err, '\0', sizeof err), nullptr);
        EXPECT_NE(std::string(err).find(c.second), std::string::npos) << err;
    }
}

TEST_F(Loader, DefaultsAndAcceptedForms) {
    TlTitle* empty = load(R"({"pages":[]})");
    ASSERT_NE(empty, nullptr);
    // A title without pages is valid. Iteration starts by passing null, and here it ends at once
    // with null.
    EXPECT_EQ(tlTitlePageCount(empty), 0u);
    EXPECT_EQ(tlNextPage(empty, nullptr), nullptr);

    // size 40 (test font: ascent 30, advance 20), left, white; #RRGGBB is opaque;
    // null background is none; code points, not bytes, are characters.
    TlTitle* t = load(oneBox(
        R"({"x":-4096,"y":8192,"width":4096,"height":1,"background":null,"lines":[
           {"text":"\u00e9t\u00e9 \ud83d\ude00"},{"text":"b","color":"#102030"}]})"));
    ASSERT_NE(t, nullptr);
    TlBox* b = box(t, 0, 0);
    EXPECT_EQ(tlBoxFlags(b), 0u);
    // Positions are held in 1/64 pixel, so this is -262144. The box sits at the lower end for x
    // and the upper end for y, with the largest width and the smallest height, all of them
    // accepted.
    EXPECT_EQ(tlBoxX(b), -4096 * 64);
    TlLine* l0 = line(b, 0);
    // Two accented letters, a t, a space and an emoji: five characters in ten bytes of UTF-8. The
    // emoji is written as a surrogate pair, which has to be joined into one code point.
    EXPECT_EQ(tlLineCharCount(l0), 5);
    EXPECT_EQ(tlLineY(l0), 30 * 64);
    int32_t pen = 0;
    // Index 5 is one past the last character, so the pen there is the advance of the whole line.
    ASSERT_EQ(tlPenPosition(l0, &pen, 5), 0);
    EXPECT_EQ(pen, 5 * 20 * 64);
    // One line height of 40 and the ascent of 30 put this baseline 70 pixels down, in a box 1
    // pixel high.
    EXPECT_EQ(tlLineY(line(b, 1)), (40 + 30) * 64);  // overflowing lines are kept

    OpImage* img = tlCreateLineImage(l0, 0, 1, 0);
    ASSERT_NE(img, nullptr);
    // The bytes from the top are Y', Cb, Cr and coverage. White is Y' 235 with both chroma values
    // at 128, and full coverage is 255.
    EXPECT_EQ(img->pixels[img->areaX + 2], 0xeb8080ffu);  // area column 0 is pixel -1; ink from pixel 1
    tlFreeLineImage(img);
    img = tlCreateLineImage(line(b, 1), 0, 1, 0);
    ASSERT_NE(img, nullptr);
    // #102030: Y' 40.9, Cb 137.4, Cr 119.8, rounded
    EXPECT_EQ(img->pixels[img->areaX + 2], 0x298978ffu);
    tlFreeLineImage(img);
}

// A line wider than the widest image loads; its characters are drawn, the
// image of the whole line cannot be made.
TEST_F(Loader, LinesWiderThanAnImageLoad) {
    // At 20 pixels a character plus 2 columns, 1638 characters need 32762 columns and get an
    // image, while 1639 need 32782 and do not. 65535 is the longest text the loader takes.
    const struct {
        int chars;
        bool whole;  // the image of the whole line is made
    } cases[] = {{1638, true}, {1639, false}, {65535, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chars);
        TlTitle* t = load(oneLine("{\"text\":\"" + std::string(static_cast<size_t>(c.chars), 'W') + "\"}"));
        ASSERT_NE(t, nullptr);
        TlLine* l = line(box(t, 0, 0), 0);
        OpImage* img = tlCreateLineImage(l, 0, tlLineCharCount(l), 0);
        EXPECT_EQ(img != nullptr, c.whole);
        if (img != nullptr) {
            EXPECT_EQ(img->areaWidth, 20 * c.chars + 2);
        }
        // `img` is null here in the cases where the whole line is refused, so the function has to
        // accept null.
        tlFreeLineImage(img);
        // A run of one character is narrow however far along the line it stands: the last of 65535
        // starts 1310680 pixels from the first, and its image must still be made.
        OpImage* last = tlCreateLineImage(l, c.chars - 1, 1, 0);
        EXPECT_NE(last, nullptr);
        tlFreeLineImage(last);
    }
}

TEST_F(Loader, FilesAndErrorBuffers) {
    char err[256];
    EXPECT_EQ(cghostTitleLoadFile("/nonexistent/title.json", err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find("/nonexistent/title.json"), std::string::npos) << err;
    EXPECT_EQ(cghostTitleLoadFile(".", err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), ".: is a directory, not a title file");

    const std::string path = ::testing::TempDir() + "titlelib_bad_title.json";
    {
        // The inner block closes the stream, which writes the text out before the loader opens the
        // file.
        std::ofstream out(path);
        out << R"({"pages":[{"boxes":[{"x":0,"y":0,"width":4,"height":4,"lines":[{"text":"a","size":2}]}]}]})";
    }
    EXPECT_EQ(cghostTitleLoadFile(path.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err),
              path + ": pages[0].boxes[0].lines[0].size: must be a number from 4 to 400");

    // Seven characters and the terminator fit. As the message starts with the path, a cut message
    // equals the path's first seven characters.
    char small[8];
    EXPECT_EQ(cghostTitleLoadFile(path.c_str(), small, sizeof small), nullptr);
    EXPECT_EQ(std::string(small), path.substr(0, 7));
    // A caller that wants no message may pass a null buffer of size 0; the refusal then shows only
    // in the return value.
    EXPECT_EQ(cghostTitleLoadFile(path.c_str(), nullptr, 0), nullptr);
    std::remove(path.c_str());

    // A stream without end is read no further than the largest title.
    if (std::ifstream("/dev/zero")) {
        EXPECT_EQ(cghostTitleLoadFile("/dev/zero", err, sizeof err), nullptr);
        EXPECT_EQ(std::string(err), "/dev/zero: larger than 32 MiB, not a title");
    }

    // Unlike the loaders, which return null, this call reports failure as -1. The message still
    // has to name the file.
    EXPECT_EQ(cghostSetFont("/nonexistent/font.ttf", err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("/nonexistent/font.ttf"), std::string::npos) << err;
    const std::string notFont = ::testing::TempDir() + "titlelib_not_a_font.ttf";
    {
        std::ofstream out(notFont);
        out << "plain text, not a font";
    }
    EXPECT_EQ(cghostSetFont(notFont.c_str(), err, sizeof err), -1);
    EXPECT_NE(std::string(err).find(notFont), std::string::npos) << err;
    std::remove(notFont.c_str());
    EXPECT_EQ(cghostSetFont(nullptr, err, sizeof err), -1);
}

}  // namespace

namespace {

// Every truncation of the sample title, and the sample with each byte in turn
// replaced by a character that breaks JSON, strings or numbers: each is either
// refused with a message or loads into a title that lays out; nothing crashes
// (run under the sanitizers too).
TEST_F(Loader, DamagedCopiesOfTheSampleAreRefusedOrLoadCleanly) {
    const std::string sample = cghostSampleTitleJson();
    char err[512];
    auto check = [&](const std::string& text) {
        // Cleared for each copy, so that a message left by an earlier refusal cannot satisfy the
        // prefix check below.
        err[0] = '\0';
        TlTitle* t = cghostTitleLoadJson(text.data(), text.size(), "damaged", err, sizeof err);
        if (t == nullptr) {
            EXPECT_EQ(std::string(err).rfind("damaged: ", 0), 0u) << err;
            return;
        }
        // Walks every page, box and line and makes an image of each line that has characters. The
        // image may be null, as for a line too wide, so the result is not checked. The title is
        // freed after the walk, because the records are reached through it.
        for (TlPage* p = tlNextPage(t, nullptr); p; p = tlNextPage(t, p))
            for (TlBox* b = tlNextBox(p, nullptr); b; b = tlNextBox(p, b))
                for (TlLine* l = tlNextLine(b, nullptr); l; l = tlNextLine(b, l))
                    if (tlLineCharCount(l) > 0) tlFreeLineImage(tlCreateLineImage(l, 0, tlLineCharCount(l), 0));
        cghostTitleFree(t);
    };
    // Lengths from 0 up to one byte short of the whole sample.
    for (size_t n = 0; n < sample.size(); ++n) check(sample.substr(0, n));
    // Six copies for each byte. 0xff can occur nowhere in UTF-8, and the zero byte lands inside
    // the text because the length is passed separately.
    for (size_t i = 0; i < sample.size(); ++i)
        for (char c : {'"', '-', '9', '\xff', '\0', '{'}) {
            std::string copy = sample;
            copy[i] = c;
            check(copy);
        }
    // Every image made during the walks has to be freed by now.
    EXPECT_EQ(cghostLiveImageCount(), 0);
}

}  // namespace

namespace {

// Geometry written in fractions of a pixel: each number is stored as the
// nearest multiple of 1/64, halves away from zero, read exactly from its
// text (the third from last case is below the half by less than a double can
// tell, and the double nearest to it is the tie itself).
TEST_F(Loader, FractionalGeometryIsStoredToTheNearest64th) {
    // The stored value is the number times 64: -30.25 gives -1936. Numbers too small for a double,
    // such as 1e-400, become 0, which lies within the range for x and y. In the last case the
    // digits alone are tiny, but the exponent brings them to 10, hence 640.
    const std::pair<const char*, int32_t> cases[] = {
        {"-30.25", -1936},
        {"101.515625", 6497},          // odd multiple of 1/64: exact
        {"0.015625", 1},
        {"-4095.984375", -262143},
        {"12.34", 790},                // 789.76 rounds up
        {"-12.34", -790},
        {"0.0078125", 1},              // 0.5 / 64: tie, away from zero
        {"-0.0078125", -1},
        {"2.0234375", 130},            // 129.5: tie
        {"0.00781249999999999999999", 0},
        {"0.0078125000000000000001", 1},
        {"1.5e1", 960},
        {"81.92E2", 524288},           // 8192, the upper end
        {"-4096.000", -262144},        // the lower end
        {"1e-2", 1},
        {"5e-324", 0},
        {"1e-400", 0},
        {"-0.0", 0},                   // the number zero
        {"-0", 0},
        {"0.000000000000000000000000000000000000000000000000000000000000000000001e70", 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string v = c.first;
        TlTitle* t = load(oneBox(R"({"x":)" + v + R"(,"y":)" + v + R"(,"width":1,"height":1})"));
        ASSERT_NE(t, nullptr);
        TlBox* b = box(t, 0, 0);
        EXPECT_EQ(tlBoxX(b), c.second);
        EXPECT_EQ(tlBoxY(b), c.second);
        // The right edge is the stored x plus the stored width, 64 for one pixel: for -30.25 that
        // is -1936 + 64 = -1872.
        EXPECT_EQ(tlBoxRight(b), c.second + 64);
        EXPECT_EQ(tlBoxBottom(b), c.second + 64);
    }

    // Width, height and size take fractions too; lines follow from the exact
    // values (test font at 12.75 px: advance 6 px, ascent 9, line height 13).
    TlTitle* t = load(oneBox(
        R"({"x":-2.5,"y":3.015625,"width":10.5,"height":20.25,"lines":[
           {"text":"a","size":16,"align":"center"},{"text":"bc","size":12.75,"align":"right"}]})"));
    ASSERT_NE(t, nullptr);
    TlBox* b = box(t, 0, 0);
    // -2.5 is stored as -160 and 10.5 as 672, so the right edge is 512. In the same way 3.015625
    // and 20.25 give 193 and 1296, and a bottom of 1489.
    EXPECT_EQ(tlBoxRight(b), -160 + 672);
    EXPECT_EQ(tlBoxBottom(b), 193 + 1296);
    int32_t pen = 0;
    ASSERT_EQ(tlPenPosition(line(b, 0), &pen, 0), 0);
    // At size 16 the test font advances 8 pixels, or 512 units. The 160 units left in the box are
    // halved, so the pen starts at 80.
    EXPECT_EQ(pen, (672 - 8 * 64) / 2);
    TlLine* l1 = line(b, 1);
    // The first line takes 16 pixels and the second one's ascent is 9, so its baseline is at 1600,
    // measured from the top of the box. Its top and bottom are measured from that baseline: 9 up,
    // and 13 - 9 = 4 down.
    EXPECT_EQ(tlLineY(l1), (16 + 9) * 64);
    EXPECT_EQ(tlLineTop(l1), -9 * 64);
    EXPECT_EQ(tlLineBottom(l1), 4 * 64);
    ASSERT_EQ(tlPenPosition(l1, &pen, 0), 0);
    // Two characters of 6 pixels take 768 units, more than the box's 672, so right alignment
    // starts the pen at -96, left of the box.
    EXPECT_EQ(pen, 672 - 2 * 6 * 64);

    // The trace shows the records as stored.
    titletest::Trace trace;
    cghostTraceTitle(t);
    ASSERT_EQ(trace.lines.size(), 1u);
    const titletest::json& rec = trace.lines[0]["pages"][0]["boxes"][0];
    EXPECT_EQ(rec["x"], -160);
    EXPECT_EQ(rec["y"], 193);
    EXPECT_EQ(rec["right"], 512);
    EXPECT_EQ(rec["bottom"], 1489);
    EXPECT_EQ(rec["lines"][1]["y"], 1600);
}

// A box of fractional size: its image covers whole pixels, the last column
// and row only by the box's fraction of them.
TEST_F(Loader, FractionalBoxImageCoversItsEdgesPartly) {
    TlTitle* t = load(oneBox(R"({"x":0,"y":0,"width":2.5,"height":2.25,"background":"#FFFFFF80"})"));
    ASSERT_NE(t, nullptr);
    OpImage* img = tlCreateBoxImage(box(t, 0, 0), 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->areaWidth, 3);
    EXPECT_EQ(img->areaHeight, 3);
    // The buffer is wider than its 3-column area. The rest is margin, so columns of the area are
    // reached by adding areaX.
    EXPECT_EQ(img->width, 7);
    auto cov = [&](int x, int y) { return img->pixels[y * img->width + img->areaX + x] & 0xffu; };
    EXPECT_EQ(cov(0, 0), 128u);
    // The background's alpha is 0x80, or 128, and is scaled by the part of the pixel covered: 128
    // / 2 = 64 here, 128 / 4 = 32 in the last row, and 128 / 8 = 16 in the corner.
    EXPECT_EQ(cov(2, 0), 64u);   // half a column
    EXPECT_EQ(cov(1, 2), 32u);   // a quarter of a row
    EXPECT_EQ(cov(2, 2), 16u);   // both
    EXPECT_EQ(img->pixels[0], 0x10808000u);  // margin
    tlFreeBoxImage(img);

    // A sliver too thin for any coverage is transparent.
    TlTitle* thin = load(oneBox(R"({"x":0,"y":0,"width":1.015625,"height":1,"background":"#FFFFFF20"})"));
    ASSERT_NE(thin, nullptr);
    img = tlCreateBoxImage(box(thin, 0, 0), 0);
    ASSERT_NE(img, nullptr);
    // The second column is covered by 1/64 of a pixel at alpha 32, which is half a step and comes
    // out as 0. The pixel then holds the same value as the margin, with no trace of the white
    // background.
    EXPECT_EQ(img->pixels[img->areaX + 1], 0x10808000u);
    tlFreeBoxImage(img);
}

TEST_F(Loader, NumbersOutsideTheRangesAndDuplicateKeysAreRefused) {
    // `x` goes in as raw JSON, so a case can give a bare number, a quoted string or a word that is
    // not JSON.
    auto withX = [](const std::string& x) {
        return oneBox(R"({"x":)" + x + R"(,"y":0,"width":10,"height":10})");
    };
    const std::string xRange = "t.json: pages[0].boxes[0].x: must be a number from -4096 to 8192";
    // The range applies to the number as written, before it is rounded: 8192.0000001 would be
    // stored as exactly 8192 but is refused. A quoted "NaN" is valid JSON of the wrong type and
    // gets the range message, while a bare NaN fails in the parser. In the last case the repeated
    // `boxes` is reported, not the keys its empty box lacks.
    const std::pair<std::string, std::string> cases[] = {
        {withX("8192.0000001"), xRange},
        {withX("8192.00000000000000000000001"), xRange},
        {withX("-4096.015625"), xRange},
        {withX("1e400"), xRange},
        {withX("-1e400"), xRange},
        {withX("1e99999999999999999999"), xRange},
        {withX("123456789012345678901234567890"), xRange},
        {withX(R"("NaN")"), xRange},
        {withX(R"("-Infinity")"), xRange},
        {withX(R"("1.5")"), xRange},
        {withX("NaN"), "t.json: invalid JSON: "},
        {withX("Infinity"), "t.json: invalid JSON: "},
        {withX("-0.0e"), "t.json: invalid JSON: "},
        {oneBox(R"({"x":0,"y":0,"width":0.99,"height":10})"),
         "pages[0].boxes[0].width: must be a number from 1 to 4096"},
        {oneBox(R"({"x":0,"y":0,"width":-0.0,"height":10})"),
         "pages[0].boxes[0].width: must be a number from 1 to 4096"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":4096.5})"),
         "pages[0].boxes[0].height: must be a number from 1 to 4096"},
        {oneBox(R"({"x":0,"y":0,"width":10,"height":1e-400})"),
         "pages[0].boxes[0].height: must be a number from 1 to 4096"},
        {oneLine(R"({"text":"a","size":3.999})"), "lines[0].size: must be a number from 4 to 400"},
        {oneLine(R"({"text":"a","size":4e400})"), "lines[0].size: must be a number from 4 to 400"},
        {oneLine(R"({"text":1e400})"), "pages[0].boxes[0].lines[0].text: is a number out of range"},
        // Duplicate keys, at every level.
        {R"({"pages":[],"pages":[]})", "t.json: pages: duplicate key \"pages\""},
        {oneBox(R"({"x":1,"y":0,"width":10,"height":10,"x":2})"),
         "t.json: pages[0].boxes[0].x: duplicate key \"x\""},
        {oneLine(R"({"text":"a","size":10},{"text":"b","text":"c"})"),
         "t.json: pages[0].boxes[0].lines[1].text: duplicate key \"text\""},
        {R"({"pages":[{"boxes":[],"boxes":[{}]}]})", "t.json: pages[0].boxes: duplicate key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        char err[256];
        TlTitle* t = cghostTitleLoadJson(c.first.data(), c.first.size(), "t.json", err, sizeof err);
        EXPECT_EQ(t, nullptr);
        if (t != nullptr) cghostTitleFree(t);
        // The expected text may stand anywhere in the message, since some cases leave out the
        // leading "t.json: ".
        EXPECT_EQ(std::string(err).rfind(c.second, 0) == 0 ||
                      std::string(err).find(c.second) != std::string::npos,
                  true)
            << err;
    }
}

}  // namespace
