// One run of the sweep (an operator driven over a title with one fault plan)
// and the checks every run must pass.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "sweep.h"

namespace cgsweep {

const char* columnName(int column) {
    if (column == kAbortColumn) return "abort";
    const char* name = cghostFaultName(column);
    // The fallback keeps the result from being null, since callers build strings from it and
    // compare it with strcmp.
    return name != nullptr ? name : "?";
}

std::string Plan::text() const {
    if (column < 0) return "no fault";
    if (column == kAbortColumn)
        return "abort at poll " + std::to_string(nth) + " of field " + std::to_string(abortPosition);
    // A plan that fails the third line image reads "tlCreateLineImage:3", and with a plus sign at
    // the end it fails that call and the ones after it.
    return std::string(columnName(column)) + ":" + std::to_string(nth) + (onward ? "+" : "");
}

namespace {

// ---- What the host sees ------------------------------------------------------------

struct Observer {
    // Points at the command being run and is null between commands, so that the callbacks below
    // ignore what happens outside of one.
    Command* current = nullptr;
    int32_t maxImageId = 0;
};
// Global because the callbacks are registered without a user pointer. It serves one run at a time,
// and drive() starts each run with a fresh one.
Observer g_observer;

// The integer after `key` in a trace line; false when absent or null.
bool intAfter(std::string_view line, std::string_view key, int64_t& out) {
    // Scans the text directly instead of parsing the JSON, as this is done for a great many lines.
    // For the key "img": a line with "img":12 gives 12, and one with "img":null gives false and
    // leaves out as it was.
    size_t at = line.find(key);
    if (at == std::string_view::npos) return false;
    size_t i = at + key.size();
    bool negative = i < line.size() && line[i] == '-';
    if (negative) ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    int64_t v = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10 + (line[i] - '0');
    out = negative ? -v : v;
    return true;
}

void onTraceLine(const char* text, size_t length, void*) {
    Command* c = g_observer.current;
    if (c == nullptr) return;
    static constexpr std::string_view kCall = "{\"ev\":\"call\",\"fn\":\"";
    std::string_view line(text, length);
    // Relies on the exact form of the line: the event first, then the function name, without
    // spaces. Other events end here.
    if (line.compare(0, kCall.size(), kCall) != 0) return;
    size_t end = line.find('"', kCall.size());
    if (end == std::string_view::npos) return;
    std::string_view fn = line.substr(kCall.size(), end - kCall.size());
    int64_t img = 0, result = 0;
    // A call that made no image has no number after this key, which is how a failure is told from
    // a success.
    const bool made = intAfter(line, "\"img\":", img);
    if (fn == "opGetField") {
        if (made) ++c->fieldsGot;
        else ++c->getFieldFailed;
    } else if (fn == "opPutField") {
        intAfter(line, "\"result\":", result);
        // A put that returned -1 does not count as a field handed back, but its result is still
        // kept for the comparison with what the render returned.
        if (result != -1) ++c->fieldsPut;
        c->putResult = static_cast<int32_t>(result);
        return;
    } else if (fn == "opChkAbort") {
        intAfter(line, "\"result\":", result);
        ++c->polls;
        if (result != 0) {
            ++c->abortsReported;
            // Counts as an abort while drawing if the field had been fetched earlier in the same
            // command. check() then expects the elements to be released.
            if (c->fieldsGot > 0) ++c->abortsWhileDrawing;
        }
        return;
    } else if (fn == "tlCreateBoxImage" || fn == "tlCreateLineImage") {
        if (made) ++c->titleImagesMade;
    } else if (fn != "opAllocImage" && fn != "opCloneImage") {
        // Past this point are just the functions that make an image, whose number may raise the
        // maximum.
        return;
    }
    // check() takes an image with a number above this one as made later, which is how it tells
    // that a page was built again.
    if (made && img > g_observer.maxImageId) g_observer.maxImageId = static_cast<int32_t>(img);
}

// Every field starts as a pattern of its own, so that drawing on the wrong
// field or in the wrong place shows.
void fillField(uint32_t position, OpImage* field, void*) {
    if (field == nullptr || field->pixels == nullptr) return;
    for (int y = 0; y < field->areaHeight; ++y) {
        // The width is the length of a full row in memory, while the area may be a part of the
        // image that begins at areaX and areaY.
        uint32_t* row = field->pixels + (field->areaY + y) * field->width + field->areaX;
        for (int x = 0; x < field->areaWidth; ++x) {
            // The value lies between 16 and 143 and shifts by 1 per column, 3 per row and 7 per
            // field. Column 1 of row 1 in field 2 gives 18, plus 16 is 34, so the pixel is
            // 0x228080ff.
            uint32_t luma = 16u + ((static_cast<uint32_t>(x + 3 * y) + position * 7u) & 127u);
            row[x] = (luma << 24) | 0x008080ffu;
        }
    }
}

void takeField(uint32_t, const OpImage* field, void*) {
    Command* c = g_observer.current;
    if (c == nullptr || field == nullptr || field->pixels == nullptr) return;
    // The hash is compared between runs of this program and nowhere else, so its start value does
    // not matter as long as it stays the same for all fields.
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < field->areaHeight; ++y) {
        const uint32_t* row = field->pixels + (field->areaY + y) * field->width + field->areaX;
        for (int x = 0; x < field->areaWidth; ++x) {
            // Mixing in each pixel before multiplying makes the result depend on the order of the
            // pixels, so that the same content in another place gives another hash.
            h ^= row[x];
            h *= 1099511628211ull;
        }
    }
    // Needed beside the hash, because no hash value is set aside to mean that no field came.
    c->haveField = true;
    c->fieldHash = h;
}

int32_t failedSoFar() {
    int32_t n = 0;
    // The counts run on from command to command. drive() reads the sum before and after a command
    // and takes the difference as that command's share.
    for (int i = 0; i < kFaultColumns; ++i) n += cghostFaultFailed(cghostFaultName(i));
    return n;
}

void writeParams(cghost::Session& session, Params params, const std::vector<int32_t>& values) {
    // Values given one by one take precedence over the preset, which is then not looked at.
    if (!values.empty()) {
        size_t i = 0;
        for (const cghost::ParamInfo& p : session.description().params) {
            unsigned char* d = static_cast<unsigned char*>(p.descriptor);
            // The values are dealt out in a cycle: 5 and 9 over three parameters give 5, 9, 5. A
            // parameter of a kind not handled below uses up its value as well. Nothing holds the
            // values to the range of the parameter.
            const int32_t v = values[i++ % values.size()];
            if (p.kind == ParamKindRange) {
                std::memcpy(d + offsetof(RangeDescriptor, value), &v, sizeof v);
            } else if (p.kind == ParamKindChoice) {
                std::memcpy(d + offsetof(ChoiceDescriptor, value), &v, sizeof v);
            } else if (p.kind == ParamKindPoint) {
                // One value carries both coordinates, x in the lower and y in the upper 16 bits:
                // 0x00100020 is x 32 and y 16.
                const int16_t x = static_cast<int16_t>(v & 0xffff);
                const int16_t y = static_cast<int16_t>((static_cast<uint32_t>(v) >> 16) & 0xffff);
                std::memcpy(d + offsetof(PointDescriptor, x), &x, sizeof x);
                std::memcpy(d + offsetof(PointDescriptor, y), &y, sizeof y);
            }
        }
        return;
    }
    if (params == Params::Defaults) return;
    const bool low = params == Params::Lowest;
    for (const cghost::ParamInfo& p : session.description().params) {
        unsigned char* d = static_cast<unsigned char*>(p.descriptor);
        if (p.kind == ParamKindRange) {
            int32_t v = low ? p.minimum : p.maximum;
            std::memcpy(d + offsetof(RangeDescriptor, value), &v, sizeof v);
        } else if (p.kind == ParamKindChoice) {
            // A choice holds an index, so its highest value is the number of entries less one.
            // Without entries it stays 0 rather than becoming -1.
            int32_t v = low || p.entries.empty() ? 0 : static_cast<int32_t>(p.entries.size()) - 1;
            std::memcpy(d + offsetof(ChoiceDescriptor, value), &v, sizeof v);
        } else if (p.kind == ParamKindPoint) {
            // The far point is the last pixel of a 720 by 576 picture whatever the title's own
            // size, so on the small titles it lies well outside the picture.
            int16_t x = low ? 0 : 719, y = low ? 0 : 575;
            std::memcpy(d + offsetof(PointDescriptor, x), &x, sizeof x);
            std::memcpy(d + offsetof(PointDescriptor, y), &y, sizeof y);
        }
    }
}

}  // namespace

// ---- One run ---------------------------------------------------------------------------

Run drive(const Case& c, const Plan& plan) {
    Run run;
    run.plan = plan;
    // The host is one per process, so what an earlier run left must go before this one is set up.
    // Size, callbacks and faults are therefore set after this line.
    cghostReset();
    cghostLogClear();
    g_observer = Observer{};
    // A field is half the height of the frame: a title of 160 by 96 is rendered on fields of 160
    // by 48.
    cghostSetFieldSize(c.title->frameWidth, c.title->frameHeight / 2);
    cghostSetFieldSource(fillField, nullptr);
    cghostSetFieldSink(takeField, nullptr);
    cghostSetTraceSink(onTraceLine, nullptr);
    {
        // The session has a scope of its own so that its destructor has run before the totals at
        // the end are read.
        cghost::Session session(c.info, c.module);
        if (!session.ok()) {
            // Without a session there are no commands to judge. check() reports this text as its
            // single problem.
            run.error = session.error();
            cghostReset();
            return run;
        }
        writeParams(session, c.clip->params, c.clip->values);
        OperatorContext& ctx = session.context();
        ctx.length = c.clip->length;
        ctx.flags = c.clip->flags;
        ctx.scaleNum = c.clip->scaleNum;
        ctx.scaleDen = c.clip->scaleDen;
        ctx.title = c.title->title;
        // Armed once the session is open and before setup, so that setup is exposed to the fault
        // as well. A plan without a fault matches neither branch.
        if (plan.column >= 0 && plan.column < kFaultColumns) {
            const char* fn = cghostFaultName(plan.column);
            if (plan.onward) cghostFaultAddFrom(fn, plan.nth);
            else cghostFaultAdd(fn, plan.nth);
        } else if (plan.column == kAbortColumn) {
            cghostAbortAt(plan.abortPosition, plan.nth);
        }

        // The two beyond the order are setup and cleanup.
        run.commands.reserve(c.clip->order.size() + 2);
        auto command = [&](int cmd, uint32_t position) {
            run.commands.emplace_back();
            Command& k = run.commands.back();
            k.cmd = cmd;
            k.position = position;
            const int32_t logsBefore = cghostLogCount();
            const int32_t failedBefore = failedSoFar();
            // Set just around the call, so that the trace lines and the field that arrive
            // meanwhile are credited to this command.
            g_observer.current = &k;
            k.result = session.command(cmd, position);
            g_observer.current = nullptr;
            for (int32_t i = logsBefore; i < cghostLogCount(); ++i) {
                CgLogRecord r;
                if (cghostLogGet(i, &r) == 0) k.logs.push_back(r);
            }
            k.failed = failedSoFar() - failedBefore;
            // The maximum of the whole run up to here, not of this command alone. The rebuild
            // check needs it that way.
            k.maxImageId = g_observer.maxImageId;
            k.liveNodes = cghostLiveNodeCount();
            const int32_t live = cghostLiveImageCount();
            std::vector<int32_t> ids(static_cast<size_t>(live));
            std::vector<int> kinds(static_cast<size_t>(live));
            // The smaller of the two counts keeps the loop inside the arrays, which were sized by
            // the first one.
            const int32_t n = std::min(live, cghostLiveImages(ids.data(), kinds.data(), live));
            for (int32_t i = 0; i < n; ++i) {
                const int kind = kinds[static_cast<size_t>(i)];
                // An operator may keep box and line images from one command to the next, so their
                // numbers are stored. Fields and copies are merely counted, since a render has to
                // be rid of them when it returns.
                if (kind == CgImageBox || kind == CgImageLine)
                    k.liveTitleIds.push_back(ids[static_cast<size_t>(i)]);
                else if (kind == CgImageField) ++k.liveFields;
                else ++k.liveCopies;
            }
            return k.result;
        };

        // The host renders nothing after a refused setup.
        if (command(OpCommandSetup, 0) != -1)
            for (uint32_t position : c.clip->order) command(OpCommandRender, position);
        // Sent after a refused setup too, so that whatever setup had made before it gave up is
        // expected to be released.
        command(OpCommandCleanup, 0);
    }
    cghostSetTraceSink(nullptr, nullptr);
    for (int i = 0; i < kFaultColumns; ++i) run.calls[i] = cghostFaultCalls(cghostFaultName(i));
    // Read before the reset below. sweepOperator ends a series of call numbers when this is 0.
    run.failedTotal = failedSoFar();
    run.liveImages = cghostLiveImageCount();
    run.liveNodes = cghostLiveNodeCount();
    run.misuse = cghostMisuseCount();
    cghostReset();
    return run;
}

// ---- The checks ---------------------------------------------------------------------------

namespace {

const char* commandName(int cmd) {
    switch (cmd) {
    case OpCommandSetup: return "setup";
    case OpCommandRender: return "render";
    case OpCommandCleanup: return "cleanup";
    default: return "command";
    }
}

std::string where(const Command& k) {
    if (k.cmd == OpCommandRender) return "render of field " + std::to_string(k.position);
    return commandName(k.cmd);
}

// The reference's command at the same place, when both runs issued the same
// commands up to there.
const Command* counterpart(const Run* reference, const Run& run, size_t i) {
    if (reference == nullptr || i >= reference->commands.size()) return nullptr;
    const Command& a = run.commands[i];
    const Command& b = reference->commands[i];
    // After a setup refused because of the fault, the next command is cleanup where the reference
    // has a render. There is nothing to compare then.
    if (a.cmd != b.cmd || a.position != b.position) return nullptr;
    return &b;
}

bool sameField(const Command& a, const Command& b) {
    // Two commands without a field count as equal, and their hashes are not looked at.
    return a.haveField == b.haveField && (!a.haveField || a.fieldHash == b.fieldHash);
}

}  // namespace

std::vector<std::string> check(const Case& c, const Run& run, const Run* reference,
                               const Allowances& allow, int32_t& moduleCode, int64_t& compared) {
    std::vector<std::string> problems;
    // The name in front of the colon is what the list of expected problems is matched against,
    // from the first character on. Renaming one here means changing it there.
    auto problem = [&](const std::string& what, const std::string& detail) {
        problems.push_back(what + ": " + detail);
    };
    if (!run.error.empty()) {
        problem("no run", run.error);
        return problems;
    }
    const std::string path = "src\\" + c.module;
    const int column = run.plan.column;

    for (size_t i = 0; i < run.commands.size(); ++i) {
        const Command& k = run.commands[i];
        const std::string at = where(k);

        for (const CgLogRecord& log : k.logs) {
            if (log.severity != 3 && log.severity != 4)
                problem("log severity", at + " logged severity " + std::to_string(log.severity));
            if (path != log.path || std::strcmp(log.text, " ") != 0)
                problem("log form", at + " logged path '" + log.path + "' text '" + log.text + "'");
            // The code must be above the lower 16 bits, so 0x00120000 passes and 0x00120001 does
            // not, and it must match the one already known for the module.
            if (log.code == 0 || (log.code & 0xffff) != 0 ||
                (moduleCode != 0 && log.code != moduleCode))
                problem("log code", at + " logged code " + std::to_string(log.code));
            if (moduleCode == 0) moduleCode = log.code;
        }
        // A failed opGetField is the one failure that needs no log from the operator.
        if (k.result == -1 && k.logs.empty() && k.getFieldFailed == 0)
            problem("unlogged failure", at + " returned -1 without a log");
        if (k.cmd == OpCommandCleanup && k.result != 0)
            problem("cleanup", "cleanup returned " + std::to_string(k.result));
        // Holds for all commands, setup and cleanup included: a copy must not outlive the command
        // that made it.
        if (k.liveCopies > 0)
            problem("copy kept", at + " left " + std::to_string(k.liveCopies) +
                                     " copied or allocated image(s) alive");

        if (k.cmd == OpCommandRender) {
            if (k.getFieldFailed > 0 && k.result != -1)
                problem("fetch failure hidden", at + " returned " + std::to_string(k.result) +
                                                    " though opGetField gave no field");
            if (k.liveFields > 0)
                problem("field kept", at + " left a fetched field alive");
            // A render that succeeds must hand back exactly one field and return what opPutField
            // gave it.
            if (k.result != -1) {
                if (k.fieldsPut != 1)
                    problem("field not handed back",
                            at + " returned " + std::to_string(k.result) + " and handed back " +
                                std::to_string(k.fieldsPut) + " fields");
                else if (k.result != k.putResult)
                    problem("result", at + " returned " + std::to_string(k.result) +
                                          ", opPutField gave " + std::to_string(k.putResult));
            } else if (k.fieldsGot > k.fieldsPut && !allow.dropsField) {
                problem("field not handed back", at + " failed and dropped its field");
            }
        }

        // An abort while drawing releases every element.
        if (k.abortsWhileDrawing > 0 && (!k.liveTitleIds.empty() || k.liveNodes != 0))
            problem("abort kept elements",
                    at + " was aborted while drawing and kept " +
                        std::to_string(k.liveTitleIds.size()) + " title image(s) and " +
                        std::to_string(k.liveNodes) + " node(s)");

        // A failed call reported as a failure (severity 3) must fail the
        // command; severity 4 marks an element skipped while the field is
        // still rendered.
        if (k.failed > 0 && k.result != -1 &&
            std::any_of(k.logs.begin(), k.logs.end(),
                        [](const CgLogRecord& log) { return log.severity == 3; }))
            problem("failure reported as success",
                    at + " logged severity 3 after " + std::to_string(k.failed) +
                        " failed call(s) and returned " + std::to_string(k.result));

        // A failure that went unreported: the command succeeded, logged
        // nothing, and what it and the fields after it show differs from a
        // run without the fault (up to the next command that reported
        // something).
        if (k.failed > 0 && k.result != -1 && k.logs.empty() && column >= 0 &&
            column < kFaultColumns && !allow.silentSkip[column] && reference != nullptr &&
            !allow.historyDependent) {
            // The damage may show later than the failure, for instance when setup or the first
            // render of a page lost an element. The walk therefore starts at the failing command
            // and goes on through the fields after it.
            for (size_t j = i; j < run.commands.size(); ++j) {
                const Command& later = run.commands[j];
                // From a command that failed or logged something on, a difference is no longer
                // unreported.
                if (j > i && (later.result == -1 || !later.logs.empty())) break;
                const Command* ref = counterpart(reference, run, j);
                if (ref == nullptr) break;
                // Setup and cleanup are passed over without counting, as they have no field to
                // compare.
                if (later.cmd == OpCommandRender) ++compared;
                if (later.cmd == OpCommandRender && (!sameField(later, *ref) ||
                                                     later.result != ref->result)) {
                    problem("unreported failure",
                            at + " returned " + std::to_string(k.result) + " after " +
                                std::to_string(k.failed) + " failed call(s) without a log, and " +
                                where(later) + " differs from the run without the fault");
                    // One difference is enough to show the failure. The fields after it would
                    // repeat the same finding.
                    break;
                }
            }
        }
    }

    const Command* last = run.commands.empty() ? nullptr : &run.commands.back();
    // What is still alive means a leak only if cleanup was the last command.
    if (last != nullptr && last->cmd == OpCommandCleanup) {
        if (run.liveImages > 0)
            problem("images alive", std::to_string(run.liveImages) + " image(s) alive after cleanup");
        if (run.liveNodes != 0)
            problem("nodes alive", std::to_string(run.liveNodes) + " node(s) alive after cleanup");
    }
    if (run.misuse > 0) problem("wrong host calls", std::to_string(run.misuse) + " seen");

    // After a single failure (or an abort), once everything built before it
    // is gone and the page has been built again, the fields equal those of the
    // run without the fault.
    if (reference != nullptr && column >= 0 && !run.plan.onward && !allow.historyDependent) {
        // The number of commands stands for no fault found, and it also lets the search stop at
        // the first hit.
        size_t fault = run.commands.size();
        for (size_t i = 0; i < run.commands.size() && fault == run.commands.size(); ++i) {
            const Command& k = run.commands[i];
            if (column == kAbortColumn ? k.abortsReported > 0 : k.failed > 0) fault = i;
        }
        if (fault < run.commands.size()) {
            // Images with a higher number than this were made after the command in which the fault
            // happened.
            const int32_t before = run.commands[fault].maxImageId;
            int32_t made = 0;
            bool rebuilt = false;
            for (size_t j = fault + 1; j < run.commands.size(); ++j) {
                const Command& k = run.commands[j];
                if (column == kAbortColumn && k.abortsReported > 0) break;  // aborted again
                made += k.titleImagesMade;
                // Once true it stays true. With 9 as the limit, live images 7 and 12 still include
                // an old one, while 12 and 13 are all new. An empty list would pass as well, so at
                // least one image must have been made since the fault.
                if (!rebuilt)
                    rebuilt = made > 0 && std::all_of(k.liveTitleIds.begin(), k.liveTitleIds.end(),
                                                      [&](int32_t id) { return id > before; });
                // The render that completes the rebuild is already compared, as its field was
                // drawn from the new page.
                if (!rebuilt || k.cmd != OpCommandRender) continue;
                const Command* ref = counterpart(reference, run, j);
                if (ref == nullptr) break;
                ++compared;
                if (!sameField(k, *ref) || k.result != ref->result) {
                    problem("differs after rebuild",
                            where(k) + " (returned " + std::to_string(k.result) +
                                ") differs from the run without the fault (returned " +
                                std::to_string(ref->result) + ") after the page was built again");
                    // The first difference stands for the rest of the run, so that one lasting
                    // fault is listed once.
                    break;
                }
            }
        }
    }
    return problems;
}

}  // namespace cgsweep
