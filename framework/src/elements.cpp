#include "cg/elements.h"

#include <cstdlib>

#include "cg/append.h"

namespace cg {

// ---- Node memory -----------------------------------------------------------

namespace {
int32_t g_failCountdown = 0;  // 0: no allocation fails
int32_t g_liveNodes = 0;

// Native builds also tell the stand-in host about every node, so that a host
// that loads the plug-in as a library can make an allocation fail and see the
// nodes left alive. The real host has no such calls: the Windows plug-ins
// import nothing beyond the host calls of the contract.
#if !defined(_WIN32)
extern "C" int cghostFaultHit(const char* function);
extern "C" void cghostNodeCount(int32_t delta);
bool hostRefusesNode() { return cghostFaultHit("node") != 0; }
void hostCountsNode(int32_t delta) { cghostNodeCount(delta); }
#else
bool hostRefusesNode() { return false; }
void hostCountsNode(int32_t) {}
#endif
}  // namespace

void* allocNode(size_t size) {
    if (g_failCountdown > 0 && --g_failCountdown == 0) return nullptr;
    if (hostRefusesNode()) return nullptr;
    void* node = std::calloc(1, size);
    if (node != nullptr) {
        ++g_liveNodes;
        hostCountsNode(1);
    }
    return node;
}

void freeNode(void* node) {
    if (node == nullptr) return;
    --g_liveNodes;
    hostCountsNode(-1);
    std::free(node);
}

void failNodeAllocation(int32_t nth) { g_failCountdown = nth > 0 ? nth : 0; }

int32_t liveNodeCount() { return g_liveNodes; }

// ---- Page cycle ------------------------------------------------------------

int32_t setupPages(const OperatorContext& ctx, const Pages& pages, const Site& site,
                   int32_t shortSeverity) {
    *pages.currentPage = -1;
    if (pages.text != nullptr) lstInit(pages.text);
    lstInit(pages.boxes);
    // A failed setup leaves no usable page period, so that a render that
    // follows it is refused instead of dividing by garbage.
    *pages.pagePeriod = 0;
    if (ctx.title == nullptr) {
        log(site, 3);
        return -1;
    }
    const uint32_t count = tlTitlePageCount(ctx.title);
    if (count == 0) {
        log(site, shortSeverity);
        return -1;
    }
    *pages.pagePeriod = static_cast<int32_t>(ctx.length / count);
    if (*pages.pagePeriod < 1) {
        *pages.pagePeriod = 0;
        log(site, shortSeverity);
        return -1;
    }
    return 0;
}

uint32_t pageOfField(uint32_t position, int32_t pagePeriod) {
    return position / static_cast<uint32_t>(pagePeriod) + 1u;
}

int32_t fieldInPage(uint32_t position, int32_t pagePeriod) {
    return static_cast<int32_t>(position % static_cast<uint32_t>(pagePeriod));
}

TlPage* walkToPage(void* title, uint32_t page) {
    TlPage* p = nullptr;
    for (uint32_t k = 0; k < page; ++k) {
        p = tlNextPage(static_cast<TlTitle*>(title), p);
        if (p == nullptr) return nullptr;  // fewer pages: starting over is not a walk
    }
    return p;
}

PageState enterPage(const OperatorContext& ctx, const Pages& pages, const BuildPlan& plan,
                    const Site& site) {
    const int32_t period = *pages.pagePeriod;
    if (period < 1) {  // no successful setup
        log(site, 3);
        return PageState::Refused;
    }
    *pages.pageField = fieldInPage(ctx.position, period);
    const int32_t page = static_cast<int32_t>(pageOfField(ctx.position, period));
    if (page == *pages.currentPage) return PageState::Same;

    *pages.currentPage = page;
    releaseElements(pages);
    TlPage* p = walkToPage(ctx.title, static_cast<uint32_t>(page));
    if (p == nullptr) {
        if (plan.logMissingPage) log(site, 3);
        return PageState::Missing;
    }
    return buildPage(p, pages, plan, site) ? PageState::Built : PageState::Failed;
}

// ---- Building --------------------------------------------------------------

namespace {

// Text element of a run of characters of a line: node first, then its image.
// On failure everything is released and false returned (logged).
bool addTextElement(TlLine* line, int32_t first, int32_t count, int32_t boxX, int32_t boxY,
                    const Pages& pages, const BuildPlan& plan, const Site& site) {
    auto release = [](const void* context) {
        releaseElements(*static_cast<const Pages*>(context));
    };
    ElementNode* node = appendLineElement(pages.text, line, first, count, boxX, boxY,
                                          plan.textNodeSize, site, release, &pages);
    if (node == nullptr) return false;
    if (plan.initText != nullptr) plan.initText(node);
    return true;
}

// Form A: every non-empty line of the box drawn into the box image.
bool drawLinesIntoBox(TlBox* box, OpImage* boxImage, const Pages& pages, const BuildPlan& plan,
                      const Site& site) {
    for (TlLine* line = tlNextLine(box, nullptr); line != nullptr; line = tlNextLine(box, line)) {
        const int32_t count = tlLineCharCount(line);
        if (count <= 0) continue;
        OpImage* image = tlCreateLineImage(line, 0, count, 0);
        if (image == nullptr) {
            switch (plan.lineImageFailure) {
            case LineImageFailure::Skip: continue;
            case LineImageFailure::SkipLogged: log(site, 4); continue;
            case LineImageFailure::Fail:
                releaseElements(pages);
                log(site, 3);
                return false;
            }
        }
        fxComposeSP(image, boxImage, static_cast<double>(image->offsetX),
                    static_cast<double>(image->offsetY), 1.0, FxModeSameLines);
        tlFreeLineImage(image);
        opChkAbort();  // polls while building do not stop the build
    }
    return true;
}

}  // namespace

bool buildPage(TlPage* page, const Pages& pages, const BuildPlan& plan, const Site& site) {
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        ElementNode* boxNode = nullptr;
        if (!plan.backgroundBoxesOnly || (tlBoxFlags(box) & TlBoxHasBackground) != 0) {
            boxNode = appendBoxElement(pages.boxes, box, plan.boxNodeSize, site);
            if (boxNode == nullptr) return false;  // what was built so far stays in the lists
            if (plan.initBox != nullptr) plan.initBox(boxNode);
        }

        switch (plan.form) {
        case Form::A:
            if (boxNode != nullptr && !drawLinesIntoBox(box, boxNode->image, pages, plan, site))
                return false;
            break;
        case Form::B:
            for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
                 line = tlNextLine(box, line)) {
                const int32_t count = tlLineCharCount(line);
                if (count <= 0) continue;
                if (!addTextElement(line, 0, count, boxX, boxY, pages, plan, site)) return false;
            }
            break;
        case Form::C:
            for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
                 line = tlNextLine(box, line)) {
                // The count is read again before every letter.
                for (int32_t i = 0; i < tlLineCharCount(line); ++i) {
                    if (!addTextElement(line, i, 1, boxX, boxY, pages, plan, site)) return false;
                }
            }
            break;
        }
    }
    return true;
}

void releaseList(LstList* list, bool boxImages) {
    for (LstNode* n = lstRemHead(list); n != nullptr; n = lstRemHead(list)) {
        auto* node = reinterpret_cast<ElementNode*>(n);
        if (node->image != nullptr) {
            if (boxImages)
                tlFreeBoxImage(node->image);
            else
                tlFreeLineImage(node->image);
            node->image = nullptr;
        }
        freeNode(node);
    }
}

void releaseElements(const Pages& pages) {
    if (pages.text != nullptr) releaseList(pages.text, false);
    releaseList(pages.boxes, true);
}

void cleanupPages(const Pages& pages) {
    releaseElements(pages);
    *pages.currentPage = -1;
}

// ---- Drawing ---------------------------------------------------------------

int32_t composeMode(const OperatorContext& ctx) {
    return (ctx.flags & 2u) != 0 ? FxModeFieldSharp : FxModeField;
}

void draw(const ElementNode* node, OpImage* field, double opacity, int32_t mode) {
    if (node->image == nullptr) return;
    fxComposeSP(node->image, field, node->x / 64.0, node->y / 64.0, opacity, mode);
}

void drawScaled(const ElementNode* node, OpImage* field, double x, double y, double w, double h,
                double opacity, int32_t mode) {
    if (node->image == nullptr) return;
    fxScaleSP(node->image, field, x, y, w, h, opacity, mode);
}

void drawAll(const LstList* list, OpImage* field, double opacity, int32_t mode) {
    for (ElementNode* node : nodes<ElementNode>(list)) draw(node, field, opacity, mode);
}

bool abortRequested(const Pages& pages) {
    if (opChkAbort() == 0) return false;
    releaseElements(pages);
    *pages.currentPage = -1;
    return true;
}

}  // namespace cg
