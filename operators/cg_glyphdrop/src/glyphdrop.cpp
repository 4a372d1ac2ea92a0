// Falling letters: on every page the characters drop into place one after
// another in reading order, starting just above the picture area and
// accelerating until they reach their own positions; the page stands; at its
// end they fall away one after another, accelerating from rest, down past the
// bottom of the picture. The box backgrounds stand unmoved for the whole page.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"
#include "cg/truncate.h"

namespace {

const cg::Module kModule = {"src\\glyphdrop", 0x48f};
const char kIdent[] = "$Id: glyphdrop.cpp,v 2.0 2004/03/23 11:42:17 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300   25       one character's fall
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);

struct GlyphDropData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's fall, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphDropData) == 52, "private size of the 32-bit host");
#endif

// Letters and boxes share this layout; boxes use only the element part. x and
// y are a letter's home position.
struct DropNode {
    cg::ElementNode element;
    int32_t currentY;  // 1/64 field line, the position of the last compose
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(GlyphDropData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &letterTime});

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(DropNode), sizeof(DropNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphDropData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphDropData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

// The distance fallen after t of T fields, a quadratic ease from rest:
// trunc((way / T²) × t²), the squares as integers, the rest in double.
int32_t fallen(int32_t way, int32_t t, int32_t T) {
    const double T2 = static_cast<double>(cg::wrapMul(T, T));
    const double t2 = static_cast<double>(cg::wrapMul(t, t));
    return cg::truncToInt32((static_cast<double>(way) / T2) * t2);
}

// Vertical position of a letter on field f of the page; false when it is not
// drawn. `charLines` is the letter image's area height.
bool letterY(const DropNode& letter, int32_t f, const OpImage& field, int32_t charLines,
             int32_t& y) {
    const cg::StaggerWindow& w = letter.window;
    const int32_t home = letter.element.y;
    y = home;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        // From charLines lines above the top of the picture area down to home.
        const int32_t T = cg::wrapAdd(cg::wrapSub(w.inEnd, w.inStart), 1);
        const int32_t t = cg::wrapSub(f, w.inStart);
        const int32_t start = cg::wrapSub(cg::wrapMul(field.areaY, 64), cg::wrapMul(charLines, 64));
        y = cg::wrapSub(start, fallen(cg::wrapSub(start, home), t, T));
    } else if (f >= w.outStart) {
        // From home down to charLines lines past the picture's height.
        const int32_t T = cg::wrapAdd(cg::wrapSub(w.outEnd, w.outStart), 1);
        const int32_t t = cg::wrapSub(f, w.outStart);
        const int32_t target = cg::wrapMul(cg::wrapAdd(charLines, field.areaHeight), 64);
        y = cg::wrapAdd(home, fallen(cg::wrapSub(target, home), t, T));
    }
    return true;
}

int32_t render(const OperatorContext& ctx, GlyphDropData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Letters left over from a build that failed part-way (a box image or box
    // node that could not be made) still fall on the following fields of the
    // page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.letters, &DropNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (DropNode* letter : cg::nodes<DropNode>(&d.letters)) {
        OpImage* image = letter->element.image;
        const int32_t charLines = image != nullptr ? image->areaHeight : 0;
        if (!letterY(*letter, d.pageField, *field, charLines, letter->currentY)) continue;
        if (image == nullptr) continue;
        fxComposeSP(image, field, letter->element.x / 64.0, letter->currentY / 64.0, 1.0, mode);
    }
    return opPutField(field);
}

void cleanup(GlyphDropData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphDropData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
