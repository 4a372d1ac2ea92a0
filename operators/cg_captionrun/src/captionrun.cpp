// Caption lines: the lines of the title's first page are shown one after
// another near the bottom of the picture, like subtitles. The clip is cut
// into equal shares, one per line of the page; during share k the k-th line
// of each box is shown. A line moves into place at the start of its share
// and out again at its end, in the chosen direction: up from below and back
// down, in from the left and back out to the left, or in from the right and
// back out to the right. Lines keep their horizontal place in their box.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/roll.h"

namespace {

const cg::Module kModule = {"src\\captionrun", 0x498};
const char kIdent[] = "$Id: captionrun.cpp,v 2.0 2004/08/03 09:41:16 cgbuild Exp cgbuild $";

// Parameters.
//   slot  name       label  kind                       default  use
//   1     moveTime   0x12d  frames 0..300 (setup only)  25      each move in and out
//   2     direction  0x98   directions 1, 3, 7         index 0  read at every field
// direction: 0 up from below and out downward, 1 in from the left and out to
// the left, 2 in from the right and out to the right; any other index: no
// motion.
RangeDescriptor moveTime = cg::durationParam(0x12d);
CG_CHOICE_PARAM(direction, 0x98, 1, 3, 1, 3, 7);

struct CaptionRunData {
    LstList lines;        // the lines of the current share
    int32_t currentStep;  // share (from 1) whose lines are built; -1: none
    int32_t linePeriod;   // fields per share; 0 while no setup has succeeded
    int32_t lineField;    // index of the rendered field within its share
    int32_t moveSpan;     // fields of the move in, and of the move out
    void* title;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(CaptionRunData) == 36, "private size of the 32-bit host");
#endif

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 0xac, sizeof(CaptionRunData),
                                       cg::Param{1, &moveTime}, cg::Param{2, &direction.descriptor});

int32_t countLines(TlPage* page) {
    int32_t count = 0;
    if (page == nullptr) return count;
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box))
        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr; line = tlNextLine(box, line))
            ++count;
    return count;
}

// The line a box shows in share `step`: tlNextLine called step times, the
// first time from the start, each time from the previous result. After its
// last line the walk yields null once and starts again, so a box of m lines
// repeats every m + 1 calls. Inside the clip a step is at most about twice
// the page's line count and the walk is made in full. For a field beyond
// the clip (`shortcut`) the calls left once the box has gone round are taken
// modulo that period: the same line, without walking round again and again
// (billions of calls for a share of one field).
TlLine* lineOfStep(TlBox* box, uint32_t step, bool shortcut) {
    TlLine* line = nullptr;
    uint32_t seen = 0;
    bool round = !shortcut;
    for (uint32_t left = step; left > 0;) {
        line = tlNextLine(box, line);
        --left;
        if (round) continue;
        if (line != nullptr) {
            ++seen;
            continue;
        }
        round = true;
        left %= seen + 1;
    }
    return line;
}

int32_t setup(const OperatorContext& ctx, CaptionRunData& d) {
    d.currentStep = -1;
    lstInit(&d.lines);
    // The record is host memory: every field gets a defined value, and a
    // refused setup leaves no share length, so that a render after it is
    // refused instead of dividing by it.
    d.linePeriod = 0;
    d.lineField = 0;
    d.moveSpan = 0;
    d.title = nullptr;
    if (ctx.title == nullptr) {
        CG_LOG(3);
        return -1;
    }
    d.title = ctx.title;
    // A first page without lines (or no first page) has nothing to share the
    // clip among: refused like a clip shorter than the number of lines.
    const int32_t count = countLines(cg::firstPage(d.title));
    if (count < 1) {
        CG_LOG(4);
        return -1;
    }
    const int32_t period = static_cast<int32_t>(ctx.length / static_cast<uint32_t>(count));
    if (period < 1) {
        CG_LOG(4);
        return -1;
    }
    d.linePeriod = period;
    // The two moves never take more than the share (compared in 64 bits, so
    // that no descriptor value wraps around).
    d.moveSpan = cg::wrapMul(2, moveTime.value);
    if (4 * static_cast<int64_t>(moveTime.value) > d.linePeriod) d.moveSpan = d.linePeriod / 2;
    return 0;
}

// Builds the lines of share `step` (the list is empty); `beyondClip` for a
// field at or after the clip's end. False after a failure, which has been
// logged; the list is empty again then.
bool buildStep(CaptionRunData& d, uint32_t step, bool beyondClip) {
    TlPage* page = cg::firstPage(d.title);
    if (page == nullptr) return true;  // nothing to show, not logged
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        TlLine* line = lineOfStep(box, step, beyondClip);
        if (line == nullptr) continue;
        const int32_t count = tlLineCharCount(line);
        if (count < 1) continue;
        auto* node = static_cast<cg::ElementNode*>(cg::allocNode(sizeof(cg::ElementNode)));
        if (node == nullptr) {
            cg::releaseList(&d.lines, false);
            CG_LOG(3);
            return false;
        }
        OpImage* image = tlCreateLineImage(line, 0, count, 0);
        if (image == nullptr) {
            CG_LOG(3);
            cg::freeNode(node);
            cg::releaseList(&d.lines, false);
            return false;
        }
        node->image = image;
        node->x = cg::wrapAdd(tlBoxX(box), cg::wrapMul(image->offsetX, 64));
        node->y = 0;  // not used: lines stand near the bottom of the picture
        lstAddTail(&d.lines, &node->link);
    }
    return true;
}

int32_t render(const OperatorContext& ctx, CaptionRunData& d) {
    if (d.linePeriod < 1) {  // no successful setup
        CG_LOG(3);
        return -1;
    }
    const uint32_t period = static_cast<uint32_t>(d.linePeriod);
    d.lineField = static_cast<int32_t>(ctx.position % period);
    const uint32_t step = ctx.position / period + 1u;
    if (static_cast<int32_t>(step) != d.currentStep) {
        d.currentStep = static_cast<int32_t>(step);
        cg::releaseList(&d.lines, false);
        if (!buildStep(d, step, ctx.position >= ctx.length)) return -1;
    }

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t fw = field->areaWidth;
    const int32_t fh = field->areaHeight;
    const int32_t span = d.moveSpan;
    const int32_t index = direction.descriptor.value;  // read at every field
    const int32_t mode = cg::composeMode(ctx);
    const bool movingIn = d.lineField < span;
    const bool movingOut = !movingIn && d.lineField >= cg::wrapSub(d.linePeriod, span);

    for (cg::ElementNode* node : cg::nodes<cg::ElementNode>(&d.lines)) {
        const OpImage* image = node->image;
        if (image == nullptr) continue;
        const double aw = image->areaWidth;
        const double ah = image->areaHeight;
        const double ox = image->offsetX;
        double dx = 0.0, dy = 0.0;
        // span > 0 whenever a line moves: lineField < span, or lineField >=
        // linePeriod - span with lineField < linePeriod.
        if (movingIn) {
            const double r = span - d.lineField;
            if (index == 0) dy = (ah - 8.0) * r / span;
            else if (index == 1) dx = -(r * fw / span);
            else if (index == 2) dx = (aw + fw - ox) * r / span;
        } else if (movingOut) {
            const double k = cg::wrapSub(d.lineField, cg::wrapSub(d.linePeriod, span));
            if (index == 0) dy = (ah - 8.0) * k / span;
            else if (index == 1) dx = -((aw + fw - ox) * k / span);
            else if (index == 2) dx = k * fw / span;
        }
        const int32_t h = image->areaHeight;
        const double x = node->x / 64.0 + dx;
        const double y = static_cast<double>(fh - h / 2) + (dy - fh / 16);
        fxComposeSP(image, field, x, y, 1.0, mode);
    }
    return opPutField(field);
}

void cleanup(CaptionRunData& d) {
    d.currentStep = -1;
    cg::releaseList(&d.lines, false);
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<CaptionRunData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
