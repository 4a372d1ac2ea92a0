// The reference row kernels: plain C++, one pixel at a time.
#include "kernels.h"

namespace cgfx {
namespace {

void filterPair(const uint32_t* s0, const uint32_t* s1, int32_t w0, int32_t w1, int32_t n,
                Planes h) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t p = s0[i], q = s1[i];
        const int32_t cp = static_cast<int32_t>(p & 0xffu), cq = static_cast<int32_t>(q & 0xffu);
        const int32_t wp = w0 * cp, wq = w1 * cq;
        h.a[i] = wp + wq;
        h.y[i] = wp * (static_cast<int32_t>(p >> 24) - 128) + wq * (static_cast<int32_t>(q >> 24) - 128);
        h.u[i] = wp * (static_cast<int32_t>((p >> 16) & 0xffu) - 128) +
                 wq * (static_cast<int32_t>((q >> 16) & 0xffu) - 128);
        h.v[i] = wp * (static_cast<int32_t>((p >> 8) & 0xffu) - 128) +
                 wq * (static_cast<int32_t>((q >> 8) & 0xffu) - 128);
    }
}

void filterGather(Planes pre, const int32_t* k0, const int32_t* k1, const int32_t* w0,
                  const int32_t* w1, int32_t n, Planes h) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = k0[i], b = k1[i];
        h.a[i] = w0[i] * pre.a[a] + w1[i] * pre.a[b];
        h.y[i] = w0[i] * pre.y[a] + w1[i] * pre.y[b];
        h.u[i] = w0[i] * pre.u[a] + w1[i] * pre.u[b];
        h.v[i] = w0[i] * pre.v[a] + w1[i] * pre.v[b];
    }
}

void accumulate(Planes acc, Planes h, int32_t w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        acc.a[i] += w * h.a[i];
        acc.y[i] += w * h.y[i];
        acc.u[i] += w * h.u[i];
        acc.v[i] += w * h.v[i];
    }
}

void blend(uint32_t* d, Planes acc, int32_t n, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        d[i] = blendPixel(d[i], acc.a[i], acc.y[i], acc.u[i], acc.v[i], o);
        acc.a[i] = acc.y[i] = acc.u[i] = acc.v[i] = 0;
    }
}

void blendLines(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                int32_t count, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t A = 0, Py = 0, Pu = 0, Pv = 0;
        for (int32_t l = 0; l < count; ++l) {
            A += weights[l] * lines[l].a[i];
            Py += weights[l] * lines[l].y[i];
            Pu += weights[l] * lines[l].u[i];
            Pv += weights[l] * lines[l].v[i];
        }
        d[i] = blendPixel(d[i], A, Py, Pu, Pv, o);
    }
}

}  // namespace

const Kernels& scalarKernels() {
    static const Kernels k{filterPair, filterGather, accumulate, blend, blendLines};
    return k;
}

}  // namespace cgfx
