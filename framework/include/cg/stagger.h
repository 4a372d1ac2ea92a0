// Staggered element timing: the fields of a page in which one element of a
// list makes its entry and its exit transition.
#ifndef CG_STAGGER_H
#define CG_STAGGER_H

#include <stdint.h>

#include "cg/elements.h"

namespace cg {

struct StaggerWindow {
    int32_t inStart;
    int32_t inEnd;
    int32_t outStart;
    int32_t outEnd;
};

enum class StaggerEntry {
    Any,   // entries start on any field
    Even   // each entry start is rounded down to an even field
};

// The phase span S of a page: twice the phase time in frames, but never more
// than half of the page (when four times the phase time exceeds the page).
int32_t phaseSpan(int32_t phaseTime, int32_t pagePeriod);
// The element span D: twice the element's time in frames, at most S.
int32_t elementSpan(int32_t elementTime, int32_t phaseSpan);

// Window of element i of n, with P fields per page, all entries within the
// first S fields (phase span) and each transition D fields long.
StaggerWindow staggerWindow(int32_t i, int32_t n, int32_t P, int32_t S, int32_t D,
                            StaggerEntry entry = StaggerEntry::Any);

// Computes the window of every node of a list, in list order, into the
// window member of the effect's node.
template <class Node>
void staggerList(const LstList* list, StaggerWindow Node::*window, int32_t P, int32_t S,
                 int32_t D, StaggerEntry entry = StaggerEntry::Any) {
    const int32_t n = lstCount(list);
    int32_t i = 0;
    for (Node* node : nodes<Node>(list)) node->*window = staggerWindow(i++, n, P, S, D, entry);
}

}  // namespace cg

#endif  // CG_STAGGER_H
