// Tests of the renderer's picture and file library: colour conversion, PNG
// writing and reading, YUV4MPEG2 streams, field split and weave, scaling.
#include "cgmedia/media.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

using namespace cgmedia;

namespace {

// Scratch files named for this process, so that test runs side by side
// (two build trees, say) never share one.
std::string tempPath(const std::string& name) {
#if defined(_WIN32)
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(getpid());
#endif
    return testing::TempDir() + "cgmedia_" + std::to_string(pid) + "_" + name;
}

// A failed ASSERT leaves this helper but not the test that called it; the test goes on and is
// marked as failed.
void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// PNG stores lengths, dimensions and checksums high byte first; putBe32 is the counterpart for
// writing.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone while the
// CRC covers type and data, hence the joined body. For an empty IEND the length is 0 and the CRC
// runs over the four letters of the type.
void putChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    putBe32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    putBe32(png, static_cast<uint32_t>(crc32(0L, body.data(), static_cast<uInt>(body.size()))));
}

// A picture with flat regions, a gradient and pseudo-random noise; with
// `alpha`, coverage varies too (opaque, transparent and ramps).
Picture mixedPicture(int w, int h, bool alpha = false) {
    Picture pic(w, h);
    // The fixed seed gives the same picture on every call, so results of separate runs can be
    // compared byte for byte.
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            // Taken from the middle of the word, because the low bits of such a generator repeat
            // after short periods.
            const uint8_t n = static_cast<uint8_t>(state >> 16);
            // Thirds by row: at height 30, rows 0 to 9 are flat, 10 to 19 a gradient and 20 to 29
            // noise. At height 1 both limits are 0, so the one row is noise.
            if (y < h / 3)
                pic.at(x, y) = pixelFromRgb(200, 40, 40);
            else if (y < 2 * h / 3)
                pic.at(x, y) = pixelFromRgb(static_cast<uint8_t>(x * 255 / w), 128, 60);
            else
                pic.at(x, y) = pixelFromRgb(n, static_cast<uint8_t>(n * 7), static_cast<uint8_t>(255 - n));
            if (alpha) {
                // Coverage follows the column: x % 3 of 0 is transparent, 1 opaque, and 2 a ramp,
                // for example 2 * 7 + 1 * 3 = 17 at (2, 1). The mask replaces the low byte alone,
                // so transparent pixels keep their colour and the tests can see whether it
                // survives.
                const uint32_t a = x % 3 == 0 ? 0u : x % 3 == 1 ? 255u : static_cast<uint32_t>((x * 7 + y * 3) & 0xff);
                pic.at(x, y) = (pic.at(x, y) & 0xffffff00u) | a;
            }
        }
    }
    return pic;
}

}  // namespace

TEST(MediaColour, KnownLevelsAndRoundTrips) {
    // A pixel word holds Y, Cb, Cr and coverage from the high byte down. Black is Y 16 (0x10) and
    // white Y 235 (0xeb), both with neutral chroma 128 (0x80); coverage is 255 when no fourth
    // argument is given.
    EXPECT_EQ(pixelFromRgb(0, 0, 0), 0x108080ffu);
    EXPECT_EQ(pixelFromRgb(255, 255, 255), 0xeb8080ffu);
    EXPECT_EQ(pixelFromRgb(255, 0, 0, 7), 0x515af007u);   // Y 81, Cb 90, Cr 240
    EXPECT_EQ(pixelFromRgb(0, 0, 255), 0x29f06effu);      // Y 41, Cb 240, Cr 110
    const uint8_t cases[][3] = {{0, 0, 0},    {255, 255, 255}, {191, 191, 0}, {0, 191, 191},
                                {12, 200, 77}, {128, 128, 128}, {250, 3, 140}};
    for (const auto& c : cases) {
        uint8_t back[3];
        rgbFromPixel(pixelFromRgb(c[0], c[1], c[2]), back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], c[i], 2) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    // Words outside the studio range clamp instead of wrapping.
    uint8_t rgb[3];
    // Red and blue are pushed past the ends of the range here. Green is not checked, since the
    // chroma terms pull it the other way and it lands inside the range.
    rgbFromPixel(0xffffffffu, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[2], 255);
    rgbFromPixel(0x00000000u, rgb);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 0);
}

TEST(MediaColour, ParsesNamesAndHex) {
    // Names match in any letter case. Six hex digits mean opaque and eight carry the coverage
    // last, so #ff000080 ends in 0x80. Five digits, a letter outside hex, an unknown name and an
    // empty text are refused with a message.
    const struct {
        const char* text;
        bool ok;
        uint32_t pixel;
    } cases[] = {
        {"black", true, 0x108080ffu},   {"White", true, 0xeb8080ffu},
        {"#FF0000", true, 0x515af0ffu}, {"#ff000080", true, 0x515af080u},
        {"grey", true, pixelFromRgb(128, 128, 128)},
        {"gray", true, pixelFromRgb(128, 128, 128)},
        {"#12345", false, 0},           {"#12345G", false, 0},
        {"chartreuse", false, 0},       {"", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t pixel = 0;
        std::string error;
        EXPECT_EQ(parseColour(c.text, pixel, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(pixel, c.pixel) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// Both PNG writers (libpng natively, the zlib chunk writer of the win32
// build) and both readers, on pictures with and without alpha: the bytes are
// the same from either writer and on every run, and either reader gives back
// the RGB of every pixel and its coverage as alpha. The sizes reach both sides
// of the 16 kB below which the deflate window is made smaller.
TEST(MediaPng, RoundTripWithAndWithoutAlphaSameBytesFromBothWriters) {
    // In RGB a row takes 3 bytes per pixel plus a filter byte. 61x89 makes 184 * 89 = 16376 bytes,
    // just under 16384, and 97x61 makes 292 * 61 = 17812, just over it. The one-pixel sizes cover
    // rows and columns without neighbours for the filters.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 1}, {1, 6}, {5, 3}, {40, 30}, {61, 89}, {97, 61}, {300, 200}};
    for (const auto& size : sizes) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) +
                         (alpha ? " RGBA" : " RGB"));
            const Picture pic = mixedPicture(size.first, size.second, alpha);
            std::vector<uint8_t> a, b, framed;
            std::string error;
            ASSERT_TRUE(encodePng(pic, alpha, a, error)) << error;
            ASSERT_TRUE(encodePng(pic, alpha, b, error)) << error;
            ASSERT_TRUE(pngzlib::encode(pic, alpha, framed, error)) << error;
            // Two runs must agree, so nothing that changes between calls, such as a time, may
            // enter the file.
            EXPECT_EQ(a, b);
            EXPECT_EQ(a, framed);
            PngPixels viaBuild, viaZlib;
            ASSERT_TRUE(decodePng(a, viaBuild, error)) << error;
            ASSERT_TRUE(pngzlib::decode(a, viaZlib, error)) << error;
            EXPECT_EQ(viaBuild.data, viaZlib.data);
            ASSERT_EQ(viaBuild.width, pic.width);
            ASSERT_EQ(viaBuild.height, pic.height);
            // The alpha flag alone decides the channel count, whatever coverage the picture holds.
            ASSERT_EQ(viaBuild.channels, alpha ? 4 : 3);
            const int n = viaBuild.channels;
            for (int y = 0; y < pic.height; ++y)
                for (int x = 0; x < pic.width; ++x) {
                    uint8_t want[4];
                    // PNG holds RGB, so the expected bytes are the converted pixel and not the
                    // original word. The comparison covers n bytes, which leaves want[3] out for
                    // pictures without alpha.
                    rgbFromPixel(pic.at(x, y), want);
                    want[3] = static_cast<uint8_t>(pic.at(x, y) & 0xffu);
                    ASSERT_EQ(0, std::memcmp(want, &viaBuild.data[(static_cast<size_t>(y) * pic.width + x) * n], n))
                        << x << "," << y;
                }
            // Flat areas must actually compress.
            if (size.first == 300) {
                // The limit is half the raw size, 90000 bytes for RGB and 120000 for RGBA. A third
                // of the picture is noise that hardly shrinks, so the gain has to come from the
                // flat and gradient rows.
                EXPECT_LT(a.size(), static_cast<size_t>(300 * 200 * n) / 2);
            }
        }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // An empty picture has nothing to encode and must be refused with a message.
    EXPECT_FALSE(encodePng(Picture(), false, bytes, error));
    EXPECT_FALSE(error.empty());
}

TEST(MediaPng, ChunkLayoutAndDamageIsRefused) {
    const Picture pic = mixedPicture(40, 30);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(encodePng(pic, false, png, error)) << error;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(png.data(), signature, 8));
    std::vector<std::string> types;
    size_t pos = 8;
    // A chunk is 12 bytes plus its data: length, type and CRC of 4 bytes each. The walk stops when
    // fewer than 12 bytes remain, and the check after it demands that none do.
    while (pos + 12 <= png.size()) {
        const uint32_t len = be32(&png[pos]);
        // Keeps a wrong length from sending the reads below past the end of the buffer.
        ASSERT_LE(pos + 12 + len, png.size());
        types.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        // The checksum starts at the type, 4 bytes into the chunk, and therefore spans len + 4
        // bytes.
        EXPECT_EQ(be32(&png[pos + 8 + len]), crc32(0L, &png[pos + 4], len + 4)) << types.back();
        if (types.back() == "IHDR") {
            ASSERT_EQ(len, 13u);
            EXPECT_EQ(be32(&png[pos + 8]), 40u);
            EXPECT_EQ(be32(&png[pos + 12]), 30u);
            // Bit depth 8, colour type 2 for RGB, then the standard compression and filter methods
            // and no interlacing.
            const uint8_t rest[5] = {8, 2, 0, 0, 0};
            EXPECT_EQ(0, std::memcmp(&png[pos + 16], rest, 5));
        }
        pos += 12 + len;
    }
    EXPECT_EQ(pos, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    // A damaged byte inside IDAT, a cut file and a bad signature are refused by
    // both readers.
    std::vector<uint8_t> damaged = png;
    // The signature takes 8 bytes and the IHDR chunk 12 + 13 = 25, so IDAT starts at 33 and its
    // data at 41. Index 43 is the third data byte, just after the two-byte zlib header; flipping a
    // bit there breaks the chunk's CRC.
    damaged[8 + 25 + 10] ^= 0x01;
    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::vector<uint8_t> unsigned_ = png;
    unsigned_[1] = 'X';
    for (const std::vector<uint8_t>* bad : {&damaged, &cut, &unsigned_}) {
        PngPixels pixels;
        // Cleared before each reader, so that a message left by the previous call cannot pass for
        // one from this call.
        error.clear();
        EXPECT_FALSE(decodePng(*bad, pixels, error));
        EXPECT_FALSE(error.empty());
        error.clear();
        EXPECT_FALSE(pngzlib::decode(*bad, pixels, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(MediaPng, ReadsForeignDynamicHuffmanStream) {
    // An 8x4 image, filter 0 on every row, compressed elsewhere at the
    // highest level (one dynamic Huffman block).
    const std::vector<uint8_t> zlib = {
        0x78, 0xda, 0x0d, 0xc9, 0x21, 0x0e, 0x80, 0x30, 0x0c, 0x40, 0xd1, 0x6f, 0x30, 0x18, 0x26,
        0x30, 0x98, 0x66, 0x09, 0x06, 0x43, 0xb2, 0xa0, 0x2b, 0xa6, 0x30, 0x98, 0xe9, 0xaa, 0x59,
        0xdc, 0xe4, 0x4e, 0xb2, 0x93, 0xf4, 0x80, 0xf0, 0xec, 0x83, 0x9f, 0x04, 0x34, 0x62, 0x89,
        0x9e, 0x19, 0x05, 0xaf, 0xd0, 0xc0, 0xc2, 0xd4, 0x99, 0x47, 0x5a, 0x3c, 0xae, 0x94, 0x4d,
        0xb2, 0x68, 0xdb, 0xed, 0x3f, 0x8f, 0x33, 0x69, 0x15, 0x44, 0xc3, 0x61, 0xf5, 0xea, 0x4d,
        0x47, 0xbe, 0xbd, 0x80, 0xa6, 0xc5, 0xa2, 0xf4, 0x70, 0x0e, 0xd4, 0xdb, 0x43, 0x35, 0x29,
        0xaf, 0xe6, 0x0f, 0xaf, 0x8d, 0x15, 0x6b};
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, 8);
    putBe32(ihdr, 4);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    putChunk(png, "IHDR", ihdr);
    // Split the stream over two IDAT chunks; readers must join them.
    putChunk(png, "IDAT", std::vector<uint8_t>(zlib.begin(), zlib.begin() + 40));
    putChunk(png, "IDAT", std::vector<uint8_t>(zlib.begin() + 40, zlib.end()));
    putChunk(png, "IEND", {});
    // The same bytes go through both readers: the build's own decodePng and the zlib one.
    for (bool framed : {false, true}) {
        PngPixels pixels;
        std::string error;
        ASSERT_TRUE(framed ? pngzlib::decode(png, pixels, error) : decodePng(png, pixels, error))
            << error;
        ASSERT_EQ(pixels.width, 8);
        ASSERT_EQ(pixels.height, 4);
        ASSERT_EQ(pixels.channels, 3);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint8_t* p = &pixels.data[static_cast<size_t>(y * 8 + x) * 3];
                // The picture is defined by formula, so no second decoder is needed to know the
                // answer: at (3, 2) red is 30, green (9 % 7) * 30 = 60 and blue (3 ^ 2) * 16 = 16.
                EXPECT_EQ(p[0], (x * y * 5) & 0xff);
                EXPECT_EQ(p[1], ((x + 3 * y) % 7) * 30);
                EXPECT_EQ(p[2], ((x ^ y) * 16) & 0xff);
            }
    }
}

TEST(MediaY4m, WriteThenReadBackC444) {
    const std::string path = tempPath("roundtrip.y4m");
    Picture a = mixedPicture(9, 6), b = colourBars(9, 6);
    {
        Y4mWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(path, 9, 6, 30000, 1001, error)) << error;
        ASSERT_TRUE(writer.write(a, error)) << error;
        ASSERT_TRUE(writer.write(b, error)) << error;
        // The refused frame must leave no trace in the file: the reader below finds two frames and
        // then a clean end.
        EXPECT_FALSE(writer.write(Picture(8, 6), error));  // wrong size is refused
        ASSERT_TRUE(writer.close(error)) << error;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char header[64] = {0};
    ASSERT_NE(std::fgets(header, sizeof header, f), nullptr);
    std::fclose(f);
    // Without setter calls the writer marks the stream as top field first (It) and 4:4:4 without
    // alpha.
    EXPECT_STREQ(header, "YUV4MPEG2 W9 H6 F30000:1001 It A1:1 C444\n");

    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_EQ(reader.width(), 9);
    EXPECT_EQ(reader.height(), 6);
    EXPECT_EQ(reader.fpsNum(), 30000);
    EXPECT_EQ(reader.fpsDen(), 1001);
    Picture got;
    ASSERT_TRUE(reader.read(got, error)) << error;
    // 4:4:4 stores the Y, Cb and Cr bytes as they are, so the words match exactly, with no
    // tolerance. Coverage is not in this stream; it is 255 in both source pictures and comes back
    // as 255.
    EXPECT_EQ(got.px, a.px);
    ASSERT_TRUE(reader.read(got, error)) << error;
    EXPECT_EQ(got.px, b.px);
    // A clean end and a damaged stream both make read return false; the empty error is what tells
    // them apart.
    EXPECT_FALSE(reader.read(got, error));
    EXPECT_EQ(error, "");
    std::remove(path.c_str());
}

// C444alpha: the coverage round-trips as the fourth plane; bottom field first
// is written as "Ib"; 4:2:0 with alpha is refused.
TEST(MediaY4m, WriteThenReadBackC444alphaBottomFirst) {
    const std::string path = tempPath("alpha.y4m");
    const Picture a = mixedPicture(9, 6, true);
    {
        Y4mWriter writer;
        // Alpha and field order are set before open, because they belong in the stream header.
        writer.setAlpha(true);
        writer.setTopFieldFirst(false);
        std::string error;
        ASSERT_TRUE(writer.open(path, 9, 6, 25, 1, error)) << error;
        ASSERT_TRUE(writer.write(a, error)) << error;
        ASSERT_TRUE(writer.close(error)) << error;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char header[64] = {0};
    ASSERT_NE(std::fgets(header, sizeof header, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(header, "YUV4MPEG2 W9 H6 F25:1 Ib A1:1 C444alpha\n");
    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_TRUE(reader.hasAlpha());
    Picture got;
    ASSERT_TRUE(reader.read(got, error)) << error;
    EXPECT_EQ(got.px, a.px);
    EXPECT_FALSE(reader.read(got, error));
    EXPECT_EQ(error, "");
    std::remove(path.c_str());

    Y4mWriter both;
    both.setAlpha(true);
    both.setChroma420(true);
    // Each setting is accepted alone; the clash between them is reported by open.
    EXPECT_FALSE(both.open(path, 9, 6, 25, 1, error));
    EXPECT_NE(error.find("no alpha"), std::string::npos) << error;
}

TEST(MediaY4m, Writes420WithChromaKeptWithinEachField) {
    // Top field (even lines) and bottom field (odd lines) of different colour:
    // each chroma row averages lines of one field only.
    const std::string path = tempPath("c420out.y4m");
    // Luma counts up by 10 per pixel, from 16 to 166. Chroma is Cb 100 and Cr 200 on even lines,
    // 60 and 160 on odd ones, and the last column is 2 higher in both. The OR works as an addition
    // there, since the bit for 2 is clear in all four values.
    Picture frame(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            frame.at(x, y) = (uint32_t(16 + 10 * (y * 4 + x)) << 24) |
                             (y % 2 == 0 ? 0x0064c8ffu : 0x003ca0ffu) | (x == 3 ? 0x00020200u : 0u);
    {
        Y4mWriter writer;
        writer.setChroma420(true);
        std::string error;
        ASSERT_TRUE(writer.open(path, 4, 4, 25, 1, error)) << error;
        ASSERT_TRUE(writer.write(frame, error)) << error;
        ASSERT_TRUE(writer.close(error)) << error;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes;
    // Read byte by byte to the end, so that the size check also catches surplus data.
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
    const std::string header = "YUV4MPEG2 W4 H4 F25:1 It A1:1 C420paldv\nFRAME\n";
    // A 4x4 frame has 16 luma samples and, at half size both ways, 4 samples each of Cb and Cr.
    ASSERT_EQ(bytes.size(), header.size() + 16 + 4 + 4);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // Index 0 is the first luma byte; Cb starts at 16 and Cr at 20.
    auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[header.size() + i]); };
    EXPECT_EQ(at(0), 16);
    EXPECT_EQ(at(15), 16 + 150);
    // Cb: rows top, bottom; the right column pair has one pixel 2 higher.
    const uint8_t cb[] = {100, 101, 60, 61}, cr[] = {200, 201, 160, 161};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(at(16 + i), cb[i]) << i;
        EXPECT_EQ(at(20 + i), cr[i]) << i;
    }
    std::remove(path.c_str());
}

TEST(MediaY4m, ReadsHandMade420jpeg) {
    const std::string path = tempPath("c420.y4m");
    // The interlace mark Ip, the unknown aspect A0:0 and the X comment must not stop the reader.
    std::string bytes = "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg XYSCSS=420JPEG\nFRAME\n";
    const uint8_t planes[] = {10, 20, 30, 40, 50, 60, 70, 80,  // Y
                              100, 110,                        // Cb
                              200, 210};                       // Cr
    bytes.append(reinterpret_cast<const char*>(planes), sizeof planes);
    writeFile(path, bytes);
    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    Picture frame;
    ASSERT_TRUE(reader.read(frame, error)) << error;
    ASSERT_EQ(frame.width, 4);
    ASSERT_EQ(frame.height, 2);
    // Each chroma sample is repeated over its 2x2 block, without blending: the left two columns
    // have Cb 100 and Cr 200 (0x64, 0xc8), the right two 110 and 210 (0x6e, 0xd2). Coverage is
    // filled in as 255.
    const std::vector<uint32_t> want = {0x0a64c8ffu, 0x1464c8ffu, 0x1e6ed2ffu, 0x286ed2ffu,
                                        0x3264c8ffu, 0x3c64c8ffu, 0x466ed2ffu, 0x506ed2ffu};
    EXPECT_EQ(frame.px, want);
    EXPECT_FALSE(reader.read(frame, error));
    EXPECT_EQ(error, "");
    std::remove(path.c_str());
}

// Full-range streams come out in studio range, by hand:
// Y' = 16 + round(219 Y / 255): 0 16, 1 17 (0.86), 64 71 (54.96), 128 126
// (109.93), 255 235. C' = 128 + round(224 (C - 128) / 255): 0 16 (-112.44),
// 1 16 (-111.56), 64 72 (-56.22), 128 128, 200 191 (63.25), 255 240
// (111.56). Coverage is kept; a stream marked LIMITED is read as it is.
TEST(MediaY4m, FullRangeStreamsAreReadAsStudioRange) {
    // Six entries in each table, one for each pixel of the 3x2 frame.
    const std::vector<uint8_t> luma = {0, 1, 64, 128, 255, 255};
    const std::vector<uint8_t> chroma = {0, 1, 64, 128, 200, 255};
    const std::vector<uint8_t> studioY = {16, 17, 71, 126, 235, 235};
    const std::vector<uint8_t> studioC = {16, 16, 72, 128, 191, 240};
    const std::vector<uint8_t> coverage = {0, 1, 127, 128, 254, 255};
    const struct {
        const char* header;
        bool colour, alpha, converted;
    } cases[] = {
        {"C444 XCOLORRANGE=FULL", true, false, true},
        {"C444alpha XCOLORRANGE=FULL", true, true, true},
        {"Cmono XCOLORRANGE=FULL", false, false, true},
        {"C444 XCOLORRANGE=LIMITED", true, false, false},
    };
    const std::string path = tempPath("range.y4m");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::string bytes = std::string("YUV4MPEG2 W3 H2 F25:1 Ip ") + c.header + "\nFRAME\n";
        bytes.append(luma.begin(), luma.end());
        if (c.colour) {
            bytes.append(chroma.begin(), chroma.end());    // Cb
            // Cr is the Cb table reversed, so swapped planes would show; the expected value is
            // therefore looked up at 5 - i.
            bytes.append(chroma.rbegin(), chroma.rend());  // Cr
        }
        if (c.alpha) bytes.append(coverage.begin(), coverage.end());
        writeFile(path, bytes);
        Y4mReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        Picture frame;
        ASSERT_TRUE(reader.read(frame, error)) << error;
        ASSERT_EQ(frame.px.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            const uint32_t y = c.converted ? studioY[i] : luma[i];
            // A mono stream carries no chroma, and its pixels come out neutral at 128.
            const uint32_t cb = !c.colour ? 128 : c.converted ? studioC[i] : chroma[i];
            const uint32_t cr = !c.colour ? 128 : c.converted ? studioC[5 - i] : chroma[5 - i];
            const uint32_t a = c.alpha ? coverage[i] : 255;
            EXPECT_EQ(frame.px[i], y << 24 | cb << 16 | cr << 8 | a) << i;
        }
    }
    std::remove(path.c_str());
}

TEST(MediaY4m, RefusesDamagedStreams) {
    const std::string frame2x2 = std::string("FRAME\n") + std::string(6, '\x50');  // C420: 4+1+1
    // The first group fails in the header, so open must refuse it. The last three have a good
    // header and break in the frame data, which read has to notice.
    const struct {
        const char* name;
        std::string bytes;
        bool opens;  // header accepted, failure comes on the first read
    } cases[] = {
        {"empty", "", false},
        {"wrong magic", "YUV4MPEG W2 H2\n", false},
        {"no newline", "YUV4MPEG2 W2 H2", false},
        {"no width", "YUV4MPEG2 H2 F25:1\n", false},
        {"zero width", "YUV4MPEG2 W0 H2\n", false},
        {"negative height", "YUV4MPEG2 W2 H-2\n", false},
        {"absurd size", "YUV4MPEG2 W8193 H2\n", false},
        {"huge number", "YUV4MPEG2 W99999999999 H2\n", false},
        {"zero rate", "YUV4MPEG2 W2 H2 F0:1\n", false},
        {"bad rate", "YUV4MPEG2 W2 H2 F25\n", false},
        {"unknown colour space", "YUV4MPEG2 W2 H2 C420p10\n", false},
        {"unknown field", "YUV4MPEG2 W2 H2 Z3\n", false},
        {"overlong header", "YUV4MPEG2 W2 H2 X" + std::string(10000, 'a') + "\n", false},
        {"truncated frame", "YUV4MPEG2 W2 H2\nFRAME\n\x50\x50", true},
        {"bad frame marker", "YUV4MPEG2 W2 H2\nFRAMX\n" + std::string(6, '\x50'), true},
        {"garbage after frame", "YUV4MPEG2 W2 H2\n" + frame2x2 + "xx", true},
    };
    const std::string path = tempPath("damaged.y4m");
    for (const auto& c : cases) {
        writeFile(path, c.bytes);
        Y4mReader reader;
        std::string error;
        const bool opened = reader.open(path, error);
        EXPECT_EQ(opened, c.opens) << c.name << ": " << error;
        if (!opened) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        Picture frame;
        bool ok = true;
        // Stops at the first failed read. Three attempts are enough: the longest stream here holds
        // one whole frame, so its trailing "xx" is met on the second read.
        for (int i = 0; i < 3 && ok; ++i) ok = reader.read(frame, error);
        EXPECT_FALSE(ok) << c.name;
        // An empty message would mean a normal end of the stream, so damage has to leave one.
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::remove(path.c_str());
}

// The planes of a frame by their definition, one sample at a time: 4:4:4
// splits each word; a 4:2:0 chroma row r averages two columns of lines 4m +
// parity and 4m + 2 + parity of the frame (r = 2m + parity), a line past the
// end of its field standing in as the field's last line.
std::vector<uint8_t> referencePlanes(const Picture& f, bool chroma420, bool alpha) {
    const int w = f.width, h = f.height;
    std::vector<uint8_t> out;
    for (uint32_t p : f.px) out.push_back(static_cast<uint8_t>(p >> 24));
    if (!chroma420) {
        for (int shift : {16, 8})
            for (uint32_t p : f.px) out.push_back(static_cast<uint8_t>(p >> shift));
    } else {
        auto line = [&](int l) {
            while (l >= h && l >= 2) l -= 2;
            return std::min(l, h - 1);
        };
        // Half sizes round up, so an odd width or height still gets a chroma sample for its last
        // column or line.
        for (int shift : {16, 8})
            for (int r = 0; r < (h + 1) / 2; ++r)
                for (int c = 0; c < (w + 1) / 2; ++c) {
                    unsigned sum = 0;
                    // Two lines by two columns, four samples in all. At an odd width the last
                    // column is counted twice, which keeps the divisor at 4.
                    for (int l : {line(4 * (r / 2) + r % 2), line(4 * (r / 2) + 2 + r % 2)})
                        for (int x : {2 * c, std::min(2 * c + 1, w - 1)})
                            sum += (f.at(x, l) >> shift) & 0xffu;
                    // Adding 2 rounds halves up: 1, 1, 2, 2 sum to 6, and (6 + 2) / 4 = 2.
                    out.push_back(static_cast<uint8_t>((sum + 2) / 4));
                }
    }
    if (alpha)
        for (uint32_t p : f.px) out.push_back(static_cast<uint8_t>(p));
    return out;
}

// framePlanes, and fieldPlanes putting the fields one at a time (bottom
// first, from rows with a margin, over stale bytes) on each vector path the
// processor has, give the reference planes at widths around the vector
// lengths (16 pixels for SSE2, 32 for AVX2) and at odd heights.
TEST(MediaPlanes, FieldByFieldEqualsTheDefinition) {
    // The baseline path is tested everywhere; the AVX2 one joins when the processor offers it.
    std::vector<PlanesPath> paths = {PlanesPath::Baseline};
    if (planesPathAvailable(PlanesPath::Avx2)) paths.push_back(PlanesPath::Avx2);
    for (int w : {1, 2, 3, 8, 15, 16, 17, 31, 32, 33, 50, 63, 64, 65, 97}) {
        for (int h : {1, 2, 3, 5, 6, 9}) {
            const Picture frame = mixedPicture(w, h, true);
            for (bool c420 : {false, true}) {
                for (bool alpha : {false, true}) {
                    const std::string what = std::to_string(w) + "x" + std::to_string(h) +
                                             (c420 ? " 420" : " 444") + (alpha ? " alpha" : "");
                    const std::vector<uint8_t> want = referencePlanes(frame, c420, alpha);
                    // Three bytes are there beforehand, because framePlanes has to append to the
                    // vector and not replace its contents.
                    std::vector<uint8_t> got = {1, 2, 3};
                    framePlanes(frame, c420, alpha, got);
                    ASSERT_EQ(got.size(), want.size() + 3) << what;
                    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 3)) << what;
                    ASSERT_EQ(framePlanesSize(w, h, c420, alpha), want.size()) << what;

                    // Five extra words follow each row, filled with 0xdeadbeef. Code that takes
                    // the width for the pitch, or reads on past a row, picks them up and changes
                    // the result.
                    const size_t pitch = static_cast<size_t>(w) + 5;
                    std::vector<uint32_t> rows[2];
                    for (int parity : {0, 1}) {
                        rows[parity].assign(pitch * static_cast<size_t>(h), 0xdeadbeefu);
                        for (int k = 0; 2 * k + parity < h; ++k)
                            std::memcpy(&rows[parity][static_cast<size_t>(k) * pitch],
                                        &frame.px[static_cast<size_t>(2 * k + parity) * w],
                                        static_cast<size_t>(w) * 4);
                    }
                    for (PlanesPath path : paths) {
                        // Starts from stale bytes, so a sample that neither field writes keeps
                        // 0x5a and shows up in the comparison.
                        std::vector<uint8_t> planes(want.size(), 0x5a);
                        // Each call writes the lines of its own field into the shared planes, so
                        // the result is complete after both, and the second call must leave the
                        // first one's lines alone.
                        for (int parity : {1, 0})
                            fieldPlanes(rows[parity].data(), pitch, w, h, parity, c420, alpha,
                                        planes.data(), path);
                        EXPECT_EQ(planes, want)
                            << what << (path == PlanesPath::Avx2 ? " avx2" : " baseline");
                    }
                }
            }
        }
    }
}

TEST(MediaPicture, FieldsAndWeaveAreInverse) {
    // The top field gets the extra line of an odd height: 5 splits into 3 and 2, and 1 into 1 and
    // 0, which leaves the bottom picture empty.
    for (int h : {6, 5, 1}) {
        const Picture frame = mixedPicture(7, h);
        const Picture top = fieldOf(frame, 0), bottom = fieldOf(frame, 1);
        EXPECT_EQ(top.height, (h + 1) / 2);
        EXPECT_EQ(bottom.height, h / 2);
        // One column is enough to prove the choice of lines here; the weave below compares every
        // pixel.
        for (int y = 0; y < top.height; ++y) EXPECT_EQ(top.at(3, y), frame.at(3, 2 * y));
        for (int y = 0; y < bottom.height; ++y) EXPECT_EQ(bottom.at(3, y), frame.at(3, 2 * y + 1));
        const Picture back = weave(top, bottom);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.px, frame.px);
    }
    // The top field may have as many lines as the bottom or one more; 1 against 3 gives an empty
    // picture.
    EXPECT_EQ(weave(Picture(4, 1), Picture(4, 3)).height, 0);  // cannot pair
}

TEST(MediaPicture, ResizeAveragesAndSheetLayout) {
    Picture src(4, 2);
    // Chosen so that each byte averages to 0x40: 0x20 with 0x60, 0x40 with 0x40, 0x60 with 0x20,
    // 0x80 with 0x00. The four bytes are averaged separately, without carries between them.
    const uint32_t left = 0x20406080u, right = 0x60402000u;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) src.at(x, y) = x < 2 ? left : right;
    EXPECT_EQ(resize(src, 4, 2).px, src.px);
    EXPECT_EQ(resize(src, 1, 1).px, std::vector<uint32_t>{0x40404040u});
    EXPECT_EQ(resize(src, 2, 1).px, (std::vector<uint32_t>{left, right}));
    // 4 -> 3 columns: the middle output column straddles both halves equally.
    EXPECT_EQ(resize(src, 3, 1).at(1, 0), 0x40404040u);

    // Two columns with a gap of 1 around and between the cells. Cells start at x = 1 and 1 + 3 + 1
    // = 5, and at y = 1 and 1 + 2 + 1 = 4. Three pictures leave the cell at (5, 4) showing the
    // background grey.
    const Picture sheet = contactSheet({Picture(3, 2, 1u), Picture(3, 2, 2u), Picture(3, 2, 3u)}, 2, 1);
    EXPECT_EQ(sheet.width, 2 * 3 + 3 * 1);
    EXPECT_EQ(sheet.height, 2 * 2 + 3 * 1);
    EXPECT_EQ(sheet.at(1, 1), 1u);
    EXPECT_EQ(sheet.at(5, 1), 2u);
    EXPECT_EQ(sheet.at(1, 4), 3u);
    EXPECT_EQ(sheet.at(0, 0), pixelFromRgb(64, 64, 64));
    EXPECT_EQ(sheet.at(5, 4), pixelFromRgb(64, 64, 64));  // empty last cell

    Picture label(20, 9, 0u);
    drawLabel(label, -3, 1, "1-", 7u);  // clipped at the left edge, no crash
    drawLabel(label, 1, 1, "8", 9u);
    EXPECT_EQ(label.at(2, 1), 9u);  // top bar of '8'
    // The corner of the '8' is not part of its shape, and the clipped label before it must not
    // have touched this pixel either.
    EXPECT_EQ(label.at(1, 1), 0u);
}

// Every truncation of a small two-frame stream is read without harm: whole
// frames come back, a cut frame or header is an error, never a crash.
TEST(MediaY4m, TruncatedStreamsAreReadSafely) {
    std::string stream = "YUV4MPEG2 W4 H2 F25:1 It A1:1 C420jpeg\n";
    for (int f = 0; f < 2; ++f) {
        stream += "FRAME\n";
        // The values run from 16 to 16 + 110 + 1 = 127, so they fit a signed char and none is a
        // newline.
        for (int i = 0; i < 12; ++i) stream.push_back(static_cast<char>(16 + 10 * i + f));
    }
    const std::string path = tempPath("truncated.y4m");
    const size_t header = stream.find('\n') + 1;
    // Cuts at every length, from the empty file to the whole stream, which must read without
    // error.
    for (size_t n = 0; n <= stream.size(); ++n) {
        writeFile(path, stream.substr(0, n));
        Y4mReader reader;
        std::string error;
        if (!reader.open(path, error)) {
            // A file may be refused only while the cut lies inside the header line, its newline
            // included.
            EXPECT_LT(n, header) << n;
            EXPECT_FALSE(error.empty()) << n;
            continue;
        }
        Picture frame;
        int frames = 0;
        while (reader.read(frame, error)) ++frames;
        // Six bytes of "FRAME\n" and 12 samples: 8 luma, 2 Cb, 2 Cr. With 30 bytes after the
        // header, 30 / 18 gives one whole frame and 12 bytes left over, so one frame comes back
        // and then an error.
        const size_t frameBytes = 6 + 12;
        const size_t whole = (n - header) / frameBytes;
        EXPECT_EQ(frames, static_cast<int>(whole)) << n;
        // The message stays empty exactly when the cut falls between frames, 0, 18 or 36 bytes
        // after the header.
        EXPECT_EQ(error.empty(), (n - header) % frameBytes == 0) << n << " " << error;
    }
    std::remove(path.c_str());
}
