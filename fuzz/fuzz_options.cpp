// Fuzz target: the renderer's command line. The input is split into
// arguments at newlines; parsing either gives options or refuses with a
// message, and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\n') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    try {
        cgrender::Options o = cgrender::parseOptions(args);
        if (!o.help && o.op.empty()) std::abort();  // --operator is required
        if (o.haveFields && o.fieldsFrom > o.fieldsTo) std::abort();
        if (o.scaleDen == 0) std::abort();
        for (const cgrender::Fault& f : o.faults)
            if (f.nth < 1) std::abort();
    } catch (const cgrender::UsageError& e) {
        if (e.message.empty()) std::abort();
    }
    return 0;
}
