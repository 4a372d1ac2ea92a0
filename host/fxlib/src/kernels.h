// Row kernels of the compose: horizontal filtering of a source line, the
// vertical sum of filtered lines and the blend onto target pixels, in 32-bit
// integer arithmetic. The reference versions are plain C++ (kernels.cpp); the
// SSE2 and AVX2 versions (kernels_sse2.cpp, kernels_avx2.cpp) compute the very
// same integers, so every path gives the same bits.
//
// Values (weights in 1/128 of a target pixel or line, kSub = 128):
//   per source pixel   cov = coverage 0 ... 255, c' = channel - 128 (-128 ... 127)
//   filtered line      a = sum wx * cov            0 ... 32640
//                      p = sum wx * cov * c'       |p| <= 4177920
//   target pixel       A = sum wy * a              0 ... 4177920
//                      P = sum wy * p              |P| <= 534773760
// The weights of one target pixel or line add up to at most 128, so nothing
// overflows a signed 32-bit integer.
#ifndef CGHOST_FXLIB_KERNELS_H
#define CGHOST_FXLIB_KERNELS_H

#include <cstdint>

namespace cgfx {

constexpr int32_t kSub = 128;

// Coverage and the three coverage-weighted centred channels of a run of
// target columns, one array each.
struct Planes {
    int32_t* a;
    int32_t* y;
    int32_t* u;
    int32_t* v;
    Planes at(int32_t i) const { return Planes{a + i, y + i, u + i, v + i}; }
};

// Premultiplied source pixels, one 16-bit plane a component (see
// premultiplyLine).
struct PixelPlanes {
    int16_t* a;
    int16_t* y;
    int16_t* u;
    int16_t* v;
    PixelPlanes at(int32_t i) const { return PixelPlanes{a + i, y + i, u + i, v + i}; }
};

// Room past the end of premultiplied planes that blendPixelPairs may read.
constexpr int32_t kPixelPad = 24;

// The opacity in the two fixed-point forms the blend uses:
//   k   = round(opacity * 2^22 / 255)  onto opaque target pixels
//   o16 = round(opacity * 2^16)        onto the others
struct Opacity {
    int32_t k;
    int64_t o16;
};

// The most filtered lines one blendLines call sums.
constexpr int32_t kMaxBlendLines = 8;

// One axis of an enlargement: n source cells side by side over [origin,
// origin + length) on the grid (kSub to a target cell), cell k from origin +
// floor(length * k / n), each at least kSub wide (length >= kSub * n). The
// cells' edges (k = 0 ... n) are listed where the cells are not all alike,
// else null (then cell k from origin + step * k, step = length / n).
struct EnlargementAxis {
    int64_t origin;
    int64_t length;
    int64_t step;
    int32_t n;
    const int64_t* edges;
};

// The vector kernels process whole groups of columns (4 with SSE2, 8 with
// AVX2). Where a kernel writes planes, it may write them up to the next
// multiple of 8 beyond n; where it reads planes, it may read them that far
// (values there do not change the result). The caller provides that room.
constexpr int32_t kPlanePad = 8;

// What coverageLine finds in a line of n pixels.
struct LineCoverage {
    int32_t first;     // the first pixel with coverage, n for none
    int32_t last;      // the last one (where there is one)
    uint32_t colour;   // the colour bytes of the first, its coverage byte 0
    bool oneColour;    // whether every pixel with coverage has them
};

struct Kernels {
    // h[i] = w0 * s0[i] + w1 * s1[i] for i in [0, n): both source pixels of
    // target column i, weights 0 ... 128 with w0 + w1 <= 128. Reads s0 and s1
    // only in [0, n).
    void (*filterPair)(const uint32_t* s0, const uint32_t* s1, int32_t w0, int32_t w1, int32_t n,
                       Planes h);
    // h[i] = sum over the pairs p in [begin[i], begin[i + 1]) of
    //   w0(p) * px[index[p]] + w1(p) * px[index[p] + 1]
    // per component (coverage and coverage times each centred channel) of
    // the source pixels px = s, for i in [0, n); begin null where every
    // column has one pair, pair i (an enlargement; the compose knows it once
    // a call). weights[p] = w0 | w1 << 16, each 0 ... 128, adding up to at
    // most 128 per column; indexes lie in [lo, hi], and index + 1 beyond hi
    // only with w1 = 0. Reads s only in [lo, hi]; work has room for 4 * (hi
    // - lo + 2 + kPlanePad) words.
    void (*filterTaps)(const uint32_t* s, int32_t lo, int32_t hi, const int32_t* index,
                       const int32_t* weights, const int32_t* begin, int32_t n, Planes h,
                       int32_t* work);
    // acc[i] += w * h[i] for i in [0, n), w 1 ... 128.
    void (*accumulate)(Planes acc, Planes h, int32_t w, int32_t n);
    // d[i] = blend of acc[i] onto d[i] (unchanged where acc's A is 0), and
    // acc[i] set to zero, for i in [0, n).
    void (*blend)(uint32_t* d, Planes acc, int32_t n, const Opacity& o);
    // d[i] = blend of sum over l < count of weights[l] * lines[l][i] onto d[i],
    // for i in [0, n); count 1 ... kMaxBlendLines, weights 1 ... 128 adding
    // up to at most 128. Writes d only in [0, n).
    void (*blendLines)(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                       int32_t count, const Opacity& o);

    // The fused form of filterPair and blendLines, for whole runs of columns
    // with two neighbouring source pixels each: the horizontal and vertical
    // weights are multiplied into one 16-bit weight per source pixel (at most
    // 128 * 128), and a target pixel's sums are taken straight from the
    // premultiplied source pixels, one multiply-add per pair. The same
    // integers (the sums are exact and stay within 32 bits), fewer and
    // cheaper multiplies, and a source line is premultiplied into half the
    // room of a filtered one.
    //
    // x[j] = the premultiplied components of s[j], for j in [0, n):
    //   a: cov, v: cov * (v - 128), u: cov * (u - 128), y: cov * (y - 128).
    // Reads s only in [0, n); may write x up to the next multiple of 16
    // beyond n, with zeros there (the components of a transparent pixel), so
    // that elements beyond n that were zero stay zero.
    void (*premultiplyLine)(const uint32_t* s, int32_t n, PixelPlanes x);
    // d[i] = blend of the sums over l < count of
    //   lo(weights[l]) * lines[l][i] + hi(weights[l]) * lines[l][i + 1]
    // onto d[i], for i in [0, n), with lo and hi the signed 16-bit halves of
    // the weight; count 1 ... kMaxBlendLines, weights 0 ... 16384 adding up
    // to at most 16384. Reads the planes in [0, n + kPixelPad) (values
    // beyond n do not change the result); writes d only in [0, n).
    void (*blendPixelPairs)(uint32_t* d, int32_t n, const PixelPlanes* lines,
                            const int32_t* weights, int32_t count, const Opacity& o);
    // Whether the compose uses the fused form where it applies. The
    // reference does not: it keeps the two steps, and the comparison of the
    // paths with it checks the fused form too.
    bool fused;

    // The sums of one target line of a scaled narrow area taken lines first:
    // the premultiplied source lines (see premultiplyLine) summed with their
    // line weights per source pixel, then each target column's taps taken
    // from those sums. The same integers as filtering each line and summing
    // the filtered lines (every sum is exact and within 32 bits).
    //
    // h[i] = sum over k < taps of tapWeight[k * stride + i] *
    //          (sum over l < count of weights[l] * lines[l][tapIndex[k * stride + i]])
    // per component, for i in [0, n) and whole groups of 8 beyond n up to
    // stride (stride >= n rounded up to 8; the tables are filled there, with
    // weight 0). Indexes lie in [0, m); tap weights 0 ... 128 adding up to at
    // most 128 per column; count 1 ... kMaxBlendLines, weights 1 ... 128
    // adding up to at most 128. Reads the planes in [0, m rounded up to 16);
    // work has room for 4 * (m + 16) words. Used by the compose only where
    // `fused` is set (the reference keeps the two steps); null where a path
    // does not have it.
    void (*sumTapLines)(const PixelPlanes* lines, const int32_t* weights, int32_t count, int32_t m,
                        const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps,
                        int32_t stride, int32_t n, Planes h, int32_t* work);

    // The fused form of filterTaps and blendLines for a target line of one
    // source line whose columns take one pair of neighbouring source pixels
    // each (an enlargement): d[i] = blend of
    //   lineWeight * (lo(weights[i]) * px[index[i]] + hi(weights[i]) * px[index[i] + 1])
    // per component of the source pixels px = s, onto d[i], for i in [from,
    // to) of the span's columns (d, index and weights from its column 0),
    // with lo and hi the 16-bit halves of the weight (each 0 ... 128, adding
    // up to at most 128) and lineWeight 1 ... 128: the horizontal and line
    // weights multiplied into one 16-bit weight per source pixel. The same
    // integers as the two steps. The indexes of the columns [from, to) lie
    // in [lo, hi], and index + 1 beyond hi only with a right-hand weight of
    // 0. Reads s only in [lo, hi]; work as for filterTaps and kTapPairsRoom
    // words more. `columns`: the span's columns in the path's own form, made
    // once by tapPairColumns for all the target lines of a call (null where
    // the path has none). Null where a path does not have it (the compose
    // then takes the two steps).
    void (*blendTapPairs)(uint32_t* d, int32_t from, int32_t to, const uint32_t* s, int32_t lo, int32_t hi,
                          const int32_t* index, const int32_t* weights, const int32_t* columns,
                          int32_t lineWeight, int32_t* work, const Opacity& o);
    // The columns [0, n) of blendTapPairs (index and weights as there) in
    // the path's own form, into `columns`, room for tapPairColumnWords(n)
    // words: what every target line of the span takes from them alike.
    // Null where the path reads index and weights as they are.
    void (*tapPairColumns)(const int32_t* index, const int32_t* weights, int32_t n, int32_t* columns);

    // The first of the source pixels s[0 .. n) with coverage, n for none:
    // the scan of a title's transparent lines (above and below the text),
    // as wide a step as the path loads. Reads s only in [0, n). Null where
    // a path does not have it (the compose then scans sixteen pixels a step
    // itself).
    int32_t (*firstCovered)(const uint32_t* s, int32_t n);

    // The target cells first ... first + count - 1 of an enlargement's axis
    // (every source cell at least one target cell wide, box filter) in the
    // form the line kernels read: a target cell overlaps at most two source
    // cells, neighbours, so its taps are one pair. pairIndex[i]: the
    // left-hand source cell (also the lowest the target cell takes),
    // pairWeights[i]: the two overlaps as the 16-bit halves of one word (the
    // second 0 for a single tap), highest[i]: the highest source cell it
    // takes. Returns the number of target cells with two taps, -1 where one
    // would have none (the compose then takes the general form). Null where
    // a path does not have it (the compose then takes the reference's).
    int32_t (*enlargementColumns)(const EnlargementAxis& a, int32_t first, int32_t count, int32_t* pairIndex,
                                  int32_t* pairWeights, int32_t* highest);

    // Source lines of one colour. A title's text lines and boxes are drawn
    // in one colour each, the glyphs' shapes in the coverage alone: where
    // every pixel of a line with coverage has the same three colour bytes,
    // each premultiplied channel plane is that colour's centred channel
    // times the coverage plane, and a target pixel's sums follow from its
    // coverage sum, P = (c - 128) * A for each channel (the same integers).
    // Such a line needs only its coverage plane, and its blend only the
    // coverage sums.
    //
    // a[j] = the coverage of s[j], for j in [0, n), as premultiplyLine's a
    // plane (zeros up to the next multiple of 16 beyond n); and what the
    // line holds (see LineCoverage). Reads s only in [0, n). Null where a
    // path does not have it (the compose then premultiplies every line).
    LineCoverage (*coverageLine)(const uint32_t* s, int32_t n, int16_t* a);
    // blendPixelPairs of lines of the colour `colour` given by their
    // coverage planes alone: the same bits as blendPixelPairs with each
    // line's other planes the colour's centred channels times its coverage.
    // Reads the planes in [0, n + kPixelPad); writes d only in [0, n). Null
    // where coverageLine is.
    void (*blendColourPairs)(uint32_t* d, int32_t n, const int16_t* const* lines, const int32_t* weights,
                             int32_t count, uint32_t colour, const Opacity& o);
    // The coverage plane alone of filterTaps where every column has one
    // pair (begin null), from the coverage plane x of the source pixels lo
    // ... lo + m - 1 (as coverageLine writes it, x[m] = 0), times
    // lineWeight (1 ... 128; the horizontal and line weights multiplied
    // into one 16-bit weight per source pixel, as blendTapPairs takes
    // them): a = lineWeight times filterTaps' h.a, written as filterTaps
    // may write planes. The columns' indexes lie in [lo, lo + m - 1], and
    // index + 1 beyond only with a right-hand weight of 0. Reads x in [0,
    // m]. Null where a path does not have it.
    void (*filterCoverageTaps)(const int16_t* x, int32_t lo, int32_t m, const int32_t* index,
                               const int32_t* weights, int32_t n, int32_t lineWeight, int32_t* a);
    // blendLines of filtered lines of the colour `colour` given by their
    // coverage planes alone (each other plane the colour's centred channel
    // times the coverage plane): the same bits. Null where
    // filterCoverageTaps is.
    void (*blendColourLines)(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights,
                             int32_t count, uint32_t colour, const Opacity& o);
    // filterCoverageTaps and blendColourLines in one step, for a target
    // line of one source line of the colour `colour`: d[i] = the blend of
    // the coverage sum lineWeight * (lo(weights[i]) * x[index[i] - lo] +
    // hi(weights[i]) * x[index[i] - lo + 1]) (a line of whole sums at
    // weight 1), for i in [from, to) of the span's columns (d, index and
    // weights from its column 0). Reads x in [0, m + 32) (the elements
    // beyond m do not change the result). `columns`: the span's columns in the
    // path's own form, made once by coverageTapColumns for all the target
    // lines of a call (null where the path has none). The same bits. Null
    // where a path does not have it (the compose then takes the two steps).
    void (*blendColourTaps)(uint32_t* d, int32_t from, int32_t to, const int16_t* x, int32_t lo, int32_t m,
                            const int32_t* index, const int32_t* weights, const int32_t* columns,
                            int32_t lineWeight, uint32_t colour, const Opacity& o);
    // The columns [0, n) of blendColourTaps (index and weights as there) in
    // the path's own form, into `columns`, room for tapPairColumnWords(n)
    // words. Null where the path reads index and weights as they are.
    void (*coverageTapColumns)(const int32_t* index, const int32_t* weights, int32_t n, int32_t* columns);
    // sumTapLines' coverage sums alone, of lines of one colour given by
    // their coverage planes (as coverageLine writes them): a = its h.a,
    // written as it writes h. Reads the planes in [0, m); work as
    // sumTapLines'. Null where a path does not have it (the compose then
    // premultiplies such lines whole).
    void (*sumCoverageTapLines)(const int16_t* const* lines, const int32_t* weights, int32_t count, int32_t m,
                                const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps, int32_t stride,
                                int32_t n, int32_t* a, int32_t* work);
};

// The room blendTapPairs' work has beyond filterTaps' (the AVX-512 path
// pads its premultiplied line with zeros).
constexpr int32_t kTapPairsRoom = 192;

// The room tapPairColumns takes for n columns: at most 80 words a group of
// thirty-two, and 16 to start them on a 64-byte line.
constexpr int32_t tapPairColumnWords(int32_t n) { return (n + 31) / 32 * 80 + 16; }

// The lines of sumTapLines in pairs, as the vector paths sum them (an odd
// last line paired with itself at weight 0): each component's planes line by
// line, x[c][l] for c = a, y, u, v, and the weights of pair p as the 16-bit
// halves of pairWeights[p] (first line low). Returns the number of pairs.
inline int32_t pairLines(const PixelPlanes* lines, const int32_t* weights, int32_t count,
                         const int16_t* (&x)[4][kMaxBlendLines], int32_t* pairWeights) {
    const int32_t pairs = (count + 1) / 2;
    for (int32_t l = 0; l < 2 * pairs; ++l) {
        const PixelPlanes& line = lines[l < count ? l : count - 1];
        x[0][l] = line.a;
        x[1][l] = line.y;
        x[2][l] = line.u;
        x[3][l] = line.v;
    }
    for (int32_t p = 0; p < pairs; ++p) {
        const uint32_t w1 = 2 * p + 1 < count ? static_cast<uint32_t>(weights[2 * p + 1]) : 0u;
        pairWeights[p] = static_cast<int32_t>(static_cast<uint32_t>(weights[2 * p]) | (w1 << 16));
    }
    return pairs;
}

const Kernels& scalarKernels();
const Kernels* sse2Kernels();  // null when not built
const Kernels* avx2Kernels();  // null when not built
// The AVX2 kernels with those of kernels_avx512.cpp in AVX-512; null when
// not built or the processor lacks the instructions.
const Kernels* avx512Kernels();

// The source pixels s[0 .. n) in 16-bit integers, four a pixel (the form the
// reference and SSE2 filterTaps sum from):
//   pre[4k .. 4k + 3] = cov, cov * (v - 128), cov * (u - 128), cov * (y - 128)
// each within -32640 ... 32640; pre[4n .. 4n + 3] = 0.
void premultiplyReference(const uint32_t* s, int32_t n, int16_t* pre);

// The blend of one target pixel, the reference for every path:
//
// Onto an opaque target pixel (coverage 255), with c_d its channel:
//   D   = P - (c_d - 128) * A            (= sum w * cov * (c_s - c_d))
//   d   = (D + 2^14) >> 15
//   out = c_d + ((d * k + 2^20) >> 21), clamped to 0 ... 255; coverage 255.
// That is c_d + opacity * sum w * cov * (c_s - c_d) / (128 * 128 * 255).
//
// Onto any other target pixel (coverage a_d), "over" in 64-bit integers, with
// N = 128 * 128 * 255 * 2^16 and ao = A * o16 (source coverage times opacity,
// N for fully covered at opacity 1):
//   na    = 255 * ao + a_d * (N - ao)                       (255 * N * a_out)
//   cov   = (2 * na + N) / (2 * N)
//   c_out = (2 * num + na) / (2 * na), clamped to 255, where
//   num   = 255 * (P + 128 * A) * o16 + c_d * a_d * (N - ao)
// and the pixel stays as it is where na is 0.
// Shifts of negative numbers are arithmetic (floor), written as such below.
inline int32_t floorShift(int32_t v, int s) {
    // Floor division by 2^s without relying on the shift of a negative value.
    return v >= 0 ? (v >> s) : -static_cast<int32_t>((static_cast<uint32_t>(-(v + 1)) >> s) + 1u);
}

inline uint32_t clampByte(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v); }

inline uint32_t blendOpaque(uint32_t d, int32_t A, int32_t Py, int32_t Pu, int32_t Pv, int32_t k) {
    auto channel = [&](int32_t cd, int32_t P) {
        const int32_t D = P - (cd - 128) * A;
        const int32_t dd = floorShift(D + (1 << 14), 15);
        return clampByte(cd + floorShift(dd * k + (1 << 20), 21));
    };
    const uint32_t y = channel(static_cast<int32_t>(d >> 24), Py);
    const uint32_t u = channel(static_cast<int32_t>((d >> 16) & 0xffu), Pu);
    const uint32_t v = channel(static_cast<int32_t>((d >> 8) & 0xffu), Pv);
    return (y << 24) | (u << 16) | (v << 8) | 0xffu;
}

inline uint32_t blendOver(uint32_t d, int32_t A, int32_t Py, int32_t Pu, int32_t Pv, int64_t o16) {
    const int64_t N = int64_t{128} * 128 * 255 * 65536;
    const int64_t ad = static_cast<int64_t>(d & 0xffu);
    const int64_t ao = static_cast<int64_t>(A) * o16;
    const int64_t keep = ad * (N - ao);
    const int64_t na = 255 * ao + keep;
    if (na <= 0) return d;
    const int64_t a = (2 * na + N) / (2 * N);
    auto channel = [&](int64_t cd, int32_t P) {
        const int64_t uncentred = static_cast<int64_t>(P) + 128 * static_cast<int64_t>(A);
        const int64_t num = 255 * uncentred * o16 + cd * keep;
        const int64_t c = (2 * num + na) / (2 * na);
        return c < 0 ? 0u : c > 255 ? 255u : static_cast<uint32_t>(c);
    };
    const uint32_t y = channel(static_cast<int64_t>(d >> 24), Py);
    const uint32_t u = channel(static_cast<int64_t>((d >> 16) & 0xffu), Pu);
    const uint32_t v = channel(static_cast<int64_t>((d >> 8) & 0xffu), Pv);
    return (y << 24) | (u << 16) | (v << 8) | static_cast<uint32_t>(a > 255 ? 255 : a);
}

inline uint32_t blendPixel(uint32_t d, int32_t A, int32_t Py, int32_t Pu, int32_t Pv,
                           const Opacity& o) {
    if (A == 0) return d;
    if ((d & 0xffu) == 0xffu) return blendOpaque(d, A, Py, Pu, Pv, o.k);
    return blendOver(d, A, Py, Pu, Pv, o.o16);
}

// The blend of one target pixel of lines of one colour (colour: its three
// colour bytes), from the coverage sum A alone: each channel's sum is
// (c - 128) * A (see Kernels::coverageLine).
inline uint32_t blendColourPixel(uint32_t d, int32_t A, uint32_t colour, const Opacity& o) {
    const int32_t cy = static_cast<int32_t>(colour >> 24) - 128;
    const int32_t cu = static_cast<int32_t>((colour >> 16) & 0xffu) - 128;
    const int32_t cv = static_cast<int32_t>((colour >> 8) & 0xffu) - 128;
    return blendPixel(d, A, cy * A, cu * A, cv * A, o);
}

}  // namespace cgfx

#endif  // CGHOST_FXLIB_KERNELS_H
