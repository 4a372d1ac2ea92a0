// Column-wise boxes, for pages laid out in two text columns (the page's first
// two boxes): the lines of the first box fade in one after another, and at the
// same time, on a schedule of their own, the lines of the second box; the page
// stands, and both columns fade out line by line in the same order. Every box
// background, and every further box with its text drawn into it, stands at
// full opacity for the whole page.

#include "cg/append.h"
#include "cg/elements.h"
#include "cg/fade.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\panelpillars", 0x496};
const char kIdent[] = "$Id: panelpillars.cpp,v 2.0 2004/03/25 10:16:40 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name       label  range    default  use
//   1     phaseTime  0x1c3  0..300   25       entry phase of each column (and exit phase)
//   2     boxTime    0x41b  0..300   25       one line's fade
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor boxTime = cg::durationParam(0x41b);

struct PanelPillarsData {
    LstList firstColumn;   // lines of the page's first box
    LstList secondColumn;  // lines of its second box
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;  // fields within which all entries of a column happen
    int32_t lineSpan;   // one line's fade, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(PanelPillarsData) == 68, "private size of the 32-bit host");
#endif

// Lines and boxes share this layout; boxes use only the element part and get
// no window.
struct PillarNode {
    cg::ElementNode element;
    double opacity;  // the opacity of the last compose; 1.0 when built
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(PanelPillarsData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &boxTime});

// The page-cycle view with the first column as the text list; the second
// column is released beside it.
cg::Pages pages(PanelPillarsData& d) { return cg::pagesOf(d, &d.firstColumn); }

// Both columns first, the boxes last.
void releaseAll(PanelPillarsData& d) {
    cg::releaseList(&d.firstColumn, false);
    cg::releaseList(&d.secondColumn, false);
    cg::releaseList(&d.boxes, true);
}

int32_t setup(const OperatorContext& ctx, PanelPillarsData& d) {
    lstInit(&d.secondColumn);
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.lineSpan = cg::elementSpan(boxTime.value, d.phaseSpan);
    return 0;
}

// A line element of one of the two columns: node first, then its image. On a
// failure all lists are released; false (logged).
bool addColumnLine(PanelPillarsData& d, LstList* column, TlLine* line, int32_t count,
                   int32_t boxX, int32_t boxY) {
    auto* node = cg::appendLine<PillarNode>(column, line, 0, count, boxX, boxY, CG_SITE,
                                            [&d] { releaseAll(d); });
    if (node == nullptr) return false;
    node->opacity = 1.0;
    return true;
}

// A later box's lines drawn into its image. A line image that cannot be made
// releases all lists; false (logged).
bool drawLinesIntoBox(PanelPillarsData& d, TlBox* box, OpImage* boxImage) {
    for (TlLine* line = tlNextLine(box, nullptr); line != nullptr; line = tlNextLine(box, line)) {
        const int32_t count = tlLineCharCount(line);
        if (count == 0) continue;
        OpImage* image = tlCreateLineImage(line, 0, count, 0);
        if (image == nullptr) {
            releaseAll(d);
            CG_LOG(3);
            return false;
        }
        fxComposeSP(image, boxImage, static_cast<double>(image->offsetX),
                    static_cast<double>(image->offsetY), 1.0, FxModeSameLines);
        tlFreeLineImage(image);
        opChkAbort();  // polls while building do not stop the build
    }
    return true;
}

// The elements of one page: the lines of boxes 0 and 1 as elements of the two
// columns (their box images keep the background only), the text of every
// later box drawn into its box image. False after a logged failure; what was
// built until a box image or box node failed stays in the lists.
bool buildPage(PanelPillarsData& d, TlPage* page) {
    int32_t b = 0;
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box), ++b) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        auto* boxNode = cg::appendBox<PillarNode>(&d.boxes, box, CG_SITE);
        if (boxNode == nullptr) return false;
        boxNode->opacity = 1.0;
        OpImage* boxImage = boxNode->element.image;

        if (b >= 2) {
            if (!drawLinesIntoBox(d, box, boxImage)) return false;
            continue;
        }
        LstList* column = b == 0 ? &d.firstColumn : &d.secondColumn;
        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            const int32_t count = tlLineCharCount(line);
            if (count == 0) continue;
            if (!addColumnLine(d, column, line, count, boxX, boxY)) return false;
        }
    }
    return true;
}

// Each column on its own schedule from field 0 of the page.
void timeColumns(PanelPillarsData& d) {
    cg::staggerList(&d.firstColumn, &PillarNode::window, d.pagePeriod, d.phaseSpan, d.lineSpan);
    cg::staggerList(&d.secondColumn, &PillarNode::window, d.pagePeriod, d.phaseSpan, d.lineSpan);
}

// Draws the lines of one column; true when an abort was reported after one,
// which has released all lists.
bool drawColumn(PanelPillarsData& d, LstList* column, OpImage* field, int32_t mode) {
    for (PillarNode* line : cg::nodes<PillarNode>(column)) {
        if (!cg::fadeOpacity(line->window, d.pageField, line->opacity)) continue;
        if (line->element.image == nullptr) continue;
        cg::draw(&line->element, field, line->opacity, mode);
        if (opChkAbort() != 0) {
            releaseAll(d);
            d.currentPage = -1;
            return true;
        }
    }
    return false;
}

int32_t render(const OperatorContext& ctx, PanelPillarsData& d) {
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
        releaseAll(d);
        TlPage* p = cg::walkToPage(ctx.title, static_cast<uint32_t>(page));
        if (p == nullptr) {
            CG_LOG(3);
        } else {
            const bool built = buildPage(d, p);
            // Lines left over from a build that failed part-way (a box image
            // or box node that could not be made) are still shown on the
            // following fields of the page, so they get their windows too.
            timeColumns(d);
            if (!built) return -1;
        }
    }

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    // An abort releases everything; the partly drawn field still goes back.
    if (!drawColumn(d, &d.firstColumn, field, mode))
        drawColumn(d, &d.secondColumn, field, mode);
    return opPutField(field);
}

void cleanup(PanelPillarsData& d) {
    releaseAll(d);
    d.currentPage = -1;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<PanelPillarsData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
