#include "cg/fade.h"

namespace cg {

bool fadeOpacity(const StaggerWindow& w, int32_t f, double& opacity) {
    opacity = 1.0;
    if (f < w.inStart || f > w.outEnd) return false;
    // The differences are taken as integers, the quotient in double precision.
    if (f <= w.inEnd)
        opacity = static_cast<double>(int64_t{f} - w.inStart) /
                  static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
    else if (f >= w.outStart)
        opacity = static_cast<double>(int64_t{w.outEnd} - f + 1) /
                  static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
    return true;
}

}  // namespace cg
