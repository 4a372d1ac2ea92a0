#include "cg/stagger.h"

namespace cg {

int32_t phaseSpan(int32_t phaseTime, int32_t pagePeriod) {
    if (wrapMul(4, phaseTime) > pagePeriod) return pagePeriod / 2;
    return wrapMul(2, phaseTime);
}

int32_t elementSpan(int32_t elementTime, int32_t phaseSpan) {
    const int32_t span = wrapMul(2, elementTime);
    return span > phaseSpan ? phaseSpan : span;
}

StaggerWindow staggerWindow(int32_t i, int32_t n, int32_t P, int32_t S, int32_t D,
                            StaggerEntry entry) {
    // All steps on 32-bit integers in this order; products wrap rather than
    // overflow so that absurd inputs stay defined.
    const int32_t DN = wrapMul(D, n);
    const int32_t base = wrapSub(P, S < DN ? S : DN);  // first field of the exit phase

    int32_t gap = 0;
    if (n > 1) {
        // Rounded to nearest, halves away from zero; a positive gap (entries
        // that fit into S one after another) is not spread out.
        const double f = static_cast<double>(wrapSub(S, DN)) / static_cast<double>(n - 1);
        const double r = f > 0.0 ? f + 0.5 : f - 0.5;
        // Out of the 32-bit range the conversion gives the most negative
        // value, as the x86 conversion instruction does.
        gap = (r > -2147483648.0 && r < 2147483648.0) ? static_cast<int32_t>(r) : INT32_MIN;
        if (gap > 0) gap = 0;
    }

    StaggerWindow w;
    if (S == 0 || D == 0) {
        w.inStart = 0;
        w.inEnd = 0;
        w.outStart = wrapSub(P, 1);
        w.outEnd = wrapSub(P, 1);
        return w;
    }

    const int32_t step = wrapAdd(D, gap);
    int32_t start = wrapMul(i, step);
    if (entry == StaggerEntry::Even) start = static_cast<int32_t>(static_cast<uint32_t>(start) & ~1u);
    w.inStart = start < 0 ? 0 : start;
    w.inEnd = wrapSub(wrapAdd(w.inStart, D), 1);
    if (w.inEnd >= S) w.inEnd = wrapSub(S, 1);

    const int32_t out = wrapAdd(base, wrapMul(i, step));
    w.outStart = out < base ? base : out;
    w.outEnd = wrapSub(wrapAdd(w.outStart, D), 1);
    if (w.outEnd >= P) w.outEnd = wrapSub(P, 1);
    return w;
}

}  // namespace cg
