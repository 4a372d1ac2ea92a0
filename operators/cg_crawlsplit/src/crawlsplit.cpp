// Split crawl: the characters of the title's first page move from right to
// left across the field over the whole clip, each box on its own. Every box
// starts with its left edge at the field's right edge on the clip's first
// field and has just left through the left edge when the clip ends, so a wide
// box moves faster than a narrow one. Boxes keep their vertical place; only
// characters are drawn, at full opacity, and a character's image exists only
// while it is on the field.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/roll.h"

namespace {

const cg::Module kModule = {"src\\crawlsplit", 0x49c};
const char kIdent[] = "$Id: crawlsplit.cpp,v 0.1 2004/06/02 10:12:44 cgbuild Exp cgbuild $";

// No parameters.

struct CrawlSplitData {
    LstList letters;      // CrawlLetter nodes, reading order of the first page
    int32_t clipLength;   // fields; 0 while no setup has succeeded
    int32_t clipField;    // index of the rendered field within the clip
    int32_t fieldWidth;   // pixels
    void* title;
    uint8_t reserved[8];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(CrawlSplitData) == 40, "private size of the 32-bit host");
#endif

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 0xd2, sizeof(CrawlSplitData));

int32_t setup(const OperatorContext& ctx, CrawlSplitData& d) {
    lstInit(&d.letters);
    // The record is host memory: every field gets a defined value, and a
    // refused setup leaves no clip length, so that a render after it is
    // refused instead of dividing by it.
    d.clipLength = 0;
    d.clipField = 0;
    d.fieldWidth = 0;
    d.title = nullptr;
    for (uint8_t& b : d.reserved) b = 0;

    // The field width is the one setup finds.
    const cg::CrawlPlan plan = {sizeof(cg::CrawlLetter), 0, cg::CrawlTravel::PerBox,
                                /*fromBoxX*/ false, /*widthFactor*/ 1, nullptr};
    if (!cg::setupCrawl(ctx, cg::clipOf(d), &d.fieldWidth, &d.letters, plan, CG_SITE)) return -1;
    return 0;
}

int32_t render(const OperatorContext& ctx, CrawlSplitData& d) {
    if (!cg::enterClip(ctx, cg::clipOf(d), CG_SITE)) return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::CrawlLetter* letter = cg::firstNode<cg::CrawlLetter>(&d.letters);
    while (letter != nullptr) {
        cg::CrawlLetter* next = cg::nextNode(letter);
        const int64_t shift = cg::clipProgress(letter->travel, d.clipField, d.clipLength);
        const OpImage* image = cg::crawlImage(letter, shift, d.fieldWidth, CG_SITE);
        if (image != nullptr) {
            const double x = static_cast<double>(static_cast<int64_t>(letter->left) - shift) / 64.0;
            const double y = (letter->boxTop / 64.0 + image->offsetY) * 0.5;
            fxComposeSP(image, field, x, y, 1.0, mode);
        }
        if (cg::crawlAborted(&d.letters)) break;
        letter = next;
    }
    return opPutField(field);
}

void cleanup(CrawlSplitData& d) {
    cg::releaseCrawl(&d.letters);
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<CrawlSplitData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
