// The records a player reads (drawing, objects, the DC's state), as named structures laid
// out as the EMF format lays them out. Each Read function takes one whole record (type and size included) and gives
// nothing when the record is too short for its fixed part, or when an array, a string or
// a bitmap it points to lies outside it, or when its counts disagree. Points of the
// 16-bit forms are widened; everything a structure holds has been checked against the
// record.
#pragma once

#include "emf_record.h"
#include "win_types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

namespace emr {

// POLYBEZIER, POLYGON, POLYLINE, POLYBEZIERTO, POLYLINETO and their 16-bit forms.
struct Poly {
    RECTL bounds;
    std::vector<POINTL> points;
};
std::optional<Poly> ReadPoly(const EmfRecord& record, bool compact);

// POLYPOLYLINE, POLYPOLYGON and their 16-bit forms: the counts add up to the points.
struct PolyPoly {
    RECTL bounds;
    std::vector<DWORD> counts;
    std::vector<POINTL> points;
};
std::optional<PolyPoly> ReadPolyPoly(const EmfRecord& record, bool compact);

// POLYDRAW and POLYDRAW16: one point type per point.
struct PolyDraw {
    RECTL bounds;
    std::vector<POINTL> points;
    std::vector<BYTE> types;
};
std::optional<PolyDraw> ReadPolyDraw(const EmfRecord& record, bool compact);

// A record of one rectangle: ELLIPSE, RECTANGLE, EXCLUDECLIPRECT, INTERSECTCLIPRECT.
std::optional<RECTL> ReadBox(const EmfRecord& record);
// A record of one point: LINETO, MOVETOEX, OFFSETCLIPRGN.
std::optional<POINTL> ReadPoint(const EmfRecord& record);
// A record of one 32-bit value: RESTOREDC, SELECTOBJECT, SELECTCLIPPATH...
std::optional<DWORD> ReadValue(const EmfRecord& record);

struct RoundRect {
    RECTL box;
    SIZEL corner;
};
std::optional<RoundRect> ReadRoundRect(const EmfRecord& record);

// ARC, ARCTO, CHORD, PIE: the ellipse's box and the points the radials run through.
struct Arc {
    RECTL box;
    POINTL start, end;
};
std::optional<Arc> ReadArc(const EmfRecord& record);

struct AngleArc {
    POINTL centre;
    DWORD radius = 0;
    FLOAT startAngle = 0, sweepAngle = 0;
};
std::optional<AngleArc> ReadAngleArc(const EmfRecord& record);

struct SetPixel {
    POINTL point;
    COLORREF color = 0;
};
std::optional<SetPixel> ReadSetPixel(const EmfRecord& record);

struct TriVertex {
    LONG x = 0, y = 0;
    WORD red = 0, green = 0, blue = 0, alpha = 0;
};
// GRADIENTFILL: rectangles (mode 0 horizontal, 1 vertical) of two vertex indexes each, or
// triangles (mode 2) of three; every index names a vertex of the record.
struct GradientFill {
    RECTL bounds;
    ULONG mode = 0;
    std::vector<TriVertex> vertices;
    std::vector<ULONG> indexes;
    std::size_t meshCount() const { return indexes.size() / (mode == 2 ? 3 : 2); }
};
std::optional<GradientFill> ReadGradientFill(const EmfRecord& record);

// Region data: an RGNDATAHEADER and its rectangles.
struct Region {
    RECTL bounds;
    std::vector<RECTL> rects;
};
// EXTSELECTCLIPRGN: no region (a region of no bytes) with RGN_COPY is the default clip.
struct SelectClipRegion {
    INT mode = 0;
    std::optional<Region> region;
};
std::optional<SelectClipRegion> ReadSelectClipRegion(const EmfRecord& record);
// FILLRGN, FRAMERGN, INVERTRGN, PAINTRGN: brush and stroke only where the record has them.
struct RegionPaint {
    RECTL bounds;
    DWORD brushIndex = 0;
    SIZEL stroke;
    Region region;
};
std::optional<RegionPaint> ReadRegionPaint(const EmfRecord& record);

// A device-independent bitmap inside a record: its BITMAPINFO and its bits.
struct Bitmap {
    ByteReader info;
    ByteReader bits;
    UINT usage = 0;  // DIB_RGB_COLORS or DIB_PAL_COLORS
};

// BITBLT, STRETCHBLT, MASKBLT, STRETCHDIBITS, SETDIBITSTODEVICE, ALPHABLEND, TRANSPARENTBLT
// and PLGBLT as one structure: the destination (a rectangle, or PLGBLT's parallelogram),
// the source rectangle, the raster operation (or blend function, or transparent colour),
// the bitmap (none: a pattern fill) and MASKBLT's and PLGBLT's mask.
struct Blit {
    RECTL bounds;
    RECTL destination;     // left, top, right, bottom
    POINTL corners[3];     // PLGBLT: the parallelogram's upper-left, upper-right and lower-left corners
    RECTL source;
    DWORD operation = SRCCOPY;  // raster operation; ALPHABLEND's BLENDFUNCTION; TRANSPARENTBLT's colour
    XFORM sourceTransform;
    COLORREF sourceBackground = 0;
    std::optional<Bitmap> bitmap;
    POINTL maskOrigin;
    std::optional<Bitmap> mask;
};
std::optional<Blit> ReadBlit(const EmfRecord& record);

// EMRTEXT: a string at a reference point, with its options, rectangle and advances.
struct Text {
    POINTL reference;
    UINT options = 0;
    RECTL rectangle;
    bool wide = true;
    std::u16string characters;         // wide strings
    std::vector<BYTE> bytes;           // 8-bit strings, in the selected font's character set
    std::vector<INT> advances;         // empty when the record gives none
    std::size_t length() const { return wide ? characters.size() : bytes.size(); }
};
// EXTTEXTOUTA, EXTTEXTOUTW, POLYTEXTOUTA, POLYTEXTOUTW and SMALLTEXTOUT: the strings and
// the scales the compatible graphics mode applies.
struct TextOut {
    RECTL bounds;
    INT graphicsMode = GM_COMPATIBLE;
    FLOAT exScale = 1, eyScale = 1;
    std::vector<Text> texts;
};
std::optional<TextOut> ReadTextOut(const EmfRecord& record);

// Objects and the DC's state.

// CREATEPEN.
struct CreatePen {
    DWORD index;  // the handle-table slot it goes to
    LOGPEN pen;
};
std::optional<CreatePen> ReadCreatePen(const EmfRecord& record);

// EXTCREATEPEN: the style entries of a PS_USERSTYLE pen and, for pattern pens, the
// pattern's BITMAPINFO and bits one after the other (empty when they do not lie inside).
struct ExtCreatePen {
    DWORD index;
    DWORD style, width;
    LOGBRUSH brush;
    std::vector<DWORD> styleEntries;
    std::vector<BYTE> pattern;
};
std::optional<ExtCreatePen> ReadExtCreatePen(const EmfRecord& record);

// CREATEBRUSHINDIRECT.
struct CreateBrush {
    DWORD index;
    LOGBRUSH brush;
};
std::optional<CreateBrush> ReadCreateBrush(const EmfRecord& record);

// CREATEMONOBRUSH and CREATEDIBPATTERNBRUSHPT: the pattern as in ExtCreatePen.
struct CreatePatternBrush {
    DWORD index;
    DWORD usage;  // DIB_RGB_COLORS or DIB_PAL_COLORS
    std::vector<BYTE> pattern;
};
std::optional<CreatePatternBrush> ReadCreatePatternBrush(const EmfRecord& record);

// EXTCREATEFONTINDIRECTW: its LOGFONTW (what follows it is not read); the face name ends
// within its 32 characters.
struct CreateFont {
    DWORD index;
    LOGFONTW font;
};
std::optional<CreateFont> ReadCreateFont(const EmfRecord& record);

// CREATEPALETTE.
struct CreatePalette {
    DWORD index;
    std::vector<PALETTEENTRY> entries;
};
std::optional<CreatePalette> ReadCreatePalette(const EmfRecord& record);

// SETPALETTEENTRIES.
struct SetPaletteEntries {
    DWORD index;
    DWORD start;
    std::vector<PALETTEENTRY> entries;
};
std::optional<SetPaletteEntries> ReadSetPaletteEntries(const EmfRecord& record);

// RESIZEPALETTE.
struct ResizePalette {
    DWORD index;
    DWORD count;
};
std::optional<ResizePalette> ReadResizePalette(const EmfRecord& record);

// SCALEWINDOWEXTEX, SCALEVIEWPORTEXTEX.
struct ScaleExtent {
    LONG xNum, xDenom, yNum, yDenom;
};
std::optional<ScaleExtent> ReadScaleExtent(const EmfRecord& record);

// MODIFYWORLDTRANSFORM.
struct ModifyWorldTransform {
    XFORM xform;
    DWORD mode;  // MWT_IDENTITY, MWT_LEFTMULTIPLY, MWT_RIGHTMULTIPLY, MWT_SET
};
std::optional<ModifyWorldTransform> ReadModifyWorldTransform(const EmfRecord& record);

// A record of one size (SETWINDOWEXTEX, SETVIEWPORTEXTEX), one transform
// (SETWORLDTRANSFORM) or one float (SETMITERLIMIT).
std::optional<SIZEL> ReadSize(const EmfRecord& record);
std::optional<XFORM> ReadXform(const EmfRecord& record);
std::optional<FLOAT> ReadFloat(const EmfRecord& record);

}  // namespace emr

}  // namespace vantrel
