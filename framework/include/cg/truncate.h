// Conversion of a double to a 32-bit integer by truncation toward zero, with
// the result the 32-bit x86 conversion gives for values it cannot hold.
#ifndef CG_TRUNCATE_H
#define CG_TRUNCATE_H

#include <stdint.h>

namespace cg {

// v truncated toward zero; a value outside the 32-bit range, and NaN, gives
// the most negative value, as the conversion instruction does, so that
// positions computed from absurd inputs stay defined and equal on every build.
int32_t truncToInt32(double v);

}  // namespace cg

#endif  // CG_TRUNCATE_H
