// The drawing device the record player calls: one operation per GDI drawing or state
// operation, with the arguments as the records carry them (logical units, untransformed).
#pragma once

#include "byte_reader.h"
#include "gdi_objects.h"
#include "playback_dc.h"
#include "win_types.h"

using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;

// One corner of a gradient. The player fills it by position, so the order of the fields must stay.
// In GDI the channels keep their 8-bit value in the high byte: full red is 0xFF00.
struct TRIVERTEX {
    LONG x = 0;
    LONG y = 0;
    WORD Red = 0;
    WORD Green = 0;
    WORD Blue = 0;
    WORD Alpha = 0;
};

// Region data as a record stores it: a 32-byte RGNDATAHEADER, then nCount rectangles.
// The record player hands it over only when header and rectangles lie inside the record.
struct RegionData {
    // Comes from the header. The rectangles take 16 bytes each in the record, so a region of two
    // occupies 32 + 32 = 64 bytes.
    RECTL bounds;
    std::vector<RECTL> rects;
};

// A device-independent bitmap inside a record: its BITMAPINFO and its bits, each a view
// that the record player has checked against the record.
struct DibSource {
    // Neither view owns its bytes, so a device that needs the bitmap after the call has to copy
    // it.
    ByteReader info;
    ByteReader bits;
};

// Same order and widths as the GDI structure, twelve 16-bit fields or 24 bytes. The last four are
// signed because they run either way from 0, which means no change.
struct COLORADJUSTMENT {
    WORD caSize = 0;
    WORD caFlags = 0;
    WORD caIlluminantIndex = 0;
    WORD caRedGamma = 0;
    WORD caGreenGamma = 0;
    WORD caBlueGamma = 0;
    WORD caReferenceBlack = 0;
    WORD caReferenceWhite = 0;
    SHORT caContrast = 0;
    SHORT caBrightness = 0;
    SHORT caColorfulness = 0;
    SHORT caRedGreenTint = 0;
};

// The handlers pass pointers to their own locals or into the record, so an implementation must
// copy whatever it keeps beyond a call. Each operation is pure: a device has to define them all,
// even those it ignores.
class RenderDevice {
public:
    virtual void BeginRecord(int recordType) = 0;
    virtual BOOL BeginPlayback(HDC targetDc, HDC stateDc) = 0;
    virtual void EndPlayback() = 0;
    // Counts are of points, not bytes, in this and the other point operations.
    virtual void Polyline(const POINTL* points, DWORD count) = 0;
    virtual void Polyline16(const POINTS* points, DWORD count) = 0;
    // Starts at the current position, which isn't in the list; a count of 1 is a plain line.
    virtual void PolylineTo(const POINTL* points, DWORD count) = 0;
    virtual void PolylineTo16(const POINTS* points, DWORD count) = 0;
    // The first point starts the curve and each further three add a segment, so 7 points make two.
    // The form that continues from the current position needs only 6 for the same.
    virtual void PolyBezier(const POINTL* points, DWORD count) = 0;
    virtual void PolyBezierTo(const POINTL* points, DWORD count) = 0;
    virtual void PolyBezier16(const POINTS* points, DWORD count) = 0;
    virtual void PolyBezierTo16(const POINTS* points, DWORD count) = 0;
    virtual void Polygon(const POINTL* points, DWORD count) = 0;
    virtual void Polygon16(const POINTS* points, DWORD count) = 0;
    // The points of all polygons lie end to end. Counts of 3 and 4 go with a total of 7: points 0
    // to 2 are the first polygon, 3 to 6 the second.
    virtual void PolyPolygon(const POINTL* points, DWORD total, const DWORD* counts, DWORD polygons) = 0;
    virtual void PolyPolygon16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polygons) = 0;
    virtual void PolyPolyline(const POINTL* points, DWORD total, const DWORD* counts, DWORD polylines) = 0;
    virtual void PolyPolyline16(const POINTS* points, DWORD total, const DWORD* counts, DWORD polylines) = 0;
    // One type byte per point, with GDI's PT_ values; the close flag may be added to a line or
    // curve end.
    virtual void PolyDraw(const POINTL* points, DWORD count, const BYTE* types) = 0;
    virtual void PolyDraw16(const POINTS* points, DWORD count, const BYTE* types) = 0;
    virtual void Rectangle(const RECTL* box) = 0;
    virtual void RoundRect(const RECTL* box, LONG cornerWidth, LONG cornerHeight) = 0;
    virtual void Ellipse(const RECTL* box) = 0;
    // Angles are in degrees, counter-clockwise from the x axis as in GDI, and a line joins the
    // current position to the arc's start.
    virtual void AngleArc(const POINTL* centre, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) = 0;
    virtual void Arc(const RECTL* box, const POINTL* start, const POINTL* end) = 0;
    virtual void Chord(const RECTL* box, const POINTL* start, const POINTL* end) = 0;
    virtual void Pie(const RECTL* box, const POINTL* start, const POINTL* end) = 0;
    virtual void ArcTo(const RECTL* box, const POINTL* start, const POINTL* end) = 0;
    // One advance per UTF-16 code unit, count of each. The scales are 1 unless the record is in
    // GM_COMPATIBLE mode. The rectangle is not null from the player, but it is all zero when a
    // small-text record has none; the opaque and clip options are then removed.
    virtual void ExtTextOut(LONG x, LONG y, UINT options, const RECTL* rectangle, const WCHAR* text, UINT count,
                            const INT* advances, FLOAT xScale, FLOAT yScale) = 0;
    // The transform is null for records that carry none, so it has to be tested before use.
    virtual void StretchDIBits(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage,
                               DWORD rop, const XFORM* sourceTransform) = 0;
    virtual void PlgBlt(const POINTL* corners, const RECT* source, const DibSource& bitmap, UINT usage,
                        const XFORM* sourceTransform, COLORREF sourceBackground, LONG maskX, LONG maskY,
                        const DibSource* mask, UINT maskUsage) = 0;
    // A null mask means the record had none. As in GDI, the raster operation holds two codes, one
    // for pixels the mask sets and one for the rest.
    virtual void MaskBlt(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage, DWORD rop,
                         const XFORM* sourceTransform, COLORREF sourceBackground, LONG maskX, LONG maskY,
                         const DibSource* mask, UINT maskUsage) = 0;
    virtual void TransparentBlt(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage,
                                COLORREF transparent, const XFORM* sourceTransform, COLORREF sourceBackground) = 0;
    // GDI's four blend bytes packed in one value, the operation lowest: 0x01FF0000 is constant
    // alpha 255 with the bitmap's own alpha in use.
    virtual void AlphaBlend(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage,
                            DWORD blendFunction, const XFORM* sourceTransform, COLORREF sourceBackground) = 0;
    virtual void SetPixelV(LONG x, LONG y, COLORREF color) = 0;
    virtual void PatBlt(const RECT* destination, DWORD rop, const XFORM* sourceTransform) = 0;
    // The mesh is 32-bit indexes, three per shape in mode 2 and two otherwise; the player has
    // tested each against the vertex count.
    virtual void GradientFill(const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount,
                              ULONG mode) = 0;
    virtual void ExtFloodFill(const POINTL* start, COLORREF color, UINT fillType) = 0;
    virtual void DrawPathPoints(const POINTL* points, const BYTE* types, int count, UINT action) = 0;
    virtual void ClipPathPoints(const POINTL* points, const BYTE* types, int count, int mode) = 0;
    virtual void BeginPath() = 0;
    virtual void CloseFigure() = 0;
    virtual void EndPath() = 0;
    // The mode counts only when the path becomes a clip (action 16); for stroking and filling the
    // player passes RGN_COPY.
    virtual void ApplyPath(UINT action, int mode) = 0;
    virtual void FlattenPath() = 0;
    virtual void WidenPath() = 0;
    virtual void AbortPath() = 0;
    virtual void SelectPen(HPEN pen) = 0;
    virtual void SelectExtPen(HPEN pen) = 0;
    virtual void SelectBrush(HBRUSH brush) = 0;
    virtual void SelectFont(HFONT font) = 0;
    virtual void SelectPalette(DWORD index) = 0;
    virtual void IntersectClipRect(const RECTL* rect) = 0;
    virtual void ExcludeClipRect(const RECTL* rect) = 0;
    virtual void OffsetClipRgn(const POINTL* offset) = 0;
    // The region is null when the size is 0, unlike in the four operations on regions below, which
    // the player calls only with data.
    virtual void ExtSelectClipRgn(const RegionData* region, DWORD size, int mode) = 0;
    virtual void SetMetaRgn() = 0;
    virtual void FillRgn(HBRUSH brush, const RegionData* region, DWORD size) = 0;
    virtual void FrameRgn(HBRUSH brush, LONG width, LONG height, const RegionData* region, DWORD size) = 0;
    virtual void InvertRgn(const RegionData* region, DWORD size) = 0;
    virtual void PaintRgn(const RegionData* region, DWORD size) = 0;
    virtual int SaveDC() = 0;
    // In GDI a negative value counts back from the latest save, so -1 is the last one, while a
    // positive value names a level returned by SaveDC.
    virtual void RestoreDC(int saved) = 0;
    virtual void MoveToEx(const POINTL* point) = 0;
    virtual void SetMapMode(int mode) = 0;
    virtual void SetBkMode(int mode) = 0;
    virtual void SetPolyFillMode(int mode) = 0;
    virtual void SetStretchBltMode(int mode) = 0;
    virtual void SetTextAlign(UINT alignment) = 0;
    virtual void SetROP2(int mode) = 0;
    virtual void SetBkColor(COLORREF color) = 0;
    virtual void SetTextColor(COLORREF color) = 0;
    virtual void SetColorAdjustment(const COLORADJUSTMENT* adjustment) = 0;
    virtual void SetArcDirection(int direction) = 0;
    virtual void SetMiterLimit(FLOAT limit) = 0;
    virtual void SetBrushOrgEx(const POINTL* origin) = 0;
    virtual void SetDeviceTransform(const XFORM* xform) = 0;
    virtual void SetWorldTransform(const XFORM* xform) = 0;
    // The mode decides on which side the matrix is multiplied; a scale before a move and one after
    // it give different results.
    virtual void ModifyWorldTransform(const XFORM* xform, DWORD mode) = 0;
    virtual void SetWindowOrgEx(LONG x, LONG y) = 0;
    virtual void SetViewportOrgEx(LONG x, LONG y) = 0;
    virtual void SetWindowExtEx(LONG cx, LONG cy) = 0;
    virtual void SetViewportExtEx(LONG cx, LONG cy) = 0;
    // Each extent is multiplied, then divided: an extent of 100 with 3 and 2 becomes 150.
    virtual void ScaleWindowExtEx(LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) = 0;
    virtual void ScaleViewportExtEx(LONG xNum, LONG xDenom, LONG yNum, LONG yDenom) = 0;
    virtual ~RenderDevice() = default;
    virtual BOOL CreateGraphics(HDC targetDc) = 0;
};

// Read access to the device state.
class DeviceStateQuery {
public:
    virtual ~DeviceStateQuery() = default;
    virtual void* GetGraphics() const = 0;  // no reference surface here: always null
    // Getting and releasing the DC are not const, unlike the other queries, so a const reference
    // can read the state but not borrow the DC.
    virtual HDC GetGraphicsDC() = 0;
    virtual void ReleaseGraphicsDC(HDC dc) = 0;
    virtual bool IsMonochrome() const = 0;
    virtual int GetROP2() const = 0;
    virtual COLORREF GetTextColor() const = 0;
    virtual COLORREF GetBkColor() const = 0;
    virtual int GetBkMode() const = 0;
    virtual const void* GetBrush() const = 0;
    virtual COLORREF MapColor(COLORREF color) const = 0;
};
