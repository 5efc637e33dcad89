#include "pending_output.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The temporary files to remove on a signal. A signal handler can only reach state of the
// process, so this table is process-wide; slots are claimed with an atomic flag and the
// handler reads only paths whose slot is marked in use.
struct CleanupSlot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 in use
    char path[PATH_MAX];
};
std::array<CleanupSlot, 32> gCleanup;

void RemoveRegisteredFiles(int signal) {
    for (CleanupSlot& slot : gCleanup)
        if (slot.state.load(std::memory_order_acquire) == 2) unlink(slot.path);
    // End the process the way the signal would have.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// The flag a first interrupt sets instead of ending the process (see InstallSignalCancel).
std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};

void CancelOrRemove(int signal) {
    std::atomic<bool>* flag = gCancelFlag.load();
    if (flag != nullptr && !flag->load()) {
        flag->store(true);
        return;
    }
    RemoveRegisteredFiles(signal);
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string PlainError(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveRegisteredFiles;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void InstallSignalCancel(std::atomic<bool>* flag) {
    gCancelFlag.store(flag);
    struct sigaction action {};
    action.sa_handler = flag != nullptr ? CancelOrRemove : RemoveRegisteredFiles;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void RegisterTemporaryFile(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (CleanupSlot& slot : gCleanup) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(2, std::memory_order_release);
        return;
    }
}

void UnregisterTemporaryFile(const std::string& path) {
    for (CleanupSlot& slot : gCleanup) {
        if (slot.state.load(std::memory_order_acquire) == 2 && path == slot.path) {
            slot.state.store(0, std::memory_order_release);
            return;
        }
    }
}

void CheckOutputTarget(const std::string& target, bool replace) {
    if (target.empty() || target.back() == '/') throw OutputError("cannot write " + target + ": not a file name");
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw OutputError("cannot write " + target + ": it is a folder");
        if (!replace) throw OutputExists(target + " exists already");
    }
    const std::string folder = Folder(target);
    if (stat(folder.c_str(), &st) != 0) throw OutputError("cannot write " + target + ": the folder " + folder + " does not exist");
    if (!S_ISDIR(st.st_mode)) throw OutputError("cannot write " + target + ": " + folder + " is not a folder");
    // Only making a file there tells (permissions, read-only file systems, quotas).
    std::string probe = folder + "/." + BaseName(target) + ".XXXXXX";
    std::vector<char> buffer(probe.begin(), probe.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw OutputError("cannot write into " + folder + ": " + PlainError(errno));
    close(fd);
    unlink(buffer.data());
}

PendingOutput::PendingOutput(std::string target) : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/') throw OutputError("cannot write " + target_ + ": not a file name");
    // A hidden name in the same folder, so that the final rename stays on one file system.
    std::string name = Folder(target_) + "/." + BaseName(target_) + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw OutputError("cannot write " + target_ + ": " + PlainError(errno));
    temporary_ = buffer.data();
    RegisterTemporaryFile(temporary_);
    // mkstemp makes the file private; the finished file gets the usual mode of new files.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
}

PendingOutput::~PendingOutput() {
    if (!committed_) unlink(temporary_.c_str());
    UnregisterTemporaryFile(temporary_);
}

void PendingOutput::Commit(bool replace) {
    auto fail = [&](const std::string& what, int error) {
        unlink(temporary_.c_str());
        committed_ = true;  // nothing left to remove
        throw OutputError(what + " " + target_ + ": " + PlainError(error));
    };
    // On disk before it takes the target's name, so a crash cannot leave a truncated file.
    const int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot write", errno);
    const int synced = fsync(fd);
    const int syncError = errno;
    close(fd);
    if (synced != 0) fail("cannot write", syncError);
    if (replace) {
        if (rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot write", errno);
    } else if (syscall(SYS_renameat2, AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without RENAME_NOREPLACE: a hard link fails as well when the
            // target exists.
            if (link(temporary_.c_str(), target_.c_str()) == 0) {
                unlink(temporary_.c_str());
                committed_ = true;
                return;
            }
            error = errno;
        }
        if (error == EEXIST) {
            unlink(temporary_.c_str());
            committed_ = true;
            throw OutputExists(target_ + " exists already");
        }
        fail("cannot write", error);
    }
    committed_ = true;
}
