// The renderer's command line: what the user asked for.
#ifndef CGRENDER_OPTIONS_H
#define CGRENDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cgrender {

// Y4m: a .y4m file, or standard output for "-"; Sheet: a contact sheet .png;
// Directory: one PNG per field; Ffv1, ProRes, H264: .mkv, .mov, .mp4 video;
// Preview: an animated .webp.
enum class OutKind { Y4m, Sheet, Directory, Ffv1, ProRes, H264, Preview };
struct OutTarget {
    OutKind kind;
    std::string path;
};
// The --out forms, for messages: what this build writes.
std::string knownOutputs();
// Which field of a frame comes first: from the background file (top unless
// it says bottom), or as --field-order says.
enum class FieldOrder { Auto, TopFirst, BottomFirst };
struct Fault {
    std::string function;
    int32_t nth;
    bool onward;  // FN:N+: every call from the nth on fails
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
    int fpsNum = 25, fpsDen = 1;  // frames per second of the video outputs
    FieldOrder fieldOrder = FieldOrder::Auto;
    int jobs = 1;                 // worker processes
    std::vector<Fault> faults;
    std::vector<AbortPoint> aborts;
};

// The fields to render, in order, without a list as long as the clip: the
// positions given by --order, or a range.
struct FieldPlan {
    const std::vector<uint32_t>* order = nullptr;
    uint32_t from = 0;
    uint64_t count = 0;
    uint64_t size() const { return order != nullptr ? order->size() : count; }
    uint32_t at(uint64_t i) const {
        return order != nullptr ? (*order)[static_cast<size_t>(i)] : static_cast<uint32_t>(from + i);
    }
    uint32_t last() const { return size() == 0 ? 0u : at(size() - 1); }
};

// A command line that cannot be used: the message says why.
struct UsageError {
    std::string message;
};

// Parses the arguments after the program name; throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

// The --help text.
extern const char* const kUsage;

inline bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace cgrender

#endif  // CGRENDER_OPTIONS_H
