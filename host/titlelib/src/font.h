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

// Sizes are in 1/64 pixel (size64 = 64 for a font one pixel high).
class Font {
public:
    virtual ~Font() = default;
    virtual FontMetrics metrics(int32_t size64) const = 0;
    // Advance of one code point, in 1/64 pixel.
    virtual int32_t advance64(char32_t cp, int32_t size64) const = 0;
    // The glyph of `cp` drawn with its pen at pen64 (1/64 pixel). False when
    // the font cannot render it; an empty glyph (no ink) is a success.
    virtual bool render(char32_t cp, int32_t size64, int32_t pen64, Glyph& out) const = 0;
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

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_FONT_H
