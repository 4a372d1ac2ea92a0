// Temporary output files, renamed into place when complete and removed on
// failure and on interrupting signals; links followed to the file they name.
#include "pending_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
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

namespace {

// The temporary files in progress, for the signal handler: fixed slots, each
// holding its path in memory allocated when the file is tracked, so that the
// handler only loads one pointer a slot and never allocates. A path is freed
// only when the slot is given back the next time, long after any handler
// could have read it.
constexpr int kSlots = 64;
struct Slot {
    std::atomic<int> used{0};
    std::atomic<char*> path{nullptr};
    char* retired = nullptr;  // the previous path, owned by whoever holds the slot
};
Slot g_slots[kSlots];
std::atomic<int> g_installed{0};

// The longest file name the file systems take (bytes).
constexpr size_t kNameMax = 255;

void removeFile(const char* path) {
#if defined(_WIN32)
    std::remove(path);
#else
    unlink(path);
#endif
}

extern "C" void removePendingFiles(int sig) {
    for (Slot& s : g_slots) {
        const char* p = s.path.load();
        if (p != nullptr) removeFile(p);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installHandlers() {
    if (g_installed.exchange(1) != 0) return;
    std::signal(SIGINT, removePendingFiles);
    std::signal(SIGTERM, removePendingFiles);
#if defined(_WIN32)
    std::signal(SIGBREAK, removePendingFiles);
#else
    std::signal(SIGHUP, removePendingFiles);
    // A reader that closes its pipe (`| head`) ends the run as it would
    // without this program's files, once they are removed.
    std::signal(SIGPIPE, removePendingFiles);
#endif
}

int track(const std::string& path) {
    installHandlers();
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        int expected = 0;
        if (!s.used.compare_exchange_strong(expected, 1)) continue;
        s.path.store(copy);
        return i;
    }
    delete[] copy;
    return -1;
}

void untrack(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    Slot& s = g_slots[slot];
    char* p = s.path.exchange(nullptr);
    delete[] s.retired;
    s.retired = p;
    s.used.store(0);
}

long processId() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// A temporary name beside `name`, of at most kNameMax bytes whenever `name`
// fits: what does not fit of the name is left out (never part of a UTF-8
// character), the process and counter keep it unique.
std::string temporaryName(const std::string& name, const char* kind) {
    static std::atomic<unsigned> counter{0};
    const std::string suffix = std::string(kind) + std::to_string(processId()) + "-" +
                               std::to_string(counter.fetch_add(1));
    std::string base = "." + name;
    if (base.size() + suffix.size() > kNameMax) {
        base.resize(kNameMax > suffix.size() ? kNameMax - suffix.size() : 1);
        while (base.size() > 1 && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (base.size() > 1 && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
    }
    return base + suffix;
}

bool replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The path with its directory made absolute, links in it followed.
fs::path withRealDirectory(const fs::path& p) {
    std::error_code ec;
    fs::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    fs::path real = fs::weakly_canonical(dir, ec);
    return ec ? p : real / p.filename();
}

// A descriptor of this process (/dev/stdout, /dev/fd/N, /proc/self/fd/N):
// its link names whatever the descriptor is open on, which is written as it is.
bool processEntry(const fs::path& p) {
    const std::string s = p.generic_string();
    return s.compare(0, 6, "/proc/") == 0;
}

}  // namespace

OutputPlace outputPlace(const std::string& path) {
    OutputPlace place;
    place.path = path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) {
        place.direct = true;
        return place;
    }
    fs::path p(path);
    for (int hop = 0; hop < 40; ++hop) {
        const fs::path real = withRealDirectory(p);
        if (processEntry(real)) {
            place.direct = true;
            return place;
        }
        if (!fs::is_symlink(fs::symlink_status(real, ec)) || ec) break;
        const fs::path target = fs::read_symlink(real, ec);
        if (ec) break;
        p = target.is_absolute() ? target : real.parent_path() / target;
    }
    if (p.string() != path) place.path = withRealDirectory(p).string();
    return place;
}

bool samePlace(const std::string& a, const std::string& b) {
    const OutputPlace pa = outputPlace(a), pb = outputPlace(b);
    if (pa.direct || pb.direct) return false;
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(pa.path, ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(pb.path, ec);
    if (ec) return false;
    if (ca == cb) return true;
    return fs::exists(ca, ec) && fs::exists(cb, ec) && fs::equivalent(ca, cb, ec) && !ec;
}

bool canCreateIn(const std::string& dir, std::string& why) {
    const std::string probe = (fs::path(dir) / temporaryName("cgrender", ".probe-")).string();
    const int slot = track(probe);
    errno = 0;
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    const int error = errno;
    if (f != nullptr) {
        std::fclose(f);
        removeFile(probe.c_str());
    }
    untrack(slot);
    if (f == nullptr) why = error != 0 ? std::strerror(error) : "cannot create a file";
    return f != nullptr;
}

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
    const OutputPlace place = outputPlace(path_);
    if (place.direct) {
        direct_ = true;
        return;
    }
    target_ = place.path;
    const fs::path p(target_);
    temp_ = (p.parent_path() / temporaryName(p.filename().string(), ".part-")).string();
    slot_ = track(temp_);
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
    if (done_) return;
    done_ = true;
    if (direct_) return;
    std::error_code ec;
    fs::remove(temp_, ec);
    untrack(slot_);
}

bool PendingFile::commit(std::string& error) {
    if (done_) {
        error = path_ + ": already finished";
        return false;
    }
    if (direct_) {
        done_ = true;
        return true;
    }
    if (!replace(temp_, target_)) {
        error = path_ + ": cannot put the finished file in place: " + std::strerror(errno);
        discard();
        return false;
    }
    done_ = true;
    untrack(slot_);
    return true;
}

}  // namespace cgrender
