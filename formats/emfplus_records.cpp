/*
 * Splits an EMF comment into EMF+ records and decodes the bodies of objects: brushes, pens, paths,
 * regions, images, fonts and formats. ReadComment yields views of each record's data; the object
 * readers then move a ByteReader through such bytes in stored order, so a field that is not kept
 * still has to be read past. Objects nest: a pen holds a brush and custom caps, while caps, path
 * gradients and regions hold paths, and a texture brush holds an image. Nested blocks with a
 * stored size get a reader of their own. Counts are bounded before memory is reserved for them.
 */
#include "emfplus_records.h"

#include "png_file.h"

#include "resource_limits.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace emfplus {

namespace {

// The optional parts of a pen's data, as its flags name them.
constexpr std::uint32_t kPenTransform = 0x0001;
constexpr std::uint32_t kPenStartCap = 0x0002;
constexpr std::uint32_t kPenEndCap = 0x0004;
constexpr std::uint32_t kPenJoin = 0x0008;
constexpr std::uint32_t kPenMiterLimit = 0x0010;
constexpr std::uint32_t kPenLineStyle = 0x0020;
constexpr std::uint32_t kPenDashedLineCap = 0x0040;
constexpr std::uint32_t kPenDashOffset = 0x0080;
constexpr std::uint32_t kPenDashedLine = 0x0100;
constexpr std::uint32_t kPenAlignment = 0x0200;
constexpr std::uint32_t kPenCompoundLine = 0x0400;
constexpr std::uint32_t kPenCustomStartCap = 0x0800;
constexpr std::uint32_t kPenCustomEndCap = 0x1000;

// The optional parts of a gradient or texture brush's data.
constexpr std::uint32_t kBrushPath = 0x01;
constexpr std::uint32_t kBrushTransform = 0x02;
constexpr std::uint32_t kBrushPresetColors = 0x04;
constexpr std::uint32_t kBrushBlendFactorsH = 0x08;
constexpr std::uint32_t kBrushBlendFactorsV = 0x10;
constexpr std::uint32_t kBrushFocusScales = 0x40;

// A path's point types come as runs.
constexpr std::uint32_t kPathRunLengthTypes = 0x1000;

// The nodes of a region: combinations of two children, or leaves.
constexpr std::uint32_t kRegionAnd = 1;
constexpr std::uint32_t kRegionOr = 2;
constexpr std::uint32_t kRegionXor = 3;
constexpr std::uint32_t kRegionExclude = 4;
constexpr std::uint32_t kRegionComplement = 5;
constexpr std::uint32_t kRegionRect = 0x10000000;
constexpr std::uint32_t kRegionPath = 0x10000001;
constexpr std::uint32_t kRegionEmpty = 0x10000002;
constexpr std::uint32_t kRegionInfinite = 0x10000003;

// The pixel formats of bitmaps that are read.
constexpr std::uint32_t kPixelFormat32bppArgb = 0x0026200A;
constexpr std::uint32_t kPixelFormat32bppPArgb = 0x000E200B;
constexpr std::uint32_t kPixelFormat32bppRgb = 0x00022009;
constexpr std::uint32_t kPixelFormat24bppRgb = 0x00021808;

}  // namespace

namespace {

// Type and flags of 2 bytes each, then the record's size and its data's size of 4 bytes each.
constexpr std::size_t kRecordHeader = 12;

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

// An empty result means that the comment is not EMF+ at all; damage is reported by the flag
// instead, along with the records found before it. The data of each record is a view into
// record.bytes, so those bytes have to outlive the result.
std::optional<CommentRecords> ReadComment(const EmfRecord& record) {
    // EMR_COMMENT: type, size, cbData, then the data: "EMF+" and the records.
    const ByteReader& r = record.bytes;
    if (!r.Fits(0, 16) || r.U32At(12) != kIdentifier) return std::nullopt;
    const std::uint32_t dataSize = r.U32At(8);
    // The data size counts from offset 12 and includes the 4 identifier bytes, so less than 4
    // contradicts the identifier just found.
    if (dataSize < 4 || !r.Fits(12, dataSize)) return CommentRecords{{}, true};
    CommentRecords comment;
    std::size_t at = 16;
    // A data size of 16 gives end 28: the identifier fills 12 to 16 and one record with a bare
    // header fills 16 to 28.
    const std::size_t end = 12 + std::size_t(dataSize);
    // Fewer than 12 bytes left over cannot hold a header; they end the loop without counting as
    // damage.
    while (at + kRecordHeader <= end) {
        Record one;
        one.type = r.U16At(at);
        one.flags = r.U16At(at + 2);
        const std::uint32_t size = r.U32At(at + 4);
        const std::uint32_t data = r.U32At(at + 8);
        // The lower bound is tested first: it keeps the subtraction in the last test from wrapping
        // below zero, and it makes the step to the next record at least 12 bytes, so the loop
        // ends. Data may be shorter than the size allows, which leaves room for padding.
        if (size < kRecordHeader || size > end - at || data > size - kRecordHeader) {
            comment.damaged = true;
            // With a wrong size the start of the next record is unknown, so reading stops here and
            // keeps what came before.
            break;
        }
        one.data = std::span<const std::uint8_t>(record.bytes.data() + at + kRecordHeader, data);
        one.offset = at;
        comment.records.push_back(one);
        at += size;
    }
    return comment;
}

std::optional<HeaderRecord> ReadHeader(const Record& record) {
    ByteReader r(record.data);
    HeaderRecord header;
    r.U32();  // version
    const std::uint32_t flags = r.U32();
    header.dpiX = r.U32();
    header.dpiY = r.U32();
    if (!r.ok()) return std::nullopt;
    // Two different flag words are used: dual comes from the record's own flags, video from the
    // word in its data.
    header.dual = (record.flags & 1) != 0;
    header.video = (flags & 1) != 0;
    // An unusable resolution is replaced by 96 rather than refused, so both values end up between
    // 1 and 100000.
    if (header.dpiX == 0 || header.dpiX > 100000) header.dpiX = 96;
    if (header.dpiY == 0 || header.dpiY > 100000) header.dpiY = 96;
    return header;
}

// Takes 24 bytes and reports nothing itself; callers test r.ok() afterwards.
Matrix ReadMatrix(ByteReader& r) {
    Matrix m;
    m.m11 = r.F32();
    m.m12 = r.F32();
    m.m21 = r.F32();
    m.m22 = r.F32();
    m.dx = r.F32();
    m.dy = r.F32();
    return m;
}

// Takes 8 bytes as signed 16-bit integers or 16 bytes as floats. Like ReadMatrix, it leaves the
// test of r.ok() to its caller.
RectF ReadRect(ByteReader& r, bool compressed) {
    RectF rect;
    if (compressed) {
        rect.x = r.I16();
        rect.y = r.I16();
        rect.width = r.I16();
        rect.height = r.I16();
    } else {
        rect.x = r.F32();
        rect.y = r.F32();
        rect.width = r.F32();
        rect.height = r.F32();
    }
    return rect;
}

// On false, out may hold the rectangles read before the bad one, so callers use it just on true.
bool ReadRects(ByteReader& r, std::uint32_t count, bool compressed, std::vector<RectF>& out) {
    // The fit is checked before reserve, so a huge count in a short record cannot ask for much
    // memory.
    if (count > kMaxPoints || !r.FitsArray(r.position(), count, compressed ? 8 : 16)) return false;
    out.clear();
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const RectF rect = ReadRect(r, compressed);
        if (!Finite(rect.x) || !Finite(rect.y) || !Finite(rect.width) || !Finite(rect.height)) return false;
        out.push_back(rect);
    }
    return r.ok();
}

// Reads points in one of three encodings; kRelative is tested first and wins when kCompressed is
// set as well. On success out holds exactly count points, which ReadPath relies on to pair points
// with types.
bool ReadPoints(ByteReader& r, std::uint32_t count, std::uint16_t flags, std::vector<PointF>& out) {
    if (count > kMaxPoints) return false;
    out.clear();
    if (flags & kRelative) {
        // Each point is an offset from the one before: one byte (7 bits, signed) or two
        // (high bit set, 15 bits, big-endian, signed).
        auto integer = [&r]() -> int {
            const std::uint8_t first = r.U8();
            // The short form spans -64 to 63: 0x3F is 63, and 0x7F has its sign bit 0x40 set, so
            // it is 127 - 128 = -1.
            if (!(first & 0x80)) return (first & 0x40) ? int(first) - 0x80 : int(first);
            // The long form spans -16384 to 16383: bytes 0xFF 0xFE give 0x7FFE, whose sign bit
            // 0x4000 is set, so the value is 32766 - 32768 = -2.
            const int value = ((first & 0x7F) << 8) | r.U8();
            return (value & 0x4000) ? value - 0x8000 : value;
        };
        // Two bytes a point is the least the encoding can take, enough to bound the reserve.
        // Longer forms may still run out of bytes, which the r.ok() after the loop catches.
        if (r.remaining() < std::size_t(count) * 2) return false;
        float x = 0, y = 0;
        out.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The sums start at the origin, so the first offset is itself a position: offsets
            // (10,5) and (-1,2) give the points (10,5) and (9,7).
            x += float(integer());
            y += float(integer());
            out.push_back({x, y});
        }
        return r.ok();
    }
    const std::size_t each = (flags & kCompressed) ? 4 : 8;
    if (!r.FitsArray(r.position(), count, each)) return false;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        PointF p;
        if (flags & kCompressed) {
            p.x = r.I16();
            p.y = r.I16();
        } else {
            p.x = r.F32();
            p.y = r.F32();
        }
        // Integers pass this at once; it is there for floats, which can hold NaN or infinity.
        if (!Finite(p.x) || !Finite(p.y)) return false;
        out.push_back(p);
    }
    return r.ok();
}

namespace {

constexpr std::uint32_t kMaxGradientColors = 4096;

// Preset colours: a count, the positions, the colours. False when they do not fit.
bool ReadPresets(ByteReader& r, std::vector<GradientPreset>& out) {
    const std::uint32_t n = r.U32();
    // Each entry takes 8 bytes, 4 for its position and 4 for its colour.
    if (!r.ok() || n > kMaxGradientColors || !r.FitsArray(r.position(), n, 8)) return false;
    out.resize(n);
    // All positions are stored ahead of all colours, hence two passes over the list instead of one
    // that reads pairs.
    for (auto& p : out) p.position = r.F32();
    for (auto& p : out) p.color = r.U32();
    return std::all_of(out.begin(), out.end(), [](const GradientPreset& p) { return Finite(p.position); });
}

// Blend factors: a count, the positions, the factors.
bool ReadBlend(ByteReader& r, std::vector<GradientBlend>& out) {
    const std::uint32_t n = r.U32();
    if (!r.ok() || n > kMaxGradientColors || !r.FitsArray(r.position(), n, 8)) return false;
    out.resize(n);
    // Laid out like the presets, positions first; here the second value is a float too, so both
    // are tested for being finite.
    for (auto& b : out) b.position = r.F32();
    for (auto& b : out) b.factor = r.F32();
    return std::all_of(out.begin(), out.end(), [](const GradientBlend& b) { return Finite(b.position) && Finite(b.factor); });
}

// A path gradient's data after its kind; the brush takes its transform, and the centre and
// first surrounding colours as its two colours.
std::shared_ptr<const PathGradient> ReadPathGradient(ByteReader& r, Brush& brush) {
    const std::uint32_t flags = r.U32();
    r.I32();  // wrap mode
    auto g = std::make_shared<PathGradient>();
    g->centerColor = r.U32();
    g->center.x = r.F32();
    g->center.y = r.F32();
    const std::uint32_t count = r.U32();
    // A count of 0 is refused because the first surrounding colour is taken from the list at the
    // end.
    if (!r.ok() || count == 0 || count > kMaxGradientColors || !r.FitsArray(r.position(), count, 4) ||
        !Finite(g->center.x) || !Finite(g->center.y))
        return nullptr;
    for (std::uint32_t i = 0; i < count; ++i) g->surrounding.push_back(r.U32());
    if (flags & kBrushPath) {
        // The boundary as a path object of its own size.
        const std::uint32_t size = r.U32();
        // The inner reader confines the path to its stated size. The outer one is then moved by
        // that whole size, so the parts after it are found even if ReadPath leaves bytes unread.
        ByteReader pathBytes = r.Sub(r.position(), size);
        if (!r.ok() || !pathBytes.ok()) return nullptr;
        std::optional<Path> path = ReadPath(pathBytes);
        if (!path) return nullptr;
        g->boundary = std::move(*path);
        r.Skip(size);
    } else {
        // The boundary as the points of one closed polygon.
        const std::uint32_t points = r.U32();
        if (!r.ok() || points < 2 || !ReadPoints(r, points, 0, g->boundary.points)) return nullptr;
        // Three points get the types 0, 1 and 1 with the closing bit: a start and two lines, the
        // last closing the figure. At least two points are required above, so the start and the
        // closing entry are different ones.
        g->boundary.types.assign(points, 1);
        g->boundary.types.front() = 0;
        g->boundary.types.back() |= kPathCloseSubpath;
    }
    if (flags & kBrushTransform) {
        brush.hasTransform = true;
        brush.transform = ReadMatrix(r);
    }
    if ((flags & kBrushPresetColors) && !ReadPresets(r, g->presets)) return nullptr;
    // Blend factors (one set; a path gradient has no second direction).
    if ((flags & (kBrushBlendFactorsH | kBrushBlendFactorsV)) && !ReadBlend(r, g->blend)) return nullptr;
    if (flags & kBrushFocusScales) {
        r.U32();  // the count of scales: two
        // Braces fix the order, x before y. A focus that is not finite is dropped and the gradient
        // kept.
        const PointF focus{r.F32(), r.F32()};
        if (Finite(focus.x) && Finite(focus.y)) g->focus = focus;
    }
    if (!r.ok()) return nullptr;
    brush.color = g->centerColor;
    brush.other = g->surrounding.front();
    return g;
}

}  // namespace

std::optional<Brush> ReadBrush(ByteReader& r) {
    r.U32();  // version
    Brush brush;
    const std::uint32_t kind = r.U32();
    // The bound has to come before the cast, so that the switch sees one of its five cases.
    if (!r.ok() || kind > 4) return std::nullopt;
    brush.kind = Brush::Kind(kind);
    switch (brush.kind) {
        case Brush::Kind::Solid:
            brush.color = r.U32();
            break;
        case Brush::Kind::Hatch:
            brush.hatch = int(r.U32());
            brush.color = r.U32();
            brush.other = r.U32();
            break;
        case Brush::Kind::LinearGradient: {
            const std::uint32_t flags = r.U32();
            const std::int32_t wrap = r.I32();
            // An unknown wrap mode falls back to Tile instead of failing the brush. The value is
            // read as signed so that negative ones are caught too.
            brush.wrap = wrap >= 0 && wrap <= std::int32_t(WrapMode::Clamp) ? WrapMode(wrap) : WrapMode::Tile;
            brush.rect = ReadRect(r, false);
            brush.color = r.U32();
            brush.other = r.U32();
            r.U32();  // reserved
            r.U32();
            if (flags & kBrushTransform) {
                brush.hasTransform = true;
                brush.transform = ReadMatrix(r);
            }
            // Preset colours or horizontal blend factors refine the ramp across; vertical
            // factors would blend it down as well, and are read past.
            if ((flags & kBrushPresetColors) && !ReadPresets(r, brush.presets)) return std::nullopt;
            if ((flags & kBrushBlendFactorsH) && !ReadBlend(r, brush.blend)) return std::nullopt;
            // These factors are thrown away, but they are still checked: a set that does not fit
            // fails the brush.
            std::vector<GradientBlend> down;
            if ((flags & kBrushBlendFactorsV) && !ReadBlend(r, down)) return std::nullopt;
            break;
        }
        case Brush::Kind::PathGradient: {
            // The brush is passed along because the gradient's transform and its two stand-alone
            // colours are stored in it.
            auto gradient = ReadPathGradient(r, brush);
            if (!gradient) return std::nullopt;
            brush.pathGradient = std::move(gradient);
            break;
        }
        case Brush::Kind::Texture: {
            // Drawn grey when its image cannot be read.
            brush.color = 0xFF808080;
            const std::uint32_t flags = r.U32();
            r.I32();  // wrap mode
            if (flags & kBrushTransform) {
                brush.hasTransform = true;
                brush.transform = ReadMatrix(r);
            }
            // This tests the fields before the image. The return below skips the final r.ok() test
            // on purpose of flow: an image that runs short leaves the texture empty and the brush
            // usable in its plain colour.
            if (!r.ok()) return std::nullopt;
            if (std::optional<Image> image = ReadImage(r, kMaxBitmapPixels); image && image->kind != Image::Kind::Unsupported)
                brush.texture = std::make_shared<const Image>(std::move(*image));
            return brush;
        }
    }
    if (!r.ok()) return std::nullopt;
    return brush;
}

namespace {

// A custom cap: an adjustable arrow (made a triangle here) or a shape of paths.
std::optional<CustomCap> ReadCustomCap(ByteReader& r) {
    r.U32();  // version
    const std::uint32_t type = r.U32();
    CustomCap cap;
    if (type == 1) {
        // The declarators are evaluated in order, so width is read before height.
        const float width = r.F32(), height = r.F32();
        r.F32();  // middle inset
        const std::uint32_t filled = r.U32();
        for (int i = 0; i < 4; ++i) r.U32();  // the stroke's caps, join, miter limit
        cap.widthScale = r.F32();
        if (!r.ok() || !Finite(width) || !Finite(height) || std::fabs(width) > 1000 || std::fabs(height) > 1000)
            return std::nullopt;
        // The tip lies at the origin and the base at minus the height: width 2 and height 3 give
        // (-1,-3), (0,0) and (1,-3). An unfilled arrow is left open as two lines; a filled one is
        // closed.
        cap.path.points = {{-width / 2, -height}, {0, 0}, {width / 2, -height}};
        cap.path.types = {kPathStart, kPathLine, std::uint8_t(filled ? kPathLine | kPathCloseSubpath : kPathLine)};
        cap.fill = filled != 0;
    } else if (type == 0) {
        const std::uint32_t flags = r.U32();
        for (int i = 0; i < 6; ++i) r.U32();  // base cap, base inset, the stroke's caps, join, miter limit
        cap.widthScale = r.F32();
        for (int i = 0; i < 4; ++i) r.F32();  // hot spots
        const bool fill = (flags & 1) != 0;
        // Bit 0 marks a fill path and bit 1 a line path; with neither there is no shape to read.
        // One path is read, and it is filled when bit 0 is set.
        if (!r.ok() || !(flags & 3)) return std::nullopt;
        const std::uint32_t size = r.U32();
        if (!r.ok() || size > r.remaining()) return std::nullopt;
        ByteReader inner = r.Sub(r.position(), size);
        std::optional<Path> path = ReadPath(inner);
        if (!path || path->points.size() > 1024) return std::nullopt;
        cap.path = std::move(*path);
        cap.fill = fill;
    } else {
        return std::nullopt;
    }
    // A scale that is not finite, not positive or above 100 becomes 1, which keeps the cap's shape
    // in use.
    if (!Finite(cap.widthScale) || cap.widthScale <= 0 || cap.widthScale > 100) cap.widthScale = 1;
    return cap;
}

}  // namespace

std::optional<Pen> ReadPen(ByteReader& r) {
    r.U32();  // version
    r.U32();  // type (0)
    Pen pen;
    const std::uint32_t flags = r.U32();
    pen.unit = Unit(r.U32());
    pen.width = r.F32();
    if (!r.ok() || !Finite(pen.width)) return std::nullopt;
    // The optional parts are stored in the order of their flag bits, lowest first, so these tests
    // have to stay in this order.
    if (flags & kPenTransform) {
        pen.hasTransform = true;
        pen.transform = ReadMatrix(r);
    }
    if (flags & kPenStartCap) pen.startCap = LineCap(r.I32());
    if (flags & kPenEndCap) pen.endCap = LineCap(r.I32());
    if (flags & kPenJoin) pen.join = LineJoin(r.I32());
    if (flags & kPenMiterLimit) pen.miterLimit = r.F32();
    if (flags & kPenLineStyle) pen.lineStyle = LineStyle(r.I32());
    // This value and the dash offset are not kept, but leaving out a read would shift each later
    // field by 4 bytes.
    if (flags & kPenDashedLineCap) r.I32();
    if (flags & kPenDashOffset) r.F32();
    if (flags & kPenDashedLine) {
        const std::uint32_t count = r.U32();
        if (!r.ok() || count > 1024 || !r.FitsArray(r.position(), count, 4)) return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) {
            const float d = r.F32();
            // One negative or non-finite dash length refuses the whole pen.
            if (!Finite(d) || d < 0) return std::nullopt;
            pen.dashes.push_back(d);
        }
    }
    if (flags & kPenAlignment) r.I32();
    // The edges pair up as the start and end of bands across the width: 0, 0.25, 0.75, 1 are two
    // bands with a gap between. An odd number cannot pair up, so the list is cleared and the pen
    // draws as a plain line.
    if (flags & kPenCompoundLine) {
        const std::uint32_t count = r.U32();
        if (!r.ok() || count > 1024 || !r.FitsArray(r.position(), count, 4)) return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) {
            const float edge = r.F32();
            if (!Finite(edge)) return std::nullopt;
            pen.compound.push_back(std::clamp(edge, 0.0f, 1.0f));
        }
        // One band the whole width is the plain line.
        if (pen.compound.size() % 2 != 0 || (pen.compound.size() == 2 && pen.compound[0] == 0 && pen.compound[1] == 1))
            pen.compound.clear();
    }
    for (const std::uint32_t custom : {kPenCustomStartCap, kPenCustomEndCap}) {
        if (flags & custom) {
            const std::uint32_t size = r.U32();
            if (!r.ok() || size > r.remaining()) return std::nullopt;
            ByteReader cap = r.Sub(r.position(), size);
            // The pen's reader is moved past the cap before the cap is parsed. A cap that cannot
            // be read then just leaves its optional empty, and the brush after it is still found.
            r.Skip(size);
            (custom == kPenCustomStartCap ? pen.customStart : pen.customEnd) = ReadCustomCap(cap);
        }
    }
    // The brush closes the pen's data and is required, unlike the caps.
    std::optional<Brush> brush = ReadBrush(r);
    if (!brush) return std::nullopt;
    pen.brush = *brush;
    if (!r.ok()) return std::nullopt;
    return pen;
}

std::optional<Path> ReadPath(ByteReader& r) {
    r.U32();  // version
    const std::uint32_t count = r.U32();
    const std::uint32_t flags = r.U32();
    // The count is checked before the points are read, and it also fixes how many types follow.
    if (!r.ok() || count > kMaxPoints) return std::nullopt;
    Path path;
    // The path's own flags: R relative and C compressed points, L run-length types.
    if (!ReadPoints(r, count, std::uint16_t(flags & (kRelative | kCompressed)), path.points)) return std::nullopt;
    path.types.reserve(count);
    if (flags & kPathRunLengthTypes) {
        // Run-length types: a count byte (bit 7: Bézier) and the type.
        while (path.types.size() < count) {
            const std::uint8_t run = r.U8();
            const std::uint8_t type = r.U8();
            // The run's length is the low 6 bits: the bytes 0x03 0x01 stand for three types of 1.
            // A length of 0 would add nothing and is taken as damage.
            if (!r.ok() || (run & 0x3F) == 0) return std::nullopt;
            // A run that goes past the count is cut there, so types and points have the same
            // length on success.
            for (int i = 0; i < (run & 0x3F) && path.types.size() < count; ++i) path.types.push_back(type);
        }
    } else {
        if (r.remaining() < count) return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) path.types.push_back(r.U8());
    }
    if (!r.ok()) return std::nullopt;
    return path;
}

namespace {

constexpr std::size_t kMaxRegionNodes = 4096;

// One node and its children; false when it does not fit.
bool ReadRegionNode(ByteReader& r, Region& region, int depth) {
    // The depth limit bounds the recursion, and the node limit bounds the memory that a tree of
    // small nodes can take.
    if (depth > 64 || region.nodes.size() >= kMaxRegionNodes) return false;
    const std::uint32_t type = r.U32();
    if (!r.ok()) return false;
    // The node is reached by index throughout, because reading children grows the vector and may
    // move its elements, which would leave a reference dangling.
    const std::size_t at = region.nodes.size();
    region.nodes.emplace_back();
    switch (type) {
        case kRegionAnd: case kRegionOr: case kRegionXor: case kRegionExclude: case kRegionComplement: {
            // The cast relies on RegionNode::Kind giving the combinations the stored values 1 to
            // 5.
            region.nodes[at].kind = RegionNode::Kind(type);
            // The next free index is where the left child will land, and after its whole subtree
            // the next one is the right child's. A root whose left child combines two leaves gets
            // left 1 and right 4.
            region.nodes[at].left = int(region.nodes.size());
            if (!ReadRegionNode(r, region, depth + 1)) return false;
            region.nodes[at].right = int(region.nodes.size());
            return ReadRegionNode(r, region, depth + 1);
        }
        case kRegionRect:
            region.nodes[at].kind = RegionNode::Kind::Rect;
            region.nodes[at].rect = ReadRect(r, false);
            return r.ok();
        case kRegionPath: {
            region.nodes[at].kind = RegionNode::Kind::Path;
            const std::uint32_t size = r.U32();
            if (!r.ok() || size > r.remaining()) return false;
            ByteReader inner = r.Sub(r.position(), size);
            // Moved on before the path is parsed, so the next node is found by the stated size,
            // not by how much ReadPath takes.
            r.Skip(size);
            std::optional<Path> path = ReadPath(inner);
            if (!path) return false;
            region.nodes[at].path = std::move(*path);
            return r.ok();
        }
        case kRegionEmpty: region.nodes[at].kind = RegionNode::Kind::Empty; return true;
        case kRegionInfinite: region.nodes[at].kind = RegionNode::Kind::Infinite; return true;
        default: return false;
    }
}

}  // namespace

std::optional<Region> ReadRegion(ByteReader& r) {
    r.U32();  // version
    r.U32();  // node count (the tree itself says)
    Region region;
    // The root is the first node added, so it is at index 0. A tree that fails part of the way is
    // dropped whole.
    if (!r.ok() || !ReadRegionNode(r, region, 0)) return std::nullopt;
    return region;
}

namespace {

// What an image object's header says, the reader left at its data; nothing when it does
// not fit or is too large.
struct ImageHeader {
    Image::Kind kind = Image::Kind::Unsupported;
    std::int32_t width = 0, height = 0, stride = 0;
    std::uint32_t format = 0;
    std::uint32_t metafileBytes = 0;
};

std::optional<ImageHeader> ReadImageHeader(ByteReader& r, std::uint64_t maxPixels) {
    r.U32();  // version
    const std::uint32_t type = r.U32();
    ImageHeader header;
    if (!r.ok()) return std::nullopt;
    if (type == 2) {
        // A metafile: its type (WMF, placeable WMF, EMF, EMF+ only, EMF+ dual), then its
        // bytes, all within the object.
        const std::uint32_t kind = r.U32();
        const std::uint32_t size = r.U32();
        // This check is what lets ReadImage copy metafileBytes bytes without testing again.
        if (!r.ok() || kind < 1 || kind > 5 || size == 0 || !r.Fits(r.position(), size)) return std::nullopt;
        header.kind = Image::Kind::Metafile;
        header.metafileBytes = size;
        // GDI+ counts a placeable WMF without its placeable header (24 bytes as it writes
        // it), which comes first all the same: taken along when the object holds it.
        constexpr std::uint32_t kPlaceableKind = 2, kWrittenPlaceableHeader = 24;
        // The sum is made in 64 bits so that a size near the 32-bit limit cannot wrap and seem to
        // fit. A size of 1000 becomes 1024 when the object holds that much.
        if (kind == kPlaceableKind && r.Fits(r.position(), std::uint64_t(size) + kWrittenPlaceableHeader))
            header.metafileBytes = size + kWrittenPlaceableHeader;
        return header;
    }
    if (type != 1) return header;  // unknown: not read
    header.width = r.I32();
    header.height = r.I32();
    header.stride = r.I32();
    header.format = r.U32();
    const std::uint32_t data = r.U32();
    if (!r.ok()) return std::nullopt;
    // GDI+ may leave a compressed bitmap's size out (0 by 0): its file says it.
    if (data == 1 && (header.width <= 0 || header.height <= 0)) {
        const std::optional<PictureSize> size = CompressedPictureSize(r.data() + r.position(), r.remaining());
        // The dimensions are kept as signed 32-bit values, so larger ones are not taken over and
        // the size test below refuses the image.
        if (size && size->width <= 0x7FFFFFFFu && size->height <= 0x7FFFFFFFu) {
            header.width = std::int32_t(size->width);
            header.height = std::int32_t(size->height);
        }
    }
    // Signs are tested before the casts, and the product is made in 64 bits: 65536 by 65536 would
    // be 0 in 32.
    if (header.width <= 0 || header.height <= 0 || std::uint64_t(header.width) * std::uint64_t(header.height) > maxPixels)
        return std::nullopt;
    if (data == 1) {
        // A compressed image: the bytes of its file, known by their signature.
        const std::uint8_t* at = r.data() + r.position();
        const std::size_t left = r.remaining();
        const bool png = left > 8 && at[0] == 0x89 && at[1] == 'P';
        const bool jpeg = left > 3 && at[0] == 0xFF && at[1] == 0xD8;
        header.kind = png ? Image::Kind::Png : jpeg ? Image::Kind::Jpeg : Image::Kind::Unsupported;
        return header;
    }
    // Pixels: 32bpp ARGB (also premultiplied), 32bpp RGB, 24bpp RGB, their rows stride bytes
    // apart and all within the object.
    switch (header.format) {
        case kPixelFormat32bppArgb: case kPixelFormat32bppPArgb: case kPixelFormat32bppRgb: case kPixelFormat24bppRgb: header.kind = Image::Kind::Pixels; break;
        default: return header;
    }
    // The least a row can take: 10 pixels are 30 bytes at 24bpp and 40 at 32bpp. A stride may be
    // larger for padding, but a smaller one, and so a negative one too, is refused.
    const std::int64_t row = std::int64_t(header.width) * (header.format == kPixelFormat24bppRgb ? 3 : 4);
    if (header.stride < row || !r.FitsArray(r.position(), std::size_t(header.height), std::size_t(header.stride)))
        return std::nullopt;
    return header;
}

}  // namespace

// Tells what an image is without copying its bytes. It moves the reader past the header, so
// ReadImage needs a reader set back to the object's start.
std::optional<Image::Kind> ReadImageKind(ByteReader& r, std::uint64_t maxPixels) {
    const std::optional<ImageHeader> header = ReadImageHeader(r, maxPixels);
    if (!header) return std::nullopt;
    return header->kind;
}

std::optional<Image> ReadImage(ByteReader& r, std::uint64_t maxPixels) {
    const std::optional<ImageHeader> header = ReadImageHeader(r, maxPixels);
    if (!header) return std::nullopt;
    Image image;
    image.kind = header->kind;
    image.width = header->width;
    image.height = header->height;
    if (image.kind == Image::Kind::Png || image.kind == Image::Kind::Jpeg) {
        // No length is stored for a compressed file, so everything up to the end of the reader is
        // taken.
        image.encoded.assign(r.data() + r.position(), r.data() + r.size());
        return image;
    }
    if (image.kind == Image::Kind::Metafile) {
        image.width = image.height = 0;
        image.encoded.assign(r.data() + r.position(), r.data() + r.position() + header->metafileBytes);
        return image;
    }
    // A kind that is not supported comes back with whatever size its header gave and no bytes,
    // which lets callers tell it from a broken image.
    if (image.kind != Image::Kind::Pixels) return image;
    // Pixels, rows from the top, stride bytes apart, each stored as B, G, R(, A).
    const std::int32_t width = header->width, height = header->height, stride = header->stride;
    const std::uint32_t format = header->format;
    const bool alpha = format == kPixelFormat32bppArgb || format == kPixelFormat32bppPArgb;
    const int bytesPerPixel = format == kPixelFormat24bppRgb ? 3 : 4;
    // The header check has already held width times height to maxPixels, and that bounds this
    // allocation.
    image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    const std::uint8_t* rows = r.data() + r.position();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rows + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* px = row + std::size_t(x) * std::size_t(bytesPerPixel);
            std::uint8_t* out = &image.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
            out[3] = alpha ? px[3] : 255;
            // Premultiplied colours are divided by alpha again: a stored 64 at alpha 128 gives 64
            // * 255 / 128 = 127. Alpha 0 is left out to avoid dividing by zero, 255 because
            // nothing would change, and min caps a colour stored larger than its alpha.
            if (format == kPixelFormat32bppPArgb && out[3] != 0 && out[3] != 255)
                for (int c = 0; c < 3; ++c) out[c] = std::uint8_t(std::min(255, out[c] * 255 / out[3]));
        }
    }
    return image;
}

std::optional<Font> ReadFont(ByteReader& r) {
    r.U32();  // version
    Font font;
    font.emSize = r.F32();
    font.unit = Unit(r.U32());
    font.style = r.I32();
    r.U32();  // reserved
    const std::uint32_t length = r.U32();
    // The length counts 16-bit units, so the 256 allowed take 512 bytes.
    if (!r.ok() || !Finite(font.emSize) || length > 256 || !r.FitsArray(r.position(), length, 2)) return std::nullopt;
    for (std::uint32_t i = 0; i < length; ++i) {
        const char16_t c = char16_t(r.U16());
        // The name ends at the first zero even when the stated length goes on; the units after it
        // stay unread.
        if (c == 0) break;
        font.family += c;
    }
    return font;
}

std::optional<ImageAttributes> ReadImageAttributes(ByteReader& r) {
    r.U32();  // version
    r.U32();  // reserved
    ImageAttributes attributes;
    const std::uint32_t wrap = r.U32();
    attributes.clamp = r.U32();
    r.U32();  // object clamp
    r.U32();  // reserved
    // An unknown wrap mode refuses the object here, whereas a linear gradient falls back to Tile.
    if (!r.ok() || wrap > std::uint32_t(WrapMode::Clamp)) return std::nullopt;
    attributes.wrap = WrapMode(wrap);
    return attributes;
}

std::optional<StringFormat> ReadStringFormat(ByteReader& r) {
    r.U32();  // version
    StringFormat format;
    format.flags = r.U32();
    r.U32();  // language
    // Reading stops after these two words, so data beyond them has no effect on the result.
    const std::uint32_t alignment = r.U32(), lineAlignment = r.U32();
    if (!r.ok()) return std::nullopt;
    // Alignments past far are taken as near, as GDI+ draws them.
    format.alignment = alignment <= 2 ? StringAlignment(alignment) : StringAlignment::Near;
    format.lineAlignment = lineAlignment <= 2 ? StringAlignment(lineAlignment) : StringAlignment::Near;
    return format;
}

}  // namespace emfplus

}  // namespace vantrel
