// What the renderer needs of the operating system.
#ifndef CGRENDER_PLATFORM_H
#define CGRENDER_PLATFORM_H

#include <string>

namespace cgrender {

bool stderrIsTerminal();
// Directory of the running program, or empty when it cannot be found.
std::string programDirectory();
// Where plug-ins are looked up when --lib-dir is not given.
std::string defaultLibDirectory();
// File name suffix of a plug-in library.
extern const char* const kLibrarySuffix;

}  // namespace cgrender

#endif  // CGRENDER_PLATFORM_H
