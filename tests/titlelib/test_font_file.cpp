// Smoke test of text from a font file (DejaVu Sans through FreeType): "AH"
// is a pair the font does not kern.
#include <fstream>

#include "title_fixture.h"

#if CG_WITH_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

using titletest::TitleTest;

namespace {

// An absolute path where Linux distributions commonly install the font. The test skips when
// nothing can be opened there, so a machine without the font reports a skip and not a failure.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using FontFile = TitleTest;

TEST_F(FontFile, AntialiasedTextWithTheFontsAdvances) {
#if !CG_WITH_FREETYPE
    GTEST_SKIP() << "built without FreeType";
#else
    if (!std::ifstream(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
    char err[256];
    ASSERT_EQ(cghostSetFont(kDejaVu, err, sizeof err), 0) << err;
    TlTitle* t = load(R"({"pages":[{"boxes":[{"x":0,"y":0,"width":300,"height":60,"lines":[
                         {"text":"AH","size":40},{"text":"AH","size":40.5}]}]}]})");
    // The test font is selected again before the load is checked, because a failing ASSERT returns
    // at once and would leave DejaVu selected.
    ASSERT_EQ(cghostSetFont("test", err, sizeof err), 0) << err;  // loaded titles keep theirs
    ASSERT_NE(t, nullptr);
    TlLine* l = line(box(t, 0, 0), 0);

    // The unhinted advance FreeType gives, in 1/64 pixel, at 40 and at 40.5
    // pixels (a fractional size is a character size in 1/64 at 72 dpi).
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 40), 0);
    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_NO_HINTING), 0);
    // FreeType gives linearHoriAdvance in 16.16 pixels. Adding 512 and shifting right by 10 rounds
    // it to 26.6, the 1/64 pixel that tlPenPosition uses.
    const int32_t advanceA = static_cast<int32_t>((face->glyph->linearHoriAdvance + 512) >> 10);
    // 2592 is 40.5 * 64. At 72 dpi a point is one pixel, so this asks for exactly 40.5 pixels,
    // which FT_Set_Pixel_Sizes cannot express.
    ASSERT_EQ(FT_Set_Char_Size(face, 0, 2592, 72, 72), 0);
    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_NO_HINTING), 0);
    const int32_t advanceA405 = static_cast<int32_t>((face->glyph->linearHoriAdvance + 512) >> 10);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    int32_t pen405 = -1;
    ASSERT_EQ(tlPenPosition(line(box(t, 0, 0), 1), &pen405, 1), 0);
    EXPECT_EQ(pen405, advanceA405);
    // Guards against the fraction being dropped: at a truncated size both advances would be equal.
    EXPECT_GT(advanceA405, advanceA);

    int32_t pen = -1;
    ASSERT_EQ(tlPenPosition(l, &pen, 0), 0);
    EXPECT_EQ(pen, 0);
    ASSERT_EQ(tlPenPosition(l, &pen, 1), 0);
    EXPECT_EQ(pen, advanceA);
    EXPECT_GT(-tlLineTop(l), 30 * 64);  // DejaVu's ascent is above 0.9 em

    int32_t rect[4];
    ASSERT_EQ(tlBoundingBox(l, rect, 0, 2), 0);
    OpImage* img = tlCreateLineImage(l, 0, 2, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->offsetX, rect[0]);
    EXPECT_EQ(img->offsetY, rect[1]);
    EXPECT_EQ(img->areaWidth, rect[2]);
    EXPECT_EQ(img->areaHeight, rect[3]);
    // The rectangle is in whole pixels and the line metrics in 1/64 pixel. The image covers the
    // full line height, not just the ink.
    EXPECT_EQ(rect[3] * 64, tlLineBottom(l) - tlLineTop(l));
    int partial = 0, full = 0;
    for (int y = 0; y < img->areaHeight; ++y)
        for (int x = 0; x < img->areaWidth; ++x) {
            const uint32_t px = img->pixels[(img->areaY + y) * img->width + img->areaX + x];
            const uint32_t cov = px & 0xffu;
            // The low byte is the coverage. Uncovered pixels must equal the transparent value in
            // every byte, while edge pixels keep the full white in the upper three bytes and vary
            // only in the lowest.
            if (cov == 0) {
                EXPECT_EQ(px, 0x10808000u);
            } else {
                EXPECT_EQ(px >> 8, 0xeb8080u);
                (cov == 255 ? full : partial)++;
            }
        }
    // Partial coverage shows that edges are antialiased, full coverage that the stems are solid.
    EXPECT_GT(partial, 20);
    EXPECT_GT(full, 20);
    tlFreeLineImage(img);
#endif
}

}  // namespace
