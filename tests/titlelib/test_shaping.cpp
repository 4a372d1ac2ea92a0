// Characters as grapheme clusters, shaped text from font files (kerning,
// joining, ligatures, marks, right-to-left order, fallback fonts) and the
// sample title for other frame sizes.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "font.h"
#include "grapheme.h"
#include "shaping.h"
#include "title_fixture.h"

#if CG_WITH_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

using titletest::json;
using titletest::TitleTest;
namespace tl = cghost::title;

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Ink of an image: columns and rows holding coverage, relative to the box.
struct Ink {
    int32_t left = 0, right = 0, top = 0, bottom = 0;  // right/bottom exclusive
    uint64_t total = 0;                                 // summed coverage
    bool any() const { return total > 0; }
};

Ink inkOf(const OpImage* img) {
    Ink ink;
    bool first = true;
    for (int y = 0; y < img->areaHeight; ++y)
        for (int x = 0; x < img->areaWidth; ++x) {
            const uint32_t cov =
                img->pixels[(img->areaY + y) * img->width + img->areaX + x] & 0xffu;
            if (cov == 0) continue;
            const int32_t bx = img->offsetX + x, by = img->offsetY + y;
            if (first) {
                ink.left = bx, ink.right = bx + 1, ink.top = by, ink.bottom = by + 1;
                first = false;
            }
            ink.left = std::min(ink.left, bx);
            ink.right = std::max(ink.right, bx + 1);
            ink.top = std::min(ink.top, by);
            ink.bottom = std::max(ink.bottom, by + 1);
            ink.total += cov;
        }
    return ink;
}

// HarfBuzz's own shaping of `text` with the font file at 40 px, positions in
// 1/64 pixel; null when hb-shape is not there.
json hbShape(const std::string& font, const std::string& text) {
    const std::string cmd = "hb-shape --font-size=2560 --no-glyph-names --show-extents "
                            "--output-format=json '" + font + "' '" + text + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n = 0;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = p == nullptr ? -1 : pclose(p);
    if (rc != 0 || out.empty()) return nullptr;
    return json::parse(out);
}

// A one-line title in `font` ("test" or a file); the line's record.
class Shaped : public TitleTest {
protected:
    TlLine* lineIn(const std::string& font, const std::string& text, int size = 40) {
        char err[256];
        EXPECT_EQ(cghostSetFont(font.c_str(), err, sizeof err), 0) << err;
        const json title = {{"pages",
                             {{{"boxes",
                                {{{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 200},
                                  {"lines", {{{"text", text}, {"size", size}}}}}}}}}}};
        TlTitle* t = load(title.dump());
        return t == nullptr ? nullptr : line(box(t, 0, 0), 0);
    }
    static int32_t pen(TlLine* l, int32_t index) {
        int32_t p = -1;
        EXPECT_EQ(tlPenPosition(l, &p, index), 0);
        return p;
    }
    static Ink inkOfRun(TlLine* l, int32_t first, int32_t count) {
        OpImage* img = tlCreateLineImage(l, first, count, 0);
        EXPECT_NE(img, nullptr);
        if (img == nullptr) return Ink{};
        Ink ink = inkOf(img);
        tlFreeLineImage(img);
        return ink;
    }
};

std::u32string utf32(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

// Every case of the Unicode grapheme break test file: "÷ 0020 × 0308 ÷".
TEST(Graphemes, UnicodeBreakTestCases) {
    std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    if (!in) GTEST_SKIP() << "the Unicode character database is not installed";
    std::string lineText;
    int cases = 0;
    while (std::getline(in, lineText)) {
        lineText = lineText.substr(0, lineText.find('#'));
        std::istringstream fields(lineText);
        std::string f;
        std::u32string text;
        std::vector<size_t> want;
        size_t cluster = 0;
        bool started = false;
        while (fields >> f) {
            if (f == "\xC3\xB7") {  // ÷
                if (started) ++cluster;
            } else if (f != "\xC3\x97") {  // ×
                text.push_back(static_cast<char32_t>(std::stoul(f, nullptr, 16)));
                want.push_back(cluster);
                started = true;
            }
        }
        if (text.empty()) continue;
        ++cases;
        EXPECT_EQ(tl::graphemeIndices(text), want) << lineText;
    }
    EXPECT_GT(cases, 500);
}

// The test font keeps one fixed advance per code point; a combining mark
// stays in its letter's character.
TEST_F(Shaped, TestFontCountsLettersWithTheirMarks) {
    TlLine* l = lineIn("test", "e\xCC\x81x\r\n");  // e + combining acute, x, CR LF
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(tlLineCharCount(l), 3);
    EXPECT_EQ(pen(l, 0), 0);
    EXPECT_EQ(pen(l, 1), 2 * 20 * 64);
    EXPECT_EQ(pen(l, 2), 3 * 20 * 64);
    EXPECT_EQ(pen(l, 3), 5 * 20 * 64);
    int32_t rect[4];
    ASSERT_EQ(tlBoundingBox(l, rect, 0, 1), 0);
    EXPECT_EQ(rect[0], -1);
    EXPECT_EQ(rect[2], 2 * 20 + 2);
    const Ink ink = inkOfRun(l, 0, 1);
    EXPECT_EQ(ink.left, 1);
    EXPECT_EQ(ink.right, 39);  // both blocks
    // Runs end at the last character, not at the last code point.
    EXPECT_EQ(tlBoundingBox(l, rect, 2, 1), 0);
    EXPECT_NE(tlBoundingBox(l, rect, 3, 1), 0);
    EXPECT_NE(tlBoundingBox(l, rect, 2, 2), 0);
    EXPECT_EQ(tlCreateLineImage(l, 3, 1, 0), nullptr);
    EXPECT_EQ(tlCreateLineImage(l, 0, 4, 0), nullptr);
}

#if CG_WITH_FREETYPE

class FontShaped : public Shaped {
protected:
    void SetUp() override {
        Shaped::SetUp();
        if (!std::ifstream(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
        std::string err;
        dejavu_ = tl::loadFontFile(kDejaVu, err);
        ASSERT_NE(dejavu_, nullptr) << err;
        ASSERT_EQ(FT_Init_FreeType(&lib_), 0);
        ASSERT_EQ(FT_New_Face(lib_, kDejaVu, 0, &face_), 0);
    }
    void TearDown() override {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
        Shaped::TearDown();
    }
    tl::LineShape shape(const std::string& text, int32_t size = 40) {
        tl::LineShape s;
        std::string err;
        EXPECT_TRUE(tl::shapeLine(dejavu_, utf32(text), size * 64, s, err)) << err;
        return s;
    }
    uint32_t glyphOf(char32_t cp) const { return FT_Get_Char_Index(face_, cp); }

    std::shared_ptr<const tl::Font> dejavu_;
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST_F(FontShaped, AVIsKerned) {
    TlLine* av = lineIn(kDejaVu, "AV");
    TlLine* a = lineIn(kDejaVu, "A");
    TlLine* v = lineIn(kDejaVu, "V");
    ASSERT_TRUE(av && a && v);
    ASSERT_EQ(tlLineCharCount(av), 2);
    EXPECT_LT(pen(av, 2), pen(a, 1) + pen(v, 1));
    EXPECT_LT(pen(av, 1), pen(a, 1));  // the pair's kerning moves V left
    EXPECT_EQ(pen(av, 2) - pen(av, 1), pen(v, 1));
}

// The shaped Arabic line is HarfBuzz's own: the same glyphs in the same
// visual order, and the image's ink as wide as the extents hb-shape reports.
TEST_F(FontShaped, ArabicLineIsJoinedAsTheShaperSetsIt) {
    const std::string text = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84"
                             "\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";  // "hello world" in Arabic
    const json hb = hbShape(kDejaVu, text);
    if (hb.is_null()) GTEST_SKIP() << "hb-shape is not installed";

    const tl::LineShape s = shape(text);
    ASSERT_EQ(s.glyphs.size(), hb.size());
    int64_t x = 0, inkLeft = INT64_MAX, inkRight = INT64_MIN;
    for (size_t i = 0; i < hb.size(); ++i) {
        EXPECT_EQ(s.glyphs[i].glyph, hb[i]["g"].get<uint32_t>()) << i;
        EXPECT_EQ(s.glyphs[i].x64, x + hb[i]["dx"].get<int64_t>()) << i;
        const int64_t w = hb[i]["w"].get<int64_t>();
        if (w > 0) {
            inkLeft = std::min(inkLeft, x + hb[i]["dx"].get<int64_t>() + hb[i]["xb"].get<int64_t>());
            inkRight = std::max(inkRight, x + hb[i]["dx"].get<int64_t>() + hb[i]["xb"].get<int64_t>() + w);
        }
        x += hb[i]["ax"].get<int64_t>();
    }
    // Joined: the first letter in reading order (rightmost) is in its initial
    // form, not the isolated one of the character map.
    EXPECT_NE(s.glyphs.back().glyph, glyphOf(0x0645));
    EXPECT_EQ(s.widths.size(), 13u);  // one character per letter and the space

    TlLine* l = lineIn(kDejaVu, text);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(tlLineCharCount(l), 13);
    EXPECT_EQ(pen(l, 13), x);
    const Ink ink = inkOfRun(l, 0, 13);
    EXPECT_NEAR(ink.right - ink.left, (inkRight - inkLeft) / 64.0, 1.5);
}

// A tab or CR is set like a space: no missing-glyph box.
TEST_F(FontShaped, ControlCharactersAreBlank) {
    const tl::LineShape s = shape("a\tb\r");
    ASSERT_EQ(s.glyphs.size(), 4u);
    EXPECT_EQ(s.glyphs[1].glyph, glyphOf(' '));
    EXPECT_EQ(s.glyphs[3].glyph, glyphOf(' '));
    EXPECT_EQ(s.fonts.size(), 1u);  // no fallback font asked for
}

TEST_F(FontShaped, CombiningMarkStaysWithItsLetter) {
    TlLine* marked = lineIn(kDejaVu, "x\xCC\x88y");  // x + combining diaeresis, y
    TlLine* plain = lineIn(kDejaVu, "xy");
    ASSERT_TRUE(marked && plain);
    ASSERT_EQ(tlLineCharCount(marked), 2);
    EXPECT_EQ(pen(marked, 1), pen(plain, 1));  // the mark takes no room
    const Ink withMark = inkOfRun(marked, 0, 1), bare = inkOfRun(plain, 0, 1);
    const Ink next = inkOfRun(marked, 1, 1), nextBare = inkOfRun(plain, 1, 1);
    EXPECT_LT(withMark.top, bare.top - 3);  // the dots above the x are in its image
    EXPECT_GT(withMark.total, bare.total);
    EXPECT_EQ(next.total, nextBare.total);  // and not in the y's
    EXPECT_EQ(next.top, nextBare.top);
}

// What a font file cannot lay out or draw is refused at load, at its place;
// the largest that can is drawn.
TEST_F(FontShaped, LinesThatCannotBeDrawnAreRefusedAtTheirPlace) {
    std::string marks1000 = "e", marks5000 = "e";
    for (int i = 0; i < 5000; ++i) (i < 1000 ? marks1000 : marks5000) += "\xCC\x81";
    marks5000 = marks1000 + marks5000.substr(1);
    const struct {
        std::string text;
        int size;
        const char* refusal;  // empty: loads, and the whole line is drawn
    } cases[] = {
        {std::string(65535, 'W'), 400, "pages[0].boxes[0].lines[1]: the line is too wide to lay out"},
        {marks5000, 40, "pages[0].boxes[0].lines[1].text: character 0: its marks are stacked too far"},
        {marks1000, 40, ""},
    };
    char err[256];
    ASSERT_EQ(cghostSetFont(kDejaVu, err, sizeof err), 0) << err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const json title = {
            {"pages",
             {{{"boxes",
                {{{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 200},
                  {"lines", {{{"text", "a"}}, {{"text", c.text}, {"size", c.size}}}}}}}}}}};
        const std::string text = title.dump();
        err[0] = '\0';
        TlTitle* t = cghostTitleLoadJson(text.data(), text.size(), "t.json", err, sizeof err);
        if (*c.refusal != '\0') {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(std::string(err).rfind(std::string("t.json: ") + c.refusal, 0), 0u) << err;
        } else {
            ASSERT_NE(t, nullptr) << err;
            TlLine* l = line(box(t, 0, 0), 1);
            OpImage* img = tlCreateLineImage(l, 0, tlLineCharCount(l), 0);
            EXPECT_NE(img, nullptr);
            tlFreeLineImage(img);
        }
        if (t != nullptr) cghostTitleFree(t);
    }
}

TEST_F(FontShaped, RightToLeftRunsInVisualOrder) {
    // "abc " then Hebrew alef bet gimel: the Hebrew reads right to left.
    const tl::LineShape s = shape("abc \xD7\x90\xD7\x91\xD7\x92");
    const std::vector<char32_t> visual = {'a', 'b', 'c', ' ', 0x05D2, 0x05D1, 0x05D0};
    ASSERT_EQ(s.glyphs.size(), visual.size());
    for (size_t i = 0; i < visual.size(); ++i) {
        EXPECT_EQ(s.glyphs[i].glyph, glyphOf(visual[i])) << i;
        EXPECT_EQ(s.glyphs[i].charFirst, i);
    }
    // A right-to-left line: its trailing space stays at the end of the
    // sentence, the left end; the Latin word inside keeps its own order.
    const tl::LineShape r = shape("\xD7\x90\xD7\x91 ab ");
    const std::vector<char32_t> rtl = {' ', 'a', 'b', ' ', 0x05D1, 0x05D0};
    ASSERT_EQ(r.glyphs.size(), rtl.size());
    for (size_t i = 0; i < rtl.size(); ++i) EXPECT_EQ(r.glyphs[i].glyph, glyphOf(rtl[i])) << i;
    // Pens grow from left to right over the characters in that order.
    TlLine* l = lineIn(kDejaVu, "abc \xD7\x90\xD7\x91\xD7\x92");
    ASSERT_NE(l, nullptr);
    for (int32_t i = 0; i < 7; ++i) EXPECT_LT(pen(l, i), pen(l, i + 1));
}

// A ligature of two letters is one glyph shared by two characters: each
// character's image holds its part of it, and the parts make the whole.
TEST_F(FontShaped, LigatureIsSharedByItsLetters) {
    const tl::LineShape s = shape("fi");
    ASSERT_EQ(s.glyphs.size(), 1u) << "the font sets f and i apart";
    EXPECT_EQ(s.widths.size(), 2u);
    EXPECT_EQ(s.glyphs[0].charEnd - s.glyphs[0].charFirst, 2u);
    TlLine* l = lineIn(kDejaVu, "fi");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(tlLineCharCount(l), 2);
    const Ink whole = inkOfRun(l, 0, 2), f = inkOfRun(l, 0, 1), i = inkOfRun(l, 1, 1);
    ASSERT_TRUE(f.any() && i.any());
    EXPECT_EQ(f.total + i.total, whole.total);
    EXPECT_EQ(f.left, whole.left);
    EXPECT_EQ(i.right, whole.right);
    EXPECT_LE(f.right, i.left);
}

// Devanagari, which DejaVu Sans lacks, from a fallback font and shaped as
// HarfBuzz shapes it with that font: the vowel sign i reordered before its
// consonant, the conjunct formed, each syllable one character.
TEST_F(FontShaped, DevanagariFallsBackAndIsReordered) {
    const std::string ki = "\xE0\xA4\x95\xE0\xA4\xBF";  // ka + vowel sign i
    const std::string hindi = "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D"
                              "\xE0\xA4\xA6\xE0\xA5\x80";  // "hindi"
    ASSERT_EQ(glyphOf(0x0915), 0u) << "the title font has Devanagari itself";
    const tl::LineShape s = shape(ki);
    if (s.fonts.size() < 2) GTEST_SKIP() << "no Devanagari font on this machine";
    ASSERT_EQ(s.widths.size(), 1u);
    for (const std::string& text : {ki, hindi}) {
        SCOPED_TRACE(text);
        const tl::LineShape line = shape(text);
        ASSERT_EQ(line.fonts.size(), 2u);
        const json hb = hbShape(line.fonts[1]->file(), text);
        if (hb.is_null()) GTEST_SKIP() << "hb-shape is not installed";
        ASSERT_EQ(line.glyphs.size(), hb.size());
        int64_t x = 0;
        for (size_t i = 0; i < hb.size(); ++i) {
            EXPECT_EQ(line.glyphs[i].font, 1u);
            EXPECT_EQ(line.glyphs[i].glyph, hb[i]["g"].get<uint32_t>()) << i;
            EXPECT_EQ(line.glyphs[i].x64, x + hb[i]["dx"].get<int64_t>()) << i;
            x += hb[i]["ax"].get<int64_t>();
        }
    }
    // The vowel sign comes first, left of the consonant it follows in the text.
    EXPECT_EQ(s.glyphs.size(), 2u);
    EXPECT_NE(s.glyphs[0].glyph, s.glyphs[1].glyph);
    EXPECT_LT(s.glyphs[0].x64, s.glyphs[1].x64);
    EXPECT_EQ(shape(hindi).widths.size(), 3u);  // hi, n+virama, di
}

TEST_F(FontShaped, CjkFallsBackToAFontThatHasIt) {
    const std::string text = "\xE6\xBC\xA2\xE5\xAD\x97";  // two ideographs
    ASSERT_EQ(glyphOf(0x6F22), 0u) << "the title font has the ideographs itself";
    const tl::LineShape s = shape(text);
    ASSERT_EQ(s.fonts.size(), 2u);
    EXPECT_NE(s.fonts[1]->name().find("CJK"), std::string::npos) << s.fonts[1]->name();
    ASSERT_EQ(s.glyphs.size(), 2u);
    for (const tl::PlacedGlyph& g : s.glyphs) {
        EXPECT_EQ(g.font, 1u);
        EXPECT_NE(g.glyph, 0u);  // not the missing-glyph box
    }
    TlLine* l = lineIn(kDejaVu, text);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(tlLineCharCount(l), 2);
    EXPECT_EQ(pen(l, 1), 40 * 64);  // full-width ideographs, one em each
    EXPECT_EQ(pen(l, 2), 80 * 64);
    // Each ideograph drawn in its own place.
    for (int32_t c = 0; c < 2; ++c) {
        const Ink ink = inkOfRun(l, c, 1);
        EXPECT_GT(ink.total, 255u * 150u) << c;  // many strokes, not an empty box
        EXPECT_GE(ink.left, pen(l, c) / 64 - 1);
        EXPECT_LE(ink.right, pen(l, c + 1) / 64 + 1);
    }
}

#endif  // CG_WITH_FREETYPE

// The sample title for a HD frame: boxes scaled and placed inside the
// frame, every line inside its box; the PAL sample is the built-in text.
TEST_F(Shaped, SampleTitleLaidOutForTheFrame) {
    EXPECT_EQ(cghostSampleTitleJsonFor(720, 576), cghostSampleTitleJson());
    EXPECT_EQ(cghostSampleTitleJsonFor(0, 576), nullptr);
    const struct {
        int32_t w, h;
    } frames[] = {{1920, 1080}, {1280, 720}, {8, 2}, {4096, 4096}};
    std::vector<std::string> fonts = {"test"};
    if (tl::fontFilesSupported() && std::ifstream(kDejaVu)) fonts.push_back(kDejaVu);
    for (const std::string& font : fonts)
        for (const auto& f : frames) {
            SCOPED_TRACE(font + " " + std::to_string(f.w) + "x" + std::to_string(f.h));
            char err[256];
            ASSERT_EQ(cghostSetFont(font.c_str(), err, sizeof err), 0) << err;
            const char* text = cghostSampleTitleJsonFor(f.w, f.h);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text, cghostSampleTitleJsonFor(f.w, f.h));  // kept, not remade
            TlTitle* t = load(text);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(tlTitlePageCount(t), 4u);
            if (f.w < 100) continue;  // a tiny frame only has to load
            for (TlPage* p = tlNextPage(t, nullptr); p != nullptr; p = tlNextPage(t, p))
                for (TlBox* b = tlNextBox(p, nullptr); b != nullptr; b = tlNextBox(p, b)) {
                    EXPECT_GE(tlBoxX(b), 0);
                    EXPECT_GE(tlBoxY(b), 0);
                    EXPECT_LE(tlBoxRight(b), f.w * 64);
                    EXPECT_LE(tlBoxBottom(b), f.h * 64);
                    const int32_t height = tlBoxBottom(b) - tlBoxY(b);
                    for (TlLine* l = tlNextLine(b, nullptr); l != nullptr; l = tlNextLine(b, l)) {
                        EXPECT_LE(tlLineY(l) + tlLineBottom(l), height);
                        const int32_t count = tlLineCharCount(l);
                        if (count == 0) continue;
                        int32_t rect[4];
                        ASSERT_EQ(tlBoundingBox(l, rect, 0, count), 0);
                        EXPECT_GE(tlBoxX(b) / 64 + rect[0], 0);
                        EXPECT_LE(tlBoxX(b) / 64 + rect[0] + rect[2], f.w);
                    }
                }
        }
    // HD: the first box centred and wider than the PAL one.
    TlTitle* hd = load(cghostSampleTitleJsonFor(1920, 1080));
    TlBox* first = box(hd, 0, 0);
    EXPECT_NEAR(tlBoxX(first) + tlBoxRight(first), 1920 * 64, 64);
    EXPECT_GT(tlBoxRight(first) - tlBoxX(first), 1000 * 64);
}

}  // namespace
