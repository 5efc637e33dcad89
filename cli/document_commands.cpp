// The commands that take Word documents: convert, facts and capture.
#include "commands.h"
#include "command_parts.h"

#include "document_signature.h"
#include "engine_pool.h"
#include "file_bytes.h"
#include "engine_pdf.h"
#include "input_check.h"
#include "pending_output.h"
#include "converter.h"
#include "ordered_batch.h"
#include "output_sink.h"
#include "private_folder.h"
#include "refusal.h"
#include "service_client.h"
#include "regular_file.h"
#include "standard_streams.h"
#include "unicode.h"
#include "warnings.h"
#include "word_client.h"
#include "installed_fonts.h"
#include "conversion_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <mutex>
#include <optional>
#include <thread>

namespace vantrel {

namespace {

// The largest document read from standard input.
constexpr std::uint64_t kMaxStandardInput = std::uint64_t(1) << 30;

}  // namespace

// Shared with `vantrel serve`.
const OptionSpec kNoSandboxOption{"no-sandbox", 0, "",
                                  "run the engine without its sandbox, only where the sandbox cannot be made: the "
                                  "engine then reaches the network and every file you can read (VANTREL_NO_SANDBOX=1 "
                                  "in the environment says the same)"};
// The default named in this text is not set here: ReadConvertPlan changes timeLimitSeconds only
// when the option is given, so the wording has to follow the default in EngineOptions. The same
// holds for the two options below and ReadEngineOptions.
const OptionSpec kTimeLimitOption{"time-limit", 0, "SECONDS",
                                   "longest time the engine may take per document (default 120)", ValueKind::Number};
const OptionSpec kStartLimitOption{"start-limit", 0, "SECONDS",
                                    "longest time the engine may take to start, which no document's time counts "
                                    "(default 60)",
                                    ValueKind::Number};
const OptionSpec kEngineMemoryOption{"engine-memory", 0, "SIZE",
                                     "the most memory the engine may use for a document, such as 2G or 800M "
                                     "(default 2G); a document that needs more is refused",
                                     ValueKind::Text};

namespace {



// Shows the progress of one conversion on a stream. On a terminal it keeps rewriting one line,
// which stays open until End adds the newline; elsewhere each page report gets a line of its own.
// Call End before writing anything else to the same stream, or the text lands on the end of the
// open line.
class ConsoleProgress : public ProgressSink {
public:
    ConsoleProgress(std::FILE* err, bool quiet, std::string name) : err_(err), quiet_(quiet), name_(std::move(name)) {
        // Asks about the stream it was given, which under ConvertAtOnce is a document's own
        // messages stream and not the command's err.
        tty_ = isatty(fileno(err)) != 0;
    }
    // Closes the line also when an exception the caller does not catch unwinds past it. After an
    // explicit End this does nothing, because open_ is already false.
    ~ConsoleProgress() override { End(); }
    void Progress(const std::string& text, int page, int pages) override {
        // A page total of 0 means there is nothing to count yet, so such reports are dropped on a
        // terminal as well.
        if (quiet_ || pages == 0) return;
        if (tty_) {
            // The carriage return goes back to the start of the line and the escape sequence
            // clears to its end, so a short text leaves nothing of a longer one behind it.
            std::fprintf(err_, "\r\033[Kvantrel: %s: %s", name_.c_str(), text.c_str());
            open_ = true;
        } else if (page > 0 && page <= pages) {
            std::fprintf(err_, "vantrel: %s: %s\n", name_.c_str(), text.c_str());
        }
        std::fflush(err_);
    }
    void End() {
        if (open_) std::fputc('\n', err_);
        open_ = false;
    }

private:
    std::FILE* err_;
    bool quiet_;
    bool tty_ = false;
    bool open_ = false;
    std::string name_;
};

}  // namespace

// Starts from the defaults of EngineOptions and changes just what the command line or the
// environment asks for. A value that does not parse throws UsageError and is never replaced by a
// default.
EngineOptions ReadEngineOptions(const CommandLine& line) {
    EngineOptions options;
    // VANTREL_NO_SANDBOX=1 says the same for every run (machines that cannot make it).
    const char* environment = std::getenv("VANTREL_NO_SANDBOX");
    // The option and the variable can each turn the sandbox off, and neither can turn it back on.
    // The variable counts only when it is exactly 1; with 0 or yes the sandbox stays.
    options.sandbox = !line.Has("no-sandbox") && !(environment != nullptr && std::string(environment) == "1");
    if (const std::optional<std::string> size = line.Value("engine-memory")) {
        char* end = nullptr;
        const double amount = std::strtod(size->c_str(), &end);
        std::string unit = end != nullptr ? end : "";
        // Stays 0 for a unit that is not known, which the check below refuses. A bare number such
        // as 800 has an empty unit and is refused the same way.
        double factor = 0;
        // Units are powers of two: 2G is 2 * 1073741824 = 2147483648 bytes.
        if (unit == "G" || unit == "GiB" || unit == "g") factor = double(1u << 30);
        if (unit == "M" || unit == "MiB" || unit == "m") factor = double(1u << 20);
        const double bytes = amount * factor;
        // The range is tested on the double, before the cast to an integer, so a huge value cannot
        // overflow it. The test is written as a negation because strtod also accepts nan, which
        // fails every comparison and is refused this way. Fractions work: 0.5G is 512M and passes,
        // while 0.2G is below 256M and does not.
        if (end == size->c_str() || factor == 0 || !(bytes >= double(256u << 20) && bytes <= 1024.0 * double(1u << 30)))
            throw UsageError("--engine-memory takes a size from 256M to 1024G, such as 2G or 800M, not '" + *size + "'");
        options.memoryLimitBytes = static_cast<std::uint64_t>(bytes);
    }
    if (const std::optional<std::string> limit = line.Value("start-limit")) {
        char* end = nullptr;
        const double seconds = std::strtod(limit->c_str(), &end);
        // Refuses an empty text, trailing characters such as 30s, and nan, which fails both
        // comparisons inside the negation.
        if (end == limit->c_str() || *end != '\0' || !(seconds >= 1 && seconds <= 3600))
            throw UsageError("--start-limit takes seconds from 1 to 3600");
        options.startSeconds = seconds;
    }
    return options;
}

// Returns nothing when the option is absent, so that the caller can leave the engine's own limit
// as it is. The upper bound of 86400 seconds is 24 hours.
std::optional<double> ReadTimeLimit(const CommandLine& line) {
    const std::optional<std::string> limit = line.Value("time-limit");
    if (!limit) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(limit->c_str(), &end);
    if (end == limit->c_str() || *end != '\0' || !(seconds >= 1 && seconds <= 86400))
        throw UsageError("--time-limit takes seconds from 1 to 86400");
    return seconds;
}

namespace {

// One document of a convert run: where it comes from and where its PDF goes.
struct ConvertItem {
    std::string input;   // as given ("-" for standard input)
    std::string target;  // as given ("-" for standard output)
    // Set by CheckBeforeStart when the input or the output is refused. Such an item has been
    // reported and counted already, so the conversion loops pass over it without saying or
    // counting it again.
    bool failed = false;
    std::optional<DocumentFormat> format;  // as found before the start (not for standard input)
};

// What a convert command line asks for, read and checked before anything is done.
struct ConvertPlan {
    ConversionOptions options;
    bool force = false;
    bool quiet = false;
    EngineOptions engine;
    std::vector<ConvertItem> items;
    std::string folder;  // -d, or empty
    int jobs = 1;        // documents converted at once
    // Null when the documents are converted here; RunConvert chooses its route by it.
    std::shared_ptr<ServiceClient> server;  // --server: the service that converts
    bool merge = false;  // one PDF of all the items (each item's target is it)
};

// Where one item's PDF goes, and what its document is, made ready before the conversion:
// standard input kept in a private file (and looked at, now that it is here), standard
// output written to a private file first.
struct ItemFiles {
    std::optional<SpooledInput> input;
    std::optional<PrivateFolder> outputFolder;  // the PDF on its way to standard output
    std::unique_ptr<OutputSink> output;
    // The path comes from input, which holds the private copy of standard input, so the whole
    // ItemFiles has to be kept until the conversion is over.
    DocumentSource source;

    // Throws Error.
    ItemFiles(const ConvertItem& item, bool force) {
        // The limit of 1 GiB (1073741824 bytes) is the one for standard input.
        input.emplace(item.input, kMaxStandardInput);
        source.path = input->path();
        source.name = input->name();
        source.format = item.format;
        // CheckBeforeStart passes over standard input because it has not been read by then, so its
        // format is found here. A named file keeps the format found earlier in the item.
        if (input->spooled()) {
            const DocumentCheck check = CheckDocument(source.path);
            if (!check.problem.empty()) throw ConversionError(source.name + " " + check.problem);
            source.format = check.format;
        }
        // Nothing reaches standard output during the conversion. The PDF is completed in the
        // private folder and Deliver copies it out afterwards, so a conversion that fails part of
        // the way writes no half PDF into a pipe.
        if (item.target == "-") {
            outputFolder.emplace("out.pdf");
            output = std::make_unique<InPlaceOutput>(outputFolder->file(), kStandardOutputName);
        } else {
            output = std::make_unique<FileOutput>(item.target, "", force);
        }
    }
    // The committed PDF of standard output, copied there.
    void Deliver() const {
        // With a named target there is no outputFolder and this does nothing, so callers need not
        // ask which kind of output they have.
        if (outputFolder) CopyToStandardOutput(outputFolder->file());
    }
};

// Converts one item; returns its exit status.
int ConvertOne(const ConvertItem& item, const ConvertPlan& plan, Converter& converter, WarningSink& warnings,
               std::atomic<bool>& cancel, std::FILE* err) {
    // Kept outside the try blocks because both the conversion and its error message use it. Being
    // optional, it also lets a failure to open the files be reported on its own, without naming an
    // output as unwritten.
    std::optional<ItemFiles> files;
    try {
        files.emplace(item, plan.force);
    } catch (const Error& error) {
        return ReportError(err, "convert", error);
    }
    // Progress names the file without its folder: docs/a.docx shows as a.docx.
    ConsoleProgress progress(err, plan.quiet, std::filesystem::path(files->source.name).filename().string());
    try {
        converter.Convert(files->source, plan.options, *files->output, ConversionControl{&cancel, &progress, &warnings});
        // The progress line is closed before Deliver, which may throw, so that an error message
        // starts on a line of its own.
        progress.End();
        // Part of the same try, so a PDF that was made but could not be copied to standard output
        // still counts as a failure of this item.
        files->Deliver();
        return kExitDone;
    } catch (const Error& error) {
        progress.End();
        return ReportError(err, "convert", error, files->output->name());
    }
}

using MergeFunction = std::function<void(const std::vector<DocumentSource>& sources, OutputSink& output, ProgressSink& progress)>;

// Every item into the one PDF of --merge, made by merge (here, or by the service of
// --server); returns the exit status.
int ConvertMerged(const ConvertPlan& plan, const MergeFunction& merge, std::FILE* err) {
    // With --merge ReadConvertPlan gives every item the same target, and it refuses an empty list
    // of inputs, so the first item speaks for all.
    const std::string& target = plan.items.front().target;
    // Kept until the merge has ended, because the paths in sources may name private files held
    // here. Holding each by pointer lets the vector grow without moving a SpooledInput.
    std::vector<std::unique_ptr<SpooledInput>> inputs;
    std::vector<DocumentSource> sources;
    std::optional<PrivateFolder> outputFolder;  // the PDF on its way to standard output
    std::unique_ptr<OutputSink> output;
    try {
        for (const ConvertItem& item : plan.items) {
            const SpooledInput& input = *inputs.emplace_back(std::make_unique<SpooledInput>(item.input, kMaxStandardInput));
            DocumentSource source;
            source.path = input.path();
            source.name = input.name();
            source.format = item.format;
            if (input.spooled()) {
                const DocumentCheck check = CheckDocument(source.path);
                // One unusable input ends the whole merge here, before merge is called; the other
                // inputs are not converted without it.
                if (!check.problem.empty()) throw ConversionError(source.name + " " + check.problem);
                source.format = check.format;
            }
            sources.push_back(std::move(source));
        }
        if (target == "-") {
            outputFolder.emplace("out.pdf");
            output = std::make_unique<InPlaceOutput>(outputFolder->file(), kStandardOutputName);
        } else {
            output = std::make_unique<FileOutput>(target, "", plan.force);
        }
    } catch (const Error& error) {
        return ReportError(err, "convert", error);
    }
    ConsoleProgress progress(err, plan.quiet, std::filesystem::path(output->name()).filename().string());
    try {
        // The only step that differs between converting here and on a server; opening the inputs,
        // the output and the error messages are common to both.
        merge(sources, *output, progress);
        progress.End();
        // Copied out only once merge has returned without throwing, so standard output gets the
        // complete PDF or none of it.
        if (outputFolder) CopyToStandardOutput(outputFolder->file());
        return kExitDone;
    } catch (const Error& error) {
        progress.End();
        return ReportError(err, "convert", error, output->name());
    }
}

// One document sent to the service of --server; the PDF it answers written like ours.
int ConvertOneOnServer(const ConvertItem& item, const ConvertPlan& plan, const std::atomic<bool>& cancel,
                       std::FILE* err) {
    // May still be empty in the catch block below when opening the files is what failed; the name
    // then falls back to the input as it was given.
    std::optional<ItemFiles> files;
    try {
        files.emplace(item, plan.force);
        plan.server->Convert(files->source.path, std::filesystem::path(files->source.name).filename().string(),
                             plan.options, *files->output, cancel);
        files->Deliver();
    } catch (const Error& error) {
        // The service's words name the document as it was sent; others get its name here.
        const std::string name = files ? files->source.name : item.input;
        // With the name reports/a.docx, a message that already mentions a.docx is passed on as it
        // is, while one reading "no answer" becomes "reports/a.docx: no answer". Errors about the
        // output are left alone, because the document is not what they concern.
        const std::string what = error.what();
        const std::string unwritten = item.target == "-" ? kStandardOutputName : item.target;
        if (what.find(std::filesystem::path(name).filename().string()) != std::string::npos ||
            error.kind() == ErrorKind::OutputExists || error.kind() == ErrorKind::Output)
            return ReportError(err, "convert", error, unwritten);
        return ReportError(err, "convert", Error(error.kind(), name + ": " + what), unwritten);
    }
    // No ProgressSink is handed to the service client, so this line is what tells the user that
    // the document is done.
    if (!plan.quiet)
        std::fprintf(err, "vantrel: %s: converted by %s\n", files->source.name.c_str(), plan.server->url().c_str());
    return kExitDone;
}

}  // namespace

// When nothing is returned, line has been filled, and the callers rely on that by dereferencing it
// without a test. After a usage error it is still empty.
std::optional<int> ReadCommandLine(const CommandSpec& command, const std::vector<std::string>& args, std::FILE* out,
                                   std::FILE* err, std::optional<CommandLine>& line) {
    try {
        line.emplace(command, args);
    } catch (const UsageError& error) {
        std::fprintf(err, "vantrel %s: %s\nTry 'vantrel %s --help'.\n", std::string(command.name).c_str(), error.what(),
                     std::string(command.name).c_str());
        return kExitUsage;
    }
    // Help that was asked for goes to out with status 0, so it can be piped; a wrong command line
    // goes to err with status 2.
    if (line->help()) {
        std::fputs(HelpText(command).c_str(), out);
        return kExitDone;
    }
    return std::nullopt;
}

const CommandSpec& ConvertCommand() {
    // Built once, at the first call, and shared from then on, so the returned reference stays
    // valid for the rest of the run. A lambda is used because the layout and writer groups come
    // from functions and have to be appended after the command's own options.
    static const CommandSpec spec = [] {
        CommandSpec c{
            "convert",
            {"IN... -o OUT.pdf [OPTIONS]", "IN... -d FOLDER [OPTIONS]"},
            "convert Word documents to PDF",
            "Converts Word documents (.doc, .docx; .rtf and .odt too) to PDF. LibreOffice lays each document "
            "out; every page becomes a PDF page of the same size with its text, drawings and pictures, hyperlinks "
            "as links and headings as bookmarks.\n\n"
            "With -o there is one input (or, with --merge, the PDF of them all); with -d each input gives "
            "FOLDER/NAME.pdf, and FOLDER is made when it does not exist. IN may be - for standard input (with -o); -o - writes the PDF to standard output "
            "when that is not a terminal. Outputs and page ranges are checked before the engine starts. A PDF "
            "appears only when it is complete. Ctrl-C stops after the current page and leaves nothing behind.",
            {{"",
              {
                  {"output", 'o', "FILE", "the PDF to write (one input); - for standard output", ValueKind::File},
                  {"output-folder", 'd', "FOLDER", "write one PDF per input into FOLDER", ValueKind::Folder},
                  {"merge", 0, "",
                   "make one PDF (-o) of the inputs in the order given: each one's pages, links and notes, a "
                   "bookmark per document (its title, or its file name) with its headings below; the page range "
                   "applies to each, ~page NO~ counts through the whole; one that fails fails them all"},
                  kPagesOption,
                  kPasswordFileOption,
                  kTimeLimitOption,
                  kStartLimitOption,
                  {"jobs", 'j', "N",
                   "convert up to N documents at once, each in an engine of its own (default 1); messages come "
                   "per document, in the order of the inputs",
                   ValueKind::Number},
                  kEngineMemoryOption,
                  kNoSandboxOption,
                  {"server", 0, "URL",
                   "send the documents to a running 'vantrel serve' at URL (http://HOST:PORT or https://...) "
                   "instead of starting an engine here; with --jobs N, N at a time",
                   ValueKind::Text},
                  {"sign", 0, "", "with --server: have the service sign the PDF with the key it was started with"},
                  {"api-key-file", 0, "FILE", "with --server: send the key on the first line of FILE "
                   "(Authorization: Bearer)", ValueKind::File},
                  {"server-ca", 0, "FILE", "with --server: trust the https service's certificate when the "
                   "certificates in FILE (PEM) vouch for it", ValueKind::File},
              }}},
            kExitStatusNote,
        };
        c.groups.push_back(LayoutOptionGroup());
        // The loop moves out of the temporary list that WriterOptionGroups returned, which lives
        // until the loop ends.
        for (OptionGroup& group : WriterOptionGroups()) c.groups.push_back(std::move(group));
        return c;
    }();
    return spec;
}

const CommandSpec& FactsCommand() {
    static const CommandSpec spec{
        "facts",
        {"IN [--json] [--document-password-file FILE]"},
        "show a document's information and page count",
        "Prints a document's title, subject, author, keywords, last author and page count as the engine lays "
        "it out, and the faces its font table names that are not installed and have no installed face of "
        "their metrics, with the face laid out in their place (lines set in them may break elsewhere); with "
        "--json as one JSON object. IN may be - for standard input.",
        {{"",
          {
              {"json", 0, "", "print one JSON object"},
              kPasswordFileOption,
              kEngineMemoryOption,
              kNoSandboxOption,
          }}},
        kExitStatusNote,
    };
    return spec;
}

const CommandSpec& CaptureCommand() {
    static const CommandSpec spec{
        "capture",
        {"IN -o FOLDER [--pages RANGE] [--force]"},
        "record each page of a PDF or Word document as an EMF file",
        "Records each page of IN (a PDF, or a Word document laid out by LibreOffice) as an enhanced "
        "metafile: FOLDER/page-0001.emf and so on. Paths, clips, text with its positions and pictures with "
        "their transparency are kept as vector records.",
        {{"",
          {
              {"output-folder", 'o', "FOLDER", "the folder the pictures go to (it must exist)", ValueKind::Folder},
              kPagesOption,
              kPasswordFileOption,
              {"force", 'f', "", "replace existing pictures"},
              {"quiet", 'q', "", "no progress on standard error"},
              kEngineMemoryOption,
              kNoSandboxOption,
          }}},
        kExitStatusNote,
    };
    return spec;
}

namespace {

// Throws UsageError.
ConvertPlan ReadConvertPlan(const CommandLine& line) {
    // The first rule that is broken is the one reported. The folder of -d is not made here but in
    // CheckBeforeStart, so a wrong command line leaves no new folder behind.
    ConvertPlan plan;
    plan.options = ReadConversionOptions(line);
    plan.force = line.Has("force");
    plan.quiet = line.Has("quiet");
    const std::string output = line.Value("output").value_or("");
    plan.folder = line.Value("output-folder").value_or("");
    const std::vector<std::string>& inputs = line.operands();
    // The two are equal when both -o and -d are given and when neither is, so one comparison
    // refuses both mistakes. Past this point exactly one of them is set.
    if (inputs.empty() || output.empty() == plan.folder.empty())
        throw UsageError("give the documents and either -o OUT.pdf or -d FOLDER");
    plan.merge = line.Has("merge");
    if (plan.merge && output.empty()) throw UsageError("--merge writes one PDF: give -o OUT.pdf, not -d");
    if (!output.empty() && inputs.size() > 1 && !plan.merge)
        throw UsageError("-o takes one input; use -d FOLDER for several, or --merge for one PDF of them all");
    plan.engine = ReadEngineOptions(line);
    if (const std::optional<double> seconds = ReadTimeLimit(line)) plan.engine.timeLimitSeconds = *seconds;
    if (const std::optional<std::string> jobs = line.Value("jobs")) {
        char* end = nullptr;
        // A number too large for a long comes back as the largest long and fails the upper bound,
        // so overflow needs no check of its own.
        const long n = std::strtol(jobs->c_str(), &end, 10);
        if (end == jobs->c_str() || *end != '\0' || n < 1 || n > 64)
            throw UsageError("--jobs takes a number of documents from 1 to 64, not '" + *jobs + "'");
        plan.jobs = int(n);
    }
    // Asked here so that an unusable standard output is a usage error, before any document is
    // opened or an engine started.
    if (output == "-") {
        if (const std::string problem = StandardOutputProblem(); !problem.empty()) throw UsageError(problem);
    }
    int standardInputs = 0;
    for (const std::string& input : inputs) {
        // Standard input can be read through only once, so a second - is refused even with
        // --merge. With -d it is refused at the first, because it has no file name to make
        // FOLDER/NAME.pdf from.
        if (input == "-" && (++standardInputs > 1 || !plan.folder.empty()))
            throw UsageError("standard input (-) is one input, written with -o");
        // With -d out, docs/report.docx gives out/report.pdf. Only the last extension goes, so
        // a.b.docx gives out/a.b.pdf, and a name whose only dot comes first is kept whole.
        const std::string target =
            !output.empty() ? output : plan.folder + "/" + BaseNameWithoutExtension(input) + ".pdf";
        // Equal text is the quick case; SameFile is asked about paths that are spelled
        // differently. Without this test an output written with --force could replace the document
        // it is made from.
        if (input != "-" && target != "-" && (input == target || SameFile(input, target)))
            throw UsageError("the output " + target + " is the input");
        // Looks for an earlier item with the same target: a/x.doc and b/x.docx would both become
        // FOLDER/x.pdf, and the second would collide with the first. A merge is let through
        // because its items share one target on purpose.
        for (const ConvertItem& other : plan.items)
            if (other.target == target && !plan.merge) throw UsageError("two inputs would both be written to " + target);
        // The format stays unknown until CheckBeforeStart looks at the file or, for standard
        // input, until the input is opened.
        plan.items.push_back({input, target, false, std::nullopt});
    }
    if (const std::optional<std::string> url = line.Value("server")) {
        // No engine is started here and nothing is signed here when a server converts, so these
        // options could have no effect. They are refused so that the user does not believe they
        // were applied.
        for (const char* engineOption : {"time-limit", "start-limit", "engine-memory", "no-sandbox", "sign-cert", "sign-key",
                                         "sign-chain", "sign-key-password-file", "sign-tsa", "sign-tsa-timeout"})
            if (line.Has(engineOption))
                throw UsageError(std::string("--") + engineOption + " is a setting of the service; it does not go with --server "
                                 "(a service signs with the key it was started with; keys are never sent)");
        std::string key, ca;
        if (const std::optional<std::string> file = line.Value("api-key-file")) {
            std::vector<std::uint8_t> bytes;
            // Reads at most 1 MiB, though only the first line is used.
            if (!ReadWholeFile(*file, bytes, 1 << 20)) throw UsageError("--api-key-file: cannot read " + *file);
            key.assign(bytes.begin(), bytes.end());
            // Cutting at either a carriage return or a line feed accepts files with both kinds of
            // line ends: "abc\r\nxyz" gives "abc". With no line end the whole text is the key.
            key = key.substr(0, key.find_first_of("\r\n"));
            // An empty first line is refused, and so is one with a blank or a tab anywhere in it,
            // before anything is sent.
            if (key.empty() || key.find_first_of(" \t") != std::string::npos)
                throw UsageError("--api-key-file: the first line of " + *file + " is not a key");
        }
        if (const std::optional<std::string> file = line.Value("server-ca")) {
            // Tests only that the file can be read; its path is what goes to the client, not its
            // contents.
            if (access(file->c_str(), R_OK) != 0) throw UsageError("--server-ca: cannot read " + *file);
            ca = *file;
        }
        // The key and the certificate path are empty strings when their options were not given.
        plan.server = std::make_shared<ServiceClient>(*url, key, ca);
    } else {
        // Without a server these options would be ignored in silence, so they are refused, the
        // mirror of the check in the other branch.
        if (plan.options.signRequested)
            throw UsageError("--sign asks a service to sign (with --server); to sign here, give --sign-cert and --sign-key");
        for (const char* clientOption : {"api-key-file", "server-ca"})
            if (line.Has(clientOption)) throw UsageError(std::string("--") + clientOption + " goes with --server");
    }
    return plan;
}

// Everything that can be known without the engine, checked before it starts: the folder
// (made when missing), each input's format and each output. Items that fail are marked
// and said; false when nothing can go on (the folder cannot be made).
bool CheckBeforeStart(ConvertPlan& plan, BatchStatus& status, std::FILE* err) {
    if (!plan.folder.empty()) {
        std::error_code error;
        // Makes missing parent folders too, and a folder that already exists is no error. The
        // overload with an error code is used so that a failure is printed here and does not
        // escape as an exception.
        std::filesystem::create_directories(plan.folder, error);
        if (error) {
            std::fprintf(err, "vantrel convert: cannot make the folder %s: %s\n", plan.folder.c_str(),
                         PlainError(error.value()).c_str());
            return false;
        }
    }
    for (ConvertItem& item : plan.items) {
        if (item.input != "-") {
            const DocumentCheck check = CheckDocument(item.input);
            if (!check.problem.empty()) {
                std::fprintf(err, "vantrel convert: %s %s\n", item.input.c_str(), check.problem.c_str());
                item.failed = true;
                status.Fail(kExitFailed);
                // The output of a refused input is not looked at, so the item is reported once and
                // counted once.
                continue;
            }
            item.format = check.format;
        }
        // Standard output was checked when the plan was read, and it has no file to look for.
        if (item.target == "-") continue;
        try {
            CheckOutputTarget(item.target, plan.force);
        } catch (const Error& error) {
            ReportError(err, "convert", error);
            item.failed = true;
        }
        // An input problem has already moved on to the next item above, so failed can only mean
        // here that the output was refused.
        if (item.failed) status.Fail(kExitFailed);
    }
    return true;
}

using ConvertItemFunction = std::function<int(const ConvertItem& item, std::FILE* messages)>;

// The items converted one after another; false when the run was interrupted.
bool ConvertInTurn(const ConvertPlan& plan, const ConvertItemFunction& convert, const std::atomic<bool>& cancel,
                   BatchStatus& status, std::FILE* err) {
    for (const ConvertItem& item : plan.items) {
        if (item.failed) continue;
        // An interrupt that comes once the last document is written changes nothing: it is
        // noticed before the next one.
        if (cancel.load()) return false;
        const int result = convert(item, err);
        // An interrupted item is not counted as a failure: the caller answers false with the
        // interrupt status, whatever the batch holds.
        if (result == kExitInterrupted) return false;
        if (result != kExitDone) status.Fail(result);
    }
    return true;
}

// The items converted by as many workers as the pool has engines, each document's messages
// said in the order of the inputs. False when the run was interrupted.
bool ConvertAtOnce(const ConvertPlan& plan, int workerCount, const ConvertItemFunction& convert,
                   const std::atomic<bool>& cancel, BatchStatus& status, std::FILE* err) {
    bool interrupted = false;
    // The first function does the work for item i and writes only to the stream it is given. The
    // second receives the result with the collected text, and it is the one that touches err,
    // status and interrupted.
    RunInOrder(
        plan.items.size(), workerCount,
        [&](std::size_t i, std::FILE* messages) {
            if (plan.items[i].failed) return kExitFailed;  // said already, before the start
            // Once the run is cancelled, the items still waiting answer at once without opening
            // their files, so the batch drains quickly and each item still has a result.
            if (cancel.load()) return kExitInterrupted;
            return convert(plan.items[i], messages);
        },
        [&](std::size_t i, int result, const std::string& messages) {
            // Printed as one block, so the lines of two documents converted at the same time do
            // not mix.
            std::fputs(messages.c_str(), err);
            std::fflush(err);
            if (result == kExitInterrupted) interrupted = true;
            else if (result != kExitDone && !plan.items[i].failed) status.Fail(result);
        });
    return !interrupted;
}

}  // namespace

// Reads the plan, checks what can be checked without an engine, then takes one of four routes: by
// a server or here, and merged or one PDF per item. The two merging routes return by themselves.
// The other two only set convert and share the loops, the interrupt message and the warnings at
// the end.
int RunConvert(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // From here a first Ctrl-C cancels the run (it is noticed between steps).
    InterruptScope interrupts;
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(ConvertCommand(), args, out, err, line)) return *status;
    ConvertPlan plan;
    try {
        plan = ReadConvertPlan(*line);
    } catch (const UsageError& error) {
        return ReportError(err, "convert", error);
    }
    BatchStatus status;
    if (!CheckBeforeStart(plan, status, err)) return kExitFailed;
    // Catches an interrupt that came during the checks, before the cost of starting an engine.
    if (interrupts.interrupted()) {
        std::fprintf(err, "vantrel convert: interrupted\n");
        return kExitInterrupted;
    }
    // The engine keeps a pointer to the flag inside interrupts. That object is declared first and
    // so destroyed last, after the converter that uses the pointer.
    plan.engine.cancel = &interrupts.flag();
    std::size_t pending = 0;
    for (const ConvertItem& item : plan.items) pending += item.failed ? 0 : 1;
    // There is no use in more workers than documents: --jobs 8 with 3 left to convert gives 3. The
    // inner maximum keeps the count at 1 when every item failed its check, since 0 would ask for a
    // pool without engines.
    const int workers = int(std::min<std::size_t>(std::size_t(plan.jobs), std::max<std::size_t>(pending, 1)));
    WarningTally warnings;
    // Conversions running at once all report through this one wrapper, while the summary is read
    // from the tally itself after they have finished.
    SerializedWarnings sharedWarnings(warnings);
    // Declared out here because convert captures it by reference and is called after the block
    // that fills it has ended. It stays empty when a server converts.
    std::optional<Converter> converter;
    ConvertItemFunction convert;
    if (plan.server && plan.merge) {
        // A merge needs all its inputs. Those that failed have been reported by CheckBeforeStart,
        // so the status is all that is left to give.
        if (pending != plan.items.size()) return status.Result();
        const int result = ConvertMerged(
            plan,
            [&](const std::vector<DocumentSource>& sources, OutputSink& output, ProgressSink&) {
                // Each pair is the local path to read and the name to send, which is the file name
                // without its folder.
                std::vector<std::pair<std::string, std::string>> documents;
                for (const DocumentSource& source : sources)
                    documents.emplace_back(source.path, std::filesystem::path(source.name).filename().string());
                plan.server->Convert(documents, plan.options, output, interrupts.flag());
            },
            err);
        // The flag is asked as well as the result, so a merge that ended with some other error
        // while being interrupted also exits with 130.
        if (result == kExitInterrupted || interrupts.interrupted()) {
            std::fprintf(err, "vantrel convert: interrupted\n");
            return kExitInterrupted;
        }
        return result;
    }
    if (plan.server) {
        convert = [&](const ConvertItem& item, std::FILE* messages) {
            return ConvertOneOnServer(item, plan, interrupts.flag(), messages);
        };
    } else {
        EnginePoolOptions poolOptions;
        // A merge uses a single engine whatever --jobs says. Otherwise there are as many engines
        // as workers, so a worker does not have to wait for one.
        poolOptions.engines = plan.merge ? 1 : workers;
        poolOptions.engine = plan.engine;
        converter.emplace(poolOptions);
        if (plan.merge) {
            // A document that cannot be read fails the merge before anything is converted.
            if (pending != plan.items.size()) return status.Result();
            const int result = ConvertMerged(
                plan,
                [&](const std::vector<DocumentSource>& sources, OutputSink& output, ProgressSink& progress) {
                    converter->Merge(sources, plan.options, output, ConversionControl{&interrupts.flag(), &progress, &sharedWarnings});
                },
                err);
            if (result == kExitInterrupted || interrupts.interrupted()) {
                std::fprintf(err, "vantrel convert: interrupted\n");
                return kExitInterrupted;
            }
            // A merge returns before the common ending of this function, so it prints its own
            // summary of warnings.
            if (!plan.quiet)
                for (const std::string& text : warnings.Summary())
                    std::fprintf(err, "vantrel convert: warning: %s\n", text.c_str());
            return result;
        }
        convert = [&](const ConvertItem& item, std::FILE* messages) {
            return ConvertOne(item, plan, *converter, sharedWarnings, interrupts.flag(), messages);
        };
    }
    // With one worker the messages go straight to err, so progress shows while a document is being
    // converted; with several they are collected and appear per document. The order is that of the
    // inputs either way.
    const bool whole = workers == 1 ? ConvertInTurn(plan, convert, interrupts.flag(), status, err)
                                    : ConvertAtOnce(plan, workers, convert, interrupts.flag(), status, err);
    // An interrupt outranks failures: the status is 130 even when earlier documents failed, and
    // their messages have been printed by then.
    if (!whole) {
        std::fprintf(err, "vantrel convert: interrupted\n");
        return kExitInterrupted;
    }
    // Printed once for the whole batch, after the last document.
    if (!plan.quiet)
        for (const std::string& text : warnings.Summary()) std::fprintf(err, "vantrel convert: warning: %s\n", text.c_str());
    return status.Result();
}

namespace {

// One line of text for the terminal: control characters become blanks.
std::string OneLine(const std::string& text) {
    // Only single-byte control characters are replaced. The bytes of longer UTF-8 sequences are
    // 0x80 and up, so accented letters pass unchanged; the cast below is needed where char is
    // signed, as those bytes would otherwise be negative and count as control characters. A title
    // with a line break thus stays on its own line of the listing.
    std::string out = ValidUtf8(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

}  // namespace

int RunFacts(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(FactsCommand(), args, out, err, line)) return *status;
    std::string password;
    EngineOptions engineOptions;
    try {
        if (line->operands().size() != 1) throw UsageError("give one document");
        if (const std::optional<std::string> file = line->Value("document-password-file"))
            password = ReadPasswordFile(*file);
        // Read before the input is opened, so a wrong option is reported without waiting for
        // standard input.
        engineOptions = ReadEngineOptions(*line);
    } catch (const UsageError& error) {
        return ReportError(err, "facts", error);
    }
    const bool json = line->Has("json");
    std::optional<SpooledInput> input;
    try {
        input.emplace(line->operands().front(), kMaxStandardInput);
    } catch (const Error& error) {
        return ReportError(err, "facts", error);
    }
    // Asks the copy in input->path(), not the operand, so that a document from standard input is
    // checked like a file.
    const DocumentCheck check = CheckDocument(input->path());
    if (!check.problem.empty()) {
        std::fprintf(err, "vantrel facts: %s %s\n", input->name().c_str(), check.problem.c_str());
        return kExitFailed;
    }
    // Installed after the input has been read. From here Ctrl-C sets the flag, which both the
    // engine options and the Facts call below are given.
    InterruptScope interrupts;
    engineOptions.cancel = &interrupts.flag();
    DocumentFacts facts;
    try {
        // One engine is enough for one document. The list is filled by position, so it depends on
        // the order of the members in EnginePoolOptions; the third value is taken from a default
        // object to leave that limit as it is.
        Converter converter(EnginePoolOptions{1, 1, EnginePoolOptions().residentLimitBytes, engineOptions});
        facts = converter.Facts(DocumentSource{input->path(), {}, input->name(), check.format}, password,
                                &interrupts.flag());
    } catch (const Error& error) {
        return ReportError(err, "facts", error);
    }
    if (json) {
        std::string faces;
        // Puts the comma before every face but the first, so no faces give an empty list and two
        // give "A", "B".
        for (const std::string& face : facts.replacedFaces) faces += (faces.empty() ? "" : ", ") + JsonString(face);
        // The format has no quotes around the values because JsonString supplies them. The plain
        // listing below uses OneLine instead, which only keeps each value on one line.
        std::fprintf(out,
                     "{\"title\": %s, \"subject\": %s, \"author\": %s, \"keywords\": %s, \"lastAuthor\": %s, \"pages\": %d, "
                     "\"replacedFaces\": [%s]}\n",
                     JsonString(facts.title).c_str(), JsonString(facts.subject).c_str(), JsonString(facts.author).c_str(),
                     JsonString(facts.keywords).c_str(), JsonString(facts.lastAuthor).c_str(), facts.pageCount, faces.c_str());
    } else {
        std::fprintf(out, "title:       %s\nsubject:     %s\nauthor:      %s\nkeywords:    %s\nlast author: %s\npages:       %d\n",
                     OneLine(facts.title).c_str(), OneLine(facts.subject).c_str(), OneLine(facts.author).c_str(),
                     OneLine(facts.keywords).c_str(), OneLine(facts.lastAuthor).c_str(), facts.pageCount);
        for (const std::string& face : facts.replacedFaces) std::fprintf(out, "replaced:    %s\n", OneLine(face).c_str());
    }
    return kExitDone;
}

namespace {

// Writes the pages of the PDF at pdfPath that range selects, each as FOLDER/page-NNNN.emf;
// stops early when cancel is set. Returns how many were written. Throws Error.
int WriteCapturedPages(const std::string& pdfPath, const std::string& range, const std::string& folder,
                       const std::string& name, bool force, bool progress, const std::atomic<bool>& cancel,
                       WarningTally& warnings, std::FILE* err) {
    EnginePdf pdf(pdfPath);
    PageSelection selection;
    selection.pageCount = pdf.pageCount();
    // Without a range the selection keeps its default mode. The page count is set before the range
    // is parsed, because the range is read against it.
    if (!range.empty()) {
        selection.mode = 1;
        selection.pages = ParsePageRange(range, selection.pageCount);
    }
    int written = 0;
    for (int n = 1; n <= pdf.pageCount(); ++n) {
        // Looked at between pages, so an interrupt leaves whole files: those already committed
        // stay in the folder and are included in the count returned.
        if (cancel.load()) break;
        if (!selection.isPageSelected(n)) continue;
        char file[32];
        // At least four digits, so names sort in page order up to 9999: page 7 gives page-0007.emf
        // and page 12345 gives page-12345.emf. The longest int still fits in the 32 bytes.
        std::snprintf(file, sizeof file, "/page-%04d.emf", n);
        // Pages count from 1 in names, ranges and messages, but CapturePage counts from 0. The
        // page is recorded before its output is opened, so one that cannot be recorded creates no
        // output of its own.
        const std::vector<std::uint8_t> bytes = pdf.CapturePage(n - 1, &warnings, name + " page " + std::to_string(n));
        FileOutput output(folder + file, "", force);
        output.Write(bytes.data(), bytes.size());
        output.Commit();
        ++written;
        // Has no newline; RunCapture ends the line after the last page.
        if (progress) std::fprintf(err, "\r\033[Kvantrel: page %d of %d", n, pdf.pageCount());
    }
    return written;
}

}  // namespace

int RunCapture(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(CaptureCommand(), args, out, err, line)) return *status;
    const std::string folder = line->Value("output-folder").value_or("");
    const std::string pages = line->Value("pages").value_or("");
    const bool force = line->Has("force"), quiet = line->Has("quiet");
    std::string password;
    EngineOptions engineOptions;
    try {
        if (line->operands().size() != 1 || folder.empty()) throw UsageError("give one input and -o FOLDER");
        engineOptions = ReadEngineOptions(*line);
        // Checks only how the range is written. Whether the pages exist is known once the PDF is
        // open, in WriteCapturedPages.
        if (const std::string problem = PageRangeProblem(pages); !problem.empty()) throw UsageError(problem);
        if (const std::optional<std::string> file = line->Value("document-password-file"))
            password = ReadPasswordFile(*file);
        // Unlike the -d of convert, the folder is not made here and has to exist.
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw UsageError(folder + " is not a folder");
    } catch (const UsageError& error) {
        return ReportError(err, "capture", error);
    }
    std::optional<SpooledInput> input;
    try {
        input.emplace(line->operands().front(), kMaxStandardInput);
    } catch (const Error& error) {
        return ReportError(err, "capture", error);
    }
    const std::string problem = InputProblem(input->path());
    if (!problem.empty()) {
        std::fprintf(err, "vantrel capture: %s %s\n", input->name().c_str(), problem.c_str());
        return kExitFailed;
    }

    InterruptScope interrupts;
    // A PDF is read as it is; anything else goes through the engine first.
    char head[5] = {};
    {
        const int fd = OpenRegularFileDescriptor(input->path());
        if (fd >= 0) {
            // Only four of the five zeroed bytes are filled. When the file cannot be opened or
            // read, or is shorter, the text does not match %PDF and the input goes to the engine.
            if (read(fd, head, 4) < 0) head[0] = 0;
            close(fd);
        }
    }
    std::string pdfPath = input->path();
    // Declared outside the branch that fills it so that the engine's PDF is still there when the
    // pages are recorded.
    std::optional<PrivateFolder> scratch;  // the engine's PDF of a Word document
    WarningTally warnings;
    try {
        if (std::string(head, 4) != "%PDF") {
            scratch.emplace("layout.pdf");
            pdfPath = scratch->file();
            engineOptions.cancel = &interrupts.flag();
            // Lives only inside this branch, so the engine is finished with before the pages are
            // recorded from its PDF.
            Converter converter(EnginePoolOptions{1, 1, EnginePoolOptions().residentLimitBytes, engineOptions});
            converter.LayOut(DocumentSource{input->path(), {}, input->name(), std::nullopt}, password, pdfPath,
                             &interrupts.flag());
        }
        // Page progress is asked for only on a terminal, because it rewrites a single line and
        // would fill a log with control codes.
        const int written = WriteCapturedPages(pdfPath, pages, folder, input->name(), force,
                                               !quiet && isatty(fileno(err)) != 0, interrupts.flag(), warnings, err);
        // Ends the progress line before the next message, under the same condition that let it be
        // written.
        if (!quiet && isatty(fileno(err))) std::fputc('\n', err);
        // WriteCapturedPages returns normally when it stops early, so the flag is what tells an
        // interrupted run from a finished one.
        if (interrupts.interrupted()) {
            std::fprintf(err, "vantrel capture: interrupted\n");
            return kExitInterrupted;
        }
        if (!quiet) std::fprintf(err, "vantrel capture: %d %s written to %s\n", written, written == 1 ? "page" : "pages", folder.c_str());
    } catch (const PdfReadError& error) {
        // The engine's PDF (or the one given) says what is wrong with it, not its name.
        return ReportError(err, "capture", PdfReadError(input->name() + " " + error.what()));
    } catch (const Error& error) {
        return ReportError(err, "capture", error);
    }
    if (!quiet)
        for (const std::string& text : warnings.Summary()) std::fprintf(err, "vantrel capture: warning: %s\n", text.c_str());
    return kExitDone;
}

}  // namespace vantrel
