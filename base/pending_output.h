// An output file that appears whole or not at all. The content is written to a new
// temporary file in the target's own folder and renamed over the target only once it is
// complete; until then the target (or the earlier file of that name) is untouched, and
// the temporary file is removed on every way out: errors, exceptions, and SIGINT, SIGTERM
// and SIGHUP (see InstallSignalCleanup).
#pragma once

#include "errors.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace vantrel {

// A failure to create, write or move an output file, in plain words
// ("cannot write /x/y.pdf: permission denied").
class OutputError : public Error {
public:
    explicit OutputError(const std::string& message) : Error(ErrorKind::Output, message) {}

protected:
    OutputError(ErrorKind kind, const std::string& message) : Error(kind, message) {}
};

// Commit without replace found a file under the target's name.
class OutputExists : public OutputError {
public:
    explicit OutputExists(const std::string& message) : OutputError(ErrorKind::OutputExists, message) {}
};

class PendingOutput {
public:
    // Creates the temporary file beside target (.NAME.vantrel-<pid>-XXXXXX, locked while
    // this object lives), and removes those that runs which were killed left there.
    // Throws OutputError.
    explicit PendingOutput(std::string target);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temporary_; }

    // Whether Commit puts the file on disk before it takes its name: a file that is read
    // back at once and removed (an answer on its way to a client) need not wait for that.
    enum class Flush { ToDisk, No };

    // Makes the finished temporary file the target: flushed to disk (unless told not to),
    // then renamed. Without replace an existing target is never overwritten, also when
    // another program created it meanwhile. Throws OutputError; the temporary file is then
    // gone.
    void Commit(bool replace, Flush flush = Flush::ToDisk);

private:
    std::string target_;
    std::string temporary_;
    int lock_ = -1;
    bool committed_ = false;
};

// Writes bytes as the whole of target through a PendingOutput: target appears complete or
// not at all; without replace an existing file is never overwritten. Throws OutputError.
void WriteWholeFile(const std::string& target, const void* bytes, std::size_t size, bool replace);

// Whether target can be written, checked before any work is done: its folder exists and
// takes new files (a file is made there and removed again), the target is no folder, and
// without replace no file of that name exists. Throws OutputExists or OutputError.
void CheckOutputTarget(const std::string& target, bool replace);

// The plain words for errno value error: "permission denied", "no space left on device".
std::string PlainError(int error);

// The signal path: when the process is interrupted (SIGINT, SIGTERM, SIGHUP) it kills the
// registered processes (the office), removes the registered temporary files and folders,
// then lets the signal end the process as it would have. Everything it does is
// async-signal-safe. Call once at start-up.
void InstallSignalCleanup();
// Writing to a closed pipe or socket (the office's connection, an HTTP client or server
// gone away) fails with EPIPE, for the caller to report, instead of ending the process. A
// disposition someone else set is kept.
void IgnoreBrokenPipes();
// For long runs that can stop cleanly: the first SIGINT, SIGTERM or SIGHUP only sets flag
// (the run notices it and cleans up itself), a second one takes the signal path. A null
// flag goes back to InstallSignalCleanup's behaviour.
void InstallSignalCancel(std::atomic<bool>* flag);
// What the signal path takes away: at most kCleanupEntries at a time (false when the table
// is full: the caller must not go on, see CleanupTableFull). The temporary file of a
// PendingOutput is registered for its lifetime, a PrivateFolder likewise, the office's
// process while it runs. This table is the one process-wide state: a signal handler can
// reach nothing else.
constexpr std::size_t kCleanupEntries = 64;
[[nodiscard]] bool RegisterTemporaryFile(const std::string& path);
void UnregisterTemporaryFile(const std::string& path);
[[nodiscard]] bool RegisterTemporaryFolder(const std::string& path);
void UnregisterTemporaryFolder(const std::string& path);
[[nodiscard]] bool RegisterChildProcess(int pid);
void UnregisterChildProcess(int pid);
// The error for a registration refused: too many temporary things in hand at once.
Error CleanupTableFull(const std::string& what);

// A new temporary file or folder named prefix followed by six random letters and digits,
// registered for the signal path before it is made, so that an interrupt at any moment
// leaves nothing behind (made first and registered after, one coming in between would).
// A file is opened (O_CLOEXEC, mode 0600; its descriptor in fd), a folder has mode 0700.
// Returns its path; empty when it cannot be made, error then holding the errno value, or
// kCleanupTableFull when the table is full.
constexpr int kCleanupTableFull = -1;
enum class TemporaryKind { File, Folder };
std::string MakeRegisteredTemporary(const std::string& prefix, TemporaryKind kind, int& fd, int& error);

}  // namespace vantrel
