// Lines that come in one after another, each in a slot of its own, and leave
// together in a common exit at the end of the page.
#ifndef CG_LINESLOTS_H
#define CG_LINESLOTS_H

#include <stdint.h>

namespace cg {

// The common exit: twice phaseTime fields, at most the page.
int32_t exitSpanFor(int32_t phaseTime, int32_t pagePeriod);

// The slot of one line for a page of n lines: twice lineTime (at least one
// field), shortened when n + 1 such slots and the exit do not fit into the
// page, so that the room before the exit is shared among n + 1 slots (at
// least one field each).
int32_t lineStepFor(int32_t n, int32_t lineTime, int32_t pagePeriod, int32_t exitSpan);

// How many of n lines have begun their slot at field f, with slots of s
// fields: f / s + 1, at most n.
int32_t linesStarted(int32_t f, int32_t s, int32_t n);

// Where line i stands at field f: within its own slot, t is the share of the
// slot gone, (f - slotStart) / s; in the exit, the share of the exit still
// to come, (pagePeriod - f) / exitSpan; between the two, t is 1.0 and the
// line is not moving.
struct SlotPhase {
    double t;
    bool moving;
};
SlotPhase slotPhase(int32_t i, int32_t f, int32_t s, int32_t pagePeriod, int32_t exitSpan);

}  // namespace cg

#endif  // CG_LINESLOTS_H
