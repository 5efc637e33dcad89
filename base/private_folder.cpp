#include "private_folder.h"

#include "pending_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace vantrel {

std::string TemporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

PrivateFolder::PrivateFolder(const std::string& fileName, const std::string& purpose) {
    int unused = -1, failure = 0;
    path_ = MakeRegisteredTemporary(TemporaryRoot() + "/vantrel-" + std::to_string(getpid()) + "-" + purpose + "-",
                                    TemporaryKind::Folder, unused, failure);
    if (path_.empty()) {
        if (failure == kCleanupTableFull) throw CleanupTableFull("a temporary folder");
        throw OutputError("cannot make a temporary folder: " + PlainError(failure));
    }
    lock_ = open((path_ + "/.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (lock_ >= 0) close(lock_);
        UnregisterTemporaryFolder(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        throw OutputError("cannot make a temporary folder: " + PlainError(error));
    }
    if (!fileName.empty()) file_ = path_ + "/" + fileName;
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    UnregisterTemporaryFolder(path_);
    if (lock_ >= 0) close(lock_);
}

bool HeldByLiveRun(const std::string& lockFile) {
    const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // releases the lock if this took it
    return held;
}

namespace {

// A name of the form vantrel-<digits>-...: made by a run of this program.
bool OursByName(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t i = prefix.size();
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return i > digits && i < name.size() && name[i] == '-';
}

}  // namespace

int RemoveStaleTemporaryFiles() {
    int removed = 0;
    const uid_t uid = getuid();
    // Private folders: ours by name and owner, their lock free. A folder too new to hold
    // its lock yet (made a moment ago) is left alone.
    const std::string root = TemporaryRoot();
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (!OursByName(name, "vantrel-")) continue;
            const std::string path = root + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
            if (time(nullptr) - st.st_mtime < 2) continue;
            struct stat lock {};
            if (stat((path + "/.lock").c_str(), &lock) != 0) continue;  // not one of ours
            if (HeldByLiveRun(path + "/.lock")) continue;
            std::error_code ignored;
            if (std::filesystem::remove_all(path, ignored) > 0) ++removed;
        }
        closedir(dir);
    }
    // The office's pipes in /tmp: OSL_PIPE_<uid>_vantrel-<pid>-..., links into a private
    // folder (or the office's own socket), left when the run that made them is gone. A
    // link is dangling until its office has started, so only the run's process decides.
    const std::string prefix = "OSL_PIPE_" + std::to_string(uid) + "_";
    if (DIR* dir = opendir("/tmp")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0 || !OursByName(name.substr(prefix.size()), "vantrel-")) continue;
            const std::string path = "/tmp/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || st.st_uid != uid) continue;
            const std::string digits = name.substr(prefix.size() + 8);
            const pid_t owner = static_cast<pid_t>(std::atol(digits.c_str()));
            const bool gone = owner > 0 && kill(owner, 0) != 0 && errno == ESRCH;
            const bool linkOrSocket = S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode);
            if (gone && linkOrSocket && unlink(path.c_str()) == 0) ++removed;
        }
        closedir(dir);
    }
    return removed;
}

}  // namespace vantrel
