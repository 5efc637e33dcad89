// The output PDF of one conversion: pages in reading order, the painting operations the
// drawing device uses, fonts, page decorations, document information. Built on PoDoFo.
#pragma once


#include "content_painter.h"
#include "device_state.h"
#include "glyph_map.h"
#include "installed_fonts.h"
#include "page_path.h"
#include "pdf_security.h"
#include "playback_dc.h"
#include "stamp_clock.h"
#include "symbol_fonts.h"
#include "text_shaping.h"
#include "warnings.h"

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

class MetafileDocument;
struct DibImage;
class EnhMetaFile;
class PictureMapping;

// One document-internal hyperlink: where its visible text and its target were drawn.
struct InternalLink {
    int sourcePage = -1;
    int sourceLeft = 0, sourceBottom = 0, sourceRight = 0, sourceTop = 0;
    std::string displayText;
    std::string targetName;
    int targetPage = -1;
    int targetLeft = 0, targetBottom = 0, targetRight = 0, targetTop = 0;
};

// The line of text being followed for link sources and targets (PDF space).
struct TextRun {
    std::string text;
    double x = 0, width = 0;
    double y = -1.0, height = -1.0;
};

// A comment shown as a note: an icon on the page and a popup with its text (PDF space).
struct NoteAnnotation {
    double left = 0, bottom = 0, right = 0, top = 0;
    std::string text, author;
    std::string modified;  // a PDF date string, or empty
    std::string icon;      // an icon name such as "Comment", or empty for the default
    bool open = false;
    std::optional<std::array<double, 3>> color;  // RGB
};

// Which of the two fonts made for one face a glyph is drawn with.
enum class GlyphEncoding { WinAnsi, Identity };

struct FontCacheEntry {
    std::string file;  // the font file the PDF font was made from
    GlyphEncoding encoding;
    PoDoFo::PdfFont* font;  // owned by the document
};

// The two process-wide factors by which logical coordinates are multiplied before the
// region origin is added (horizontal, vertical).
extern double gRegionScaleX;
extern double gRegionScaleY;

class PdfPageWriter {
public:
    explicit PdfPageWriter(std::string outputPath);
    virtual ~PdfPageWriter();
    PdfPageWriter(const PdfPageWriter&) = delete;
    PdfPageWriter& operator=(const PdfPageWriter&) = delete;

    // Document and page lifecycle.
    PoDoFo::PdfStreamedDocument* CreateDocument();
    void NewPage(int unused, double width, double height);
    void EndPage();
    void CloseDocument();

    // Plays the first page of the metafile document into the box (x, y, width, height).
    BOOL PlayRegion(MetafileDocument& document, double x, double y, double width, double height);
    BOOL PlayMetafile(HDC dc, const EnhMetaFile* metafile, const RECT& rect);

    // Painting primitives (page space: points, origin top-left, y downwards).
    void SaveState();
    void RestoreState();
    void SetPenColor(const COLORREF* color);
    void SetBrushColor(const COLORREF* color);
    void SetPaintColor(const COLORREF* color);
    void SetLineWidth(double width);
    void DrawLine(double x1, double y1, double x2, double y2, double width = 0, int r = 0, int g = 0, int b = 0);
    void StrokePolyline(const double* xs, const double* ys, int count, std::int32_t = 0, std::int32_t = 0,
                        std::int32_t = 0, std::int32_t = 0, std::int32_t = 0);
    // Cubic Bezier curves: a start point, then three points per curve, stroked in the pen colour.
    void StrokeBezier(const double* xs, const double* ys, int count);
    void FillPolygon(const double* xs, const double* ys, int count, std::int32_t = 0, std::int32_t = 0,
                     std::int32_t = 0);
    void DrawImageFile(double x, double y, double width, double height, const char* path);
    void DrawImageFileKeyed(double x, double y, double width, double height, const char* path, COLORREF key);
    // Decoded pixels (or a JPEG payload) placed in the box; key, when given, is a colour
    // that stays transparent; keepAlpha gives the picture its alpha as a soft mask.
    void DrawPixels(double x, double y, double width, double height, const DibImage& image, const COLORREF* key,
                    bool keepAlpha);
    // A shape: its outline stroked and/or filled (either may be null); evenOdd chooses the
    // even-odd fill rule over the non-zero one.
    void PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd);
    // The colours under an area inverted (white filled with the Difference blend mode).
    void InvertPath(const PagePath& path);
    // An area filled with a colour gradient.
    void ShadePath(const PagePath& path, const Shading& shading);
    void SetClipRect(double x, double y, double width, double height);  // PDF space
    // The clip of what follows (page space; null: none), applied when something is painted.
    void SetClip(std::shared_ptr<const PagePath> clip);
    void ClipToRegion();

    // Fonts.
    int LoadFontList();
    std::string FindFontEntry(const std::string& name, int bold, int italic);
    int ChooseFontFace(const std::string& face, int bold, int italic);
    // angle turns the glyph counter-clockwise about its reference point (degrees).
    void DrawGlyph(char16_t code, double x, double y, double cellHeight, double angle = 0.0);
    // Text of right-to-left scripts (see NeedsBidiShaping): shaped with the face resolved
    // now (or one that has the script), in visual order, spread evenly over the baseline
    // from start to end (page space), reading back as the text itself.
    void DrawShapedText(const std::u16string& text, bool rightToLeft, double startX, double startY, double endX,
                        double endY, double cellHeight);
    // Glyphs drawn between these share one text object (a text record's string).
    void BeginTextRun();
    void EndTextRun();
    // The advance of a character in the face resolved now, at the glyph size of cellHeight,
    // when that face stands in for one that is not installed; 0 otherwise.
    double GlyphWidth(char16_t code, double cellHeight);
    // The characters of glyph indexes of the face resolved now (text of ETO_GLYPH_INDEX).
    std::u16string GlyphsToText(const char16_t* glyphs, std::size_t count) {
        return glyphMap_.Characters(resolvedFile, glyphs, count);
    }
    // Horizontal scaling of the glyphs drawn: the run's advances over the face's own.
    double textScale = 1.0;

    // Header, footer and watermark.
    void ExpandTokens(std::string& text) const;
    void DrawHeaderText(const std::string& text, int position);
    void DrawFooterText(const std::string& text, int position);
    void DrawWatermark(const std::string& text, int position, double sizeMm);

    // Links and outlines.
    int IsLinkText(const std::string& fragment) const;
    int MatchLinkText(const std::string& fragment, std::string& address) const;
    // A link to an address outside the document (UTF-8; written as an ASCII URI), without a border.
    void AddUriLink(float left, float bottom, float width, float height, const char* uri);
    void TrackTextRun(const std::string& fragment, double x, double y, double width, double height, int side);
    int FindHeading(const std::string& fragment, int& index) const;
    void CreateInternalLinks();
    // After EndPage: the page's headings become outline items (written when the document closes).
    void AddPageOutlines();
    // A note on the current page, with its popup (the forms of PDF 1.3).
    void AddNote(const NoteAnnotation& note);
    // Links and outline items whose places are known exactly, from the engine's layout.
    // A jump from a rectangle of the current page (PDF space) to targetTop (PDF space, or
    // the page's top when negative) on page targetPage (0-based, in the finished
    // document); made when the document is closed.
    void AddPageJump(double left, double bottom, double right, double top, int targetPage, double targetTop);
    // An outline item at level (1 for the top) leading to page (0-based) at top (PDF
    // space, or the page's top when negative); items nest by level in the order added.
    void AddHeading(const std::string& title, int level, int page, double top);

    // Document information.
    void SetDocumentInfo(const std::string& creator, const std::string& author, const std::string& title,
                         const std::string& subject, const std::string& keywords);

    void SetClock(StampClock clock) { clock_ = std::move(clock); }
    // Reports what was skipped or not drawn, under the name of the input being played.
    void Warn(WarningKind kind) {
        if (warnings != nullptr) warnings->Warn(kind, sourcePath);
    }
    // How many painting operations reached the page so far.
    std::uint64_t paintCount() const { return paintCount_; }
    std::size_t fontCacheSize() const { return fontCache_.size(); }

    // Document and page.
    std::string outputPath;
    std::string displayName;  // what messages call the output; outputPath when empty
    const std::string& outputName() const { return displayName.empty() ? outputPath : displayName; }
    std::unique_ptr<PoDoFo::PdfStreamedDocument> document;
    PoDoFo::PdfPage* currentPage = nullptr;
    ContentPainter painter;
    std::unique_ptr<PlaybackDc> referenceDC;
    double pageWidth = 1.0;
    double pageHeight = 1.0;
    int pageIndex = 0;
    std::string sourcePath;
    int embedFonts = 0;
    // Encryption, applied while the document is written; set before CreateDocument.
    SecuritySettings security;
    WarningSink* warnings = nullptr;  // not owned; may be null

    // Region of the current metafile play.
    int regionKind = 0;
    double regionX = 0.0;
    double regionY = 0.0;
    int regionOriginX = 1;
    int regionOriginY = 1;
    double regionWidth = 0.0;
    double regionHeight = 0.0;
    double regionScale = 1.0;
    double glyphScale = 1.0;
    double pictureWidth = 0.0;
    double pictureHeight = 0.0;
    double headerHeight = 0.0;
    double footerTop = 0.0;
    MetafileDocument* metafileDocument = nullptr;
    const EnhMetaFile* currentMetafile = nullptr;
    RenderOptions renderOptions;
    // A standalone picture drawn on a page of its own maps through the full GDI mapping;
    // the conversion's captured regions through the region mapping.
    bool pictureMapping = false;
    // A picture whose drawing records paint nothing is reported (BlankPage).
    bool reportBlankPictures = true;

    // Links and outlines. linksFromText: the drawn text is searched for the page's
    // hyperlinks and headings and for addresses (standalone pictures); a conversion takes
    // its links from the engine's layout instead.
    bool linksFromText = false;
    std::vector<std::string> linkAddresses;
    std::vector<std::string> linkTexts;
    std::vector<std::string> pageHeadings;
    std::vector<std::string> headingPositions;
    std::vector<InternalLink> internalLinks;
    int linkPending = 0;
    TextRun sourceRun;
    TextRun targetRun;

    // Painting.
    COLORREF penColor = 0;
    COLORREF brushColor = 0;

    // Fonts.
    std::vector<std::string> fontNames;
    std::vector<std::string> fontFiles;
    std::string lookupName;
    std::string requestedFace;  // the face the metafile asked for, before any substitution
    std::string resolvedFace;
    std::string resolvedFile;  // the font file resolvedFace stands for
    std::string appliedFace;
    bool faceStandsIn = false;  // resolvedFace stands in for a face that is not installed
    double appliedSize = -1.1173;

private:
    PoDoFo::PdfFont* FontFor(const std::string& file, GlyphEncoding encoding);
    // A stamped line, each character in the face that has it (the Arial stand-in first),
    // shaped and in visual order.
    void DrawStampLine(const std::string& text, int alignment, double baseline, double size);
    // Shaped glyphs at size (points), spread along the baseline from (startX, startY) in
    // the direction (ux, uy) of page space; they read back as their text.
    void PaintShaped(const ShapedText& shaped, double size, double spread, double startX, double startY, double ux,
                     double uy);

    struct OutlineEntry {
        std::string title;
        PoDoFo::PdfPage* page;
        bool fitRect;
        double y, width;
        std::vector<OutlineEntry> children;
    };
    void WriteOutlines();
    void WriteJumpsAndHeadings();
    struct PageJump {
        int sourcePage;
        double left, bottom, right, top;
        int targetPage;
        double targetTop;
    };
    struct Heading {
        std::string title;
        int level;
        int page;
        double top;
    };
    std::vector<PageJump> jumps_;
    std::vector<Heading> headings_;
    // Before painting: the PDF clip is made to match the one set.
    void EnsureClip();
    void CloseClipScope();
    const PoDoFo::PdfTilingPattern* HatchFor(const FillStyle& fill);
    const PoDoFo::PdfTilingPattern* PatternFor(const std::shared_ptr<const DibImage>& tile, double scale);
    // An image of the document from pixels (or JPEG data); with keepAlpha its soft mask too.
    std::unique_ptr<PoDoFo::PdfImage> MakeImage(const DibImage& image, bool keepAlpha,
                                                std::unique_ptr<PoDoFo::PdfImage>& softMask);
    // The path's operators, y flipped to PDF space.
    void AppendPath(std::string& content, const PagePath& path) const;
    void WriteEncryptedFromMemory();

    // Identity encodings of the fonts; freed after the document, which the destructor ends first.
    std::vector<std::unique_ptr<PoDoFo::PdfIdentityEncoding>> identityEncodings_;
    std::vector<FontCacheEntry> fontCache_;
    std::map<std::tuple<std::string, bool, bool>, FaceChoice> faceChoices_;  // ChooseFontFace's answers
    std::vector<OutlineEntry> outline_;  // top-level items in document order
    GlyphEncoding appliedEncoding_ = GlyphEncoding::WinAnsi;
    std::string appliedFile_;
    StampClock clock_ = LocalTimeNow;
    std::unique_ptr<PoDoFo::PdfExtGState> halfOpacity_;  // the watermark's graphics states
    std::unique_ptr<PoDoFo::PdfExtGState> fullOpacity_;
    std::unique_ptr<PoDoFo::PdfExtGState> difference_;  // inverting regions
    bool fontListLoaded_ = false;
    std::uint64_t paintCount_ = 0;
    bool textRun_ = false;  // glyphs go on in the open text object
    TextShaper shaper_;
    // The face asked for is Symbol, or a pictograph face: its codes are not Latin letters.
    bool requestedSymbol_ = false;
    std::optional<SymbolFace> requestedPictographs_;
    GlyphMap glyphMap_;
    struct HatchEntry {
        int hatch;
        COLORREF color;
        bool opaque;
        COLORREF background;
        double scale;
        std::unique_ptr<PoDoFo::PdfTilingPattern> pattern;
    };
    std::vector<HatchEntry> hatches_;  // the document's hatch patterns, made once each
    struct PatternEntry {
        std::shared_ptr<const DibImage> tile;
        double scale;
        std::unique_ptr<PoDoFo::PdfTilingPattern> pattern;
    };
    std::vector<PatternEntry> patterns_;  // pattern brushes' tiles, made once each
    // The clip: the one set, the one applied, and whether a "q" holds it open.
    std::shared_ptr<const PagePath> clip_;
    std::shared_ptr<const PagePath> appliedClip_;
    bool clipScopeOpen_ = false;  // the document's hatch patterns, made once each
    std::unique_ptr<std::ofstream> file_;
    std::unique_ptr<PoDoFo::PdfOutputDevice> fileDevice_;
    // AES-256: the document is made here and encrypted into the file when it closes.
    std::unique_ptr<PoDoFo::PdfRefCountedBuffer> memoryBuffer_;
    std::unique_ptr<PoDoFo::PdfOutputDevice> memoryDevice_;
};
