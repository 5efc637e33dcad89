#include "conversion_job.h"

#include "engine_pdf.h"
#include "page_captures.h"
#include "replaced_faces.h"
#include "metafile_document.h"
#include "font_choice.h"
#include "metafile_player.h"
#include "opaque_canvas.h"
#include "pdf_document.h"
#include "pdf_page.h"
#include "render_context.h"
#include "output_sink.h"
#include "private_folder.h"
#include "word_client.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vantrel {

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


// A comment of the engine's page as a note of ours.
NoteAnnotation NoteOf(const PageNote& n) {
    NoteAnnotation note;
    note.left = n.left;
    note.top = n.top;
    note.right = n.right;
    note.bottom = n.bottom;
    note.text = n.text;
    note.author = n.author;
    note.modified = n.modified;
    note.icon = n.icon;
    note.open = n.open;
    if (n.colored) note.color = std::array<double, 3>{n.red, n.green, n.blue};
    return note;
}

}  // namespace

// The document information the user chose, completed from the document's own.
DocumentInfo InfoFor(const DocumentInfo& chosen, const DocumentFacts& facts) {
    DocumentInfo info;
    info.creator = Either(chosen.creator, facts.lastAuthor);
    info.author = Either(chosen.author, facts.author);
    info.title = Either(chosen.title, facts.title);
    info.subject = Either(chosen.subject, facts.subject);
    info.keywords = Either(chosen.keywords, facts.keywords);
    return info;
}

DocumentInfo InfoFor(const PdfSettings& settings, const DocumentFacts& facts, const std::string& inputName) {
    DocumentInfo info = InfoFor(settings.info, facts);
    // An accessible PDF shows its title: a document without one is called by its file's name.
    if (settings.universalAccess && info.title.empty()) info.title = std::filesystem::path(inputName).stem().string();
    return info;
}

PdfTags TagsFor(const PdfSettings& s) {
    return s.universalAccess ? PdfTags::UniversalAccess : s.tagged ? PdfTags::Tagged : PdfTags::None;
}

ConversionJob::ConversionJob(WordClient& engine, FontLibrary& fonts, WarningSink* warnings)
    : engine_(engine), fonts_(fonts), warnings_(warnings) {}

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

namespace {

// Output position of every page of the layout, -1 for pages left out. Throws
// ConversionError when the range names no page.
std::vector<int> OutputPositions(const std::string& pageRange, int pageCount, const std::string& inputName) {
    PageSelection selection;
    selection.pageCount = pageCount;
    if (!pageRange.empty()) {
        selection.mode = 1;
        selection.pages = ParsePageRange(pageRange, pageCount);
    }
    std::vector<int> position(std::size_t(pageCount), -1);
    int selected = 0;
    for (int n = 1; n <= pageCount; ++n)
        if (selection.isPageSelected(n)) position[std::size_t(n - 1)] = selected++;
    if (selected == 0)
        throw ConversionError("the page range \"" + pageRange + "\" names no page of " + inputName +
                              " (it has " + std::to_string(pageCount) + (pageCount == 1 ? " page)" : " pages)"));
    return position;
}

// The markup area beside a page with comments drawn in the margin, in points.
constexpr double kCommentMargin = 216;

// One page of the layout on a page of the document: its picture, its links to addresses
// outside the document, its notes (or, with comments in the margin, balloons in a margin
// added to its right) and the stamped lines. Returns the page's headings.
std::vector<OutlineHeading> ConvertPage(EnginePdf& pdf, int x, PageCaptures::Capture captured, PdfDocument& document,
                                        const RenderContext& context, const ConversionOptions& options,
                                        const std::string& inputName, WarningSink& warnings) {
    const PdfPageSize size = pdf.pageSize(x);
    const std::string source = context.where.Describe();
    for (const Warning& warning : captured.warnings) warnings.Add(warning);
    const EnhMetaFilePtr picture = MetafileFromBytes(std::move(captured.picture));
    if (!picture)
        throw ConversionError("the picture of page " + std::to_string(x + 1) + " of " + inputName + " cannot be made");
    PreparedPage prepared = pdf.PreparePage(x);
    const bool margin = options.comments == 2 && !prepared.notes.empty();
    PdfPage& page = document.AddPage(size.width + (margin ? kCommentMargin : 0), size.height, source);
    // A page the engine laid out blank is no fault of the picture: not reported.
    if (document.opaque()) {
        OpaqueCanvas flat(page);
        PlayPicture(*picture, flat, context);
    } else {
        PlayPicture(*picture, page, context);
    }
    for (const PageLink& link : prepared.links) page.AddLink(link.left, link.top, link.right, link.bottom, link.uri);
    if (margin) {
        std::vector<MarginNote> balloons;
        for (const PageNote& note : prepared.notes) {
            MarginNote balloon{note.right, note.bottom, note.author, note.text, std::nullopt};
            if (note.colored) balloon.color = std::array<double, 3>{note.red, note.green, note.blue};
            balloons.push_back(std::move(balloon));
        }
        page.AddMarginNotes(balloons, size.width);
    } else {
        for (const PageNote& note : prepared.notes) page.AddNote(NoteOf(note));
    }
    for (std::size_t k = 0; k < prepared.otherAnnotations.size(); ++k)
        warnings.Add(Warning{WarningKind::AnnotationDrawn, context.where, {}});
    page.Stamp(options.pdf.stamps, inputName);
    return std::move(prepared.headings);
}

}  // namespace


void ConversionJob::SetEngineDone(EngineDone done) { engineDone_ = std::move(done); }

void ConversionJob::LeaveEngine(const EngineError* failure) {
    engine_.SetDocumentCancel(nullptr);
    if (engineDone_) engineDone_(failure);
}

// Called while an exception from the engine's part is handled: the document is closed, the
// engine left with the engine's error, and the exception thrown on (a cancel cut short in
// the engine as ConversionCancelled).
void ConversionJob::FailInEngine() {
    engine_.CloseDocument();
    try {
        throw;
    } catch (const EngineError& error) {
        LeaveEngine(&error);
        if (error.reason() == EngineError::Kind::Cancelled) throw ConversionCancelled();
        throw;
    } catch (...) {
        LeaveEngine(nullptr);
        throw;
    }
}

// The engine lays the document out once and writes it as a PDF at layoutPath; the pages
// are read back from there. The document's cancel flag reaches the engine's calls too,
// for as long as the engine works on it.
EngineLayout ConversionJob::LayOut(const ConversionRequest& request, const std::string& inputName,
                                   const std::string& layoutPath, const std::atomic<bool>& cancel) {
    engine_.SetDocumentCancel(&cancel);
    EngineLayout layout;
    try {
        engine_.CreateWorkingDocument(request.input, request.options.documentPassword, inputName, request.format,
                                      request.options.changes);
        engine_.SetPaper(request.options.paper);
        // The document's information is read while the engine writes.
        engine_.ExportPdf(layoutPath, &layout.information, request.options.comments,
                          TagsFor(request.options.pdf));
        // Asked at once, while the office is still at the document: a question asked beside
        // the drawing of the pages answered slower than the drawing took (the office and
        // this process compete for the same cores). The document then closes on its own
        // while the engine is handed on, and the engine's next call waits for that.
        layout.linkedPictures = engine_.LinkedPictures();
        layout.namedFaces = engine_.NamedFaces();
        engine_.ReleaseDocument();
    } catch (...) {
        FailInEngine();
    }
    LeaveEngine(nullptr);
    return layout;
}

ConversionResult ConversionJob::Run(const ConversionRequest& request, OutputSink& output, const std::atomic<bool>& cancel,
                                    ProgressSink* progress) {
    try {
        return Convert(request, output, cancel, progress);
    } catch (const std::bad_alloc&) {
        const std::string& inputName = request.inputName.empty() ? request.input : request.inputName;
        throw Error(ErrorKind::Resource, inputName + ": out of memory", Where{inputName});
    }
}

ConversionError StrictRefusal(const std::string& output, const WarningTally& warnings) {
    return ConversionError(output + " was not written (--strict): " + warnings.Sentence());
}

// How long the pages of a document may take to draw, from when its layout was read.
class DrawingClock {
public:
    DrawingClock(double seconds, std::string inputName) : seconds_(seconds), inputName_(std::move(inputName)) {}
    // Throws DrawingTimedOut past the bound.
    void Check() const {
        if (seconds_ <= 0) return;
        const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (taken <= seconds_) return;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", seconds_);
        throw DrawingTimedOut(inputName_ + ": drawing its pages took longer than " + limit + " seconds; not converted");
    }

private:
    double seconds_;
    std::string inputName_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

ConversionJob::Layout ConversionJob::ReadLayout(const ConversionRequest& request, const std::string& inputName,
                                                const std::string& layoutPath, const std::atomic<bool>& cancel) {
    Layout laid;
    laid.engine = LayOut(request, inputName, layoutPath, cancel);
    if (cancel.load()) throw ConversionCancelled();
    try {
        laid.pdf = std::make_unique<EnginePdf>(layoutPath);
    } catch (const PdfReadError& error) {
        throw ConversionError("the engine's layout of " + inputName + " cannot be read: " + error.what());
    }
    laid.position = OutputPositions(request.options.pageRange, laid.pdf->pageCount(), inputName);
    laid.path = layoutPath;
    laid.pdf->SetFormFieldsDrawn(!request.options.pdf.carriesFormFields());
    return laid;
}

int ConversionJob::DrawPages(const ConversionRequest& request, const std::string& inputName, Layout& laid,
                             PdfDocument& document, FontChoice& fonts, WarningSink& warnings, int levelBelow,
                             const std::atomic<bool>& cancel, ProgressSink* progress) {
    const DrawingClock clock(request.drawingSeconds, inputName);
    EnginePdf& pdf = *laid.pdf;
    const int pageCount = pdf.pageCount();
    // The document's pages follow those the PDF has (the documents before it in a merge).
    const int base = document.pageCount();
    std::vector<int> at(laid.position.size(), -1);
    for (std::size_t x = 0; x < at.size(); ++x)
        if (laid.position[x] >= 0) at[x] = base + laid.position[x];
    RenderContext context{fonts, &warnings, inputName};
    // The pages' pictures are recorded ahead on threads of their own while each is drawn.
    std::vector<int> drawn;
    for (int x = 0; x < pageCount; ++x)
        if (at[std::size_t(x)] >= 0) drawn.push_back(x);
    PageCaptures captures(laid.path, pdf, drawn, request.drawingThreads, inputName);
    int written = 0;
    for (std::size_t n = 0; n < drawn.size(); ++n) {
        if (cancel.load()) throw ConversionCancelled();
        clock.Check();
        const int x = drawn[n];
        const int index = at[std::size_t(x)];
        SetProgress(progress, Format("Converting... page %d of %d.", x + 1, pageCount), x + 1, pageCount);
        context.where.page = x + 1;
        PageCaptures::Capture captured;
        try {
            captured = captures.Take(n);
        } catch (const PdfReadError& error) {
            throw ConversionError("the engine's layout of " + inputName + " cannot be read: " + error.what());
        }
        // Outline items nest by level in document order.
        for (const OutlineHeading& h :
             ConvertPage(pdf, x, std::move(captured), document, context, request.options, inputName, warnings))
            document.AddHeading(h.title, h.level + levelBelow, index, h.top, h.left);
        ++written;
    }
    // The engine's structure and form fields, onto the pages drawn from its pages.
    document.AddLayout(laid.path, at);
    // Links inside the document, where both ends were converted.
    for (const PageLink& link : pdf.CollectDocumentLinks()) {
        const int source = at[std::size_t(link.page)];
        const int target = link.targetPage >= 0 && link.targetPage < pageCount ? at[std::size_t(link.targetPage)] : -1;
        if (source < 0 || target < 0) continue;
        document.AddPageJump(source, link.left, link.top, link.right, link.bottom, target, link.targetTop, link.targetLeft);
    }
    if (cancel.load()) throw ConversionCancelled();
    clock.Check();
    // Pictures linked to a place outside the document are never loaded: said by name, after
    // what the pages warned of.
    for (const std::string& link : laid.engine.linkedPictures) warnings.Warn(WarningKind::LinkedPicture, inputName, link);
    // Faces of the document laid out in others, where those set text of the pages drawn.
    for (const ReplacedFace& face : ReplacedFacesSetIn(laid.engine.namedFaces, captures.DrawnFamilies(), fonts_))
        warnings.Warn(WarningKind::FaceReplaced, inputName, face.Sentence());
    return written;
}

ConversionResult ConversionJob::Append(const ConversionRequest& request, PdfDocument& document, FontChoice& fonts,
                                       WarningSink& warnings, const std::atomic<bool>& cancel, ProgressSink* progress) {
    const std::string& inputName = request.inputName.empty() ? request.input : request.inputName;
    try {
        SetProgress(progress, Format("Parsing file %s's data.", inputName), 0, 0);
        std::optional<PrivateFolder> ownFolder;
        if (request.workFolder.empty()) ownFolder.emplace("layout.pdf");
        const std::string layoutPath = ownFolder ? ownFolder->file() : request.workFolder + "/layout.pdf";
        Layout laid = ReadLayout(request, inputName, layoutPath, cancel);
        ConversionResult result;
        result.documentPages = laid.pdf->pageCount();
        result.information = laid.engine.information;
        std::string title = laid.engine.information.title;
        if (title.empty()) title = std::filesystem::path(inputName).stem().string();
        if (title.empty()) title = inputName;
        document.AddHeading(title, 1, document.pageCount(), -1);
        result.pagesWritten = DrawPages(request, inputName, laid, document, fonts, warnings, 1, cancel, progress);
        return result;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Resource, inputName + ": out of memory", Where{inputName});
    }
}

ConversionResult ConversionJob::Convert(const ConversionRequest& request, OutputSink& output,
                                        const std::atomic<bool>& cancel, ProgressSink* progress) {
    const std::string& inputName = request.inputName.empty() ? request.input : request.inputName;
    SetProgress(progress, Format("Parsing file %s's data.", inputName), 0, 0);
    // What this document's pages skipped or could not draw (passed on to the run's sink).
    WarningTally documentWarnings(warnings_);

    // The layout goes with the folder it is kept in: the job's own, or the caller's.
    std::optional<PrivateFolder> ownFolder;
    if (request.workFolder.empty()) ownFolder.emplace("layout.pdf");
    const std::string layoutPath = ownFolder ? ownFolder->file() : request.workFolder + "/layout.pdf";
    Layout laid = ReadLayout(request, inputName, layoutPath, cancel);
    const PdfSettings& s = request.options.pdf;
    ConversionResult result;
    result.documentPages = laid.pdf->pageCount();
    result.information = laid.engine.information;
    {
        FontChoice fonts(fonts_);
        PdfDocument document(output, PdfDocument::OptionsFor(s, output.name()), fonts, &documentWarnings);
        result.pagesWritten = DrawPages(request, inputName, laid, document, fonts, documentWarnings, 0, cancel, progress);
        document.SetInfo(InfoFor(s, laid.engine.information, inputName));
        SetProgress(progress, "Save the output data.", result.documentPages, result.documentPages);
        document.Close();
    }
    // A PDF that --strict refuses is never committed.
    if (cancel.load()) throw ConversionCancelled();
    if (request.options.strict && documentWarnings.losses() > 0) throw StrictRefusal(output.name(), documentWarnings);
    output.Commit();
    result.warnings = documentWarnings;
    return result;
}

}  // namespace vantrel
