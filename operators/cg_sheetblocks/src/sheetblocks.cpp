// Block-wise page reveal: the picture is divided into a grid of square
// blocks. While a page comes in, its boxes (text drawn in) are drawn whole and
// then a falling number of blocks, in a scrambled order, are put back to the
// video as it was before the page was drawn; while it goes out the number
// rises again. Unless the host asks for plain edges, the page's side of every
// edge between a put-back block and a page block is blended half-way to the
// video.

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/random.h"

namespace {

const cg::Module kModule = {"src\\sheetblocks", 0x480};
const char kIdent[] = "$Id: sheetblocks.cpp,v 2.0 2004/03/16 09:12:44 cgbuild Exp cgbuild $";

// Parameters (read at setup only).
//   slot  name        label  range        default  use
//   1     phaseTime   0x1c3  0..300 fr.   25       block-wise entry, and exit
//   2     blockLevel  0x160  1..4 (0x161) 2        block size step
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor blockLevel = cg::numberParam(0x160, 0x161, 1, 4, 2);

struct SheetBlocksData {
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t inSpan;     // entry, fields
    int32_t outSpan;    // exit, fields (equal to inSpan)
    int32_t pageField;
    int32_t blockSize;  // block width in pixels; blockSize / 2 field lines high
    uint16_t gridColumns;
    uint16_t gridRows;
    uint16_t* columnShift;  // gridColumns row offsets
    uint16_t* rowOrder;     // gridRows, a permutation of the rows
    uint8_t* restored;      // gridRows x gridColumns, row by row: put back in this pass
    int32_t seed;           // generator state
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SheetBlocksData) == 60, "private size of the 32-bit host");
#endif

// A box element and its block job.
struct BlocksNode {
    cg::ElementNode element;
    OpImage* source;        // the clean copy of the field, during a pass
    OpImage* target;        // the field, during a pass
    uint16_t jobBlockSize;  // blockSize when built
    int32_t blockCount;     // blocks to put back, at the last pass
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(SheetBlocksData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &blockLevel});

// Form A; a line image that cannot be made is left out of its box, unlogged.
const cg::BuildPlan kBuild = {
    cg::Form::A, sizeof(BlocksNode), sizeof(BlocksNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Skip, /*logMissingPage*/ true};

cg::Pages pages(SheetBlocksData& d) { return cg::pagesOf(d, nullptr); }

// The grid arrays are heap memory of the elements' kind, so that they count
// among the live nodes until cleanup.
void freeGrid(SheetBlocksData& d) {
    cg::freeNode(d.columnShift);
    cg::freeNode(d.rowOrder);
    cg::freeNode(d.restored);
    d.columnShift = nullptr;
    d.rowOrder = nullptr;
    d.restored = nullptr;
}

// An empty grid still gets one entry: a zero-sized request is not a failure.
size_t gridBytes(size_t count, size_t size) { return (count > 0 ? count : 1) * size; }

// Block width from the level and the context's size ratio. The host's ratio
// has a non-zero denominator; a zero one is taken as no ratio at all.
int32_t blockWidth(const OperatorContext& ctx, int32_t level) {
    const int32_t steps = cg::wrapMul(cg::wrapAdd(level, 1), 2);
    if (ctx.scaleDen == 0) return steps;
    const int64_t q = static_cast<int64_t>(cg::wrapMul(ctx.scaleNum, steps)) / ctx.scaleDen;
    return static_cast<int32_t>(static_cast<uint32_t>(q));
}

int32_t setup(const OperatorContext& ctx, SheetBlocksData& d) {
    // Nothing from an earlier instance is trusted: cleanup frees these.
    d.columnShift = nullptr;
    d.rowOrder = nullptr;
    d.restored = nullptr;
    d.gridColumns = 0;
    d.gridRows = 0;
    d.seed = cg::kRandomSeed;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;

    const int32_t phase = phaseTime.value;
    d.inSpan = d.outSpan = cg::wrapMul(2, phase);
    if (cg::wrapMul(4, phase) > d.pagePeriod) d.inSpan = d.outSpan = d.pagePeriod / 2;

    d.blockSize = blockWidth(ctx, blockLevel.value);
    if ((ctx.flags & 1u) != 0) {
        d.blockSize = (cg::wrapAdd(d.blockSize, 1) / 2) * 2;
        if (d.blockSize < 2) d.blockSize = 2;
    } else if (d.blockSize < 4) {
        d.blockSize = 4;
    }

    // Without a grid nothing can be drawn: the page period is withdrawn so
    // that renders are refused instead of working on missing arrays.
    OpImage* probe = opAllocImage(0, 0, 0, 0);
    if (probe == nullptr) {
        CG_LOG(3);
        d.pagePeriod = 0;
        return -1;
    }
    d.gridColumns = static_cast<uint16_t>(probe->areaWidth / d.blockSize);
    d.gridRows = static_cast<uint16_t>((probe->areaHeight / d.blockSize) * 2);
    opFreeImage(probe);

    const size_t cells = static_cast<size_t>(d.gridRows) * d.gridColumns;
    d.columnShift = static_cast<uint16_t*>(cg::allocNode(gridBytes(d.gridColumns, 2)));
    if (d.columnShift == nullptr) {
        CG_LOG(3);
        d.pagePeriod = 0;
        return -1;
    }
    d.rowOrder = static_cast<uint16_t*>(cg::allocNode(gridBytes(d.gridRows, 2)));
    if (d.rowOrder == nullptr) {
        CG_LOG(3);
        d.pagePeriod = 0;
        return -1;
    }
    d.restored = static_cast<uint8_t*>(cg::allocNode(gridBytes(cells, 1)));
    if (d.restored == nullptr) {
        CG_LOG(3);
        d.pagePeriod = 0;
        return -1;
    }
    return 0;
}

// ---- Block pass -------------------------------------------------------------

// The picture areas of the clean copy and of the field, cut to the smaller of
// the two so that a field smaller than the grid set up for cannot be written
// past its end.
struct Areas {
    const uint32_t* source;  // area pixel (0, 0) of the clean copy
    uint32_t* target;        // area pixel (0, 0) of the field
    int32_t sourcePitch;     // pixels from one row to the next
    int32_t targetPitch;
    int32_t width, height;   // the common area
};
Areas areasOf(const OpImage* source, OpImage* target) {
    Areas a;
    a.sourcePitch = source->width;
    a.targetPitch = target->width;
    a.source = source->pixels + static_cast<int32_t>(source->areaY) * a.sourcePitch + source->areaX;
    a.target = target->pixels + static_cast<int32_t>(target->areaY) * a.targetPitch + target->areaX;
    a.width = source->areaWidth < target->areaWidth ? source->areaWidth : target->areaWidth;
    a.height = source->areaHeight < target->areaHeight ? source->areaHeight : target->areaHeight;
    return a;
}

// A rectangle of area pixels [x0, x1) x [y0, y1).
struct Rect {
    int32_t x0, y0, x1, y1;
};

// Outside what the boxes' composes can have reached, the field still equals
// its clean copy: a block put back there or an edge blended there (half-way
// from a pixel to itself) changes nothing, so the pass is confined to that
// part. A compose covers the source area placed at (x / 64, y / 64), its
// frame lines on half as many field lines; the rectangle is widened by a
// margin for pixels only partly covered and for the filter's reach.
struct Reach {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // empty while x1 <= x0
    void add(const cg::ElementNode& e) {
        const int64_t kMargin = 4;
        const int64_t w = e.image->areaWidth > 0 ? e.image->areaWidth : 0;
        const int64_t h = e.image->areaHeight > 0 ? (e.image->areaHeight + 1) / 2 : 0;
        // Whole pixels on both sides of x / 64 and y / 64.
        const int64_t bx0 = floorDiv64(e.x) - kMargin, by0 = floorDiv64(e.y) - kMargin;
        const int64_t bx1 = floorDiv64(int64_t{e.x} + 63) + w + kMargin;
        const int64_t by1 = floorDiv64(int64_t{e.y} + 63) + h + kMargin;
        if (x1 <= x0) {
            x0 = bx0, y0 = by0, x1 = bx1, y1 = by1;
            return;
        }
        if (bx0 < x0) x0 = bx0;
        if (by0 < y0) y0 = by0;
        if (bx1 > x1) x1 = bx1;
        if (by1 > y1) y1 = by1;
    }
    // Cut to the common area (possibly empty).
    Rect within(const Areas& a) const {
        const auto cut = [](int64_t v, int32_t hi) {
            return static_cast<int32_t>(v < 0 ? 0 : (v > hi ? hi : v));
        };
        return Rect{cut(x0, a.width), cut(y0, a.height), cut(x1, a.width), cut(y1, a.height)};
    }
    static int64_t floorDiv64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
};

// Each colour byte half-way from the clean picture to the page,
// s + floor((t - s) * 127 / 256); the coverage is the clean picture's.
// (t - s) * 127 lies within +-32385, so adding 256 * 256 makes it
// non-negative and the shift floors it exactly.
inline uint32_t halfWay(uint32_t sp, uint32_t tp) {
    uint32_t out = sp & 0xffu;
    for (int shift = 8; shift <= 24; shift += 8) {
        const int32_t s = static_cast<int32_t>((sp >> shift) & 0xffu);
        const int32_t t = static_cast<int32_t>((tp >> shift) & 0xffu);
        const int32_t step = static_cast<int32_t>(
                                 static_cast<uint32_t>((t - s) * 127 + 65536) >> 8) - 256;
        out |= (static_cast<uint32_t>(s + step) & 0xffu) << shift;
    }
    return out;
}

#if defined(__SSE2__)
// The same on 16-bit lanes: (t - s) * 127 fits a signed 16-bit lane, and the
// arithmetic shift floors it. The coverage byte is taken back from s.
inline __m128i halfWayLanes(__m128i s, __m128i t) {
    const __m128i step = _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(t, s), _mm_set1_epi16(127)), 8);
    return _mm_add_epi16(s, step);
}
inline __m128i halfWay4(__m128i sp, __m128i tp) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = halfWayLanes(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(tp, zero));
    const __m128i hi = halfWayLanes(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(tp, zero));
    const __m128i coverage = _mm_set1_epi32(0xff);
    const __m128i out = _mm_packus_epi16(lo, hi);
    return _mm_or_si128(_mm_andnot_si128(coverage, out), _mm_and_si128(coverage, sp));
}
inline uint32_t halfWay1(uint32_t sp, uint32_t tp) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(sp)), zero);
    const __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(tp)), zero);
    const __m128i out = _mm_packus_epi16(halfWayLanes(s, t), zero);
    return (static_cast<uint32_t>(_mm_cvtsi128_si32(out)) & ~0xffu) | (sp & 0xffu);
}
#else
inline uint32_t halfWay1(uint32_t sp, uint32_t tp) { return halfWay(sp, tp); }
#endif

// Blends the pixels [x0, x1) of area row y, a row inside the area, cut to the
// columns of `in`.
inline void blendRow(const Areas& a, const Rect& in, int32_t y, int32_t x0, int32_t x1) {
    if (x0 < in.x0) x0 = in.x0;
    if (x1 > in.x1) x1 = in.x1;
    const uint32_t* src = a.source + y * a.sourcePitch;
    uint32_t* dst = a.target + y * a.targetPitch;
    int32_t x = x0;
#if defined(__SSE2__)
    for (; x + 4 <= x1; x += 4) {
        const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i tp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), halfWay4(sp, tp));
    }
    if (x + 2 <= x1) {
        const __m128i sp = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x));
        const __m128i tp = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), halfWay4(sp, tp));
        x += 2;
    }
#endif
    for (; x < x1; ++x) dst[x] = halfWay1(src[x], dst[x]);
}

// Blends the pixel of area column x on the rows [y0, y1) of the area.
inline void blendColumn(const Areas& a, int32_t x, int32_t y0, int32_t y1) {
    const uint32_t* src = a.source + y0 * a.sourcePitch + x;
    uint32_t* dst = a.target + y0 * a.targetPitch + x;
    for (int32_t y = y0; y < y1; ++y, src += a.sourcePitch, dst += a.targetPitch)
        *dst = halfWay1(*src, *dst);
}

// Lowest set bit's index; bits is not zero.
inline int32_t lowestBit(uint32_t bits) { return __builtin_ctz(bits); }

// The edges of the blocks [c0, c0 + n) of block row i, n at most 32, as bit
// sets: a block is put back (here), its right neighbour is, the block below it
// is.
struct EdgeBits {
    uint32_t here, right, below;
};
EdgeBits edgeBits(const uint8_t* row, const uint8_t* rowBelow, int32_t c0, int32_t n) {
    EdgeBits e{0, 0, 0};
    int32_t c = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= n; c += 16) {
        const auto load = [&](const uint8_t* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c0 + c));
            return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ 0xffffu;
        };
        e.here |= load(row) << c;
        e.right |= load(row + 1) << c;
        e.below |= load(rowBelow) << c;
    }
#endif
    for (; c < n; ++c) {
        e.here |= (row[c0 + c] != 0 ? 1u : 0u) << c;
        e.right |= (row[c0 + c + 1] != 0 ? 1u : 0u) << c;
        e.below |= (rowBelow[c0 + c] != 0 ? 1u : 0u) << c;
    }
    return e;
}

// The page's side of every edge of block row i with its right neighbours and
// with the row below. A pixel on two such edges is blended twice; both blends
// start from the same clean pixel, so the order in which they are applied
// does not matter. The pattern of blocks is random: the edges of up to 32
// blocks are found at once as bit sets and then blended one set bit after
// another.
void edgeRow(const SheetBlocksData& d, const Areas& a, const Rect& in, int32_t i) {
    const int32_t bs = d.blockSize;
    const int32_t lines = bs / 2;
    const int32_t cols = d.gridColumns;
    // The block row's lines, its last line and the first of the next, each
    // only as far as it lies inside `in`.
    const int32_t top = (i * bs) / 2;
    const int32_t y0 = top < in.y0 ? in.y0 : top;
    const int32_t y1 = top + lines > in.y1 ? in.y1 : top + lines;
    const int32_t last = top + lines - 1;
    const int32_t nextTop = ((i + 1) * bs) / 2;
    const bool lastInside = last >= in.y0 && last < in.y1;
    const bool nextInside = nextTop >= in.y0 && nextTop < in.y1;
    if (y1 <= y0 && !lastInside && !nextInside) return;
    // Block c blends column (c + 1) * bs - 1 or (c + 1) * bs and its own
    // columns: only the blocks from the one left of `in` on can reach it.
    const int32_t cFirst = in.x0 / bs > 0 ? in.x0 / bs - 1 : 0;
    const int32_t cEnd = in.x1 / bs + 1 < cols - 1 ? in.x1 / bs + 1 : cols - 1;
    const uint8_t* row = d.restored + i * cols;
    const uint8_t* rowBelow = row + cols;
    for (int32_t c0 = cFirst; c0 < cEnd; c0 += 32) {
        const int32_t n = cEnd - c0 > 32 ? 32 : cEnd - c0;
        const EdgeBits e = edgeBits(row, rowBelow, c0, n);
        // A put-back block blends the first column of the page block on its
        // right, a page block its own last column.
        if (y1 > y0) {
            for (uint32_t bits = e.here ^ e.right; bits != 0; bits &= bits - 1) {
                const int32_t c = c0 + lowestBit(bits);
                const int32_t x =
                    ((e.here >> (c - c0)) & 1u) != 0 ? (c + 1) * bs : (c + 1) * bs - 1;
                if (x >= in.x0 && x < in.x1) blendColumn(a, x, y0, y1);
            }
        }
        if (nextInside) {
            for (uint32_t bits = e.here & ~e.below; bits != 0; bits &= bits - 1) {
                const int32_t left = (c0 + lowestBit(bits)) * bs;
                blendRow(a, in, nextTop, left, left + bs);
            }
        }
        if (lastInside) {
            for (uint32_t bits = ~e.here & e.below; bits != 0; bits &= bits - 1) {
                const int32_t left = (c0 + lowestBit(bits)) * bs;
                blendRow(a, in, last, left, left + bs);
            }
        }
    }
}

// Copies n pixels of one line from the clean copy to the field.
inline void copyPixels(uint32_t* to, const uint32_t* from, int32_t n) {
#if defined(__SSE2__)
    // Block widths are small: a few moves of four and two pixels rather than
    // a call.
    int32_t j = 0;
    for (; j + 4 <= n; j += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
    if (j + 2 <= n) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + j),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + j)));
        j += 2;
    }
    if (j < n) to[j] = from[j];
#else
    memcpy(to, from, static_cast<size_t>(n) * sizeof(uint32_t));
#endif
}

// Up to 32 marks from marks[0] as a bit set.
inline uint32_t markBits(const uint8_t* marks, int32_t n) {
    uint32_t bits = 0;
    int32_t c = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= n; c += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + c));
        bits |= (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ 0xffffu)
                << c;
    }
#endif
    for (; c < n; ++c) bits |= (marks[c] != 0 ? 1u : 0u) << c;
    return bits;
}

// Copies the marked blocks of block row r from the clean copy to the field.
// The marks of up to 32 blocks are taken at once as a bit set, so that the
// random pattern costs no branch per block, only one per run of them.
void putBackRow(const SheetBlocksData& d, const Areas& a, const Rect& in, int32_t r) {
    const int32_t bs = d.blockSize;
    const int32_t cols = d.gridColumns;
    const uint8_t* marks = d.restored + r * cols;
    int32_t y0 = (r * bs) / 2;
    int32_t y1 = y0 + bs / 2;
    if (y0 < in.y0) y0 = in.y0;
    if (y1 > in.y1) y1 = in.y1;
    if (y1 <= y0) return;
    const uint32_t* src = a.source + y0 * a.sourcePitch;
    uint32_t* dst = a.target + y0 * a.targetPitch;
    // The blocks reaching into the columns of `in`.
    const int32_t cFirst = in.x0 / bs;
    const int32_t cEnd = (in.x1 + bs - 1) / bs < cols ? (in.x1 + bs - 1) / bs : cols;
    for (int32_t c0 = cFirst; c0 < cEnd; c0 += 32) {
        const int32_t n = cEnd - c0 > 32 ? 32 : cEnd - c0;
        // Each run of neighbouring marked blocks in one copy per line.
        uint64_t bits = markBits(marks + c0, n);
        while (bits != 0) {
            const int32_t first = __builtin_ctzll(bits);
            const int32_t count = __builtin_ctzll(~(bits >> first));  // bit 32 up is clear
            bits &= ~(((uint64_t{1} << count) - 1u) << first);
            // Blocks cut by the edges of `in` are copied as far as they.
            const int32_t left = (c0 + first) * bs;
            const int32_t x0 = left < in.x0 ? in.x0 : left;
            const int32_t x1 = left + count * bs;
            const int32_t w = (x1 > in.x1 ? in.x1 : x1) - x0;
            if (w <= 0) continue;
            const uint32_t* from = src + x0;
            uint32_t* to = dst + x0;
            for (int32_t y = y0; y < y1; ++y, from += a.sourcePitch, to += a.targetPitch)
                copyPixels(to, from, w);
        }
    }
}

// The marked blocks put back and, when softened, the edges blended, one block
// row after another while its lines are at hand. A block's copy and an
// edge's blend never touch the same pixel (the blends are all on the page's
// side), so they can be taken in any order.
void putBackAndSoften(const SheetBlocksData& d, const Areas& a, const Rect& in, bool soften) {
    if (in.x1 <= in.x0 || in.y1 <= in.y0) return;
    for (int32_t r = 0; r < d.gridRows; ++r) {
        putBackRow(d, a, in, r);
        if (soften && r + 1 < d.gridRows) edgeRow(d, a, in, r);
    }
}

// Puts back blockCount + 1 blocks (or all) in the scrambled order, continuing
// the generator of the field.
void blockPass(SheetBlocksData& d, const BlocksNode& job, const Reach& reach, bool soften) {
    const int32_t rows = d.gridRows;
    const int32_t cols = d.gridColumns;
    memset(d.restored, 0, static_cast<size_t>(rows) * cols);
    for (int32_t c = 0; c < cols; ++c)
        d.columnShift[c] =
            static_cast<uint16_t>(cg::scaleDrawBelow(rows - 1, cg::randomDraw(d.seed)));
    for (int32_t k = 0; k < rows; ++k) d.rowOrder[k] = static_cast<uint16_t>(k);
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t j = cg::scaleDrawBelow(rows - 1, cg::randomDraw(d.seed));
        const uint16_t t = d.rowOrder[k];
        d.rowOrder[k] = d.rowOrder[j];
        d.rowOrder[j] = t;
    }
    // Marks the blocks in their order; the edges are softened only when the
    // count stops the pass before every block is back.
    const uint16_t* shift = d.columnShift;
    const uint16_t* order = d.rowOrder;
    uint8_t* restored = d.restored;
    // count + 1 blocks (at least one), unless that is all of them or more:
    // whole rows of the order, then the first columns of the next.
    const int32_t count = job.blockCount;
    const int32_t cells = rows * cols;
    const bool stopped = cells > 0 && count < cells;
    const int32_t marked = !stopped ? cells : (count < 0 ? 1 : count + 1);
    const int32_t wholeRows = cols > 0 ? marked / cols : 0;
    const int32_t rest = cols > 0 ? marked % cols : 0;
    const auto markRow = [&](int32_t k, int32_t n) {
        const int32_t base = order[k];
        for (int32_t c = 0; c < n; ++c) {
            int32_t row = shift[c] + base;
            if (row >= rows) row -= rows;
            restored[row * cols + c] = 1;
        }
    };
    for (int32_t k = 0; k < wholeRows; ++k) markRow(k, cols);
    if (rest > 0) markRow(wholeRows, rest);
    const Areas a = areasOf(job.source, job.target);
    putBackAndSoften(d, a, reach.within(a), stopped && soften);
}

// ---- Render -----------------------------------------------------------------

int32_t render(const OperatorContext& ctx, SheetBlocksData& d) {
    d.seed = cg::kRandomSeed;  // every field starts afresh: a field always looks the same
    const bool soften = (ctx.flags & 1u) == 0;
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    if (cg::pageWasBuilt(state)) {
        for (BlocksNode* box : cg::nodes<BlocksNode>(&d.boxes))
            box->jobBlockSize = static_cast<uint16_t>(d.blockSize);
    }
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;
    OpImage* clean = opCloneImage(field, 0);  // before anything is drawn
    if (clean == nullptr) {
        opFreeImage(field);
        CG_LOG(3);
        return -1;
    }

    const int32_t mode = cg::composeMode(ctx);
    const int32_t f = d.pageField;
    const int32_t P = d.pagePeriod;
    Reach reach;  // of the boxes drawn so far
    for (BlocksNode* box : cg::nodes<BlocksNode>(&d.boxes)) {
        if (box->element.image == nullptr) continue;
        cg::draw(&box->element, field, 1.0, mode);
        reach.add(box->element);
        // Differences times rows times columns, 32-bit, then divided.
        if (f < d.inSpan && d.inSpan > 0) {
            box->blockCount = cg::wrapMul(cg::wrapMul(d.inSpan - f, d.gridRows), d.gridColumns) /
                              d.inSpan;
        } else if (f > cg::wrapSub(P, d.outSpan) && d.outSpan >= 1) {
            box->blockCount =
                cg::wrapMul(cg::wrapMul(cg::wrapSub(cg::wrapAdd(f, d.outSpan), P), d.gridRows),
                            d.gridColumns) /
                d.outSpan;
        } else {
            continue;
        }
        box->source = clean;
        box->target = field;
        blockPass(d, *box, reach, soften);
        box->source = nullptr;  // the copy is freed below
        box->target = nullptr;
    }

    opFreeImage(clean);
    return opPutField(field);
}

void cleanup(SheetBlocksData& d) {
    freeGrid(d);
    cg::cleanupPages(pages(d));
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetBlocksData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
