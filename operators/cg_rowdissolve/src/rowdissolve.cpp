// Line dissolve: on every page the text lines fade in one after another in
// reading order, each in its own slot of `lineStep` fields that begins where
// the previous line's slot ends; the page then stands, and during the last
// `exitSpan` fields of the page all started lines fade out together. The box
// backgrounds stay at full opacity for the whole page.

#include "cg/elements.h"
#include "cg/lineslots.h"
#include "cg/operator.h"

namespace {

const cg::Module kModule = {"src\\rowdissolve", 0x488};
const char kIdent[] = "$Id: rowdissolve.cpp,v 2.0 2004/03/22 14:18:53 cgbuild Exp cgbuild $";

// Parameters (frames).
//   slot  name       label  range    default  use                       read
//   1     phaseTime  0x1c3  0..300   25       common fade-out per page  at setup
//   2     lineTime   0x1c4  0..300   25       fade-in of one line       at each page build
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor lineTime = cg::durationParam(0x1c4);

struct RowDissolveData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t exitSpan;   // length of the common fade-out, fields
    int32_t lineStep;   // fade-in of one line and distance between two starts, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RowDissolveData) == 52, "private size of the 32-bit host");
#endif

struct LineNode {
    cg::ElementNode element;
    double opacity;  // lines: 1.0 when built, then the opacity of the last draw; boxes: unused
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(RowDissolveData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &lineTime});

void initLine(cg::ElementNode* node) { reinterpret_cast<LineNode*>(node)->opacity = 1.0; }

const cg::BuildPlan kBuild = {
    cg::Form::B, sizeof(LineNode), sizeof(LineNode), initLine, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(RowDissolveData& d) { return cg::pagesOf(d, &d.lines); }

int32_t setup(const OperatorContext& ctx, RowDissolveData& d) {
    const int32_t result = cg::setupPages(ctx, pages(d), CG_SITE);
    // lineStep divides pageField at every render, also before any page was
    // built (the first field rendered may lie on a page that does not exist).
    d.lineStep = 1;
    if (result != 0) return -1;
    d.exitSpan = cg::exitSpanFor(phaseTime.value, d.pagePeriod);
    return 0;
}

int32_t render(const OperatorContext& ctx, RowDissolveData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    if (cg::renderFailed(state)) return -1;
    const int32_t n = lstCount(&d.lines);
    if (state == cg::PageState::Built)
        d.lineStep = cg::lineStepFor(n, lineTime.value, d.pagePeriod, d.exitSpan);

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    const int32_t f = d.pageField;
    const int32_t s = d.lineStep;
    const int32_t started = cg::linesStarted(f, s, n);  // lines whose fade-in has begun
    int32_t i = 0;
    for (LineNode* line : cg::nodes<LineNode>(&d.lines)) {
        if (i >= started) break;
        line->opacity = cg::slotPhase(i, f, s, d.pagePeriod, d.exitSpan).t;
        cg::draw(&line->element, field, line->opacity, mode);
        ++i;
    }
    return opPutField(field);
}

void cleanup(RowDissolveData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<RowDissolveData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
