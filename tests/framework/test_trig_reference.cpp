// The family's cosine and sine against MPFR, correctly rounded at 256 bits:
// on well over a million arguments every result lies within one unit in the
// last place of the true value. The arguments cover the kernel range, the
// spiral angles of characters (up to a few times 10^5), the whole accurate
// range up to 2^20 * pi/2, and the doubles next to multiples of pi/2 over all
// of it, where the argument reduction cancels most.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "cg/trig.h"

namespace {

class Reference {
public:
    Reference() { mpfr_inits2(256, x_, exact_, diff_, static_cast<mpfr_ptr>(nullptr)); }
    ~Reference() { mpfr_clears(x_, exact_, diff_, static_cast<mpfr_ptr>(nullptr)); }

    // |got - f(x)| in units in the last place of f(x) rounded to a double.
    double ulps(double got, double x, bool sine) {
        mpfr_set_d(x_, x, MPFR_RNDN);
        if (sine)
            mpfr_sin(exact_, x_, MPFR_RNDN);
        else
            mpfr_cos(exact_, x_, MPFR_RNDN);
        const double rounded = mpfr_get_d(exact_, MPFR_RNDN);
        if (rounded == 0.0) return got == 0.0 ? 0.0 : INFINITY;
        int e = 0;
        std::frexp(rounded, &e);  // rounded = m * 2^e, 0.5 <= |m| < 1: ulp 2^(e - 53)
        mpfr_set_d(diff_, got, MPFR_RNDN);
        mpfr_sub(diff_, diff_, exact_, MPFR_RNDN);
        mpfr_mul_2si(diff_, diff_, 53 - e, MPFR_RNDN);
        return std::fabs(mpfr_get_d(diff_, MPFR_RNDN));
    }

private:
    mpfr_t x_, exact_, diff_;
};

struct Worst {
    double ulps = 0.0;
    double x = 0.0;
    long count = 0;
    void add(double u, double at) {
        ++count;
        if (u > ulps) {
            ulps = u;
            x = at;
        }
    }
};

void check(Reference& ref, Worst& worst, double x) {
    double s = 0.0, c = 0.0;
    cg::sineCosine(x, s, c);
    worst.add(ref.ulps(s, x, true), x);
    worst.add(ref.ulps(c, x, false), x);
}

TEST(TrigReference, WithinOneUlpOverTheAccurateRange) {
    Reference ref;
    std::mt19937_64 gen(20261218);
    struct Span {
        double limit;
        int count;
    };
    for (const Span& span : {Span{0.7853981633974483, 300000}, Span{7.0, 200000},
                             Span{210000.0, 400000}, Span{1647099.0, 300000}}) {
        Worst worst;
        std::uniform_real_distribution<double> pick(-span.limit, span.limit);
        for (int i = 0; i < span.count; ++i) check(ref, worst, pick(gen));
        EXPECT_LT(worst.ulps, 1.0) << "up to " << span.limit << ", worst at " << std::hexfloat
                                   << worst.x;
        RecordProperty("worst_ulps_up_to_" + std::to_string(static_cast<long>(span.limit)),
                       std::to_string(worst.ulps));
    }
}

TEST(TrigReference, WithinOneUlpNextToMultiplesOfHalfPi) {
    Reference ref;
    Worst worst;
    const double kAccurateLimit = 0x1.921fb54442d18p+20;  // 2^20 * pi/2
    // Every fifth multiple over the whole accurate range, where the
    // reduction loses the most leading bits for the largest k.
    for (int32_t k = -(1 << 20); k <= (1 << 20); k += 5) {
        const double m = k * 1.5707963267948966;
        for (double x : {m, std::nextafter(m, 0.0), std::nextafter(m, 2.0 * m + 1.0)})
            if (std::fabs(x) <= kAccurateLimit) check(ref, worst, x);
    }
    EXPECT_LT(worst.ulps, 1.0) << "worst at " << std::hexfloat << worst.x;
}

TEST(TrigReference, SmallAndSubnormalArguments) {
    Reference ref;
    Worst worst;
    for (int e = -1074; e < 0; ++e) {
        for (double m : {1.0, 1.37, 1.999}) {
            const double x = std::ldexp(m, e);
            check(ref, worst, x);
            check(ref, worst, -x);
        }
    }
    EXPECT_LT(worst.ulps, 1.0) << "worst at " << std::hexfloat << worst.x;
}

}  // namespace
