// Reading a title file into records.
#ifndef CGHOST_TITLELIB_LOADER_H
#define CGHOST_TITLELIB_LOADER_H

#include <cstddef>
#include <memory>
#include <string>

#include "records.h"

namespace cghost {
namespace title {

// Parses, checks and lays out a title. Null with a message "name: where: what"
// in err when the text is refused. Never throws.
std::unique_ptr<TitleInfo> loadTitle(const char* data, size_t length, const std::string& name,
                                     std::shared_ptr<const Font> font, std::string& err);

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_LOADER_H
