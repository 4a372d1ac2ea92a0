// Block-wise lines: on every page the text lines build up one after another in
// reading order, each appearing square block by square block in a scattered
// order; the page stands, and the lines crumble away block by block in the
// same order of lines, so that the last one has vanished when the page's share
// of the clip ends. The box backgrounds are shown whole for the whole page.
//
// Each line keeps a grid of blocks over its image. While a line is in its
// entry or exit, a copy of its image is made for the field, the blocks still
// missing are cleared to transparent in the copy, the copy is drawn and freed;
// the line images themselves never change.

#include "cg/append.h"
#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/random.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\rowblocks", 0x48c};
const char kIdent[] = "$Id: rowblocks.cpp,v 2.0 2004/03/24 16:02:35 cgbuild Exp cgbuild $";

// Parameters (read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry (and exit) phase, frames
//   2     lineTime    0x1c4  0..300   25       one line's build-up and crumbling, frames
//   3     blockLevel  0x160  1..4     2        block size in steps (unit 0x161)
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor lineTime = cg::durationParam(0x1c4);
RangeDescriptor blockLevel = cg::numberParam(0x160, 0x161, 1, 4, 2);

struct RowBlocksData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;  // fields within which all entries happen
    int32_t lineSpan;   // one line's transition, fields
    int32_t pageField;
    void* title;        // the title of the last setup; nothing reads it
    int32_t blockSize;  // edge of a block, pixels
    int32_t seed;       // generator state of the block order
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RowBlocksData) == 64, "private size of the 32-bit host");
#endif

struct LineNode {
    cg::ElementNode element;
    cg::StaggerWindow window;
    OpImage* workImage;     // the copy whose blocks are cleared, while it is drawn
    uint16_t jobBlockSize;  // the block size the grid was laid out with
    int16_t gridColumns;
    int16_t gridRows;
    int32_t blockCount;     // N of the field last drawn
    uint16_t* columnShift;  // gridColumns random row offsets
    uint16_t* rowOrder;     // a permutation of the gridRows row numbers
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(RowBlocksData), cg::Param{1, &phaseTime},
                 cg::Param{2, &lineTime}, cg::Param{3, &blockLevel});

cg::Pages pages(RowBlocksData& d) { return cg::pagesOf(d, &d.lines); }

// The arrays of the block plans go with their nodes; the nodes and images
// themselves are released by the framework.
void releaseAll(RowBlocksData& d) {
    for (LineNode* line : cg::nodes<LineNode>(&d.lines)) {
        cg::freeNode(line->columnShift);
        cg::freeNode(line->rowOrder);
        line->columnShift = nullptr;
        line->rowOrder = nullptr;
    }
    cg::releaseElements(pages(d));
}

// Edge of a block in pixels for the host's size ratio: levels 1 to 4 give 4,
// 6, 8 and 10 pixels at a ratio of 1. With flags bit 0 the size is even and
// at least 2, otherwise at least 4.
int32_t blockSizeFor(const OperatorContext& ctx) {
    const int32_t steps = cg::wrapMul(cg::wrapAdd(blockLevel.value, 1), 2);
    const int32_t num = ctx.scaleNum;
    const int32_t den = ctx.scaleDen;
    // A zero denominator is no ratio at all: the level's own size is taken
    // rather than dividing by zero.
    int32_t size = den != 0 ? cg::wrapDiv(cg::wrapMul(num, steps), den) : steps;
    if ((ctx.flags & 1u) != 0) {
        size = cg::wrapMul(cg::wrapAdd(size, 1) / 2, 2);
        if (size < 2) size = 2;
    } else if (size < 4) {
        size = 4;
    }
    return size;
}

int32_t setup(const OperatorContext& ctx, RowBlocksData& d) {
    d.seed = 1;
    d.title = ctx.title;
    if (cg::setupPages(ctx, pages(d), CG_SITE, /*shortSeverity*/ 4) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.lineSpan = cg::elementSpan(lineTime.value, d.phaseSpan);
    d.blockSize = blockSizeFor(ctx);
    return 0;
}

// ---- Page build ------------------------------------------------------------

// One line element with its block plan: node, image, grid, arrays. The node is
// appended before its arrays are checked, so a missing array is released with
// the lists. On failure everything is released (logged) and false returned.
bool addLine(TlLine* line, int32_t count, int32_t boxX, int32_t boxY, RowBlocksData& d) {
    auto* node = cg::appendLine<LineNode>(&d.lines, line, 0, count, boxX, boxY, CG_SITE,
                                          [&d] { releaseAll(d); });
    if (node == nullptr) return false;
    const OpImage* image = node->element.image;
    node->workImage = nullptr;
    // Blocks larger than 16 bits cover any image whole; the size is held at
    // the largest 16-bit value rather than wrapped to a small or zero size.
    node->jobBlockSize =
        static_cast<uint16_t>(d.blockSize > 0xffff ? 0xffff : d.blockSize);
    const int32_t bs = node->jobBlockSize;
    node->gridColumns = static_cast<int16_t>((image->areaWidth + bs - 1) / bs);
    node->gridRows = static_cast<int16_t>((image->areaHeight + bs - 1) / bs);
    node->blockCount = 0;
    // At least one entry each, so that an empty grid still has its arrays.
    const size_t columns = node->gridColumns > 0 ? static_cast<size_t>(node->gridColumns) : 1;
    const size_t rows = node->gridRows > 0 ? static_cast<size_t>(node->gridRows) : 1;
    node->columnShift = static_cast<uint16_t*>(cg::allocNode(columns * sizeof(uint16_t)));
    node->rowOrder = static_cast<uint16_t*>(cg::allocNode(rows * sizeof(uint16_t)));
    if (node->columnShift == nullptr || node->rowOrder == nullptr) {
        CG_LOG(3);
        releaseAll(d);
        return false;
    }
    return true;
}

bool buildPage(TlPage* page, RowBlocksData& d) {
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        // What was built so far stays in the lists after a failure.
        if (cg::appendBox<LineNode>(&d.boxes, box, CG_SITE) == nullptr) return false;

        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            const int32_t count = tlLineCharCount(line);
            if (count <= 0) continue;
            if (!addLine(line, count, boxX, boxY, d)) return false;
        }
    }
    return true;
}

// Render steps 1 and 2. Returns false when the render cannot go on (-1).
bool enterPage(const OperatorContext& ctx, RowBlocksData& d) {
    if (d.pagePeriod < 1) {  // no successful setup
        CG_LOG(3);
        return false;
    }
    d.pageField = cg::fieldInPage(ctx.position, d.pagePeriod);
    const int32_t page = static_cast<int32_t>(cg::pageOfField(ctx.position, d.pagePeriod));
    if (page == d.currentPage) return true;

    d.currentPage = page;
    releaseAll(d);
    TlPage* p = cg::walkToPage(ctx.title, static_cast<uint32_t>(page));
    if (p == nullptr) {
        CG_LOG(3);
        return true;  // the field goes back without title elements
    }
    const bool built = buildPage(p, d);
    // Lines left over from a build that failed part-way (a box image or box
    // node that could not be made) are still shown on the following fields of
    // the page, so they get their windows as well.
    cg::staggerList(&d.lines, &LineNode::window, d.pagePeriod, d.phaseSpan, d.lineSpan);
    return built;
}

// ---- Blocks ----------------------------------------------------------------

// Clears blocks of the line's work image in the scattered order that the
// generator, started from the same seed for every line, gives for its grid:
// the first N + 1 blocks of the walk, or all of them.
void clearBlocks(LineNode& line, int32_t& seed) {
    const int32_t columns = line.gridColumns;
    const int32_t rows = line.gridRows;
    for (int32_t c = 0; c < columns; ++c)
        line.columnShift[c] = static_cast<uint16_t>(cg::scaleDrawBelow(rows - 1, cg::randomDraw(seed)));
    for (int32_t r = 0; r < rows; ++r) line.rowOrder[r] = static_cast<uint16_t>(r);
    for (int32_t j = 0; j < rows; ++j) {
        const int32_t k = cg::scaleDrawBelow(rows - 1, cg::randomDraw(seed));
        const uint16_t t = line.rowOrder[j];
        line.rowOrder[j] = line.rowOrder[k];
        line.rowOrder[k] = t;
    }

    OpImage& img = *line.workImage;
    const int32_t bs = line.jobBlockSize;
    const int32_t width = img.width;
    int32_t cleared = 0;
    for (int32_t a = 0; a < rows; ++a) {
        for (int32_t c = 0; c < columns; ++c) {
            int32_t r = line.columnShift[c] + line.rowOrder[a];
            if (r >= rows) r -= rows;
            // The block's rectangle, cut off at the right and bottom edges
            // of the picture area.
            const int32_t left = c * bs;
            const int32_t top = r * bs;
            int32_t w = img.areaWidth - left;
            if (w > bs) w = bs;
            int32_t h = img.areaHeight - top;
            if (h > bs) h = bs;
            if (img.pixels != nullptr) {
                uint32_t* row = img.pixels + (img.areaY + top) * width + img.areaX + left;
                for (int32_t y = 0; y < h; ++y, row += width)
                    for (int32_t x = 0; x < w; ++x) row[x] = 0;
            }
            ++cleared;
            if (cleared > line.blockCount) return;
        }
    }
}

// ---- Render ----------------------------------------------------------------

int32_t render(const OperatorContext& ctx, RowBlocksData& d) {
    if (!enterPage(ctx, d)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    const int32_t f = d.pageField;
    for (LineNode* line : cg::nodes<LineNode>(&d.lines)) {
        const cg::StaggerWindow& w = line->window;
        if (f < w.inStart || f > w.outEnd || line->element.image == nullptr) continue;
        const int32_t T = int32_t{line->gridColumns} * line->gridRows;
        if (f <= w.inEnd) {
            const int32_t span = cg::wrapAdd(cg::wrapSub(w.inEnd, w.inStart), 1);
            line->blockCount = cg::wrapSub(T, cg::wrapMul(cg::wrapSub(f, w.inStart), T) / span);
        } else if (f >= w.outStart) {
            const int32_t span = cg::wrapAdd(cg::wrapSub(w.outEnd, w.outStart), 1);
            line->blockCount = cg::wrapMul(cg::wrapSub(f, w.outStart), T) / span;
        }

        if (f > w.inEnd && f < w.outStart) {
            cg::draw(&line->element, field, 1.0, mode);  // standing: the image itself
        } else {
            // A copy that cannot be made leaves the line out of this field.
            OpImage* copy = opCloneImage(line->element.image, 0);
            if (copy != nullptr) {
                line->workImage = copy;
                d.seed = cg::kRandomSeed;
                clearBlocks(*line, d.seed);
                fxComposeSP(copy, field, line->element.x / 64.0, line->element.y / 64.0, 1.0,
                            mode);
                line->workImage = nullptr;
                opFreeImage(copy);
            }
        }
        if (opChkAbort() != 0) {
            releaseAll(d);
            d.currentPage = -1;
            break;
        }
    }
    return opPutField(field);
}

void cleanup(RowBlocksData& d) {
    releaseAll(d);
    d.currentPage = -1;
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<RowBlocksData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
