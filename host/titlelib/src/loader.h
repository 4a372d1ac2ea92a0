// Reading a title file into records.
#ifndef CGHOST_TITLELIB_LOADER_H
#define CGHOST_TITLELIB_LOADER_H

#include <cstddef>
#include <memory>
#include <string>

#include "records.h"

namespace cghost {
namespace title {

// The largest title text, in bytes: a larger source is refused, and no more
// than this and one byte is read of a file or a stream.
constexpr size_t kMaxTitleBytes = size_t{32} << 20;

// Parses, checks and lays out a title. Null with a message "name: where: what"
// in err when the text is refused. Never throws.
std::unique_ptr<TitleInfo> loadTitle(const char* data, size_t length, const std::string& name,
                                     std::shared_ptr<const Font> font, std::string& err);

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_LOADER_H
