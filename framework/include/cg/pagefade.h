// The in and out phases of a page as a whole: the page fades in over the
// first fields of its share and out over the last ones, growing or shrinking
// on the way. Shared by the page flash, burst and zoom.
#ifndef CG_PAGEFADE_H
#define CG_PAGEFADE_H

#include <stdint.h>

namespace cg {

// Phase spans from two durations in frames: each doubled and cut to the page
// period; when the two together exceed the page period, each becomes half of
// it (signed division).
void fadeSpans(int32_t inTime, int32_t outTime, int32_t pagePeriod, int32_t& inSpan,
               int32_t& outSpan);

struct PhaseLook {
    double opacity;
    double scale;
};

// The look of a page's elements on field f of the page (quotients in double
// precision):
// - in phase, f < inSpan: opacity f / inSpan; scale the same when `growIn`,
//   else 1.0;
// - out phase, f > pagePeriod - outSpan, with k = f - (pagePeriod - outSpan):
//   opacity (pagePeriod - f) / outSpan, scale k * growth / outSpan + 1.0;
// - otherwise opacity and scale 1.0.
PhaseLook pagePhase(int32_t f, int32_t pagePeriod, int32_t inSpan, int32_t outSpan, bool growIn,
                    double growth);

}  // namespace cg

#endif  // CG_PAGEFADE_H
