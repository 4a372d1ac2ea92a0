// Page burst: at the start of each page's share of the clip all characters
// grow together out of their line's origin to their full size while fading
// in; the page stands; at the end they grow together up to six times their
// size while fading out, so that the page seems to burst and dissolve. Box
// images stand at full opacity for the whole page.

#include "cg/anchored.h"
#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/pagefade.h"

namespace {

const cg::Module kModule = {"src\\sheetscatter", 0x481};
const char kIdent[] = "$Id: sheetscatter.cpp,v 2.0 2004/03/25 11:20:37 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name     label  range    default  use
//   1     inTime   0xb    0..300   25       growth and fade-in at the start of each page
//   2     outTime  0xc    0..300   25       burst and fade-out at the end of each page
RangeDescriptor inTime = cg::durationParam(0xb);
RangeDescriptor outTime = cg::durationParam(0xc);

struct SheetScatterData {
    LstList letters;  // reading order
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t pageField;
    int32_t inSpan;   // fields
    int32_t outSpan;  // fields
    uint8_t reserved[12];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SheetScatterData) == 64, "private size of the 32-bit host");
#endif

// Letters are placed by their centre and their line's origin (cg::AnchoredNode).
constexpr double kGrowth = 5.0;  // the burst grows letters to 6 times their size

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(SheetScatterData),
                                       cg::Param{1, &inTime}, cg::Param{2, &outTime});

cg::Pages pages(SheetScatterData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, SheetScatterData& d) {
    for (uint8_t& b : d.reserved) b = 0;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    cg::fadeSpans(inTime.value, outTime.value, d.pagePeriod, d.inSpan, d.outSpan);
    return 0;
}

int32_t render(const OperatorContext& ctx, SheetScatterData& d) {
    const cg::Pages p = pages(d);
    if (cg::renderFailed(cg::enterAnchoredPage(ctx, p, cg::Form::C, sizeof(cg::AnchoredNode),
                                               /*logMissingPage*/ true, CG_SITE)))
        return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const cg::PhaseLook look =
        cg::pagePhase(d.pageField, d.pagePeriod, d.inSpan, d.outSpan, /*growIn*/ true, kGrowth);
    cg::setAnchoredLook(p, look.opacity, look.scale);

    const int32_t mode = cg::composeMode(ctx);
    for (cg::AnchoredNode* box : cg::nodes<cg::AnchoredNode>(&d.boxes))
        cg::draw(&box->element, field, 1.0, mode);
    for (cg::AnchoredNode* letter : cg::nodes<cg::AnchoredNode>(&d.letters)) {
        if (letter->element.image == nullptr) continue;
        const cg::DrawPlace at = cg::anchoredPlace(letter);
        fxScaleSP(letter->element.image, field, at.x, at.y, at.w, at.h, letter->opacity, mode);
        if (cg::abortRequested(p)) break;
    }
    return opPutField(field);
}

void cleanup(SheetScatterData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetScatterData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
