// A line of text set as glyphs and characters: the characters a reader sees
// (grapheme clusters) in visual order, left to right, each with its width,
// and the glyphs that draw them.
#ifndef CGHOST_TITLELIB_SHAPING_H
#define CGHOST_TITLELIB_SHAPING_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "font.h"

namespace cghost {
namespace title {

// A glyph placed on the line.
struct PlacedGlyph {
    uint32_t font = 0;   // index in LineShape::fonts
    uint32_t glyph = 0;  // the font's glyph
    int64_t x64 = 0;     // pen from the line's start, 1/64 pixel (offset included)
    int32_t rise64 = 0;  // upwards from the baseline, 1/64 pixel
    // The characters [charFirst, charEnd) the glyph draws: one, or several
    // for a ligature of several characters.
    uint32_t charFirst = 0;
    uint32_t charEnd = 0;
};

struct LineShape {
    std::vector<int64_t> widths;  // of each character, 1/64 pixel
    // In character order: charFirst and charEnd never decrease.
    std::vector<PlacedGlyph> glyphs;
    std::vector<std::shared_ptr<const Font>> fonts;  // fonts[0] is the line's font
};

// Sets `text` at size64 with `font`: shaped, right-to-left runs reordered and
// fallback fonts for characters the font lacks when the font shapes, one
// glyph per code point left to right otherwise. Characters are grapheme
// clusters either way. False with a message when the shaper fails.
bool shapeLine(const std::shared_ptr<const Font>& font, const std::u32string& text,
               int32_t size64, LineShape& out, std::string& err);

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_SHAPING_H
