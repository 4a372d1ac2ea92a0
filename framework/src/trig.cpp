// Cosine and sine: the argument is reduced to r = x - k * pi/2 with |r| about
// pi/4 or less, held as a sum hi + lo of two doubles, and the kernels evaluate
// the Taylor series of sin and cos about 0 on it, to the x^17 and x^16 terms
// (the first terms left out are below 2^-60 of the result on |r| <= pi/4).
// Every operation is a plain double operation in a fixed order, compiled
// without contraction into fused multiply-adds and with SSE2 on 32-bit x86,
// so the result is the same on every target.
#include "cg/trig.h"

#include <stdint.h>
#include <string.h>

#include <cmath>

namespace cg {

namespace {

// 2/pi, and pi/2 in three pieces of 33 significant bits, each with the rest of
// pi/2 after it rounded to a double. A multiple k * piece is exact for
// |k| <= 2^20.
const double kTwoOverPi = 0x1.45f306dc9c883p-1;
const double kPiOver2a = 0x1.921fb544p+0;
const double kPiOver2aRest = 0x1.0b4611a626331p-34;
const double kPiOver2b = 0x1.0b4611a6p-34;
const double kPiOver2bRest = 0x1.3198a2e037073p-69;
const double kPiOver2c = 0x1.3198a2ep-69;
const double kPiOver2cRest = 0x1.b839a252049c1p-104;
const double kPiOver4 = 0x1.921fb54442d18p-1;
const double kAccurateLimit = 0x1.921fb54442d18p+20;  // 2^20 * pi/2
const double kWrap = 0x1.921fb544p+19;                // 2^19 * kPiOver2a

// Taylor coefficients: sin x = x + S1 x^3 + S2 x^5 + ..., cos x = 1 - x^2/2 +
// C1 x^4 + C2 x^6 + ...
const double S1 = -1.0 / 6.0;
const double S2 = 1.0 / 120.0;
const double S3 = -1.0 / 5040.0;
const double S4 = 1.0 / 362880.0;
const double S5 = -1.0 / 39916800.0;
const double S6 = 1.0 / 6227020800.0;
const double S7 = -1.0 / 1307674368000.0;
const double S8 = 1.0 / 355687428096000.0;
const double C1 = 1.0 / 24.0;
const double C2 = -1.0 / 720.0;
const double C3 = 1.0 / 40320.0;
const double C4 = -1.0 / 3628800.0;
const double C5 = 1.0 / 479001600.0;
const double C6 = -1.0 / 87178291200.0;
const double C7 = 1.0 / 20922789888000.0;

// The biased binary exponent of a double.
int32_t exponentOf(double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return static_cast<int32_t>((bits >> 52) & 0x7ff);
}

struct Reduced {
    double hi, lo;     // r = hi + lo
    int32_t quadrant;  // k mod 4, 0 .. 3
};

// One more piece of pi/2 taken off: r - k * piece, with the rounding error of
// the subtraction kept in the new tail.
void takeOff(double k, double piece, double rest, double& r, double& w, double& hi) {
    const double t = r;
    w = k * piece;
    r = t - w;
    w = k * rest - ((t - r) - w);
    hi = r - w;
}

Reduced reduce(double x) {
    if (std::fabs(x) <= kPiOver4) return Reduced{x, 0.0, 0};
    // Far beyond the accurate range the angle is first wrapped by 2^19 times
    // the leading piece of pi/2 (exactly, fmod has no rounding), so that the
    // multiples below stay exact and the result stays a sine or cosine value.
    if (std::fabs(x) > kAccurateLimit) x = std::fmod(x, kWrap);
    const double k = std::floor(x * kTwoOverPi + 0.5);
    double r = x - k * kPiOver2a;
    double w = k * kPiOver2aRest;
    double hi = r - w;
    // When x lies close to a multiple of pi/2 the subtraction cancels leading
    // bits; the next pieces of pi/2 restore them.
    const int32_t ex = exponentOf(x);
    if (ex - exponentOf(hi) > 16) {
        takeOff(k, kPiOver2b, kPiOver2bRest, r, w, hi);
        if (ex - exponentOf(hi) > 49) takeOff(k, kPiOver2c, kPiOver2cRest, r, w, hi);
    }
    const double lo = (r - hi) - w;
    const double q = k - 4.0 * std::floor(k * 0.25);  // exact: 0, 1, 2 or 3
    return Reduced{hi, lo, static_cast<int32_t>(q)};
}

// sin(x + y) for |x| <= pi/4 (about), |y| far below the last place of x.
double sineKernel(double x, double y) {
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * (S6 + z * (S7 + z * S8)))));
    // sin(x + y) = sin x + y cos x, with cos x taken as 1 - x^2/2 here.
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x| <= pi/4 (about).
double cosineKernel(double x, double y) {
    const double z = x * x;
    const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * (C6 + z * C7))))));
    // 1 - z/2 rounded, and what its rounding lost added back with the rest:
    // cos(x + y) = cos x - y sin x, with sin x taken as x.
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

}  // namespace

void sineCosine(double x, double& s, double& c) {
    if (!std::isfinite(x)) {
        s = c = x - x;  // NaN
        return;
    }
    const Reduced r = reduce(x);
    const double sr = sineKernel(r.hi, r.lo);
    const double cr = cosineKernel(r.hi, r.lo);
    switch (r.quadrant) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    case 2: s = -sr; c = -cr; break;
    default: s = -cr; c = sr; break;
    }
}

double sine(double x) {
    double s, c;
    sineCosine(x, s, c);
    return s;
}

double cosine(double x) {
    double s, c;
    sineCosine(x, s, c);
    return c;
}

}  // namespace cg
