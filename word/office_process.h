// The office process the engine runs in: ours alone, with a private profile in a private
// temporary folder and a pipe name no other process uses, killed if we die.
//
// By default it runs in a sandbox made with bubblewrap: no network (a namespace of its own
// with only loopback), no view of the file system beyond the installation (/usr, read
// only), the fonts' and the office's configuration, its private profile, an inbox that
// holds the one document being converted (read only) and an outbox for the PDF it writes.
// Nothing of the user's home, /tmp or other documents is visible to it. Its listening
// pipe is a socket in the private folder; a link to it in /tmp lets our side find it.
#pragma once

#include "errors.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

// The office cannot be started; the message says why in plain words.
class OfficeStartError : public Error {
public:
    explicit OfficeStartError(const std::string& message) : Error(ErrorKind::Engine, message) {}
};

class PrivateFolder;

// The installed face the engine lays a face of today's Office documents out in when that
// face is not installed (its table of stand-ins, chosen by their advance widths), and the
// family made from it for the face where the engine's profile holds one; empty for a face
// the table does not hold.
struct StandInFace {
    std::string installed, made;
};
StandInFace StandInFaceFor(const std::string& face);

class OfficeProcess {
public:
    // sandbox false runs the office without bubblewrap (where user namespaces are not
    // available), with the same private folders. bubblewrap is the program that makes
    // the sandbox.
    explicit OfficeProcess(bool sandbox = true, std::string bubblewrap = "/usr/bin/bwrap");
    ~OfficeProcess();  // kills the process if it still runs and removes its folders
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Whether the sandbox can be made on this machine; empty when it can, else why not.
    static std::string SandboxProblem(const std::string& bubblewrap = "/usr/bin/bwrap");

    // Starts soffice.bin listening on a new pipe; the folders are made on the first start
    // and kept for restarts. Throws OfficeStartError.
    void Launch(const std::string& programFolder);
    // The UNO address of the running process.
    std::string ConnectString() const;
    bool Running();
    // Exit status once it has ended, -1 while it runs or when it was killed.
    int exitStatus() const { return exitStatus_; }
    // Waits up to seconds for the process to end by itself, then kills it.
    void Stop(double seconds);
    void Kill();
    // The process we started (bubblewrap in the sandbox, else the office itself).
    pid_t pid() const { return pid_; }
    // Resident memory of the process pid with every process it started, in bytes (safe
    // from any thread; 0 when it is gone).
    static std::uint64_t ResidentBytes(pid_t pid);
    // The process pid and every process it started, pid first.
    static std::vector<pid_t> ProcessTree(pid_t pid);
    // Kills what is left of offices whose run is gone (its process no longer exists): a
    // run killed while its sandbox was being made can leave the sandbox's first process
    // waiting for a parent that died. Known by the pipe name the office was told to
    // listen on, which names the run's process; only this user's processes. Returns how
    // many were killed.
    static int EndOrphans();

    // Puts a copy of path in the inbox (read only to the office), replacing the one there
    // before, named after name (EngineFileName); returns where the office sees it. In the
    // sandbox the inbox is /documents, so that a field showing the document's path names
    // no folder of ours. Throws OfficeStartError.
    std::string Admit(const std::string& path, const std::string& name);
    // Where the office sees the inbox.
    std::string InboxInside() const;
    // Removes the document from the inbox.
    void Dismiss();
    // A file named name in the outbox, where the office writes: as it sees the file, and
    // as we do.
    struct OutboxPlace {
        std::string office, ours;
    };
    OutboxPlace OutboxFile(const std::string& name) const;

private:
    void Reap(bool wait);
    void MakeFolders();
    void RemoveLink();
    std::vector<std::string> Command(const std::string& programFolder) const;
    // A folder of ours as the office sees it.
    std::string Inside(const std::string& folder) const;

    bool sandbox_;
    std::string bubblewrap_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::unique_ptr<PrivateFolder> folder_;
    std::string profile_, pipeFolder_, inbox_, outbox_, admitted_;
    std::string pipe_;
    std::string link_;  // our link in /tmp to the office's pipe (the pipe itself without the sandbox)
};

}  // namespace vantrel
