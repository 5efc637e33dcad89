// vantrel: the command-line front end.
#include "commands.h"
#include "pending_output.h"


#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace vantrel {

namespace {

struct Command {
    // A function rather than an object: the table holds only addresses, so it does not depend on
    // the specs of other files being built before it.
    const CommandSpec& (*spec)();
    int (*run)(const std::vector<std::string>&, std::FILE*, std::FILE*);
};

const Command kCommands[] = {
    {ConvertCommand, RunConvert}, {FactsCommand, RunFacts},   {CaptureCommand, RunCapture},
    {InspectCommand, RunInspect}, {RenderCommand, RunRender},   {ServeCommand, RunServe},
    {WorkerCommand, RunWorker}, {SubmitCommand, RunSubmit}, {FetchCommand, RunFetch},
};

constexpr const char* kProgramSummary = "convert Word documents and metafiles to PDF";

// Keeps the order of kCommands, which so becomes the order of the usage text and of what the
// manual page and the completion are given.
std::vector<const CommandSpec*> Specs() {
    std::vector<const CommandSpec*> specs;
    for (const Command& c : kCommands) specs.push_back(&c.spec());
    return specs;
}

std::string Usage() {
    std::string text = "Usage: vantrel COMMAND [ARGUMENTS]\n\nVantrel: " + std::string(kProgramSummary) + ".\n\nCommands:\n";
    for (const CommandSpec* c : Specs()) {
        std::string line = "  " + std::string(c->name);
        // Pads to 12 characters but leaves one space at least: two blanks and "convert" are 9 long
        // and get 3 more, a line of 14 gets 1.
        line.resize(std::max<std::size_t>(line.size() + 1, 12), ' ');
        text += line + std::string(c->summary) + "\n";
    }
    text +=
        "  help [COMMAND]\n"
        "            show this text, or a command's options\n"
        "\n"
        "'vantrel COMMAND --help' shows the options of a command; 'man vantrel' the manual.\n"
        "  --version show the version\n";
    return text;
}

int Run(int argc, char** argv) {
    // An interrupted run leaves no temporary file behind.
    InstallSignalCleanup();
    if (argc < 2) {
        // A missing command puts the usage on stderr with the usage status; help that was asked
        // for goes to stdout and counts as success.
        std::fputs(Usage().c_str(), stderr);
        return kExitUsage;
    }
    const std::string first = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && !args.empty()) {
            // Runs the command itself with --help, so both ways of asking print the same text.
            // Words after the command's name are ignored.
            for (const Command& c : kCommands)
                if (c.spec().name == args[0]) return c.run({"--help"}, stdout, stderr);
            std::fprintf(stderr, "vantrel: unknown command '%s'\n", args[0].c_str());
            return kExitUsage;
        }
        std::fputs(Usage().c_str(), stdout);
        return kExitDone;
    }
    if (first == "--version") {
        std::printf("vantrel %s\n", VANTREL_VERSION);
        return kExitDone;
    }
    // Made at build time from the same tables as --help.
    if (first == "--man-page") {
        std::fputs(ManualPage(Specs(), VANTREL_VERSION, kProgramSummary).c_str(), stdout);
        return kExitDone;
    }
    if (first == "--bash-completion") {
        std::fputs(BashCompletion(Specs()).c_str(), stdout);
        return kExitDone;
    }
    // The name must match exactly; what the command returns becomes the exit status of the
    // process.
    for (const Command& c : kCommands)
        if (c.spec().name == first) return c.run(args, stdout, stderr);
    std::fprintf(stderr, "vantrel: unknown command '%s'\n\n%s", first.c_str(), Usage().c_str());
    return kExitUsage;
}

}  // namespace

}  // namespace vantrel

using namespace vantrel;

// Last stop for what a command lets through. bad_alloc is caught before its base class and
// answered with a fixed text, so no message has to be formatted when memory has run out. Both
// handlers end in kExitFailed.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vantrel: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel: %s\n", error.what());
    }
    return kExitFailed;
}
