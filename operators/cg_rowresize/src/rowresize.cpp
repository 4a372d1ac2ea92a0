// Scaled lines: on every page the text lines grow out of one point of the
// picture, one after another in reading order, each in its own slot of
// `lineStep` fields: a dot at the point that moves to the line's place while
// it grows to full size and fades in. The page stands, and during its last
// `exitSpan` fields all lines shrink back into the point together while they
// fade out. The box backgrounds are drawn unchanged for the whole page.

#include "cg/elements.h"
#include "cg/lineslots.h"
#include "cg/operator.h"
#include "cg/truncate.h"

namespace {

const cg::Module kModule = {"src\\rowresize", 0x49e};
const char kIdent[] = "$Id: rowresize.cpp,v 2.0 2004/04/02 11:20:46 cgbuild Exp cgbuild $";

// Parameters. There is no slot 3 (tag 0x06).
//   slot  name       label  range    default  use                           read
//   1     phaseTime  0x1c3  0..300   25       common shrinking per page     at setup
//   2     lineTime   0x1c4  0..300   25       one line's slot, frames       at each page build
//   4     origin     0x33   point    (0, 0)   where lines grow from         for every line drawn
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor lineTime = cg::durationParam(0x1c4);
PointDescriptor origin = cg::pointParam(0x33);

struct RowResizeData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t exitSpan;  // length of the common shrinking, fields
    int32_t lineStep;  // one line's slot and distance between two starts, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RowResizeData) == 52, "private size of the 32-bit host");
#endif

// Lines: x and y are the centre of the line image, not its corner. Boxes keep
// the usual corner position.
struct LineNode {
    cg::ElementNode element;
    double opacity;  // 1.0 when built, then those of the last draw
    double scale;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(RowResizeData), cg::Param{1, &phaseTime},
                 cg::Param{2, &lineTime}, cg::Param{4, &origin});

// The line's corner moved to the centre of its image: half its width in
// pixels, and a quarter of its height (frame lines) in field lines.
void initLine(cg::ElementNode* node) {
    auto* line = reinterpret_cast<LineNode*>(node);
    node->x = cg::wrapAdd(node->x, cg::wrapMul(node->image->areaWidth, 32));
    node->y = cg::wrapAdd(node->y, cg::wrapMul(node->image->areaHeight, 16));
    line->opacity = 1.0;
    line->scale = 1.0;
}

const cg::BuildPlan kBuild = {
    cg::Form::B, sizeof(LineNode), sizeof(LineNode), initLine, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(RowResizeData& d) { return cg::pagesOf(d, &d.lines); }

int32_t setup(const OperatorContext& ctx, RowResizeData& d) {
    const int32_t result = cg::setupPages(ctx, pages(d), CG_SITE);
    // lineStep divides pageField at every render, also before any page was
    // built (the first field rendered may lie on a page that does not exist).
    d.lineStep = 1;
    if (result != 0) return -1;
    d.exitSpan = cg::exitSpanFor(phaseTime.value, d.pagePeriod);
    return 0;
}

// The point t of the way from the origin o to the place p, cut toward zero
// in 1/64 units.
int32_t along(int32_t o, int32_t p, double t) {
    return cg::wrapAdd(o, cg::truncToInt32(static_cast<double>(cg::wrapSub(p, o)) * t));
}

int32_t render(const OperatorContext& ctx, RowResizeData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // The slots follow the lines that were built, also when the build stopped
    // part-way and what was built stays on the page.
    const int32_t n = lstCount(&d.lines);
    if (cg::pageWasBuilt(state))
        d.lineStep = cg::lineStepFor(n, lineTime.value, d.pagePeriod, d.exitSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    const int32_t f = d.pageField;
    const int32_t s = d.lineStep;
    const int32_t started = cg::linesStarted(f, s, n);  // lines whose slot has begun
    int32_t i = 0;
    for (LineNode* line : cg::nodes<LineNode>(&d.lines)) {
        if (i >= started) break;
        const cg::SlotPhase phase = cg::slotPhase(i, f, s, d.pagePeriod, d.exitSpan);
        const double t = phase.t;
        ++i;
        int32_t cx = line->element.x;
        int32_t cy = line->element.y;
        if (phase.moving) {
            // The origin as it stands now, in element units.
            const int32_t ox = origin.x * 64;
            const int32_t oy = origin.y * 64;
            cx = along(ox, line->element.x, t);
            cy = along(oy, line->element.y, t);
        }
        line->opacity = t;
        line->scale = t;

        const OpImage* image = line->element.image;
        if (image == nullptr) continue;
        const double w = image->areaWidth * line->scale;
        const double h = image->areaHeight * line->scale;
        cg::drawScaled(&line->element, field, cx / 64.0 - w * 0.5, cy / 64.0 - h * 0.25, w,
                       h * 0.5, line->opacity, mode);
        // An abort releases the page; the partly drawn field still goes back.
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(RowResizeData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<RowResizeData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
