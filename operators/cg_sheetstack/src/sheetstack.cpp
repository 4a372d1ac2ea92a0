// Accumulating pages: the pages of a title are shown one after another without
// taking the earlier ones away. At the start of each page's share of the clip
// its boxes are added at full opacity and its text lines fade in over
// everything shown before; at the end of the clip all lines fade out together
// while the boxes stay.

#include "cg/append.h"
#include "cg/elements.h"
#include "cg/operator.h"

namespace {

const cg::Module kModule = {"src\\sheetstack", 0x483};
const char kIdent[] = "$Id: sheetstack.cpp,v 2.0 2004/03/19 10:03:51 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup and again at every field).
//   slot  name      label  range    default  use
//   1     fadeTime  0x65   0..300   25       each page's line fade-in, and the final fade-out
RangeDescriptor fadeTime = cg::durationParam(0x65);

struct SheetStackData {
    LstList lines;  // of every page built so far
    LstList boxes;
    int32_t currentPage;  // page of the last field rendered; -1 before the first
    int32_t pagePeriod;
    int32_t fadeSpan;  // a page's line fade-in, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SheetStackData) == 48, "private size of the 32-bit host");
#endif

struct StackNode {
    cg::ElementNode element;
    double opacity;  // lines: of the last compose
    int32_t page;    // number of the page the element belongs to, from 1
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(SheetStackData), cg::Param{1, &fadeTime});

void releaseAll(SheetStackData& d) {
    cg::releaseList(&d.lines, false);
    cg::releaseList(&d.boxes, true);
}

int32_t setup(const OperatorContext& ctx, SheetStackData& d) {
    d.currentPage = -1;
    lstInit(&d.lines);
    lstInit(&d.boxes);
    d.pagePeriod = 0;  // a failed setup leaves renders refused
    if (ctx.title == nullptr) {
        CG_LOG(3);
        return -1;
    }
    const uint32_t count = tlTitlePageCount(ctx.title);
    if (count == 0) {
        CG_LOG(3);
        return -1;
    }
    const int32_t fade = fadeTime.value;
    // The clip's end is kept for the final fade; a clip shorter than that
    // wraps around, and the period is then at least 1.
    int32_t period = static_cast<int32_t>(
        (ctx.length - static_cast<uint32_t>(cg::wrapMul(2, fade))) / count);
    if (period < 1) period = 1;
    d.pagePeriod = period;
    d.fadeSpan = cg::wrapMul(2, fade);
    if (d.fadeSpan > d.pagePeriod) d.fadeSpan = d.pagePeriod;
    return 0;
}

// ---- Building ---------------------------------------------------------------

int32_t lastPageOf(const LstList* list) {
    const auto* last = reinterpret_cast<const StackNode*>(lstLast(list));
    return last != nullptr ? last->page : -1;
}

// Appends the boxes and lines of one page. Returns false after a failure
// (logged): a box image or box node keeps what was built, a line node or line
// image releases everything.
bool buildPage(SheetStackData& d, TlPage* page) {
    const int32_t number = cg::wrapAdd(tlPageIndex(page), 1);
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        auto* boxNode = cg::appendBox<StackNode>(&d.boxes, box, CG_SITE);
        if (boxNode == nullptr) return false;
        boxNode->opacity = 1.0;
        boxNode->page = number;

        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            const int32_t chars = tlLineCharCount(line);
            if (chars <= 0) continue;
            auto* node = cg::appendLine<StackNode>(&d.lines, line, 0, chars, boxX, boxY,
                                                   CG_SITE, [&d] { releaseAll(d); });
            if (node == nullptr) return false;
            node->opacity = 1.0;
            node->page = number;
        }
    }
    return true;
}

// Extends the lists from the last page built up to page `page`.
bool buildUpTo(SheetStackData& d, void* title, int32_t page) {
    const int32_t fromLines = lastPageOf(&d.lines);
    const int32_t fromBoxes = lastPageOf(&d.boxes);
    const int32_t built = fromLines > fromBoxes ? fromLines : fromBoxes;
    TlPage* p = nullptr;
    int32_t next = 1;
    if (built > 0) {
        p = cg::walkToPage(title, static_cast<uint32_t>(built));
        if (p == nullptr) return true;  // the title no longer reaches it
        next = built + 1;
    }
    for (; next <= page; ++next) {
        p = tlNextPage(static_cast<TlTitle*>(title), p);
        if (p == nullptr) break;  // past the last page: nothing to build
        if (!buildPage(d, p)) return false;
    }
    return true;
}

// ---- Render -----------------------------------------------------------------

// Drawn on a field of page `currentPage`: the elements of the pages up to it.
// The lists are only ever extended, so after a jump back the elements of
// later pages are still there; they are kept (built once) but not drawn, and
// the lines of earlier pages stand at full opacity, so that a field looks the
// same whatever was rendered before it.
int32_t render(const OperatorContext& ctx, SheetStackData& d) {
    if (d.pagePeriod < 1 || ctx.title == nullptr) {  // no successful setup
        CG_LOG(3);
        return -1;
    }
    const uint32_t period = static_cast<uint32_t>(d.pagePeriod);
    d.pageField = static_cast<int32_t>(ctx.position % period);
    uint64_t page = ctx.position / period + 1u;
    const uint64_t beyond = static_cast<uint64_t>(tlTitlePageCount(ctx.title)) + 1u;
    if (page != static_cast<uint64_t>(static_cast<int64_t>(d.currentPage))) {
        if (page > beyond) page = beyond;
        d.currentPage = static_cast<int32_t>(page);
        if (!buildUpTo(d, ctx.title, d.currentPage)) return -1;
    }

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    const int32_t shown = d.currentPage;
    for (StackNode* box : cg::nodes<StackNode>(&d.boxes))
        if (box->page <= shown) cg::draw(&box->element, field, 1.0, mode);

    // The final fade: E fields, from the current fadeTime.
    int32_t E = cg::wrapMul(2, fadeTime.value);
    if (E < 1) E = 1;
    if (E > static_cast<int32_t>(ctx.length)) E = static_cast<int32_t>(ctx.length);
    // A clip of no fields has no final fade to divide by. A position past the
    // clip's end counts below zero rather than wrapping around.
    const bool finalFade = E >= 1 && ctx.position >= ctx.length - static_cast<uint32_t>(E);
    const double left = static_cast<double>(ctx.length) - static_cast<double>(ctx.position);
    const uint32_t f = static_cast<uint32_t>(d.pageField);
    const uint32_t span = static_cast<uint32_t>(d.fadeSpan);
    for (StackNode* line : cg::nodes<StackNode>(&d.lines)) {
        if (finalFade)
            line->opacity = left / static_cast<double>(E);
        else if (line->page != shown)
            line->opacity = 1.0;
        else
            line->opacity = f < span ? static_cast<double>(f) / static_cast<double>(span) : 1.0;
    }
    for (StackNode* line : cg::nodes<StackNode>(&d.lines))
        if (line->page <= shown) cg::draw(&line->element, field, line->opacity, mode);
    return opPutField(field);
}

void cleanup(SheetStackData& d) {
    releaseAll(d);
    d.currentPage = -1;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetStackData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
