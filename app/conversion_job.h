// One conversion: a Word document through the engine into a PDF, page by page. The job
// does not know whether a window or a terminal drives it: progress goes to a sink, the
// cancel flag is read once per page, and failures are exceptions.
#pragma once

#include "conversion_options.h"
#include "document_signature.h"
#include "errors.h"
#include "page_range.h"
#include "warnings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

class EngineError;
class FontLibrary;
class OutputSink;
class WordClient;
struct DocumentFacts;
class EnginePdf;
class FontChoice;
class PdfDocument;

// What the engine's part gives besides the layout: the document's information, read while
// the engine wrote, and which pictures are linked to places outside the document, asked
// once the layout is written.
struct EngineLayout {
    DocumentFacts information;
    std::vector<std::string> linkedPictures;
    std::vector<std::string> namedFaces;  // the faces the document's font table names
};
class WarningSink;

// One document for a job: where it is, what it is called, and what is asked for it.
struct ConversionRequest {
    std::string input;
    // What messages call the input (its path when empty).
    std::string inputName;
    // The document's format as CheckDocument found it; when not known, the engine looks.
    std::optional<DocumentFormat> format;
    ConversionOptions options;
    // A private folder of the caller's (made with PrivateFolder) for what the job keeps
    // while it runs (the engine's layout, left there to go with the folder); empty: the
    // job makes one of its own.
    std::string workFolder;
    // How long drawing the pages may take (0: no bound).
    double drawingSeconds = 0;
    // Threads that record the pages' pictures ahead while each is drawn (1: none beside).
    int drawingThreads = 1;
};

// Told what the job is doing; called on the job's thread.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // text is the progress text; page counts the pages handled so far of pages.
    virtual void Progress(const std::string& text, int page, int pages) = 0;
};

// The run was cancelled: nothing was written.
class ConversionCancelled : public Error {
public:
    ConversionCancelled() : Error(ErrorKind::Cancelled, "cancelled") {}
};

// The pages took longer to draw than the request allowed: nothing was written.
class DrawingTimedOut : public Error {
public:
    explicit DrawingTimedOut(const std::string& message) : Error(ErrorKind::Resource, message) {}
};

// A conversion that cannot go on, in plain words (the page it happened on included).
class ConversionError : public Error {
public:
    explicit ConversionError(const std::string& message, Where where = {})
        : Error(ErrorKind::Input, message, std::move(where)) {}
};

// The document information the user chose, completed from the document's own.
DocumentInfo InfoFor(const DocumentInfo& chosen, const DocumentFacts& facts);
// The same for a PDF made with settings from the document called inputName (an accessible
// PDF without a title takes the file's name).
DocumentInfo InfoFor(const PdfSettings& settings, const DocumentFacts& facts, const std::string& inputName);
// The tags the engine's PDF must carry for them.
PdfTags TagsFor(const PdfSettings& settings);

// The error --strict makes of what a PDF skipped or could not draw: output was not written.
ConversionError StrictRefusal(const std::string& output, const WarningTally& warnings);

struct ConversionResult {
    int documentPages = 0;  // pages of the engine's layout
    int pagesWritten = 0;
    DocumentFacts information;  // the document's own, as the engine read it
    // What the document skipped or could not draw.
    WarningTally warnings;
    // The conversion's private folder (a document kept there, the engine's layout): it goes
    // when the last holder lets go, and a caller that answers first may keep it until then.
    std::shared_ptr<const void> workFolder;
};

class ConversionJob {
public:
    // fonts: the installed fonts, shared with other jobs.
    ConversionJob(WordClient& engine, FontLibrary& fonts, WarningSink* warnings);

    // Converts into output, which is committed only once the PDF is complete (and --strict
    // has nothing against it). Throws Error: ConversionCancelled, ConversionError,
    // EngineError and OutputError, and a Resource error when memory runs out; on every throw
    // output is left uncommitted and nothing of the job's is left.
    ConversionResult Run(const ConversionRequest& request, OutputSink& output, const std::atomic<bool>& cancel,
                         ProgressSink* progress);

    // One of several documents merged into one PDF: laid out, and its pages drawn into
    // document after those it has, under a top-level outline item named by its title (its
    // file name when it has none), its own items below it, its links inside it; what was
    // skipped goes to warnings. Throws as Run; document is then to be given up.
    ConversionResult Append(const ConversionRequest& request, PdfDocument& document, FontChoice& fonts,
                            WarningSink& warnings, const std::atomic<bool>& cancel, ProgressSink* progress);

    // Told once, on the job's thread, when the job needs its engine no more: with null
    // once the engine wrote its layout and answered what else the conversion asks (before
    // the pages are drawn: the engine may take the next document meanwhile), or with the
    // engine's error that ended its part. Not told at all when Run fails before the engine
    // is asked anything. Set before Run.
    using EngineDone = std::function<void(const EngineError* failure)>;
    void SetEngineDone(EngineDone done);

    // The latest progress text; may be read from another thread.
    std::string progressText() const;

private:
    ConversionResult Convert(const ConversionRequest& request, OutputSink& output, const std::atomic<bool>& cancel,
                             ProgressSink* progress);
    // The engine's layout as read back: its pages, where each goes (-1: left out by the page
    // range), and what the engine's part said besides.
    struct Layout {
        EngineLayout engine;
        std::unique_ptr<EnginePdf> pdf;
        std::vector<int> position;
        std::string path;  // the engine's PDF
    };
    Layout ReadLayout(const ConversionRequest& request, const std::string& inputName, const std::string& layoutPath,
                      const std::atomic<bool>& cancel);
    // Draws the pages the range keeps into document after the pages it has, their outline
    // items levelBelow levels down, links inside the document; says what was skipped to
    // warnings. Returns the pages written.
    int DrawPages(const ConversionRequest& request, const std::string& inputName, Layout& laid, PdfDocument& document,
                  FontChoice& fonts, WarningSink& warnings, int levelBelow, const std::atomic<bool>& cancel,
                  ProgressSink* progress);
    // The engine's part: the layout written at layoutPath, the document's information, and
    // the pictures linked to places outside the document; the engine is left before this
    // returns.
    EngineLayout LayOut(const ConversionRequest& request, const std::string& inputName, const std::string& layoutPath,
                        const std::atomic<bool>& cancel);
    void LeaveEngine(const EngineError* failure);
    [[noreturn]] void FailInEngine();
    void SetProgress(ProgressSink* sink, std::string text, int page, int pages);

    WordClient& engine_;
    EngineDone engineDone_;
    FontLibrary& fonts_;
    WarningSink* warnings_;
    mutable std::mutex mutex_;
    std::string progressText_;
};

}  // namespace vantrel
