// Setting a line: characters, runs, shaping and visual order.
//
// Characters are grapheme clusters (grapheme.h), the same with every font.
// The test font sets one glyph per code point, left to right. A font file's
// line goes through these steps:
// 1. Embedding levels by the Unicode bidirectional algorithm (FriBidi), the
//    paragraph direction from the first strong character; whitespace at the
//    line's end and before tabs takes the paragraph's level.
// 2. Each character takes the level and script of its first code point
//    (common and inherited script follow the character before, or after at
//    the start) and a font: the line's font when it has every code point of
//    the character, else a fallback font that has them (one the line uses
//    already, else the best match on the machine; failing that, one with the
//    base letter), else the line's font.
// 3. Runs are the longest spans of characters with one level, script and
//    font, put in visual order by reversing runs of higher levels.
// 4. Each run is shaped in its direction with the whole line as context;
//    HarfBuzz gives its glyphs in visual order with the index of the code
//    point each cluster starts at. A cluster covers the code points up to
//    the next cluster of the run, so it belongs to one character, to part of
//    one, or (a ligature) to several. Consecutive clusters of one character
//    make one character; a ligature's advance is shared evenly by the
//    characters it covers, from left to right.
#include "shaping.h"

#include <algorithm>

#include "grapheme.h"

#if CG_WITH_FREETYPE
#include <fribidi.h>
#include <hb.h>
#endif

namespace cghost {
namespace title {

namespace {

// Appends the glyphs of one shaped run to `out`, making characters as the
// clusters come; `pen` is the line's pen, advanced over the run.
bool placeRun(const std::vector<ShapedGlyph>& glyphs, uint32_t fontIndex, size_t runEnd,
              bool rightToLeft, const std::vector<size_t>& grapheme, LineShape& out,
              std::vector<size_t>& charGrapheme, int64_t& pen, std::string& err) {
    std::vector<uint32_t> starts;
    starts.reserve(glyphs.size());
    for (const ShapedGlyph& g : glyphs) starts.push_back(g.cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    size_t i = 0;
    while (i < glyphs.size()) {
        const uint32_t cluster = glyphs[i].cluster;
        size_t j = i;
        int64_t advance = 0;
        while (j < glyphs.size() && glyphs[j].cluster == cluster) advance += glyphs[j++].advance64;
        auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
        const size_t last = (next == starts.end() ? runEnd : *next) - 1;
        if (cluster >= grapheme.size() || last >= grapheme.size() || last < cluster) {
            err = "the text shaper gave an unknown cluster";
            return false;
        }
        // The characters of the cluster, left to right.
        const size_t ga = grapheme[cluster], gb = grapheme[last];
        const size_t k = gb - ga + 1;
        const uint32_t firstChar = static_cast<uint32_t>(
            !charGrapheme.empty() && charGrapheme.back() == (rightToLeft ? gb : ga)
                ? charGrapheme.size() - 1
                : charGrapheme.size());
        for (size_t n = 0; n < k; ++n) {
            const size_t g = rightToLeft ? gb - n : ga + n;
            const size_t c = firstChar + n;
            if (c == charGrapheme.size()) {
                charGrapheme.push_back(g);
                out.widths.push_back(0);
            }
            out.widths[c] += advance * static_cast<int64_t>(n + 1) / static_cast<int64_t>(k) -
                             advance * static_cast<int64_t>(n) / static_cast<int64_t>(k);
        }
        for (size_t n = i; n < j; ++n) {
            PlacedGlyph p;
            p.font = fontIndex;
            p.glyph = glyphs[n].glyph;
            p.x64 = pen + glyphs[n].offsetX64;
            p.rise64 = glyphs[n].offsetY64;
            p.charFirst = firstChar;
            p.charEnd = firstChar + static_cast<uint32_t>(k);
            out.glyphs.push_back(p);
            pen += glyphs[n].advance64;
        }
        i = j;
    }
    return true;
}

#if CG_WITH_FREETYPE

struct Run {
    size_t first = 0, end = 0;  // code points
    int level = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
    uint32_t font = 0;
};

// Joiners and variation selectors need no glyph of their own.
bool needsGlyph(char32_t cp) {
    return !(cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
             (cp >= 0xE0100 && cp <= 0xE01EF));
}

bool hasAll(const Font& f, const std::u32string& character) {
    for (char32_t cp : character)
        if (needsGlyph(cp) && !f.hasChar(cp)) return false;
    return true;
}

bool realScript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

uint32_t fontIndex(LineShape& out, std::shared_ptr<const Font> f) {
    for (size_t i = 0; i < out.fonts.size(); ++i)
        if (out.fonts[i] == f) return static_cast<uint32_t>(i);
    out.fonts.push_back(std::move(f));
    return static_cast<uint32_t>(out.fonts.size() - 1);
}

bool shapeComplex(const std::u32string& given, const std::vector<size_t>& grapheme,
                  int32_t size64, LineShape& out, std::string& err) {
    // Control characters (a tab, CR) are set as spaces: fonts have no glyph
    // for them, and the missing-glyph box is not what a title shows.
    std::u32string text = given;
    for (char32_t& cp : text)
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = 0x20;
    const size_t n = text.size();
    const Font& font = *out.fonts[0];
    // 1. Levels.
    const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    fribidi_get_bidi_types(chars, static_cast<FriBidiStrIndex>(n), types.data());
    fribidi_get_bracket_types(chars, static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                            static_cast<FriBidiStrIndex>(n), &direction,
                                            levels.data()) == 0) {
        err = "the text could not be ordered for display";
        return false;
    }
    // Whitespace at the end of the line and before tabs and separators
    // takes the paragraph's level (so it stays at the line's end).
    const FriBidiLevel base = FRIBIDI_DIR_TO_LEVEL(direction);
    bool resetting = true;
    for (size_t i = n; i-- > 0;) {
        const FriBidiCharType t = types[i];
        if (t == FRIBIDI_TYPE_SS || t == FRIBIDI_TYPE_BS) {
            levels[i] = base;
            resetting = true;
        } else if (resetting && (FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(t) || FRIBIDI_IS_ISOLATE(t))) {
            levels[i] = base;
        } else {
            resetting = false;
        }
    }
    // 2. Scripts, resolved.
    hb_unicode_funcs_t* ucd = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < n; ++i) {
        const hb_script_t s = hb_unicode_script(ucd, text[i]);
        if (realScript(s)) last = s;
        scripts[i] = realScript(s) ? s : last;
    }
    for (size_t i = n; i-- > 0;)
        if (!realScript(scripts[i])) scripts[i] = i + 1 < n ? scripts[i + 1] : HB_SCRIPT_COMMON;

    // 2-3. Characters into runs.
    std::vector<Run> runs;
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        while (end < n && grapheme[end] == grapheme[i]) ++end;
        const std::u32string character = text.substr(i, end - i);
        std::shared_ptr<const Font> use = out.fonts[0];
        if (!hasAll(font, character)) {
            // A fallback the line already uses first: one font for all of a
            // line's text in another script, and fewer searches.
            std::shared_ptr<const Font> f;
            for (size_t k = 1; k < out.fonts.size() && f == nullptr; ++k)
                if (hasAll(*out.fonts[k], character)) f = out.fonts[k];
            if (f == nullptr) f = fallbackFont(font, character);
            if (f == nullptr && !font.hasChar(character[0]))
                f = fallbackFont(font, character.substr(0, 1));
            if (f != nullptr) use = f;
        }
        Run r;
        r.first = i;
        r.end = end;
        r.level = levels[i];
        r.script = scripts[i];
        r.font = fontIndex(out, use);
        if (!runs.empty() && runs.back().level == r.level && runs.back().script == r.script &&
            runs.back().font == r.font)
            runs.back().end = end;
        else
            runs.push_back(r);
        i = end;
    }
    int maxLevel = 0, minOdd = 255;
    for (const Run& r : runs) {
        maxLevel = std::max(maxLevel, r.level);
        if (r.level % 2 == 1) minOdd = std::min(minOdd, r.level);
    }
    for (int lv = maxLevel; lv >= minOdd && lv > 0; --lv) {
        size_t a = 0;
        while (a < runs.size()) {
            if (runs[a].level < lv) {
                ++a;
                continue;
            }
            size_t b = a;
            while (b < runs.size() && runs[b].level >= lv) ++b;
            std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(a),
                         runs.begin() + static_cast<std::ptrdiff_t>(b));
            a = b;
        }
    }
    // 4. Shaping.
    std::vector<size_t> charGrapheme;
    int64_t pen = 0;
    for (const Run& r : runs) {
        std::vector<ShapedGlyph> glyphs;
        const bool rtl = r.level % 2 == 1;
        if (!out.fonts[r.font]->shape(text, r.first, r.end, rtl, static_cast<uint32_t>(r.script),
                                      size64, glyphs)) {
            err = "the text could not be shaped";
            return false;
        }
        if (!placeRun(glyphs, r.font, r.end, rtl, grapheme, out, charGrapheme, pen, err))
            return false;
    }
    return true;
}

#endif  // CG_WITH_FREETYPE

}  // namespace

bool shapeLine(const std::shared_ptr<const Font>& font, const std::u32string& text,
               int32_t size64, LineShape& out, std::string& err) {
    out = LineShape{};
    out.fonts.push_back(font);
    const std::vector<size_t> grapheme = graphemeIndices(text);
    const size_t characters = text.empty() ? 0 : grapheme.back() + 1;
    bool ok = false;
#if CG_WITH_FREETYPE
    if (font->shapes() && !text.empty()) {
        ok = shapeComplex(text, grapheme, size64, out, err);
        if (!ok) return false;
    }
#endif
    if (!ok) {
        std::vector<ShapedGlyph> glyphs;
        std::vector<size_t> charGrapheme;
        int64_t pen = 0;
        if (!font->shape(text, 0, text.size(), false, 0, size64, glyphs) ||
            !placeRun(glyphs, 0, text.size(), false, grapheme, out, charGrapheme, pen, err)) {
            if (err.empty()) err = "the text could not be set";
            return false;
        }
    }
    if (out.widths.size() != characters) {
        err = "the text shaper lost characters";
        return false;
    }
    return true;
}

}  // namespace title
}  // namespace cghost
