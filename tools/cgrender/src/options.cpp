// Parsing the renderer's command line.
#include "options.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace cgrender {

namespace fs = std::filesystem;

extern const char* const kUsage =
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
    "  --fail FN:N[,FN:N...]  make the Nth call of host function FN fail; FN:N+ makes\n"
    "                         every call from the Nth on fail; FN is opGetField,\n"
    "                         opAllocImage, opCloneImage, tlCreateBoxImage,\n"
    "                         tlCreateLineImage, tlBoundingBox, tlPenPosition or node\n"
    "                         (the operator's element node allocation)\n"
    "  --abort POS:N          report a user abort at the Nth poll while field POS renders\n"
    "  --describe             print the operator's description as JSON and exit\n"
    "  --verbose              print the operator's log messages\n"
    "  --help                 print this text\n"
    "\n"
    "Exit status: 0 success, 2 bad usage or input, 3 a command returned -1,\n"
    "4 images still alive after cleanup, 5 an output could not be written.\n"
    "Output files are written under a temporary name and put in place when complete.\n";

namespace {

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

}  // namespace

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
                std::string count = at == std::string::npos ? std::string() : f.substr(at + 1);
                const bool onward = !count.empty() && count.back() == '+';
                if (onward) count.pop_back();
                if (at == std::string::npos || at == 0 || !parseU32(count, n) || n < 1 ||
                    n > 0x7fffffffu)
                    throw UsageError{"--fail: '" + f + "' is not FN:N or FN:N+ with N >= 1"};
                o.faults.push_back({f.substr(0, at), static_cast<int32_t>(n), onward});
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

}  // namespace cgrender
