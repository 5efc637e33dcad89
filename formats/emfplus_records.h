// EMF+ (GDI+ drawing records carried in EMR_COMMENT records) as named structures. An EMF+
// comment holds one or more records, each with a 12-byte header (type, flags, size, data
// size); objects (brushes, pens, paths, fonts) are defined by Object records into a table
// of 64 slots and named by drawing records. Every Read function checks what it reads
// against the record's data and gives nothing when it does not fit.
#pragma once

#include "byte_reader.h"
#include "emf_record.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

namespace emfplus {

constexpr std::uint32_t kIdentifier = 0x2B464D45;  // "EMF+" at the start of the comment's data
constexpr std::size_t kObjectSlots = 64;
constexpr std::uint32_t kMaxObjectBytes = 16u << 20;   // an object assembled from continuations
constexpr std::uint32_t kMaxPoints = 1u << 20;         // points of one record or path

// The kinds of record.
enum class RecordType : std::uint16_t {
    Header = 0x4001, EndOfFile = 0x4002, Comment = 0x4003, GetDC = 0x4004,
    MultiFormatStart = 0x4005, MultiFormatSection = 0x4006, MultiFormatEnd = 0x4007,
    Object = 0x4008, Clear = 0x4009, FillRects = 0x400A, DrawRects = 0x400B, FillPolygon = 0x400C,
    DrawLines = 0x400D, FillEllipse = 0x400E, DrawEllipse = 0x400F, FillPie = 0x4010, DrawPie = 0x4011,
    DrawArc = 0x4012, FillRegion = 0x4013, FillPath = 0x4014, DrawPath = 0x4015, FillClosedCurve = 0x4016,
    DrawClosedCurve = 0x4017, DrawCurve = 0x4018, DrawBeziers = 0x4019, DrawImage = 0x401A,
    DrawImagePoints = 0x401B, DrawString = 0x401C, SetRenderingOrigin = 0x401D, SetAntiAliasMode = 0x401E,
    SetTextRenderingHint = 0x401F, SetTextContrast = 0x4020, SetInterpolationMode = 0x4021,
    SetPixelOffsetMode = 0x4022, SetCompositingMode = 0x4023, SetCompositingQuality = 0x4024, Save = 0x4025,
    Restore = 0x4026, BeginContainer = 0x4027, BeginContainerNoParams = 0x4028, EndContainer = 0x4029,
    SetWorldTransform = 0x402A, ResetWorldTransform = 0x402B, MultiplyWorldTransform = 0x402C,
    TranslateWorldTransform = 0x402D, ScaleWorldTransform = 0x402E, RotateWorldTransform = 0x402F,
    SetPageTransform = 0x4030, ResetClip = 0x4031, SetClipRect = 0x4032, SetClipPath = 0x4033,
    SetClipRegion = 0x4034, OffsetClip = 0x4035, DrawDriverString = 0x4036, StrokeFillPath = 0x4037,
    SerializableObject = 0x4038, SetTSGraphics = 0x4039, SetTSClip = 0x403A,
};

// Units of lengths and coordinates (the page transform's, a pen's width, a font's size).
enum class Unit : std::uint32_t { World = 0, Display = 1, Pixel = 2, Point = 3, Inch = 4, Document = 5, Millimeter = 6 };

// How a clip record combines its area with the clip so far (bits 8 to 11 of its flags).
enum class CombineMode : std::uint8_t { Replace = 0, Intersect = 1, Union = 2, Xor = 3, Exclude = 4, Complement = 5 };

// A pen's end caps (custom caps come as objects of their own) and joins.
enum class LineCap : std::int32_t { Flat = 0, Square = 1, Round = 2, Triangle = 3, NoAnchor = 0x10, SquareAnchor = 0x11,
                                   RoundAnchor = 0x12, DiamondAnchor = 0x13, ArrowAnchor = 0x14, Custom = 0xFF };
enum class LineJoin : std::int32_t { Miter = 0, Bevel = 1, Round = 2, MiterClipped = 3 };
// A pen's dashes: the five patterns, or lengths of its own.
enum class LineStyle : std::int32_t { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Custom = 5 };

// How a brush or image repeats past its rectangle.
enum class WrapMode : std::int32_t { Tile = 0, TileFlipX = 1, TileFlipY = 2, TileFlipXY = 3, Clamp = 4 };

// The types of a path's points: the low three bits, and a flag that closes the figure.
constexpr std::uint8_t kPathStart = 0;
constexpr std::uint8_t kPathLine = 1;
constexpr std::uint8_t kPathBezier = 3;
constexpr std::uint8_t kPathTypeMask = 0x07;
constexpr std::uint8_t kPathCloseSubpath = 0x80;

// Object kinds, bits 8 to 14 of an Object record's flags.
enum class ObjectKind : std::uint8_t {
    Invalid = 0, Brush = 1, Pen = 2, Path = 3, Region = 4, Image = 5, Font = 6, StringFormat = 7,
    ImageAttributes = 8, CustomLineCap = 9,
};

struct Record {
    std::uint16_t type = 0;  // a RecordType, or one of no kind known
    RecordType kind() const { return RecordType(type); }
    std::uint16_t flags = 0;
    std::span<const std::uint8_t> data;
    std::size_t offset = 0;  // of the record within the EMR_COMMENT record
};

// The EMF+ records of an EMR_COMMENT record: nothing when the comment is not EMF+.
// damaged: a record did not fit the comment (the walk stopped there).
struct CommentRecords {
    std::vector<Record> records;
    bool damaged = false;
};
std::optional<CommentRecords> ReadComment(const EmfRecord& record);

struct PointF {
    float x = 0, y = 0;
};
struct RectF {
    float x = 0, y = 0, width = 0, height = 0;
};
// x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
struct Matrix {
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};
// A colour with alpha, as 0xAARRGGBB.
using Argb = std::uint32_t;

struct HeaderRecord {
    bool dual = false;  // GDI records beside: the fallback for readers of GDI only
    bool video = false;
    std::uint32_t dpiX = 96, dpiY = 96;
};
std::optional<HeaderRecord> ReadHeader(const Record& record);

// An image object: a bitmap as pixels (32-bit ARGB or RGB, 24-bit RGB) or as a PNG or JPEG
// file, or a metafile (EMF, EMF+, WMF with or without its placeable header); other forms
// (GIF, TIFF, palettes) are kinds it names but does not read.
struct Image {
    enum class Kind { Pixels, Png, Jpeg, Metafile, Unsupported } kind = Kind::Unsupported;
    int width = 0, height = 0;          // bitmaps only
    std::vector<std::uint8_t> rgba;     // Pixels: rows from the top
    std::vector<std::uint8_t> encoded;  // Png, Jpeg: the file's bytes; Metafile: the metafile's
};
std::optional<Image> ReadImage(ByteReader& reader, std::uint64_t maxPixels);
// Only the kind an image object is, from its header (its pixels are not read).
std::optional<Image::Kind> ReadImageKind(ByteReader& reader, std::uint64_t maxPixels);

// Point types: the low three bits (0 start, 1 line, 3 Bézier), 0x80 closes the figure.
struct Path {
    std::vector<PointF> points;
    std::vector<std::uint8_t> types;
};

// What refines a gradient's blend between its two ends (a linear gradient's start and end,
// a path gradient's boundary and centre): colours at positions from 0 to 1, in place of
// the two; or blend factors, shares of the way from the first colour to the second.
struct GradientPreset {
    float position;
    Argb color;
};
struct GradientBlend {
    float position, factor;
};

// A path gradient: colours blend from the centre point out to the boundary, each boundary
// point its own colour (the last given stands for the points past it). Positions run from
// 0 at the boundary to 1 at the centre.
struct PathGradient {
    PointF center;
    Argb centerColor = 0xFF000000;
    std::vector<Argb> surrounding;
    Path boundary;  // closed figures
    std::vector<GradientPreset> presets;  // in place of centre and surrounding colours
    std::vector<GradientBlend> blend;     // factor 0: the boundary's colour; 1: the centre's
    std::optional<PointF> focus;  // the centre colour fills the boundary scaled by these
};

struct Brush {
    enum class Kind { Solid = 0, Hatch = 1, Texture = 2, PathGradient = 3, LinearGradient = 4 } kind = Kind::Solid;
    Argb color = 0xFF000000;  // solid; hatch foreground; gradient start
    Argb other = 0xFF000000;  // hatch background; gradient end
    int hatch = 0;
    RectF rect;               // linear gradient: the rectangle its colours run across
    WrapMode wrap = WrapMode::Tile;  // linear gradient: how its colours go on past the rectangle
    std::vector<GradientPreset> presets;  // linear gradient: from the rectangle's left edge (0)
    std::vector<GradientBlend> blend;     // to its right (1)
    bool hasTransform = false;
    Matrix transform;
    std::shared_ptr<const Image> texture;  // a texture brush's image (tiled)
    std::shared_ptr<const PathGradient> pathGradient;
};
// A brush object, or the solid colour a drawing record gives in place of a brush id.
std::optional<Brush> ReadBrush(ByteReader& reader);

std::optional<Path> ReadPath(ByteReader& reader);

// A custom line cap: a shape in units of the pen's width (times widthScale), its y axis
// along the line towards the end the cap sits at, its origin on that end.
struct CustomCap {
    Path path;
    bool fill = true;  // a fill path (else a line path, stroked)
    float widthScale = 1;
};

struct Pen {
    float width = 1;
    Unit unit = Unit::World;
    Brush brush;
    LineCap startCap = LineCap::Flat, endCap = LineCap::Flat;
    LineJoin join = LineJoin::Miter;
    float miterLimit = 10;
    LineStyle lineStyle = LineStyle::Solid;
    std::vector<float> dashes;     // custom: lengths in pen widths
    // A compound line: bands across the width, as pairs of edges from 0 (one side) to 1
    // (the other); empty for one band the pen's whole width.
    std::vector<float> compound;
    bool hasTransform = false;
    Matrix transform;
    std::optional<CustomCap> customStart, customEnd;  // custom caps (arrowheads)
};
std::optional<Pen> ReadPen(ByteReader& reader);


// A region: a tree of rectangles and paths combined (and, or, xor, exclude, complement),
// read as a list of nodes in prefix order.
struct RegionNode {
    enum class Kind { And = 1, Or = 2, Xor = 3, Exclude = 4, Complement = 5, Rect, Path, Empty, Infinite } kind = Kind::Empty;
    RectF rect;
    Path path;
    int left = -1, right = -1;  // children of a combination, indexes into the nodes
};
struct Region {
    std::vector<RegionNode> nodes;  // nodes[0] is the root
};
std::optional<Region> ReadRegion(ByteReader& reader);


// A font's style bits.
constexpr std::int32_t kFontBold = 1;
constexpr std::int32_t kFontItalic = 2;
constexpr std::int32_t kFontUnderline = 4;
constexpr std::int32_t kFontStrikeout = 8;

struct Font {
    float emSize = 12;
    Unit unit = Unit::Point;  // of emSize
    std::int32_t style = 0;   // kFontBold, kFontItalic, ...
    std::u16string family;
    bool bold() const { return (style & kFontBold) != 0; }
    bool italic() const { return (style & kFontItalic) != 0; }
};
std::optional<Font> ReadFont(ByteReader& reader);

// Image attributes as EMF+ keeps them (colour adjustments are not recorded): how an image
// wraps where a source rectangle reaches past it, and the colour that clamping shows there.
struct ImageAttributes {
    WrapMode wrap = WrapMode::Tile;
    Argb clamp = 0;
};
std::optional<ImageAttributes> ReadImageAttributes(ByteReader& reader);

// A string format's flags that the player reads.
constexpr std::uint32_t kStringFormatNoWrap = 0x1000;
// Where text sits in its box, along a line and across the lines.
enum class StringAlignment : std::uint32_t { Near = 0, Center = 1, Far = 2 };

struct StringFormat {
    std::uint32_t flags = 0;
    StringAlignment alignment = StringAlignment::Near;
    StringAlignment lineAlignment = StringAlignment::Near;
};
std::optional<StringFormat> ReadStringFormat(ByteReader& reader);

// The points of a drawing record: floats, 16-bit integers (flag C, 0x4000) or relative to
// the one before (flag R, 0x0800: 7- or 15-bit integers).
bool ReadPoints(ByteReader& reader, std::uint32_t count, std::uint16_t flags, std::vector<PointF>& out);
// Rectangles: floats, or 16-bit integers (compressed).
bool ReadRects(ByteReader& reader, std::uint32_t count, bool compressed, std::vector<RectF>& out);
RectF ReadRect(ByteReader& reader, bool compressed);
Matrix ReadMatrix(ByteReader& reader);

// Record flags, as the records that have them name them.
constexpr std::uint16_t kCompressed = 0x4000;   // C: 16-bit coordinates
constexpr std::uint16_t kRelative = 0x0800;     // R: relative coordinates
constexpr std::uint16_t kSolidColor = 0x8000;   // S: the brush id is a colour
constexpr std::uint16_t kClosedOrWinding = 0x2000;  // DrawLines: closed; FillClosedCurve: winding
constexpr std::uint16_t kPostMultiply = 0x2000; // A: a world transform record multiplies after
constexpr std::uint16_t kContinued = 0x8000;    // Object: more of it follows
constexpr std::uint16_t kObjectIdMask = 0x00FF; // the object a record names, or an Object record's slot

}  // namespace emfplus

}  // namespace vantrel
