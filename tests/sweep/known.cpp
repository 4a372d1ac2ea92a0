// What the sweep knows about the operators: behaviour their design allows that
// the general checks would take for a fault, and problems known and not yet
// fixed. The sweep and the drive fuzz target both read it.
#include <cstring>

#include "sweep.h"

namespace cgsweep {

namespace {

// ---- Known behaviour ---------------------------------------------------------------------

// Failures that an operator skips without a log, as its behaviour says: the
// element is left out of this field (or this page), the render goes on.
struct SilentSkip {
    const char* module;
    const char* function;
    const char* why;
};
const SilentSkip kSilentSkips[] = {
    {"sheetblocks", "tlCreateLineImage", "a line image that cannot be made is skipped, unlogged"},
    {"rowblocks", "opCloneImage", "a line whose copy cannot be made is not drawn on this field"},
};

// Operators that free a fetched field they cannot finish instead of handing
// it back.
const char* const kFieldDroppers[] = {
    "sheetblocks",  // the clean copy of the field cannot be made
};

// Operators whose fields depend on the fields rendered before, so that a run
// with a fault cannot be compared field by field with one without.
const char* const kHistoryDependent[] = {
    "creditflare",  // a line flashes the field only the first time it arrives
};

// Problems known and not yet fixed: listed here so that the suite stays
// usable while they are open. module, column ("*": any), check, and why.
struct Expected {
    const char* module;
    const char* column;
    const char* check;
    const char* why;
};
const Expected kExpected[] = {
    {"", "", "", ""},  // (none open)
};

}  // namespace

bool expected(const std::string& module, int column, const std::string& problem) {
    for (const Expected& e : kExpected) {
        if (e.module[0] == '\0' || module != e.module) continue;
        if (std::strcmp(e.column, "*") != 0 && std::strcmp(e.column, columnName(column)) != 0)
            continue;
        if (problem.compare(0, std::strlen(e.check), e.check) == 0) return true;
    }
    return false;
}

Allowances allowancesOf(const std::string& module) {
    Allowances a;
    for (const SilentSkip& s : kSilentSkips)
        if (module == s.module)
            for (int i = 0; i < kFaultColumns; ++i)
                if (std::strcmp(columnName(i), s.function) == 0) a.silentSkip[i] = true;
    for (const char* m : kFieldDroppers)
        if (module == m) a.dropsField = true;
    for (const char* m : kHistoryDependent)
        if (module == m) a.historyDependent = true;
    return a;
}

}  // namespace cgsweep
