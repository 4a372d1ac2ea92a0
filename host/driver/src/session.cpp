// One operator instance, driven through its entry function like the host
// drives it: private record, context, parameter values and commands.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cghost/control.h"
#include "cghost/driver.h"
#include "trace_line.h"

namespace cghost {
namespace {

constexpr unsigned char kUnsetByte = 0xA5;  // what fresh host memory holds here
// The private record is allocated and freed with this same value; aligned operator new must be
// paired with the operator delete that takes the same alignment.
constexpr std::align_val_t kPrivateAlign{16};

// A whole decimal integer, optionally signed, nothing else.
bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
    // Empty text is refused here, so text[0] below exists. The length limit counts the sign and
    // leading zeros too.
    if (text.empty() || text.size() > 20) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A lone "-" or "+" has no digits and is refused.
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        // Tested before the multiplication, so v is at most 2^40 when it grows by a digit and the
        // result stays near 1.1e13, well inside 64 bits.
        if (v > (int64_t{1} << 40)) return false;  // far outside any descriptor range
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// The descriptor arrives as an untyped pointer, so the value is copied bytewise to its field
// offset and the rest of the descriptor stays as it was.
void writeRangeValue(void* d, int32_t v) {
    std::memcpy(static_cast<unsigned char*>(d) + offsetof(RangeDescriptor, value), &v, sizeof v);
}
void writeChoiceValue(void* d, int32_t v) {
    std::memcpy(static_cast<unsigned char*>(d) + offsetof(ChoiceDescriptor, value), &v, sizeof v);
}
void writePoint(void* d, int16_t x, int16_t y) {
    std::memcpy(static_cast<unsigned char*>(d) + offsetof(PointDescriptor, x), &x, sizeof x);
    std::memcpy(static_cast<unsigned char*>(d) + offsetof(PointDescriptor, y), &y, sizeof y);
}

}  // namespace

// Each early return leaves a reason in error_ and skips the assignment of ok_ at the end, which
// command() checks before it calls the entry function.
Session::Session(GetOperatorInfoFn info, const std::string& module) : module_(module) {
    // Must come before the assignments below, which it would overwrite. Any context field not
    // assigned afterwards keeps the fill pattern instead of a convenient zero.
    std::memset(&ctx_, kUnsetByte, sizeof ctx_);
    ctx_.command = 0;
    ctx_.flags = 0;
    ctx_.length = 0;
    ctx_.position = 0;
    ctx_.scaleNum = 1;
    ctx_.scaleDen = 1;
    ctx_.title = nullptr;
    ctx_.privateData = nullptr;
    if (info == nullptr) {
        error_ = "no GetOperatorInfo function";
        return;
    }
    std::string why;
    if (!readDescription(info(), module, desc_, why)) {
        error_ = "bad description list of " + module + ": " + why;
        return;
    }
    // The size comes from the description, so this has to follow readDescription. The nothrow form
    // reports failure as null, which the next test turns into an error text.
    private_ = ::operator new(desc_.privateSize, kPrivateAlign, std::nothrow);
    if (private_ == nullptr) {
        error_ = "out of memory for the private record";
        return;
    }
    std::memset(private_, kUnsetByte, desc_.privateSize);
    ctx_.privateData = private_;
    resetParams();
    ok_ = true;
}

// Only the memory is released; no cleanup command is sent from here, so a caller that wants the
// operator to see one calls cleanup() first.
Session::~Session() {
    if (private_ != nullptr) ::operator delete(private_, kPrivateAlign);
}

void Session::resetParams() {
    for (const ParamInfo& p : desc_.params) {
        if (p.kind == ParamKindRange) writeRangeValue(p.descriptor, p.defaultValue);
        else if (p.kind == ParamKindChoice) writeChoiceValue(p.descriptor, p.defaultValue);
        else if (p.kind == ParamKindPoint) writePoint(p.descriptor, p.defaultX, p.defaultY);
    }
}

// Writes straight into the descriptor without calling the entry function. On any failure the old
// value stays and the error text lists the valid parameters.
bool Session::setParam(const std::string& name, const std::string& value, std::string& error) {
    error.clear();
    const ParamInfo* found = nullptr;
    for (const ParamInfo& p : desc_.params) {
        if (p.name == name) {
            found = &p;
            break;
        }
    }
    if (found == nullptr) {
        // Real names are tried first, so a parameter actually named "p2" wins over the one in slot
        // 2.
        for (const ParamInfo& p : desc_.params) {
            if ("p" + std::to_string(p.slot) == name) {
                found = &p;
                break;
            }
        }
    }
    std::string valid = "valid parameters of " + module_ + ":\n" + describeParams(desc_);
    if (found == nullptr) {
        error = "unknown parameter '" + name + "'; " + valid;
        return false;
    }
    const ParamInfo& p = *found;
    int64_t v = 0;
    if (p.kind == ParamKindRange) {
        if (!parseInt(value, p.minimum, p.maximum, v)) {
            error = p.name + ": value '" + value + "' is not an integer from " +
                    std::to_string(p.minimum) + " to " + std::to_string(p.maximum) + "; " + valid;
            return false;
        }
        writeRangeValue(p.descriptor, static_cast<int32_t>(v));
    } else if (p.kind == ParamKindChoice) {
        // Three entries accept 0 to 2. With no entries last is -1, and every index is refused.
        int64_t last = static_cast<int64_t>(p.entries.size()) - 1;
        if (!parseInt(value, 0, last, v)) {
            error = p.name + ": value '" + value + "' is not a choice index from 0 to " +
                    std::to_string(last) + "; " + valid;
            return false;
        }
        writeChoiceValue(p.descriptor, static_cast<int32_t>(v));
    } else {
        // Splits at the first comma: "3,-4" gives x = 3 and y = -4, while "1,2,3" leaves "2,3" for
        // y and fails on the second comma. Both halves are parsed before anything is written, so a
        // bad y cannot leave a new x behind.
        size_t comma = value.find(',');
        int64_t x = 0, y = 0;
        if (comma == std::string::npos || !parseInt(value.substr(0, comma), -32768, 32767, x) ||
            !parseInt(value.substr(comma + 1), -32768, 32767, y)) {
            error = p.name + ": value '" + value +
                    "' is not a point X,Y of integers from -32768 to 32767; " + valid;
            return false;
        }
        writePoint(p.descriptor, static_cast<int16_t>(x), static_cast<int16_t>(y));
    }
    return true;
}

// Returns -1 without calling the operator when construction failed. Otherwise the operator's own
// result is passed on unchanged.
int32_t Session::command(int cmd, uint32_t position) {
    if (!ok_) return -1;
    ctx_.command = static_cast<uint16_t>(cmd);
    ctx_.position = position;
    cghostBeginCommand(cmd, position);
    int32_t result = desc_.entry(&ctx_);
    // Traced after the call, so length is the value the context holds once the operator has
    // returned.
    if (cghostTracing()) {
        TraceLine::event("cmd")
            .num("cmd", cmd)
            .num("position", position)
            .num("length", ctx_.length)
            .num("result", result)
            .emit();
    }
    return result;
}

// Setup and cleanup use position 0. The order of the three commands is left to the caller; nothing
// here enforces it.
int32_t Session::setup() { return command(OpCommandSetup, 0); }
int32_t Session::render(uint32_t position) { return command(OpCommandRender, position); }
int32_t Session::cleanup() { return command(OpCommandCleanup, 0); }

}  // namespace cghost
