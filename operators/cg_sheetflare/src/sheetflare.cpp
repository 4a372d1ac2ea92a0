// Page flash: at the start of each page's share of the clip all characters
// fade in together out of white; the page stands; at the end they grow up to
// eleven times their size, fade out and turn white again, and the last two
// fields of the share are filled with white. Box images stand at full opacity
// until the white fill covers them.

#include "cg/anchored.h"
#include "cg/elements.h"
#include "cg/flashdraw.h"
#include "cg/operator.h"
#include "cg/pagefade.h"
#include "cg/tint.h"

namespace {

const cg::Module kModule = {"src\\sheetflare", 0x482};
const char kIdent[] = "$Id: sheetflare.cpp,v 2.0 2004/03/22 09:48:16 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name     label  range    default  use
//   1     inTime   0x191  0..300   25       fade-in from white at the start of each page
//   2     outTime  0x192  0..300   25       growth and fade-out at the end of each page
RangeDescriptor inTime = cg::durationParam(0x191);
RangeDescriptor outTime = cg::durationParam(0x192);

struct SheetFlareData {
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
static_assert(sizeof(SheetFlareData) == 64, "private size of the 32-bit host");
#endif

// Letters are placed by their centre and their line's origin (cg::AnchoredNode).
constexpr double kGrowth = 10.0;  // the out phase grows letters to 11 times their size

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(SheetFlareData),
                                       cg::Param{1, &inTime}, cg::Param{2, &outTime});

cg::Pages pages(SheetFlareData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, SheetFlareData& d) {
    for (uint8_t& b : d.reserved) b = 0;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    cg::fadeSpans(inTime.value, outTime.value, d.pagePeriod, d.inSpan, d.outSpan);
    return 0;
}

int32_t render(const OperatorContext& ctx, SheetFlareData& d) {
    const cg::Pages p = pages(d);
    if (cg::renderFailed(cg::enterAnchoredPage(ctx, p, cg::Form::C, sizeof(cg::AnchoredNode),
                                               /*logMissingPage*/ true, CG_SITE)))
        return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const cg::PhaseLook look =
        cg::pagePhase(d.pageField, d.pagePeriod, d.inSpan, d.outSpan, /*growIn*/ false, kGrowth);
    cg::setAnchoredLook(p, look.opacity, look.scale);

    const int32_t mode = cg::composeMode(ctx);
    for (cg::AnchoredNode* box : cg::nodes<cg::AnchoredNode>(&d.boxes))
        cg::draw(&box->element, field, 1.0, mode);

    // The last two fields of the page are white.
    if (d.pageField >= d.pagePeriod - 2) {
        fxSetImage(field, cg::kPageFlashPixel);
        return opPutField(field);
    }

    for (cg::AnchoredNode* letter : cg::nodes<cg::AnchoredNode>(&d.letters)) {
        if (letter->element.image == nullptr) continue;
        // At full opacity the letter itself; below it a copy whitened by the
        // opacity that is missing (a copy that cannot be made: severity 4,
        // the letter is left out of this field).
        cg::drawFlashed(letter->element.image, field, letter->opacity, cg::kPageFlashLuma,
                        cg::anchoredPlace(letter), letter->opacity, mode, CG_SITE);
        if (cg::abortRequested(p)) break;
    }
    return opPutField(field);
}

void cleanup(SheetFlareData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetFlareData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
