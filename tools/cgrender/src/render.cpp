// The reference renderer: option parsing, backgrounds, outputs and the run
// that drives one operator over a clip.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cgmedia/media.h"
#include "cghost/control.h"
#include "cghost/driver.h"
#include "cgrender/cgrender.h"
#include "trace_line.h"

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cgrender {
namespace {

namespace fs = std::filesystem;

// ---- Platform section ----------------------------------------------------------
bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// Directory of the running program, or empty when it cannot be found.
std::string programDirectory() {
#if defined(_WIN32)
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    return fs::path(std::string(buf, n)).parent_path().string();
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return exe.parent_path().string();
#endif
}

#if defined(_WIN32)
const char* const kLibrarySuffix = ".dll";
#else
const char* const kLibrarySuffix = ".so";
#endif

// Where plug-ins are looked up when --lib-dir is not given: build/lib beside
// build/bin; on Windows the DLLs sit beside the program, where the loader also
// finds the host DLLs they import.
std::string defaultLibDirectory() {
    std::string dir = programDirectory();
#if defined(_WIN32)
    return dir.empty() ? std::string(".") : dir;
#else
    return dir.empty() ? std::string("../lib") : (fs::path(dir) / ".." / "lib").string();
#endif
}
// ----------------------------------------------------------------------------------

const char* const kUsage =
    "usage: cgrender --operator NAME|PATH [options]\n"
    "\n"
    "Drives one title operator over a clip of fields and writes what it renders.\n"
    "\n"
    "  --operator NAME|PATH   plug-in: module name (sheetunderlay), cg_<module> or a path\n"
    "  --lib-dir DIR          where plug-ins are looked up (default: ../lib next to cgrender,\n"
    "                         on Windows the directory of cgrender.exe)\n"
    "  --title FILE           title file (JSON); default: the built-in sample title\n"
    "  --font FILE|test       font for the title text; default: the host's font\n"
    "  --length N             fields in the clip (default: 250 per page of the title)\n"
    "  --set NAME=VALUE       parameter value: integer, choice index or point X,Y\n"
    "  --fields A:B           render fields A to B inclusive (default 0:length-1)\n"
    "  --order P,P,...        render these fields in this order (repeats allowed)\n"
    "  --flags N              context flags (decimal or 0x hex)\n"
    "  --scale NUM/DEN        context size ratio (default 1/1)\n"
    "  --size WxH             frame size (default 720x576; H even; fields are H/2 lines)\n"
    "  --background SOURCE    bars (default), a colour (#RRGGBB, name) or a .y4m file\n"
    "  --out FILE.y4m         rendered fields woven into interlaced frames, 25 fps\n"
    "  --chroma 444|420       Y4M chroma: exact 4:4:4 (default) or interlaced 4:2:0\n"
    "  --out FILE.png         contact sheet of 12 evenly spaced rendered fields\n"
    "  --out DIR/             one PNG per field (field_000123.png); --out may be repeated\n"
    "  --trace FILE|-         JSON-lines trace of commands and host calls ('-': stdout)\n"
    "  --trace-pixels         include image pixels (base64) in the trace\n"
    "  --fail FN:N[,FN:N...]  make the Nth call of host function FN fail\n"
    "  --abort POS:N          report a user abort at the Nth poll while field POS renders\n"
    "  --describe             print the operator's description as JSON and exit\n"
    "  --verbose              print the operator's log messages\n"
    "  --help                 print this text\n"
    "\n"
    "Exit status: 0 success, 2 bad usage or input, 3 a command returned -1,\n"
    "4 images still alive after cleanup.\n";

struct UsageError {
    std::string message;
};

// ---- Number parsing ------------------------------------------------------------

bool parseU64(const std::string& s, uint64_t max, uint64_t& out, bool allowHex = false) {
    if (s.empty()) return false;
    uint64_t base = 10;
    size_t i = 0;
    if (allowHex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        uint64_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint64_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<uint64_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<uint64_t>(c - 'A' + 10);
        else return false;
        if (v > (max - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

bool parseU32(const std::string& s, uint32_t& out, bool allowHex = false) {
    uint64_t v;
    if (!parseU64(s, 0xffffffffu, v, allowHex)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parseI16(const std::string& s, int16_t& out) {
    bool negative = !s.empty() && s[0] == '-';
    uint64_t v;
    if (!parseU64(negative ? s.substr(1) : s, negative ? 32768 : 32767, v)) return false;
    out = static_cast<int16_t>(negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
    return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// ---- Options ---------------------------------------------------------------------

enum class OutKind { Y4m, Sheet, Directory };
struct OutTarget {
    OutKind kind;
    std::string path;
};
struct Fault {
    std::string function;
    int32_t nth;
};
struct AbortPoint {
    uint32_t position;
    int32_t nth;
};

struct Options {
    std::string op, title, font, background, libDir, trace;
    bool haveLength = false, haveFields = false, haveOrder = false, haveSize = false;
    uint32_t length = 0;
    std::vector<std::pair<std::string, std::string>> params;
    uint32_t fieldsFrom = 0, fieldsTo = 0;
    std::vector<uint32_t> order;
    uint32_t flags = 0;
    int16_t scaleNum = 1, scaleDen = 1;
    int width = 720, height = 576;
    std::vector<OutTarget> outs;
    bool tracePixels = false, describe = false, verbose = false, help = false;
    bool chroma420 = false;
    std::vector<Fault> faults;
    std::vector<AbortPoint> aborts;
};

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    static const char* const withValue[] = {
        "--operator", "--title", "--length", "--set",   "--fields",  "--order",
        "--flags",    "--scale", "--size",   "--background", "--font", "--out",
        "--trace",    "--fail",  "--abort",  "--lib-dir", "--chroma"};
    for (size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i], value;
        bool hasInline = false;
        size_t eq = opt.find('=');
        if (opt.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            hasInline = true;
        }
        bool needsValue = std::find_if(std::begin(withValue), std::end(withValue),
                                       [&](const char* w) { return opt == w; }) !=
                          std::end(withValue);
        if (needsValue && !hasInline) {
            if (i + 1 >= args.size()) throw UsageError{opt + " needs a value"};
            value = args[++i];
        } else if (!needsValue && hasInline) {
            throw UsageError{opt + " takes no value"};
        }

        if (opt == "--help") {
            o.help = true;
        } else if (opt == "--operator") {
            o.op = value;
        } else if (opt == "--title") {
            o.title = value;
        } else if (opt == "--font") {
            o.font = value;
        } else if (opt == "--lib-dir") {
            o.libDir = value;
        } else if (opt == "--length") {
            if (!parseU32(value, o.length)) throw UsageError{"--length: '" + value + "' is not a field count"};
            o.haveLength = true;
        } else if (opt == "--set") {
            size_t at = value.find('=');
            if (at == std::string::npos || at == 0)
                throw UsageError{"--set: '" + value + "' is not NAME=VALUE"};
            o.params.emplace_back(value.substr(0, at), value.substr(at + 1));
        } else if (opt == "--fields") {
            std::vector<std::string> ab = split(value, ':');
            if (ab.size() != 2 || !parseU32(ab[0], o.fieldsFrom) || !parseU32(ab[1], o.fieldsTo) ||
                o.fieldsFrom > o.fieldsTo)
                throw UsageError{"--fields: '" + value + "' is not A:B with A <= B"};
            o.haveFields = true;
        } else if (opt == "--order") {
            o.order.clear();
            for (const std::string& p : split(value, ',')) {
                uint32_t v;
                if (!parseU32(p, v)) throw UsageError{"--order: '" + p + "' is not a field number"};
                o.order.push_back(v);
            }
            o.haveOrder = true;
        } else if (opt == "--flags") {
            if (!parseU32(value, o.flags, true)) throw UsageError{"--flags: '" + value + "' is not a 32-bit number"};
        } else if (opt == "--scale") {
            std::vector<std::string> nd = split(value, '/');
            if (nd.size() != 2 || !parseI16(nd[0], o.scaleNum) || !parseI16(nd[1], o.scaleDen) ||
                o.scaleDen == 0)
                throw UsageError{"--scale: '" + value + "' is not NUM/DEN (16-bit, DEN not 0)"};
        } else if (opt == "--size") {
            std::vector<std::string> wh = split(lower(value), 'x');
            uint32_t w = 0, h = 0;
            if (wh.size() != 2 || !parseU32(wh[0], w) || !parseU32(wh[1], h) || w < 8 ||
                w > 4096 || h < 2 || h > 4096 || h % 2 != 0)
                throw UsageError{"--size: '" + value +
                                 "' is not WxH (W 8..4096, H an even number 2..4096)"};
            o.width = static_cast<int>(w);
            o.height = static_cast<int>(h);
            o.haveSize = true;
        } else if (opt == "--background") {
            o.background = value;
        } else if (opt == "--out") {
            std::error_code ec;
            std::string l = lower(value);
            if (!value.empty() && (value.back() == '/' || value.back() == '\\' ||
                                   fs::is_directory(value, ec)))
                o.outs.push_back({OutKind::Directory, value});
            else if (endsWith(l, ".y4m"))
                o.outs.push_back({OutKind::Y4m, value});
            else if (endsWith(l, ".png"))
                o.outs.push_back({OutKind::Sheet, value});
            else
                throw UsageError{"--out: '" + value + "' is neither FILE.y4m, FILE.png nor DIR/"};
        } else if (opt == "--trace") {
            if (value.empty()) throw UsageError{"--trace needs a file or -"};
            o.trace = value;
        } else if (opt == "--chroma") {
            if (value != "444" && value != "420")
                throw UsageError{"--chroma: '" + value + "' is neither 444 nor 420"};
            o.chroma420 = value == "420";
        } else if (opt == "--trace-pixels") {
            o.tracePixels = true;
        } else if (opt == "--fail") {
            for (const std::string& f : split(value, ',')) {
                size_t at = f.rfind(':');
                uint32_t n = 0;
                if (at == std::string::npos || at == 0 || !parseU32(f.substr(at + 1), n) || n < 1 ||
                    n > 0x7fffffffu)
                    throw UsageError{"--fail: '" + f + "' is not FN:N with N >= 1"};
                o.faults.push_back({f.substr(0, at), static_cast<int32_t>(n)});
            }
        } else if (opt == "--abort") {
            for (const std::string& a : split(value, ',')) {
                std::vector<std::string> pn = split(a, ':');
                uint32_t pos = 0, n = 0;
                if (pn.size() != 2 || !parseU32(pn[0], pos) || !parseU32(pn[1], n) || n < 1 ||
                    n > 0x7fffffffu)
                    throw UsageError{"--abort: '" + a + "' is not POS:N with N >= 1"};
                o.aborts.push_back({pos, static_cast<int32_t>(n)});
            }
        } else if (opt == "--describe") {
            o.describe = true;
        } else if (opt == "--verbose") {
            o.verbose = true;
        } else {
            throw UsageError{"unknown option '" + args[i] + "'"};
        }
    }
    if (o.help) return o;
    if (o.op.empty()) throw UsageError{"--operator is required"};
    if (o.haveFields && o.haveOrder) throw UsageError{"--fields and --order exclude each other"};
    return o;
}

// ---- Pictures ----------------------------------------------------------------------

cgmedia::Picture lineDoubled(const cgmedia::Picture& field) {
    cgmedia::Picture frame(field.width, field.height * 2);
    for (int y = 0; y < field.height; ++y)
        for (int x = 0; x < field.width; ++x)
            frame.at(x, 2 * y) = frame.at(x, 2 * y + 1) = field.at(x, y);
    return frame;
}

// The picture area of a host image, fitted to width x height (the field size).
cgmedia::Picture pictureOfImage(const OpImage* img, int width, int height) {
    cgmedia::Picture pic(width, height);
    if (img == nullptr || img->pixels == nullptr) return pic;
    int w = std::min<int>(img->areaWidth, width), h = std::min<int>(img->areaHeight, height);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = img->pixels + (img->areaY + y) * img->width + img->areaX;
        for (int x = 0; x < w; ++x) pic.at(x, y) = row[x];
    }
    return pic;
}

// ---- Backgrounds -------------------------------------------------------------------

// The video under the title: colour bars, one colour or a looping Y4M file.
class Background {
public:
    // source: "" or "bars", a colour, or a .y4m path. frameW/H may be replaced by
    // the file's size when sizeGiven is false.
    bool open(const std::string& source, int& frameW, int& frameH, bool sizeGiven,
              std::string& error) {
        if (endsWith(lower(source), ".y4m")) return openFile(source, frameW, frameH, sizeGiven, error);
        width_ = frameW;
        height_ = frameH;
        cgmedia::Picture frame;
        if (source.empty() || lower(source) == "bars") {
            frame = cgmedia::colourBars(frameW, frameH);
        } else {
            uint32_t pixel;
            std::string why;
            if (!cgmedia::parseColour(source, pixel, why)) {
                error = "--background: '" + source + "' is neither bars, a colour nor a .y4m file (" +
                        why + ")";
                return false;
            }
            frame = cgmedia::Picture(frameW, frameH, pixel);
        }
        fields_[0] = cgmedia::fieldOf(frame, 0);
        fields_[1] = cgmedia::fieldOf(frame, 1);
        return true;
    }

    // Field `position` of the background: field 2k is the top field of frame k,
    // 2k + 1 its bottom field; a file loops.
    const cgmedia::Picture& field(uint32_t position) {
        int parity = static_cast<int>(position & 1u);
        if (frameCount_ == 0) return fields_[parity];
        uint32_t k = (position / 2u) % frameCount_;
        if (!haveFrame_ || k != cachedFrame_) loadFrame(k);
        return fields_[parity];
    }

private:
    bool openFile(const std::string& path, int& frameW, int& frameH, bool sizeGiven,
                  std::string& error) {
        path_ = path;
        std::string why;
        cgmedia::Y4mReader reader;
        if (!reader.open(path, why)) {
            error = "--background: cannot read " + path + ": " + why;
            return false;
        }
        if (!sizeGiven) {
            if (reader.height() % 2 != 0 || reader.width() < 8 || reader.width() > 4096 ||
                reader.height() > 4096) {
                error = "--background: " + path + " has frame size " +
                        std::to_string(reader.width()) + "x" + std::to_string(reader.height()) +
                        "; give --size (W 8..4096, H even)";
                return false;
            }
            frameW = reader.width();
            frameH = reader.height();
        }
        width_ = frameW;
        height_ = frameH;
        // Count (and check) every frame now, so that a damaged file is refused
        // before anything renders.
        cgmedia::Picture frame;
        uint32_t count = 0;
        while (reader.read(frame, why)) ++count;
        if (!why.empty()) {
            error = "--background: " + path + ": " + why;
            return false;
        }
        if (count == 0) {
            error = "--background: " + path + " holds no frames";
            return false;
        }
        frameCount_ = count;
        return true;
    }

    void loadFrame(uint32_t k) {
        std::string why;
        if (!reader_ || !haveFrame_ || k < cachedFrame_) {
            reader_.reset(new cgmedia::Y4mReader());
            reader_->open(path_, why);
            next_ = 0;
        }
        cgmedia::Picture frame;
        while (next_ <= k) {
            if (!reader_->read(frame, why)) {  // checked at open; keep the last picture
                frame = cgmedia::Picture(width_, height_);
                next_ = k + 1;
                break;
            }
            ++next_;
        }
        if (frame.width != width_ || frame.height != height_)
            frame = cgmedia::resize(frame, width_, height_);
        fields_[0] = cgmedia::fieldOf(frame, 0);
        fields_[1] = cgmedia::fieldOf(frame, 1);
        cachedFrame_ = k;
        haveFrame_ = true;
    }

    int width_ = 0, height_ = 0;
    cgmedia::Picture fields_[2];
    std::string path_;
    uint32_t frameCount_ = 0;  // 0: not a file
    std::unique_ptr<cgmedia::Y4mReader> reader_;
    uint32_t next_ = 0, cachedFrame_ = 0;
    bool haveFrame_ = false;
};

// ---- Outputs -----------------------------------------------------------------------

class Output {
public:
    virtual ~Output() = default;
    virtual bool start(std::string& error) = 0;
    // One rendered field, in render order (index counts from 0).
    virtual bool add(size_t index, uint32_t position, const cgmedia::Picture& field,
                     std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

class Y4mOutput : public Output {
public:
    Y4mOutput(std::string path, int frameW, int frameH, Background& bg, uint32_t lastPosition,
              bool chroma420)
        : path_(std::move(path)), w_(frameW), h_(frameH), bg_(bg), last_(lastPosition) {
        writer_.setChroma420(chroma420);
    }
    bool start(std::string& error) override {
        std::string why;
        if (!writer_.open(path_, w_, h_, 25, 1, why)) {
            error = "--out: cannot write " + path_ + ": " + why;
            return false;
        }
        return true;
    }
    bool add(size_t, uint32_t position, const cgmedia::Picture& field, std::string& error) override {
        last_ = position;
        if (!havePending_) {
            pending_ = field;
            havePending_ = true;
            return true;
        }
        havePending_ = false;
        return write(cgmedia::weave(pending_, field), error);
    }
    bool finish(std::string& error) override {
        if (havePending_) {
            havePending_ = false;
            if (!write(cgmedia::weave(pending_, bg_.field(last_ + 1u)), error)) return false;
        }
        std::string why;
        if (!writer_.close(why)) {
            error = "--out: " + path_ + ": " + why;
            return false;
        }
        return true;
    }

private:
    bool write(const cgmedia::Picture& frame, std::string& error) {
        std::string why;
        if (!writer_.write(frame, why)) {
            error = "--out: " + path_ + ": " + why;
            return false;
        }
        return true;
    }
    std::string path_;
    int w_, h_;
    Background& bg_;
    uint32_t last_;
    cgmedia::Y4mWriter writer_;
    cgmedia::Picture pending_;
    bool havePending_ = false;
};

class SheetOutput : public Output {
public:
    static constexpr size_t kTiles = 12;
    SheetOutput(std::string path, int frameW, int frameH, size_t renders)
        : path_(std::move(path)), w_(frameW), h_(frameH) {
        if (renders <= kTiles) {
            for (size_t i = 0; i < renders; ++i) picks_.push_back(i);
        } else {
            for (size_t k = 0; k < kTiles; ++k)
                picks_.push_back(static_cast<size_t>(
                    static_cast<uint64_t>(k) * (renders - 1) / (kTiles - 1)));
        }
    }
    bool start(std::string& error) override {
        std::ofstream probe(path_, std::ios::binary);
        if (!probe) {
            error = "--out: cannot write " + path_;
            return false;
        }
        return true;
    }
    bool add(size_t index, uint32_t position, const cgmedia::Picture& field,
             std::string&) override {
        if (!std::binary_search(picks_.begin(), picks_.end(), index)) return true;
        int divisor = std::max(1, w_ / 240);
        cgmedia::Picture tile = cgmedia::resize(lineDoubled(field), std::max(1, w_ / divisor),
                                                std::max(1, h_ / divisor));
        std::string label = std::to_string(position);
        int lw = static_cast<int>(label.size()) * 6 + 3;
        for (int y = 0; y < 11 && y < tile.height; ++y)
            for (int x = 0; x < lw && x < tile.width; ++x) tile.at(x, y) = 0x108080ffu;
        cgmedia::drawLabel(tile, 2, 2, label, 0xeb8080ffu);
        tiles_.push_back(std::move(tile));
        return true;
    }
    bool finish(std::string& error) override {
        cgmedia::Picture sheet =
            tiles_.empty() ? cgmedia::Picture(w_ / std::max(1, w_ / 240), h_ / std::max(1, w_ / 240))
                           : cgmedia::contactSheet(tiles_, 4, 4);
        std::string why;
        if (!cgmedia::writePng(path_, sheet, why)) {
            error = "--out: " + path_ + ": " + why;
            return false;
        }
        return true;
    }

private:
    std::string path_;
    int w_, h_;
    std::vector<size_t> picks_;
    std::vector<cgmedia::Picture> tiles_;
};

class DirectoryOutput : public Output {
public:
    explicit DirectoryOutput(std::string dir) : dir_(std::move(dir)) {}
    bool start(std::string& error) override {
        std::error_code ec;
        fs::create_directories(dir_, ec);
        if (!fs::is_directory(dir_, ec)) {
            error = "--out: cannot create directory " + dir_;
            return false;
        }
        return true;
    }
    bool add(size_t, uint32_t position, const cgmedia::Picture& field, std::string& error) override {
        char name[32];
        std::snprintf(name, sizeof name, "field_%06lu.png", static_cast<unsigned long>(position));
        std::string path = (fs::path(dir_) / name).string();
        std::string why;
        if (!cgmedia::writePng(path, lineDoubled(field), why)) {
            error = "--out: " + path + ": " + why;
            return false;
        }
        return true;
    }
    bool finish(std::string&) override { return true; }

private:
    std::string dir_;
};

// ---- Host callbacks ------------------------------------------------------------------

struct Capture {
    Background* background = nullptr;
    int fieldW = 0, fieldH = 0;
    bool have = false;
    cgmedia::Picture field;
};

void fillField(uint32_t position, OpImage* field, void* user) {
    Background& bg = *static_cast<Capture*>(user)->background;
    const cgmedia::Picture& pic = bg.field(position);
    if (field == nullptr || field->pixels == nullptr) return;
    for (int y = 0; y < field->areaHeight; ++y) {
        uint32_t* row = field->pixels + (field->areaY + y) * field->width + field->areaX;
        for (int x = 0; x < field->areaWidth; ++x)
            row[x] = (x < pic.width && y < pic.height) ? pic.at(x, y) : 0x108080ffu;
    }
}

void takeField(uint32_t, const OpImage* field, void* user) {
    Capture& c = *static_cast<Capture*>(user);
    c.field = pictureOfImage(field, c.fieldW, c.fieldH);
    c.have = true;
}

void writeTraceLine(const char* line, size_t length, void* user) {
    std::ostream& os = *static_cast<std::ostream*>(user);
    os.write(line, static_cast<std::streamsize>(length));
    os.put('\n');
}

const char* kindName(int kind) {
    switch (kind) {
    case CgImageField: return "field";
    case CgImageAlloc: return "alloc";
    case CgImageClone: return "clone";
    case CgImageBox: return "box";
    case CgImageLine: return "line";
    default: return "unknown";
    }
}

// Host state is process-wide: everything set for a run is reset when it ends,
// however it ends.
struct HostGuard {
    TlTitle* title = nullptr;
    ~HostGuard() {
        cghostReset();
        if (title != nullptr) cghostTitleFree(title);
        cghostSetVerbose(0);
    }
};

void drawProgress(std::ostream& err, size_t done, size_t total) {
    const int width = 40;
    int filled = total == 0 ? width : static_cast<int>(static_cast<uint64_t>(done) * width / total);
    err << "\r[" << std::string(static_cast<size_t>(filled), '#')
        << std::string(static_cast<size_t>(width - filled), ' ') << "] " << done << "/" << total
        << std::flush;
}

int render(const Options& o, std::ostream& out, std::ostream& err, bool progress) {
    cghostReset();
    cghostLogClear();
    HostGuard guard;
    cghostSetVerbose(o.verbose ? 1 : 0);
    if (o.tracePixels) cghostSetTracePixels(1);

    std::string libDir = o.libDir;
    if (libDir.empty()) libDir = defaultLibDirectory();
    std::string error;
    std::unique_ptr<cghost::Plugin> plugin = cghost::Plugin::open(o.op, libDir, error);
    if (!plugin) {
        err << "cgrender: " << error << "\n";
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(libDir, ec)) {
            std::string n = e.path().filename().string();
            if (n.compare(0, 3, "cg_") == 0 && endsWith(n, kLibrarySuffix))
                names.push_back(cghost::moduleOf(n));
        }
        std::sort(names.begin(), names.end());
        if (!names.empty()) {
            err << "cgrender: operators in " << libDir << ":";
            for (const std::string& n : names) err << " " << n;
            err << "\n";
        }
        return ExitUsage;
    }

    if (o.describe) {
        cghost::Session session(plugin->info(), plugin->module());
        if (!session.ok()) {
            err << "cgrender: " << session.error() << "\n";
            return ExitUsage;
        }
        out << cghost::describeJson(session.description());
        return ExitOk;
    }

    char buf[512];
    if (!o.font.empty() && cghostSetFont(o.font.c_str(), buf, sizeof buf) != 0) {
        err << "cgrender: --font: " << buf << "\n";
        return ExitUsage;
    }
    if (!o.title.empty()) {
        guard.title = cghostTitleLoadFile(o.title.c_str(), buf, sizeof buf);
    } else {
        const char* json = cghostSampleTitleJson();
        guard.title = json ? cghostTitleLoadJson(json, std::char_traits<char>::length(json),
                                                 "sample title", buf, sizeof buf)
                           : nullptr;
        if (json == nullptr) std::snprintf(buf, sizeof buf, "no built-in sample title");
    }
    if (guard.title == nullptr) {
        err << "cgrender: --title: " << buf << "\n";
        return ExitUsage;
    }

    cghost::Session session(plugin->info(), plugin->module());
    if (!session.ok()) {
        err << "cgrender: " << session.error() << "\n";
        return ExitUsage;
    }
    for (const auto& p : o.params) {
        if (!session.setParam(p.first, p.second, error)) {
            err << "cgrender: --set " << p.first << "=" << p.second << ": " << error;
            return ExitUsage;
        }
    }
    uint32_t pages = tlTitlePageCount(guard.title);
    uint32_t length = o.length;
    if (!o.haveLength) {
        uint64_t l = uint64_t{250} * pages;
        length = l > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(l);
    }
    OperatorContext& ctx = session.context();
    ctx.length = length;
    ctx.flags = o.flags;
    ctx.scaleNum = o.scaleNum;
    ctx.scaleDen = o.scaleDen;
    ctx.title = guard.title;

    std::vector<uint32_t> positions;
    if (o.haveOrder) {
        for (uint32_t p : o.order) {
            if (p >= length) {
                err << "cgrender: --order: field " << p << " is outside the clip (0.."
                    << (length == 0 ? std::string("none") : std::to_string(length - 1)) << ")\n";
                return ExitUsage;
            }
        }
        positions = o.order;
    } else if (o.haveFields) {
        if (o.fieldsTo >= length) {
            err << "cgrender: --fields: " << o.fieldsFrom << ":" << o.fieldsTo
                << " reaches outside the clip of " << length << " fields\n";
            return ExitUsage;
        }
        for (uint64_t p = o.fieldsFrom; p <= o.fieldsTo; ++p) positions.push_back(static_cast<uint32_t>(p));
    } else {
        for (uint32_t p = 0; p < length; ++p) positions.push_back(p);
    }

    int frameW = o.width, frameH = o.height;
    Background background;
    if (!background.open(o.background, frameW, frameH, o.haveSize, error)) {
        err << "cgrender: " << error << "\n";
        return ExitUsage;
    }
    int fieldH = frameH / 2;
    cghostSetFieldSize(frameW, fieldH);
    Capture capture;
    capture.background = &background;
    capture.fieldW = frameW;
    capture.fieldH = fieldH;
    cghostSetFieldSource(fillField, &capture);
    cghostSetFieldSink(takeField, &capture);

    std::vector<std::unique_ptr<Output>> outputs;
    for (const OutTarget& s : o.outs) {
        if (s.kind == OutKind::Y4m)
            outputs.emplace_back(new Y4mOutput(s.path, frameW, frameH, background,
                                               positions.empty() ? 0u : positions.back(),
                                               o.chroma420));
        else if (s.kind == OutKind::Sheet)
            outputs.emplace_back(new SheetOutput(s.path, frameW, frameH, positions.size()));
        else
            outputs.emplace_back(new DirectoryOutput(s.path));
    }
    for (auto& output : outputs) {
        if (!output->start(error)) {
            err << "cgrender: " << error << "\n";
            return ExitUsage;
        }
    }

    std::ofstream traceFile;
    std::ostream* traceStream = nullptr;
    if (o.trace == "-") {
        traceStream = &out;
    } else if (!o.trace.empty()) {
        traceFile.open(o.trace, std::ios::binary | std::ios::trunc);
        if (!traceFile) {
            err << "cgrender: --trace: cannot write " << o.trace << "\n";
            return ExitUsage;
        }
        traceStream = &traceFile;
    }
    if (traceStream != nullptr) cghostSetTraceSink(writeTraceLine, traceStream);

    for (const Fault& f : o.faults) {
        if (cghostFaultAdd(f.function.c_str(), f.nth) != 0) {
            err << "cgrender: --fail: unknown host function '" << f.function
                << "' (opGetField, opAllocImage, opCloneImage, tlCreateBoxImage, "
                   "tlCreateLineImage, tlBoundingBox, tlPenPosition)\n";
            return ExitUsage;
        }
    }
    for (const AbortPoint& a : o.aborts) cghostAbortAt(a.position, a.nth);

    cghostTraceTitle(guard.title);

    bool failed = false;
    bool outputFailed = false;
    auto emitField = [&](size_t index, uint32_t position, const cgmedia::Picture& field) {
        for (auto& output : outputs) {
            if (!outputFailed && !output->add(index, position, field, error)) {
                err << "cgrender: " << error << "\n";
                outputFailed = true;
            }
        }
    };

    int32_t r = session.setup();
    bool setupOk = r != -1;
    if (!setupOk) {
        failed = true;
        err << "cgrender: setup returned -1; no field is rendered\n";
    }
    for (size_t i = 0; i < positions.size(); ++i) {
        uint32_t position = positions[i];
        if (setupOk) {
            capture.have = false;
            r = session.render(position);
            if (r == -1) {
                failed = true;
                err << (progress ? "\n" : "") << "cgrender: render of field " << position
                    << " returned -1\n";
            }
        }
        // A field that was not handed back shows the background alone.
        emitField(i, position, (setupOk && capture.have) ? capture.field : background.field(position));
        if (progress) drawProgress(err, i + 1, positions.size());
    }
    if (progress) err << "\n";
    if (session.cleanup() == -1) {
        failed = true;
        err << "cgrender: cleanup returned -1\n";
    }

    for (auto& output : outputs) {
        if (!outputFailed && !output->finish(error)) {
            err << "cgrender: " << error << "\n";
            outputFailed = true;
        }
    }

    int32_t live = cghostLiveImageCount();
    if (cghostTracing()) cghost::TraceLine::event("end").num("liveImages", live).emit();
    if (traceStream != nullptr) traceStream->flush();
    cghostSetTraceSink(nullptr, nullptr);
    if (traceFile.is_open()) {
        traceFile.close();
        if (!traceFile) {
            err << "cgrender: --trace: cannot write " << o.trace << "\n";
            outputFailed = true;
        }
    }

    if (live > 0) {
        std::vector<int32_t> ids(static_cast<size_t>(live));
        std::vector<int> kinds(static_cast<size_t>(live));
        int32_t n = cghostLiveImages(ids.data(), kinds.data(), live);
        for (int32_t i = 0; i < n && i < live; ++i)
            err << "cgrender: image " << ids[static_cast<size_t>(i)] << " ("
                << kindName(kinds[static_cast<size_t>(i)]) << ") still alive after cleanup\n";
    }
    int32_t misuse = cghostMisuseCount();
    if (misuse > 0) err << "cgrender: warning: " << misuse << " wrong host call(s) seen\n";

    if (live > 0) return ExitImagesAlive;
    if (failed) return ExitCommandFailed;
    if (outputFailed) return ExitUsage;
    return ExitOk;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool progress) {
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        err << "cgrender: " << e.message << "\n(cgrender --help lists the options)\n";
        return ExitUsage;
    }
    if (o.help) {
        out << kUsage;
        return ExitOk;
    }
    try {
        return render(o, out, err, progress);
    } catch (const std::exception& e) {
        err << "cgrender: " << e.what() << "\n";
        return ExitUsage;
    }
}

}  // namespace cgrender

int cgrender_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int status = cgrender::run(args, std::cout, std::cerr, cgrender::stderrIsTerminal());
    std::cout.flush();
    return status;
}
