/*
 * Gives an element's displacement from its resting place at a field, shrinking during entry,
 * growing during exit and zero between them.
 */
#include "cg/glide.h"

#include "cg/operator.h"

namespace cg {

namespace {

// (component * factor) / d in double precision.
double share(int32_t component, int32_t factor, int32_t d) {
    return static_cast<double>(component) * static_cast<double>(factor) / static_cast<double>(d);
}

}  // namespace

GlideOffset glideOffset(const StaggerWindow& w, int32_t f, GlideVector in, GlideVector out) {
    // For an entry over fields 10 to 19 the span is 10: field 10 gives the full vector, field 19 a
    // tenth. Entry wins if the windows overlap.
    if (f <= w.inEnd) {
        const int32_t e = wrapSub(f, w.inStart);
        const int32_t span = wrapAdd(wrapSub(w.inEnd, w.inStart), 1);
        const int32_t rest = wrapSub(span, e);
        return {share(in.dx, rest, span), share(in.dy, rest, span)};
    }
    if (f >= w.outStart) {
        const int32_t e = wrapSub(f, w.outStart);
        const int32_t span = wrapAdd(wrapSub(w.outEnd, w.outStart), 1);
        return {share(out.dx, e, span), share(out.dy, e, span)};
    }
    return {0.0, 0.0};
}

}  // namespace cg
