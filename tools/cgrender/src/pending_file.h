// Output files that never lie: each is written under a temporary name in its
// own directory and renamed into place only when it is complete, so that a
// file under the final name is always whole. A render that fails, runs out of
// disk or is interrupted (SIGINT, SIGTERM, SIGHUP) leaves only what was there
// before.
#ifndef CGRENDER_PENDING_FILE_H
#define CGRENDER_PENDING_FILE_H

#include <string>

namespace cgrender {

class PendingFile {
public:
    // A path that names something other than a regular file (a device such
    // as /dev/null or /dev/full, a pipe) is written directly.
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
    std::string path_, temp_;
    bool direct_ = false, done_ = false;
    int slot_ = -1;
};

}  // namespace cgrender

#endif  // CGRENDER_PENDING_FILE_H
