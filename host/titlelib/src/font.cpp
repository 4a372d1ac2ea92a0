// The built-in test font and the FreeType font files.
//
// Test font, for a size of S pixels (S a multiple of 1/64): every advance is
// A = max(1, floor(S / 2)) whole pixels; ascent = floor(3S / 4), line height
// ceil(S) and descent = line height - ascent frame lines.
// Every glyph except the whitespace characters U+0020, U+00A0 and U+0009 is an
// opaque rectangle over the columns [pen + 1, pen + A - 1) (the whole advance
// when A < 3) and the rows from baseline - ascent to baseline - 1, with the pen
// taken in whole pixels (rounded down). Whitespace has no ink.
//
// Font files: outlines are scaled without hinting, so advances are the font's
// own (FreeType's unhinted advance rounded to 1/64 pixel) and each glyph is
// rendered at the exact sub-pixel pen by translating its outline before
// rasterising (antialiased, 256 levels).
#include "font.h"

#include <cstring>
#include <fstream>

#if CG_WITH_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#endif

namespace cghost {
namespace title {

namespace {

class TestFont final : public Font {
public:
    FontMetrics metrics(int32_t size64) const override {
        FontMetrics m;
        m.ascent = (3 * size64) / 256;
        m.lineHeight = (size64 + 63) / 64;
        m.descent = m.lineHeight - m.ascent;
        return m;
    }
    int32_t advance64(char32_t, int32_t size64) const override { return advance(size64) * 64; }
    bool render(char32_t cp, int32_t size64, int32_t pen64, Glyph& out) const override {
        out = Glyph{};
        if (cp == 0x20 || cp == 0xA0 || cp == 0x09) return true;
        const int32_t a = advance(size64);
        const int32_t pen = floor64(pen64);
        const FontMetrics m = metrics(size64);
        out.left = a < 3 ? pen : pen + 1;
        out.width = a < 3 ? a : a - 2;
        out.top = -m.ascent;
        out.height = m.ascent;
        out.coverage.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 255);
        return true;
    }

private:
    static int32_t advance(int32_t size64) { return size64 / 128 > 1 ? size64 / 128 : 1; }
};

#if CG_WITH_FREETYPE

FT_Library freetype() {
    // One library for the process, never released: faces may outlive any
    // particular title.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

class FileFont final : public Font {
public:
    explicit FileFont(FT_Face face) : face_(face) {}
    ~FileFont() override { FT_Done_Face(face_); }
    FileFont(const FileFont&) = delete;
    FileFont& operator=(const FileFont&) = delete;

    FontMetrics metrics(int32_t size64) const override {
        // From the font's design units, exactly: ascent and descent rounded
        // up to whole frame lines, line height the font's (rounded), at least
        // ascent + descent.
        const int64_t size = size64;
        const int64_t upem64 = (face_->units_per_EM > 0 ? face_->units_per_EM : 2048) * int64_t{64};
        const int64_t asc = face_->ascender > 0 ? face_->ascender : 0;
        const int64_t desc = face_->descender < 0 ? -static_cast<int64_t>(face_->descender) : 0;
        FontMetrics m;
        m.ascent = static_cast<int32_t>((asc * size + upem64 - 1) / upem64);
        m.descent = static_cast<int32_t>((desc * size + upem64 - 1) / upem64);
        const int64_t height = face_->height > 0 ? face_->height : asc + desc;
        const int32_t lh = static_cast<int32_t>((height * size * 2 + upem64) / (2 * upem64));
        m.lineHeight = lh > m.ascent + m.descent ? lh : m.ascent + m.descent;
        return m;
    }

    int32_t advance64(char32_t cp, int32_t size64) const override {
        if (!setSize(size64)) return 0;
        FT_Fixed adv = 0;
        const FT_UInt gi = FT_Get_Char_Index(face_, static_cast<FT_ULong>(cp));
        if (FT_Get_Advance(face_, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, &adv) != 0) return 0;
        // 16.16 pixels to 1/64 pixel, rounded.
        return static_cast<int32_t>((static_cast<int64_t>(adv) + 512) >> 10);
    }

    bool render(char32_t cp, int32_t size64, int32_t pen64, Glyph& out) const override {
        out = Glyph{};
        if (!setSize(size64)) return false;
        const FT_UInt gi = FT_Get_Char_Index(face_, static_cast<FT_ULong>(cp));
        if (FT_Load_Glyph(face_, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
        FT_GlyphSlot slot = face_->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
        const int32_t pen = floor64(pen64);
        FT_Outline_Translate(&slot->outline, pen64 - pen * 64, 0);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
        out.left = pen + slot->bitmap_left;
        out.top = -slot->bitmap_top;
        out.width = static_cast<int32_t>(bm.width);
        out.height = static_cast<int32_t>(bm.rows);
        out.coverage.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
        const int32_t stride = bm.pitch < 0 ? -bm.pitch : bm.pitch;
        const int32_t levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
        for (int32_t r = 0; r < out.height; ++r) {
            const int32_t src = bm.pitch < 0 ? out.height - 1 - r : r;
            const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(src) * stride;
            for (int32_t c = 0; c < out.width; ++c) {
                int32_t v = row[c];
                if (levels != 255) v = (v * 255 + levels / 2) / levels;
                out.coverage[static_cast<size_t>(r) * static_cast<size_t>(out.width) +
                             static_cast<size_t>(c)] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
        return true;
    }

private:
    // The size in 1/64 pixel: a character size in 1/64 point at 72 points
    // per inch is the same number in 1/64 pixel.
    bool setSize(int32_t size64) const {
        if (size64 == size64_) return true;
        if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(size64), 72, 72) != 0) return false;
        size64_ = size64;
        return true;
    }

    FT_Face face_;
    mutable int32_t size64_ = 0;
};

#endif  // CG_WITH_FREETYPE

}  // namespace

std::shared_ptr<const Font> testFont() {
    static const std::shared_ptr<const Font> font = std::make_shared<TestFont>();
    return font;
}

bool fontFilesSupported() {
#if CG_WITH_FREETYPE
    return true;
#else
    return false;
#endif
}

std::shared_ptr<const Font> loadFontFile(const std::string& path, std::string& err) {
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            err = path + ": cannot read the font file";
            return nullptr;
        }
    }
#if CG_WITH_FREETYPE
    FT_Library lib = freetype();
    if (lib == nullptr) {
        err = path + ": the font renderer could not be started";
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0 || face == nullptr) {
        err = path + ": not a font file";
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        err = path + ": not a scalable font";
        return nullptr;
    }
    try {
        return std::make_shared<FileFont>(face);
    } catch (...) {
        FT_Done_Face(face);
        err = path + ": out of memory";
        return nullptr;
    }
#else
    err = path + ": font files are not supported in this build (only the test font)";
    return nullptr;
#endif
}

}  // namespace title
}  // namespace cghost
