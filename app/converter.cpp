/*
 * Turns documents and pictures into PDFs. Convert, Merge, Facts and LayOut hand a document to an
 * engine of the shared pool; Render draws metafiles itself and needs no engine. A document may
 * come as a path or as bytes, and bytes are first written into a private folder that has to last
 * as long as the engine uses the file. Merge and Render write through one PdfDocument, close it,
 * apply the strict rule and only then commit the output, so a refusal or an exception before that
 * point commits nothing.
 */
#include "converter.h"

#include "opaque_canvas.h"

#include "font_choice.h"
#include "input_check.h"
#include "metafile_kind.h"
#include "metafile_player.h"
#include "output_sink.h"
#include "pdf_document.h"
#include "pdf_page.h"
#include "pooled_conversion.h"
#include "private_folder.h"
#include "replaced_faces.h"
#include "render_context.h"
#include "word_client.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace vantrel {

namespace {

// Stands in when a caller passes no cancel flag, so the code below can hold a reference without
// testing for null. Being static, it outlives the references handed out.
const std::atomic<bool> kNeverCancelled{false};

const std::atomic<bool>& CancelOf(const std::atomic<bool>* cancel) { return cancel != nullptr ? *cancel : kNeverCancelled; }

// Returns a reference into the document, which has to outlive its use.
const std::string& NameOf(const DocumentSource& document) {
    return document.name.empty() ? document.path : document.name;
}

// A document kept in a private folder: "document" with the name's extension (it helps the
// engine tell the format), never a name the conversion's own files there take.
std::string StoredName(const DocumentSource& document) {
    // "report.docx" is stored as "document.docx", and a name without an extension as "document". A
    // document with its own path is not stored, so its name here is empty.
    return document.path.empty() ? "document" + std::filesystem::path(document.name).extension().string() : "";
}

// The document's file: its own, or its bytes written into a private folder made for them.
std::string FileOf(const DocumentSource& document, std::optional<PrivateFolder>& folder) {
    // The caller owns the folder and has to keep it while the file is in use. Convert and Merge
    // make it beforehand, because they need a work folder even for a document with a path; Facts
    // and LayOut leave it empty, so it is made here only for bytes.
    if (!document.path.empty()) return document.path;
    if (!folder) folder.emplace(StoredName(document));
    std::ofstream out(folder->file(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(document.bytes.data()), std::streamsize(document.bytes.size()));
    if (!out) throw OutputError("cannot store the document: the temporary folder is full");
    return folder->file();
}

// The document's format, looked at once: as the caller found it, or here.
DocumentFormat FormatOf(const DocumentSource& document, const std::string& file) {
    if (document.format) return *document.format;
    // Reads the file, so bytes have to be stored by FileOf before this is called. The problem is
    // worded to follow the document's name in the message.
    const DocumentCheck check = CheckDocument(file);
    if (!check.problem.empty()) throw EngineError(EngineError::Kind::NotADocument, NameOf(document) + " " + check.problem);
    return check.format;
}

// The page size of a picture: its frame, or, for a header without a usable frame, its
// bounds on the recording device.
bool PageSize(const ENHMETAHEADER& h, double& width, double& height) {
    // The frame is in 1/100 mm, 2540 to the inch, and a point is 1/72 inch: an A4 frame of 21000
    // by 29700 gives about 595.3 by 841.9 points.
    constexpr double kPointsPerHimetric = 72.0 / 2540.0;
    // The first operand is made a double before the subtraction, so extreme coordinates cannot
    // overflow the 32-bit integers of the header.
    width = (double(h.rclFrame.right) - h.rclFrame.left) * kPointsPerHimetric;
    height = (double(h.rclFrame.bottom) - h.rclFrame.top) * kPointsPerHimetric;
    // Both sides have to lie between 1 and 14400 points (200 inches), or the frame is passed over
    // as a whole.
    if (width > 1 && height > 1 && width < 14400 && height < 14400) return true;
    // The device sizes are divisors below; a header with a zero or negative one gives no size at
    // all.
    if (h.szlDevice.cx <= 0 || h.szlDevice.cy <= 0 || h.szlMillimeters.cx <= 0 || h.szlMillimeters.cy <= 0) return false;
    // Pixels times millimetres per pixel: bounds 960 pixels wide on a device of 1920 pixels and
    // 508 mm make 254 mm, or 720 points.
    width = (double(h.rclBounds.right) - h.rclBounds.left) * h.szlMillimeters.cx / h.szlDevice.cx * 72 / 25.4;
    height = (double(h.rclBounds.bottom) - h.rclBounds.top) * h.szlMillimeters.cy / h.szlDevice.cy * 72 / 25.4;
    return width > 1 && height > 1 && width < 14400 && height < 14400;
}

}  // namespace

// Returns an empty string on success, otherwise a phrase to put after the picture's name. The name
// is set before the first check, so the caller can report a failure with it.
std::string LoadPicture(const std::string& path, const std::string& name, PicturePage& page) {
    page.name = name.empty() ? path : name;
    page.document = std::make_unique<MetafileDocument>();
    std::string problem = InputProblem(path);
    if (!problem.empty()) return problem;
    const int kind = page.document->LoadFromFile(path.c_str());
    // The value carries the kind in its low bits and state flags beside them, so the kind is
    // masked out before it is compared.
    const int low = kind & kKindMask;
    if (kind & kStateCannotOpen) return "cannot be opened";
    if (low != kKindEmf && low != kKindWmf && low != kKindGzipEmf && low != kKindGzipWmf) return "is not a metafile";
    if (page.document->GetPageMetafile(0) == nullptr) return "is a damaged or too large metafile";
    if (!PageSize(page.document->GetPageMetafile(0)->header(), page.width, page.height))
        return "has no usable picture size";
    // Set only once the checks have passed. Render needs it to load the picture again, and takes a
    // non-empty path as leave to let the picture go.
    page.path = path;
    page.fonts = page.document->fonts();
    return {};
}

namespace {

// Threads that record pages ahead for one document: the cores the pool's engines leave
// each document (a service of two engines on four cores gives each two), up to four.
int DrawingThreadsFor(int engines) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1
    // thread. One engine on 16 cores gets 4, and three engines on 4 cores get 1 each.
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores / std::max(engines, 1), 1, 4);
}

}  // namespace

// Members are initialised in the order of their declaration, so drawingThreads_ has to be declared
// before pool_: it reads engines, which pool_ is then given by move.
Converter::Converter(EnginePoolOptions engines)
    : drawingThreads_(DrawingThreadsFor(engines.engines)), pool_(std::move(engines)) {}

Converter::~Converter() = default;

ConversionResult Converter::Convert(const DocumentSource& document, const ConversionOptions& options,
                                    OutputSink& output, const ConversionControl& control) {
    // The stored document and the engine's layout live in one private folder, which goes
    // with the result.
    auto folder = std::make_shared<std::optional<PrivateFolder>>();
    // Made before FileOf, so that there is a work folder even when the document has a path of its
    // own.
    folder->emplace(StoredName(document));
    ConversionRequest request;
    request.input = FileOf(document, *folder);
    request.inputName = NameOf(document);
    request.format = FormatOf(document, request.input);
    request.options = options;
    request.workFolder = (*folder)->path();
    request.drawingSeconds = control.drawingSeconds;
    request.drawingThreads = drawingThreads_;
    // The output is handed on whole: unlike Merge and Render, this method neither checks strict
    // nor commits by itself.
    ConversionResult result = ConvertWithPool(pool_, fonts_, control.warnings, request, output,
                                              CancelOf(control.cancel), control.progress);
    result.workFolder = std::move(folder);
    return result;
}

ConversionResult Converter::Merge(const std::vector<DocumentSource>& documents, const ConversionOptions& options,
                                  OutputSink& output, const ConversionControl& control) {
    // Also guards documents.front() below, which needs at least one document.
    if (documents.empty()) throw UsageError("nothing to merge: give the documents");
    const PdfSettings& pdf = options.pdf;
    const std::atomic<bool>& cancel = CancelOf(control.cancel);
    WarningTally warnings(control.warnings);
    ConversionResult merged;
    {
        // One FontChoice and one PdfDocument serve all the documents. Both are declared after
        // warnings, since the PDF keeps using it, and end with this block, before the output is
        // committed.
        FontChoice fonts(fonts_);
        PdfDocument document(output, PdfDocument::OptionsFor(pdf, output.name()), fonts, &warnings);
        DocumentFacts first;
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const DocumentSource& source = documents[i];
            std::optional<PrivateFolder> folder;
            // A new folder for each document, removed from scope at the end of its round, so the
            // work files of one do not meet those of the next.
            folder.emplace(StoredName(source));
            ConversionRequest request;
            request.input = FileOf(source, folder);
            request.inputName = NameOf(source);
            request.format = FormatOf(source, request.input);
            request.options = options;
            request.workFolder = folder->path();
            request.drawingSeconds = control.drawingSeconds;
            request.drawingThreads = drawingThreads_;
            const ConversionResult one = RunWithPool(pool_, fonts_, control.warnings, request, cancel, [&](ConversionJob& job) {
                return job.Append(request, document, fonts, warnings, cancel, control.progress);
            });
            // The first document's facts, with its name, supply the information of the merged PDF.
            if (i == 0) first = one.information;
            merged.documentPages += one.documentPages;
            merged.pagesWritten += one.pagesWritten;
        }
        document.SetInfo(InfoFor(pdf, first, NameOf(documents.front())));
        if (cancel.load()) throw ConversionCancelled();
        document.Close();
    }
    // Asked again after Close, so that a cancellation arriving during it still keeps the output
    // from being committed.
    if (cancel.load()) throw ConversionCancelled();
    // Judged over the whole merge, after Close, so a loss in one document refuses the combined
    // PDF.
    if (options.strict && warnings.losses() > 0) throw StrictRefusal(output.name(), warnings);
    output.Commit();
    merged.warnings = warnings;
    return merged;
}

ConversionResult Converter::Render(std::vector<PicturePage>& pictures, const ConversionOptions& options,
                                   OutputSink& output, const ConversionControl& control) {
    const PdfSettings& pdf = options.pdf;
    ConversionResult result;
    WarningTally warnings(control.warnings);
    {
        // The fonts shipped beside the pictures belong to this document.
        std::vector<std::string> ownFonts;
        for (const PicturePage& picture : pictures) ownFonts.insert(ownFonts.end(), picture.fonts.begin(), picture.fonts.end());
        FontChoice fonts(fonts_, ownFonts);
        PdfDocument document(output, PdfDocument::OptionsFor(pdf, output.name()), fonts, &warnings);
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            PicturePage& picture = pictures[k];
            if (control.progress != nullptr)
                control.progress->Progress("page " + std::to_string(k + 1) + " of " + std::to_string(pictures.size()),
                                           int(k + 1), int(pictures.size()));
            // An earlier call may have let the picture go at the end of its round. Only the
            // metafile is taken from the reload; size, name and fonts stay as first checked.
            if (!picture.document) {
                // Let go after it was checked: loaded again, as it was.
                PicturePage again;
                if (!LoadPicture(picture.path, picture.name, again).empty())
                    throw OutputError(picture.name + " could no longer be read as it was when it was checked");
                picture.document = std::move(again.document);
            }
            PdfPage& page = document.AddPage(picture.width, picture.height, picture.name);
            // A standalone picture's text that is one whole address is a link.
            page.SetLinksFromText(true);
            const RenderContext context{fonts, &warnings, Where{picture.name}, options.emfPlus};
            OpaqueCanvas flat(page);
            // The cast is needed because the two branches have different types, and the
            // conditional must yield a Canvas reference for both.
            Canvas& canvas = document.opaque() ? static_cast<Canvas&>(flat) : page;
            const PlayResult played = PlayPicture(*picture.document->GetPageMetafile(0), canvas, context);
            // Only a picture that has drawing records and painted none of them is worth a warning;
            // one without such records is blank by itself.
            if (played.drawingRecords > 0 && played.painted == 0) warnings.Warn(WarningKind::BlankPage, picture.name);
            page.Stamp(pdf.stamps, picture.name);
            // A picture without a path could not be loaded again, so it is kept.
            if (!picture.path.empty()) picture.document.reset();  // one picture held at a time
            ++result.pagesWritten;
        }
        DocumentInfo info = pdf.info;
        if (info.creator.empty()) info.creator = "Vantrel";
        document.SetInfo(info);
        document.Close();
    }
    if (options.strict && warnings.losses() > 0) throw StrictRefusal(output.name(), warnings);
    output.Commit();
    // Each picture makes exactly one page, so the two counts are equal.
    result.documentPages = result.pagesWritten;
    result.warnings = warnings;
    return result;
}

DocumentFacts Converter::Facts(const DocumentSource& document, const std::string& password,
                               const std::atomic<bool>* cancel) {
    std::optional<PrivateFolder> folder;
    const std::string file = FileOf(document, folder);
    DocumentFacts facts;
    WithPooledEngine(pool_, CancelOf(cancel), [&](WordClient& engine) {
        engine.CreateWorkingDocument(file, password, NameOf(document), document.format);
        // Assigned before the replaced faces are appended, as it overwrites the list. The faces
        // are asked for while the document is still open in the engine.
        facts = engine.ReadDocumentFacts();
        for (const ReplacedFace& face : ReplacedFaces(engine.NamedFaces(), fonts_))
            facts.replacedFaces.push_back(face.face + " laid out in " + face.standIn);
        engine.CloseDocument();
    });
    return facts;
}

void Converter::LayOut(const DocumentSource& document, const std::string& password, const std::string& pdfPath,
                       const std::atomic<bool>* cancel) {
    // Declared outside the callback, so a stored document lasts until the engine has closed it.
    // The engine writes pdfPath itself; no OutputSink or commit is involved.
    std::optional<PrivateFolder> folder;
    const std::string file = FileOf(document, folder);
    WithPooledEngine(pool_, CancelOf(cancel), [&](WordClient& engine) {
        engine.CreateWorkingDocument(file, password, NameOf(document), document.format);
        engine.ExportPdf(pdfPath);
        engine.CloseDocument();
    });
}

}  // namespace vantrel
