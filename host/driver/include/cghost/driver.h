// The host's side of the plug-in contract: reading and checking an operator's
// description list, loading plug-in libraries, and driving one operator
// instance through its commands the way the host does. Used by cgrender and by
// the operator tests.
#ifndef CGHOST_DRIVER_H
#define CGHOST_DRIVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cg/contract.h"

namespace cghost {

// One parameter of an operator, as described by its descriptor.
struct ParamInfo {
    int slot = 0;             // 1..6 (tag 0x04 + slot - 1)
    int kind = 0;             // ParamKindRange / ParamKindChoice / ParamKindPoint
    uint16_t labelId = 0;
    std::string name;         // from the catalogue, else "p<slot>"
    void* descriptor = nullptr;  // the plug-in's descriptor (the host writes value here)
    bool isDuration = false;
    uint32_t unitLabelId = 0;
    int32_t minimum = 0, maximum = 0, defaultValue = 0;  // range; choice: default index
    bool isDirection = false;
    std::vector<int32_t> entries;                        // choice
    int16_t defaultX = 0, defaultY = 0;                  // point
};

struct Description {
    std::string module;             // "sheetunderlay"
    std::vector<OperatorTag> tags;  // as listed, without the end word
    OperatorEntry entry = nullptr;
    std::string ident;
    uint32_t flags = 0, privateSize = 0;
    std::vector<ParamInfo> params;
};

// Reads and checks a description list: tag words 0x4F5045nn, known tags only,
// the fixed tag order (0x00=0, 0x01=2, 0x03 entry, 0x10 ident, 0x0d=2, 0x0b
// flags, params 0x04..0x09 ascending, 0x13 size), the single end word 0, at
// most 64 pairs; each descriptor is checked for its kind's fixed words.
//
// Descriptors are static data of the plug-in, so the host writes into them;
// the value a descriptor holds the first time it is read in this process is
// remembered as its default (see forgetDefaults).
bool readDescription(const OperatorTag* list, const std::string& module, Description& out,
                     std::string& error);
// Pretty JSON of a description, keys in a fixed order.
std::string describeJson(const Description& d);
// One line per parameter: "name (range 0..300 frames, default 25)" etc.
std::string describeParams(const Description& d);

// Host string catalogue: parameter names per (module, slot), e.g.
// ("sheetunderlay", 1) -> "underlayTime". Falls back to the shared name of
// the label id, then to "p<slot>".
std::string parameterName(const std::string& module, int slot, uint16_t labelId);

// Writes the remembered defaults back into the descriptors of a list and
// forgets them (called when the library that holds them is unloaded).
void forgetDefaults(const OperatorTag* list);

// A loaded plug-in library.
class Plugin {
public:
    // nameOrPath: "cg_sheetunderlay", "sheetunderlay" (looked up in libDir as
    // cg_<m>.so / cg_<m>.dll) or a path to the library file.
    static std::unique_ptr<Plugin> open(const std::string& nameOrPath, const std::string& libDir,
                                        std::string& error);
    GetOperatorInfoFn info() const { return info_; }
    const std::string& module() const { return module_; }  // "sheetunderlay"
    const std::string& path() const { return path_; }
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

private:
    Plugin() = default;
    void* handle_ = nullptr;
    GetOperatorInfoFn info_ = nullptr;
    std::string module_, path_;
};

// The module name of a plug-in name or path: "dir/cg_rowglide.so" -> "rowglide".
std::string moduleOf(const std::string& nameOrPath);

// One operator instance driven like the host drives it.
class Session {
public:
    Session(GetOperatorInfoFn info, const std::string& module);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const Description& description() const { return desc_; }
    const std::string& module() const { return module_; }

    // name=value as the user writes it: range integer, choice index, point
    // "X,Y". Unknown name or out-of-range value: false, and error names what
    // is wrong and lists the valid parameters.
    bool setParam(const std::string& name, const std::string& value, std::string& error);
    // Writes every descriptor back to its default.
    void resetParams();

    // length, flags, scaleNum/Den (default 1/1), title; privateData points at
    // the private record. The host-owned bytes are filled with 0xA5. Commands
    // pass the record as it stands (a test may clear privateData).
    OperatorContext& context() { return ctx_; }
    // The private record: privateSize bytes, 16-aligned, filled with 0xA5
    // before setup (host memory is not zeroed).
    void* privateData() { return private_; }

    // One entry call: sets command and position in the context, announces the
    // command (cghostBeginCommand), calls the entry function and traces
    // {"ev":"cmd","cmd":C,"position":P,"length":L,"result":R}.
    // Returns -1 without calling anything when the session is not ok.
    int32_t command(int cmd, uint32_t position = 0);
    int32_t setup();
    int32_t render(uint32_t position);
    int32_t cleanup();

private:
    bool ok_ = false;
    std::string error_, module_;
    Description desc_;
    OperatorContext ctx_;
    void* private_ = nullptr;
};

}  // namespace cghost

#endif  // CGHOST_DRIVER_H
