// The drawing device of the conversion: keeps a GDI-like state and paints into the PDF
// page through the page writer.
#pragma once

#include "device_state.h"
#include "dib_image.h"
#include "page_mapping.h"
#include "page_path.h"
#include "render_device.h"

#include <memory>
#include <optional>
#include <string>

// The combine mode of the reference surface's clip for a region mode of GDI.
int CombineModeFor(int regionMode);

// The key colour of a bitmap by its corners: the colour three of the four corners share.
std::optional<COLORREF> CornerKeyColor(const DibImage& image);

// Records arrive as RenderDevice calls; setters change the graphics state in state_, and drawing
// calls turn that state into strokes, fills and images for the page writer. Between BeginPath and
// ApplyPath, figures gather in state_.path instead. The DeviceStateQuery getters read the same
// state, so they report whatever the last record left.
class PdfRenderDevice : public RenderDevice, public DeviceStateQuery {
public:
    // state_ needs a DC before any playback has supplied one, so it starts out pointing at the
    // device's own.
    PdfRenderDevice() { state_.stateDc = &ownDc_; }
    // A copy's state_.stateDc would still point at the ownDc_ of the device it was copied from,
    // and would dangle once that device is gone.
    PdfRenderDevice(const PdfRenderDevice&) = delete;
    PdfRenderDevice& operator=(const PdfRenderDevice&) = delete;
    ~PdfRenderDevice() override = default;

    // Configuration by the page writer before a play.
    void Attach(PdfPageWriter* writer, double outputScale, const RenderOptions& options);
    // The device owns the mapping. Replacing it destroys the one held before, so no reference to
    // the old one may be kept across this call.
    void SetMapping(std::unique_ptr<PageMapping> mapping) { mapping_ = std::move(mapping); }
    // This is the live state, not a copy. A write through it runs neither ClipChanged nor
    // MappingChanged, so whoever changes the clip or the mapping this way has to see to the
    // consequences.
    DeviceState& state() { return state_; }
    const DeviceState& state() const { return state_; }

    // RenderDevice.
    void BeginRecord(int recordType) override;
    BOOL BeginPlayback(HDC targetDc, HDC stateDc) override;
    void EndPlayback() override;
    void Polyline(const POINTL* points, DWORD count) override;
    void Polyline16(const POINTS* points, DWORD count) override;
    void PolylineTo(const POINTL* points, DWORD count) override;
    void PolylineTo16(const POINTS* points, DWORD count) override;
    // The first point starts the curve and each further three add a segment: 4 points make one
    // segment, 7 make two. PolyBezierTo starts at the current position instead, so its count is a
    // multiple of three.
    void PolyBezier(const POINTL* points, DWORD count) override;
    void PolyBezierTo(const POINTL* points, DWORD count) override;
    void PolyBezier16(const POINTS* points, DWORD count) override;
    void PolyBezierTo16(const POINTS* points, DWORD count) override;
    void Polygon(const POINTL* points, DWORD count) override;
    void Polygon16(const POINTS* points, DWORD count) override;
    // The polygons lie one after another in points, and counts gives the length of each: counts of
    // 3 and 4 take points 0 to 2 and 3 to 6, with total 7.
    void PolyPolygon(const POINTL* points, DWORD total, const DWORD* counts, DWORD polygons) override;
    void PolyPolygon16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polygons) override;
    void PolyPolyline(const POINTL* points, DWORD total, const DWORD* counts, DWORD polylines) override;
    void PolyPolyline16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polylines) override;
    // One type byte goes with each point: 6 moves, 2 draws a line, and 4 marks one of three
    // consecutive Bezier points. Adding 1 to a line or curve type closes the figure, so 3 is a
    // closing line.
    void PolyDraw(const POINTL* points, DWORD count, const BYTE* types) override;
    void PolyDraw16(const POINTS* points, DWORD count, const BYTE* types) override;
    void Rectangle(const RECTL* box) override;
    // The corner sizes are the full axes of the corner ellipse, not radii: a cornerWidth of 20
    // rounds off 10 units at each side.
    void RoundRect(const RECTL* box, LONG cornerWidth, LONG cornerHeight) override;
    void Ellipse(const RECTL* box) override;
    void AngleArc(const POINTL* centre, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) override;
    void Arc(const RECTL* box, const POINTL* start, const POINTL* end) override;
    void Chord(const RECTL* box, const POINTL* start, const POINTL* end) override;
    void Pie(const RECTL* box, const POINTL* start, const POINTL* end) override;
    void ArcTo(const RECTL* box, const POINTL* start, const POINTL* end) override;
    void ExtTextOut(LONG x, LONG y, UINT options, const RECTL* rectangle, const WCHAR* text, UINT count,
                    const INT* advances, FLOAT xScale, FLOAT yScale) override;
    void StretchDIBits(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage, DWORD rop,
                       const XFORM* sourceTransform) override;
    // Three corners are given: upper left, upper right and lower left. The fourth follows as
    // second plus third minus first: (0, 0), (10, 0) and (2, 5) give (12, 5).
    void PlgBlt(const POINTL* corners, const RECT* source, const DibSource& bitmap, UINT usage,
                const XFORM* sourceTransform, COLORREF sourceBackground, LONG maskX, LONG maskY,
                const DibSource* mask, UINT maskUsage) override;
    void MaskBlt(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage, DWORD rop,
                 const XFORM* sourceTransform, COLORREF sourceBackground, LONG maskX, LONG maskY,
                 const DibSource* mask, UINT maskUsage) override;
    void TransparentBlt(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage,
                        COLORREF transparent, const XFORM* sourceTransform, COLORREF sourceBackground) override;
    // blendFunction is a packed BLENDFUNCTION: the third byte from the low end is the constant
    // alpha, the top byte the alpha format. 0x01800000 means constant alpha 128 of 255 combined
    // with the bitmap's own alpha.
    void AlphaBlend(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage,
                    DWORD blendFunction, const XFORM* sourceTransform, COLORREF sourceBackground) override;
    void SetPixelV(LONG x, LONG y, COLORREF color) override;
    void PatBlt(const RECT* destination, DWORD rop, const XFORM* sourceTransform) override;
    // The type of mesh depends on mode: pairs of vertex indices for the two rectangle modes,
    // triples for triangles. meshCount counts rectangles or triangles, not indices.
    void GradientFill(const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount,
                      ULONG mode) override;
    void ExtFloodFill(const POINTL* start, COLORREF color, UINT fillType) override;
    void DrawPathPoints(const POINTL* points, const BYTE* types, int count, UINT action) override;
    void ClipPathPoints(const POINTL* points, const BYTE* types, int count, int mode) override;
    // Allocates a new path rather than emptying the old one, which a saved DC may still hold.
    // Figures of an unfinished path are dropped from the current state.
    void BeginPath() override;
    void CloseFigure() override;
    // Only marks the path as ended; its figures stay until ApplyPath uses them or AbortPath drops
    // them.
    void EndPath() override;
    // Action 16 has neither of the low two bits set, so it clips without painting. For painting,
    // the fill mode is read from the DC again at this point, so a SetPolyFillMode after BeginPath
    // still counts; a widened outline ignores it and fills non-zero.
    void ApplyPath(UINT action, int mode) override;
    void FlattenPath() override;
    void WidenPath() override;
    // Gives up this state's hold on the path only; a saved DC that shares it keeps it alive.
    void AbortPath() override;
    void SelectPen(HPEN pen) override;
    void SelectExtPen(HPEN pen) override;
    void SelectBrush(HBRUSH brush) override;
    void SelectFont(HFONT font) override;
    void SelectPalette(DWORD index) override;
    void IntersectClipRect(const RECTL* rect) override;
    void ExcludeClipRect(const RECTL* rect) override;
    void OffsetClipRgn(const POINTL* offset) override;
    void ExtSelectClipRgn(const RegionData* region, DWORD size, int mode) override;
    void SetMetaRgn() override;
    void FillRgn(HBRUSH brush, const RegionData* region, DWORD size) override;
    void FrameRgn(HBRUSH brush, LONG width, LONG height, const RegionData* region, DWORD size) override;
    void InvertRgn(const RegionData* region, DWORD size) override;
    void PaintRgn(const RegionData* region, DWORD size) override;
    int SaveDC() override;
    void RestoreDC(int saved) override;
    void MoveToEx(const POINTL* point) override;
    void SetMapMode(int mode) override;
    void SetBkMode(int mode) override;
    void SetPolyFillMode(int mode) override;
    void SetStretchBltMode(int mode) override;
    void SetTextAlign(UINT alignment) override;
    void SetROP2(int mode) override;
    void SetBkColor(COLORREF color) override;
    void SetTextColor(COLORREF color) override;
    void SetColorAdjustment(const COLORADJUSTMENT* adjustment) override;
    void SetArcDirection(int direction) override;
    void SetMiterLimit(FLOAT limit) override;
    void SetBrushOrgEx(const POINTL* origin) override;
    void SetDeviceTransform(const XFORM* xform) override;
    void SetWorldTransform(const XFORM* xform) override;
    void ModifyWorldTransform(const XFORM* xform, DWORD mode) override;
    void SetWindowOrgEx(LONG x, LONG y) override;
    void SetViewportOrgEx(LONG x, LONG y) override;
    void SetWindowExtEx(LONG cx, LONG cy) override;
    void SetViewportExtEx(LONG cx, LONG cy) override;
    // Each extent is multiplied by its numerator and divided by its denominator: an extent of 1000
    // with 3 over 2 becomes 1500.
    void ScaleWindowExtEx(LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) override;
    void ScaleViewportExtEx(LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) override;
    BOOL CreateGraphics(HDC targetDc) override;

    // DeviceStateQuery.
    void* GetGraphics() const override { return nullptr; }
    // There is no GDI surface to lend, so callers must be ready for null here and from
    // GetGraphics, and ReleaseGraphicsDC has nothing to give back.
    HDC GetGraphicsDC() override { return nullptr; }
    void ReleaseGraphicsDC(HDC) override {}
    bool IsMonochrome() const override { return state_.monochrome; }
    int GetROP2() const override { return state_.dc().rop2; }
    COLORREF GetTextColor() const override { return MapColor(state_.dc().textColor); }
    COLORREF GetBkColor() const override { return MapColor(state_.dc().bkColor); }
    int GetBkMode() const override { return state_.dc().bkMode; }
    // A borrowed pointer, null when no brush is selected. state_.brush holds the object, so don't
    // keep the pointer past the next change of brush.
    const void* GetBrush() const override { return state_.brush.get(); }
    // Drops the top byte, which in a COLORREF tells palette forms from plain RGB: 0x02336699
    // becomes 0x336699. No palette is consulted.
    COLORREF MapColor(COLORREF color) const override { return color & 0xFFFFFF; }

    // The mapping in use; the region mapping until the writer chooses another.
    PageMapping& mapping();

    // True once the picture reached a resource limit: the player stops it.
    bool limitReached() const { return limitReached_; }

    void DrawTextDecorations(const TextLayout& layout, COLORREF color);
    double RunScale(const TextLayout& layout, const WCHAR* text, UINT count);

    // Link and heading bookkeeping of one drawn string (start and extent before scaling).
    void NoteTextFragment(const std::string& text, double x0, double y0, double cx, double cy, double outputScale);

private:
    friend class RegionPageMapping;
    friend class PictureMapping;

    // Moves the DC's current position.
    void SetCurrentPosition(const POINTL& point);
    // Turns 16-bit points into 32-bit ones, so that one routine can serve both widths of a record.
    // It has nothing to do with WidenPath.
    static std::vector<POINTL> Widen(const POINTS* points, DWORD count);

    bool HasPen() const { return state_.pen != nullptr; }
    bool HasBrush() const { return state_.brush != nullptr; }
    // Both conditions matter: ApplyPath dereferences state_.pageWriter on the strength of this
    // test alone.
    bool Painting() const { return state_.pdfOutput && state_.pageWriter != nullptr; }
    void RegionFit(LONG cx, LONG cy);
    void MappingChanged();
    void DrawSegments(const std::vector<POINTL>& points);
    void StrokeCurve(const std::vector<POINTL>& points, bool newFigure);
    void PolyPolygonPoints(const std::vector<POINTL>& points, const DWORD* counts, DWORD polygons);
    void PolyPolylinePoints(const std::vector<POINTL>& points, const DWORD* counts, DWORD polylines);
    void PolyDrawPoints(const std::vector<POINTL>& points, const BYTE* types);
    // Clipping: the clip in force goes to the page writer whenever it changes.
    void SetClipArea(std::shared_ptr<const ClipArea> clip);
    void ClipChanged();
    // ApplyPath calls this while state_.path is still set and resets the path straight afterwards,
    // so the clip has to be taken from it here.
    void SelectClipPath(int mode);
    // Regions filled with a brush; the fill of a brush other than the selected one.
    void PaintRegion(const RegionData* region, const std::shared_ptr<SurfaceBrush>& brush);
    std::optional<FillStyle> FillOf(const std::shared_ptr<SurfaceBrush>& brush);
    void ArcFigure(const RECTL* box, const POINTL* start, const POINTL* end, bool connect);
    std::shared_ptr<SurfaceBrush> MakeBrush(const GdiObject& brush);
    std::optional<DibImage> Decode(const DibSource& bitmap, UINT usage);
    // Painting shapes with the selected pen and brush.
    double PagePenWidth(double logicalWidth);
    // An empty result means no stroke, as an empty one from BrushFill means no fill. ApplyPath
    // passes these on as null pointers and skips the paint call when both are empty.
    std::optional<StrokeStyle> PenStroke();
    std::optional<FillStyle> BrushFill();
    // The flags choose whether the selected pen and brush take part. ApplyPath hands in a copy of
    // the path with the fill mode already set; the overload below takes finished styles instead.
    void PaintFigures(const SurfacePath& figures, bool stroke, bool fill);
    void PaintFigures(const SurfacePath& figures, const std::optional<StrokeStyle>& pen,
                      const std::optional<FillStyle>& brush);
    void AddShape(const SurfacePath& shape);
    SurfacePath NewFigure() const;
    // The parametric start and sweep (degrees) of the arc of box from the radial through
    // start to the radial through end, in the DC's arc direction.
    void ArcParameters(const RECTL& box, const POINTL& start, const POINTL& end, double& from, double& sweep) const;
    void PlaceImage(const DibImage& image, const RECTL& box, std::optional<COLORREF> key, bool alpha);

    // Declared before state_, which points at it, so it is built first and destroyed last.
    PlaybackDc ownDc_;  // the state of a device used without a playback
    DeviceState state_;
    std::unique_ptr<PageMapping> mapping_;
    std::string lastLinkAddress_;
    std::optional<double> lastLinkHeight_;  // unset until the first link string of this play
    double lastLinkLine_ = 0;
    std::optional<COLORREF> keyColor_;
    // Needs 64 bits: two bitmaps of 50000 by 50000 pixels come to 5,000,000,000, more than a
    // 32-bit count can hold.
    std::uint64_t decodedPixels_ = 0;
    // PdfRecordPlayer::StopRequested returns this through limitReached(), so setting it asks the
    // player to end the play.
    bool limitReached_ = false;
};
