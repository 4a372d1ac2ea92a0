// What every operator module uses to describe itself and to be driven: the
// description list builder, parameter descriptor makers, the dispatcher and
// the logging convention.
#ifndef CG_OPERATOR_H
#define CG_OPERATOR_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "cg/contract.h"
#include "cg/host.h"

namespace cg {

// ---- Logging ---------------------------------------------------------------

// The module a deliverable logs as: path "src\<module>" and its module code.
struct Module {
    const char* path;
    int32_t code;
};

// A place in a module's source from which a failure is logged.
struct Site {
    const Module* module;
    int32_t line;
};

// One failure message: severity, source line, module path, code << 16, " ".
void log(const Site& site, int32_t severity);

}  // namespace cg

// Logs from the current line of the module; needs `kModule` in scope.
#define CG_SITE (::cg::Site{&kModule, __LINE__})
#define CG_LOG(severity) ::cg::log(CG_SITE, (severity))

namespace cg {

// ---- Parameter descriptors -------------------------------------------------

// A duration in frames: minimum 0, maximum 300, default 25.
constexpr RangeDescriptor durationParam(uint16_t labelId) {
    return RangeDescriptor{ParamKindRange, labelId, 1, 0, 0, 0, 300, 25};
}

// A plain number with a unit label.
constexpr RangeDescriptor numberParam(uint16_t labelId, uint32_t unitLabelId, int32_t minimum,
                                      int32_t maximum, int32_t defaultValue) {
    return RangeDescriptor{ParamKindRange, labelId, 0, unitLabelId, 0, minimum, maximum, defaultValue};
}

constexpr PointDescriptor pointParam(uint16_t labelId) {
    return PointDescriptor{ParamKindPoint, labelId, 0, 0x00010001u, 0x00010001u, 0, 0, 0};
}

// A choice descriptor with its entry list directly behind it.
template <size_t N>
struct ChoiceParam {
    ChoiceDescriptor descriptor;
    int32_t entries[N + 1];
};

// ---- Description list ------------------------------------------------------

// A parameter in slot 1 ... 6 (tags 0x04 ... 0x09).
struct Param {
    int slot;
    const void* descriptor;
};

template <size_t N>
struct DescriptionList {
    OperatorTag tags[7 + N];
    uintptr_t end;  // the single word 0 that ends the list
};

inline OperatorTag tagPair(uint32_t n, uintptr_t value) { return OperatorTag{CG_TAG(n), value}; }

template <class... P>
DescriptionList<sizeof...(P)> describe(OperatorEntry entry, const char* ident, uint32_t flags,
                                       uint32_t privateSize, P... params) {
    DescriptionList<sizeof...(P)> list{};
    size_t i = 0;
    list.tags[i++] = tagPair(OpTagZero, 0);
    list.tags[i++] = tagPair(OpTagOne, 2);
    list.tags[i++] = tagPair(OpTagEntry, reinterpret_cast<uintptr_t>(entry));
    list.tags[i++] = tagPair(OpTagIdent, reinterpret_cast<uintptr_t>(ident));
    list.tags[i++] = tagPair(OpTagThirteen, 2);
    list.tags[i++] = tagPair(OpTagFlags, flags);
    for (const Param& p : {Param{0, nullptr}, params...}) {
        if (p.descriptor == nullptr) continue;
        list.tags[i++] = tagPair(static_cast<uint32_t>(OpTagParam1 + p.slot - 1),
                                 reinterpret_cast<uintptr_t>(p.descriptor));
    }
    list.tags[i++] = tagPair(OpTagPrivateSize, privateSize);
    list.end = 0;
    return list;
}

// ---- Dispatcher ------------------------------------------------------------

// The entry function's dispatch, the same for every deliverable: null context
// or private record -1 (unlogged), 1 setup, 2 cleanup (0), 3 render, others 0.
template <class Data>
int32_t dispatch(OperatorContext* context, int32_t (*setup)(const OperatorContext&, Data&),
                 int32_t (*render)(const OperatorContext&, Data&), void (*cleanup)(Data&)) {
    if (context == nullptr) return -1;
    if (context->privateData == nullptr) return -1;
    Data& data = *static_cast<Data*>(context->privateData);
    switch (context->command) {
    case OpCommandSetup: return setup(*context, data);
    case OpCommandCleanup: cleanup(data); return 0;
    case OpCommandRender: return render(*context, data);
    default: return 0;
    }
}

// ---- 32-bit wrap-around arithmetic -----------------------------------------

inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Quotient truncated toward zero; b must not be 0. The one quotient that does
// not fit, INT32_MIN / -1, wraps to INT32_MIN instead of trapping.
inline int32_t wrapDiv(int32_t a, int32_t b) {
    if (b == -1) return wrapSub(0, a);
    return a / b;
}

}  // namespace cg

// Defines GetOperatorInfo, the one export of a deliverable, returning `list`.
#define CG_EXPORT_OPERATOR_INFO(list)                                                   \
    extern "C" CG_EXPORT const OperatorTag* CG_CDECL GetOperatorInfo(void) { return (list).tags; }

// A choice descriptor named `name` with N entries; its `choices` field points at
// the entry list that lies directly behind it.
#define CG_CHOICE_PARAM(name, labelId, isDirection, N, ...)                             \
    static ::cg::ChoiceParam<N> name = {                                                \
        {ParamKindChoice, (labelId), (isDirection), name.entries, 0}, {__VA_ARGS__, 0}}

#endif  // CG_OPERATOR_H
