/*
 * Draws metafiles into one PDF, a page for each, and puts the result in place only once it is
 * complete. RunRender checks the command line, has LoadInputs spool and load every input, then has
 * WritePages draw them to a temporary path. Only after that is the file committed to its final
 * name or copied to standard output. The LoadedInput entries carry source, document and page size
 * from loading to drawing, and their order is the page order. A WarningTally gathers what went
 * wrong while drawing and decides the outcome under --strict.
 */
#include "commands.h"
#include "metafile_pages.h"

#include "input_files.h"
#include "metafile_document.h"
#include "metafile_kind.h"
#include "font_choice.h"
#include "metafile_player.h"
#include "pdf_document.h"
#include "pdf_page.h"
#include "render_context.h"
#include "pending_output.h"
#include "regular_file.h"
#include "resource_limits.h"
#include "standard_streams.h"
#include "writer_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <memory>
#include <new>

namespace {

// The page size of a picture: its frame, or, for a header without a usable frame, its
// bounds on the recording device.
bool PageSize(const ENHMETAHEADER& h, double& width, double& height) {
    // The frame is in hundredths of a millimetre, 2540 to the inch: 21000 by 29700 gives about
    // 595.3 by 841.9 points, an A4 page.
    constexpr double kPointsPerHimetric = 72.0 / 2540.0;
    // Converted to double before subtracting, so that extreme coordinates cannot overflow an
    // integer.
    width = (double(h.rclFrame.right) - h.rclFrame.left) * kPointsPerHimetric;
    height = (double(h.rclFrame.bottom) - h.rclFrame.top) * kPointsPerHimetric;
    // Both sides must lie strictly between 1 and 14400 points (200 inches). A reversed frame gives
    // a negative size, fails here and falls back to the bounds.
    if (width > 1 && height > 1 && width < 14400 && height < 14400) return true;
    // The device sizes are divisors below, so zero must be ruled out first.
    if (h.szlDevice.cx <= 0 || h.szlDevice.cy <= 0 || h.szlMillimeters.cx <= 0 || h.szlMillimeters.cy <= 0) return false;
    // Device pixels to millimetres to points: 480 pixels on a device 1920 pixels and 508 mm wide
    // are 127 mm, or 360 points.
    width = (double(h.rclBounds.right) - h.rclBounds.left) * h.szlMillimeters.cx / h.szlDevice.cx * 72 / 25.4;
    height = (double(h.rclBounds.bottom) - h.rclBounds.top) * h.szlMillimeters.cy / h.szlDevice.cy * 72 / 25.4;
    return width > 1 && height > 1 && width < 14400 && height < 14400;
}



}  // namespace

const CommandSpec& RenderCommand() {
    // Built once, on the first call, so the returned reference stays valid. The lambda lets the
    // shared writer options be appended before the spec becomes const.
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
            {{"", {{"output", 'o', "FILE", "the PDF to write; - for standard output", ValueKind::File}}}},
            "Exit status: 0 when the PDF was written; 1 when an input could not be loaded or the output "
            "could not be written (or, with --strict, when something was skipped); 2 when the command line is "
            "wrong.",
        };
        for (OptionGroup& group : WriterOptionGroups()) c.groups.push_back(std::move(group));
        return c;
    }();
    return spec;
}

void WritePages(const std::string& path, const std::string& shownName, std::vector<LoadedInput>& loaded,
                const WriterOptions& options, FontLibrary& library, WarningTally& warnings, bool progress,
                std::FILE* err) {
    // Every entry of loaded must have passed LoadMetafile: document and its metafile 0 are
    // dereferenced here without a test, and width and height are taken as they are. The PDF goes
    // to path, while shownName is the name handed on for the user. Exceptions are left to the
    // caller.
    const PdfSettings& pdf = options.pdf;
    // The fonts shipped beside the inputs belong to this document.
    std::vector<std::string> ownFonts;
    // Gathered from all inputs before the first page, because a single FontChoice serves the whole
    // document and every page.
    for (const LoadedInput& input : loaded)
        ownFonts.insert(ownFonts.end(), input.document->fonts().begin(), input.document->fonts().end());
    FontChoice fonts(library, ownFonts);
    PdfDocument document(path, PdfDocument::Options{shownName, pdf.embedFonts, pdf.security, {}}, fonts, &warnings);
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        LoadedInput& input = loaded[k];
        // The carriage return makes each count overwrite the one before; the line end follows
        // after the last page.
        if (progress) std::fprintf(err, "\rvantrel: page %zu of %zu", k + 1, loaded.size());
        const std::string& source = input.source->name();
        PdfPage& page = document.AddPage(input.width, input.height, source);
        // A standalone picture's text that is one whole address is a link.
        page.SetLinksFromText(true);
        const RenderContext context{fonts, &warnings, source};
        const PlayResult played = PlayPicture(*input.document->GetPageMetafile(0), page, context);
        // A picture without drawing records is simply empty and gets no warning; this is for one
        // that had something to draw and painted none of it.
        if (played.drawingRecords > 0 && played.painted == 0) warnings.Warn(WarningKind::BlankPage, source);
        page.Stamp(pdf.stamps, source);
    }
    if (progress) std::fprintf(err, "\n");
    DocumentInfo info = pdf.info;
    // The options are const, so the default creator goes into a copy, and only when the user gave
    // none.
    if (info.creator.empty()) info.creator = "Vantrel";
    document.SetInfo(info);
    document.Close();
}

std::string LoadMetafile(LoadedInput& input) {
    // The result is the end of a sentence that starts with the input's name, as in "a.emf is not a
    // metafile"; an empty string means success. input.source must be set beforehand; document,
    // width and height are filled here.
    const SpooledInput& source = *input.source;
    input.document = std::make_unique<MetafileDocument>();
    std::string problem = InputProblem(source.path());
    if (!problem.empty()) return problem;
    const int kind = input.document->LoadFromFile(source.path().c_str());
    // The returned number holds the kind in its low bits and state flags beside it, so the kind is
    // compared only after masking.
    const int low = kind & kKindMask;
    if (kind & kStateCannotOpen) return "cannot be opened";
    if (low != kKindEmf && low != kKindWmf && low != kKindGzipEmf && low != kKindGzipWmf) return "is not a metafile";
    // A recognised kind does not guarantee a picture. This test must stay ahead of the header
    // access below.
    if (input.document->GetPageMetafile(0) == nullptr) return "is a damaged or too large metafile";
    if (!PageSize(input.document->GetPageMetafile(0)->header(), input.width, input.height))
        return "has no usable picture size";
    return {};
}

namespace {

// Loads every input (each a metafile with a usable picture size); says the first that
// does not load and gives its exit status, or kExitDone.
int LoadInputs(const std::vector<std::string>& inputs, std::vector<LoadedInput>& loaded, std::FILE* err) {
    // Stops at the first input that fails; the entries loaded until then stay in the vector.
    for (const std::string& path : inputs) {
        LoadedInput input;
        try {
            input.source = std::make_unique<SpooledInput>(path, kMaxMetafileBytes);
        } catch (const Error& error) {
            return ReportError(err, "render", error);
        }
        const std::string problem = LoadMetafile(input);
        if (!problem.empty()) {
            // The name comes from the spooled source, not from path, which would be a bare - for
            // standard input.
            std::fprintf(err, "vantrel render: %s %s\n", input.source->name().c_str(), problem.c_str());
            return kExitFailed;
        }
        loaded.push_back(std::move(input));
    }
    return kExitDone;
}

}  // namespace

int RunRender(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    // A status here means the command is already finished. Past this point line is set and may be
    // dereferenced.
    if (const std::optional<int> status = ReadCommandLine(RenderCommand(), args, out, err, line)) return *status;
    WriterOptions options;
    const std::vector<std::string>& inputs = line->operands();
    // A missing -o and an empty name become the same empty string, refused together below.
    const std::string output = line->Value("output").value_or("");
    try {
        options = ReadWriterOptions(*line);
        if (inputs.empty() || output.empty()) throw UsageError("give at least one input and -o OUT.pdf");
        // The first read would use up the stream and leave nothing for a second page, so "- -" is
        // refused before any reading.
        if (std::count(inputs.begin(), inputs.end(), "-") > 1) throw UsageError("standard input (-) can be read once");
        if (output == "-") {
            if (const std::string problem = StandardOutputProblem(); !problem.empty()) throw UsageError(problem);
        }
        // Writing over an input would destroy it. Equal names are caught directly and SameFile is
        // asked about differing ones; a - on either side is a stream, not a file name, and is
        // passed over.
        for (const std::string& input : inputs)
            if (output != "-" && input != "-" && (input == output || SameFile(input, output)))
                throw UsageError("the output " + output + " is one of the inputs");
    } catch (const UsageError& error) {
        return ReportError(err, "render", error);
    }
    const bool toStandardOutput = output == "-";
    const std::string shownOutput = toStandardOutput ? kStandardOutputName : output;
    try {
        // Asked before loading, so a target that is refused costs no work. Commit gets the same
        // force flag again at the end.
        if (!toStandardOutput) CheckOutputTarget(output, options.force);
    } catch (const Error& error) {
        return ReportError(err, "render", error);
    }

    // Every input must load before anything is written.
    std::vector<LoadedInput> loaded;
    if (const int status = LoadInputs(inputs, loaded, err); status != kExitDone) return status;

    WarningTally warnings;
    // Progress relies on carriage returns, which would clutter a log, so err must be a terminal.
    const bool progress = !options.quiet && isatty(fileno(err)) != 0;
    try {
        // Exactly one of these two is set. Both live until the end of the try block, so path stays
        // usable until the PDF has been copied or committed.
        std::optional<PrivateFolder> folder;  // the PDF on its way to standard output
        std::optional<PendingOutput> pending;
        std::string path;
        if (toStandardOutput) {
            folder.emplace("out.pdf");
            path = folder->file();
        } else {
            pending.emplace(output);
            path = pending->temporaryPath();
        }
        FontLibrary library;
        WritePages(path, shownOutput, loaded, options, library, warnings, progress, err);
        // Has to come before the copy and the commit: returning here leaves the output untouched,
        // even though the PDF has been drawn in full.
        if (options.strict && warnings.total() > 0) {
            // Said also under -q: a failure always says why.
            std::string what;
            // Joins the texts on one line, so "a" and "b" read "a; b".
            for (const std::string& text : warnings.Summary()) what += (what.empty() ? "" : "; ") + text;
            std::fprintf(err, "vantrel render: %s was not written (--strict): %s\n", shownOutput.c_str(), what.c_str());
            return kExitFailed;
        }
        if (toStandardOutput)
            CopyToStandardOutput(path);
        else
            pending->Commit(options.force);
    } catch (const Error& error) {
        return ReportError(err, "render", error);
    } catch (const std::bad_alloc&) {
        // bad_alloc is not an Error, so it is wrapped in one to be reported the same way as other
        // resource failures.
        return ReportError(err, "render", Error(ErrorKind::Resource, "cannot write " + shownOutput + ": out of memory"));
    }
    // Without --strict, warnings do not change the exit status; with it, a run that had any has
    // already returned above.
    if (!options.quiet)
        for (const std::string& text : warnings.Summary()) std::fprintf(err, "vantrel render: warning: %s\n", text.c_str());
    return kExitDone;
}
