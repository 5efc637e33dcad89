// One conversion: a Word document through the engine into a PDF, page by page. The job
// does not know whether a window or a terminal drives it: progress goes to a sink, the
// cancel flag is read once per page, and failures are exceptions.
#pragma once

#include "errors.h"
#include "page_range.h"
#include "pdf_settings.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class EngineError;
class FontLibrary;
class WordClient;
struct DocumentFacts;
struct EngineLayout;
class WarningSink;

struct ConversionRequest {
    std::string input;
    std::string output;
    // Empty for all pages, else a page range such as "1,3,5-12".
    std::string pageRange;
    std::string documentPassword;
    bool replaceOutput = false;
    // The PDF is put on disk before it takes its name (a crash leaves the old file or the
    // whole new one); false for a PDF read back at once and removed.
    bool flushOutput = true;
    // The output lies in a private folder of the caller's that nobody else sees (such as a
    // service's request): written in place, with no temporary file and no rename (and not
    // flushed); a failed run removes it.
    bool outputIsPrivate = false;
    // A private folder of the caller's (made with PrivateFolder) for what the job keeps
    // while it runs (the engine's layout, left there to go with the folder); empty: the
    // job makes one of its own.
    std::string workFolder;
    // Anything skipped or not drawn fails the conversion (ConversionError) and no PDF is written.
    bool strict = false;
    // What messages call the input and the output (their paths when empty).
    std::string inputName, outputName;
    // What the user chose for the PDF. Empty document information takes the document's
    // own (for the creator, its last author).
    PdfSettings settings;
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

// A conversion that cannot go on, in plain words (the page it happened on included).
class ConversionError : public Error {
public:
    explicit ConversionError(const std::string& message, Where where = {})
        : Error(ErrorKind::Input, message, std::move(where)) {}
};

struct ConversionResult {
    int documentPages = 0;  // pages of the engine's layout
    int pagesWritten = 0;
};

class ConversionJob {
public:
    // fonts: the installed fonts, shared with other jobs.
    ConversionJob(WordClient& engine, FontLibrary& fonts, WarningSink* warnings);

    // Converts; the PDF appears only when complete. Throws Error: ConversionCancelled,
    // ConversionError, EngineError and OutputError (OutputExists when the output exists
    // and replaceOutput is false), and a Resource error when memory runs out; on every
    // throw no PDF and no temporary file is left.
    ConversionResult Run(const ConversionRequest& request, const std::atomic<bool>& cancel, ProgressSink* progress);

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
    ConversionResult Convert(const ConversionRequest& request, const std::atomic<bool>& cancel, ProgressSink* progress);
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
