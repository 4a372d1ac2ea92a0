/*
 * Divides a page's period into fade in, hold and fade out, and turns a field f of it into a level
 * and a size factor.
 */
#include "cg/pagefade.h"

#include "cg/operator.h"

namespace cg {

void fadeSpans(int32_t inTime, int32_t outTime, int32_t pagePeriod, int32_t& inSpan,
               int32_t& outSpan) {
    inSpan = wrapMul(2, inTime);
    outSpan = wrapMul(2, outTime);
    if (inSpan > pagePeriod) inSpan = pagePeriod;
    if (outSpan > pagePeriod) outSpan = pagePeriod;
    // Times 10 and 30 in a period of 60 give 20 and 60, which overlap, so both become 30.
    if (static_cast<int64_t>(inSpan) + outSpan > pagePeriod) {
        inSpan = pagePeriod / 2;
        outSpan = pagePeriod / 2;
    }
}

PhaseLook pagePhase(int32_t f, int32_t pagePeriod, int32_t inSpan, int32_t outSpan, bool growIn,
                    double growth) {
    if (f < inSpan) {
        const double a = static_cast<double>(f) / static_cast<double>(inSpan);
        return PhaseLook{a, growIn ? a : 1.0};
    }
    const int32_t outStart = wrapSub(pagePeriod, outSpan);
    // Strict, so an outSpan of 0 is not divided by while f stays within pagePeriod.
    if (f > outStart) {
        const int32_t k = wrapSub(f, outStart);
        const double span = static_cast<double>(outSpan);
        return PhaseLook{static_cast<double>(wrapSub(pagePeriod, f)) / span,
                         static_cast<double>(k) * growth / span + 1.0};
    }
    return PhaseLook{1.0, 1.0};
}

}  // namespace cg
