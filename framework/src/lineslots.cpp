/*
 * Times lines that enter one after another in slots of equal length and leave together at the
 * page's end. exitSpanFor must come first, as lineStepFor fits the slots into what the exit
 * leaves.
 */
#include "cg/lineslots.h"

#include "cg/operator.h"

namespace cg {

int32_t exitSpanFor(int32_t phaseTime, int32_t pagePeriod) {
    const int32_t span = wrapMul(2, phaseTime);
    return span > pagePeriod ? pagePeriod : span;
}

int32_t lineStepFor(int32_t n, int32_t lineTime, int32_t pagePeriod, int32_t exitSpan) {
    int32_t step = wrapMul(2, lineTime);
    if (step <= 0) step = 1;
    const int32_t slots = wrapAdd(n, 1);
    // With n = 4, step 20, exit 20 and period 100, 5 * 20 + 20 exceeds 100, so step becomes 80 / 5
    // = 16.
    if (wrapAdd(wrapMul(slots, step), exitSpan) > pagePeriod) {
        step = wrapSub(pagePeriod, exitSpan);
        if (step <= 1) {
            step = 1;
        } else {
            step /= slots;
            if (step < 1) step = 1;
        }
    }
    return step;
}

int32_t linesStarted(int32_t f, int32_t s, int32_t n) {
    const int32_t started = f / s + 1;
    return started > n ? n : started;
}

SlotPhase slotPhase(int32_t i, int32_t f, int32_t s, int32_t pagePeriod, int32_t exitSpan) {
    const int32_t slotStart = i * s;
    // Entry is tested before exit, so a line still in its slot keeps rising from 0.
    if (slotStart <= f && f - slotStart < s)
        return {static_cast<double>(f - slotStart) / static_cast<double>(s), true};
    if (f >= wrapSub(pagePeriod, exitSpan))
        return {static_cast<double>(pagePeriod - f) / static_cast<double>(exitSpan), true};
    return {1.0, false};
}

}  // namespace cg
