// Page zoom: each page grows out of a grow point to its full size and place
// while fading in, stands, and at the end of its share of the clip moves
// toward an exit point while fading out, shrinking to nothing, keeping its
// size or growing to three times it. Each box is one image holding its
// background and its lines, scaled about its own centre while the centre
// moves, so that the page as a whole scales about the point.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/pagefade.h"
#include "cg/truncate.h"

namespace {

const cg::Module kModule = {"src\\sheetresize", 0x486};
const char kIdent[] = "$Id: sheetresize.cpp,v 2.0 2004/03/24 15:36:02 cgbuild Exp cgbuild $";

// Parameters.
//   slot  name      label  kind                      default  use
//   1     growFrom  0xc9   point                     0, 0     where each page grows out of
//   2     shrinkTo  0xca   point                     0, 0     where each page leaves to
//   3     moveTime  0x12d  range 0..300 frames       25       the growth, and the exit
//   4     exitSize  0xcc   labels 0xd0, 0xd1, 0xd2   index 0  shrink, keep, grow to three times
// moveTime is read at setup; the points and exitSize at every field.
PointDescriptor growFrom = cg::pointParam(0xc9);
PointDescriptor shrinkTo = cg::pointParam(0xca);
RangeDescriptor moveTime = cg::durationParam(0x12d);
CG_CHOICE_PARAM(exitSize, 0xcc, 0, 3, 0xd0, 0xd1, 0xd2);

struct SheetResizeData {
    LstList boxes;  // one per box of the current page, text drawn in
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t moveSpan;  // growth and exit, fields
    int32_t pageField;
    void* title;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SheetResizeData) == 36, "private size of the 32-bit host");
#endif

// x and y are the centre of the box image at full size.
struct ResizeNode {
    cg::ElementNode element;
    double opacity;
    double scale;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(SheetResizeData),
                                       cg::Param{1, &growFrom}, cg::Param{2, &shrinkTo},
                                       cg::Param{3, &moveTime},
                                       cg::Param{4, &exitSize.descriptor});

// Half the width and a quarter of the height (frame lines to half field
// lines) of a box image, signed integer divisions of its 16-bit sizes.
int32_t halfWidth(const OpImage* image) { return image->areaWidth / 2; }
int32_t quarterHeight(const OpImage* image) { return image->areaHeight / 4; }

void initBox(cg::ElementNode* node) {
    auto* n = reinterpret_cast<ResizeNode*>(node);
    n->element.x = cg::wrapAdd(n->element.x, cg::wrapMul(halfWidth(node->image), 64));
    n->element.y = cg::wrapAdd(n->element.y, cg::wrapMul(quarterHeight(node->image), 64));
    n->opacity = 1.0;
    n->scale = 1.0;
}

// Form A with every box; a line image that cannot be made is left out of its
// box with a severity-4 log.
const cg::BuildPlan kBuild = {
    cg::Form::A, sizeof(ResizeNode), sizeof(ResizeNode), nullptr, initBox,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::SkipLogged, /*logMissingPage*/ true};

cg::Pages pages(SheetResizeData& d) { return cg::pagesOf(d, nullptr); }

int32_t setup(const OperatorContext& ctx, SheetResizeData& d) {
    d.title = ctx.title;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    const int32_t move = moveTime.value;
    d.moveSpan = cg::wrapMul(2, move);
    if (cg::wrapMul(4, move) > d.pagePeriod) d.moveSpan = d.pagePeriod / 2;
    return 0;
}

// The exit's size factor per exitSize index: shrink to nothing, keep, triple.
double exitGrowth(int32_t index) {
    if (index == 0) return -1.0;
    if (index == 2) return 2.0;
    return 0.0;
}

// A point of the way from `from` to `home`: from + trunc((home - from) * f).
int32_t toward(int32_t from, int32_t home, double f) {
    return cg::wrapAdd(from, cg::truncToInt32(static_cast<double>(cg::wrapSub(home, from)) * f));
}

int32_t render(const OperatorContext& ctx, SheetResizeData& d) {
    OperatorContext walk = ctx;
    walk.title = d.title;  // the title taken at setup
    if (cg::renderFailed(cg::enterPage(walk, pages(d), kBuild, CG_SITE))) return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t S = d.moveSpan;
    const int32_t f = d.pageField;
    const cg::PhaseLook look = cg::pagePhase(f, d.pagePeriod, S, S, /*growIn*/ true,
                                             exitGrowth(exitSize.descriptor.value));
    // The centres travel with the opacity: out of the grow point while
    // growing, toward the exit point while leaving.
    const bool growing = f < S;
    const bool leaving = !growing && f > cg::wrapSub(d.pagePeriod, S);
    const PointDescriptor& point = growing ? growFrom : shrinkTo;
    const int32_t px = cg::wrapMul(point.x, 64);
    const int32_t py = cg::wrapMul(point.y, 64);

    const int32_t mode = cg::composeMode(ctx);
    for (ResizeNode* box : cg::nodes<ResizeNode>(&d.boxes)) {
        box->opacity = look.opacity;
        box->scale = look.scale;
    }
    for (ResizeNode* box : cg::nodes<ResizeNode>(&d.boxes)) {
        const OpImage* image = box->element.image;
        if (image == nullptr) continue;
        int32_t X = box->element.x;
        int32_t Y = box->element.y;
        if (growing || leaving) {
            X = toward(px, X, box->opacity);
            Y = toward(py, Y, box->opacity);
        }
        const double s = box->scale;
        fxScaleSP(image, field, X / 64.0 - halfWidth(image) * s, Y / 64.0 - quarterHeight(image) * s,
                  image->areaWidth * s, image->areaHeight * s * 0.5, box->opacity, mode);
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(SheetResizeData& d) {
    cg::cleanupPages(pages(d));
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetResizeData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
