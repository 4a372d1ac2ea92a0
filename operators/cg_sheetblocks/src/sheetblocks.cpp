// Block-wise page reveal: the picture is divided into a grid of square
// blocks. While a page comes in, its boxes (text drawn in) are drawn whole and
// then a falling number of blocks, in a scrambled order, are put back to the
// video as it was before the page was drawn; while it goes out the number
// rises again. Unless the host asks for plain edges, the page's side of every
// edge between a put-back block and a page block is blended half-way to the
// video.

#include <string.h>

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/random.h"
#include "cg/tint.h"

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

// A rectangle of area pixels, cut to the areas of both images so that a field
// smaller than the grid set up for cannot be written past its end.
struct Span {
    int32_t x0, x1, y0, y1;  // [x0, x1) x [y0, y1)
};
Span clipped(const OpImage* a, const OpImage* b, int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t aw = a->areaWidth < b->areaWidth ? a->areaWidth : b->areaWidth;
    const int32_t ah = a->areaHeight < b->areaHeight ? a->areaHeight : b->areaHeight;
    Span s{x < 0 ? 0 : x, x + w > aw ? aw : x + w, y < 0 ? 0 : y, y + h > ah ? ah : y + h};
    return s;
}
uint32_t* areaRow(const OpImage* image, int32_t y) {
    return image->pixels + static_cast<int32_t>(image->areaY + y) * image->width + image->areaX;
}

void copyRect(const OpImage* source, OpImage* target, int32_t x, int32_t y, int32_t w, int32_t h) {
    const Span s = clipped(source, target, x, y, w, h);
    if (s.x1 <= s.x0) return;
    for (int32_t line = s.y0; line < s.y1; ++line)
        memcpy(areaRow(target, line) + s.x0, areaRow(source, line) + s.x0,
               static_cast<size_t>(s.x1 - s.x0) * sizeof(uint32_t));
}

// Each colour byte half-way from the clean picture to the page,
// s + floor((t - s) * 127 / 256); the coverage is the clean picture's.
void blendRect(const OpImage* source, OpImage* target, int32_t x, int32_t y, int32_t w, int32_t h) {
    const Span s = clipped(source, target, x, y, w, h);
    for (int32_t line = s.y0; line < s.y1; ++line) {
        const uint32_t* src = areaRow(source, line);
        uint32_t* dst = areaRow(target, line);
        for (int32_t i = s.x0; i < s.x1; ++i) {
            const uint32_t sp = src[i];
            const uint32_t tp = dst[i];
            uint32_t out = sp & 0xffu;
            for (int shift = 8; shift <= 24; shift += 8) {
                const uint8_t b = cg::tintByte(static_cast<uint8_t>(sp >> shift),
                                               static_cast<uint8_t>(tp >> shift), 127);
                out |= static_cast<uint32_t>(b) << shift;
            }
            dst[i] = out;
        }
    }
}

void edgePass(const SheetBlocksData& d, const OpImage* source, OpImage* target) {
    const int32_t bs = d.blockSize;
    const int32_t lines = bs / 2;
    const int32_t cols = d.gridColumns;
    for (int32_t i = 0; i + 1 < d.gridRows; ++i) {
        const int32_t top = (i * bs) / 2;
        for (int32_t c = 0; c + 1 < cols; ++c) {
            const bool here = d.restored[i * cols + c] != 0;
            const bool right = d.restored[i * cols + c + 1] != 0;
            const bool below = d.restored[(i + 1) * cols + c] != 0;
            if (here) {
                if (!right) blendRect(source, target, (c + 1) * bs, top, 1, lines);
                if (!below) blendRect(source, target, c * bs, ((i + 1) * bs) / 2, bs, 1);
            } else {
                if (right) blendRect(source, target, c * bs + bs - 1, top, 1, lines);
                if (below) blendRect(source, target, c * bs, top + lines - 1, bs, 1);
            }
        }
    }
}

// Puts back blockCount + 1 blocks (or all) in the scrambled order, continuing
// the generator of the field.
void blockPass(SheetBlocksData& d, const BlocksNode& job, bool soften) {
    const int32_t rows = d.gridRows;
    const int32_t cols = d.gridColumns;
    const int32_t bs = d.blockSize;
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
    int32_t done = 0;
    for (int32_t k = 0; k < rows; ++k) {
        for (int32_t c = 0; c < cols; ++c) {
            int32_t row = d.columnShift[c] + d.rowOrder[k];
            if (row >= rows) row -= rows;
            copyRect(job.source, job.target, c * bs, (row * bs) / 2, bs, bs / 2);
            d.restored[row * cols + c] = 1;
            done += 1;
            if (done > job.blockCount) {
                if (soften) edgePass(d, job.source, job.target);
                return;
            }
        }
    }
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
    for (BlocksNode* box : cg::nodes<BlocksNode>(&d.boxes)) {
        if (box->element.image == nullptr) continue;
        cg::draw(&box->element, field, 1.0, mode);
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
        blockPass(d, *box, soften);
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
