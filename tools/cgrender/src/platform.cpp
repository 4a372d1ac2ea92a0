// The platform section of the renderer: terminals, the program's directory
// and the plug-in file suffix.
#include "platform.h"

#include <cstdio>
#include <filesystem>

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cgrender {

namespace fs = std::filesystem;

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

std::string programDirectory() {
#if defined(_WIN32)
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    return fs::path(std::string(buf, n)).parent_path().string();
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return exe.parent_path().string();
#endif
}

#if defined(_WIN32)
extern const char* const kLibrarySuffix = ".dll";
#else
extern const char* const kLibrarySuffix = ".so";
#endif

// Where plug-ins are looked up when --lib-dir is not given: build/lib beside
// build/bin; on Windows the DLLs sit beside the program, where the loader also
// finds the host DLLs they import.
std::string defaultLibDirectory() {
    std::string dir = programDirectory();
#if defined(_WIN32)
    return dir.empty() ? std::string(".") : dir;
#else
    return dir.empty() ? std::string("../lib") : (fs::path(dir) / ".." / "lib").string();
#endif
}

}  // namespace cgrender
