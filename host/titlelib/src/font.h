// Fonts of the title layout: the built-in fixed-metric test font and, when
// built with FreeType, scalable font files.
#ifndef CGHOST_TITLELIB_FONT_H
#define CGHOST_TITLELIB_FONT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cghost {
namespace title {

// Vertical metrics for one size, in whole frame lines.
struct FontMetrics {
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t lineHeight = 0;
};

// The ink of one glyph: coverage 0 ... 255, `width` x `height` bytes row by
// row. Column 0 lies at pixel `left` (from the same origin as the pen) and
// row 0 at `top` frame lines from the baseline (negative: above it).
struct Glyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> coverage;
};

// One glyph of a shaped run. Runs come out in visual order (left to right
// on the line, also for right-to-left text).
struct ShapedGlyph {
    uint32_t glyph = 0;    // the font's glyph index (the code point for the test font)
    uint32_t cluster = 0;  // index in the text of the first code point it was made from
    int32_t advance64 = 0;  // 1/64 pixel
    int32_t offsetX64 = 0;  // from the pen, 1/64 pixel
    int32_t offsetY64 = 0;  // from the baseline, upwards, 1/64 pixel
};

// Sizes are in 1/64 pixel (size64 = 64 for a font one pixel high).
class Font {
public:
    virtual ~Font() = default;
    virtual FontMetrics metrics(int32_t size64) const = 0;
    // Family and style ("DejaVu Sans Book"; "test" for the test font).
    virtual std::string name() const = 0;
    // The font file ("" for the test font).
    virtual std::string file() const = 0;
    // True when the font has a glyph of its own for `cp`.
    virtual bool hasChar(char32_t cp) const = 0;
    // True for fonts whose lines are shaped: right-to-left runs reordered,
    // runs split by script, characters the font lacks taken from a fallback
    // font. The test font sets one glyph per code point, left to right.
    virtual bool shapes() const = 0;
    // Shapes text[begin, end) (the rest of `text` is context for joining)
    // in one direction and script (an ISO 15924 tag such as 'Arab', or 0 to
    // guess it). Appends the glyphs in visual order; false on failure.
    virtual bool shape(const std::u32string& text, size_t begin, size_t end, bool rightToLeft,
                       uint32_t script, int32_t size64, std::vector<ShapedGlyph>& out) const = 0;
    // The glyph drawn with its pen at pen64 (1/64 pixel) and raised by
    // rise64 (1/64 pixel, upwards). False when the font cannot render it;
    // an empty glyph (no ink) is a success.
    virtual bool render(uint32_t glyph, int32_t size64, int32_t pen64, int32_t rise64,
                        Glyph& out) const = 0;
};

// Floor division and ceiling division by 64 for 1/64 units.
inline int32_t floor64(int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 64 : -((-v + 63) / 64)); }
inline int32_t ceil64(int64_t v) { return static_cast<int32_t>(v >= 0 ? (v + 63) / 64 : -((-v) / 64)); }

std::shared_ptr<const Font> testFont();
// A font file through FreeType; null with a message in `err` when the file is
// unreadable, not a scalable font, or FreeType support is not built in.
std::shared_ptr<const Font> loadFontFile(const std::string& path, std::string& err);
// True when font files can be loaded (FreeType built in).
bool fontFilesSupported();
// A font on this machine, found with fontconfig, that has a glyph for every
// code point of `chars`: the closest match to `like` (its family and style).
// Null when there is none or fallback is not built in. Fonts found are kept
// for the life of the process and shared.
std::shared_ptr<const Font> fallbackFont(const Font& like, const std::u32string& chars);

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_FONT_H
