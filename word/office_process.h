// The office process the engine runs in: ours alone, with a private profile in a private
// temporary folder and a pipe name no other process uses, killed if we die.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class OfficeProcess {
public:
    OfficeProcess() = default;
    ~OfficeProcess();  // kills the process if it still runs and removes the profile
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Starts soffice.bin listening on a new pipe; the profile folder is made on the first
    // start and kept for restarts. Throws std::runtime_error when it cannot be started.
    void Launch(const std::string& programFolder);
    // The UNO address of the running process.
    std::string ConnectString() const;
    bool Running();
    // Exit status once it has ended, -1 while it runs or when it was killed.
    int exitStatus() const { return exitStatus_; }
    // Waits up to seconds for the process to end by itself, then kills it.
    void Stop(double seconds);
    void Kill();
    pid_t pid() const { return pid_; }

private:
    void Reap(bool wait);
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string profile_;
    std::string pipe_;
    std::vector<std::string> pipes_;  // every pipe name used, for the clean-up
};
