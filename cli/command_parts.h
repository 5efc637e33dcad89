// Pieces the commands that convert share: options, the interrupt scope, the exit status
// of a batch, output names.
#pragma once

#include "command_line.h"
#include "commands.h"
#include "conversion_options.h"
#include "pending_output.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

inline constexpr const char* kExitStatusNote =
    "Exit status: 0 when every input was converted; 1 when an input or an output failed (also when "
    "other inputs needed a password); 2 when the command line is wrong; 3 when every input that failed "
    "needs a password that was not given or does not open it; 130 when interrupted.";

// Interrupts stop the run between pages; a second one ends it at once. The flag is the
// command's own: the signal table points at it while the scope lasts.
class InterruptScope {
public:
    InterruptScope() { InstallSignalCancel(&flag_); }
    ~InterruptScope() { InstallSignalCancel(nullptr); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    std::atomic<bool>& flag() { return flag_; }
    bool interrupted() const { return flag_.load(); }

private:
    std::atomic<bool> flag_{false};
};

// The exit status of a batch: 1 when any input failed for a reason other than a
// password, 3 when every failure was a password, 0 when nothing failed.
class BatchStatus {
public:
    void Fail(int status) { (status == kExitPassword ? password_ : other_) = true; }
    int Result() const { return other_ ? kExitFailed : password_ ? kExitPassword : kExitDone; }

private:
    bool other_ = false, password_ = false;
};

inline std::string BaseNameWithoutExtension(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// The whole number an option gives, from low to high; otherwise when it is not given.
// Throws UsageError.
inline long ReadCount(const CommandLine& line, const char* name, long low, long high, long otherwise) {
    const std::optional<std::string> text = line.Value(name);
    if (!text) return otherwise;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0' || value < low || value > high)
        throw UsageError("--" + std::string(name) + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + *text + "'");
    return value;
}

}  // namespace vantrel
