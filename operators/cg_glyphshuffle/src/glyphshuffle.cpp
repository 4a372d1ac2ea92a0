// Letters in shuffled order: on every page the characters are added one at a
// time at a steady rate during the in phase, in a pseudo-random order or in
// reading order; the page stands complete; during the out phase they go one
// at a time, in a second pseudo-random order or, for reading order, first
// character first. Characters and box images are drawn at full opacity.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/pagefade.h"
#include "cg/random.h"

namespace {

const cg::Module kModule = {"src\\glyphshuffle", 0x485};
const char kIdent[] = "$Id: glyphshuffle.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters. The times (frames) are read at setup; the order whenever the
// letters are arranged.
//   slot  name         label  values     default  use
//   1     inTime       0xb    0..300     25       the in phase
//   2     outTime      0xc    0..300     25       the out phase
//   3     letterOrder  0xd    0xe, 0xf   0        0: pseudo-random order; 1: reading order
RangeDescriptor inTime = cg::durationParam(0xb);
RangeDescriptor outTime = cg::durationParam(0xc);
CG_CHOICE_PARAM(letterOrder, 0xd, 0, 2, 0xe, 0xf);

// The phase the letter list is arranged for.
enum Arranged : uint8_t { ReadingOrder = 0, InOrder = 1, OutOrder = 2 };

struct GlyphShuffleData {
    LstList letters;  // built in reading order, then rearranged
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t inSpan;    // in phase, fields
    int32_t outSpan;   // out phase, fields
    int32_t pageField;
    double shownCount;  // characters shown on this field (the integer part counts)
    double letterRate;  // characters added or removed per field in this phase
    int32_t randomSeed;
    bool rateKnown;       // arranged and rate computed for the current phase
    uint8_t arrangedFor;  // an Arranged value: the order the list is in
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphShuffleData) == 80, "private size of the 32-bit host");
#endif

// Letters remember their place in reading order, so that the order of any
// phase can be arranged from it again, whichever field is rendered first.
struct ShuffleNode {
    cg::ElementNode element;
    int32_t readingIndex;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(GlyphShuffleData), cg::Param{1, &inTime},
                 cg::Param{2, &outTime}, cg::Param{3, &letterOrder.descriptor});

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(ShuffleNode), sizeof(cg::ElementNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphShuffleData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphShuffleData& d) {
    d.rateKnown = false;
    d.arrangedFor = ReadingOrder;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    cg::fadeSpans(inTime.value, outTime.value, d.pagePeriod, d.inSpan, d.outSpan);
    return 0;
}

// The same moves for every list of n letters: for each position i, the node
// at a pseudo-random position d is taken out and linked in beside the node at
// position i.
void shuffle(GlyphShuffleData& d, int32_t n) {
    d.randomSeed = cg::kRandomSeed;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t to = cg::scaleDrawBelow(n - 1, cg::randomDraw(d.randomSeed));
        if (to == i) continue;
        LstNode* p = lstNodeAt(&d.letters, i);
        LstNode* q = lstNodeAt(&d.letters, to);
        if (p == nullptr || q == nullptr) continue;
        lstRemove(&d.letters, q);
        lstInsert(&d.letters, p, q);
    }
}

// Reading order backwards: from the node before the last toward the head,
// each node is moved to the tail.
void reverse(GlyphShuffleData& d) {
    LstNode* last = lstLast(&d.letters);
    LstNode* node = last != nullptr ? lstPrev(last) : nullptr;
    while (node != nullptr) {
        LstNode* before = lstPrev(node);
        lstRemove(&d.letters, node);
        lstAddTail(&d.letters, node);
        node = before;
    }
}

// The arrangement as a phase starts, applied to the list as it stands.
void arrange(GlyphShuffleData& d, int32_t n, bool outPhase) {
    if (n <= 2) return;
    if (letterOrder.descriptor.value != 0) {
        if (outPhase) reverse(d);
        return;
    }
    shuffle(d, n);
}

// Back to reading order: the node of each reading index in turn to the tail.
void restoreReadingOrder(GlyphShuffleData& d, int32_t n) {
    for (int32_t index = 0; index < n; ++index) {
        for (LstNode* node = lstFirst(&d.letters); node != nullptr; node = lstNext(node)) {
            if (reinterpret_cast<ShuffleNode*>(node)->readingIndex == index) {
                lstRemove(&d.letters, node);
                lstAddTail(&d.letters, node);
                break;
            }
        }
    }
}

// Arranges the list as rendering the page in order from its first field
// leaves it for a field: the in order (when there is an in phase) from
// reading order, the out order from that. A list arranged further than the
// field needs goes back to reading order first, so every field shows the
// same, in whatever order the fields come.
void arrangeFor(GlyphShuffleData& d, int32_t n, Arranged target) {
    if (d.arrangedFor == target) return;
    if (d.arrangedFor > target) {
        restoreReadingOrder(d, n);
        d.arrangedFor = ReadingOrder;
    }
    if (target >= InOrder && d.arrangedFor == ReadingOrder && d.inSpan > 0) {
        arrange(d, n, false);
        d.arrangedFor = InOrder;
    }
    if (target == OutOrder) {
        arrange(d, n, true);
        d.arrangedFor = OutOrder;
    }
}

int32_t render(const OperatorContext& ctx, GlyphShuffleData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    if (state != cg::PageState::Same && state != cg::PageState::Refused) {
        d.rateKnown = false;
        d.arrangedFor = ReadingOrder;
        int32_t index = 0;
        for (ShuffleNode* letter : cg::nodes<ShuffleNode>(&d.letters)) letter->readingIndex = index++;
    }
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    const int32_t n = lstCount(&d.letters);
    if (n > 0) {
        const double count = static_cast<double>(n);
        // A list arranged for the other phase (fields rendered straight from
        // one phase into the other) is arranged again, like a first field.
        if (d.pageField < d.inSpan) {
            if (!d.rateKnown || d.arrangedFor != InOrder) {
                arrangeFor(d, n, InOrder);
                d.letterRate = count / static_cast<double>(d.inSpan);
                d.rateKnown = true;
            }
            d.shownCount = static_cast<double>(d.pageField) * d.letterRate;
            if (d.shownCount >= count) d.shownCount = count;
        } else if (d.pageField > cg::wrapSub(d.pagePeriod, d.outSpan)) {
            if (!d.rateKnown || d.arrangedFor != OutOrder) {
                arrangeFor(d, n, OutOrder);
                d.letterRate = count / static_cast<double>(d.outSpan);
                d.rateKnown = true;
            }
            const int32_t k = cg::wrapSub(d.pageField, cg::wrapSub(d.pagePeriod, d.outSpan));
            d.shownCount = count - static_cast<double>(k) * d.letterRate;
            if (d.shownCount < 0.0) d.shownCount = 0.0;
        } else {
            // Between the phases the page shows the order it has when
            // rendered in order: the in order, or reading order when there is
            // no in phase.
            arrangeFor(d, n, d.inSpan > 0 ? InOrder : ReadingOrder);
            d.shownCount = count;
            d.rateKnown = false;
        }
    }

    const int32_t shown = n > 0 ? static_cast<int32_t>(d.shownCount) : 0;
    int32_t drawn = 0;
    for (ShuffleNode* letter : cg::nodes<ShuffleNode>(&d.letters)) {
        if (drawn++ >= shown) break;
        cg::draw(&letter->element, field, 1.0, mode);
    }
    return opPutField(field);
}

void cleanup(GlyphShuffleData& d) {
    cg::cleanupPages(pages(d));
    d.rateKnown = false;
    d.arrangedFor = ReadingOrder;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphShuffleData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
