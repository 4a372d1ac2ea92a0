// The title, page, box and line records handed to the operators, and the
// host-private data behind them.
//
// The operators read a few fields of each record at fixed byte offsets (see
// cg/host.h). Each record below is a standard-layout struct of fixed-width
// fields that puts those fields exactly there on 32-bit and 64-bit builds; the
// bytes in between are reserved (zero). Everything else the host needs sits
// after the fixed part and is reached through the `info` pointer, so the
// fixed part never depends on the size of a pointer.
#ifndef CGHOST_TITLELIB_RECORDS_H
#define CGHOST_TITLELIB_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "cg/host.h"
#include "font.h"
#include "shaping.h"

namespace cghost {
namespace title {

struct TitleInfo;
struct PageInfo;
struct BoxInfo;
struct LineInfo;

}  // namespace title
}  // namespace cghost

struct TlTitle {
    uint32_t pageCount;  // 0
    uint32_t reserved4;
    cghost::title::TitleInfo* info;  // 8
};

struct TlPage {
    int32_t index;  // 0: zero-based index in the title
    uint32_t reserved4;
    cghost::title::PageInfo* info;  // 8
};

struct TlBox {
    int32_t reserved0;
    int32_t x;       // 4: 1/64 pixel
    int32_t y;       // 8: 1/64 frame line
    int32_t right;   // 12: x + width, 1/64 pixel, exclusive
    int32_t bottom;  // 16: y + height, 1/64 frame line, exclusive
    uint32_t flags;  // 20: bit 0 = has a background
    cghost::title::BoxInfo* info;  // 24
};

struct TlLine {
    uint8_t reserved0[72];
    uint16_t charCount;  // 72
    uint8_t reserved74[10];
    int32_t y;  // 84: origin (baseline), 1/64 frame line from the box's top
    uint8_t reserved88[4];
    int32_t top;  // 92: -ascent * 64, from the origin
    uint8_t reserved96[4];
    int32_t bottom;  // 100: descent * 64, from the origin
    cghost::title::LineInfo* info;  // 104
};

static_assert(std::is_standard_layout<TlTitle>::value, "title record layout");
static_assert(std::is_standard_layout<TlPage>::value, "page record layout");
static_assert(std::is_standard_layout<TlBox>::value, "box record layout");
static_assert(std::is_standard_layout<TlLine>::value, "line record layout");
static_assert(offsetof(TlTitle, pageCount) == TlTitlePageCountAt, "title page count");
static_assert(offsetof(TlPage, index) == TlPageIndexAt, "page index");
static_assert(offsetof(TlBox, x) == TlBoxXAt, "box x");
static_assert(offsetof(TlBox, y) == TlBoxYAt, "box y");
static_assert(offsetof(TlBox, right) == TlBoxRightAt, "box right");
static_assert(offsetof(TlBox, bottom) == TlBoxBottomAt, "box bottom");
static_assert(offsetof(TlBox, flags) == TlBoxFlagsAt, "box flags");
static_assert(offsetof(TlLine, charCount) == TlLineCharCountAt, "line char count");
static_assert(offsetof(TlLine, y) == TlLineYAt, "line y");
static_assert(offsetof(TlLine, top) == TlLineTopAt, "line top");
static_assert(offsetof(TlLine, bottom) == TlLineBottomAt, "line bottom");
static_assert(offsetof(TlLine, info) == 104, "line private data after the fixed part");

namespace cghost {
namespace title {

enum class Align { Left, Center, Right };

// A colour as given in the title file.
struct Rgba {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct LineInfo {
    TlLine record{};
    BoxInfo* box = nullptr;
    size_t index = 0;  // in the box
    std::string ref;  // "p0b1l2"
    std::u32string text;
    int32_t size64 = 40 * 64;  // 1/64 pixel
    Align align = Align::Left;
    Rgba color;
    FontMetrics metrics;
    // Pen x of each character (grapheme cluster, in visual order) and of the
    // end of the line, 1/64 pixel from the box's left edge: charCount + 1
    // entries.
    std::vector<int32_t> pens;
    // The glyphs drawing the characters, x from the box's left edge, and
    // their fonts (fonts[0] the title's, then fallback fonts).
    std::vector<PlacedGlyph> glyphs;
    std::vector<std::shared_ptr<const Font>> fonts;
};

struct BoxInfo {
    TlBox record{};
    PageInfo* page = nullptr;
    size_t index = 0;  // in the page
    std::string ref;  // "p0b1"
    int32_t width64 = 0;   // 1/64 pixel
    int32_t height64 = 0;  // 1/64 frame line
    bool hasBackground = false;
    Rgba background;
    std::vector<std::unique_ptr<LineInfo>> lines;
};

struct PageInfo {
    TlPage record{};
    TitleInfo* title = nullptr;
    std::string ref;  // "p0"
    std::vector<std::unique_ptr<BoxInfo>> boxes;
};

struct TitleInfo {
    TlTitle record{};
    std::shared_ptr<const Font> font;
    std::vector<std::unique_ptr<PageInfo>> pages;
};

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_RECORDS_H
