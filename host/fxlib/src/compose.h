// The resampling and blending kernel behind fxComposeSP and fxScaleSP. It works
// on plain views of picture areas and knows nothing of the trace or the image
// registry. The rules it implements are described at the top of fxlib.cpp.
#ifndef CGHOST_FXLIB_COMPOSE_H
#define CGHOST_FXLIB_COMPOSE_H

#include <cstdint>

namespace cgfx {

// A picture area: pixel (x, y) of the area is at[y * pitch + x].
struct AreaView {
    const uint32_t* at;
    int32_t pitch;
    int32_t width;
    int32_t height;
};

struct MutableAreaView {
    uint32_t* at;
    int32_t pitch;
    int32_t width;
    int32_t height;
};

enum class Vertical {
    Average,  // box filter, like the horizontal direction
    Pick      // one source line per target line, no averaging
};

// The row kernels used: the plain C++ reference, SSE2, AVX2, AVX-512 (the
// AVX2 kernels with the busiest two in 512-bit registers). All give the same
// bits; Best is the fastest the processor runs.
enum class KernelPath { Best, Scalar, Sse2, Avx2, Avx512 };

// Whether this build and processor can run a path (Best and Scalar always).
bool kernelPathAvailable(KernelPath path);

// Draws the whole of `source` over the target rectangle [x, x + w) x [y, y + h)
// of `target` with opacity `opacity`. The caller has checked that both areas
// are non-empty, that x, y, w and h are finite, w and h > 0 and opacity in
// (0, 1]. The source and target memory must not overlap. An unavailable path
// falls back to the scalar one.
void composeArea(const AreaView& source, const MutableAreaView& target, double x, double y,
                 double w, double h, double opacity, Vertical vertical,
                 KernelPath path = KernelPath::Best);

}  // namespace cgfx

#endif  // CGHOST_FXLIB_COMPOSE_H
