// Output files that never lie: each is written under a temporary name in the
// directory of the file it replaces and renamed into place only when it is
// complete, so that a file under the final name is always whole. A render
// that fails, runs out of disk or is interrupted (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE) leaves only what was there before.
#ifndef CGRENDER_PENDING_FILE_H
#define CGRENDER_PENDING_FILE_H

#include <string>

namespace cgrender {

// Where a write to `path` lands. A symbolic link is followed to the file it
// names, which is the one replaced. Something other than a regular file (a
// device such as /dev/null or /dev/full, a named pipe, a descriptor of this
// process such as /dev/stdout) is written directly, through `path`.
struct OutputPlace {
    std::string path;     // the links followed (the given path when direct)
    bool direct = false;
};
OutputPlace outputPlace(const std::string& path);

// True when `a` and `b` would be written to the same file (links and `..`
// followed); two direct places are never the same.
bool samePlace(const std::string& a, const std::string& b);

// Whether a file can be made in `dir`: one is created and removed again.
// False with the system's reason.
bool canCreateIn(const std::string& dir, std::string& why);

class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return path_; }
    // Where to write: the temporary file, or the path itself when direct.
    const std::string& writePath() const { return direct_ ? path_ : temp_; }
    // Renames the complete file into place. False (with a message) when that
    // fails; the temporary file is removed then.
    bool commit(std::string& error);
    // Removes the temporary file.
    void discard();

private:
    std::string path_, target_, temp_;
    bool direct_ = false, done_ = false;
    int slot_ = -1;
};

}  // namespace cgrender

#endif  // CGRENDER_PENDING_FILE_H
