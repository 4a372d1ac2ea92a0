// Boxes with delayed text: on every page the boxes fade in one after another,
// the text lines of each box following their box after a delay; at the end
// of the page the elements fade out, either all together or one after another
// in the same order. The lines of a box share their box's slot in the entry
// and the exit schedule.

#include "cg/append.h"
#include "cg/elements.h"
#include "cg/fade.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\panelmatte", 0x497};
const char kIdent[] = "$Id: panelmatte.cpp,v 2.0 2004/03/26 15:33:09 cgbuild Exp cgbuild $";

// Parameters.
//   slot  name       label  range / entries  default  use                          read
//   1     phaseTime  0x1c3  0..300 frames    25       entry (and exit) phase       at setup
//   2     boxTime    0x41b  0..300 frames    25       one element's fade           at each build
//   3     lineDelay  0x4b1  0..300 frames    25       the lines' delay behind box  at each build
//   4     exitMode   0x4b4  0x4b2, 0x4b3     index 0  0: all out together at the   at setup
//                                                     end; 1: one after another
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor boxTime = cg::durationParam(0x41b);
RangeDescriptor lineDelay = cg::durationParam(0x4b1);
CG_CHOICE_PARAM(exitMode, 0x4b4, 0, 2, 0x4b2, 0x4b3);

struct PanelMatteData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;      // fields within which all entries happen
    int32_t boxSpan;        // one element's fade, fields; set at each build
    int32_t lineDelaySpan;  // the lines' delay behind their box, fields; set at each build
    int32_t pageField;
    int32_t exitMode;       // the choice index: 0 all together, otherwise one after another
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(PanelMatteData) == 60, "private size of the 32-bit host");
#endif

struct MatteNode {
    cg::ElementNode element;
    double opacity;  // the opacity of the last compose; 1.0 when built
    cg::StaggerWindow window;
    int32_t group;   // index of the element's box within the page (a box's own index)
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(PanelMatteData), cg::Param{1, &phaseTime},
                 cg::Param{2, &boxTime}, cg::Param{3, &lineDelay},
                 cg::Param{4, &exitMode.descriptor});

cg::Pages pages(PanelMatteData& d) { return cg::pagesOf(d, &d.lines); }

int32_t setup(const OperatorContext& ctx, PanelMatteData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.boxSpan = 0;  // both set from the parameters at each build
    d.lineDelaySpan = 0;
    d.exitMode = exitMode.descriptor.value;
    return 0;
}

// ---- Building --------------------------------------------------------------

// A line element of box `group`: node first, then its image. On a failure
// all elements are released; false (logged).
bool addLine(PanelMatteData& d, TlLine* line, int32_t count, int32_t boxX, int32_t boxY,
             int32_t group) {
    auto* node = cg::appendLine<MatteNode>(&d.lines, line, 0, count, boxX, boxY, CG_SITE,
                                           [&d] { cg::releaseElements(pages(d)); });
    if (node == nullptr) return false;
    node->opacity = 1.0;
    node->group = group;
    return true;
}

// Box and line elements of one page, each tagged with its box's index. False
// after a logged failure; what was built until a box image or box node failed
// stays in the lists.
bool buildPage(PanelMatteData& d, TlPage* page) {
    int32_t k = 0;
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box), ++k) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        auto* node = cg::appendBox<MatteNode>(&d.boxes, box, CG_SITE);
        if (node == nullptr) return false;
        node->opacity = 1.0;
        node->group = k;

        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            const int32_t count = tlLineCharCount(line);
            if (count == 0) continue;
            if (!addLine(d, line, count, boxX, boxY, k)) return false;
        }
    }
    return true;
}

// ---- Timing ----------------------------------------------------------------

// The staggered window of element i of n, telling boxes from lines: a line
// takes its box's slot (group) with no gap, starts its fade lineDelaySpan
// fields after its box, and leaves in its box's slot of the lines' own exit
// schedule; with exitMode 0 every element leaves over the last D + 1 fields.
cg::StaggerWindow matteWindow(const PanelMatteData& d, int32_t i, int32_t n, bool isLine,
                              int32_t group) {
    const int32_t P = d.pagePeriod;
    const int32_t S = d.phaseSpan;
    const int32_t D = d.boxSpan;
    const int32_t DN = cg::wrapMul(D, n);
    const int32_t base = cg::wrapSub(P, S < DN ? S : DN);  // first field of the exit phase

    int32_t gap = 0;
    if (n > 1) {
        // Rounded to nearest, halves away from zero.
        const double f = static_cast<double>(cg::wrapSub(S, DN)) / static_cast<double>(n - 1);
        const double r = f > 0.0 ? f + 0.5 : f - 0.5;
        // Out of the 32-bit range the conversion gives the most negative
        // value, as the x86 conversion instruction does.
        gap = (r > -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r) : INT32_MIN;
    }
    if (gap > 0 || isLine) gap = 0;

    cg::StaggerWindow w;
    if (S == 0 || D == 0) {
        w.inStart = 0;
        w.inEnd = 0;
        w.outStart = cg::wrapSub(P, 1);
        w.outEnd = cg::wrapSub(P, 1);
        return w;
    }

    const int32_t step = cg::wrapAdd(D, gap);
    const int32_t k = isLine ? group : i;
    const int32_t start = cg::wrapMul(k, step);
    w.inStart = start < 0 ? 0 : start;
    w.inEnd = cg::wrapSub(cg::wrapAdd(w.inStart, D), 1);
    // A line's fade starts later but ends with its box's.
    if (isLine) w.inStart = cg::wrapAdd(w.inStart, d.lineDelaySpan);
    if (w.inEnd >= S) w.inEnd = cg::wrapSub(S, 1);

    if (d.exitMode == 0) {
        w.outStart = cg::wrapSub(cg::wrapSub(P, D), 1);
        w.outEnd = cg::wrapSub(P, 1);
    } else {
        const int32_t out = cg::wrapAdd(base, cg::wrapMul(k, step));
        w.outStart = out < base ? base : out;
        w.outEnd = cg::wrapSub(cg::wrapAdd(w.outStart, D), 1);
        if (w.outEnd >= P) w.outEnd = cg::wrapSub(P, 1);
    }
    return w;
}

// The spans of a page of B boxes from the current parameter values, then the
// windows of every box and every line.
void timePage(PanelMatteData& d) {
    const int32_t B = lstCount(&d.boxes);
    if (B == 0) return;  // nothing to time (and no share of the phase to divide)
    const int32_t q = d.exitMode != 0 ? d.phaseSpan / cg::wrapMul(2, B)
                                      : d.phaseSpan / cg::wrapAdd(B, 1);
    const int32_t fade = cg::wrapMul(2, boxTime.value);
    d.boxSpan = q < fade ? q : fade;
    const int32_t delay = cg::wrapMul(2, lineDelay.value);
    const int32_t rest = cg::wrapSub(d.phaseSpan, cg::wrapMul(d.boxSpan, B));
    d.lineDelaySpan = rest < delay ? rest : delay;

    int32_t i = 0;
    for (MatteNode* box : cg::nodes<MatteNode>(&d.boxes))
        box->window = matteWindow(d, i++, B, false, box->group);
    const int32_t n = lstCount(&d.lines);
    i = 0;
    for (MatteNode* line : cg::nodes<MatteNode>(&d.lines))
        line->window = matteWindow(d, i++, n, true, line->group);
}

// ---- Rendering -------------------------------------------------------------

// Draws the nodes of a list by their windows; true when an abort was reported
// after one of them, which has released all elements.
bool drawList(PanelMatteData& d, const LstList* list, OpImage* field, int32_t mode) {
    for (MatteNode* node : cg::nodes<MatteNode>(list)) {
        if (!cg::fadeOpacity(node->window, d.pageField, node->opacity)) continue;
        cg::draw(&node->element, field, node->opacity, mode);
        if (cg::abortRequested(pages(d))) return true;
    }
    return false;
}

int32_t render(const OperatorContext& ctx, PanelMatteData& d) {
    if (d.pagePeriod < 1) {  // no successful setup
        CG_LOG(3);
        return -1;
    }
    d.pageField = cg::fieldInPage(ctx.position, d.pagePeriod);
    const int32_t page = static_cast<int32_t>(cg::pageOfField(ctx.position, d.pagePeriod));
    if (page != d.currentPage) {
        // The new number is kept even when the build fails, so the next field
        // of the page does not retry it.
        d.currentPage = page;
        cg::releaseElements(pages(d));
        TlPage* p = cg::walkToPage(ctx.title, static_cast<uint32_t>(page));
        if (p == nullptr) {
            CG_LOG(3);
        } else {
            const bool built = buildPage(d, p);
            // Elements left over from a build that failed part-way (a box
            // image or box node that could not be made) are still shown on
            // the following fields of the page, so they are timed as well.
            timePage(d);
            if (!built) return -1;
        }
    }

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    // An abort releases everything; the partly drawn field still goes back.
    if (!drawList(d, &d.boxes, field, mode)) drawList(d, &d.lines, field, mode);
    return opPutField(field);
}

void cleanup(PanelMatteData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<PanelMatteData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
