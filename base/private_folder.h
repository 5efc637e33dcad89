// Private temporary folders: mode 0700, below $TMPDIR (or /tmp), named
// vantrel-<process id>-<purpose>-XXXXXX. Each holds a lock (a file ".lock" locked with
// flock) for as long as its owner lives: the lock ends with the process however it ends,
// so a folder whose lock is free belongs to nobody, and RemoveStaleTemporaryFiles takes
// it away. A folder is removed with everything in it when its object goes, and also when
// the process is interrupted (the signal path of pending_output.h).
#pragma once

#include <string>

namespace vantrel {

class PrivateFolder {
public:
    // Throws OutputError when the folder cannot be made. fileName names the one file the
    // folder is for (file()); it may be empty.
    explicit PrivateFolder(const std::string& fileName, const std::string& purpose = "work");
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    // The file named at creation, inside the folder.
    const std::string& file() const { return file_; }

private:
    std::string path_;
    std::string file_;
    int lock_ = -1;
};

// $TMPDIR when it is an absolute path, /tmp otherwise.
std::string TemporaryRoot();

// Removes what runs that could not clean up left behind (killed with SIGKILL, a machine
// that lost power): private folders whose lock is free, and the office's pipe links in
// /tmp whose run is gone. Returns how many entries were removed.
int RemoveStaleTemporaryFiles();

// Whether a file or folder made by a run of this program belongs to a live run: the run's
// lock file (a folder's ".lock", or the file itself) is locked.
bool HeldByLiveRun(const std::string& lockFile);

}  // namespace vantrel
