// Parsing the renderer's command line.
#include "options.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cgmedia/video.h"
#include "pending_file.h"

namespace cgrender {

namespace fs = std::filesystem;

// The ranges quoted in this text, such as W 8 to 4096 or 1 to 64 jobs, are enforced by separate
// checks in parseOptions(), so a limit has to be changed in both places.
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
    "  --size WxH             frame size (default 720x576): W 8 to 4096, H an even number\n"
    "                         2 to 4096; fields are H/2 lines\n"
    "  --background SOURCE    bars (default), a colour (#RRGGBB, #RRGGBBAA, a name),\n"
    "                         transparent, or a .y4m file. With transparent (or a colour\n"
    "                         whose alpha is below FF, or a C444alpha .y4m) the outputs\n"
    "                         keep the alpha: PNG RGBA, .mov ProRes 4444, .mkv FFV1 with\n"
    "                         alpha, .y4m C444alpha, .webp with alpha. Alpha is straight:\n"
    "                         colour is not multiplied by it.\n"
    "  --out TARGET           where the rendered fields go; may be repeated:\n"
    "      FILE.y4m           interlaced frames (two fields each, --field-order), 8-bit\n"
    "                         YUV4MPEG2; with alpha (see --background) C444alpha\n"
    "      -                  the same Y4M stream on standard output (for piping)\n"
"                         (also to a device or named pipe, e.g. /dev/null)\n"
    "      FILE.mkv           FFV1, lossless: exactly the planes of the Y4M output\n"
    "      FILE.mov           ProRes 422 HQ; with alpha ProRes 4444 with alpha\n"
    "      FILE.mp4           H.264, 4:2:0 (no alpha)\n"
    "      FILE.webp          animated preview: one field of every second frame, line-\n"
    "                         doubled, at most 320 pixels wide, looping, lossy WebP\n"
    "      FILE.png           contact sheet of 12 evenly spaced rendered fields\n"
    "      DIR/               one PNG per field (field_000123.png), line-doubled\n"
    "                         Video files are marked interlaced with the field order; the\n"
    "                         .mkv, .mov, .mp4 and .webp outputs are in the native build\n"
    "                         only.\n"
    "  --fps RATE             frame rate of the video outputs: 25 (default, 50 fields a\n"
    "                         second), 29.97, 30, 50, 59.94, 24, 23.976, N or N/D\n"
    "  --field-order tt|bb    which field of a frame comes first: tt (top, the default)\n"
    "                         or bb; a .y4m background marked bottom first (Ib) gives bb.\n"
    "                         Field 2k of the clip is then the bottom field of frame k\n"
    "  --chroma 444|420       Y4M and .mkv chroma: exact 4:4:4 (default) or interlaced\n"
    "                         4:2:0 (each chroma row from one field)\n"
    "  --jobs N               render with N worker processes (1 to 64, default 1), each\n"
    "                         taking its own batches of fields; the outputs are the\n"
    "                         same as with one. Not with --trace, --fail or --abort\n"
    "                         (they follow the calls of one process); not on Windows\n"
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
    "A signal (SIGINT, SIGTERM, SIGHUP, or SIGPIPE when the reader of a pipe goes\n"
    "away) ends the run with the signal's status (128 + its number: 130, 143, 129,\n"
    "141) and removes the temporary files.\n"
    "Output files are written under a temporary name and put in place when complete;\n"
    "a symbolic link is followed to the file it names. Two outputs cannot share a file.\n";

namespace {

// ---- Number parsing ------------------------------------------------------------

bool parseU64(const std::string& s, uint64_t max, uint64_t& out, bool allowHex = false) {
    // Without this an empty string would pass as 0. Signs, spaces and trailing text are refused by
    // the loop, which accepts digits only.
    if (s.empty()) return false;
    uint64_t base = 10;
    size_t i = 0;
    // A bare "0x" is too short for this branch, stays decimal and is refused at the x.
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
        // Tests for overflow before multiplying, so v never exceeds max. With max 32767, the last
        // digit of "32768" finds v = 3276 and d = 8; (32767 - 8) / 10 is 3275, so it is refused.
        // For "32767" the bound is 3276 and the digit passes. The callers' limits are all far
        // above 15, so max - d cannot wrap.
        if (v > (max - d) / base) return false;
        v = v * base + d;
    }
    // Written on success only; a refused text leaves the caller's value as it was.
    out = v;
    return true;
}

// The limit is the largest 32-bit value, so 4294967296 is refused rather than wrapped to 0 by the
// cast.
bool parseU32(const std::string& s, uint32_t& out, bool allowHex = false) {
    uint64_t v;
    if (!parseU64(s, 0xffffffffu, v, allowHex)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The sign is taken off first and picks the limit for the rest: "-32768" passes with magnitude
// 32768, while "32768" does not. A lone "-" leaves an empty string and "--5" leaves "-5";
// parseU64() refuses both.
bool parseI16(const std::string& s, int16_t& out) {
    bool negative = !s.empty() && s[0] == '-';
    uint64_t v;
    if (!parseU64(negative ? s.substr(1) : s, negative ? 32768 : 32767, v)) return false;
    // The sign is put back in 32 bits because the magnitude 32768 does not fit in 16.
    out = static_cast<int16_t>(negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
    return true;
}

// Empty parts are kept, so n separators give n + 1 parts: "3,,4" gives "3", "" and "4", and an
// empty string gives one empty part. Callers rely on this to refuse stray separators, and may read
// part 0 without checking the size.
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

// Frames per second: a whole number, N/D, or one of the rates of 525-line
// video written as decimals (exactly 24000/1001, 30000/1001, 60000/1001).
bool parseRate(const std::string& s, int& num, int& den) {
    static const struct {
        const char* text;
        int num, den;
    } kDecimal[] = {{"23.976", 24000, 1001}, {"23.98", 24000, 1001}, {"29.97", 30000, 1001},
                    {"59.94", 60000, 1001}};
    // Only these exact spellings match. Another decimal such as "29.970" goes on to the
    // whole-number parser, which refuses the point.
    for (const auto& d : kDecimal) {
        if (s == d.text) {
            num = d.num;
            den = d.den;
            return true;
        }
    }
    std::vector<std::string> nd = split(s, '/');
    // The denominator stays 1 when only a whole number is given.
    uint32_t n = 0, d = 1;
    if (nd.size() > 2 || !parseU32(nd[0], n) || (nd.size() == 2 && !parseU32(nd[1], d)))
        return false;
    // The zero tests stand before the division and keep it from dividing by 0. The fraction is
    // stored as written and not reduced, so "50/2" gives 50 and 2.
    if (n == 0 || d == 0 || n > 1000000u || d > 1000000u || n / d > 1000u) return false;
    num = static_cast<int>(n);
    den = static_cast<int>(d);
    return true;
}

}  // namespace

// The list for the --out error messages; it names the video files only when the build can write
// them.
std::string knownOutputs() {
    return cgmedia::videoSupported()
               ? "known: FILE.y4m, - (Y4M on standard output), FILE.mkv, FILE.mov, FILE.mp4, "
                 "FILE.webp, FILE.png, DIR/"
               : "known: FILE.y4m, - (Y4M on standard output), FILE.png, DIR/";
}

// Reads the arguments from left to right and throws UsageError at the first one it cannot accept.
// A repeated option replaces its earlier value, except that --set, --out, --fail and --abort add
// to their lists. Rules that involve several options are checked after the loop, since the options
// may come in any order.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    // An option that takes a value must be listed here as well as handled below. If it were
    // missing, its "=VALUE" form would be refused and the separate form would leave the value to
    // be read as the next option.
    static const char* const withValue[] = {
        "--operator", "--title", "--length", "--set",   "--fields",  "--order",
        "--flags",    "--scale", "--size",   "--background", "--font", "--out",
        "--trace",    "--fail",  "--abort",  "--lib-dir", "--chroma", "--fps", "--field-order", "--jobs"};
    for (size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i], value;
        bool hasInline = false;
        // The first '=' ends the option name, so "--set=size=3" gives the option --set and the
        // value "size=3". Arguments without the leading dashes are left whole.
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
            // The next argument is taken whatever it looks like, even with leading dashes, and is
            // stepped over so that it is not read as an option.
            value = args[++i];
        } else if (!needsValue && hasInline) {
            throw UsageError{opt + " takes no value"};
        }

        if (opt == "--help") {
            // Parsing goes on after this, so a bad option elsewhere on the line is still reported
            // instead of the help.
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
            // Records that a length was given, which the number alone cannot show.
            o.haveLength = true;
        } else if (opt == "--set") {
            // Splits at the first '=', so the value may be empty or contain further ones; only the
            // name must not be empty. Pairs are kept in command-line order, repeats included.
            size_t at = value.find('=');
            if (at == std::string::npos || at == 0)
                throw UsageError{"--set: '" + value + "' is not NAME=VALUE"};
            o.params.emplace_back(value.substr(0, at), value.substr(at + 1));
        } else if (opt == "--fields") {
            std::vector<std::string> ab = split(value, ':');
            // The size is tested first, so ab[1] is read only when it exists. Both ends are
            // included: "5:5" is one field and "7:3" is refused.
            if (ab.size() != 2 || !parseU32(ab[0], o.fieldsFrom) || !parseU32(ab[1], o.fieldsTo) ||
                o.fieldsFrom > o.fieldsTo)
                throw UsageError{"--fields: '" + value + "' is not A:B with A <= B"};
            o.haveFields = true;
        } else if (opt == "--order") {
            // A second --order replaces the first rather than extending it.
            o.order.clear();
            for (const std::string& p : split(value, ',')) {
                uint32_t v;
                // An empty part fails here too, so "3,,4" and a trailing comma are errors.
                if (!parseU32(p, v)) throw UsageError{"--order: '" + p + "' is not a field number"};
                o.order.push_back(v);
            }
            o.haveOrder = true;
        } else if (opt == "--flags") {
            // The one option that accepts hexadecimal: "0x10" and "16" give the same flags.
            if (!parseU32(value, o.flags, true)) throw UsageError{"--flags: '" + value + "' is not a 32-bit number"};
        } else if (opt == "--scale") {
            std::vector<std::string> nd = split(value, '/');
            // Both numbers are signed 16-bit values, so "40000/1" is refused.
            if (nd.size() != 2 || !parseI16(nd[0], o.scaleNum) || !parseI16(nd[1], o.scaleDen) ||
                o.scaleDen == 0)
                throw UsageError{"--scale: '" + value + "' is not NUM/DEN (16-bit, DEN not 0)"};
        } else if (opt == "--size") {
            // Lowercased so that "720X576" works as well.
            std::vector<std::string> wh = split(lower(value), 'x');
            uint32_t w = 0, h = 0;
            // The height must be even because a frame is split into two fields of H/2 lines:
            // 720x576 gives 288 lines each, and 720x575 is refused.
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
            // The error code selects the filesystem overloads that do not throw; a path that
            // cannot be examined then counts as no directory and goes on to the other tests.
            std::error_code ec;
            // Used for matching extensions only; the target keeps the path as typed.
            std::string l = lower(value);
            // Groups the video types so that one test below can refuse them all in a build without
            // video, before the branches that pick a format.
            const bool video = endsWith(l, ".mkv") || endsWith(l, ".mov") || endsWith(l, ".mp4") ||
                               endsWith(l, ".webp");
            // The order of these tests matters. "-" comes first, and directories come before
            // extensions, so an existing directory called clip.png receives field images rather
            // than a contact sheet. The test for devices and pipes comes last, for names that no
            // extension has settled.
            if (value == "-")
                o.outs.push_back({OutKind::Y4m, value});
            else if (!value.empty() && (value.back() == '/' || value.back() == '\\' ||
                                        fs::is_directory(value, ec)))
                o.outs.push_back({OutKind::Directory, value});
            else if (endsWith(l, ".y4m"))
                o.outs.push_back({OutKind::Y4m, value});
            else if (endsWith(l, ".png"))
                o.outs.push_back({OutKind::Sheet, value});
            else if (video && !cgmedia::videoSupported())
                throw UsageError{"--out: '" + value + "': this build writes no video files; " +
                                 knownOutputs()};
            else if (endsWith(l, ".mkv"))
                o.outs.push_back({OutKind::Ffv1, value});
            else if (endsWith(l, ".mov"))
                o.outs.push_back({OutKind::ProRes, value});
            else if (endsWith(l, ".mp4"))
                o.outs.push_back({OutKind::H264, value});
            else if (endsWith(l, ".webp"))
                o.outs.push_back({OutKind::Preview, value});
            else if (fs::exists(value, ec) && outputPlace(value).direct)
                // A device, a named pipe or a descriptor (/dev/null, a FIFO,
                // /dev/stdout) has no file type of its own: it takes the Y4M
                // stream, as standard output does.
                o.outs.push_back({OutKind::Y4m, value});
            else
                throw UsageError{"--out: '" + value + "' is not a known output; " + knownOutputs()};
        } else if (opt == "--field-order") {
            if (value != "tt" && value != "bb")
                throw UsageError{"--field-order: '" + value + "' is neither tt nor bb"};
            o.fieldOrder = value == "tt" ? FieldOrder::TopFirst : FieldOrder::BottomFirst;
        } else if (opt == "--fps") {
            // The two numbers are written only when the whole text is accepted.
            if (!parseRate(value, o.fpsNum, o.fpsDen))
                throw UsageError{"--fps: '" + value +
                                 "' is not a frame rate (25, 29.97, 30, 50, 59.94, 24, 23.976, N "
                                 "or N/D, at most 1000 frames a second)"};
        } else if (opt == "--trace") {
            // Has to come before the directory test, which calls back() on the value; that is
            // undefined for an empty string.
            if (value.empty()) throw UsageError{"--trace needs a file or -"};
            std::error_code ec;
            if (value != "-" && (value.back() == '/' || value.back() == '\\' ||
                                 fs::is_directory(value, ec)))
                throw UsageError{"--trace: '" + value + "' is a directory; the trace is one file"};
            o.trace = value;
        } else if (opt == "--jobs") {
            uint32_t n = 0;
            // The number is parsed before its range is tested, so text that is no number fails in
            // the same way as 0 or 65.
            if (!parseU32(value, n) || n < 1 || n > 64)
                throw UsageError{"--jobs: '" + value + "' is not a number of processes (1 to 64)"};
            o.jobs = static_cast<int>(n);
        } else if (opt == "--chroma") {
            if (value != "444" && value != "420")
                throw UsageError{"--chroma: '" + value + "' is neither 444 nor 420"};
            o.chroma420 = value == "420";
        } else if (opt == "--trace-pixels") {
            o.tracePixels = true;
        } else if (opt == "--fail") {
            // One --fail may carry several entries, and a further --fail adds to them.
            for (const std::string& f : split(value, ',')) {
                // Splits at the last colon, so the count is whatever follows it.
                size_t at = f.rfind(':');
                uint32_t n = 0;
                // Without a colon the count is left empty, and the check below refuses the entry.
                std::string count = at == std::string::npos ? std::string() : f.substr(at + 1);
                // For "opGetField:3+" the count is first "3+"; the plus sets onward and is
                // removed, leaving 3. A lone "+" becomes empty and is refused.
                const bool onward = !count.empty() && count.back() == '+';
                if (onward) count.pop_back();
                // The upper limit is the largest int32_t, so the cast below keeps the value. The
                // function name is only required to be present; its spelling is not checked here.
                if (at == std::string::npos || at == 0 || !parseU32(count, n) || n < 1 ||
                    n > 0x7fffffffu)
                    throw UsageError{"--fail: '" + f + "' is not FN:N or FN:N+ with N >= 1"};
                o.faults.push_back({f.substr(0, at), static_cast<int32_t>(n), onward});
            }
        } else if (opt == "--abort") {
            for (const std::string& a : split(value, ',')) {
                std::vector<std::string> pn = split(a, ':');
                uint32_t pos = 0, n = 0;
                // Position 0 is valid, being the first field, but polls are counted from 1, so N
                // must be at least 1.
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
            // Nothing was consumed for an unknown option, so args[i] is still the argument as
            // typed. An unknown option with "=VALUE" does not get this far; it is refused above as
            // taking no value.
            throw UsageError{"unknown option '" + args[i] + "'"};
        }
    }
    // Returns before the checks below, so --help works without --operator.
    if (o.help) return o;
    if (o.op.empty()) throw UsageError{"--operator is required"};
    if (o.haveFields && o.haveOrder) throw UsageError{"--fields and --order exclude each other"};
    int toStdout = 0;
    // Each comparison adds 0 or 1, which counts the targets that stream to standard output. One is
    // allowed, and only if the trace does not go there too.
    for (const OutTarget& t : o.outs) toStdout += t.kind == OutKind::Y4m && t.path == "-";
    if (toStdout > 1 || (toStdout == 1 && o.trace == "-"))
        throw UsageError{"--out -: standard output can take only one stream (the Y4M video or the "
                         "trace)"};
    // Two outputs written to one file: the last to finish would replace the other.
    std::vector<std::pair<std::string, std::string>> files;  // option, path
    for (const OutTarget& t : o.outs)
        if (t.path != "-") files.emplace_back("--out", t.path);
    // Standard output is left out of the list, having been checked above; an empty trace path
    // means that no trace was asked for.
    if (!o.trace.empty() && o.trace != "-") files.emplace_back("--trace", o.trace);
    // The inner loop starts after i, so each pair is compared once and no entry with itself. The
    // option names are stored with the paths so that the message can name both sides, whether two
    // --out targets or an --out and the --trace.
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j)
            if (samePlace(files[i].second, files[j].second))
                throw UsageError{files[i].first + " " + files[i].second + " and " + files[j].first +
                                 " " + files[j].second + " are the same file; each output needs "
                                 "its own"};
    return o;
}

}  // namespace cgrender
