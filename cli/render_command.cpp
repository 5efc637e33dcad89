// vantrel render: metafiles drawn on the pages of a PDF.
#include "commands.h"
#include "conversion_options.h"
#include "converter.h"
#include "input_check.h"
#include "output_sink.h"
#include "private_folder.h"
#include "resource_limits.h"
#include "standard_streams.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace vantrel {

// Built once, on the first call. Only output and emfplus are listed here, and the groups from
// WriterOptionGroups are appended. RunRender looks options up by these names, so a renamed one
// must change in both places.
const CommandSpec& RenderCommand() {
    static const CommandSpec spec = [] {
        CommandSpec c{
            "render",
            {"IN... -o OUT.pdf [OPTIONS]"},
            "draw metafiles on PDF pages",
            "Draws each metafile (EMF, WMF, or gzip-compressed EMF or WMF) on a PDF page of its own, in the "
            "order given; each page has the size of its picture frame. IN may be - for standard input (once), "
            "and -o - writes the PDF to standard output when that is not a terminal. The PDF appears only when "
            "it is complete: until then an earlier file of that name is kept. What could not be drawn is "
            "reported on standard error as a warning.",
            {{"",
              {{"output", 'o', "FILE", "the PDF to write; - for standard output", ValueKind::File},
               {"emfplus", 0, "on|off", "draw a picture holding EMF+ and GDI records from its EMF+ records when they "
                "can all be drawn (on, the default) or from its GDI records, as GDI+ itself wrote them (off)",
                ValueKind::Choice, "on off"}}}},
            "Exit status: 0 when the PDF was written; 1 when an input could not be loaded or the output "
            "could not be written (or, with --strict, when something was skipped); 2 when the command line is "
            "wrong.",
        };
        for (OptionGroup& group : WriterOptionGroups()) c.groups.push_back(std::move(group));
        return c;
    }();
    return spec;
}

namespace {

// Loads every input (each a metafile with a usable picture size); says the first that
// does not load and gives its exit status, or kExitDone. sources keeps standard input's copy
// (and the folders of fonts beside the inputs) while the pictures are played.
int LoadInputs(const std::vector<std::string>& inputs, std::vector<std::unique_ptr<SpooledInput>>& sources,
               std::vector<PicturePage>& loaded, std::FILE* err) {
    // Stops at the first failure, so on success sources and loaded hold one entry for each input,
    // in the same order.
    for (const std::string& path : inputs) {
        try {
            // Kept in the caller's list because the picture is loaded again when it is drawn: the
            // input must outlive this call.
            sources.push_back(std::make_unique<SpooledInput>(path, kMaxMetafileBytes));
        } catch (const Error& error) {
            return ReportError(err, "render", error);
        }
        PicturePage picture;
        const std::string problem = LoadPicture(sources.back()->path(), sources.back()->name(), picture);
        if (!problem.empty()) {
            std::fprintf(err, "vantrel render: %s %s\n", picture.name.c_str(), problem.c_str());
            return kExitFailed;
        }
        // Checked; loaded again when it is drawn, so that a long list holds one at a time.
        picture.document.reset();
        loaded.push_back(std::move(picture));
    }
    return kExitDone;
}

// "page K of N" on a terminal's one line.
class PageProgress : public ProgressSink {
public:
    explicit PageProgress(std::FILE* err) : err_(err) {}
    // Ends the line that Progress kept rewriting, so that an error or a warning printed next
    // starts on a line of its own; prints nothing if no progress was shown.
    ~PageProgress() override {
        if (shown_) std::fprintf(err_, "\n");
    }
    void Progress(const std::string& text, int, int) override {
        std::fprintf(err_, "\rvantrel: %s", text.c_str());
        shown_ = true;
    }

private:
    std::FILE* err_;
    bool shown_ = false;
};

}  // namespace

// Checks the options and the output target, loads the inputs, draws into a sink, then copies to
// standard output if asked and prints the warnings. A stage that fails returns its exit status at
// once, so a wrong command line is refused before any input is loaded.
int RunRender(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(RenderCommand(), args, out, err, line)) return *status;
    ConversionOptions options;
    const std::vector<std::string>& inputs = line->operands();
    const std::string output = line->Value("output").value_or("");
    const bool force = line->Has("force"), quiet = line->Has("quiet");
    try {
        options = ReadConversionOptions(*line);
        // Set after ReadConversionOptions, whose result replaces the whole struct.
        options.emfPlus = line->Value("emfplus").value_or("on") == "on";
        if (options.pdf.tagged)
            throw UsageError("--tagged and --pdfua are for converting documents: pictures have no structure to carry");
        if (inputs.empty() || output.empty()) throw UsageError("give at least one input and -o OUT.pdf");
        if (std::count(inputs.begin(), inputs.end(), "-") > 1) throw UsageError("standard input (-) can be read once");
        if (output == "-") {
            if (const std::string problem = StandardOutputProblem(); !problem.empty()) throw UsageError(problem);
        }
        // Equal text is enough to refuse, as with input a.emf and -o a.emf; SameFile is asked when
        // the spellings differ. A "-" on either side is left out, since it names a stream and not
        // a file.
        for (const std::string& input : inputs)
            if (output != "-" && input != "-" && (input == output || SameFile(input, output)))
                throw UsageError("the output " + output + " is one of the inputs");
    } catch (const UsageError& error) {
        return ReportError(err, "render", error);
    }
    const bool toStandardOutput = output == "-";
    try {
        // Asked before loading, so that a target refused here costs no reading or drawing.
        if (!toStandardOutput) CheckOutputTarget(output, force);
    } catch (const Error& error) {
        return ReportError(err, "render", error);
    }

    // Every input must load before anything is written.
    std::vector<std::unique_ptr<SpooledInput>> sources;
    std::vector<PicturePage> loaded;
    if (const int status = LoadInputs(inputs, sources, loaded, err); status != kExitDone) return status;

    WarningTally warnings;
    try {
        // Declared before sink and so destroyed after it: the sink writes to a file inside this
        // folder.
        std::optional<PrivateFolder> folder;  // the PDF on its way to standard output
        std::unique_ptr<OutputSink> sink;
        if (toStandardOutput) {
            // The PDF is built in a file and copied only after Render has returned, so a failed
            // drawing sends none of it to standard output.
            folder.emplace("out.pdf");
            sink = std::make_unique<InPlaceOutput>(folder->file(), kStandardOutputName);
        } else {
            sink = std::make_unique<FileOutput>(output, "", force);
        }
        {
            // Declared before the converter, so it outlives it, and gone at the end of this block:
            // its line break comes before the copy, the warnings or an error report.
            std::optional<PageProgress> progress;
            if (!quiet && isatty(fileno(err)) != 0) progress.emplace(err);
            Converter converter{EnginePoolOptions{}};
            converter.Render(loaded, options, *sink, ConversionControl{nullptr, progress ? &*progress : nullptr, &warnings});
        }
        if (toStandardOutput) CopyToStandardOutput(folder->file());
    } catch (const Error& error) {
        // Said also under -q: a failure always says why.
        return ReportError(err, "render", error);
    } catch (const std::bad_alloc&) {
        // bad_alloc is not an Error, so it is turned into a Resource one here to go through the
        // same report.
        const std::string shown = toStandardOutput ? kStandardOutputName : output;
        return ReportError(err, "render", Error(ErrorKind::Resource, "cannot write " + shown + ": out of memory"));
    }
    // Reached only on success; a failed run has returned above without its warnings.
    if (!quiet)
        for (const std::string& text : warnings.Summary()) std::fprintf(err, "vantrel render: warning: %s\n", text.c_str());
    return kExitDone;
}

}  // namespace vantrel
