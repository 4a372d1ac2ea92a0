// Title elements and the page cycle: element nodes and their lists, the three
// building forms, releasing, drawing and the abort rule shared by every
// page-cycled operator.
#ifndef CG_ELEMENTS_H
#define CG_ELEMENTS_H

#include <stddef.h>
#include <stdint.h>

#include "cg/host.h"
#include "cg/operator.h"

namespace cg {

// One title element. Effects put this first in their own node record and add
// their fields behind it. x is in 1/64 pixel, y in 1/64 field line.
struct ElementNode {
    LstNode link;
    OpImage* image;  // may be null; such a node is never drawn
    int32_t x;
    int32_t y;
};

// ---- Node memory -----------------------------------------------------------

// Every element node comes from here: zero-filled heap memory, or null.
void* allocNode(size_t size);
void freeNode(void* node);

// Test control: make the nth allocation from now on fail (0: none fails), and
// the number of nodes allocated and not yet freed.
void failNodeAllocation(int32_t nth);
int32_t liveNodeCount();

// ---- List walking ----------------------------------------------------------

template <class Node>
Node* firstNode(const LstList* list) {
    return reinterpret_cast<Node*>(lstFirst(list));
}
template <class Node>
Node* nextNode(const Node* node) {
    return reinterpret_cast<Node*>(lstNext(reinterpret_cast<const LstNode*>(node)));
}

// Range over the nodes of a list: for (auto* n : nodes<MyNode>(&data.letters)).
template <class Node>
struct NodeRange {
    const LstList* list;
    struct Iter {
        Node* n;
        Node* operator*() const { return n; }
        Iter& operator++() {
            n = nextNode(n);
            return *this;
        }
        bool operator!=(const Iter& o) const { return n != o.n; }
    };
    Iter begin() const { return Iter{firstNode<Node>(list)}; }
    Iter end() const { return Iter{nullptr}; }
};
template <class Node>
NodeRange<Node> nodes(const LstList* list) {
    return NodeRange<Node>{list};
}

// ---- The page cycle --------------------------------------------------------

// The page-cycle fields and element lists of a private record. `text` is the
// letters or lines list (null for effects that keep only boxes).
struct Pages {
    LstList* text;
    LstList* boxes;
    int32_t* currentPage;
    int32_t* pagePeriod;
    int32_t* pageField;
};

// The view of a private record whose page-cycle fields carry the usual names
// (currentPage, pagePeriod, pageField, boxes); `text` is its letters or lines.
template <class Data>
Pages pagesOf(Data& d, LstList* text) {
    return Pages{text, &d.boxes, &d.currentPage, &d.pagePeriod, &d.pageField};
}

// Common setup: currentPage -1, both lists initialised (text first), then the
// title and the page period checked. No title: severity 3. No pages, or fewer
// fields than pages: `shortSeverity`. Returns 0 or -1.
int32_t setupPages(const OperatorContext& ctx, const Pages& pages, const Site& site,
                   int32_t shortSeverity = 3);

// The page number of a field (from 1) and its index within the page, with
// unsigned division of the position.
uint32_t pageOfField(uint32_t position, int32_t pagePeriod);
int32_t fieldInPage(uint32_t position, int32_t pagePeriod);

// Walks from the start of the title to page `page` (from 1); null when the
// title has fewer pages.
TlPage* walkToPage(void* title, uint32_t page);

enum class Form {
    A,  // text drawn into the box images
    B,  // one element per text line
    C   // one element per letter
};

// What form A does with a line image that cannot be made.
enum class LineImageFailure {
    Skip,         // the line is left out of its box
    SkipLogged,   // left out, with a severity-4 log
    Fail          // all elements released, severity 3, the build fails
};

struct BuildPlan {
    Form form;
    size_t textNodeSize;                 // sizeof the effect's letter or line node
    size_t boxNodeSize;                  // sizeof the effect's box node
    void (*initText)(ElementNode* node); // the effect's fields of a new text node
    void (*initBox)(ElementNode* node);  // the effect's fields of a new box node
    bool backgroundBoxesOnly;            // boxes without a background get no element
    LineImageFailure lineImageFailure;   // form A only
    bool logMissingPage;                 // a walk past the last page is logged (3)
};

enum class PageState {
    Same,     // the page's elements are already built
    Built,    // a new page was built
    Missing,  // the page does not exist; the lists are empty
    Failed,   // the build failed part-way (logged); the render returns -1
    Refused   // no successful setup before (logged); the render returns -1
};

// The lists hold the elements of a page built during this render, wholly or,
// after a failure, partly: what was built is still drawn on the next fields.
inline bool pageWasBuilt(PageState s) { return s == PageState::Built || s == PageState::Failed; }
// The render cannot go on and returns -1.
inline bool renderFailed(PageState s) { return s == PageState::Failed || s == PageState::Refused; }

// Render steps 1 and 2: pageField and page number, and on a new page release,
// walk and build. `currentPage` keeps the new number even when the build fails.
PageState enterPage(const OperatorContext& ctx, const Pages& pages, const BuildPlan& plan,
                    const Site& site);

// Builds the elements of one page in the given form (the lists are empty).
// Returns false after a failure, which has been logged.
bool buildPage(TlPage* page, const Pages& pages, const BuildPlan& plan, const Site& site);

// Frees every node of a list and its image (line images for the text list,
// box images for `boxes`).
void releaseList(LstList* list, bool boxImages);
// Releases the text list first, then the boxes.
void releaseElements(const Pages& pages);
// Cleanup of a page-cycled operator: all elements released, no page built.
void cleanupPages(const Pages& pages);

// ---- Drawing ---------------------------------------------------------------

// Compose mode onto fields: 13 when flags bit 1 is set, 5 otherwise.
int32_t composeMode(const OperatorContext& ctx);

// Draws an element at (x / 64.0, y / 64.0) with the given opacity; nothing
// when it has no image.
void draw(const ElementNode* node, OpImage* field, double opacity, int32_t mode);
void drawScaled(const ElementNode* node, OpImage* field, double x, double y, double w, double h,
                double opacity, int32_t mode);
// Draws every node of a list in order at one opacity.
void drawAll(const LstList* list, OpImage* field, double opacity, int32_t mode);

// Polls for an abort after an element was drawn. On an abort the elements are
// released and currentPage set to -1 (the next render rebuilds); returns true.
bool abortRequested(const Pages& pages);

}  // namespace cg

#endif  // CG_ELEMENTS_H
