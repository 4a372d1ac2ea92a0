// Field calls of the plug-in interface: fetching a field to draw on, handing
// it back, and polling for a user abort.
#include <algorithm>
#include <cstdint>

#include "cg/host.h"
#include "state.h"
#include "trace_line.h"

using cghost::TraceLine;
using cghost::core::ImageEntry;
using cghost::core::State;
using cghost::core::find;
using cghost::core::state;

namespace {
const uint32_t kOpaqueBlack = 0x108080ffu;
}

extern "C" {

OpImage* CG_CDECL opGetField(int32_t zero, uint32_t position) {
    (void)zero;
    State& s = state();
    OpImage* field = nullptr;
    // Asking cghostFaultHit also counts the call, so it is asked exactly once per fetch. An
    // injected failure leaves field null, and that null is still traced and returned like a failed
    // allocation.
    if (!cghostFaultHit("opGetField")) {
        // A field has no margin: a source that writes its whole area writes
        // every word.
        const bool sourceWritesAll = s.fieldSource != nullptr && s.fieldSourceWritesAll;
        field = cghost::core::createImage(CgImageField, s.fieldWidth, s.fieldHeight, 0, 0,
                                          s.fieldWidth, s.fieldHeight, kOpaqueBlack,
                                          !sourceWritesAll);
        if (field != nullptr) {
            // Stored before the source draws; opPutField later reads it back to tell the sink
            // which field it receives.
            find(field)->position = position;
            if (s.fieldSource != nullptr) s.fieldSource(position, field, s.fieldSourceUser);
        }
    }
    // Traced after the source has drawn, so any pixels logged are the ones the operator will see.
    if (cghostTracing()) {
        TraceLine t("opGetField");
        t.num("position", position).image("img", field).geometry(field).pixels("imgPx", field);
        t.emit();
    }
    return field;
}

int32_t CG_CDECL opPutField(OpImage* field) {
    ImageEntry* e = find(field);
    const bool tracing = cghostTracing() != 0;
    // The image is described before the release below, which frees it; only the result is appended
    // afterwards.
    TraceLine t("opPutField");
    if (tracing) {
        t.image("img", field);
        if (e != nullptr) t.pixels("imgPx", field);
    }
    int32_t result = -1;
    if (e != nullptr && e->kind == CgImageField) {
        State& s = state();
        // The sink must run before the release, while the pixels still exist.
        if (s.fieldSink != nullptr) s.fieldSink(e->position, field, s.fieldSinkUser);
        result = cghostImageRelease(field, 1u << CgImageField);
    } else {
        cghostCountMisuse(field == nullptr ? "null field handed back"
                                           : "handed back an image that is not a live field");
    }
    if (tracing) t.num("result", result).emit();
    return result;
}

int32_t CG_CDECL opChkAbort(void) {
    State& s = state();
    // Polls count under every command and stop at INT32_MAX instead of overflowing.
    if (s.polls < INT32_MAX) ++s.polls;
    int32_t result = 0;
    if (s.command == OpCommandRender) {
        // The poll number must match exactly: with an abort set at position 5, poll 3, the third
        // poll returns 1 but the fourth returns 0 again.
        for (const auto& a : s.aborts)
            if (a.first == s.commandPosition && a.second == s.polls) result = 1;
    }
    if (cghostTracing()) TraceLine("opChkAbort").num("result", result).emit();
    return result;
}

}  // extern "C"
