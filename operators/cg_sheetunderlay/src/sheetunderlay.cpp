// Page with backgrounds before text: on every page the box backgrounds fade
// in at the start of the page's share of the clip and out at its end; the
// letters stand at full opacity in between, a set time after the backgrounds
// have come in, and vanish when the backgrounds begin to go.

#include "cg/elements.h"
#include "cg/operator.h"

namespace {

const cg::Module kModule = {"src\\sheetunderlay", 0x47f};
const char kIdent[] = "$Id: sheetunderlay.cpp,v 2.0 2004/03/15 11:42:07 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name          label  range    default  use
//   1     underlayTime  0x12d  0..300   25       each background fade, in and out
//   2     textDelay     0x12e  0..300   25       end of the fade-in to the text
RangeDescriptor underlayTime = cg::durationParam(0x12d);
RangeDescriptor textDelay = cg::durationParam(0x12e);

struct SheetUnderlayData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t underlaySpan;   // length of each background fade, fields
    int32_t textDelaySpan;  // text delay, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SheetUnderlayData) == 52, "private size of the 32-bit host");
#endif

struct UnderlayNode {
    cg::ElementNode element;
    double opacity;  // boxes: set at every field; letters: always 1.0
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(SheetUnderlayData),
                                       cg::Param{1, &underlayTime}, cg::Param{2, &textDelay});

void initLetter(cg::ElementNode* node) { reinterpret_cast<UnderlayNode*>(node)->opacity = 1.0; }
void initBox(cg::ElementNode* node) { reinterpret_cast<UnderlayNode*>(node)->opacity = 0.0; }

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(UnderlayNode), sizeof(UnderlayNode), initLetter, initBox,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ false};

cg::Pages pages(SheetUnderlayData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, SheetUnderlayData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    d.underlaySpan = cg::wrapMul(2, underlayTime.value);
    d.textDelaySpan = cg::wrapMul(2, textDelay.value);
    const int32_t quarter = d.pagePeriod / 4;
    if (d.underlaySpan > quarter) d.underlaySpan = quarter;
    if (d.textDelaySpan > quarter) d.textDelaySpan = quarter;
    return 0;
}

int32_t render(const OperatorContext& ctx, SheetUnderlayData& d) {
    if (cg::renderFailed(cg::enterPage(ctx, pages(d), kBuild, CG_SITE))) return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    const int32_t f = d.pageField;
    const int32_t u = d.underlaySpan;
    const int32_t P = d.pagePeriod;
    for (UnderlayNode* box : cg::nodes<UnderlayNode>(&d.boxes)) {
        if (f < u)
            box->opacity = u > 0 ? static_cast<double>(f) / static_cast<double>(u) : 1.0;
        else if (f > cg::wrapSub(P, u) && u > 0)
            box->opacity = static_cast<double>(P - f) / static_cast<double>(u);
        else
            box->opacity = 1.0;
        cg::draw(&box->element, field, box->opacity, mode);
    }
    if (f > cg::wrapAdd(u, d.textDelaySpan) && f < cg::wrapSub(P, u)) {
        for (UnderlayNode* letter : cg::nodes<UnderlayNode>(&d.letters))
            cg::draw(&letter->element, field, letter->opacity, mode);
    }
    return opPutField(field);
}

void cleanup(SheetUnderlayData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetUnderlayData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
