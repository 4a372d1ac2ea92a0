// Layout of boxes and lines, and rendering of box and line images.
//
// Layout rules of this host:
//
// * Box: x, y, width and height from the title file, held in 1/64 pixel and
//   1/64 frame line; the record holds x, y, right = x + width and
//   bottom = y + height (exclusive edges). Box image: picture area
//   ceil(width) x ceil(height), a margin of 2 pixels at both ends of every
//   row (buffer width = area width + 4, areaX = 2, areaY = 0),
//   offsetX = offsetY = 0. The area is filled with the background colour,
//   coverage = its alpha, or with transparent 0x10808000 when the box has no
//   background; margins are always transparent. When width or height has a
//   fraction, the last column or row is covered by that fraction only:
//   coverage = alpha x covered 1/64 / 64 (both fractions in the corner),
//   truncated; a coverage of 0 is transparent.
// * Lines stack from the top of the box, each taking the font's line height
//   for its size (whole frame lines). Origin (baseline) y = slot top + ascent;
//   the record's top extent is -ascent * 64 and bottom extent descent * 64.
//   Line records are measured from the box, so they follow its x and y to
//   the 1/64.
// * Characters are grapheme clusters (a letter with its marks), in visual
//   order, each as wide as the advances of its glyphs (shaping.h: kerning,
//   ligatures, joining and reordering with font files; one glyph per code
//   point with the test font). The run width is the sum of the widths; the first pen, in 1/64 pixel from the box's left edge, is 0
//   (left), (width - run) / 2 truncated toward zero (center) or
//   width - run (right), width in 1/64 pixel. An empty line has no characters but takes its
//   slot; a line wider than its box is kept as it is (not clipped here).
// * Line image of characters first ... first + count - 1: horizontally from
//   floor(pen of first / 64) - 1 to ceil(pen after the last / 64) + 1 pixels,
//   widened to hold all ink of the run; a glyph shared by characters inside
//   and outside the run (a ligature) is cut at the run's pens, rounded to
//   whole pixels; vertically from the line's top to its
//   bottom extent (ascent + descent frame lines; ink outside is cut off).
//   Margin areaX = 2, areaY = 0; offsetX / offsetY = left / top of the area
//   in whole pixels / frame lines from the box's top-left corner. Pixels:
//   the line colour with coverage = glyph coverage * alpha / 255 (glyphs
//   that overlap add their coverage, capped at 255); pixels without ink are
//   transparent 0x10808000.
#include "layout.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "cghost/control.h"

namespace cghost {
namespace title {

namespace {

// Bound on pens and areas: keeps every sum of pens and pixel counts far from
// the limits of 32-bit arithmetic.
constexpr int64_t kPenLimit = int64_t{1} << 30;

// Nearest integer of num / den (den > 0), halves away from zero.
int32_t roundDiv(int64_t num, int64_t den) {
    return static_cast<int32_t>(num >= 0 ? (num * 2 + den) / (den * 2)
                                         : -((-num * 2 + den) / (den * 2)));
}

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Nearest whole pixel of a pen, halves up.
int32_t roundPen(int32_t pen64) { return floor64(static_cast<int64_t>(pen64) + 32); }

// Keeps columns [lo, hi) (pixels, same origin as the glyph's left) of a glyph.
void cutColumns(Glyph& g, int32_t lo, int32_t hi) {
    const int32_t from = std::max(g.left, lo);
    const int32_t to = std::min(g.left + g.width, hi);
    if (to <= from || g.height <= 0) {
        g = Glyph{};
        return;
    }
    std::vector<uint8_t> kept(static_cast<size_t>(to - from) * static_cast<size_t>(g.height));
    for (int32_t r = 0; r < g.height; ++r)
        std::copy(g.coverage.begin() + static_cast<ptrdiff_t>(r) * g.width + (from - g.left),
                  g.coverage.begin() + static_cast<ptrdiff_t>(r) * g.width + (to - g.left),
                  kept.begin() + static_cast<ptrdiff_t>(r) * (to - from));
    g.coverage = std::move(kept);
    g.left = from;
    g.width = to - from;
}

// Renders the glyphs of a run and its area; false for an invalid run.
bool renderRun(const LineInfo& line, int32_t first, int32_t count, std::vector<Glyph>* glyphs,
               RunArea& area) {
    if (!validRun(line, first, count)) return false;
    const size_t f = static_cast<size_t>(first);
    const size_t end = f + static_cast<size_t>(count);
    int64_t left = static_cast<int64_t>(floor64(line.pens[f])) - 1;
    int64_t right = static_cast<int64_t>(ceil64(line.pens[end])) + 1;
    if (glyphs != nullptr) glyphs->reserve(static_cast<size_t>(count));
    // Glyphs are in character order: start at the first that reaches the run.
    auto from = std::partition_point(line.glyphs.begin(), line.glyphs.end(),
                                     [f](const PlacedGlyph& p) { return p.charEnd <= f; });
    for (auto it = from; it != line.glyphs.end() && it->charFirst < end; ++it) {
        const PlacedGlyph& p = *it;
        Glyph g;
        if (p.font >= line.fonts.size() ||
            !line.fonts[p.font]->render(p.glyph, line.size64, static_cast<int32_t>(p.x64),
                                        p.rise64, g))
            return false;
        if (p.charFirst < f || p.charEnd > end) {
            const size_t lo = std::max<size_t>(p.charFirst, f), hi = std::min<size_t>(p.charEnd, end);
            cutColumns(g, roundPen(line.pens[lo]), roundPen(line.pens[hi]));
        }
        if (g.width > 0 && g.height > 0) {
            left = std::min<int64_t>(left, g.left);
            right = std::max<int64_t>(right, static_cast<int64_t>(g.left) + g.width);
        }
        if (glyphs != nullptr) glyphs->push_back(std::move(g));
    }
    if (right - left > kPenLimit) return false;
    area.left = static_cast<int32_t>(left);
    area.top = line.record.y / 64 - line.metrics.ascent;
    area.width = static_cast<int32_t>(right - left);
    area.height = line.metrics.ascent + line.metrics.descent;
    return true;
}

}  // namespace

uint32_t colourWord(const Rgba& c) {
    // BT.601, studio range: coefficients in thousandths, divided by 255.
    const int64_t r = c.r, g = c.g, b = c.b;
    const int32_t y = 16 + roundDiv(65481 * r + 128553 * g + 24966 * b, 255000);
    const int32_t cb = 128 + roundDiv(-37797 * r - 74203 * g + 112000 * b, 255000);
    const int32_t cr = 128 + roundDiv(112000 * r - 93786 * g - 18214 * b, 255000);
    return static_cast<uint32_t>(clampInt(y, 16, 235)) << 24 |
           static_cast<uint32_t>(clampInt(cb, 16, 240)) << 16 |
           static_cast<uint32_t>(clampInt(cr, 16, 240)) << 8;
}

bool layoutBox(BoxInfo& box, const std::shared_ptr<const Font>& font, std::string& err,
               size_t* failedLine) {
    int64_t slotTop = 0;
    for (auto& lp : box.lines) {
        LineInfo& line = *lp;
        if (failedLine != nullptr) *failedLine = line.index;
        line.metrics = font->metrics(line.size64);
        const FontMetrics& m = line.metrics;
        const int64_t origin = (slotTop + m.ascent) * 64;
        if (origin > kPenLimit) {
            err = "the lines reach too far below the box";
            return false;
        }
        line.record.y = static_cast<int32_t>(origin);
        line.record.top = -m.ascent * 64;
        line.record.bottom = m.descent * 64;
        slotTop += m.lineHeight;

        LineShape shape;
        if (!shapeLine(font, line.text, line.size64, shape, err)) return false;
        line.record.charCount = static_cast<uint16_t>(shape.widths.size());
        int64_t run = 0;
        for (int64_t w : shape.widths) {
            run += w;
            if (run > kPenLimit || run < -kPenLimit) {
                err = "the line is too wide to lay out";
                return false;
            }
        }
        const int64_t boxWidth64 = box.width64;
        int64_t pen = 0;
        if (line.align == Align::Center) pen = (boxWidth64 - run) / 2;
        if (line.align == Align::Right) pen = boxWidth64 - run;
        const int64_t start = pen;
        line.pens.assign(shape.widths.size() + 1, 0);
        for (size_t i = 0; i <= shape.widths.size(); ++i) {
            if (pen > kPenLimit || pen < -kPenLimit) {
                err = "the line is too wide to lay out";
                return false;
            }
            line.pens[i] = static_cast<int32_t>(pen);
            if (i < shape.widths.size()) pen += shape.widths[i];
        }
        for (PlacedGlyph& g : shape.glyphs) {
            g.x64 += start;
            if (g.x64 > kPenLimit || g.x64 < -kPenLimit) {
                err = "the line is too wide to lay out";
                return false;
            }
        }
        line.glyphs = std::move(shape.glyphs);
        line.fonts = std::move(shape.fonts);
    }
    return true;
}

bool validRun(const LineInfo& line, int32_t first, int32_t count) {
    // Runs count characters (grapheme clusters), of which the line has one
    // pen fewer than pens; a character can hold several code points.
    if (first < 0 || count <= 0 || line.pens.empty()) return false;
    return static_cast<int64_t>(first) + count <= static_cast<int64_t>(line.pens.size() - 1);
}

bool runArea(const LineInfo& line, int32_t first, int32_t count, RunArea& out) {
    RunArea a;
    if (!renderRun(line, first, count, nullptr, a)) return false;
    out = a;
    return true;
}

OpImage* createBoxImage(const BoxInfo& box) {
    const int32_t width = ceil64(box.width64);
    const int32_t height = ceil64(box.height64);
    // Every row is written in full below.
    OpImage* img = cghostImageCreateUnfilled(CgImageBox, width + 2 * kImageMargin, height,
                                             kImageMargin, 0, width, height);
    if (img == nullptr || img->pixels == nullptr) return img;
    // Covered 1/64 of the last column and the last row (64 when whole).
    const uint32_t lastColumn = static_cast<uint32_t>(box.width64 - (width - 1) * 64);
    const uint32_t lastRow = static_cast<uint32_t>(box.height64 - (height - 1) * 64);
    const uint32_t colour = colourWord(box.background);
    const uint32_t alpha = box.background.a;
    auto pixel = [&](uint32_t cover64x64) -> uint32_t {
        if (!box.hasBackground) return kTransparent;
        const uint32_t cov = alpha * cover64x64 / 4096u;
        return cov == 0 ? kTransparent : (colour | cov);
    };
    for (int32_t y = 0; y < img->height; ++y) {
        const uint32_t rowCover = y == height - 1 ? lastRow : 64u;
        uint32_t* row = img->pixels + static_cast<ptrdiff_t>(y) * img->width;
        std::fill(row, row + img->width, kTransparent);
        std::fill(row + img->areaX, row + img->areaX + img->areaWidth - 1, pixel(rowCover * 64u));
        row[img->areaX + img->areaWidth - 1] = pixel(rowCover * lastColumn);
    }
    return img;
}

OpImage* createLineImage(const LineInfo& line, int32_t first, int32_t count) {
    std::vector<Glyph> glyphs;
    RunArea area;
    if (!renderRun(line, first, count, &glyphs, area)) return nullptr;
    if (area.width > std::numeric_limits<int16_t>::max() - 2 * kImageMargin) return nullptr;
    // Every word is set to transparent below before the glyphs are drawn.
    OpImage* img = cghostImageCreateUnfilled(CgImageLine, area.width + 2 * kImageMargin,
                                             area.height, kImageMargin, 0, area.width, area.height);
    if (img == nullptr) return nullptr;
    img->offsetX = area.left;
    img->offsetY = area.top;
    if (img->pixels == nullptr) return img;

    const size_t words = static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
    std::fill(img->pixels, img->pixels + words, kTransparent);
    // Coverage of the area, accumulated over the glyphs.
    std::vector<uint8_t> cover(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
    const int32_t ascent = line.metrics.ascent;
    for (const Glyph& g : glyphs) {
        for (int32_t r = 0; r < g.height; ++r) {
            const int32_t y = g.top + r + ascent;  // row of the area
            if (y < 0 || y >= area.height) continue;
            for (int32_t c = 0; c < g.width; ++c) {
                const int32_t x = g.left + c - area.left;
                if (x < 0 || x >= area.width) continue;
                const uint8_t v = g.coverage[static_cast<size_t>(r) * static_cast<size_t>(g.width) +
                                             static_cast<size_t>(c)];
                uint8_t& dst = cover[static_cast<size_t>(y) * static_cast<size_t>(area.width) +
                                     static_cast<size_t>(x)];
                dst = static_cast<uint8_t>(std::min(255, dst + v));
            }
        }
    }
    const uint32_t colour = colourWord(line.color);
    const uint32_t alpha = line.color.a;
    for (int32_t y = 0; y < area.height; ++y) {
        uint32_t* row = img->pixels + static_cast<ptrdiff_t>(y) * img->width + img->areaX;
        const uint8_t* src = cover.data() + static_cast<size_t>(y) * static_cast<size_t>(area.width);
        for (int32_t x = 0; x < area.width; ++x) {
            const uint32_t cov = static_cast<uint32_t>(src[x]) * alpha / 255u;
            if (cov != 0) row[x] = colour | cov;
        }
    }
    return img;
}

}  // namespace title
}  // namespace cghost
