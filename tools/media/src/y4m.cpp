// YUV4MPEG2 streams: a C444 (or interlaced C420) writer and a reader for the
// common 8-bit 4:2:0, 4:2:2, 4:4:4 and mono layouts.
#include <algorithm>
#include "cgmedia/media.h"
#include "planes_rows.h"

#include <cstdlib>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <fcntl.h>

#include <cstdint>
#endif

namespace cgmedia {

namespace {

constexpr int kMaxSide = 8192;
constexpr size_t kMaxHeaderLine = 4096;

// Reads up to and without the '\n'. Returns 0 at a clean end of file before
// any byte, 1 for a line, -1 for an over-long line or one cut off by the end.
int readLine(std::FILE* f, std::string& line) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF) return line.empty() ? 0 : -1;
        if (c == '\n') return 1;
        if (line.size() >= kMaxHeaderLine) return -1;
        line.push_back(static_cast<char>(c));
    }
}

std::vector<std::string> splitSpaces(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A decimal number of 1..9 digits without sign.
bool parseNumber(const std::string& s, int& value) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

bool parseRatio(const std::string& s, int& num, int& den) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    return parseNumber(s.substr(0, colon), num) && parseNumber(s.substr(colon + 1), den);
}

// The row functions below take the AVX2 ones (`wide`, null for none) for
// the leading groups of a row and finish it with SSE2 and plain code.

// The luma bytes (the top byte of each word) of n pixels.
void lumaRow(const PlanesRows* wide, const uint32_t* px, size_t n, uint8_t* y) {
    size_t i = wide != nullptr ? wide->luma(px, n, y) : 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(px + i);
        const __m128i a = _mm_srli_epi32(_mm_loadu_si128(p), 24);
        const __m128i b = _mm_srli_epi32(_mm_loadu_si128(p + 1), 24);
        const __m128i c = _mm_srli_epi32(_mm_loadu_si128(p + 2), 24);
        const __m128i d = _mm_srli_epi32(_mm_loadu_si128(p + 3), 24);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; i < n; ++i) y[i] = static_cast<uint8_t>(px[i] >> 24);
}

// The coverage bytes (the low byte of each word) of n pixels.
void coverageRow(const PlanesRows* wide, const uint32_t* px, size_t n, uint8_t* a) {
    size_t i = wide != nullptr ? wide->coverage(px, n, a) : 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xff);
    for (; i + 16 <= n; i += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(px + i);
        const __m128i w0 = _mm_and_si128(_mm_loadu_si128(p), low);
        const __m128i w1 = _mm_and_si128(_mm_loadu_si128(p + 1), low);
        const __m128i w2 = _mm_and_si128(_mm_loadu_si128(p + 2), low);
        const __m128i w3 = _mm_and_si128(_mm_loadu_si128(p + 3), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i),
                         _mm_packus_epi16(_mm_packs_epi32(w0, w1), _mm_packs_epi32(w2, w3)));
    }
#endif
    for (; i < n; ++i) a[i] = static_cast<uint8_t>(px[i]);
}

// The four bytes of n pixels, each to its plane: luma to y, Cb to cb, Cr to
// cr and, when `a` is not null, the coverage to a.
void splitRow(const PlanesRows* wide, const uint32_t* px, size_t n, uint8_t* y, uint8_t* cb,
              uint8_t* cr, uint8_t* a) {
    size_t i = wide != nullptr ? wide->split(px, n, y, cb, cr, a) : 0;
#if defined(__SSE2__)
    // Each word is two 16-bit halves; the even bytes of the words (Cb and
    // coverage) and the odd ones (luma and Cr) are packed apart, then split
    // once more.
    const __m128i even = _mm_set1_epi16(0xff);
    for (; i + 16 <= n; i += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(px + i);
        const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
        const __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
        // Bytes coverage, Cb of pixels 0..7 and 8..15.
        const __m128i ab0 = _mm_packus_epi16(_mm_and_si128(v0, even), _mm_and_si128(v1, even));
        const __m128i ab1 = _mm_packus_epi16(_mm_and_si128(v2, even), _mm_and_si128(v3, even));
        // Bytes Cr, luma of pixels 0..7 and 8..15.
        const __m128i ry0 = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        const __m128i ry1 = _mm_packus_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                         _mm_packus_epi16(_mm_srli_epi16(ry0, 8), _mm_srli_epi16(ry1, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i),
                         _mm_packus_epi16(_mm_srli_epi16(ab0, 8), _mm_srli_epi16(ab1, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i),
                         _mm_packus_epi16(_mm_and_si128(ry0, even), _mm_and_si128(ry1, even)));
        if (a != nullptr)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i),
                             _mm_packus_epi16(_mm_and_si128(ab0, even), _mm_and_si128(ab1, even)));
    }
#endif
    for (; i < n; ++i) {
        const uint32_t w = px[i];
        y[i] = static_cast<uint8_t>(w >> 24);
        cb[i] = static_cast<uint8_t>(w >> 16);
        cr[i] = static_cast<uint8_t>(w >> 8);
        if (a != nullptr) a[i] = static_cast<uint8_t>(w);
    }
}

// One 4:2:0 chroma row of a `width`-pixel line pair: each Cb and Cr sample is
// the rounded mean of two neighbouring columns of both lines; the last column
// of an odd width pairs with itself.
void chromaRow(const PlanesRows* wide, const uint32_t* row0, const uint32_t* row1, int width,
               uint8_t* cbRow, uint8_t* crRow) {
    const int cw = (width + 1) / 2;
    int c = wide != nullptr ? wide->chroma(row0, row1, width, cbRow, crRow) : 0;
#if defined(__SSE2__)
    // Four chroma samples from eight pixels of each line: each lane holds Cb
    // in its high and Cr in its low 16 bits.
    const __m128i cbMask = _mm_set1_epi32(0x00ff0000), crMask = _mm_set1_epi32(0xff);
    const __m128i low16 = _mm_set1_epi32(0xffff), two = _mm_set1_epi16(2);
    const __m128i zero = _mm_setzero_si128();
    auto pairs = [&](const uint32_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_or_si128(_mm_and_si128(v, cbMask), _mm_and_si128(_mm_srli_epi32(v, 8), crMask));
    };
    // Neighbouring columns: lanes 0 and 2 take lanes 1 and 3.
    auto columnSums = [](__m128i v) {
        return _mm_shuffle_epi32(_mm_add_epi32(v, _mm_srli_epi64(v, 32)), _MM_SHUFFLE(3, 1, 2, 0));
    };
    for (; 2 * c + 16 <= width; c += 8) {
        const __m128i s0 = columnSums(_mm_add_epi32(pairs(row0 + 2 * c), pairs(row1 + 2 * c)));
        const __m128i s1 = columnSums(_mm_add_epi32(pairs(row0 + 2 * c + 4), pairs(row1 + 2 * c + 4)));
        const __m128i s2 = columnSums(_mm_add_epi32(pairs(row0 + 2 * c + 8), pairs(row1 + 2 * c + 8)));
        const __m128i s3 = columnSums(_mm_add_epi32(pairs(row0 + 2 * c + 12), pairs(row1 + 2 * c + 12)));
        const __m128i m0 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s0, s1), two), 2);
        const __m128i m1 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s2, s3), two), 2);
        const __m128i crs = _mm_packus_epi16(
            _mm_packs_epi32(_mm_and_si128(m0, low16), _mm_and_si128(m1, low16)), zero);
        const __m128i cbs =
            _mm_packus_epi16(_mm_packs_epi32(_mm_srli_epi32(m0, 16), _mm_srli_epi32(m1, 16)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(crRow + c), crs);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cbRow + c), cbs);
    }
#endif
    for (; c < cw; ++c) {
        const int x0 = 2 * c, x1 = std::min(2 * c + 1, width - 1);
        const uint32_t a = row0[x0], b = row0[x1], d = row1[x0], e = row1[x1];
        const unsigned sb = ((a >> 16) & 0xffu) + ((b >> 16) & 0xffu) + ((d >> 16) & 0xffu) +
                            ((e >> 16) & 0xffu);
        const unsigned sr = ((a >> 8) & 0xffu) + ((b >> 8) & 0xffu) + ((d >> 8) & 0xffu) +
                            ((e >> 8) & 0xffu);
        cbRow[c] = static_cast<uint8_t>((sb + 2) / 4);
        crRow[c] = static_cast<uint8_t>((sr + 2) / 4);
    }
}

}  // namespace

// ---- planes ----------------------------------------------------------------

size_t framePlanesSize(int width, int height, bool chroma420, bool alpha) {
    if (width <= 0 || height <= 0) return 0;
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t cplane = chroma420 ? static_cast<size_t>((width + 1) / 2) *
                                          static_cast<size_t>((height + 1) / 2)
                                    : plane;
    return plane + 2 * cplane + (alpha ? plane : 0);
}

bool planesPathAvailable(PlanesPath path) {
    return path != PlanesPath::Avx2 || avx2PlanesRows() != nullptr;
}

void fieldPlanes(const uint32_t* field, size_t pitch, int width, int height, int parity,
                 bool chroma420, bool alpha, uint8_t* planes) {
    fieldPlanes(field, pitch, width, height, parity, chroma420, alpha, planes, PlanesPath::Best);
}

void fieldPlanes(const uint32_t* field, size_t pitch, int width, int height, int parity,
                 bool chroma420, bool alpha, uint8_t* planes, PlanesPath path) {
    const PlanesRows* wide = path == PlanesPath::Baseline ? nullptr : avx2PlanesRows();
    parity = parity ? 1 : 0;
    const int lines = (height + 1 - parity) / 2;
    if (width <= 0 || lines <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t plane = w * static_cast<size_t>(height);
    // Line k of the field is line 2k + parity of the frame.
    auto frameRow = [&](int k) { return static_cast<size_t>(2 * k + parity) * w; };
    auto fieldRow = [&](int k) { return field + static_cast<size_t>(k) * pitch; };
    if (!chroma420) {
        uint8_t* cb = planes + plane;
        uint8_t* cr = cb + plane;
        uint8_t* a = alpha ? cr + plane : nullptr;
        for (int k = 0; k < lines; ++k) {
            const size_t at = frameRow(k);
            splitRow(wide, fieldRow(k), w, planes + at, cb + at, cr + at,
                     a != nullptr ? a + at : nullptr);
        }
        return;
    }
    // Interlaced 4:2:0: chroma row 2m + parity of the frame is made from lines
    // 2m and 2m + 1 of this field (the last line standing in for a missing
    // one); the chroma rows alternate between the fields.
    const size_t cw = (w + 1) / 2;
    const int ch = (height + 1) / 2;
    const size_t cplane = cw * static_cast<size_t>(ch);
    uint8_t* cb = planes + plane;
    uint8_t* cr = cb + cplane;
    uint8_t* a = alpha ? cr + cplane : nullptr;
    // A pair of lines at a time, read once for luma and chroma.
    for (int m = 0; 2 * m < lines; ++m) {
        const int k0 = 2 * m, k1 = std::min(2 * m + 1, lines - 1);
        const size_t r = static_cast<size_t>(2 * m + parity);
        if (r < static_cast<size_t>(ch))
            chromaRow(wide, fieldRow(k0), fieldRow(k1), width, cb + r * cw, cr + r * cw);
        for (int k = k0; k <= k1; ++k) {
            lumaRow(wide, fieldRow(k), w, planes + frameRow(k));
            if (a != nullptr) coverageRow(wide, fieldRow(k), w, a + frameRow(k));
        }
    }
}

void framePlanes(const Picture& frame, bool chroma420, bool alpha, std::vector<uint8_t>& out) {
    const size_t base = out.size();
    out.resize(base + framePlanesSize(frame.width, frame.height, chroma420, alpha));
    if (out.size() == base) return;
    const size_t w = static_cast<size_t>(frame.width);
    for (int parity = 0; parity < 2; ++parity)
        fieldPlanes(frame.px.data() + static_cast<size_t>(parity) * w, 2 * w, frame.width,
                    frame.height, parity, chroma420, alpha, out.data() + base);
}


// ---- writer ----------------------------------------------------------------

bool Y4mWriter::open(const std::string& path, int width, int height, int fpsNum, int fpsDen,
                     std::string& error) {
    if (file_) {
        error = path + ": writer already open";
        return false;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        error = path + ": unsupported frame size";
        return false;
    }
    if (fpsNum <= 0 || fpsDen <= 0) {
        error = path + ": bad frame rate";
        return false;
    }
    if (aspectNum_ < 0 || aspectDen_ < 0) {
        error = path + ": bad pixel aspect";
        return false;
    }
    if (alpha_ && chroma420_) {
        error = path + ": 4:2:0 streams carry no alpha";
        return false;
    }
    toStdout_ = path == "-";
    file_ = toStdout_ ? stdout : std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = path + ": cannot open for writing: " + std::strerror(errno);
        return false;
    }
    width_ = width;
    height_ = height;
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                               " F" + std::to_string(fpsNum) + ":" + std::to_string(fpsDen) +
                               (topFirst_ ? " It A" : " Ib A") + std::to_string(aspectNum_) + ":" +
                               std::to_string(aspectDen_) +
                               (chroma420_ ? " C420paldv\n" : alpha_ ? " C444alpha\n" : " C444\n");
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        error = path + ": write failed: " + std::strerror(errno);
        if (!toStdout_) std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    headerSize_ = header.size();
    static const char kFrame[] = "FRAME\n";
    buffer_.assign(kFrame, kFrame + kFrameLine);
    buffer_.resize(kFrameLine + framePlanesSize(width, height, chroma420_, alpha_));
    return true;
}

void Y4mWriter::reserve(uint64_t frames) {
#if defined(__linux__)
    // Blocks allocated in one go cost the file system less than block by
    // block as the frames come; the file's size is left to the writes.
    if (!file_ || toStdout_ || frames == 0) return;
    const uint64_t bytes = headerSize_ + frames * buffer_.size();
    if (bytes > static_cast<uint64_t>(INT64_MAX)) return;
    (void)::fallocate(fileno(file_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
    (void)frames;
#endif
}

bool Y4mWriter::write(const Picture& frame, std::string& error) {
    if (!file_) {
        error = "y4m: writer not open";
        return false;
    }
    if (frame.width != width_ || frame.height != height_) {
        error = "y4m: frame is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                ", stream is " + std::to_string(width_) + "x" + std::to_string(height_);
        return false;
    }
    const size_t w = static_cast<size_t>(width_);
    for (int parity = 0; parity < 2; ++parity)
        fieldPlanes(frame.px.data() + static_cast<size_t>(parity) * w, 2 * w, width_, height_,
                    parity, chroma420_, alpha_, planes());
    return writePlanes(error);
}

bool Y4mWriter::writePlanes(std::string& error) {
    if (!file_) {
        error = "y4m: writer not open";
        return false;
    }
    // The frame line and the planes in one call: the stream passes the bulk
    // of it straight to the file.
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        error = std::string("y4m: write failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool Y4mWriter::close(std::string& error) {
    if (!file_) return true;
    const bool ok = toStdout_ ? std::fflush(file_) == 0 && !std::ferror(file_)
                              : std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) {
        error = "y4m: close failed";
        return false;
    }
    return true;
}

Y4mWriter::~Y4mWriter() {
    if (file_ && !toStdout_) std::fclose(file_);
}

// ---- reader ----------------------------------------------------------------

namespace {

// What each 8-bit sample becomes as it is read.
struct RangeTables {
    uint8_t luma[256], chroma[256];
};

const RangeTables& identityRange() {
    static const RangeTables t = [] {
        RangeTables r{};
        for (int v = 0; v < 256; ++v) r.luma[v] = r.chroma[v] = static_cast<uint8_t>(v);
        return r;
    }();
    return t;
}

// Full range (0..255 for Y, Cb and Cr) to studio range, each sample scaled
// about its black or neutral level and rounded to the nearest:
// Y' = 16 + round(219 Y / 255), C' = 128 + round(224 (C - 128) / 255). 255
// is odd, so no value falls half-way. Range is a matter of each sample's
// scale, not of where chroma is sited, so every layout takes the same tables.
const RangeTables& studioFromFull() {
    static const RangeTables t = [] {
        RangeTables r{};
        for (int v = 0; v < 256; ++v) {
            r.luma[v] = static_cast<uint8_t>(16 + (219 * v + 127) / 255);
            // 128 + (C - 128) 224 / 255 = (224 C + 3968) / 255, kept positive.
            r.chroma[v] = static_cast<uint8_t>((224 * v + 3968 + 127) / 255);
        }
        return r;
    }();
    return t;
}

}  // namespace

bool Y4mReader::open(const std::string& path, std::string& error) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = path + ": cannot open";
        return false;
    }
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        std::fclose(file_);
        file_ = nullptr;
        return false;
    };
    std::string line;
    if (readLine(file_, line) != 1) return fail("no YUV4MPEG2 header line");
    const std::vector<std::string> tokens = splitSpaces(line);
    if (tokens.empty() || tokens[0] != "YUV4MPEG2") return fail("not a YUV4MPEG2 stream");
    int w = -1, h = -1, fn = 25, fd = 1;
    Chroma chroma = Chroma::s420;
    bool bottomFirst = false, fullRange = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        const std::string v = t.substr(1);
        switch (t[0]) {
            case 'W':
                if (!parseNumber(v, w)) return fail("bad width '" + v + "'");
                break;
            case 'H':
                if (!parseNumber(v, h)) return fail("bad height '" + v + "'");
                break;
            case 'F':
                if (!parseRatio(v, fn, fd) || fn == 0 || fd == 0)
                    return fail("bad frame rate '" + v + "'");
                break;
            case 'I':
                if (v != "p" && v != "t" && v != "b" && v != "m" && v != "?")
                    return fail("bad interlacing '" + v + "'");
                bottomFirst = v == "b";
                break;
            case 'A': {
                int an, ad;
                if (!parseRatio(v, an, ad)) return fail("bad pixel aspect '" + v + "'");
                break;
            }
            case 'C':
                if (v == "420jpeg" || v == "420paldv" || v == "420mpeg2" || v == "420")
                    chroma = Chroma::s420;
                else if (v == "422")
                    chroma = Chroma::s422;
                else if (v == "444")
                    chroma = Chroma::s444;
                else if (v == "444alpha")
                    chroma = Chroma::s444alpha;
                else if (v == "mono")
                    chroma = Chroma::mono;
                else
                    return fail("unsupported colour space '" + v + "'");
                break;
            case 'X':
                if (v == "COLORRANGE=FULL") fullRange = true;
                if (v == "COLORRANGE=LIMITED") fullRange = false;
                break;
            default:
                return fail("unknown header field '" + t + "'");
        }
    }
    if (w < 0 || h < 0) return fail("header lacks width or height");
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return fail("unsupported frame size " + std::to_string(w) + "x" + std::to_string(h));
    width_ = w;
    height_ = h;
    fpsNum_ = fn;
    fpsDen_ = fd;
    chroma_ = chroma;
    bottomFirst_ = bottomFirst;
    fullRange_ = fullRange;
    return true;
}

bool Y4mReader::read(Picture& frame, std::string& error) {
    error.clear();
    if (!file_) {
        error = "y4m: reader not open";
        return false;
    }
    std::string line;
    const int got = readLine(file_, line);
    if (got == 0) return false;
    if (got < 0 || line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        error = "y4m: bad frame header";
        return false;
    }
    const size_t w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
    size_t cw = 0, ch = 0;
    switch (chroma_) {
        case Chroma::s420: cw = (w + 1) / 2; ch = (h + 1) / 2; break;
        case Chroma::s422: cw = (w + 1) / 2; ch = h; break;
        case Chroma::s444:
        case Chroma::s444alpha: cw = w; ch = h; break;
        case Chroma::mono: break;
    }
    const bool alpha = chroma_ == Chroma::s444alpha;
    const size_t total = w * h * (alpha ? 2 : 1) + 2 * cw * ch;
    buffer_.resize(total);
    if (std::fread(buffer_.data(), 1, total, file_) != total) {
        error = "y4m: truncated frame";
        return false;
    }
    const uint8_t* yp = buffer_.data();
    const uint8_t* cbp = yp + w * h;
    const uint8_t* crp = cbp + cw * ch;
    const uint8_t* ap = alpha ? crp + cw * ch : nullptr;
    frame = Picture(width_, height_);
    const size_t sx = cw == w ? 1 : 2, sy = ch == h ? 1 : 2;
    const RangeTables& range = fullRange_ ? studioFromFull() : identityRange();
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            uint32_t cb = 128, cr = 128;
            if (cw) {
                const size_t ci = (y / sy) * cw + x / sx;
                cb = range.chroma[cbp[ci]];
                cr = range.chroma[crp[ci]];
            }
            frame.px[y * w + x] = static_cast<uint32_t>(range.luma[yp[y * w + x]]) << 24 |
                                  cb << 16 | cr << 8 | (ap ? ap[y * w + x] : 0xffu);
        }
    }
    return true;
}

Y4mReader::~Y4mReader() {
    if (file_) std::fclose(file_);
}

}  // namespace cgmedia
