// PNG files. The native build writes and reads them with libpng; the 32-bit
// Windows build, for which no libpng is at hand, writes the few chunks itself
// around zlib's deflate (and zlib's CRC-32), and reads them back likewise.
//
// Both writers give the same bytes for the same picture: the same zlib level,
// strategy, window and memory settings, the same filter on every row, IDAT
// chunks of the same size, and the zlib header window field lowered for small
// images exactly as libpng lowers it. test_media checks this natively, and the
// win32 comparison of contact sheets relies on it.
#include "cgmedia/media.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef CGMEDIA_WITH_LIBPNG
#include <png.h>
#endif

namespace cgmedia {

namespace {

// Turns a Picture into the bytes of an 8-bit RGB or RGBA PNG, in memory or on disk, and PNG bytes
// back into PngPixels. encodePng and decodePng choose their path at build time: libpng driven
// through callbacks on memory buffers, or the pngzlib functions, which handle the chunks by hand
// around a single deflate or inflate call. Both write paths take their rows from rowBytes and
// share the compression constants, so a change there reaches both. Failures come back as false
// with a text in error, and the decoders assign out only once the whole picture has been read.
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Also keeps the sizes within zlib's 32-bit counters: the largest RGBA picture has (16384 * 4 + 1)
// * 16384 = 1073758208 filtered bytes, so the casts to uInt below lose nothing.
constexpr uint32_t kMaxSide = 16384;
constexpr size_t kIdatChunk = 65536;  // bytes of compressed data per IDAT chunk
constexpr int kLevel = 6;
constexpr int kMemLevel = 8;
constexpr int kStrategy = Z_FILTERED;
// Every row is filtered with "Up" (the difference to the row above; the first
// row, having none above, is kept as it is), except in a picture of one row,
// which libpng leaves unfiltered (filter "None").
constexpr int kFilterUp = 2;

// The channel bytes of one row: RGB, or RGB and the coverage as straight alpha.
void rowBytes(const Picture& pic, int y, bool alpha, uint8_t* out) {
    const int n = alpha ? 4 : 3;
    for (int x = 0; x < pic.width; ++x) {
        const uint32_t p = pic.at(x, y);
        rgbFromPixel(p, out + static_cast<size_t>(x) * n);
        if (alpha) out[static_cast<size_t>(x) * n + 3] = static_cast<uint8_t>(p & 0xffu);
    }
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

uint32_t getBe32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, hence size + 4. An empty chunk such as IEND takes 12 bytes.
void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    putBe32(out, static_cast<uint32_t>(size));
    // Kept as an index, not a pointer, since the inserts below may move the vector's storage.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    putBe32(out, static_cast<uint32_t>(::crc32(0L, &out[start], static_cast<uInt>(size + 4))));
}

// The deflate window for `size` bytes of filtered image data: 2^15, halved
// while the data and zlib's 262 bytes of look-ahead fit in half of it (for at
// most 16 kB of data).
int windowBits(size_t size) {
    // For 1000 bytes, 1262 fits in 16384, 8192, 4096 and 2048 but not in 1024, which leaves 11
    // bits. The result never drops below 9, because the look-ahead of 262 alone exceeds 256.
    int bits = 15;
    if (size <= 16384) {
        size_t half = size_t{1} << (bits - 1);
        while (size + 262 <= half) {
            half >>= 1;
            --bits;
        }
    }
    return bits;
}

// The zlib header's window field, lowered to the smallest window that still
// holds all of `size` bytes (at most 16 kB), and its check bits made good.
void lowerHeaderWindow(uint8_t* header, size_t size) {
    if (size > 16384) return;
    unsigned cmf = header[0];
    // Leaves the header alone unless it names deflate (8) with a window of at most 32 kB.
    if ((cmf & 0x0fu) != 8 || (cmf & 0xf0u) > 0x70u) return;
    unsigned info = cmf >> 4;
    // Half of the declared window, which is 2^(info + 8). With info 3 and 1000 bytes, half is
    // 1024, so one step down to info 2 still holds the data; 512 would not, and the loop stops. No
    // match can reach back further than the data is long, so the smaller window still decodes.
    size_t half = size_t{1} << (info + 7);
    if (size > half) return;
    do {
        half >>= 1;
        --info;
    } while (info > 0 && size <= half);
    cmf = (cmf & 0x0fu) | (info << 4);
    header[0] = static_cast<uint8_t>(cmf);
    // Keeps the level and dictionary bits and recomputes the low five so that the two bytes, read
    // as a big-endian number, divide by 31. For 0x28 and 0x80 the remainder is 14, so 17 is added
    // and the second byte becomes 0x91.
    unsigned flg = header[1] & 0xe0u;
    flg += 0x1fu - ((cmf << 8) + flg) % 0x1fu;
    header[1] = static_cast<uint8_t>(flg);
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. For 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b, then
// c; PNG fixes this order, and another one would decode to wrong pixels.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Removes filter `type` from one row of `bpp`-byte pixels; `prior` is the
// previous row as decoded (zeros for the first row).
bool unfilterRow(int type, uint8_t* row, const uint8_t* prior, size_t len, size_t bpp) {
    if (type < 0 || type > 4) return false;
    // Runs left to right in place, because row[i - bpp] must already be decoded when it serves as
    // the left neighbour. Type 0 keeps a prediction of 0.
    for (size_t i = 0; i < len; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            // The sum is taken in int, so 200 and 100 give 150 without losing the carry.
            case 3: pred = (a + b) / 2; break;
            case 4: pred = paeth(a, b, c); break;
            default: break;
        }
        // The cast wraps modulo 256, which undoes the wrapped subtraction of the writer: 246 + 20
        // gives 10.
        row[i] = static_cast<uint8_t>(row[i] + pred);
    }
    return true;
}

bool checkSize(const Picture& pic, std::string& error) {
    // The signs are tested before the casts, which would turn a negative side into a huge one.
    if (pic.width <= 0 || pic.height <= 0 || static_cast<uint32_t>(pic.width) > kMaxSide ||
        static_cast<uint32_t>(pic.height) > kMaxSide) {
        error = "png: cannot write a picture of " + std::to_string(pic.width) + "x" +
                std::to_string(pic.height);
        return false;
    }
    return true;
}

#ifdef CGMEDIA_WITH_LIBPNG

struct PngError {
    std::string message;
};

// Must not return to libpng. It stores the message where the caller can still read it, then jumps
// back to the caller's setjmp.
void onPngError(png_structp png, png_const_charp message) {
    static_cast<PngError*>(png_get_error_ptr(png))->message = message ? message : "libpng error";
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Output goes to a vector, so there is nothing to flush. libpng still needs the function, as a
// null pointer would select its default, which expects a stdio file.
void noFlush(png_structp) {}

// Everything libpng allocates is released before this returns, also after a
// longjmp out of libpng; only plain data lives in the frame that setjmp saves.
bool encodeWithLibpng(const Picture& pic, bool alpha, std::vector<uint8_t>& out,
                      std::string& error) {
    PngError status;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &status, onPngError,
                                              onPngWarning);
    if (png == nullptr) {
        error = "png: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    const size_t stride = static_cast<size_t>(pic.width) * (alpha ? 4 : 3);
    // Allocated before the setjmp, so a jump out of libpng skips no constructor and the vector is
    // released on the normal return.
    std::vector<uint8_t> row(stride);
    out.clear();
    // The null test comes first, so setjmp runs only once both structures exist. Any later libpng
    // error lands here a second time, with the message in status.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "png: " + (info == nullptr ? std::string("out of memory") : status.message);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width),
                 static_cast<png_uint_32>(pic.height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, kLevel);
    png_set_compression_mem_level(png, kMemLevel);
    png_set_compression_strategy(png, kStrategy);
    png_set_compression_window_bits(png, 15);
    // libpng starts a new IDAT chunk whenever this buffer is full, so the value has to match the
    // slicing in pngzlib::encode.
    png_set_compression_buffer_size(png, kIdatChunk);
    png_write_info(png, info);
    for (int y = 0; y < pic.height; ++y) {
        rowBytes(pic, y, alpha, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A read position in a file held by the caller. pos never exceeds the file size, which readBytes
// relies on when it subtracts.
struct ReadSource {
    const std::vector<uint8_t>* file;
    size_t pos;
};

void readBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* src = static_cast<ReadSource*>(png_get_io_ptr(png));
    // Compares with what remains instead of adding to pos, so a large size cannot overflow.
    // png_error does not return, so the copy below is reached only with enough bytes.
    if (size > src->file->size() - src->pos) png_error(png, "truncated file");
    std::memcpy(data, src->file->data() + src->pos, size);
    src->pos += size;
}

bool decodeWithLibpng(const std::vector<uint8_t>& file, PngPixels& out, std::string& error) {
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = "png: bad signature";
        return false;
    }
    PngError status;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &status, onPngError,
                                             onPngWarning);
    if (png == nullptr) {
        error = "png: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Starts at 0, not after the signature: libpng has not been told of the check above and reads
    // those eight bytes itself.
    ReadSource src{&file, 0};
    PngPixels result;
    std::vector<png_bytep> rows;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "png: " + (info == nullptr ? std::string("out of memory") : status.message);
        return false;
    }
    png_set_read_fn(png, &src, readBytes);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_byte type = png_get_color_type(png, info);
    const png_byte depth = png_get_bit_depth(png, info);
    // Grey and palette pictures are refused too. The png_error call leaves through the setjmp
    // branch above, which frees the libpng structures.
    if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_error(png, "only 8-bit RGB or RGBA without interlace is read");
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    result.channels = type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    const size_t stride = static_cast<size_t>(result.width) * static_cast<size_t>(result.channels);
    result.data.assign(stride * static_cast<size_t>(result.height), 0);
    rows.resize(static_cast<size_t>(result.height));
    // The row pointers point into result.data, which must not be resized until the image has been
    // read.
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = result.data.data() + y * stride;
    png_read_image(png, rows.data());
    // Reads on to the end of the file's chunks, so a file cut off after the pixels still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out = std::move(result);
    return true;
}

#endif  // CGMEDIA_WITH_LIBPNG

}  // namespace

namespace pngzlib {

bool encode(const Picture& pic, bool alpha, std::vector<uint8_t>& out, std::string& error) {
    if (!checkSize(pic, error)) return false;
    const size_t stride = static_cast<size_t>(pic.width) * (alpha ? 4 : 3);
    const size_t total = (stride + 1) * static_cast<size_t>(pic.height);

    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, windowBits(total), kMemLevel, kStrategy) != Z_OK) {
        error = "png: zlib could not start";
        return false;
    }
    std::vector<uint8_t> filtered(total);
    std::vector<uint8_t> prior(stride, 0), raw(stride);
    // Filters each row against the unfiltered row above it. After the swap, prior holds the row
    // just read and raw is a spare buffer to overwrite.
    for (int y = 0; y < pic.height; ++y) {
        rowBytes(pic, y, alpha, raw.data());
        uint8_t* f = &filtered[(stride + 1) * static_cast<size_t>(y)];
        const bool up = pic.height > 1;
        f[0] = up ? kFilterUp : 0;
        // The difference wraps modulo 256: 10 under 20 gives -10, stored as 246. The first row is
        // subtracted from zeros and so keeps its values even though it is marked "Up".
        for (size_t i = 0; i < stride; ++i)
            f[1 + i] = static_cast<uint8_t>(up ? raw[i] - prior[i] : raw[i]);
        prior.swap(raw);
    }
    // deflateBound needs the initialised stream, as the bound depends on its settings. With that
    // much room, a single deflate call with Z_FINISH can complete the stream.
    std::vector<uint8_t> compressed(deflateBound(&z, static_cast<uLong>(total)));
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(total);
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(compressed.size());
    const int r = deflate(&z, Z_FINISH);
    const size_t size = compressed.size() - z.avail_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END) {
        error = "png: zlib could not compress the picture";
        return false;
    }
    // Must come before the chunks are written, since their CRCs cover these bytes. zlib's own
    // checksum covers only the uncompressed data and stays valid.
    if (size >= 2) lowerHeaderWindow(compressed.data(), total);

    out.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, static_cast<uint32_t>(pic.width));
    putBe32(ihdr, static_cast<uint32_t>(pic.height));
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    putChunk(out, "IHDR", ihdr.data(), ihdr.size());
    // A stream of 150000 bytes becomes chunks of 65536, 65536 and 18928 bytes.
    for (size_t at = 0; at < size; at += kIdatChunk)
        putChunk(out, "IDAT", compressed.data() + at, std::min(kIdatChunk, size - at));
    putChunk(out, "IEND", nullptr, 0);
    return true;
}

bool decode(const std::vector<uint8_t>& file, PngPixels& out, std::string& error) {
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = "png: bad signature";
        return false;
    }
    size_t pos = 8;
    bool haveHeader = false, haveEnd = false;
    uint32_t w = 0, h = 0;
    int channels = 3;
    std::vector<uint8_t> idat;
    while (!haveEnd) {
        // Twelve bytes are the least a chunk can take: length, type and CRC. pos never passes the
        // end of the file, so the subtraction cannot wrap.
        if (file.size() - pos < 12) {
            error = "png: truncated chunk";
            return false;
        }
        const uint32_t len = getBe32(&file[pos]);
        if (len > file.size() - pos - 12) {
            error = "png: truncated chunk";
            return false;
        }
        const uint8_t* type = &file[pos + 4];
        const uint8_t* data = type + 4;
        if (static_cast<uint32_t>(::crc32(0L, type, len + 4)) != getBe32(data + len)) {
            error = "png: chunk CRC mismatch";
            return false;
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (haveHeader || len != 13) {
                error = "png: bad IHDR";
                return false;
            }
            w = getBe32(data);
            h = getBe32(data + 4);
            if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
                error = "png: unsupported size";
                return false;
            }
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] != 0 ||
                data[11] != 0 || data[12] != 0) {
                error = "png: only 8-bit RGB or RGBA without interlace is read";
                return false;
            }
            channels = data[9] == 6 ? 4 : 3;
            haveHeader = true;
        } else if (!haveHeader) {
            error = "png: first chunk is not IHDR";
            return false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The IDAT chunks form one zlib stream whose cuts may fall anywhere, so they are
            // joined before inflating.
            idat.insert(idat.end(), data, data + len);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            haveEnd = true;
        } else if (!(type[0] & 0x20)) {
            // Bit 0x20 of the first type byte, a lowercase letter, marks a chunk that readers may
            // skip: gAMA is passed over, while PLTE ends up here.
            error = "png: unknown critical chunk";
            return false;
        }
        pos += 12 + static_cast<size_t>(len);
    }
    const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(channels);
    const size_t expected = (stride + 1) * h;
    std::vector<uint8_t> data(expected);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "png: zlib could not start";
        return false;
    }
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = data.data();
    z.avail_out = static_cast<uInt>(data.size());
    int r = inflate(&z, Z_FINISH);
    // The output buffer has exactly the size the header calls for. A longer stream does not reach
    // its end, and a shorter one leaves room over; both are refused, as is a file without IDAT.
    const bool exact = r == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    if (!exact) {
        error = r == Z_DATA_ERROR ? "png: damaged image data" : "png: image data has the wrong size";
        return false;
    }
    PngPixels result;
    result.width = static_cast<int>(w);
    result.height = static_cast<int>(h);
    result.channels = channels;
    result.data.assign(stride * h, 0);
    std::vector<uint8_t> zero(stride, 0);
    const size_t bpp = static_cast<size_t>(channels);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = &result.data[stride * y];
        std::memcpy(row, &data[(stride + 1) * y + 1], stride);
        // Rows are decoded top to bottom, so row - stride is already the finished row above.
        if (!unfilterRow(data[(stride + 1) * y], row, y ? row - stride : zero.data(), stride, bpp)) {
            error = "png: bad filter type";
            return false;
        }
    }
    out = std::move(result);
    return true;
}

}  // namespace pngzlib

bool encodePng(const Picture& pic, bool alpha, std::vector<uint8_t>& out, std::string& error) {
#ifdef CGMEDIA_WITH_LIBPNG
    // Needed only on this path, as pngzlib::encode makes the same check itself.
    if (!checkSize(pic, error)) return false;
    return encodeWithLibpng(pic, alpha, out, error);
#else
    return pngzlib::encode(pic, alpha, out, error);
#endif
}

bool decodePng(const std::vector<uint8_t>& file, PngPixels& out, std::string& error) {
#ifdef CGMEDIA_WITH_LIBPNG
    return decodeWithLibpng(file, out, error);
#else
    return pngzlib::decode(file, out, error);
#endif
}

bool writePng(const std::string& path, const Picture& pic, bool alpha, std::string& error) {
    std::vector<uint8_t> bytes;
    // Encoding comes before the file is opened, so a picture that cannot be encoded leaves an
    // existing file untouched.
    if (!encodePng(pic, alpha, bytes, error)) return false;
    // Binary mode matters on Windows, where text mode would expand each newline byte in the data.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": cannot open for writing: " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and the result counts, because buffered bytes
    // may fail to reach the disk only at this point.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        error = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace cgmedia
