// Typed-out text: the characters of each page appear one after another in
// reading order (box by box, line by line) at a steady rate during the first
// part of the page's share of the clip, then the page stands complete until
// its share ends. Backgrounds of boxes that have one stand for the whole page.

#include "cg/elements.h"
#include "cg/operator.h"

namespace {

const cg::Module kModule = {"src\\typeout", 0x48d};
const char kIdent[] = "$Id: typeout.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name    label  range    default  use
//   1     inTime  0xb    0..300   25       typing span of each page
RangeDescriptor inTime = cg::durationParam(0xb);

struct TypeOutData {
    LstList letters;     // letter elements, reading order
    LstList boxes;       // box elements, boxes with a background only
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t inSpan;      // typing span, fields
    int32_t pageField;
    double shownCount;   // characters shown on this field (integer part counts)
    double letterRate;   // characters added per field while typing
    bool rateKnown;      // letterRate holds the rate of the page in the lists
    uint8_t reserved[8]; // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(TypeOutData) == 80, "private size of the 32-bit host");
#endif

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(TypeOutData), cg::Param{1, &inTime});

// Plain element nodes; boxes without a background get no element.
const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(cg::ElementNode), sizeof(cg::ElementNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ true, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(TypeOutData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, TypeOutData& d) {
    const int32_t result = cg::setupPages(ctx, pages(d), CG_SITE);
    // The record is host memory: every field gets a defined value, also when
    // the setup is refused.
    d.inSpan = 0;
    d.pageField = 0;
    d.shownCount = 0.0;
    d.letterRate = 0.0;
    d.rateKnown = false;
    for (uint8_t& b : d.reserved) b = 0;
    if (result != 0) return -1;
    d.inSpan = cg::wrapMul(2, inTime.value);
    if (d.inSpan > d.pagePeriod) d.inSpan = d.pagePeriod;  // typing may take the whole page
    return 0;
}

int32_t render(const OperatorContext& ctx, TypeOutData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    if (state != cg::PageState::Same) d.rateKnown = false;  // a new page needs its own rate
    if (cg::renderFailed(state)) return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    const int32_t n = lstCount(&d.letters);
    if (n > 0) {
        if (d.pageField < d.inSpan) {
            // One more than the character count, so that the last character
            // appears before the typing span is over. inSpan > 0 here.
            if (!d.rateKnown) {
                d.letterRate = (static_cast<double>(n) + 1.0) / static_cast<double>(d.inSpan);
                d.rateKnown = true;
            }
            d.shownCount = static_cast<double>(d.pageField) * d.letterRate;
            if (d.shownCount >= static_cast<double>(n)) d.shownCount = static_cast<double>(n);
        } else {
            d.shownCount = static_cast<double>(n);
            d.rateKnown = false;
        }
    } else {
        d.shownCount = 0.0;
    }

    int32_t k = static_cast<int32_t>(d.shownCount);
    for (cg::ElementNode* letter : cg::nodes<cg::ElementNode>(&d.letters)) {
        if (k-- <= 0) break;
        cg::draw(letter, field, 1.0, mode);
    }
    return opPutField(field);
}

void cleanup(TypeOutData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<TypeOutData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
