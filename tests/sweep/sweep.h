// The failure sweep: every failable host call of every operator made to fail
// once and from one call on, and user aborts at every poll, each run checked
// against the rules every operator keeps.
#ifndef CGSWEEP_SWEEP_H
#define CGSWEEP_SWEEP_H

#include <cstdint>
#include <string>
#include <vector>

#include "cg/contract.h"
#include "cg/host.h"
#include "cghost/control.h"
#include "cghost/driver.h"

namespace cgsweep {

// The columns of the table: the failable host calls, then the abort polls.
constexpr int kFaultColumns = 8;  // opGetField ... tlPenPosition, node
constexpr int kAbortColumn = kFaultColumns;
constexpr int kColumns = kFaultColumns + 1;
const char* columnName(int column);

// How a run sets the parameters: as the host leaves them (defaults), or every
// range at its minimum / maximum with the first / last choice.
enum class Params { Defaults, Lowest, Highest };

// One way of driving an operator over a title.
struct Clip {
    std::string name;
    uint32_t length = 0;
    std::vector<uint32_t> order;  // the positions rendered, in order
    uint32_t flags = 0;
    int16_t scaleNum = 1, scaleDen = 1;
    Params params = Params::Defaults;
    // When not empty: the value written into each parameter descriptor in
    // turn, as it stands (a point takes x from the low and y from the high 16
    // bits), whatever the descriptor's range.
    std::vector<int32_t> values;
};

struct Title {
    std::string name;
    TlTitle* title = nullptr;
    int frameWidth = 0, frameHeight = 0;
};

// What one run injects: nothing, the nth call of a function (or every call
// from the nth on), or an abort at the nth poll of a field.
struct Plan {
    int column = -1;  // -1: a run without faults
    int32_t nth = 0;
    bool onward = false;
    uint32_t abortPosition = 0;
    std::string text() const;
};

// What the host saw during one command.
struct Command {
    int cmd = 0;
    uint32_t position = 0;
    int32_t result = 0;
    std::vector<CgLogRecord> logs;
    int fieldsGot = 0, fieldsPut = 0, getFieldFailed = 0;
    int32_t putResult = 0;
    int polls = 0, abortsReported = 0;
    int abortsWhileDrawing = 0;    // reported after the field was fetched
    int32_t failed = 0;            // injected failures during the command
    int32_t maxImageId = 0;        // the highest image id seen so far
    int32_t titleImagesMade = 0;   // box and line images made during the command
    bool haveField = false;
    uint64_t fieldHash = 0;
    // After the command: title images alive, and whether they were all made
    // after a given id (filled in by the checks).
    std::vector<int32_t> liveTitleIds;
    int32_t liveFields = 0, liveCopies = 0, liveNodes = 0;
};

struct Run {
    Plan plan;
    std::vector<Command> commands;
    int32_t calls[kFaultColumns] = {};
    int32_t failedTotal = 0;
    int32_t liveImages = 0, liveNodes = 0, misuse = 0;
    std::string error;  // the run could not be made at all
};

// A loaded operator and the case it is driven in.
struct Case {
    GetOperatorInfoFn info = nullptr;
    std::string module;
    const Title* title = nullptr;
    const Clip* clip = nullptr;
};

// Drives one run of the operator: setup, the clip's renders, cleanup.
Run drive(const Case& c, const Plan& plan);

// The checks of one run; a fault-free reference run of the same case gives
// the fields to compare with. Each problem is "check: detail".
struct Allowances {
    bool silentSkip[kFaultColumns] = {};  // a failure of this call may go unlogged
    bool dropsField = false;               // may free a fetched field on failure
    bool historyDependent = false;         // a field depends on the fields rendered before
};
// `compared` counts the fields compared with the reference.
// What an operator's design allows (known.cpp), and whether a problem is a
// known open one.
Allowances allowancesOf(const std::string& module);
bool expected(const std::string& module, int column, const std::string& problem);

std::vector<std::string> check(const Case& c, const Run& run, const Run* reference,
                               const Allowances& allow, int32_t& moduleCode, int64_t& compared);

}  // namespace cgsweep

#endif  // CGSWEEP_SWEEP_H
