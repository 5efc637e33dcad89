// The commands of `vantrel`: their tables of options (which also give --help, the manual
// page and the shell completion) and what runs them. Each Run function takes the words
// after the command's name and returns the exit status.
#pragma once

#include "command_line.h"
#include "word_client.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Exit status shared by the commands.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;       // an input or output failed
constexpr int kExitUsage = 2;        // the command line is wrong
constexpr int kExitPassword = 3;     // a document needs a password that was not given or does not fit
constexpr int kExitInterrupted = 130;

// The exit status of an error of this kind.
int ExitStatusFor(ErrorKind kind);
// Says error on err as "vantrel COMMAND: ..." and returns its exit status; unwritten, when
// given, names the output a cancelled run did not write.
int ReportError(std::FILE* err, std::string_view command, const Error& error, const std::string& unwritten = "");

const CommandSpec& ConvertCommand();
const CommandSpec& FactsCommand();
const CommandSpec& CaptureCommand();
const CommandSpec& InspectCommand();
const CommandSpec& RenderCommand();
const CommandSpec& ServeCommand();
const CommandSpec& WorkerCommand();
const CommandSpec& SubmitCommand();
const CommandSpec& FetchCommand();

// The options of the commands that start the engine, and how they are read (UsageError).
extern const OptionSpec kNoSandboxOption;
extern const OptionSpec kEngineMemoryOption;
extern const OptionSpec kTimeLimitOption;
extern const OptionSpec kStartLimitOption;
EngineOptions ReadEngineOptions(const CommandLine& line);
// --time-limit in seconds, when given.
std::optional<double> ReadTimeLimit(const CommandLine& line);

int RunConvert(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunFacts(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunCapture(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunInspect(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunRender(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunServe(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunWorker(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunSubmit(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunFetch(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// For processes that convert documents for days (serve, worker): malloc arenas bounded
// so that resident memory does not creep. Call before threads start.
void KeepHeapCompact();

// Reads the command line of command; prints the help (exit 0) or the usage error (exit
// 2) itself. Returns the exit status when the command should end now.
std::optional<int> ReadCommandLine(const CommandSpec& command, const std::vector<std::string>& args,
                                   std::FILE* out, std::FILE* err, std::optional<CommandLine>& line);

}  // namespace vantrel
