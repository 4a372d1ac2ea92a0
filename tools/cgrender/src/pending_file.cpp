// Temporary output files, renamed into place when complete and removed on
// failure and on interrupting signals.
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

// The temporary files in progress, for the signal handler: fixed slots, so
// that the handler only reads memory that is never freed.
constexpr int kSlots = 64;
constexpr size_t kPathMax = 1024;
struct Slot {
    std::atomic<int> used{0};
    char path[kPathMax];
};
Slot g_slots[kSlots];
std::atomic<int> g_installed{0};

void removeFile(const char* path) {
#if defined(_WIN32)
    std::remove(path);
#else
    unlink(path);
#endif
}

extern "C" void removePendingFiles(int sig) {
    for (Slot& s : g_slots)
        if (s.used.load() != 0) removeFile(s.path);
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
#endif
}

int track(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    installHandlers();
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.used.load() != 0) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.used.store(1);
        return i;
    }
    return -1;
}

void untrack(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].used.store(0);
}

long processId() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

bool replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    fs::file_status st = fs::status(path_, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) {
        direct_ = true;
        return;
    }
    static std::atomic<unsigned> counter{0};
    fs::path p(path_);
    std::string name = "." + p.filename().string() + ".part-" + std::to_string(processId()) + "-" +
                       std::to_string(counter.fetch_add(1));
    temp_ = (p.parent_path() / name).string();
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
    if (!replace(temp_, path_)) {
        error = path_ + ": cannot put the finished file in place: " + std::strerror(errno);
        discard();
        return false;
    }
    done_ = true;
    untrack(slot_);
    return true;
}

}  // namespace cgrender
