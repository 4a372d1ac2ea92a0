// Flashing lines: on every page the text lines appear one after another in
// reading order, each announced by two white fields and then drawn washed out
// toward white, its own colours returning over the rest of its slot of
// `lineStep` fields; the page stands, and during its last `exitSpan` fields
// all lines wash out together, the last two fields of the page being white
// again. The box backgrounds are drawn unchanged except on the white fields.

#include "cg/elements.h"
#include "cg/lineslots.h"
#include "cg/flashdraw.h"
#include "cg/operator.h"
#include "cg/tint.h"

namespace {

const cg::Module kModule = {"src\\rowflare", 0x489};
const char kIdent[] = "$Id: rowflare.cpp,v 2.0 2004/03/22 17:55:12 cgbuild Exp cgbuild $";

// Parameters (frames).
//   slot  name       label  range    default  use                        read
//   1     phaseTime  0x1c3  0..300   25       common wash-out per page   at setup
//   2     lineTime   0x1c4  0..300   25       one line's slot            at each page build
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor lineTime = cg::durationParam(0x1c4);

struct RowFlareData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t exitSpan;  // length of the common wash-out, fields
    int32_t lineStep;  // one line's slot and distance between two starts, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RowFlareData) == 52, "private size of the 32-bit host");
#endif

struct LineNode {
    cg::ElementNode element;
    double progress;  // lines: 1.0 when built, then 0.0 (white) .. 1.0 (unchanged) of the last draw
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(RowFlareData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &lineTime});

void initLine(cg::ElementNode* node) { reinterpret_cast<LineNode*>(node)->progress = 1.0; }

const cg::BuildPlan kBuild = {
    cg::Form::B, sizeof(LineNode), sizeof(LineNode), initLine, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(RowFlareData& d) { return cg::pagesOf(d, &d.lines); }

int32_t setup(const OperatorContext& ctx, RowFlareData& d) {
    const int32_t result = cg::setupPages(ctx, pages(d), CG_SITE);
    // lineStep divides pageField at every render, also before any page was
    // built (the first field rendered may lie on a page that does not exist).
    d.lineStep = 1;
    if (result != 0) return -1;
    d.exitSpan = cg::exitSpanFor(phaseTime.value, d.pagePeriod);
    return 0;
}

int32_t render(const OperatorContext& ctx, RowFlareData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // The slots follow the lines that were built, also when the build stopped
    // part-way and what was built stays on the page.
    const int32_t n = lstCount(&d.lines);
    if (cg::pageWasBuilt(state))
        d.lineStep = cg::lineStepFor(n, lineTime.value, d.pagePeriod, d.exitSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t f = d.pageField;
    const int32_t s = d.lineStep;
    // The last two fields of the page and the first two of every line's slot
    // are white and show nothing else.
    if (f >= cg::wrapSub(d.pagePeriod, 2) || (f % s <= 1 && f < cg::wrapMul(n, s))) {
        fxSetImage(field, cg::kFlashPixel);
        return opPutField(field);
    }

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    const int32_t started = cg::linesStarted(f, s, n);  // lines whose slot has begun
    int32_t i = 0;
    for (LineNode* line : cg::nodes<LineNode>(&d.lines)) {
        if (i >= started) break;
        line->progress = cg::slotPhase(i, f, s, d.pagePeriod, d.exitSpan).t;
        ++i;
        const OpImage* image = line->element.image;
        if (image == nullptr) continue;
        // Washed out on a copy; a copy that cannot be made leaves the line
        // out of this field (logged with severity 4).
        cg::drawFlashed(image, field, line->progress, cg::kFlashLuma,
                        cg::placeAt(line->element.x / 64.0, line->element.y / 64.0), 1.0, mode,
                        CG_SITE);
    }
    return opPutField(field);
}

void cleanup(RowFlareData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<RowFlareData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
