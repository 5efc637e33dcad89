#include "pending_output.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <dirent.h>
#include <vector>

namespace vantrel {

namespace {

// What the signal path takes away. A signal handler can only reach state of the process,
// so this table is process-wide; slots are claimed with an atomic flag and the handler
// reads only entries whose slot is marked in use.
enum class Cleanup { File, Folder, Process };
struct CleanupSlot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 in use
    Cleanup kind = Cleanup::File;
    int pid = 0;
    char path[PATH_MAX];
};
std::array<CleanupSlot, kCleanupEntries> gCleanup;

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Removes name below the folder parent and, for a folder, everything in it, with
// async-signal-safe calls only (openat, getdents64, unlinkat).
void RemoveTreeAt(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 40) return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct Entry {
            std::uint64_t inode;
            std::int64_t offset;
            unsigned short length;
            unsigned char type;
            char name[1];
        };
        alignas(8) char buffer[1024];
        // Entries removed while the folder is read may hide others: read it again until a
        // pass finds nothing to remove.
        for (bool again = true; again;) {
            again = false;
            lseek(fd, 0, SEEK_SET);
            for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
                for (long at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
                    at += entry->length;
                    if (IsDotOrDotDot(entry->name)) continue;
                    RemoveTreeAt(fd, entry->name, depth + 1);
                    again = true;
                }
            }
        }
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

void RunSignalPath(int signal) {
    // The office first, so that it writes nothing more into the folders.
    for (CleanupSlot& slot : gCleanup) {
        if (slot.state.load(std::memory_order_acquire) != 2 || slot.kind != Cleanup::Process) continue;
        kill(slot.pid, SIGKILL);
        waitpid(slot.pid, nullptr, 0);
    }
    for (CleanupSlot& slot : gCleanup) {
        if (slot.state.load(std::memory_order_acquire) != 2) continue;
        if (slot.kind == Cleanup::File) unlink(slot.path);
        if (slot.kind == Cleanup::Folder) RemoveTreeAt(AT_FDCWD, slot.path, 0);
    }
    // End the process the way the signal would have.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

bool Register(Cleanup kind, const std::string& path, int pid) {
    if (path.size() >= PATH_MAX) return false;
    for (CleanupSlot& slot : gCleanup) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        slot.kind = kind;
        slot.pid = pid;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(2, std::memory_order_release);
        return true;
    }
    return false;
}

void Unregister(Cleanup kind, const std::string& path, int pid) {
    for (CleanupSlot& slot : gCleanup) {
        if (slot.state.load(std::memory_order_acquire) == 2 && slot.kind == kind && slot.pid == pid && path == slot.path) {
            slot.state.store(0, std::memory_order_release);
            return;
        }
    }
}

// The flag a first interrupt sets instead of ending the process (see InstallSignalCancel).
std::atomic<std::atomic<bool>*> gCancelFlag{nullptr};

void CancelOrRemove(int signal) {
    std::atomic<bool>* flag = gCancelFlag.load();
    if (flag != nullptr && !flag->load()) {
        flag->store(true);
        return;
    }
    RunSignalPath(signal);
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

// A target that is not a file, in plain words.
std::string NotARegularFile(const std::string& target) {
    return "cannot write " + target + ": it is not a regular file (a device, pipe or socket); - writes to standard output";
}

}  // namespace

std::string PlainError(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RunSignalPath;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void InstallSignalCancel(std::atomic<bool>* flag) {
    gCancelFlag.store(flag);
    struct sigaction action {};
    action.sa_handler = flag != nullptr ? CancelOrRemove : RunSignalPath;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool RegisterTemporaryFile(const std::string& path) { return Register(Cleanup::File, path, 0); }
void UnregisterTemporaryFile(const std::string& path) { Unregister(Cleanup::File, path, 0); }
bool RegisterTemporaryFolder(const std::string& path) { return Register(Cleanup::Folder, path, 0); }
void UnregisterTemporaryFolder(const std::string& path) { Unregister(Cleanup::Folder, path, 0); }
bool RegisterChildProcess(int pid) { return Register(Cleanup::Process, std::string(), pid); }
void UnregisterChildProcess(int pid) { Unregister(Cleanup::Process, std::string(), pid); }

std::string MakeRegisteredTemporary(const std::string& prefix, TemporaryKind kind, int& fd, int& error) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
    const Cleanup cleanup = kind == TemporaryKind::File ? Cleanup::File : Cleanup::Folder;
    fd = -1;
    error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i) path += kLetters[pick(entropy)];
        if (!Register(cleanup, path, 0)) {
            error = kCleanupTableFull;
            return {};
        }
        const int made = kind == TemporaryKind::File ? open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                                                     : mkdir(path.c_str(), 0700);
        if (made >= 0) {
            if (kind == TemporaryKind::File) fd = made;
            error = 0;
            return path;
        }
        error = errno;
        Unregister(cleanup, path, 0);
    }
    return {};
}

Error CleanupTableFull(const std::string& what) {
    return Error(ErrorKind::Resource, "cannot make " + what + ": more than " + std::to_string(kCleanupEntries) +
                                          " temporary files, folders and engines are in hand at once");
}

void CheckOutputTarget(const std::string& target, bool replace) {
    if (target.empty() || target.back() == '/') throw OutputError("cannot write " + target + ": not a file name");
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw OutputError("cannot write " + target + ": it is a folder");
        // A device, pipe or socket would be replaced by the PDF, not written into.
        if (!S_ISREG(st.st_mode)) throw OutputError(NotARegularFile(target));
        if (!replace) throw OutputExists(target + " exists already");
    }
    const std::string folder = Folder(target);
    if (stat(folder.c_str(), &st) != 0) throw OutputError("cannot write " + target + ": the folder " + folder + " does not exist");
    if (!S_ISDIR(st.st_mode)) throw OutputError("cannot write " + target + ": " + folder + " is not a folder");
    // Only making a file there tells (permissions, read-only file systems, quotas).
    int fd = -1, error = 0;
    const std::string probe = MakeRegisteredTemporary(
        folder + "/." + BaseName(target) + ".vantrel-" + std::to_string(getpid()) + "-", TemporaryKind::File, fd, error);
    if (probe.empty()) {
        if (error == kCleanupTableFull) throw CleanupTableFull("a file in " + folder);
        throw OutputError("cannot write into " + folder + ": " + PlainError(error));
    }
    close(fd);
    unlink(probe.c_str());
    UnregisterTemporaryFile(probe);
}

namespace {

// Hidden files of this target that runs which were killed left behind: named as ours are,
// owned by us, older than a moment, and locked by nobody.
void RemoveStalePartialOutputs(const std::string& folder, const std::string& prefix) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) continue;
        if (time(nullptr) - st.st_mtime < 2) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

}  // namespace

PendingOutput::PendingOutput(std::string target) : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/') throw OutputError("cannot write " + target_ + ": not a file name");
    // A hidden name in the same folder, so that the final rename stays on one file system;
    // it names our process and stays locked while we live.
    const std::string prefix = "." + BaseName(target_) + ".vantrel-";
    RemoveStalePartialOutputs(Folder(target_), prefix);
    int fd = -1, error = 0;
    temporary_ = MakeRegisteredTemporary(Folder(target_) + "/" + prefix + std::to_string(getpid()) + "-",
                                         TemporaryKind::File, fd, error);
    if (temporary_.empty()) {
        if (error == kCleanupTableFull) throw CleanupTableFull("the temporary file for " + target_);
        throw OutputError("cannot write " + target_ + ": " + PlainError(error));
    }
    flock(fd, LOCK_EX | LOCK_NB);
    lock_ = fd;
    // The file was made private; the finished file gets the usual mode of new files.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

PendingOutput::~PendingOutput() {
    if (!committed_) unlink(temporary_.c_str());
    UnregisterTemporaryFile(temporary_);
    if (lock_ >= 0) close(lock_);
}

void PendingOutput::Commit(bool replace, Flush flush) {
    auto fail = [&](const std::string& what, int error) {
        unlink(temporary_.c_str());
        committed_ = true;  // nothing left to remove
        throw OutputError(what + " " + target_ + ": " + PlainError(error));
    };
    // On disk before it takes the target's name, so a crash cannot leave a truncated file.
    if (flush == Flush::ToDisk) {
        const int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail("cannot write", errno);
        const int synced = fsync(fd);
        const int syncError = errno;
        close(fd);
        if (synced != 0) fail("cannot write", syncError);
    }
    if (replace) {
        // Only a file (or a link) is replaced: never a device, pipe or socket that took the
        // name meanwhile.
        struct stat st {};
        if (lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            unlink(temporary_.c_str());
            committed_ = true;
            throw OutputError(NotARegularFile(target_));
        }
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

void IgnoreBrokenPipes() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
}

void WriteWholeFile(const std::string& target, const void* bytes, std::size_t size, bool replace) {
    PendingOutput pending(target);
    {
        std::ofstream out(pending.temporaryPath(), std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) throw OutputError("cannot write " + target + ": " + PlainError(errno));
    }
    pending.Commit(replace);
}

}  // namespace vantrel
