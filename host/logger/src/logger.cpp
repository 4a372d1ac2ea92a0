// Log messages: each call is kept as a record, written to the trace and, when
// verbose, printed as one line on stderr.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cg/host.h"
#include "cghost/control.h"
#include "trace_line.h"

namespace {

struct LogState {
    std::vector<CgLogRecord> records;
    int verbose = 0;
};

// Never destroyed, so that messages logged while the process shuts down are
// still safe.
LogState& logState() {
    static LogState* s = new LogState;
    return *s;
}

// Copies text into a fixed buffer, cut to fit and always NUL-terminated; null
// is stored as the empty text.
template <size_t N>
void copyText(char (&out)[N], const char* text) {
    size_t n = 0;
    if (text != nullptr)
        while (n + 1 < N && text[n] != '\0') ++n;
    if (n > 0) std::memcpy(out, text, n);
    std::memset(out + n, 0, N - n);
}

}  // namespace

extern "C" {

int32_t CG_CDECL loggerMessage(int32_t severity, int32_t line, const char* path, int32_t code,
                               const char* text) {
    LogState& s = logState();
    CgLogRecord r;
    std::memset(&r, 0, sizeof r);
    r.severity = severity;
    r.line = line;
    r.code = code;
    copyText(r.path, path);
    copyText(r.text, text);
    try {
        s.records.push_back(r);
    } catch (...) {
        // Out of memory: the message is still traced and printed.
    }
    if (cghostTracing()) {
        cghost::TraceLine("loggerMessage")
            .num("severity", severity)
            .num("line", line)
            .str("path", path)
            .num("code", code)
            .str("text", text)
            .emit();
    }
    if (s.verbose) {
        std::fprintf(stderr, "log: severity %ld %s:%ld code 0x%lx \"%s\"\n",
                     static_cast<long>(severity), path != nullptr ? path : "",
                     static_cast<long>(line), static_cast<unsigned long>(static_cast<uint32_t>(code)),
                     text != nullptr ? text : "");
    }
    return 0;
}

void cghostSetVerbose(int on) { logState().verbose = on != 0; }

int32_t cghostLogCount(void) { return static_cast<int32_t>(logState().records.size()); }

int cghostLogGet(int32_t index, CgLogRecord* out) {
    const LogState& s = logState();
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= s.records.size()) return -1;
    *out = s.records[static_cast<size_t>(index)];
    return 0;
}

void cghostLogClear(void) { logState().records.clear(); }

}  // extern "C"
