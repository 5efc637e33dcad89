// One page of a PdfDocument: a canvas whose drawing goes into the page's content stream,
// with the page's annotations (links, notes) and its stamped lines.
#pragma once

#include "canvas.h"
#include "pdf_settings.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// A comment shown as a note: an icon on the page and a popup with its text (page space).
struct NoteAnnotation {
    double left = 0, top = 0, right = 0, bottom = 0;
    std::string text, author;
    std::string modified;  // a PDF date string, or empty
    std::string icon;      // an icon name such as "Comment", or empty for the default
    bool open = false;
    std::optional<std::array<double, 3>> color;  // RGB
};

// A comment drawn beside the page, as word processors print them: a balloon in a margin
// right of the page's own width, a line from where it is anchored (page space).
struct MarginNote {
    double anchorX = 0, anchorY = 0;
    std::string author, text;
    std::optional<std::array<double, 3>> color;  // RGB
};

class PdfPage : public Canvas {
public:
    ~PdfPage() override;

    double width() const;
    double height() const;
    int index() const;  // 0-based, in the document

    // Text that is one whole address becomes a link (standalone pictures).
    void SetLinksFromText(bool links) { linksFromText_ = links; }

    // Canvas.
    void PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) override;
    void InvertPath(const PagePath& path) override;
    void ShadePath(const PagePath& path, const Shading& shading) override;
    void DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                   bool keepAlpha) override;
    void DrawGlyphs(const GlyphRun& run) override;
    void DrawShaped(const ShapedRun& run) override;
    void SetClip(std::shared_ptr<const PagePath> clip) override;
    void BeginActualText(const std::u16string& text) override;
    void EndActualText() override;
    // Written only in a tagged document, where whatever is drawn outside them is an artifact.
    void BeginMarkedContent(const MarkedContent& marked) override;
    void EndMarkedContent() override;
    void AddLink(double left, double top, double right, double bottom, const std::string& uri) override;
    std::uint64_t paintCount() const override;
    bool linksFromText() const override { return linksFromText_; }

    void AddNote(const NoteAnnotation& note);
    // The page's header and footer lines and watermark, tokens expanded (~page NO~ is the
    // page's number, ~filename~ source).
    void Stamp(const StampSettings& stamps, const std::string& source);
    // The notes in balloons in the margin from marginLeft to the page's right edge, in the
    // order given, each as high as its anchor or below the one before.
    void AddMarginNotes(const std::vector<MarginNote>& notes, double marginLeft);
    // Lines in a frame that fills the page, as large as they fit (a signature's stamp).
    void StampBox(const std::vector<std::string>& lines);

private:
    friend class PdfDocument;
    // A stamped line, each character in the face that has it, shaped.
    void StampLine(const std::string& text, int alignment, double baseline, double size, COLORREF color = 0);
    // A stamped line from left, its baseline that far from the page's bottom.
    void StampLineAt(const std::string& text, double left, double baseline, double size, COLORREF color);
    // A stamped line shaped at size 1, each character in the face that has it.
    ShapedText ShapeStamp(const std::string& text);
    struct Impl;
    explicit PdfPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    bool linksFromText_ = false;
};

}  // namespace vantrel
