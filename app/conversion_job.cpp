#include "conversion_job.h"

#include "engine_pdf.h"
#include "metafile_document.h"
#include "pdf_page_writer.h"
#include "pending_output.h"
#include "private_folder.h"
#include "word_client.h"

#include <podofo/podofo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

std::string Format(const char* format, const std::string& value) {
    std::vector<char> buffer(std::snprintf(nullptr, 0, format, value.c_str()) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, value.c_str());
    return buffer.data();
}

std::string Format(const char* format, int a, int b) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

const std::string& Either(const std::string& chosen, const std::string& fromDocument) {
    return chosen.empty() ? fromDocument : chosen;
}

}  // namespace

ConversionJob::ConversionJob(WordClient& engine, WarningSink* warnings) : engine_(engine), warnings_(warnings) {}

std::string ConversionJob::progressText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progressText_;
}

void ConversionJob::SetProgress(ProgressSink* sink, std::string text, int page, int pages) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progressText_ = text;
    }
    if (sink != nullptr) sink->Progress(text, page, pages);
}

ConversionResult ConversionJob::Run(const ConversionRequest& request, const std::atomic<bool>& cancel,
                                    ProgressSink* progress) {
    const std::string& inputName = request.inputName.empty() ? request.input : request.inputName;
    const std::string& outputName = request.outputName.empty() ? request.output : request.outputName;
    if (!request.replaceOutput && access(request.output.c_str(), F_OK) == 0)
        throw OutputExists(outputName + " exists already");
    SetProgress(progress, Format("Parsing file %s's data.", inputName), 0, 0);
    // What this document's pages skipped or could not draw (passed on to the run's sink).
    WarningTally documentWarnings(warnings_);

    // The engine lays the document out once and writes it as a PDF; the pages are read
    // back from there.
    const PrivateFolder folder("layout.pdf");
    const std::string& layout = folder.file();
    DocumentFacts facts;
    try {
        engine_.CreateWorkingDocument(request.input, request.documentPassword, inputName);
        facts = engine_.ReadDocumentFacts();
        // Pictures linked to a place outside the document are never loaded: said by name.
        for (const std::string& link : engine_.LinkedPictures())
            documentWarnings.Warn(WarningKind::LinkedPicture, inputName, link);
        engine_.ExportPdf(layout);
        engine_.CloseDocument();
    } catch (const EngineError& error) {
        engine_.CloseDocument();
        if (error.kind() == EngineError::Kind::Cancelled) throw ConversionCancelled();
        throw;
    }
    if (cancel.load()) throw ConversionCancelled();

    std::unique_ptr<EnginePdf> pdf;
    try {
        pdf = std::make_unique<EnginePdf>(layout);
    } catch (const PdfReadError& error) {
        throw ConversionError("the engine's layout of " + inputName + " cannot be read: " + error.what());
    }
    const int pageCount = pdf->pageCount();
    PageSelection selection;
    selection.pageCount = pageCount;
    if (!request.pageRange.empty()) {
        selection.mode = 1;
        selection.pages = ParsePageRange(request.pageRange, pageCount);
    }
    // Output position of every page of the layout, -1 for pages left out.
    std::vector<int> outputIndex(std::size_t(pageCount), -1);
    int selected = 0;
    for (int n = 1; n <= pageCount; ++n)
        if (selection.isPageSelected(n)) outputIndex[std::size_t(n - 1)] = selected++;
    if (selected == 0)
        throw ConversionError("the page range \"" + request.pageRange + "\" names no page of " + inputName +
                              " (it has " + std::to_string(pageCount) + (pageCount == 1 ? " page)" : " pages)"));

    const ConversionSettings& s = request.settings;
    ConversionResult result;
    result.documentPages = pageCount;
    PendingOutput pending(request.output);
    {
        PdfPageWriter writer(pending.temporaryPath());
        writer.displayName = outputName;
        writer.sourcePath = inputName;
        // A page the engine laid out blank is no fault of the picture.
        writer.reportBlankPictures = false;
        writer.embedFonts = s.embedFonts ? 1 : 0;
        writer.pictureMapping = true;
        writer.security = s.security;
        writer.warnings = &documentWarnings;
        writer.CreateDocument();
        MetafileDocument picture;
        const std::vector<PageLink> internalLinks = pdf->CollectDocumentLinks();
        std::vector<std::vector<OutlineHeading>> headings(static_cast<std::size_t>(pageCount));
        // Pages are made from the last to the first: each goes before those made so far.
        for (int x = pageCount - 1; x >= 0; --x) {
            if (cancel.load()) throw ConversionCancelled();
            const int index = outputIndex[std::size_t(x)];
            if (index < 0) continue;
            SetProgress(progress, Format("Converting... page %d of %d.", pageCount - x, pageCount), pageCount - x,
                        pageCount);
            const PdfPageSize size = pdf->pageSize(x);
            const std::string where = inputName + " page " + std::to_string(x + 1);
            if (!picture.LoadFromMemory(pdf->CapturePage(x, &documentWarnings, where)))
                throw ConversionError("the picture of page " + std::to_string(x + 1) + " of " + inputName +
                                      " cannot be made");
            writer.pageIndex = index;
            writer.NewPage(0, size.width, size.height);
            writer.SaveState();
            writer.PlayRegion(picture, 0, 0, size.width, size.height);
            writer.RestoreState();
            PreparedPage prepared = pdf->PreparePage(x);
            for (const PageLink& link : prepared.links) {
                const double bottom = size.height - link.bottom, top = size.height - link.top;
                writer.AddUriLink(float(link.left), float(bottom), float(link.right - link.left), float(top - bottom),
                                  link.uri.c_str());
            }
            for (const PageNote& n : prepared.notes) {
                NoteAnnotation note;
                note.left = n.left;
                note.right = n.right;
                note.bottom = size.height - n.bottom;
                note.top = size.height - n.top;
                note.text = n.text;
                note.author = n.author;
                note.modified = n.modified;
                note.icon = n.icon;
                note.open = n.open;
                if (n.colored) note.color = std::array<double, 3>{n.red, n.green, n.blue};
                writer.AddNote(note);
            }
            for (std::size_t k = 0; k < prepared.otherAnnotations.size(); ++k)
                documentWarnings.Warn(WarningKind::AnnotationDrawn, where);
            headings[std::size_t(x)] = std::move(prepared.headings);
            writer.DrawFooterText(s.footer, s.footerAlign);
            writer.DrawHeaderText(s.header, s.headerAlign);
            writer.DrawWatermark(s.watermark, s.watermarkPosition, s.watermarkSizeMm);
            writer.EndPage();
            ++result.pagesWritten;
        }
        // Outline items nest by level in document order.
        for (int x = 0; x < pageCount; ++x) {
            const int index = outputIndex[std::size_t(x)];
            if (index < 0) continue;
            const double height = pdf->pageSize(x).height;
            for (const OutlineHeading& h : headings[std::size_t(x)])
                writer.AddHeading(h.title, h.level, index, h.top < 0 ? -1.0 : height - h.top);
        }
        // Links inside the document, where both ends were converted.
        for (const PageLink& link : internalLinks) {
            const int source = outputIndex[std::size_t(link.page)];
            const int target = link.targetPage >= 0 && link.targetPage < pageCount ? outputIndex[std::size_t(link.targetPage)] : -1;
            if (source < 0 || target < 0) continue;
            const double height = pdf->pageSize(link.page).height;
            const double targetHeight = pdf->pageSize(link.targetPage).height;
            writer.pageIndex = source;
            writer.AddPageJump(link.left, height - link.bottom, link.right, height - link.top, target,
                               link.targetTop < 0 ? -1.0 : targetHeight - link.targetTop);
        }
        writer.CreateInternalLinks();
        writer.SetDocumentInfo(Either(s.creator, facts.lastAuthor), Either(s.author, facts.author), Either(s.title, facts.title),
                               Either(s.subject, facts.subject), Either(s.keywords, facts.keywords));
        if (cancel.load()) throw ConversionCancelled();
        if (request.strict && documentWarnings.total() > 0) {
            std::string what;
            for (const std::string& line : documentWarnings.Summary()) what += (what.empty() ? "" : "; ") + line;
            throw ConversionError(outputName + " was not written (--strict): " + what);
        }
        SetProgress(progress, "Save the output data.", pageCount, pageCount);
        writer.CloseDocument();
    }
    pending.Commit(request.replaceOutput);
    return result;
}
