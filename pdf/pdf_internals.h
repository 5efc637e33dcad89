// The private state of a PdfDocument and its pages, shared by the pdf folder's own source
// files (and only by them): PoDoFo lives here.
#pragma once

#include "engine_layouts.h"
#include "content_painter.h"
#include "embedded_font.h"
#include "font_choice.h"
#include "output_sink.h"
#include "pending_output.h"
#include "scratch_output.h"
#include "pdf_document.h"
#include "pdf_page.h"
#include "warnings.h"

#include <podofo/podofo.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct DibImage;

// A PDF library error in plain words; systemError is errno as it was when the error came.
std::string DescribeLibraryError(const PoDoFo::PdfError& error, int systemError);

struct PdfDocument::Impl {
    Impl(Options o, FontChoice& f, WarningSink* w)
        : options(std::move(o)), fonts(f), warnings(w),
          layouts(EngineLayouts::Carried{options.tagged || options.universalAccess, options.formFields}) {}

    Options options;
    FontChoice& fonts;
    WarningSink* warnings;
    // Where the finished file goes (null: nowhere); owned when the document was given a path.
    OutputSink* sink = nullptr;
    std::unique_ptr<OutputSink> ownSink;
    // The document as PoDoFo makes it, unencrypted, until the finishing pass writes it.
    std::unique_ptr<ScratchOutput> scratch;
    std::unique_ptr<std::ostream> scratchStream;
    std::unique_ptr<PoDoFo::PdfOutputDevice> device;
    std::unique_ptr<PoDoFo::PdfStreamedDocument> document;
    std::unique_ptr<PdfPage> page;  // the page being drawn
    int pages = 0;
    bool closed = false;

    // Simple WinAnsi fonts naming installed faces (not embedding).
    struct FontEntry {
        std::string file;  // the font file the PDF font was made from
        PoDoFo::PdfFont* font;  // owned by the document; null when it could not be made
    };
    std::vector<FontEntry> fontCache;
    // Faces embedded as subsets, by font file or program of the document; null for one that
    // cannot be embedded.
    std::map<std::string, std::unique_ptr<EmbeddedFont>> embeddedFonts;
    struct HatchEntry {
        int hatch;
        COLORREF color;
        bool opaque;
        COLORREF background;
        double scale;
        std::unique_ptr<PoDoFo::PdfTilingPattern> pattern;
    };
    std::vector<HatchEntry> hatches;  // the document's hatch patterns, made once each
    struct PatternEntry {
        std::shared_ptr<const DibImage> tile;
        double scale;
        std::unique_ptr<PoDoFo::PdfTilingPattern> pattern;
    };
    std::vector<PatternEntry> patterns;  // pattern brushes' tiles, made once each
    std::unique_ptr<PoDoFo::PdfExtGState> halfOpacity, fullOpacity, difference;
    // Constant opacities of fills and strokes, by (fill alpha << 8 | stroke alpha).
    std::map<int, std::unique_ptr<PoDoFo::PdfExtGState>> opacities;
    // Every picture is stored once: the images made so far by what they hold (a digest of
    // their pixels or JPEG bytes, their size, alpha and key colour).
    struct ImageEntry {
        std::unique_ptr<PoDoFo::PdfImage> image, softMask;
    };
    std::map<std::string, ImageEntry> images;

    struct PageJump {
        int sourcePage;
        double left, top, right, bottom;  // page space
        int targetPage;
        double targetTop, targetLeft;
    };
    struct Heading {
        std::string title;
        int level;
        int page;
        double top, left;
    };
    std::vector<PageJump> jumps;
    std::vector<Heading> headings;
    std::vector<double> pageHeights;
    EngineLayouts layouts;  // what is carried of the engine's PDFs
    MarkedIdentifiers markedIdentifiers;  // per page, those its marked content holds

    const std::string& outputName() const {
        static const std::string nowhere = "the PDF";
        return !options.displayName.empty() ? options.displayName : sink != nullptr ? sink->name() : nowhere;
    }
    // Runs f; an error of the PDF library in it becomes an OutputError naming the output.
    template <class F>
    void Guard(F&& f) const {
        try {
            f();
        } catch (const PoDoFo::PdfError& error) {
            const int systemError = errno;
            throw OutputError("cannot write " + outputName() + ": " + DescribeLibraryError(error, systemError));
        }
    }
    void Warn(WarningKind kind, const std::string& source, const std::string& detail = "") const {
        if (warnings != nullptr) warnings->Warn(kind, source, detail);
    }
    // The simple WinAnsi font naming the face of a font file, not embedded, made once; a
    // face the library cannot use gives Arial's stand-in. Null when not even that can be made.
    PoDoFo::PdfFont* WinAnsiFontFor(const std::string& file);
    // The face (a font file, or a program of the document) as an embedded subset, made
    // once; a face that cannot be embedded gives Arial's stand-in when fallback is set,
    // null otherwise.
    EmbeddedFont* EmbeddedFontFor(const std::string& face, bool fallback = true);
    // Every embedded font gets its subset: before the document closes.
    void FinishFonts();
    const PoDoFo::PdfTilingPattern* HatchFor(const FillStyle& fill);
    const PoDoFo::PdfTilingPattern* PatternFor(const std::shared_ptr<const DibImage>& tile, double scale);
    // An image of the document from pixels (or JPEG data); with keepAlpha its soft mask too.
    std::unique_ptr<PoDoFo::PdfImage> MakeImage(const DibImage& image, bool keepAlpha,
                                                std::unique_ptr<PoDoFo::PdfImage>& softMask);
    // The document's image of the picture, made the first time it is drawn; null when it
    // cannot be made.
    PoDoFo::PdfImage* ImageFor(const DibImage& image, bool keepAlpha, const std::optional<COLORREF>& key);
    PoDoFo::PdfExtGState* Difference();
    PoDoFo::PdfExtGState* Opacity(std::uint8_t fill, std::uint8_t stroke);
    void HalfAndFullOpacity();
    void FinishPage();
    void WriteJumpsAndHeadings();
};

struct PdfPage::Impl {
    Impl(PdfDocument::Impl& d, PoDoFo::PdfPage* p, int i, double w, double h, std::string s)
        : document(d), page(p), index(i), width(w), height(h), source(std::move(s)) {}

    PdfDocument::Impl& document;
    PoDoFo::PdfPage* page;
    int index;
    double width, height;
    std::string source;
    ContentPainter painter;
    // The clip: the one set, the one applied, and whether a "q" holds it open.
    std::shared_ptr<const PagePath> clip;
    std::shared_ptr<const PagePath> appliedClip;
    bool clipScopeOpen = false;
    std::uint64_t paintCount = 0;
    // The marked-content sequences open, innermost last: actual text, the engine's marked
    // content, or an artifact of ours (a tagged page's drawing outside any sequence).
    enum class Span : char { ActualText, Marked, Artifact };
    std::vector<Span> spans;
    std::size_t unwrittenMarks = 0;  // marked content begun past the depth kept, not ended

    // Before painting: on a tagged page, drawing outside marked content becomes an artifact;
    // the PDF clip is made to match the one set.
    void EnsureClip();
    void MarkPainting();
    // Ends the open sequences down to and with the innermost of kind (none when none is
    // of that kind): false when none was.
    bool EndSpan(Span kind);
    void EndSpans();
    void CloseClipScope();
    // The path's operators, y flipped to PDF space.
    void AppendPath(std::string& content, const PagePath& path) const;
    void Finish();
};

}  // namespace vantrel
