// Loading plug-in libraries. The loader calls are the only platform code of
// the driver and live in the small section at the top.
#include <string>

#include "cghost/driver.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace cghost {
namespace {

// ---- Platform section --------------------------------------------------------
#if defined(_WIN32)
const char* const kLibrarySuffix = ".dll";

void* loadLibrary(const std::string& path, std::string& error) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(h);
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void unloadLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
const char* const kLibrarySuffix = ".so";

void* loadLibrary(const std::string& path, std::string& error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = dlerror();
        // The loader's message usually starts with the path already.
        std::string why = e ? e : "";
        if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
        error = "cannot load " + path + (why.empty() ? std::string() : ": " + why);
    }
    return h;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void unloadLibrary(void* handle) { dlclose(handle); }
#endif
// -------------------------------------------------------------------------------

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isPath(const std::string& s) {
    return s.find('/') != std::string::npos || s.find('\\') != std::string::npos ||
           endsWith(s, ".so") || endsWith(s, ".dll");
}

}  // namespace

std::string moduleOf(const std::string& nameOrPath) {
    std::string base = nameOrPath;
    size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (endsWith(base, ".so")) base.resize(base.size() - 3);
    else if (endsWith(base, ".dll")) base.resize(base.size() - 4);
    if (base.compare(0, 3, "cg_") == 0) base = base.substr(3);
    return base;
}

std::unique_ptr<Plugin> Plugin::open(const std::string& nameOrPath, const std::string& libDir,
                                     std::string& error) {
    error.clear();
    if (nameOrPath.empty()) {
        error = "no operator named";
        return nullptr;
    }
    std::string path;
    if (isPath(nameOrPath)) {
        path = nameOrPath;
        // A bare file name means the current directory, not the loader's
        // search path.
        if (path.find_first_of("/\\") == std::string::npos) path = "./" + path;
    } else {
        path = libDir.empty() ? std::string() : libDir;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += "cg_" + moduleOf(nameOrPath) + kLibrarySuffix;
    }
    void* handle = loadLibrary(path, error);
    if (handle == nullptr) {
        error = "unknown operator '" + nameOrPath + "': " + error;
        return nullptr;
    }
    void* sym = findSymbol(handle, "GetOperatorInfo");
    if (sym == nullptr) {
        unloadLibrary(handle);
        error = path + " does not export GetOperatorInfo";
        return nullptr;
    }
    std::unique_ptr<Plugin> p(new Plugin());
    p->handle_ = handle;
    // Converting the symbol address to a function pointer; the loader returns
    // data-pointer-sized addresses on every supported platform.
    p->info_ = reinterpret_cast<GetOperatorInfoFn>(sym);
    p->module_ = moduleOf(path);
    p->path_ = path;
    return p;
}

Plugin::~Plugin() {
    if (handle_ == nullptr) return;
    // The descriptors disappear with the library; a library loaded later at
    // the same address must not inherit their remembered defaults.
    if (info_ != nullptr) forgetDefaults(info_());
    unloadLibrary(handle_);
}

}  // namespace cghost
