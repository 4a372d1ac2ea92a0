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
// The test font sets one glyph per code point, left to right, without
// shaping.
//
// Font files: text is shaped with HarfBuzz over the FreeType face (kerning,
// ligatures, joining and reordering as the font defines them). Outlines are
// scaled without hinting, so advances are the font's own (FreeType's unhinted
// advance rounded to 1/64 pixel, adjusted by the font's positioning rules)
// and each glyph is rendered at its exact sub-pixel pen by translating its
// outline before rasterising (antialiased, 256 levels).
//
// Fallback fonts are found with fontconfig among the fonts of the machine:
// the best match for the title font's family and style that has every code
// point asked for.
#include "font.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#if CG_WITH_FREETYPE
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>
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
    std::string name() const override { return "test"; }
    std::string file() const override { return ""; }
    bool hasChar(char32_t) const override { return true; }
    bool shapes() const override { return false; }
    bool shape(const std::u32string& text, size_t begin, size_t end, bool, uint32_t,
               int32_t size64, std::vector<ShapedGlyph>& out) const override {
        for (size_t i = begin; i < end && i < text.size(); ++i) {
            ShapedGlyph g;
            g.glyph = static_cast<uint32_t>(text[i]);
            g.cluster = static_cast<uint32_t>(i);
            g.advance64 = advance(size64) * 64;
            out.push_back(g);
        }
        return true;
    }
    bool render(uint32_t cp, int32_t size64, int32_t pen64, int32_t, Glyph& out) const override {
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
    FileFont(FT_Face face, std::string path, int index)
        : face_(face), path_(std::move(path)), index_(index) {}
    ~FileFont() override {
        if (hb_ != nullptr) hb_font_destroy(hb_);
        FT_Done_Face(face_);
    }
    FileFont(const FileFont&) = delete;
    FileFont& operator=(const FileFont&) = delete;

    const std::string& path() const { return path_; }
    int index() const { return index_; }
    const char* family() const { return face_->family_name; }
    const char* style() const { return face_->style_name; }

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

    std::string file() const override { return path_; }
    std::string name() const override {
        std::string n = face_->family_name != nullptr ? face_->family_name : "";
        if (face_->style_name != nullptr) n += std::string(" ") + face_->style_name;
        return n;
    }
    bool hasChar(char32_t cp) const override {
        return FT_Get_Char_Index(face_, static_cast<FT_ULong>(cp)) != 0;
    }
    bool shapes() const override { return true; }

    bool shape(const std::u32string& text, size_t begin, size_t end, bool rightToLeft,
               uint32_t script, int32_t size64, std::vector<ShapedGlyph>& out) const override {
        if (begin >= end || end > text.size()) return begin == end;
        if (!setSize(size64)) return false;
        hb_buffer_t* buf = hb_buffer_create();
        if (!hb_buffer_allocation_successful(buf)) {
            hb_buffer_destroy(buf);
            return false;
        }
        static_assert(sizeof(char32_t) == sizeof(uint32_t), "UTF-32 text");
        hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()),
                            static_cast<int>(text.size()), static_cast<unsigned>(begin),
                            static_cast<int>(end - begin));
        hb_buffer_set_direction(buf, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        if (script != 0) hb_buffer_set_script(buf, static_cast<hb_script_t>(script));
        hb_buffer_guess_segment_properties(buf);
        hb_shape(hb_, buf, nullptr, 0);
        bool ok = hb_buffer_allocation_successful(buf) != 0;
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
        if (ok && n > 0 && (info == nullptr || pos == nullptr)) ok = false;
        for (unsigned i = 0; ok && i < n; ++i) {
            ShapedGlyph g;
            g.glyph = info[i].codepoint;
            g.cluster = info[i].cluster;
            g.advance64 = pos[i].x_advance;
            g.offsetX64 = pos[i].x_offset;
            g.offsetY64 = pos[i].y_offset;
            out.push_back(g);
        }
        hb_buffer_destroy(buf);
        return ok;
    }

    bool render(uint32_t glyph, int32_t size64, int32_t pen64, int32_t rise64,
                Glyph& out) const override {
        out = Glyph{};
        if (!setSize(size64)) return false;
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
        FT_GlyphSlot slot = face_->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
        const int32_t pen = floor64(pen64);
        FT_Outline_Translate(&slot->outline, pen64 - pen * 64, rise64);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.rows == 0 || bm.width == 0) return true;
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

    // Creates the shaper's view of the face; false when out of memory.
    bool start() {
        hb_ = hb_ft_font_create_referenced(face_);
        if (hb_ == nullptr || hb_font_get_face(hb_) == hb_face_get_empty()) return false;
        hb_ft_font_set_load_flags(hb_, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        return true;
    }

private:
    // The size in 1/64 pixel: a character size in 1/64 point at 72 points
    // per inch is the same number in 1/64 pixel. The shaper takes the
    // face's new scale (positions in 1/64 pixel).
    bool setSize(int32_t size64) const {
        if (size64 == size64_) return true;
        if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(size64), 72, 72) != 0) return false;
        size64_ = size64;
        if (hb_ != nullptr) hb_ft_font_changed(hb_);
        return true;
    }

    FT_Face face_;
    std::string path_;
    int index_ = 0;
    hb_font_t* hb_ = nullptr;
    mutable int32_t size64_ = 0;
};

// Opens face `index` of a font file; null with a message.
std::shared_ptr<FileFont> openFace(const std::string& path, int index, std::string& err) {
    FT_Library lib = freetype();
    if (lib == nullptr) {
        err = path + ": the font renderer could not be started";
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), index, &face) != 0 || face == nullptr) {
        err = path + ": not a font file";
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        err = path + ": not a scalable font";
        return nullptr;
    }
    std::shared_ptr<FileFont> font;
    try {
        font = std::make_shared<FileFont>(face, path, index);
    } catch (...) {
        FT_Done_Face(face);
        err = path + ": out of memory";
        return nullptr;
    }
    if (!font->start()) {
        err = path + ": the text shaper could not be started";
        return nullptr;
    }
    return font;
}

FcConfig* fontconfigInUse = nullptr;

void releaseFontconfig() {
    if (fontconfigInUse != nullptr) FcConfigDestroy(fontconfigInUse);
    fontconfigInUse = nullptr;
    FcFini();
}

// Code points a fallback font must have: all but the joiners and variation
// selectors, which fonts need not map.
bool mustCover(char32_t cp) {
    return !(cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
             (cp >= 0xE0100 && cp <= 0xE01EF));
}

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
    return openFace(path, 0, err);
#else
    err = path + ": font files are not supported in this build (only the test font)";
    return nullptr;
#endif
}

std::shared_ptr<const Font> fallbackFont(const Font& like, const std::u32string& chars) {
#if CG_WITH_FREETYPE
    const auto* base = dynamic_cast<const FileFont*>(&like);
    if (base == nullptr) return nullptr;
    std::u32string want;
    for (char32_t cp : chars)
        if (mustCover(cp)) want.push_back(cp);
    if (want.empty()) return nullptr;

    static std::mutex mutex;
    // Answers by request (family, style and code points) and the faces
    // opened, by file and face index: kept for the process.
    static std::map<std::string, std::shared_ptr<const Font>> answers;
    static std::map<std::pair<std::string, int>, std::shared_ptr<const Font>> faces;
    // The configuration lives for the process and is given back at exit,
    // with fontconfig's own caches.
    static FcConfig* config = [] {
        FcConfig* c = FcInitLoadConfigAndFonts();
        if (c != nullptr) std::atexit(releaseFontconfig);
        return c;
    }();
    fontconfigInUse = config;
    std::lock_guard<std::mutex> lock(mutex);
    if (config == nullptr) return nullptr;

    std::string key = base->path() + '#' + std::to_string(base->index()) + ':';
    for (char32_t cp : want) key += std::to_string(static_cast<uint32_t>(cp)) + ',';
    auto known = answers.find(key);
    if (known != answers.end()) return known->second;

    std::shared_ptr<const Font> found;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    if (pattern != nullptr && set != nullptr) {
        for (char32_t cp : want) FcCharSetAddChar(set, static_cast<FcChar32>(cp));
        if (base->family() != nullptr)
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(base->family()));
        if (base->style() != nullptr)
            FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(base->style()));
        FcPatternAddCharSet(pattern, FC_CHARSET, set);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
        for (int i = 0; sorted != nullptr && i < sorted->nfont && found == nullptr; ++i) {
            FcPattern* f = sorted->fonts[i];
            FcCharSet* has = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            FcBool scalable = FcFalse;
            if (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch ||
                FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            if (FcPatternGetBool(f, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
            if (FcPatternGetInteger(f, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            bool all = true;
            for (char32_t cp : want) all = all && FcCharSetHasChar(has, static_cast<FcChar32>(cp));
            if (!all) continue;
            const std::pair<std::string, int> id(reinterpret_cast<const char*>(file), index);
            if (id.first == base->path() && id.second == base->index()) continue;
            auto open = faces.find(id);
            if (open != faces.end()) {
                found = open->second;
            } else {
                std::string err;
                std::shared_ptr<const Font> face = openFace(id.first, id.second, err);
                if (face == nullptr) continue;
                // The face itself must map every code point (fontconfig's
                // charset may list more than the face's own cmap).
                for (char32_t cp : want) all = all && face->hasChar(cp);
                if (!all) continue;
                faces[id] = face;
                found = face;
            }
        }
        if (sorted != nullptr) FcFontSetDestroy(sorted);
    }
    if (set != nullptr) FcCharSetDestroy(set);
    if (pattern != nullptr) FcPatternDestroy(pattern);
    answers[key] = found;
    return found;
#else
    (void)like;
    (void)chars;
    return nullptr;
#endif
}

}  // namespace title
}  // namespace cghost
