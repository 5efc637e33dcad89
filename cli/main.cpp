// vantrel: the command-line front end.
#include "document_commands.h"
#include "inspect_command.h"
#include "render_command.h"
#include "pending_output.h"
#include "writer_options.h"

#include <podofo/podofo.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: vantrel COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  convert IN... -o OUT.pdf | -d FOLDER [OPTIONS]\n"
    "                    Convert Word documents to PDF ('vantrel convert --help').\n"
    "  facts IN [--json] Show a document's title, subject, author, keywords, last\n"
    "                    author and page count.\n"
    "  capture IN -o FOLDER\n"
    "                    Record each page of a PDF or Word document as an EMF file.\n"
    "  inspect FILE...   Show what each metafile holds: its kind (EMF, EMF+, WMF,\n"
    "                    gzip-compressed EMF or WMF), picture frame, bounds, reference\n"
    "                    device and resolution, record count and a count of records\n"
    "                    by type.\n"
    "  render IN... -o OUT.pdf [OPTIONS]\n"
    "                    Draw each metafile on a PDF page of its own\n"
    "                    ('vantrel render --help' lists the options).\n"
    "  help              Show this text.\n"
    "  --version         Show the version.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be loaded or written (or, with\n"
    "--strict, when something was skipped), 2 when the command line is wrong.\n";

constexpr const char* kInspectUsage =
    "Usage: vantrel inspect FILE...\n"
    "\n"
    "Loads each file the way a conversion loads a captured page picture and prints:\n"
    "  kind       the kind word and what it means\n"
    "  frame      the picture frame in 0.01 mm\n"
    "  bounds     the drawing bounds in reference-device pixels\n"
    "  reference  the recording device: pixels, millimetres and pixels per inch\n"
    "  records    the number of records and how many of each type\n"
    "A file that cannot be loaded gets one line on standard error; the exit status is\n"
    "then 1.\n";

bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "help") == 0;
}

}  // namespace

namespace {
int Run(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vantrel: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel: %s\n", error.what());
    }
    return 1;
}

namespace {

int Run(int argc, char** argv) {
    PoDoFo::PdfError::EnableDebug(false);
    PoDoFo::PdfError::EnableLogging(false);
    // An interrupted run leaves no temporary file behind.
    InstallSignalCleanup();
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (IsHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("vantrel %s\n", VANTREL_VERSION);
        return 0;
    }
    const std::string command = argv[1];
    if (command == "inspect") {
        std::vector<std::string> files;
        bool options = true;
        for (int i = 2; i < argc; ++i) {
            if (options && std::strcmp(argv[i], "--") == 0) {
                options = false;
            } else if (options && IsHelp(argv[i])) {
                std::fputs(kInspectUsage, stdout);
                return 0;
            } else if (options && argv[i][0] == '-' && argv[i][1] != '\0') {
                std::fprintf(stderr, "vantrel inspect: unknown option %s\n%s", argv[i], kInspectUsage);
                return 2;
            } else {
                files.emplace_back(argv[i]);
            }
        }
        if (files.empty()) {
            std::fputs(kInspectUsage, stderr);
            return 2;
        }
        return RunInspect(files, stdout, stderr);
    }
    if (command == "render") {
        std::vector<std::string> args(argv + 2, argv + argc);
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                std::fputs(kRenderUsage, stdout);
                std::fputs(kWriterOptionsHelp, stdout);
                return 0;
            }
        }
        return RunRender(args, stderr);
    }
    if (command == "convert" || command == "facts" || command == "capture") {
        std::vector<std::string> args(argv + 2, argv + argc);
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                if (command == "convert") {
                    std::fputs(kConvertUsage, stdout);
                    std::fputs(kWriterOptionsHelp, stdout);
                } else {
                    std::fputs(command == "facts" ? kFactsUsage : kCaptureUsage, stdout);
                }
                return 0;
            }
        }
        if (command == "convert") return RunConvert(args, stderr);
        if (command == "facts") return RunFacts(args, stdout, stderr);
        return RunCapture(args, stderr);
    }
    std::fprintf(stderr, "vantrel: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
}

}  // namespace
