// Records drawing into an enhanced metafile: the counterpart of the playback DC. Callers
// give page coordinates in points (origin top left, y down); the metafile's logical unit
// is a twentieth of a point, its frame the page.
#pragma once

#include "marked_content.h"

#include "win_types.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

class ByteWriter;
class EmfWriter;

struct RecorderPoint {
    double x = 0, y = 0;
};

struct RecorderPen {
    double width = 0;  // points; 0 draws the thinnest line
    COLORREF color = 0;
    int cap = 0;   // 0 butt, 1 round, 2 square
    int join = 0;  // 0 miter, 1 round, 2 bevel
    double miterLimit = 10;
    std::vector<double> dashes;  // on, off, ... in points; empty for a solid line
};

struct RecorderFont {
    std::string family;  // as installed
    bool bold = false, italic = false;
    double size = 12;    // em height in points
    double angle = 0;    // degrees, counter-clockwise on the page
    double widthScale = 1;  // horizontal scaling of the glyphs
};

class MetafileRecorder {
public:
    MetafileRecorder(double pageWidth, double pageHeight);
    ~MetafileRecorder();
    MetafileRecorder(const MetafileRecorder&) = delete;
    MetafileRecorder& operator=(const MetafileRecorder&) = delete;

    void SaveDC();
    void RestoreDC();

    // Paths: MoveTo starts a figure, CloseFigure closes it.
    void BeginPath();
    void MoveTo(RecorderPoint p);
    void LineTo(RecorderPoint p);
    void BezierTo(RecorderPoint c1, RecorderPoint c2, RecorderPoint end);
    void CloseFigure();
    void EndPath();
    void FillPath(COLORREF color, bool evenOdd);
    void StrokePath(const RecorderPen& pen);
    // The path intersects the clip.
    void ClipToPath(bool evenOdd);

    // One run of text on a baseline starting at origin; advances[i] (points) moves from
    // character i to the next, one per UTF-16 unit.
    void Text(const RecorderFont& font, RecorderPoint origin, const std::u16string& text,
              const std::vector<double>& advances, COLORREF color);

    // A font program the glyph runs that follow may name as their family: a face the
    // picture carries along (the engine's subset of a face it laid the page out with),
    // whose glyphs read back as the texts given; standIn names the installed face that
    // draws those texts should the program be unusable. Written once per picture, in a
    // comment of ours, before the first run that uses it.
    void EmbedFontProgram(const std::string& name, const RecorderFont& standIn, const std::vector<std::uint8_t>& program,
                          const std::map<std::uint32_t, std::u16string>& texts);
    // A run of glyphs given by their indexes in the font's face (ETO_GLYPH_INDEX), each
    // advance (points) moving from one glyph to the next.
    void Glyphs(const RecorderFont& font, RecorderPoint origin, const std::vector<std::uint16_t>& glyphs,
                const std::vector<double>& advances, COLORREF color);

    // Triangles each of whose corners has its own colour (a shading of the engine's), within
    // the clip: corners, their colours, and three corner indexes a triangle.
    void GradientTriangles(const std::vector<RecorderPoint>& corners, const std::vector<COLORREF>& colors,
                           const std::vector<std::uint32_t>& triangles);

    // The opacity of the fills, strokes, text and pictures that follow (0 to 1), in a
    // comment of ours;
    // returns where the comment's values are, for ScaleOpacity.
    std::size_t SetOpacity(double fill, double stroke);
    // The opacities of a comment SetOpacity wrote multiplied by factor (a transparency group
    // whose opacity is known only once its content is drawn).
    void ScaleOpacity(std::size_t at, double factor);

    // The colours of the next picture (Image) as its source held them, Flate-compressed:
    // rows of width x components bytes (1 grey, 3 RGB), so that a PDF need not compress
    // them again. In a comment of ours.
    void FlateColours(int width, int height, int components, const std::vector<std::uint8_t>& flate);
    // The text what is drawn until EndActualText reads back as (UTF-16), in comments of ours.
    void BeginActualText(const std::u16string& text);
    void EndActualText();
    // A marked-content sequence of a tagged page begins or ends, in comments of ours
    // (names and texts cut to what the comment keeps).
    void BeginMarkedContent(const MarkedContent& marked);
    void EndMarkedContent();

    // A top-down 32-bit BGRA picture of width x height pixels drawn into the parallelogram
    // whose image-space corners map by (a b c d e f): page = (a*u + c*v + e, b*u + d*v + f)
    // for u, v in [0, 1], with v = 1 at the picture's top row. Per-pixel alpha when
    // hasAlpha (straight, not premultiplied).
    void Image(int width, int height, const std::vector<std::uint8_t>& bgra, bool hasAlpha, const double matrix[6]);
    // A JPEG picture kept as it is (the PDF gets it unchanged), placed like Image.
    void ImageJpeg(int width, int height, const std::vector<std::uint8_t>& jpeg, const double matrix[6]);
    // The same with a soft mask: width x height alpha bytes, rows from the top (carried in a
    // comment of ours before the picture).
    void ImageJpeg(int width, int height, const std::vector<std::uint8_t>& jpeg, const std::vector<std::uint8_t>& alpha,
                   const double matrix[6]);

    std::size_t recordCount() const;
    // The finished metafile.
    std::vector<std::uint8_t> Finish();

private:
    void AddWord(DWORD type, std::uint32_t value);
    void ReplaceObject(std::uint32_t slot, std::uint32_t stock, DWORD createType, const ByteWriter& create);
    std::int32_t X(double v) const;
    std::int32_t Y(double v) const;
    void FlushSegments();
    void Picture(int width, int height, std::uint32_t compression, std::uint16_t bitCount,
                 const std::vector<std::uint8_t>& bits, bool alphaBlend, const double matrix[6]);
    void SelectPen(const RecorderPen& pen);
    void SelectBrush(COLORREF color);
    void SelectFont(const RecorderFont& font);
    void SetFillMode(bool evenOdd);
    void SetTextColor(COLORREF color);
    void TextRecord(RecorderPoint origin, UINT options, const std::u16string& units, const std::vector<double>& advances);

    EmfWriter* writer_;
    double width_, height_;
    // Segments of the current figure waiting to be written: kind 1 lines, 2 Béziers.
    int pendingKind_ = 0;
    std::vector<std::int32_t> pending_;
    // What is selected, to write objects only when they change; forgotten at RestoreDC.
    bool penKnown_ = false, brushKnown_ = false, fontKnown_ = false, fillModeKnown_ = false, textColorKnown_ = false;
    RecorderPen pen_;
    COLORREF brush_ = 0, textColor_ = 0;
    RecorderFont font_;
    bool evenOdd_ = false;
    RECTL bounds_{0, 0, 0, 0};
    // The opacities each comment of SetOpacity holds, by where they are.
    std::map<std::size_t, std::pair<double, double>> opacities_;
};

}  // namespace vantrel
