/*
 * Turns one EMF+ record into a typed structure from two sources: the flags, which can hold an
 * object id or a mode, and the data, taken field by field through a ByteReader in stored order.
 * Arrays of points and rectangles go to ReadPoints and ReadRects, which bound their counts. The
 * functions share no state and can be called in any order, but the caller has to pick the reader
 * that suits the record's type, since a reader looks at the type just to tell apart the variants
 * it serves.
 */
#include "emfplus_drawing_records.h"

#include <cmath>

namespace vantrel {

namespace emfplus {

namespace {

// Strings and glyph runs of more characters than this are taken as damaged.
constexpr std::uint32_t kMaxCharacters = 32768;

bool Finite(float v) { return std::isfinite(v); }

BrushRef BrushOf(std::uint32_t value, std::uint16_t flags) { return BrushRef{value, (flags & kSolidColor) != 0}; }

std::uint8_t ObjectIdOf(std::uint16_t flags) { return std::uint8_t(flags & kObjectIdMask); }

// The box and angles of an ellipse shape: start and sweep first when the kind has them.
bool ReadEllipseShape(ByteReader& r, std::uint16_t flags, EllipseShape::Kind kind, EllipseShape& shape) {
    shape.kind = kind;
    // A full ellipse stores no angles, so start and sweep keep their defaults of 0 and 360 and
    // pass the finite test below.
    if (kind != EllipseShape::Kind::Ellipse) {
        shape.start = r.F32();
        shape.sweep = r.F32();
    }
    shape.box = ReadRect(r, flags & kCompressed);
    return r.ok() && Finite(shape.start) && Finite(shape.sweep);
}

}  // namespace

ObjectHeader ReadObjectHeader(const Record& record) {
    // The kind is bits 8 to 14: flags of 0x0503 give (0x0503 >> 8) & 0x7F = 5. The mask keeps bit
    // 15 out of the kind.
    return ObjectHeader{ObjectIdOf(record.flags), ObjectKind((record.flags >> 8) & 0x7F),
                        (record.flags & kContinued) != 0};
}

std::optional<FillRects> ReadFillRects(const Record& record) {
    ByteReader r(record.data);
    FillRects out;
    out.brush = BrushOf(r.U32(), record.flags);
    const std::uint32_t count = r.U32();
    // ok() is tested first so that a count that could not be read is not used. ReadRects then
    // checks that the array fits before it reserves: 3 rectangles need 24 bytes compressed and 48
    // as floats.
    if (!r.ok() || !ReadRects(r, count, record.flags & kCompressed, out.rects)) return std::nullopt;
    return out;
}

std::optional<DrawRects> ReadDrawRects(const Record& record) {
    ByteReader r(record.data);
    DrawRects out;
    out.pen = ObjectIdOf(record.flags);
    const std::uint32_t count = r.U32();
    if (!r.ok() || !ReadRects(r, count, record.flags & kCompressed, out.rects)) return std::nullopt;
    return out;
}

std::optional<FillPolygon> ReadFillPolygon(const Record& record) {
    ByteReader r(record.data);
    FillPolygon out;
    out.brush = BrushOf(r.U32(), record.flags);
    const std::uint32_t count = r.U32();
    // ReadPoints gets the whole flags, not one bit, because it chooses between relative,
    // compressed and float points itself.
    if (!r.ok() || !ReadPoints(r, count, record.flags, out.points)) return std::nullopt;
    return out;
}

std::optional<DrawLines> ReadDrawLines(const Record& record) {
    ByteReader r(record.data);
    DrawLines out;
    out.pen = ObjectIdOf(record.flags);
    out.beziers = record.kind() == RecordType::DrawBeziers;
    // The closing bit counts for DrawLines alone; on a DrawBeziers record it is ignored.
    out.closed = record.kind() == RecordType::DrawLines && (record.flags & kClosedOrWinding);
    const std::uint32_t count = r.U32();
    if (!r.ok() || !ReadPoints(r, count, record.flags, out.points)) return std::nullopt;
    return out;
}

std::optional<FillEllipse> ReadFillEllipse(const Record& record) {
    ByteReader r(record.data);
    FillEllipse out;
    out.brush = BrushOf(r.U32(), record.flags);
    // Any type but FillPie is read as a full ellipse, with no angles ahead of the box.
    const auto kind = record.kind() == RecordType::FillPie ? EllipseShape::Kind::Pie : EllipseShape::Kind::Ellipse;
    if (!ReadEllipseShape(r, record.flags, kind, out.shape)) return std::nullopt;
    return out;
}

std::optional<DrawEllipse> ReadDrawEllipse(const Record& record) {
    ByteReader r(record.data);
    DrawEllipse out;
    out.pen = ObjectIdOf(record.flags);
    const auto kind = record.kind() == RecordType::DrawPie   ? EllipseShape::Kind::Pie
                      : record.kind() == RecordType::DrawArc ? EllipseShape::Kind::Arc
                                               : EllipseShape::Kind::Ellipse;
    if (!ReadEllipseShape(r, record.flags, kind, out.shape)) return std::nullopt;
    return out;
}

std::optional<FillPath> ReadFillPath(const Record& record) {
    ByteReader r(record.data);
    FillPath out{BrushOf(r.U32(), record.flags), ObjectIdOf(record.flags)};
    if (!r.ok()) return std::nullopt;
    return out;
}

std::optional<DrawPath> ReadDrawPath(const Record& record) {
    ByteReader r(record.data);
    DrawPath out;
    // Here the flags name the path and the pen comes from the data, whereas the other Draw readers
    // with a pen take it from the flags.
    out.path = ObjectIdOf(record.flags);
    out.pen = r.U32();
    if (!r.ok()) return std::nullopt;
    return out;
}

std::optional<FillClosedCurve> ReadFillClosedCurve(const Record& record) {
    ByteReader r(record.data);
    FillClosedCurve out;
    out.brush = BrushOf(r.U32(), record.flags);
    out.tension = r.F32();
    // The same bit that closes a DrawLines figure selects winding fill here.
    out.winding = (record.flags & kClosedOrWinding) != 0;
    const std::uint32_t count = r.U32();
    if (!r.ok() || !Finite(out.tension) || !ReadPoints(r, count, record.flags, out.points)) return std::nullopt;
    return out;
}

std::optional<DrawCurve> ReadDrawCurve(const Record& record) {
    ByteReader r(record.data);
    DrawCurve out;
    out.pen = ObjectIdOf(record.flags);
    out.closed = record.kind() == RecordType::DrawClosedCurve;
    out.tension = r.F32();
    // An open curve stores two more words between tension and count. Reading them for a closed
    // curve would take the count and the first point bytes for offset and segments, so there they
    // stay 0.
    if (!out.closed) {
        out.offset = r.U32();
        out.segments = r.U32();
    }
    const std::uint32_t count = r.U32();
    if (!r.ok() || !Finite(out.tension) || !ReadPoints(r, count, record.flags, out.points)) return std::nullopt;
    return out;
}

std::optional<FillRegion> ReadFillRegion(const Record& record) {
    ByteReader r(record.data);
    FillRegion out{BrushOf(r.U32(), record.flags), ObjectIdOf(record.flags)};
    if (!r.ok()) return std::nullopt;
    return out;
}

std::optional<DrawImage> ReadDrawImage(const Record& record) {
    ByteReader r(record.data);
    DrawImage out;
    out.image = ObjectIdOf(record.flags);
    out.attributes = r.U32();
    out.sourceUnit = Unit(r.U32());
    // The source rectangle is stored as floats whatever the flags say; kCompressed applies to the
    // destination alone.
    out.source = ReadRect(r, false);
    if (record.kind() == RecordType::DrawImage) {
        const RectF d = ReadRect(r, record.flags & kCompressed);
        // The rectangle becomes three corners so that both record types give one form: x 10, y 20,
        // width 100, height 50 yields (10,20), (110,20) and (10,70).
        out.corners = {PointF{d.x, d.y}, PointF{d.x + d.width, d.y}, PointF{d.x, d.y + d.height}};
        if (!r.ok()) return std::nullopt;
        return out;
    }
    const std::uint32_t count = r.U32();
    std::vector<PointF> points;
    // The count has to be exactly 3, because the three points are indexed below without another
    // test.
    if (!r.ok() || count != 3 || !ReadPoints(r, count, record.flags, points)) return std::nullopt;
    out.corners = {points[0], points[1], points[2]};
    return out;
}

std::optional<DrawString> ReadDrawString(const Record& record) {
    ByteReader r(record.data);
    DrawString out;
    out.font = ObjectIdOf(record.flags);
    out.brush = BrushOf(r.U32(), record.flags);
    out.format = r.U32();
    const std::uint32_t length = r.U32();
    out.box = ReadRect(r, false);
    // The length counts 16-bit units, so 5 needs 10 bytes. With this checked before the loop, no
    // read in it can run short.
    if (!r.ok() || length > kMaxCharacters || !r.FitsArray(r.position(), length, 2)) return std::nullopt;
    out.text.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) out.text += char16_t(r.U16());
    return out;
}

std::optional<DrawDriverString> ReadDrawDriverString(const Record& record) {
    ByteReader r(record.data);
    DrawDriverString out;
    out.font = ObjectIdOf(record.flags);
    out.brush = BrushOf(r.U32(), record.flags);
    out.options = r.U32();
    const std::uint32_t matrixPresent = r.U32();
    const std::uint32_t count = r.U32();
    // Each glyph takes 10 bytes: 2 for its code and 8 for an origin of two floats. Three glyphs
    // need 30, and both arrays are checked at once before anything is reserved.
    if (!r.ok() || count > kMaxCharacters || !r.Fits(r.position(), std::size_t(count) * 10)) return std::nullopt;
    out.codes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) out.codes += char16_t(r.U16());
    // All codes come before all origins. The flags are passed as 0 because these origins are plain
    // floats, whatever the record's own flags hold.
    if (!ReadPoints(r, count, 0, out.origins)) return std::nullopt;
    // The matrix lies after the origins, so it can be read just here; without one, transform stays
    // empty.
    if (matrixPresent != 0) {
        out.transform = ReadMatrix(r);
        if (!r.ok()) return std::nullopt;
    }
    return out;
}

std::optional<std::uint32_t> ReadStateIndex(const Record& record) {
    ByteReader r(record.data);
    const std::uint32_t index = r.U32();
    if (!r.ok()) return std::nullopt;
    return index;
}

std::optional<BeginContainer> ReadBeginContainer(const Record& record) {
    ByteReader r(record.data);
    BeginContainer out;
    out.unit = Unit(record.flags & 0xFF);
    out.destination = ReadRect(r, false);
    out.source = ReadRect(r, false);
    out.index = r.U32();
    if (!r.ok()) return std::nullopt;
    return out;
}

std::optional<WorldMatrix> ReadWorldMatrix(const Record& record) {
    ByteReader r(record.data);
    WorldMatrix out;
    out.matrix = ReadMatrix(r);
    // A record that sets the transform has no multiplication order, so the flag is ignored unless
    // the type is MultiplyWorldTransform.
    out.postMultiply = record.kind() == RecordType::MultiplyWorldTransform && (record.flags & kPostMultiply);
    if (!r.ok()) return std::nullopt;
    return out;
}

std::optional<WorldStep> ReadWorldStep(const Record& record) {
    ByteReader r(record.data);
    WorldStep out;
    out.postMultiply = (record.flags & kPostMultiply) != 0;
    out.kind = record.kind() == RecordType::RotateWorldTransform  ? WorldStep::Kind::Rotate
               : record.kind() == RecordType::ScaleWorldTransform ? WorldStep::Kind::Scale
                                                    : WorldStep::Kind::Translate;
    out.x = r.F32();
    // A rotation stores a single float. Reading a second would fail on its 4 bytes of data; y
    // stays 0 and passes the finite test.
    if (out.kind != WorldStep::Kind::Rotate) out.y = r.F32();
    if (!r.ok() || !Finite(out.x) || !Finite(out.y)) return std::nullopt;
    return out;
}

std::optional<PageTransform> ReadPageTransform(const Record& record) {
    ByteReader r(record.data);
    PageTransform out;
    out.unit = Unit(record.flags & 0xFF);
    out.scale = r.F32();
    if (!r.ok() || !Finite(out.scale)) return std::nullopt;
    return out;
}

std::optional<SetClip> ReadSetClip(const Record& record) {
    SetClip out;
    // The mode is bits 8 to 11: flags of 0x0302 give mode 3.
    out.mode = CombineMode((record.flags >> 8) & 0x0F);
    out.object = ObjectIdOf(record.flags);
    // Clips by path or region are wholly described by the flags, so their data is not looked at
    // and cannot make the read fail.
    if (record.kind() == RecordType::SetClipRect) {
        ByteReader r(record.data);
        out.rect = ReadRect(r, false);
        if (!r.ok()) return std::nullopt;
    }
    return out;
}

std::optional<OffsetClip> ReadOffsetClip(const Record& record) {
    ByteReader r(record.data);
    // Values in braces are evaluated left to right, which guarantees that dx is read before dy.
    OffsetClip out{r.F32(), r.F32()};
    if (!r.ok()) return std::nullopt;
    return out;
}

}  // namespace emfplus

}  // namespace vantrel
