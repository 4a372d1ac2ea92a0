// Pushed pages: whole pages travel across the picture in one of eight
// directions. The first page slides in from the side opposite the direction
// and stands; then it is pushed out while the next page slides in behind it,
// the two travelling together; the last page finally slides out. The clip is
// laid out at setup as a schedule of moves and holds, and the elements of up
// to two pages are kept at once, each tagged with its page.

#include "cg/append.h"
#include "cg/elements.h"
#include "cg/operator.h"

namespace {

const cg::Module kModule = {"src\\sheetshove", 0x484};
const char kIdent[] = "$Id: sheetshove.cpp,v 2.0 2004/03/18 14:27:09 cgbuild Exp cgbuild $";

// Parameters.
//   slot  name       label  kind             default  use
//   1     phaseTime  0x1c3  range 0..300 fr. 25       each move (read at setup)
//   2     direction  0x98   directions 1..8  index 0  direction (read every field)
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
CG_CHOICE_PARAM(direction, 0x98, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8);

// What a page does during one stretch of the clip.
enum : uint8_t { StepEnd = 0, StepMoveIn = 1, StepStand = 2, StepMoveOut = 3 };
enum : uint8_t { NoPageB = 0 };

struct ShoveStep {
    int32_t start;  // first field
    int32_t span;   // fields
    uint8_t kind;   // page A: end of the schedule, moves in, stands, moves out
    uint8_t pageA;  // zero-based
    uint8_t kindB;  // page B: none, or moves in
    uint8_t pageB;
};

struct SheetShoveData {
    LstList letters;  // of the pages in use
    LstList boxes;
    int32_t holdSpan;  // fields each page stands
    int32_t moveSpan;  // fields each move takes
    ShoveStep* schedule;
    void* title;
    uint8_t reserved[8];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SheetShoveData) == 56, "private size of the 32-bit host");
#endif

struct ShoveNode {
    cg::ElementNode element;
    int32_t page;  // zero-based page the element belongs to
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(SheetShoveData),
                                       cg::Param{1, &phaseTime},
                                       cg::Param{2, &direction.descriptor});

void releaseAll(SheetShoveData& d) {
    cg::releaseList(&d.letters, false);
    cg::releaseList(&d.boxes, true);
}

int32_t setup(const OperatorContext& ctx, SheetShoveData& d) {
    lstInit(&d.letters);
    lstInit(&d.boxes);
    d.schedule = nullptr;
    d.title = ctx.title;
    for (uint8_t& b : d.reserved) b = 0;
    if (d.title == nullptr) {
        CG_LOG(3);
        return -1;
    }
    const uint32_t pages = tlTitlePageCount(d.title);
    if (pages == 0) {
        CG_LOG(3);
        return -1;
    }
    const int32_t moves = cg::wrapAdd(static_cast<int32_t>(pages), 1);  // N + 1
    d.moveSpan = cg::wrapMul(2, phaseTime.value);
    if (cg::wrapMul(moves, d.moveSpan) > static_cast<int32_t>(ctx.length))
        d.moveSpan = static_cast<int32_t>(ctx.length / static_cast<uint32_t>(moves));
    if (d.moveSpan < 1) d.moveSpan = 1;

    // The moves of a clip shorter than N + 1 fields leave no room to stand:
    // no hold, instead of a wrapped-around hold of some two billion fields.
    const uint32_t moving = static_cast<uint32_t>(moves) * static_cast<uint32_t>(d.moveSpan);
    d.holdSpan = moving > ctx.length ? 0
                                     : static_cast<int32_t>((ctx.length - moving) / pages);

    const uint64_t steps = 2 * static_cast<uint64_t>(pages) + 2;
    const uint64_t bytes = steps * sizeof(ShoveStep);
    if (bytes == static_cast<size_t>(bytes))
        d.schedule = static_cast<ShoveStep*>(cg::allocNode(static_cast<size_t>(bytes)));
    if (d.schedule == nullptr) {
        CG_LOG(3);
        return -1;
    }

    ShoveStep* s = d.schedule;
    int32_t pos = 0;
    auto add = [&](int32_t span, uint8_t kind, uint32_t page, uint8_t kindB, uint32_t pageB) {
        *s++ = ShoveStep{pos, span, kind, static_cast<uint8_t>(page), kindB,
                         static_cast<uint8_t>(pageB)};
        pos = cg::wrapAdd(pos, span);
    };
    add(d.moveSpan, StepMoveIn, 0, NoPageB, 0);
    for (uint32_t k = 0; k + 1 < pages; ++k) {
        if (d.holdSpan > 0) add(d.holdSpan, StepStand, k, NoPageB, 0);
        add(d.moveSpan, StepMoveOut, k, StepMoveIn, k + 1);
    }
    if (d.holdSpan > 0) add(d.holdSpan, StepStand, pages - 1, NoPageB, 0);
    add(d.moveSpan, StepMoveOut, pages - 1, NoPageB, 0);
    // The step after the last keeps kind 0 and ends the schedule.
    return 0;
}

// The step a field belongs to: the last whose start is at or before it; fields
// past the end belong to the last step, fields before every start (a position
// that reads as negative) to the first.
const ShoveStep* stepOf(const ShoveStep* schedule, int32_t position) {
    const ShoveStep* s = schedule;
    while (s->kind != StepEnd) ++s;
    while (s != schedule) {
        --s;
        if (s->start <= position) return s;
    }
    return schedule;
}

// ---- Pages present ----------------------------------------------------------

// Builds page k: its boxes and letters, each tagged with k. Failures are
// logged here; elements built before one stay, except after a missing letter
// image, which releases them all.
bool buildPage(SheetShoveData& d, int32_t k) {
    if (k < 0) {
        CG_LOG(3);
        return false;
    }
    TlPage* page = cg::walkToPage(d.title, static_cast<uint32_t>(k) + 1u);
    if (page == nullptr) {
        CG_LOG(3);
        return false;
    }
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        auto* boxNode = cg::appendBox<ShoveNode>(&d.boxes, box, CG_SITE);
        if (boxNode == nullptr) return false;
        boxNode->page = k;

        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            for (int32_t i = 0; i < tlLineCharCount(line); ++i) {
                auto* node = static_cast<ShoveNode*>(cg::allocNode(sizeof(ShoveNode)));
                if (node == nullptr) {
                    CG_LOG(3);
                    return false;  // what was built stays
                }
                OpImage* letter = tlCreateLineImage(line, i, 1, 0);
                if (letter == nullptr) {
                    CG_LOG(3);
                    cg::freeNode(node);
                    releaseAll(d);
                    return false;
                }
                node->element.image = letter;
                node->element.x = cg::wrapAdd(boxX, cg::wrapMul(letter->offsetX, 64));
                node->element.y = cg::wrapAdd(boxY / 2, cg::wrapMul(letter->offsetY, 64) / 2);
                node->page = k;
                lstAddTail(&d.letters, &node->element.link);
            }
        }
    }
    return true;
}

// Frees every node of a list whose page is neither a nor b.
void dropOtherPages(LstList* list, bool boxImages, int32_t a, int32_t b) {
    ShoveNode* n = cg::firstNode<ShoveNode>(list);
    while (n != nullptr) {
        ShoveNode* next = cg::nextNode(n);
        if (n->page != a && n->page != b) {
            if (n->element.image != nullptr) {
                if (boxImages)
                    tlFreeBoxImage(n->element.image);
                else
                    tlFreeLineImage(n->element.image);
                n->element.image = nullptr;
            }
            lstRemove(list, &n->element.link);
            cg::freeNode(n);
        }
        n = next;
    }
}

bool present(const SheetShoveData& d, int32_t page) {
    for (ShoveNode* n : cg::nodes<ShoveNode>(&d.letters))
        if (n->page == page) return true;
    for (ShoveNode* n : cg::nodes<ShoveNode>(&d.boxes))
        if (n->page == page) return true;
    return false;
}

bool makePresent(SheetShoveData& d, const ShoveStep& step) {
    const int32_t a = step.pageA;
    const int32_t b = step.kindB != NoPageB ? step.pageB : -1;
    dropOtherPages(&d.letters, false, a, b);
    dropOtherPages(&d.boxes, true, a, b);
    if (!present(d, a) && !buildPage(d, a)) return false;
    if (b != -1 && !present(d, b) && !buildPage(d, b)) return false;
    return true;
}

// ---- Motion -----------------------------------------------------------------

struct Offset {
    double dx, dy;
};

// The move-in vector of each direction index (up, up and right, right, down
// and right, down, down and left, left, up and left), in field widths and
// heights; the move-out vector is its opposite. Positive dx right, dy down.
const int8_t kMoveIn[8][2] = {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1},
                              {0, -1}, {1, -1}, {1, 0},  {1, 1}};

Offset motion(int32_t choice, bool moveIn, int32_t t, int32_t L, int32_t W, int32_t H) {
    if (choice < 0 || choice > 7) return Offset{0.0, 0.0};
    const int32_t sign = moveIn ? 1 : -1;
    const int32_t vx = kMoveIn[choice][0] * sign * W;
    const int32_t vy = kMoveIn[choice][1] * sign * H;
    const double factor = static_cast<double>(moveIn ? cg::wrapSub(L, t) : t);
    return Offset{static_cast<double>(vx) * factor / static_cast<double>(L),
                  static_cast<double>(vy) * factor / static_cast<double>(L)};
}

// ---- Render -----------------------------------------------------------------

int32_t render(const OperatorContext& ctx, SheetShoveData& d) {
    if (d.title == nullptr || d.schedule == nullptr) {
        CG_LOG(3);
        return -1;
    }
    const int32_t position = static_cast<int32_t>(ctx.position);
    const ShoveStep& step = *stepOf(d.schedule, position);
    if (!makePresent(d, step)) {
        CG_LOG(3);
        return -1;
    }
    const int32_t a = step.pageA;
    const int32_t b = step.kindB != NoPageB ? step.pageB : -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t t = cg::wrapSub(position, step.start);
    const int32_t L = step.span;
    const int32_t W = field->areaWidth;
    const int32_t H = field->areaHeight;
    const int32_t choice = direction.descriptor.value;
    Offset offA{0.0, 0.0};
    if (step.kind == StepMoveIn) offA = motion(choice, true, t, L, W, H);
    if (step.kind == StepMoveOut) offA = motion(choice, false, t, L, W, H);
    Offset offB{0.0, 0.0};
    if (step.kindB == StepMoveIn) offB = motion(choice, true, t, L, W, H);

    const int32_t mode = cg::composeMode(ctx);
    for (const LstList* list : {&d.boxes, &d.letters}) {
        for (ShoveNode* n : cg::nodes<ShoveNode>(list)) {
            if (n->element.image == nullptr) continue;
            const Offset o = n->page == b ? offB : n->page == a ? offA : Offset{0.0, 0.0};
            fxComposeSP(n->element.image, field, n->element.x / 64.0 + o.dx,
                        n->element.y / 64.0 + o.dy, 1.0, mode);
        }
    }
    return opPutField(field);
}

void cleanup(SheetShoveData& d) {
    cg::freeNode(d.schedule);
    d.schedule = nullptr;
    releaseAll(d);
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<SheetShoveData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
