#include "cg/operator.h"

namespace cg {

void log(const Site& site, int32_t severity) {
    // The logger's result is ignored; the code carries the module code in its
    // upper 16 bits.
    loggerMessage(severity, site.line, site.module->path,
                  static_cast<int32_t>(static_cast<uint32_t>(site.module->code) << 16), " ");
}

}  // namespace cg
