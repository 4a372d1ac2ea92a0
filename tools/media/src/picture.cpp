// Pictures of host pixel words: colour conversion, colour names, test
// bars, field split and weave, box-filter scaling, contact sheets, labels.
#include "cgmedia/media.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace cgmedia {

namespace {

// Halves go up, towards positive infinity: 80.5 gives 81 and -2.5 gives -2. The limits are applied
// while the value is still a double, because converting a double that uint8_t cannot hold is
// undefined; lo and hi must therefore lie within 0..255.
uint8_t clampRound(double v, int lo, int hi) {
    double r = std::floor(v + 0.5);
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return static_cast<uint8_t>(r);
}

// Each byte is widened before its shift: left as a promoted int, a luma of 128 or more shifted by
// 24 would run into the sign bit. Y 16, Cb 128, Cr 128, coverage 255 give 0x108080ff, the opaque
// black used as a fill elsewhere.
uint32_t pack(uint8_t y, uint8_t cb, uint8_t cr, uint8_t a) {
    return static_cast<uint32_t>(y) << 24 | static_cast<uint32_t>(cb) << 16 |
           static_cast<uint32_t>(cr) << 8 | a;
}

// Returns -1 for anything but a hexadecimal digit, so callers must test the sign before combining
// two digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Touches only A to Z, so the result does not depend on the locale and other bytes pass through
// unchanged.
std::string lowerCase(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// 5x7 glyphs, one byte per row, bit 4 = leftmost column.
struct Glyph {
    char ch;
    uint8_t rows[7];
};
const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
};

// Capitals are the only letters in the table, so lower case is folded first. Null means there is
// nothing to draw, which is how a space comes out blank; '.' and '/' do have glyphs.
const Glyph* findGlyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kFont)
        if (g.ch == c) return &g;
    return nullptr;
}

}  // namespace

// Width and height are declared before px, so they are already clamped when px is sized from them.
// A negative size gives an empty picture instead of a huge allocation: (-3, 5) becomes width 0,
// height 5 and no words.
Picture::Picture(int w, int h, uint32_t fill)
    : width(w > 0 ? w : 0), height(h > 0 ? h : 0),
      px(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

// There is no range check: x must be in 0..width-1 and y in 0..height-1. An x equal to width would
// address the first word of the next row.
uint32_t& Picture::at(int x, int y) {
    return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

uint32_t Picture::at(int x, int y) const {
    return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

uint32_t pixelFromRgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
    // The luma weights add up to 219, so white reaches 16 + 219 = 235. In each chroma row the
    // positive and negative weights cancel at 112, so any grey gives exactly 128. Pure red gives Y
    // 81, Cb 90, Cr 240.
    const double y = 16.0 + 65.481 * rf + 128.553 * gf + 24.966 * bf;
    const double cb = 128.0 - 37.797 * rf - 74.203 * gf + 112.0 * bf;
    const double cr = 128.0 + 112.0 * rf - 93.786 * gf - 18.214 * bf;
    return pack(clampRound(y, 16, 235), clampRound(cb, 16, 240), clampRound(cr, 16, 240), a);
}

// Undoes pixelFromRgb up to rounding: red, stored as 81, 90, 240, comes back as 254, 0, 0.
// Clamping is needed because many Y, Cb, Cr triples lie outside the RGB cube; here blue comes to
// about -0.97 before it is clamped.
void rgbFromPixel(uint32_t pixel, uint8_t rgb[3]) {
    // The bytes become int before the offset is taken off; in unsigned arithmetic a chroma below
    // 128 would wrap to a huge value.
    const double y = (static_cast<int>(pixel >> 24) - 16) * (255.0 / 219.0);
    const double cb = (static_cast<int>((pixel >> 16) & 0xffu) - 128) * (255.0 / 224.0);
    const double cr = (static_cast<int>((pixel >> 8) & 0xffu) - 128) * (255.0 / 224.0);
    rgb[0] = clampRound(y + 1.402 * cr, 0, 255);
    rgb[1] = clampRound(y - 0.344136 * cb - 0.714136 * cr, 0, 255);
    rgb[2] = clampRound(y + 1.772 * cb, 0, 255);
}

// pixel is written only on success and error only on failure, so a caller may preload pixel with a
// default. Text is matched whole, without trimming; an empty string falls through to the names and
// is reported as unknown.
bool parseColour(const std::string& text, uint32_t& pixel, std::string& error) {
    if (!text.empty() && text[0] == '#') {
        const size_t digits = text.size() - 1;
        if (digits != 6 && digits != 8) {
            error = "colour '" + text + "': expected #RRGGBB or #RRGGBBAA";
            return false;
        }
        // Alpha starts at 255, so the six-digit form, which fills only v[0] to v[2], is opaque.
        uint8_t v[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < digits / 2; ++i) {
            // Pair i sits after the '#' at positions 1 + 2i and 2 + 2i: in "#102030", i = 1 reads
            // '2' and '0' and stores 32.
            const int hi = hexDigit(text[1 + 2 * i]), lo = hexDigit(text[2 + 2 * i]);
            if (hi < 0 || lo < 0) {
                error = "colour '" + text + "': not a hexadecimal digit";
                return false;
            }
            v[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        pixel = pixelFromRgb(v[0], v[1], v[2], v[3]);
        return true;
    }
    struct Named {
        const char* name;
        uint8_t r, g, b;
    };
    static const Named kNames[] = {
        {"black", 0, 0, 0},       {"white", 255, 255, 255}, {"grey", 128, 128, 128},
        {"gray", 128, 128, 128},  {"red", 255, 0, 0},       {"green", 0, 255, 0},
        {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255},
        {"magenta", 255, 0, 255},
    };
    const std::string name = lowerCase(text);
    for (const Named& n : kNames) {
        if (name == n.name) {
            pixel = pixelFromRgb(n.r, n.g, n.b);
            return true;
        }
    }
    error = "unknown colour '" + text + "'";
    return false;
}

Picture colourBars(int width, int height) {
    Picture pic(width, height);
    if (pic.width == 0 || pic.height == 0) return pic;
    const uint8_t k = 191;  // 75% of full scale
    const uint8_t bars[7][3] = {{k, k, k}, {k, k, 0}, {0, k, k}, {0, k, 0},
                                {k, 0, k}, {k, 0, 0}, {0, 0, k}};
    // Lower strip: the complementary bars interleaved with black.
    const uint8_t strip[7][3] = {{0, 0, k}, {0, 0, 0}, {k, 0, k}, {0, 0, 0},
                                 {0, k, k}, {0, 0, 0}, {k, k, k}};
    uint32_t top[7], bottom[7];
    for (int i = 0; i < 7; ++i) {
        top[i] = pixelFromRgb(bars[i][0], bars[i][1], bars[i][2]);
        bottom[i] = pixelFromRgb(strip[i][0], strip[i][1], strip[i][2]);
    }
    const int stripTop = pic.height - pic.height / 4;
    // One row of each kind, copied down the picture.
    std::vector<uint32_t> rows[2];
    // This k is the row kind, 0 for bars and 1 for strip, and hides the 75% level of the same name
    // declared above.
    for (int k = 0; k < 2; ++k) {
        rows[k].resize(static_cast<size_t>(pic.width));
        for (int x = 0; x < pic.width; ++x) {
            // Spreads the remainder when the width is not a multiple of 7: at width 720, x = 102
            // gives 714 / 720 = 0 and x = 103 gives 721 / 720 = 1. As x stays below the width, the
            // index never exceeds 6. The product is 64-bit so that it cannot overflow.
            const int bar = static_cast<int>(static_cast<int64_t>(x) * 7 / pic.width);
            rows[k][static_cast<size_t>(x)] = (k == 0 ? top : bottom)[bar];
        }
    }
    for (int y = 0; y < pic.height; ++y)
        std::memcpy(pic.px.data() + static_cast<size_t>(y) * static_cast<size_t>(pic.width),
                    rows[y < stripTop ? 0 : 1].data(), static_cast<size_t>(pic.width) * sizeof(uint32_t));
    return pic;
}

// The block lands at the top left and is cut where it is larger than the picture. pixels must not
// point into pic's own storage, which the resize may move.
void pictureFromArea(Picture& pic, int width, int height, const uint32_t* pixels, int pitch,
                     int w, int h) {
    width = std::max(0, width);
    height = std::max(0, height);
    pic.width = width;
    pic.height = height;
    // Resizing keeps old words in reused storage, so the loop below has to write every word of
    // each row, by copy or by fill.
    pic.px.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // A null block or a negative size becomes a copy size of 0, which leaves the whole picture to
    // the black fill.
    const int cw = pixels != nullptr ? std::max(0, std::min(w, width)) : 0;
    const int ch = pixels != nullptr ? std::max(0, std::min(h, height)) : 0;
    for (int y = 0; y < height; ++y) {
        uint32_t* row = pic.px.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        int copied = 0;
        if (y < ch && cw > 0) {
            // The row offset is formed in ptrdiff_t, so a large y times pitch does not overflow
            // int.
            std::memcpy(row, pixels + static_cast<ptrdiff_t>(y) * pitch,
                        static_cast<size_t>(cw) * sizeof(uint32_t));
            copied = cw;
        }
        // Finishes the row from where the copy stopped: with width 8 and a block 5 wide, words 5
        // to 7 are filled; rows below the block are filled from word 0.
        std::fill(row + copied, row + width, 0x108080ffu);
    }
}

Picture fieldOf(const Picture& frame, int parity) {
    parity = parity ? 1 : 0;
    const int lines = (frame.height + 1 - parity) / 2;
    Picture field(frame.width, lines);
    for (int y = 0; y < lines; ++y)
        std::copy_n(&frame.px[static_cast<size_t>(2 * y + parity) * frame.width], frame.width,
                    &field.px[static_cast<size_t>(y) * frame.width]);
    return field;
}

Picture weave(const Picture& top, const Picture& bottom) {
    // The top field holds the even lines, so it has as many lines as the
    // bottom field or one more; anything else cannot form a frame.
    if (top.width != bottom.width || top.height < bottom.height ||
        top.height > bottom.height + 1)
        return Picture();
    // Rows are appended to reserved storage: each word is written once.
    Picture frame;
    frame.width = top.width;
    frame.height = top.height + bottom.height;
    frame.px.reserve(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        const Picture& src = (y & 1) ? bottom : top;
        const uint32_t* row = src.px.data() + static_cast<size_t>(y / 2) * static_cast<size_t>(src.width);
        frame.px.insert(frame.px.end(), row, row + src.width);
    }
    return frame;
}

Picture resize(const Picture& pic, int width, int height) {
    Picture out(width, height, 0x108080ffu);
    // An empty source leaves the requested size in opaque black; going on would divide by a total
    // weight of 0.
    if (out.width == 0 || out.height == 0 || pic.width == 0 || pic.height == 0) return out;
    const int64_t sw = pic.width, sh = pic.height, dw = out.width, dh = out.height;
    // In scaled units source pixel s spans [s*dw, (s+1)*dw) and output pixel x
    // spans [x*sw, (x+1)*sw); each source pixel weighs by its exact overlap.
    struct Tap {
        int index;
        int64_t weight;
    };
    // Lists the source pixels that output pixel i covers along one axis. Scaling 3 pixels to 2,
    // output 0 spans [0, 3) and source pixels span 2 units each, so pixel 0 weighs 2 and pixel 1
    // weighs 1. The weights always add up to inSize.
    auto taps = [](int64_t outSize, int64_t inSize, int64_t i) {
        std::vector<Tap> t;
        const int64_t lo = i * inSize, hi = (i + 1) * inSize;
        for (int64_t s = lo / outSize; s * outSize < hi && s < inSize; ++s) {
            const int64_t a = std::max(lo, s * outSize), b = std::min(hi, (s + 1) * outSize);
            if (b > a) t.push_back({static_cast<int>(s), b - a});
        }
        return t;
    };
    // Column taps are the same for every output row, so they are computed once; row taps are
    // needed for one output row at a time.
    std::vector<std::vector<Tap>> colTaps(static_cast<size_t>(dw));
    for (int64_t x = 0; x < dw; ++x) colTaps[static_cast<size_t>(x)] = taps(dw, sw, x);
    // The weights of one output pixel add up to sw along x and sh along y, so their products add
    // up to sw * sh, whatever the output size.
    const uint64_t total = static_cast<uint64_t>(sw * sh);
    for (int64_t y = 0; y < dh; ++y) {
        const std::vector<Tap> rowTaps = taps(dh, sh, y);
        for (int64_t x = 0; x < dw; ++x) {
            uint64_t sum[4] = {0, 0, 0, 0};
            for (const Tap& ty : rowTaps) {
                for (const Tap& tx : colTaps[static_cast<size_t>(x)]) {
                    const uint64_t w = static_cast<uint64_t>(ty.weight * tx.weight);
                    const uint32_t p = pic.at(tx.index, ty.index);
                    for (int c = 0; c < 4; ++c) sum[c] += w * ((p >> (24 - 8 * c)) & 0xffu);
                }
            }
            uint32_t p = 0;
            for (int c = 0; c < 4; ++c)
                p |= static_cast<uint32_t>((sum[c] + total / 2) / total) << (24 - 8 * c);
            out.at(static_cast<int>(x), static_cast<int>(y)) = p;
        }
    }
    return out;
}

Picture contactSheet(const std::vector<Picture>& tiles, int columns, int gap) {
    if (tiles.empty()) return Picture();
    // More columns than tiles would only add empty cells, and at least 1 is needed for the
    // divisions below.
    columns = std::max(1, std::min(columns, static_cast<int>(tiles.size())));
    gap = std::max(0, gap);
    int cellW = 0, cellH = 0;
    for (const Picture& t : tiles) {
        cellW = std::max(cellW, t.width);
        cellH = std::max(cellH, t.height);
    }
    // Rounds up so that a partly filled last row counts: 7 tiles in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const int rows = static_cast<int>((tiles.size() + static_cast<size_t>(columns) - 1) /
                                      static_cast<size_t>(columns));
    // There is one gap more than there are cells in each direction: 3 cells of 100 with gap 10
    // make 340. The grey fill also shows beside smaller tiles and in unused cells of the last row.
    Picture sheet(columns * cellW + (columns + 1) * gap, rows * cellH + (rows + 1) * gap,
                  pixelFromRgb(64, 64, 64));
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int col = static_cast<int>(i % static_cast<size_t>(columns));
        const int row = static_cast<int>(i / static_cast<size_t>(columns));
        const int x0 = gap + col * (cellW + gap), y0 = gap + row * (cellH + gap);
        const Picture& t = tiles[i];
        // No clipping is needed, because a cell is at least as large as any tile.
        for (int y = 0; y < t.height; ++y)
            std::copy_n(&t.px[static_cast<size_t>(y) * t.width], t.width, &sheet.at(x0, y0 + y));
    }
    return sheet;
}

// Only the lit dots are written, replacing the whole word including coverage; the picture shows
// through between them.
void drawLabel(Picture& pic, int x, int y, const std::string& text, uint32_t pixel) {
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = findGlyph(text[i]);
        if (!g) continue;
        // The position comes from the character index, so a character without a glyph still takes
        // its 6 pixels. It is 64-bit so that long texts or extreme coordinates cannot overflow
        // before the clipping tests.
        const int64_t gx = static_cast<int64_t>(x) + 6 * static_cast<int64_t>(i);
        for (int r = 0; r < 7; ++r) {
            const int64_t py = static_cast<int64_t>(y) + r;
            if (py < 0 || py >= pic.height) continue;
            for (int c = 0; c < 5; ++c) {
                const int64_t pxl = gx + c;
                if (pxl < 0 || pxl >= pic.width || !(g->rows[r] & (0x10 >> c))) continue;
                pic.at(static_cast<int>(pxl), static_cast<int>(py)) = pixel;
            }
        }
    }
}

}  // namespace cgmedia
