#include "cg/truncate.h"

namespace cg {

int32_t truncToInt32(double v) {
    // Both bounds are exact doubles; NaN fails both comparisons.
    if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    return INT32_MIN;
}

}  // namespace cg
