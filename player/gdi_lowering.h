// The GDI side of a play: what the records of a picture draw, turned into what a canvas
// draws. The playback DC keeps GDI's attributes (mapping, colours, modes, alignment, the
// current position) and the player updates it before it calls here; this keeps what the
// page needs besides: the selected pen, brush and font as the page uses them, the path
// bracket, the clip as polygons in page space, and its own copy of every saved state.
// Pens become stroke styles, brushes fills, hatches and patterns, regions and clip paths
// polygons (Clipper), text glyph runs placed as GDI places them.
#pragma once

#include "canvas.h"
#include "private_comments.h"
#include "dib_image.h"
#include "emf_drawing_records.h"
#include "page_path.h"
#include "picture_budget.h"
#include "picture_mapping.h"
#include "playback_dc.h"
#include "render_context.h"
#include "surface_path.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct ChosenFace;
struct ClipArea;  // the clip as polygons in page space

// The key colour of a bitmap by its corners: the colour three of the four corners share.
std::optional<COLORREF> CornerKeyColor(const DibImage& image);

class GdiLowering {
public:
    // budget: the records and pixels the picture (and those holding it) may still use.
    GdiLowering(Canvas& canvas, const RenderContext& context, PlaybackDc& dc, const PictureMapping& mapping,
                PictureBudget& budget);
    ~GdiLowering();
    GdiLowering(const GdiLowering&) = delete;
    GdiLowering& operator=(const GdiLowering&) = delete;

    // The header was played: the DC's objects are the selected ones.
    void Begin();
    // A record changed the DC's mapping.
    void MappingChanged();
    // A record selected an object into the DC (pens, extended pens, brushes, fonts).
    void Select(HGDIOBJ object);
    // SaveDC and RestoreDC, after the DC made (or refused: saved false) them.
    void SaveDC(bool saved);
    void RestoreDC();
    // MOVETOEX: in a path, a move starts a new figure.
    void MovedTo();

    // Lines and curves (logical units).
    void Polyline(const std::vector<POINTL>& points);
    void PolylineTo(const std::vector<POINTL>& points);
    void PolyBezier(const std::vector<POINTL>& points);
    void PolyBezierTo(const std::vector<POINTL>& points);
    void PolyPolyline(const std::vector<POINTL>& points, const std::vector<DWORD>& counts);
    void PolyDraw(const std::vector<POINTL>& points, const std::vector<BYTE>& types);
    void Arc(const RECTL& box, const POINTL& start, const POINTL& end);
    void ArcTo(const RECTL& box, const POINTL& start, const POINTL& end);
    void AngleArc(const POINTL& centre, DWORD radius, FLOAT startAngle, FLOAT sweepAngle);

    // Closed shapes, filled with the brush and outlined with the pen.
    void Polygon(const std::vector<POINTL>& points);
    void PolyPolygon(const std::vector<POINTL>& points, const std::vector<DWORD>& counts);
    void Rectangle(const RECTL& box);
    void RoundRect(const RECTL& box, const SIZEL& corner);
    void Ellipse(const RECTL& box);
    void Chord(const RECTL& box, const POINTL& start, const POINTL& end);
    void Pie(const RECTL& box, const POINTL& start, const POINTL& end);
    void GradientFill(const emr::GradientFill& fill);
    void SetPixel(const POINTL& point, COLORREF color);

    // The path bracket.
    void BeginPath();
    void CloseFigure();
    void EndPath();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);
    void FlattenPath();
    void WidenPath();
    void AbortPath();

    // Clipping and regions (region rectangles in device units).
    void IntersectClipRect(const RECTL& box);
    void ExcludeClipRect(const RECTL& box);
    void OffsetClipRgn(const POINTL& offset);
    void SelectClipRegion(const emr::Region* region, int mode);
    void SetMetaRgn();
    void FillRgn(HGDIOBJ brush, const emr::Region& region);
    void FrameRgn(HGDIOBJ brush, const SIZEL& stroke, const emr::Region& region);
    void InvertRgn(const emr::Region& region);
    void PaintRgn(const emr::Region& region);

    // Bitmaps: blits of every kind, and the blits without a bitmap (a pattern fill).
    void StretchBlt(const RECTL& destination, const emr::Bitmap& bitmap, DWORD rop);
    // The soft mask of the next bitmap (a JPEG picture of a recorded page).
    void SetSoftMask(vntr::SoftMask mask) { softMask_ = std::move(mask); }
    // The opacity of the fills, strokes, text and pictures that follow (a recorded page's).
    void SetOpacity(const vntr::Opacity& opacity) { opacity_ = opacity; }
    // The colours of the next bitmap as its source compressed them.
    void SetFlateColours(vntr::FlateColours colours) { flateColours_ = std::move(colours); }
    void MaskBlt(const RECTL& destination, const emr::Bitmap& bitmap, DWORD rop, const POINTL& maskOrigin,
                 const emr::Bitmap* mask);
    void PlgBlt(const RECTL& destination, const emr::Bitmap& bitmap, const POINTL& maskOrigin, const emr::Bitmap* mask);
    void TransparentBlt(const RECTL& destination, const emr::Bitmap& bitmap, COLORREF transparent);
    void AlphaBlend(const RECTL& destination, const emr::Bitmap& bitmap, DWORD blendFunction);
    void PatBlt(const RECTL& destination, DWORD rop);

    // A font program the picture brings along; false when it cannot be used (the texts of
    // its glyphs are then drawn with an installed face).
    bool AddFontProgram(vntr::FontProgramComment program);

    // A span of what the drawing reads back as begins or ends.
    void ActualText(const vntr::ActualText& span);
    // Ends the spans the picture left open.
    void EndActualTexts();
    // A marked-content sequence of a tagged page begins or ends; those the picture left
    // open end with it.
    void MarkedSpan(const vntr::MarkedSpan& span);
    void EndMarkedSpans();

    // One string: characters (UTF-16), one advance (logical units) per character.
    void ExtTextOut(const POINTL& reference, UINT options, const RECTL& rectangle, std::u16string text,
                    const std::vector<INT>& advances);

    // True once the picture reached a resource limit: the player stops it.
    bool limitReached() const { return limitReached_; }

private:
    struct State;
    const State& state() const { return *state_; }
    const DcAttributes& dc() const { return dc_.attributes(); }

    void SetCurrentPosition(const POINTL& point);
    SurfacePath NewFigure() const;
    void AddShape(const SurfacePath& shape);
    void StrokeOpenFigure(const SurfacePath& figure);
    void StrokeCurve(const std::vector<POINTL>& points, bool newFigure);
    void ArcFigure(const RECTL& box, const POINTL& start, const POINTL& end, bool connect);
    // The parametric start and sweep (degrees) of the arc of box from the radial through
    // start to the radial through end, in the DC's arc direction.
    void ArcParameters(const RECTL& box, const POINTL& start, const POINTL& end, double& from, double& sweep) const;
    void ApplyPath(bool stroke, bool fill);

    // Pens and brushes as the page paints them.
    std::optional<StrokeStyle> PenStroke() const;
    std::optional<FillStyle> FillOf(const struct SurfaceBrush* brush) const;
    std::optional<FillStyle> BrushFill() const;
    std::shared_ptr<struct SurfaceBrush> MakeBrush(const GdiObject& brush) const;
    PagePath PagePathOf(const SurfacePath& figures) const;
    void PaintFigures(const SurfacePath& figures, const std::optional<StrokeStyle>& pen,
                      const std::optional<FillStyle>& brush);

    // Clipping: the clip in force goes to the canvas whenever it changes.
    void SetClipArea(std::shared_ptr<const ClipArea> clip);
    void ClipChanged();
    void PaintRegion(const emr::Region& region, const std::optional<FillStyle>& fill);

    // Bitmaps decoded within the picture's pixel budget.
    std::optional<DibImage> Decode(const emr::Bitmap& bitmap);
    void PlaceImage(const DibImage& image, const RECTL& box, std::optional<COLORREF> key, bool alpha);

    // Text.
    void FillTextBackground(const TextLayout& layout);
    void DrawTextGlyphs(const ChosenFace& face, const std::u16string& text, const TextLayout& layout, UINT options);
    void DrawProgramGlyphs(const ChosenFace& face, const std::u16string& glyphs, const TextLayout& layout);
    void DrawShapedText(const ChosenFace& face, const std::u16string& text, bool rightToLeft, double startX,
                        double startY, double endX, double endY, double cellHeight, double emPerCell);
    double RunScale(const ChosenFace& face, const TextLayout& layout, const std::u16string& text, double emPerCell) const;
    void DrawTextDecorations(const TextLayout& layout, COLORREF color, double emPerCell);
    // The em of the selected font's glyphs in the cells the layout gives them. Text laid
    // out already (a recorded page: ETO_IGNORELANGUAGE) whose font names its em (a negative
    // height) gets exactly that em back from the face that measured its cells; other text
    // GDI's usual share of the cell, which is how pictures' text is drawn elsewhere too.
    double EmPerCell(const ChosenFace& face, UINT options) const;
    void LinkText(const std::u16string& text, const TextLayout& layout);

    Canvas& canvas_;
    const RenderContext& context_;
    PlaybackDc& dc_;
    PictureMapping mapping_;
    std::unique_ptr<State> state_;
    PictureBudget& budget_;
    int openActualTexts_ = 0;
    int openMarkedSpans_ = 0;
    bool limitReached_ = false;
    std::optional<vntr::SoftMask> softMask_;
    std::optional<vntr::FlateColours> flateColours_;  // for the next bitmap only
    vntr::Opacity opacity_;
};

}  // namespace vantrel
