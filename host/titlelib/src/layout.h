// Layout of boxes and lines, and the box and line images.
#ifndef CGHOST_TITLELIB_LAYOUT_H
#define CGHOST_TITLELIB_LAYOUT_H

#include <cstdint>
#include <memory>
#include <string>

#include "records.h"

namespace cghost {
namespace title {

// Fills the line records of a box (origin, extents, character count, pens).
// False with a message when a line cannot be laid out (too wide for the
// pen arithmetic); `failedLine`, when given, is then set to its index.
bool layoutBox(BoxInfo& box, const std::shared_ptr<const Font>& font, std::string& err,
               size_t* failedLine = nullptr);

// The picture area of a run of characters relative to the box: left pixel,
// top frame line, width, height.
struct RunArea {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// True when first/count name a non-empty run inside the line.
bool validRun(const LineInfo& line, int32_t first, int32_t count);
// The area tlCreateLineImage gives the run; false when the run is invalid or
// a glyph cannot be rendered.
bool runArea(const LineInfo& line, int32_t first, int32_t count, RunArea& out);

// Images from the host's registry, or null (invalid run, size, memory).
OpImage* createBoxImage(const BoxInfo& box);
OpImage* createLineImage(const LineInfo& line, int32_t first, int32_t count);

// Colour as a pixel word without coverage: Y' << 24 | Cb << 16 | Cr << 8
// (BT.601 studio range, rounded).
uint32_t colourWord(const Rgba& c);

constexpr uint32_t kTransparent = 0x10808000u;
constexpr int32_t kImageMargin = 2;

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_LAYOUT_H
