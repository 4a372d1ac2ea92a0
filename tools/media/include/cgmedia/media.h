// Picture and video file support of the reference renderer: host pixel
// pictures, colour conversion, test patterns, fields, contact sheets, PNG
// files (through libpng and zlib) and YUV4MPEG2 streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cgmedia {

// A picture of host pixel words: luma << 24 | Cb << 16 | Cr << 8 | coverage,
// row-major, width * height words, no margin.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    Picture() = default;
    Picture(int w, int h, uint32_t fill = 0x108080ffu);
    uint32_t& at(int x, int y);
    uint32_t at(int x, int y) const;
};

// BT.601 studio-range conversions (Y 16..235, C 16..240), rounded, clamped.
uint32_t pixelFromRgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
void rgbFromPixel(uint32_t pixel, uint8_t rgb[3]);   // coverage ignored

// "#RRGGBB", "#RRGGBBAA", "black", "white", "grey"/"gray", "red", "green",
// "blue", "yellow", "cyan", "magenta" (case-insensitive names).
bool parseColour(const std::string& text, uint32_t& pixel, std::string& error);

// 75% colour bars (white, yellow, cyan, green, magenta, red, blue) with a
// lower strip, as a frame picture of width x height.
Picture colourBars(int width, int height);

// Makes pic a width x height copy of a block of w x h pixel words whose rows
// are `pitch` words apart (pixels may be null when the block is empty); what
// the block does not reach is opaque black. pic's storage is reused.
void pictureFromArea(Picture& pic, int width, int height, const uint32_t* pixels, int pitch,
                     int w, int h);

// Fields of a frame: parity 0 = the even lines (top field), 1 = the odd lines.
Picture fieldOf(const Picture& frame, int parity);
// The top field has as many lines as the bottom one or one more, and both
// the same width; otherwise the result is an empty picture.
Picture weave(const Picture& top, const Picture& bottom);  // heights add up

// Scales a picture to w x h with a box filter (for contact-sheet tiles). All
// four bytes of the word, coverage included, are area-averaged and rounded.
Picture resize(const Picture& pic, int width, int height);

// Grid of tiles, `columns` per row, `gap` pixels of dark grey between and around.
// Each cell is as large as the largest tile; smaller tiles sit at its top left.
Picture contactSheet(const std::vector<Picture>& tiles, int columns, int gap);

// Draws a small label (digits, letters, ':' '-' ' ') with a built-in 5x7 bitmap
// font; glyphs advance 6 pixels, clipped at the picture edges. Lower-case
// letters are drawn as capitals; other characters are drawn as blanks.
void drawLabel(Picture& pic, int x, int y, const std::string& text, uint32_t pixel);

// PNG: 8-bit RGB (colour type 2), or with `alpha` RGBA (colour type 6) whose
// alpha is the pixel's coverage, straight (the colour is not multiplied by
// it). Written with zlib level 6, the "filtered" strategy and the Up filter on
// every row, so that the same picture gives the same bytes on every target:
// by libpng natively, by the zlib chunk writer below on 32-bit Windows.
bool encodePng(const Picture& pic, bool alpha, std::vector<uint8_t>& out, std::string& error);
bool writePng(const std::string& path, const Picture& pic, bool alpha, std::string& error);

// A decoded PNG: channels 3 (RGB) or 4 (RGBA), rows of width * channels bytes.
struct PngPixels {
    int width = 0, height = 0, channels = 3;
    std::vector<uint8_t> data;
};
// Reads 8-bit RGB and RGBA files without interlace (what encodePng writes and
// more); damaged files are refused with a message.
bool decodePng(const std::vector<uint8_t>& file, PngPixels& out, std::string& error);

// The PNG writer and reader of the build without libpng: chunks framed here,
// image data through zlib (deflate, inflate, CRC-32). Built everywhere so that
// the native tests can compare it with libpng.
namespace pngzlib {
bool encode(const Picture& pic, bool alpha, std::vector<uint8_t>& out, std::string& error);
bool decode(const std::vector<uint8_t>& file, PngPixels& out, std::string& error);
}  // namespace pngzlib

// The 8-bit planes of a frame appended to `out`: Y, Cb, Cr, then with `alpha`
// the coverage as a fourth plane. With chroma420 the colour planes are
// interlaced 4:2:0 (half width, half height, each chroma row averaging two
// columns of two neighbouring lines of one field, rows alternating between the
// fields), as in the 4:2:0 streams of Y4mWriter.
void framePlanes(const Picture& frame, bool chroma420, bool alpha, std::vector<uint8_t>& out);

// Bytes of the planes of a width x height frame (the layout of framePlanes).
size_t framePlanesSize(int width, int height, bool chroma420, bool alpha);

// One field's share of a frame's planes, in place: field `parity` (0: the even
// lines, 1: the odd lines) of a width x height frame holds (height + 1 -
// parity) / 2 lines of `width` pixel words, `pitch` words apart. Its lines and,
// with chroma420, the chroma rows made from it are written to `planes`
// (framePlanesSize bytes, the layout of framePlanes); nothing else is touched,
// so the two fields of a frame may be put in either order, each as it comes.
void fieldPlanes(const uint32_t* field, size_t pitch, int width, int height, int parity,
                 bool chroma420, bool alpha, uint8_t* planes);

// The vector code fieldPlanes runs: the widest the processor has (Best, what
// the overload above takes), SSE2 alone where the build has it (Baseline), or
// AVX2, for tests and timings. Every path writes the same bytes.
enum class PlanesPath { Best, Baseline, Avx2 };
bool planesPathAvailable(PlanesPath path);  // Avx2: built and the processor has it
void fieldPlanes(const uint32_t* field, size_t pitch, int width, int height, int parity,
                 bool chroma420, bool alpha, uint8_t* planes, PlanesPath path);

// YUV4MPEG2. The writer writes C444 (planes Y, Cb, Cr, 8 bit), interlaced
// top field first ("It"), square pixels unless told otherwise. The path "-"
// is standard output.
class Y4mWriter {
public:
    Y4mWriter() = default;
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;
    // Pixel aspect written into the header (default 1:1); call before open().
    void setAspect(int num, int den) { aspectNum_ = num; aspectDen_ = den; }
    // 4:2:0 output ("C420paldv", chroma averaged within each field, a quarter
    // of the chroma data) instead of the exact 4:4:4; call before open().
    void setChroma420(bool on) { chroma420_ = on; }
    // Coverage as a fourth plane ("C444alpha", 4:4:4 only); call before open().
    void setAlpha(bool on) { alpha_ = on; }
    // Bottom field first ("Ib") instead of top field first; call before open().
    void setTopFieldFirst(bool on) { topFirst_ = on; }
    bool open(const std::string& path, int width, int height, int fpsNum, int fpsDen,
              std::string& error);
    // The stream will hold `frames` frames: the file's space for them is set
    // aside at once, after open() (a hint: nothing changes in what is
    // written, and where the file cannot take it, nothing happens).
    void reserve(uint64_t frames);
    bool write(const Picture& frame, std::string& error);
    // The planes of the next frame (framePlanes layout), to be filled in place,
    // for instance a field at a time with fieldPlanes, then written with
    // writePlanes(); valid while the writer is open.
    uint8_t* planes() { return buffer_.data() + kFrameLine; }
    bool writePlanes(std::string& error);
    bool close(std::string& error);
    ~Y4mWriter();

private:
    static constexpr size_t kFrameLine = 6;  // "FRAME\n" before each frame's planes
    std::FILE* file_ = nullptr;
    int width_ = 0, height_ = 0;
    int aspectNum_ = 1, aspectDen_ = 1;
    bool chroma420_ = false, alpha_ = false, topFirst_ = true, toStdout_ = false;
    size_t headerSize_ = 0;
    std::vector<uint8_t> buffer_;
};

// Reads C420jpeg, C420paldv, C420mpeg2, C420, C422, C444, C444alpha and Cmono
// streams (chroma upsampled by repetition); coverage 255 but in C444alpha. W and H are required
// (1..8192); a missing F means 25:1; I (bottomFieldFirst() tells "Ib"), A and
// X fields are accepted, the parameters of FRAME lines ignored. Samples are
// studio range unless the header says XCOLORRANGE=FULL: such a stream is
// brought to studio range as it is read (Y' = 16 + round(219 Y / 255),
// C' = 128 + round(224 (C - 128) / 255)); coverage is kept as it is.
class Y4mReader {
public:
    Y4mReader() = default;
    Y4mReader(const Y4mReader&) = delete;
    Y4mReader& operator=(const Y4mReader&) = delete;
    bool open(const std::string& path, std::string& error);
    int width() const { return width_; }
    int height() const { return height_; }
    int fpsNum() const { return fpsNum_; }
    int fpsDen() const { return fpsDen_; }
    // C444alpha: the fourth plane is read as coverage (otherwise 255).
    bool hasAlpha() const { return chroma_ == Chroma::s444alpha; }
    // The header says "Ib": the bottom field of each frame comes first.
    bool bottomFieldFirst() const { return bottomFirst_; }
    // false at the end of the stream (error empty) or on a damaged stream (error set)
    bool read(Picture& frame, std::string& error);
    ~Y4mReader();

private:
    enum class Chroma { s420, s422, s444, s444alpha, mono };
    std::FILE* file_ = nullptr;
    int width_ = 0, height_ = 0, fpsNum_ = 0, fpsDen_ = 0;
    Chroma chroma_ = Chroma::s420;
    bool bottomFirst_ = false, fullRange_ = false;
    std::vector<uint8_t> buffer_;
};

}  // namespace cgmedia
