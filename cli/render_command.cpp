#include "render_command.h"

#include "console_messages.h"
#include "input_files.h"
#include "metafile_document.h"
#include "metafile_kind.h"
#include "pdf_page_writer.h"
#include "pending_output.h"
#include "regular_file.h"
#include "writer_options.h"

#include <podofo/podofo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

const char* const kRenderUsage =
    "Usage: vantrel render IN... -o OUT.pdf [OPTIONS]\n"
    "\n"
    "Draws each metafile (EMF, WMF, or gzip-compressed EMF or WMF) on a PDF page of its\n"
    "own, in the order given; each page has the size of its picture frame. The PDF\n"
    "appears only when it is complete: until then an earlier file of that name is kept.\n"
    "What could not be drawn is reported on standard error as a warning.\n"
    "\n";

namespace {

struct LoadedInput {
    std::string path;
    std::unique_ptr<MetafileDocument> document;
    double width = 0;  // points
    double height = 0;
};

// The page size of a picture: its frame, or, for a header without a usable frame, its
// bounds on the recording device.
bool PageSize(const ENHMETAHEADER& h, double& width, double& height) {
    constexpr double kPointsPerHimetric = 72.0 / 2540.0;
    width = (double(h.rclFrame.right) - h.rclFrame.left) * kPointsPerHimetric;
    height = (double(h.rclFrame.bottom) - h.rclFrame.top) * kPointsPerHimetric;
    if (width > 1 && height > 1 && width < 14400 && height < 14400) return true;
    if (h.szlDevice.cx <= 0 || h.szlDevice.cy <= 0 || h.szlMillimeters.cx <= 0 || h.szlMillimeters.cy <= 0) return false;
    width = (double(h.rclBounds.right) - h.rclBounds.left) * h.szlMillimeters.cx / h.szlDevice.cx * 72 / 25.4;
    height = (double(h.rclBounds.bottom) - h.rclBounds.top) * h.szlMillimeters.cy / h.szlDevice.cy * 72 / 25.4;
    return width > 1 && height > 1 && width < 14400 && height < 14400;
}



}  // namespace

std::string DescribePdfError(const PoDoFo::PdfError& error, int systemError) {
    switch (error.GetError()) {
        case PoDoFo::ePdfError_OutOfMemory:
            return "out of memory";
        case PoDoFo::ePdfError_FileNotFound:
        case PoDoFo::ePdfError_UnexpectedEOF:
        case PoDoFo::ePdfError_InvalidHandle:
        case PoDoFo::ePdfError_InvalidDeviceOperation:
            return systemError != 0 ? PlainError(systemError) : "write error";
        default:
            return "the PDF library failed (error " + std::to_string(int(error.GetError())) + ")";
    }
}

int RunRender(const std::vector<std::string>& args, std::FILE* err) {
    WriterOptions options;
    std::vector<std::string> inputs;
    std::string output;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        const int used = ParseWriterOption(args, i, options, error);
        if (used < 0) {
            std::fprintf(err, "vantrel render: %s\n", error.c_str());
            return 2;
        }
        if (used > 0) continue;
        if (args[i] == "-o" || args[i] == "--output") {
            if (i + 1 >= args.size()) {
                std::fprintf(err, "vantrel render: -o needs the output file\n");
                return 2;
            }
            output = args[i + 1];
            i += 2;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            std::fprintf(err, "vantrel render: unknown option %s\n", args[i].c_str());
            return 2;
        } else {
            inputs.push_back(args[i++]);
        }
    }
    if (inputs.empty() || output.empty()) {
        std::fprintf(err, "vantrel render: give at least one input and -o OUT.pdf\n");
        return 2;
    }
    const SecuritySettings& security = options.security;
    if (!security.encrypt && (security.allowPrint || security.allowCopy || security.allowModify ||
                              !security.userPassword.empty() || !security.ownerPassword.empty())) {
        std::fprintf(err, "vantrel render: --allow and the password files need --encrypt\n");
        return 2;
    }
    for (const std::string& input : inputs) {
        if (input == output || SameFile(input, output)) {
            std::fprintf(err, "vantrel render: the output %s is one of the inputs\n", output.c_str());
            return 2;
        }
    }
    if (access(output.c_str(), F_OK) == 0 && !options.force) {
        std::fprintf(err, "vantrel render: %s exists already; add --force to replace it\n", output.c_str());
        return 1;
    }

    // Every input must load before anything is written.
    ConsoleMessages messages;
    std::vector<LoadedInput> loaded;
    for (const std::string& path : inputs) {
        std::string problem = InputProblem(path);
        LoadedInput input{path, std::make_unique<MetafileDocument>(&messages)};
        if (problem.empty()) {
            const int kind = input.document->LoadFromFile(path.c_str());
            const int low = kind & kKindMask;
            if (kind & kStateCannotOpen)
                problem = "cannot be opened";
            else if (low != kKindEmf && low != kKindWmf && low != kKindGzipEmf && low != kKindGzipWmf)
                problem = "is not a metafile";
            else if (input.document->GetPageMetafile(0) == nullptr)
                problem = "is a damaged or too large metafile";
            else if (!PageSize(input.document->GetPageMetafile(0)->header(), input.width, input.height))
                problem = "has no usable picture size";
        }
        if (!problem.empty()) {
            std::fprintf(err, "vantrel render: %s %s\n", path.c_str(), problem.c_str());
            return 1;
        }
        loaded.push_back(std::move(input));
    }

    WarningTally warnings;
    const bool progress = !options.quiet && isatty(fileno(err)) != 0;
    try {
        PendingOutput pending(output);
        {
            PdfPageWriter writer(pending.temporaryPath());
            writer.displayName = output;
            writer.embedFonts = options.embedFonts ? 1 : 0;
            writer.pictureMapping = true;
            writer.linksFromText = true;
            writer.security = security;
            writer.warnings = &warnings;
            writer.CreateDocument();
            // Pages are made from the last to the first; each goes before those made so far.
            for (std::size_t k = loaded.size(); k-- > 0;) {
                LoadedInput& input = loaded[k];
                if (progress) std::fprintf(err, "\rvantrel: page %zu of %zu", loaded.size() - k, loaded.size());
                writer.pageIndex = static_cast<int>(k);
                writer.sourcePath = input.path;
                writer.NewPage(0, input.width, input.height);
                writer.SaveState();
                writer.PlayRegion(*input.document, 0, 0, input.width, input.height);
                writer.RestoreState();
                writer.DrawFooterText(options.footer, options.footerAlign);
                writer.DrawHeaderText(options.header, options.headerAlign);
                writer.DrawWatermark(options.watermark, options.watermarkPosition, options.watermarkSizeMm);
                writer.EndPage();
            }
            if (progress) std::fprintf(err, "\n");
            writer.SetDocumentInfo(options.creator, options.author, options.title, options.subject, options.keywords);
            writer.CloseDocument();
        }
        pending.Commit(options.force);
    } catch (const OutputExists& error) {
        std::fprintf(err, "vantrel render: %s; add --force to replace it\n", error.what());
        return 1;
    } catch (const OutputError& error) {
        std::fprintf(err, "vantrel render: %s\n", error.what());
        return 1;
    } catch (const PoDoFo::PdfError& error) {
        const int systemError = errno;
        std::fprintf(err, "vantrel render: cannot write %s: %s\n", output.c_str(),
                     DescribePdfError(error, systemError).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "vantrel render: cannot write %s: out of memory\n", output.c_str());
        return 1;
    }
    if (!options.quiet)
        for (const std::string& line : warnings.Summary()) std::fprintf(err, "vantrel render: warning: %s\n", line.c_str());
    return options.strict && warnings.total() > 0 ? 1 : 0;
}
