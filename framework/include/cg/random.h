// The pseudo-random generator of the block, flight and shuffle effects: a
// 32-bit state stepped as state * 214013 + 2531011 (wrapping), each draw the
// bits 16..30 of the new state, 0 .. 32767. Effects keep the state in their
// private record and pass it by reference, so where it lives and when it is
// seeded stays visible in each effect.
#ifndef CG_RANDOM_H
#define CG_RANDOM_H

#include <stdint.h>

namespace cg {

// The seed every effect of the family starts its sequence from.
constexpr int32_t kRandomSeed = 0x3af954ca;

// One generator step on `state`; returns the draw, 0 .. 32767.
inline int32_t randomDraw(int32_t& state) {
    const uint32_t s = static_cast<uint32_t>(state) * 214013u + 2531011u;
    state = static_cast<int32_t>(s);
    return static_cast<int32_t>((s >> 16) & 0x7fffu);
}

// A draw r scaled to 0 .. last, with `last` (the count less one) taken as an
// unsigned 16-bit number first: (last * r) / 32767. It gives `last` only for
// r = 32767.
inline int32_t scaleDrawBelow(int32_t last, int32_t r) {
    const uint32_t m = static_cast<uint16_t>(last);
    return static_cast<int32_t>((m * static_cast<uint32_t>(r)) / 32767u);
}

// portion(r, k): the share r / 32767 of k, (r * k) / 32767 cut toward zero.
inline int32_t portion(int32_t r, int32_t k) {
    return static_cast<int32_t>((static_cast<int64_t>(r) * k) / 32767);
}

}  // namespace cg

#endif  // CG_RANDOM_H
