// Conversion as a library: the one the front ends call. The command line, `vantrel serve`,
// the queue worker and the desktop application each read their own form of the options
// into ConversionOptions, hand over the document and an output sink, and show or answer
// what comes back; what a conversion does, and in what order, is decided here.
#pragma once

#include "conversion_job.h"
#include "document_signature.h"
#include "engine_pool.h"
#include "installed_fonts.h"
#include "metafile_document.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

class OutputSink;
class ProgressSink;
class WarningSink;

// A document to convert: a file, or bytes held in memory (an upload, a queued job's
// document), which are kept in a private folder for as long as the engine needs them.
struct DocumentSource {
    std::string path;
    std::span<const std::uint8_t> bytes;  // when path is empty
    // What messages call it (its path when empty). Bytes are kept as "document" with this
    // name's extension, never under the name itself.
    std::string name;
    // What CheckDocument found it to be, when the caller looked before (to say what is
    // wrong before any work starts); it is not looked at again.
    std::optional<DocumentFormat> format;
};

// A metafile (EMF, WMF, gzip-compressed either) loaded to be drawn on a page of its size.
struct PicturePage {
    std::string name;  // what messages call it
    // The picture; a page that has its path may let it go once it was checked: it is
    // loaded again when it is drawn, and let go after (a render holds one at a time).
    std::unique_ptr<MetafileDocument> document;
    std::string path;
    std::vector<std::string> fonts;  // the font files shipped beside it
    double width = 0;  // points
    double height = 0;
};

// Loads the picture of the file at path into page; empty when it loaded, else what is wrong
// with it, in words that follow its name ("is not a metafile").
std::string LoadPicture(const std::string& path, const std::string& name, PicturePage& page);

// How a caller follows and stops a conversion. Every member may be null.
struct ConversionControl {
    // Read between steps; it also cuts the engine's calls short.
    const std::atomic<bool>* cancel = nullptr;
    ProgressSink* progress = nullptr;
    // Hears each warning as it comes (a run's tally); the result holds the document's own.
    WarningSink* warnings = nullptr;
    // How long the pages may take to be drawn once the engine is done (0: no bound), for
    // front ends whose documents come from strangers: past it the conversion stops with
    // DrawingTimedOut.
    double drawingSeconds = 0;
};

class Converter {
public:
    // engines: the pool's size and how each engine runs.
    explicit Converter(EnginePoolOptions engines);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the document into output (committed once the PDF is complete) on an engine
    // of the pool: one that the document stopped is restarted, and the document tried once
    // more on a fresh one. Throws what ConversionJob::Run throws; a document that is not of
    // a format the engine opens gives EngineError (NotADocument) naming it.
    ConversionResult Convert(const DocumentSource& document, const ConversionOptions& options, OutputSink& output,
                             const ConversionControl& control);

    // Converts the documents into one PDF, in the order given (--merge): each document's
    // pages, links inside it and outline (under a top-level item per document), the stamped
    // lines numbering the pages through the whole PDF; the document information from the
    // options or the first document. The page range applies to each document. A document
    // that fails fails the whole (nothing committed). Throws what Convert throws.
    ConversionResult Merge(const std::vector<DocumentSource>& documents, const ConversionOptions& options,
                           OutputSink& output, const ConversionControl& control);

    // Draws each picture on a page of its own, the size of its picture frame, in the order
    // given, into output (committed unless --strict refuses it). Progress is told per page.
    // Throws Error.
    ConversionResult Render(std::vector<PicturePage>& pictures, const ConversionOptions& options, OutputSink& output,
                            const ConversionControl& control);

    // The document's information and the page count of the engine's layout. Throws
    // EngineError.
    DocumentFacts Facts(const DocumentSource& document, const std::string& password, const std::atomic<bool>* cancel);

    // The engine's own PDF of the document at pdfPath (for recording its pages). Throws
    // EngineError.
    void LayOut(const DocumentSource& document, const std::string& password, const std::string& pdfPath,
                const std::atomic<bool>* cancel);

    EnginePool& engines() { return pool_; }
    FontLibrary& fonts() { return fonts_; }

private:
    int drawingThreads_;  // for each document (see DrawingThreadsFor)
    EnginePool pool_;
    FontLibrary fonts_;
};

}  // namespace vantrel
