// The EMF+ records a player reads besides objects: drawing, text, images, the world and
// page transforms, saved states and containers, and clips, as named structures laid out as
// the format lays them out. Each Read function takes one record (from ReadComment) and gives
// nothing when its data is too short for what its type and flags say it holds, or when a
// count or value it carries cannot be true (a non-finite angle or tension, a negative
// count). What they hold has been checked against the record; ids of objects are only read,
// for the player to look up.
#pragma once

#include "emfplus_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

namespace emfplus {

// A brush a drawing record names: an object's slot, or (flag S) a colour in its place.
struct BrushRef {
    std::uint32_t value = 0;
    bool solid = false;  // value is an ARGB colour
};

// The object an Object record defines: its slot, its kind, and whether more pieces of it follow.
struct ObjectHeader {
    std::uint8_t slot = 0;
    ObjectKind kind = ObjectKind::Invalid;
    bool continued = false;
};
ObjectHeader ReadObjectHeader(const Record& record);

// FillRects and DrawRects.
struct FillRects {
    BrushRef brush;
    std::vector<RectF> rects;
};
std::optional<FillRects> ReadFillRects(const Record& record);
struct DrawRects {
    std::uint8_t pen = 0;
    std::vector<RectF> rects;
};
std::optional<DrawRects> ReadDrawRects(const Record& record);

struct FillPolygon {
    BrushRef brush;
    std::vector<PointF> points;
};
std::optional<FillPolygon> ReadFillPolygon(const Record& record);

// DrawLines (closed with flag L) and DrawBeziers (points after the first in threes).
struct DrawLines {
    std::uint8_t pen = 0;
    std::vector<PointF> points;
    bool closed = false;
    bool beziers = false;
};
std::optional<DrawLines> ReadDrawLines(const Record& record);

// FillEllipse, FillPie, DrawEllipse, DrawPie and DrawArc: the ellipse's box, and for pies
// and arcs the start and sweep in degrees (clockwise, as the y axis points down).
struct EllipseShape {
    enum class Kind { Ellipse, Pie, Arc } kind = Kind::Ellipse;
    RectF box;
    float start = 0, sweep = 360;
};
struct FillEllipse {
    BrushRef brush;
    EllipseShape shape;
};
std::optional<FillEllipse> ReadFillEllipse(const Record& record);
struct DrawEllipse {
    std::uint8_t pen = 0;
    EllipseShape shape;
};
std::optional<DrawEllipse> ReadDrawEllipse(const Record& record);

struct FillPath {
    BrushRef brush;
    std::uint8_t path = 0;
};
std::optional<FillPath> ReadFillPath(const Record& record);
struct DrawPath {
    std::uint8_t path = 0;
    std::uint32_t pen = 0;
};
std::optional<DrawPath> ReadDrawPath(const Record& record);

// FillClosedCurve: a closed cardinal spline through the points, filled (winding with flag W).
struct FillClosedCurve {
    BrushRef brush;
    float tension = 0.5f;
    bool winding = false;
    std::vector<PointF> points;
};
std::optional<FillClosedCurve> ReadFillClosedCurve(const Record& record);
// DrawClosedCurve and DrawCurve: a cardinal spline through the points; DrawCurve may draw
// only the segments from offset (none given: all).
struct DrawCurve {
    std::uint8_t pen = 0;
    float tension = 0.5f;
    bool closed = false;
    std::uint32_t offset = 0, segments = 0;
    std::vector<PointF> points;
};
std::optional<DrawCurve> ReadDrawCurve(const Record& record);

struct FillRegion {
    BrushRef brush;
    std::uint8_t region = 0;
};
std::optional<FillRegion> ReadFillRegion(const Record& record);

// DrawImage and DrawImagePoints: the source rectangle (in sourceUnit) onto the
// parallelogram of three points, its top-left, top-right and bottom-left corners.
struct DrawImage {
    std::uint8_t image = 0;
    std::uint32_t attributes = 0xFFFFFFFF;  // an ImageAttributes object, or none
    Unit sourceUnit = Unit::Pixel;
    RectF source;
    std::array<PointF, 3> corners;
};
std::optional<DrawImage> ReadDrawImage(const Record& record);

// DrawString: text laid out in a box by a string format (an object, or none).
struct DrawString {
    std::uint8_t font = 0;
    BrushRef brush;
    std::uint32_t format = 0xFFFFFFFF;
    RectF box;
    std::u16string text;
};
std::optional<DrawString> ReadDrawString(const Record& record);

// DrawDriverString's options.
constexpr std::uint32_t kDriverStringCmapLookup = 1;   // the codes are characters, not glyph indexes
constexpr std::uint32_t kDriverStringVertical = 2;
constexpr std::uint32_t kDriverStringRealizedAdvance = 4;  // positions after the first follow the advances
constexpr std::uint32_t kDriverStringLimitSubpixel = 8;
// DrawDriverString: glyphs (or characters) each at its own origin, through its own transform.
struct DrawDriverString {
    std::uint8_t font = 0;
    BrushRef brush;
    std::uint32_t options = 0;
    std::u16string codes;
    std::vector<PointF> origins;  // one a code
    std::optional<Matrix> transform;
};
std::optional<DrawDriverString> ReadDrawDriverString(const Record& record);

// Save, Restore, BeginContainerNoParams and EndContainer: the state's index.
std::optional<std::uint32_t> ReadStateIndex(const Record& record);
// BeginContainer: the source rectangle mapped onto the destination (in unit).
struct BeginContainer {
    Unit unit = Unit::World;
    RectF destination, source;
    std::uint32_t index = 0;
};
std::optional<BeginContainer> ReadBeginContainer(const Record& record);

// SetWorldTransform and MultiplyWorldTransform (after the world transform with flag A).
struct WorldMatrix {
    Matrix matrix;
    bool postMultiply = false;
};
std::optional<WorldMatrix> ReadWorldMatrix(const Record& record);
// TranslateWorldTransform (by x, y), ScaleWorldTransform (by x, y) and
// RotateWorldTransform (by x degrees), before the world transform or (flag A) after it.
struct WorldStep {
    enum class Kind { Translate, Scale, Rotate } kind = Kind::Translate;
    float x = 0, y = 0;
    bool postMultiply = false;
};
std::optional<WorldStep> ReadWorldStep(const Record& record);
struct PageTransform {
    Unit unit = Unit::Pixel;
    float scale = 1;
};
std::optional<PageTransform> ReadPageTransform(const Record& record);

// SetClipRect, SetClipPath and SetClipRegion: an area (a rectangle, or a path or region
// object) combined with the clip.
struct SetClip {
    CombineMode mode = CombineMode::Replace;
    RectF rect;               // SetClipRect
    std::uint8_t object = 0;  // SetClipPath, SetClipRegion
};
std::optional<SetClip> ReadSetClip(const Record& record);
struct OffsetClip {
    float dx = 0, dy = 0;
};
std::optional<OffsetClip> ReadOffsetClip(const Record& record);

}  // namespace emfplus

}  // namespace vantrel
