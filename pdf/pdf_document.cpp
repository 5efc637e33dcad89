/*
 * Builds a PDF through PoDoFo's streamed document and passes the result to a finishing step. Pages
 * are added one at a time, and a new page finishes the one before it. Jumps and headings are only
 * collected along the way, because they may point at pages not made yet; closing turns them into
 * links and outline items, plans the signature and finishes the fonts. The library writes a plain
 * document to a scratch, from which the finishing pass fills the sink. Fonts, patterns, images and
 * graphics states are cached per document, so repeated use shares one object.
 */
#include "pdf_internals.h"

#include <openssl/sha.h>

#include "finishing_pass.h"
#include "output_sink.h"
#include "scratch_output.h"
#include "signature_plan.h"
#include "command_line.h"

#include <ctime>
#include "dib_image.h"
#include "pdf_security.h"
#include "pdf_text.h"
#include "pending_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>

namespace vantrel {

namespace {

constexpr const char* kProducer = "Vantrel " VANTREL_VERSION;

// The numbers follow GDI's hatch styles, where 5 is the diagonal cross; a number outside 0 to 5
// gets that pattern too instead of failing.
PoDoFo::EPdfTilingPatternType HatchPattern(int hatch) {
    switch (hatch) {
        case 0: return PoDoFo::ePdfTilingPatternType_Horizontal;
        case 1: return PoDoFo::ePdfTilingPatternType_Vertical;
        case 2: return PoDoFo::ePdfTilingPatternType_FDiagonal;
        case 3: return PoDoFo::ePdfTilingPatternType_BDiagonal;
        case 4: return PoDoFo::ePdfTilingPatternType_Cross;
        default: return PoDoFo::ePdfTilingPatternType_DiagCross;
    }
}

// A tile's pixels at scale points each: the pattern's matrix (pattern space to the page).
// An image tile is drawn downwards from its origin (PoDoFo's cell is "w 0 0 -h 0 0 cm"),
// as our pages draw; the pattern's space is the page's default one, upwards: flipped back
// so that the picture's first row is its top.
void ScaleTiles(PoDoFo::PdfTilingPattern& pattern, double scale, bool image) {
    // The negated test also turns away NaN. A hatch at scale 1 needs no matrix, but an image tile
    // does even then, for the flip. An image at 0.75 gets [0.75 0 0 -0.75 0 0], a hatch at 2 gets
    // [2 0 0 2 0 0].
    if (!(scale > 0) || (scale == 1.0 && !image)) return;
    PoDoFo::PdfArray matrix;
    for (double v : {scale, 0.0, 0.0, image ? -scale : scale, 0.0, 0.0}) matrix.push_back(PoDoFo::PdfVariant(v));
    pattern.GetObject()->GetDictionary().AddKey(PoDoFo::PdfName("Matrix"), matrix);
}

// A form XObject whose resources are an object of their own: a form's dictionary is
// written when its stream begins, before its drawing names the fonts it uses.
class AppearanceForm : public PoDoFo::PdfXObject {
public:
    AppearanceForm(const PoDoFo::PdfRect& box, PoDoFo::PdfDocument* document) : PdfXObject(box, document) {
        // The document's object list owns this object; the class only points at it, and the form's
        // dictionary holds no more than a reference, which stays right however much is added
        // later.
        resources_ = document->GetObjects()->CreateObject(PoDoFo::PdfDictionary());
        resources_->GetDictionary().AddKey(PoDoFo::PdfName("ProcSet"), PoDoFo::PdfCanvas::GetProcSet());
        GetObject()->GetDictionary().AddKey(PoDoFo::PdfName("Resources"), resources_->Reference());
    }
    // A painter drawing on this form asks here for the place to register its fonts, so they land
    // in the separate object and not in the form's own dictionary.
    PoDoFo::PdfObject* GetResources() const override { return resources_; }

private:
    PoDoFo::PdfObject* resources_ = nullptr;
};

}  // namespace

// The caller passes the errno it saved, since later calls could overwrite it. Errors of the file
// and device kind are explained by that system error where there is one; with 0 they read "write
// error". Other codes are given by their library number, so a message can still be traced.
std::string DescribeLibraryError(const PoDoFo::PdfError& error, int systemError) {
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

namespace {

// A PDF of up to this size is held in memory while it is made (and rewritten there, into
// object streams); a larger one goes to an enciphered scratch file.
constexpr std::size_t kHeldBytes = std::size_t(64) << 20;

// An empty path yields no sink, and the constructor then makes a document whose bytes are kept
// nowhere.
std::unique_ptr<OutputSink> OwnOutput(const std::string& path, const std::string& name) {
    if (path.empty()) return nullptr;
    return std::make_unique<InPlaceOutput>(path, name);
}

}  // namespace

PdfDocument::PdfDocument(const std::string& path, Options options, FontChoice& fonts, WarningSink* warnings)
    : PdfDocument(OwnOutput(path, options.displayName), nullptr, options, fonts, warnings) {}

PdfDocument::PdfDocument(OutputSink& sink, Options options, FontChoice& fonts, WarningSink* warnings)
    : PdfDocument(nullptr, &sink, std::move(options), fonts, warnings) {}

// Both public constructors end here. At most one of own and sink is set: an owned sink is
// committed by Close, while a caller's sink is only written to and must outlive the document's use
// of it.
PdfDocument::PdfDocument(std::unique_ptr<OutputSink> own, OutputSink* sink, Options options, FontChoice& fonts,
                         WarningSink* warnings)
    : impl_(std::make_unique<Impl>(std::move(options), fonts, warnings)) {
    Impl& d = *impl_;
    // Universal access implies tagging, so code further on can test tagged alone.
    d.options.tagged = d.options.tagged || d.options.universalAccess;
    d.ownSink = std::move(own);
    d.sink = d.ownSink ? d.ownSink.get() : sink;
    d.Guard([&] {
        using namespace PoDoFo;
        // The library writes its errors to standard error unless told not to; ours are reported
        // as errors of ours.
        static std::once_flag quiet;
        // The two switches are global to the library, so they are set once for the process,
        // however many documents are made and on whichever threads.
        std::call_once(quiet, [] {
            PdfError::EnableDebug(false);
            PdfError::EnableLogging(false);
        });
        if (!d.options.clock) d.options.clock = LocalTimeNow;
        // A signer with a validity problem brings a warning only; the document is still made and
        // signed.
        if (d.options.signature.signer)
            if (const std::string problem = d.options.signature.signer->validityProblem(); !problem.empty())
                d.Warn(WarningKind::SignerNotValid, d.outputName(), problem);
        // PoDoFo makes the document unencrypted in a scratch of ours, which sees a failed
        // write (a full disk; the library does not check); the finishing pass writes the file
        // from there, encrypted where asked. Without a sink the document goes nowhere.
        const SecuritySettings& security = d.options.security;
        if (d.sink == nullptr) {
            d.device = std::make_unique<PdfOutputDevice>();
        } else {
            // Three layers, each holding a pointer to the one before: the device writes to the
            // stream, and the stream to the scratch. They have to be taken down in the reverse
            // order.
            d.scratch = std::make_unique<ScratchOutput>(kHeldBytes);
            d.scratchStream = std::make_unique<std::ostream>(d.scratch.get());
            d.device = std::make_unique<PdfOutputDevice>(d.scratchStream.get());
        }
        // The version is fixed when the document starts, before any encryption happens, so it must
        // already suit the algorithm the finishing pass will use.
        const EPdfVersion version =
            security.encrypt ? static_cast<EPdfVersion>(PdfVersionFor(security.algorithm)) : ePdfVersion_1_6;
        d.document = std::make_unique<PdfStreamedDocument>(d.device.get(), version, nullptr, ePdfWriteMode_Compact);
        d.document->GetInfo()->SetProducer(PdfString(kProducer));
    });
}

// Destroying a document does not close it: without a call to Close the finishing pass never runs
// and an owned sink is never committed.
PdfDocument::~PdfDocument() {
    Impl& d = *impl_;
    // A page still open (an error broke off the run) is finished before its painter goes.
    if (d.page) {
        // An exception leaving a destructor would end the program, so a library error while
        // finishing the broken page is dropped.
        try {
            d.page->impl_->Finish();
        } catch (const PoDoFo::PdfError&) {
        }
        d.page.reset();
    }
    // The document may still write to its device: it goes first.
    d.document.reset();
    // The device goes while the scratch and its stream still exist, as they belong to the Impl,
    // which is destroyed after this body.
    d.device.reset();
}

// The returned reference holds only until the next AddPage or Close, since both finish and destroy
// the open page. The size is in points.
PdfPage& PdfDocument::AddPage(double width, double height, const std::string& source) {
    Impl& d = *impl_;
    d.Guard([&] {
        d.FinishPage();
        PoDoFo::PdfPage* page = d.document->GetPagesTree()->CreatePage(PoDoFo::PdfRect(0, 0, width, height));
        // The page count is passed before it is raised, so pages are numbered from 0: the first
        // page gets 0, the second 1.
        d.page.reset(new PdfPage(std::make_unique<PdfPage::Impl>(d, page, d.pages, width, height, source)));
        d.page->impl_->painter.SetPage(page);
    });
    // Entry i is the height of page i. Jumps and headings need it to turn distances from the top
    // into PDF coordinates, so it must grow in step with the page count.
    d.pageHeights.push_back(height);
    ++d.pages;
    return *d.page;
}

int PdfDocument::pageCount() const { return impl_->pages; }

void PdfDocument::Impl::FinishPage() {
    if (!page) return;
    page->impl_->Finish();
    page.reset();
}

// Pages count from 0 and distances run down from the top of the page. Nothing is checked here, as
// the target page may come later; Close leaves out jumps whose source or target does not exist by
// then. A negative targetTop means the top of the page.
void PdfDocument::AddPageJump(int page, double left, double top, double right, double bottom, int targetPage,
                              double targetTop, double targetLeft) {
    impl_->jumps.push_back(Impl::PageJump{page, left, top, right, bottom, targetPage, targetTop, targetLeft});
}

void PdfDocument::AddHeading(const std::string& title, int level, int page, double top, double left) {
    // Levels start at 1, so 0 or a negative level is raised to 1 and becomes a top item.
    impl_->headings.push_back(Impl::Heading{title, std::max(1, level), page, top, left});
}

void PdfDocument::SetInfo(const DocumentInfo& info) {
    impl_->Guard([&] {
        PoDoFo::PdfInfo* pdfInfo = impl_->document->GetInfo();
        pdfInfo->SetCreator(PdfTextString(info.creator));
        pdfInfo->SetAuthor(PdfTextString(info.author));
        pdfInfo->SetTitle(PdfTextString(info.title));
        pdfInfo->SetSubject(PdfTextString(info.subject));
        pdfInfo->SetKeywords(PdfTextString(info.keywords));
    });
}

// The clock is not taken from the settings; the constructor fills in local time when none is set.
PdfDocument::Options PdfDocument::OptionsFor(const PdfSettings& s, std::string displayName) {
    Options options;
    options.displayName = std::move(displayName);
    options.embedFonts = s.embedFonts;
    options.security = s.security;
    options.archivePart = s.archivePart;
    options.signature = s.signature;
    options.tagged = s.tagged || s.universalAccess;
    options.universalAccess = s.universalAccess;
    options.formFields = s.carriesFormFields();
    return options;
}

void PdfDocument::AddLayout(const std::string& path, std::vector<int> pageMap) {
    impl_->layouts.Add(path, std::move(pageMap));
}

bool PdfDocument::opaque() const { return impl_->options.archivePart == 1; }

// The order matters: links need all pages, the stamp may still use fonts, and fonts must be
// finished before the library closes the document. A second call returns at once, because closed
// is set as soon as the library is done, before the finishing pass.
void PdfDocument::Close() {
    impl_->Guard([&] {
        Impl& d = *impl_;
        if (d.closed) return;
        d.FinishPage();
        d.WriteJumpsAndHeadings();
        // This local must live until FinishPdf returns, as the finishing plan only points at it.
        const std::optional<SignaturePlan> signature = PlanSignature();
        d.FinishFonts();
        d.document->Close();
        d.closed = true;
        if (d.sink == nullptr) return;
        // Bytes still buffered in the stream have to reach the scratch before the finishing pass
        // reads it.
        d.scratchStream->flush();
        FinishingPlan plan;
        plan.security = d.options.security;
        plan.archivePart = d.options.archivePart;
        plan.signature = signature ? &*signature : nullptr;
        plan.layouts = d.layouts.HasWork() ? &d.layouts : nullptr;
        plan.tagged = d.options.tagged;
        plan.written = &d.markedIdentifiers;
        plan.universalAccess = d.options.universalAccess;
        FinishPdf(*d.scratch, plan, *d.sink, d.outputName());
        // Reached only when FinishPdf has returned normally; if it throws, the owned output stays
        // uncommitted.
        if (d.ownSink) d.ownSink->Commit();
    });
}

// Gives nothing without a signer. An invisible signature gets only its texts and time; a visible
// one also gets a page, a rectangle and a drawn stamp. It has to run while the document is open,
// since the stamp adds objects to it.
std::optional<SignaturePlan> PdfDocument::PlanSignature() {
    Impl& d = *impl_;
    const SignatureSettings& s = d.options.signature;
    if (!s.signer) return std::nullopt;
    SignaturePlan plan;
    // A borrowed pointer: the signer stays owned by the document's options.
    plan.signer = s.signer.get();
    plan.reason = s.reason;
    plan.location = s.location;
    plan.contact = s.contact;
    // One reading of the clock feeds both texts, so the date in the signature and the date on the
    // stamp agree to the second. Both are in UTC, hence the fixed +00'00' offset.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32], shown[32];
    std::strftime(when, sizeof when, "D:%Y%m%d%H%M%S+00'00'", &utc);
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S UTC", &utc);
    plan.when = when;
    if (!s.visible) return plan;
    // The page is counted from 1 as the user gives it. It can be checked only now, when the number
    // of pages is final; in a document of 3 pages, 1 to 3 pass and become 0 to 2.
    if (s.page < 1 || s.page > d.pages)
        throw UsageError("--sign-visible puts the signature on page " + std::to_string(s.page) + ", but " + d.outputName() +
                         " has " + std::to_string(d.pages) + (d.pages == 1 ? " page" : " pages"));
    plan.page = s.page - 1;
    // The rectangle is kept as two corners, not as a corner and a size: x 50 with width 200 gives
    // 50 and 250.
    plan.rect[0] = s.x;
    plan.rect[1] = s.y;
    plan.rect[2] = s.x + s.width;
    plan.rect[3] = s.y + s.height;
    // The stamp is a form of its own, drawn as a page of the signature's size.
    AppearanceForm form(PoDoFo::PdfRect(0, 0, s.width, s.height), d.document.get());
    // This page has no PDF page behind it, so it adds nothing to the page count; its painter is
    // pointed at the form instead.
    PdfPage stamp(std::make_unique<PdfPage::Impl>(d, nullptr, plan.page, s.width, s.height, "the signature"));
    stamp.impl_->painter.SetPage(&form);
    std::vector<std::string> lines{"Digitally signed by " + s.signer->name(), "Date: " + std::string(shown)};
    if (!s.reason.empty()) lines.push_back("Reason: " + s.reason);
    if (!s.location.empty()) lines.push_back("Location: " + s.location);
    stamp.StampBox(lines);
    stamp.impl_->Finish();
    // Only the object number leaves this function. The finishing pass works on the written file,
    // where the form is found by number and not by pointer.
    plan.appearance = int(form.GetObject()->Reference().ObjectNumber());
    return plan;
}

void PdfDocument::Impl::WriteJumpsAndHeadings() {
    using namespace PoDoFo;
    // The view keeps its zoom and shows the target from its top (or the page's top) and left.
    auto destination = [&](int pageNumber, double top, double left) {
        // PDF measures upwards from the bottom edge, the collected positions downwards from the
        // top. On a page 842 high, a top of 100 becomes y 742, and a top of -1 becomes 842. A left
        // that is negative, infinite or NaN becomes 0.
        PoDoFo::PdfPage* target = document->GetPage(pageNumber);
        const double height = pageHeights[std::size_t(pageNumber)];
        const double y = top < 0 ? height : height - top;
        return PdfDestination(target, std::isfinite(left) && left > 0 ? left : 0.0, y, 0.0);
    };
    for (const PageJump& j : jumps) {
        if (j.sourcePage < 0 || j.sourcePage >= pages || j.targetPage < 0 || j.targetPage >= pages) continue;
        PoDoFo::PdfPage* source = document->GetPage(j.sourcePage);
        const double height = pageHeights[std::size_t(j.sourcePage)];
        // PdfRect takes the lower left corner and a size. On a page 842 high, a link from top 100
        // to bottom 120 starts at y 722 and is 20 high.
        PdfAnnotation* link = source->CreateAnnotation(
            ePdfAnnotation_Link, PdfRect(j.left, height - j.bottom, j.right - j.left, j.bottom - j.top));
        link->SetDestination(destination(j.targetPage, j.targetTop, j.targetLeft));
        link->SetBorderStyle(0.0, 0.0, 0.0);
        link->SetColor(0.0, 0.0, 0.0);
    }
    jumps.clear();
    if (headings.empty()) return;
    PdfOutlines* root = document->GetOutlines(true);
    // The last item made at each level; an item goes under the nearest shallower one.
    std::vector<std::pair<int, PdfOutlineItem*>> open;
    PdfOutlineItem* lastTop = nullptr;
    PdfOutlineItem* rootLast = root->Last();
    // Levels 1, 2, 2, 1, 3 show the nesting: both 2s go under the first 1, in order; the second 1
    // clears the stack and follows the first at the top; the 3 goes directly under it, though no
    // level 2 lies between.
    for (const Heading& h : headings) {
        // A heading on a missing page is left out before it touches the stack, so deeper headings
        // after it hang from the last one that was kept.
        if (h.page < 0 || h.page >= pages) continue;
        while (!open.empty() && open.back().first >= h.level) open.pop_back();
        const PdfString title = PdfTextString(h.title);
        PdfOutlineItem* item = nullptr;
        if (open.empty()) {
            // The first top item follows whatever the outline already holds; later ones follow the
            // last top item made here, which keeps the order of the headings.
            PdfOutlineItem* after = lastTop != nullptr ? lastTop : rootLast;
            item = after == nullptr ? root->CreateChild(title, destination(h.page, h.top, h.left))
                                    : after->CreateNext(title, destination(h.page, h.top, h.left));
            lastTop = item;
        } else {
            PdfOutlineItem* parent = open.back().second;
            PdfOutlineItem* last = parent->Last();
            item = last == nullptr ? parent->CreateChild(title, destination(h.page, h.top, h.left))
                                   : last->CreateNext(title, destination(h.page, h.top, h.left));
        }
        open.emplace_back(h.level, item);
    }
    headings.clear();
}

// May return null, when neither the face nor the substitute can be used. That result is cached as
// well, so callers must be ready for it each time they ask for the face.
PoDoFo::PdfFont* PdfDocument::Impl::WinAnsiFontFor(const std::string& fontFile) {
    using namespace PoDoFo;
    for (const FontEntry& entry : fontCache)
        if (entry.file == fontFile) return entry.font;
    auto create = [&](const std::string& fontPath) -> PdfFont* {
        // PoDoFo reads TrueType faces; other formats are named with Arial's substitute.
        if (fontPath.empty() || !IsTrueTypeFile(fontPath)) return nullptr;
        const std::string name = std::filesystem::path(fontPath).stem().string();
        return document->CreateFont(name.c_str(), false, false, false, PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                    PdfFontCache::eFontCreationFlags_None, false, fontPath.c_str());
    };
    PdfFont* font = nullptr;
    try {
        font = create(fontFile);
    } catch (const PdfError&) {
        font = nullptr;
    }
    if (font == nullptr) {
        // A face the library cannot use is drawn with Arial's substitute, cached under the
        // face asked for so that the failure is not repeated.
        const std::string& arial = fonts.stampFile();
        try {
            // When the face asked for is the substitute itself, it has just failed, and a second
            // try is skipped.
            if (arial != fontFile) font = create(arial);
        } catch (const PdfError&) {
            font = nullptr;
        }
    }
    fontCache.push_back(FontEntry{fontFile, font});
    return font;
}

// A miss stores an entry, null if the face cannot be embedded, and then calls itself to answer
// from the map. With fallback, a null entry leads on to Arial's substitute; that call passes
// false, so the recursion ends there even if the substitute fails too.
EmbeddedFont* PdfDocument::Impl::EmbeddedFontFor(const std::string& face, bool fallback) {
    auto known = embeddedFonts.find(face);
    if (known != embeddedFonts.end()) {
        if (known->second || !fallback) return known->second.get();
        const std::string& arial = fonts.stampFile();
        return arial != face ? EmbeddedFontFor(arial, false) : nullptr;
    }
    std::shared_ptr<const FontProgram> program = fonts.Program(face);
    if (!program && !face.empty() && IsEmbeddableFontFile(face)) program = FontProgram::ReadFile(face);
    std::unique_ptr<EmbeddedFont> font;
    // The number comes from the map's size before this entry goes in: the first face is VF1. Faces
    // that failed are counted as well, so numbers may be skipped but are not repeated.
    if (program)
        font = std::make_unique<EmbeddedFont>(std::move(program), *document->GetObjects(),
                                              "VF" + std::to_string(embeddedFonts.size() + 1));
    embeddedFonts.emplace(face, std::move(font));
    return EmbeddedFontFor(face, fallback);
}

// Runs after the last text is drawn, the signature's stamp included, and before the document
// closes. Faces that could not be embedded have null entries and are passed over.
void PdfDocument::Impl::FinishFonts() {
    for (auto& [face, font] : embeddedFonts)
        if (font) font->Finish(*document->GetObjects());
}

const PoDoFo::PdfTilingPattern* PdfDocument::Impl::HatchFor(const FillStyle& fill) {
    // The background counts only for an opaque hatch, so transparent hatches that differ in
    // background alone share one pattern.
    for (const HatchEntry& entry : hatches)
        if (entry.hatch == fill.hatch && entry.color == fill.color && entry.opaque == fill.opaqueBackground &&
            (!fill.opaqueBackground || entry.background == fill.background) && entry.scale == fill.tileScale)
            return entry.pattern.get();
    // A COLORREF holds red in its lowest byte, then green, then blue: 0x0080FF splits into 255,
    // 128 and 0, given to the library as 1.0, about 0.5 and 0.0.
    const COLORREF c = fill.color, b = fill.background;
    auto pattern = std::make_unique<PoDoFo::PdfTilingPattern>(
        HatchPattern(fill.hatch), (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0,
        fill.opaqueBackground, (b & 0xFF) / 255.0, ((b >> 8) & 0xFF) / 255.0, ((b >> 16) & 0xFF) / 255.0, 0.0, 0.0,
        nullptr, document.get());
    ScaleTiles(*pattern, fill.tileScale, false);
    hatches.push_back(
        HatchEntry{fill.hatch, fill.color, fill.opaqueBackground, fill.background, fill.tileScale, std::move(pattern)});
    // The vector may move its entries as it grows, but each pattern sits behind its own pointer,
    // so pointers returned earlier stay valid.
    return hatches.back().pattern.get();
}

const PoDoFo::PdfTilingPattern* PdfDocument::Impl::PatternFor(const std::shared_ptr<const DibImage>& tile,
                                                              double scale) {
    // Tiles are matched by identity, not by content. The entry shares ownership of its tile, so
    // the address cannot be taken by another picture while the pattern is cached.
    for (const PatternEntry& entry : patterns)
        if (entry.tile == tile && entry.scale == scale) return entry.pattern.get();
    std::unique_ptr<PoDoFo::PdfImage> softMask;
    // Alpha is not kept for a tile, so no soft mask is made. A tile that yields no image gives
    // null and is not cached.
    std::unique_ptr<PoDoFo::PdfImage> image = MakeImage(*tile, false, softMask);
    if (!image) return nullptr;
    auto pattern = std::make_unique<PoDoFo::PdfTilingPattern>(PoDoFo::ePdfTilingPatternType_Image, 0.0, 0.0, 0.0, false,
                                                              0.0, 0.0, 0.0, 0.0, 0.0, image.get(), document.get());
    ScaleTiles(*pattern, scale, true);
    patterns.push_back(PatternEntry{tile, scale, std::move(pattern)});
    return patterns.back().pattern.get();
}

// Returns null when the pixel data is too short for the size. The mask is a separate image handed
// back through softMask, for the caller to keep beside the picture.
std::unique_ptr<PoDoFo::PdfImage> PdfDocument::Impl::MakeImage(const DibImage& image, bool keepAlpha,
                                                               std::unique_ptr<PoDoFo::PdfImage>& softMask) {
    using namespace PoDoFo;
    auto picture = std::make_unique<PdfImage>(document.get());
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    // The picture's alpha, one byte a pixel, as its soft mask.
    auto attachMask = [&](const char* alpha) {
        softMask = std::make_unique<PdfImage>(document.get());
        softMask->SetImageColorSpace(ePdfColorSpace_DeviceGray);
        PdfMemoryInputStream alphaStream(alpha, static_cast<pdf_long>(pixels));
        softMask->SetImageData(unsigned(image.width), unsigned(image.height), 8, &alphaStream);
        picture->SetImageSoftmask(softMask.get());
    };
    if (!image.encoded.empty()) {
        picture->LoadFromJpegData(image.encoded.data(), static_cast<pdf_long>(image.encoded.size()));
        // A JPEG picture's alpha comes beside its bytes.
        if (keepAlpha && pixels > 0 && image.sourceAlpha.size() >= pixels)
            attachMask(reinterpret_cast<const char*>(image.sourceAlpha.data()));
        return picture;
    }
    // Checked after the JPEG case, which needs no pixels. A 2 by 2 picture must have 16 bytes
    // here, even when its colours come compressed, because its alpha is read from these pixels.
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() < pixels * 4) return nullptr;
    std::string alpha;
    if (keepAlpha) {
        alpha.resize(pixels);
        // Alpha is the fourth byte of each pixel: for a 2 by 2 picture, offsets 3, 7, 11 and 15.
        for (std::size_t i = 0; i < pixels; ++i) alpha[i] = static_cast<char>(image.rgba[4 * i + 3]);
    }
    if (!image.flate.empty()) {
        // Colours compressed already, as the picture's source held them: stored as they are.
        picture->SetImageColorSpace(image.flateComponents == 1 ? ePdfColorSpace_DeviceGray : ePdfColorSpace_DeviceRGB);
        // The raw call below stores the bytes untouched and names no filter, so without this key a
        // reader would take compressed data for plain samples.
        picture->GetObject()->GetDictionary().AddKey(PdfName::KeyFilter, PdfName("FlateDecode"));
        PdfMemoryInputStream flateStream(reinterpret_cast<const char*>(image.flate.data()),
                                         static_cast<pdf_long>(image.flate.size()));
        picture->SetImageDataRaw(unsigned(image.width), unsigned(image.height), 8, &flateStream);
    } else {
        std::string rgb(pixels * 3, '\0');
        for (std::size_t i = 0; i < pixels; ++i) {
            rgb[3 * i] = static_cast<char>(image.rgba[4 * i]);
            rgb[3 * i + 1] = static_cast<char>(image.rgba[4 * i + 1]);
            rgb[3 * i + 2] = static_cast<char>(image.rgba[4 * i + 2]);
        }
        picture->SetImageColorSpace(ePdfColorSpace_DeviceRGB);
        PdfMemoryInputStream rgbStream(rgb.data(), static_cast<pdf_long>(rgb.size()));
        picture->SetImageData(unsigned(image.width), unsigned(image.height), 8, &rgbStream);
    }
    if (keepAlpha) attachMask(alpha.data());
    return picture;
}

PoDoFo::PdfImage* PdfDocument::Impl::ImageFor(const DibImage& image, bool keepAlpha,
                                               const std::optional<COLORREF>& key) {
    // The digest covers every byte that goes into the image: two pictures share an image
    // only when they would make the same one.
    const std::vector<std::uint8_t>& bytes = !image.encoded.empty() ? image.encoded : image.rgba;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string name(reinterpret_cast<const char*>(digest), sizeof digest);
    if (!image.encoded.empty() && keepAlpha) {
        // A JPEG picture's mask comes beside its bytes: it is part of what the image holds.
        SHA256(image.sourceAlpha.data(), image.sourceAlpha.size(), digest);
        name.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    // Size and options complete the key, since the same bytes can make different images: 64 bytes
    // are a picture of 2 by 8 or of 4 by 4. After the digest, a 640 by 480 picture with alpha ends
    // in "640x480ap", one without alpha but with a pure red key in "640x480pk255".
    name += std::to_string(image.width) + "x" + std::to_string(image.height) + (keepAlpha ? "a" : "") +
            (image.encoded.empty() ? "p" : "j") + (key ? "k" + std::to_string(*key & 0xFFFFFF) : "");
    auto known = images.find(name);
    if (known != images.end()) return known->second.image.get();
    ImageEntry entry;
    entry.image = MakeImage(image, keepAlpha, entry.softMask);
    if (!entry.image) return nullptr;
    // The key colour is unpacked with red lowest. The tolerance is 0, so only samples of exactly
    // that colour become transparent.
    if (key) entry.image->SetImageChromaKeyMask(*key & 0xFF, (*key >> 8) & 0xFF, (*key >> 16) & 0xFF, 0);
    return images.emplace(std::move(name), std::move(entry)).first->second.image.get();
}

PoDoFo::PdfExtGState* PdfDocument::Impl::Difference() {
    if (!difference) {
        difference = std::make_unique<PoDoFo::PdfExtGState>(document.get());
        difference->SetBlendMode("Difference");
    }
    return difference.get();
}

PoDoFo::PdfExtGState* PdfDocument::Impl::Opacity(std::uint8_t fill, std::uint8_t stroke) {
    // Both values fit in one key, with the fill in the upper byte: fill 128 and stroke 255 give
    // 128 * 256 + 255 = 33023. The reference lets a new state be stored straight into its slot in
    // the map.
    std::unique_ptr<PoDoFo::PdfExtGState>& state = opacities[int(fill) << 8 | stroke];
    if (!state) {
        state = std::make_unique<PoDoFo::PdfExtGState>(document.get());
        state->SetFillOpacity(float(fill) / 255.0f);
        state->SetStrokeOpacity(float(stroke) / 255.0f);
    }
    return state.get();
}

void PdfDocument::Impl::HalfAndFullOpacity() {
    // The two states are made together, so testing one answers for both.
    if (halfOpacity) return;
    halfOpacity = std::make_unique<PoDoFo::PdfExtGState>(document.get());
    halfOpacity->SetFillOpacity(0.5f);
    halfOpacity->SetStrokeOpacity(0.5f);
    fullOpacity = std::make_unique<PoDoFo::PdfExtGState>(document.get());
    fullOpacity->SetFillOpacity(1.0f);
    fullOpacity->SetStrokeOpacity(1.0f);
}

}  // namespace vantrel
