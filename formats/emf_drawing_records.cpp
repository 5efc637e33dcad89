/*
 * Turns the raw bytes of single EMF drawing and object records into typed structs. Each reader
 * puts a Fields cursor on the record and takes the fields one after another, so the order of the
 * calls is the record's layout and must not be changed. The result goes through Checked together
 * with the cursor, so a failed read refuses the whole record. Where a count from the file sizes a
 * container directly, it is first checked against the record. Values that depend on the state of a
 * device context are passed on for the player to judge.
 */
#include "emf_drawing_records.h"

#include "emf_record_fields.h"

#include "emf_records.h"
#include "resource_limits.h"

namespace vantrel {

namespace emr {

namespace {

// A rectangle from origin and size; a size that would run past the coordinate range
// stops at its end.
RECTL Box(LONG x, LONG y, LONG cx, LONG cy) {
    // Adds in double because the sum of two LONGs can overflow: x = 2147483600 with cx = 100 ends
    // at 2147483647. A negative size is kept, giving a right or bottom edge before the origin.
    return RECTL{x, y, ClampToLong(double(x) + cx), ClampToLong(double(y) + cy)};
}

// EMRTEXT: ptlReference, nChars, offString, options, rcl, offDx; the string and the
// advances lie where the record's offsets say.
std::optional<Text> ReadText(Fields& f, bool wide) {
    // Reads the fixed part through f and the variable parts through the record itself. That leaves
    // f right behind this EMRTEXT, where the next string of a poly text record begins.
    Text text;
    text.wide = wide;
    text.reference = f.Point();
    const INT count = f.I32();
    const DWORD offString = f.U32();
    text.options = f.U32();
    text.rectangle = f.Rect();
    const DWORD offDx = f.U32();
    // The offsets and the count must have been read properly before they are used to look
    // elsewhere in the record.
    if (!f.ok()) return std::nullopt;
    if (count <= 0) return text;  // nothing to draw
    const ByteReader& r = f.record();
    const std::size_t n = std::size_t(count);
    if (wide) {
        // Checked before the resize, so a huge count in a short record allocates nothing.
        if (!r.FitsArray(offString, n, 2)) return std::nullopt;
        text.characters.resize(n);
        for (std::size_t i = 0; i < n; ++i) text.characters[i] = r.U16At(offString + 2 * i);
    } else {
        if (!r.Fits(offString, n)) return std::nullopt;
        text.bytes.assign(r.data() + offString, r.data() + offString + n);
    }
    // A zero offset means that the record has no advances; the vector stays empty, and users must
    // not expect one entry per character.
    if (offDx != 0) {
        if (!r.FitsArray(offDx, n, 4)) return std::nullopt;
        text.advances.resize(n);
        for (std::size_t i = 0; i < n; ++i) text.advances[i] = r.I32At(offDx + 4 * i);
    }
    return text;
}

}  // namespace

// The stated count goes to Points as it is, together with compact, which selects how the points
// are stored.
std::optional<Poly> ReadPoly(const EmfRecord& record, bool compact) {
    Fields f(record);
    Poly poly;
    poly.bounds = f.Rect();
    const DWORD count = f.U32();
    poly.points = f.Points(count, compact);
    return Checked(f, std::move(poly));
}

std::optional<PolyPoly> ReadPolyPoly(const EmfRecord& record, bool compact) {
    Fields f(record);
    PolyPoly poly;
    poly.bounds = f.Rect();
    const DWORD polygons = f.U32();
    const DWORD total = f.U32();
    // The counts of all polygons come first, followed by one common list of points.
    poly.counts = f.Values(polygons);
    poly.points = f.Points(total, compact);
    // The counts must add up to the number of points, as 3 + 4 = 7 does, so that walking the
    // polygons cannot leave the list. The 64-bit sum keeps large counts from wrapping round to a
    // match.
    std::uint64_t sum = 0;
    for (DWORD c : poly.counts) sum += c;
    if (sum != total) f.Fail();
    return Checked(f, std::move(poly));
}

std::optional<PolyDraw> ReadPolyDraw(const EmfRecord& record, bool compact) {
    Fields f(record);
    PolyDraw draw;
    draw.bounds = f.Rect();
    const DWORD count = f.U32();
    draw.points = f.Points(count, compact);
    // One type byte belongs to each point, so the length is taken from the points actually read.
    draw.types = f.Bytes(draw.points.size());
    return Checked(f, std::move(draw));
}

// Reads only the leading rectangle; whatever follows it in the record is ignored. ReadPoint and
// ReadValue work the same way for their types.
std::optional<RECTL> ReadBox(const EmfRecord& record) {
    Fields f(record);
    const RECTL box = f.Rect();
    return Checked(f, box);
}

std::optional<POINTL> ReadPoint(const EmfRecord& record) {
    Fields f(record);
    const POINTL point = f.Point();
    return Checked(f, point);
}

std::optional<DWORD> ReadValue(const EmfRecord& record) {
    Fields f(record);
    const DWORD value = f.U32();
    return Checked(f, value);
}

std::optional<RoundRect> ReadRoundRect(const EmfRecord& record) {
    Fields f(record);
    RoundRect r;
    r.box = f.Rect();
    r.corner = f.Size();
    return Checked(f, r);
}

std::optional<Arc> ReadArc(const EmfRecord& record) {
    Fields f(record);
    Arc arc;
    arc.box = f.Rect();
    arc.start = f.Point();
    arc.end = f.Point();
    return Checked(f, arc);
}

std::optional<AngleArc> ReadAngleArc(const EmfRecord& record) {
    Fields f(record);
    AngleArc arc;
    arc.centre = f.Point();
    // The radius is stored as an unsigned integer, while the two angles after it are floats.
    arc.radius = f.U32();
    arc.startAngle = f.F32();
    arc.sweepAngle = f.F32();
    return Checked(f, arc);
}

std::optional<SetPixel> ReadSetPixel(const EmfRecord& record) {
    Fields f(record);
    SetPixel pixel;
    pixel.point = f.Point();
    pixel.color = f.U32();
    return Checked(f, pixel);
}

std::optional<GradientFill> ReadGradientFill(const EmfRecord& record) {
    Fields f(record);
    GradientFill fill;
    fill.bounds = f.Rect();
    const DWORD vertices = f.U32();
    const DWORD meshes = f.U32();
    fill.mode = f.U32();
    // The vertices start at byte 36: 8 for type and size, 16 for the bounds and 12 for the three
    // values just read. Each takes 16 bytes, two coordinates of 4 and four colour channels of 2.
    // The check precedes the resize, so the vertex count cannot ask for more memory than the
    // record justifies.
    if (!f.ok() || fill.mode > 2 || !f.record().FitsArray(36, vertices, 16)) return std::nullopt;
    fill.vertices.resize(vertices);
    for (TriVertex& v : fill.vertices) {
        v.x = f.I32();
        v.y = f.I32();
        v.red = f.U16();
        v.green = f.U16();
        v.blue = f.U16();
        v.alpha = f.U16();
    }
    // A rectangle names two vertices, a triangle three.
    const std::uint64_t indexes = std::uint64_t(meshes) * (fill.mode == 2 ? 3 : 2);
    // Values takes a 32-bit count, and a larger product would be cut: 0x80000000 rectangles need
    // 2^32 indexes, which would become 0.
    if (indexes > 0xFFFFFFFFu) return std::nullopt;
    fill.indexes = f.Values(DWORD(indexes));
    // Every index is checked here, so users of the mesh can look up vertices without a test of
    // their own.
    for (ULONG index : fill.indexes)
        if (index >= vertices) return std::nullopt;
    return Checked(f, std::move(fill));
}

std::optional<SelectClipRegion> ReadSelectClipRegion(const EmfRecord& record) {
    Fields f(record);
    SelectClipRegion select;
    // The size is stored before the mode but describes the data behind it, so it is held until the
    // mode has been read. A size of 0 leaves region unset.
    const DWORD size = f.U32();
    select.mode = f.I32();
    if (size != 0) select.region = f.RegionData(size);
    return Checked(f, std::move(select));
}

std::optional<RegionPaint> ReadRegionPaint(const EmfRecord& record) {
    Fields f(record);
    RegionPaint paint;
    paint.bounds = f.Rect();
    const DWORD size = f.U32();
    // These optional fields lie between the size and the region data. Reading one too many or too
    // few would start the region at the wrong byte.
    if (record.iType == EMR_FILLRGN || record.iType == EMR_FRAMERGN) paint.brushIndex = f.U32();
    if (record.iType == EMR_FRAMERGN) paint.stroke = f.Size();
    if (size != 0) {
        // When no region comes back, paint.region keeps its empty default.
        auto region = f.RegionData(size);
        if (region) paint.region = std::move(*region);
    }
    return Checked(f, std::move(paint));
}

// Brings three families of record layouts into one Blit. Fields that a record type lacks, such as
// the mask of a plain copy or the operation of EMR_PLGBLT, keep their defaults. A type outside
// these families gives nullopt.
std::optional<Blit> ReadBlit(const EmfRecord& record) {
    Fields f(record);
    Blit blit;
    blit.bounds = f.Rect();
    switch (record.iType) {
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_MASKBLT:
        case EMR_ALPHABLEND:
        case EMR_TRANSPARENTBLT: {
            // Read into named values first: declarations run from left to right, whereas the order
            // in which function arguments are evaluated is not fixed.
            const LONG x = f.I32(), y = f.I32(), cx = f.I32(), cy = f.I32();
            blit.destination = Box(x, y, cx, cy);
            // The meaning depends on the record type: a raster operation for most, the blend
            // function for EMR_ALPHABLEND and the transparent colour for EMR_TRANSPARENTBLT.
            blit.operation = f.U32();
            const POINTL source = f.Point();
            blit.sourceTransform = f.Xform();
            blit.sourceBackground = f.U32();
            const UINT usage = f.U32();
            blit.bitmap = f.BitmapFields(usage);
            SIZEL sourceSize{cx, cy};  // BITBLT and MASKBLT copy as much as they draw
            // What follows the bitmap fields differs: EMR_MASKBLT has a mask, the stretching types
            // have a source size, and EMR_BITBLT has neither. The source box is therefore built
            // only after this branch.
            if (record.iType == EMR_MASKBLT) {
                blit.maskOrigin = f.Point();
                const UINT maskUsage = f.U32();
                blit.mask = f.BitmapFields(maskUsage);
            } else if (record.iType != EMR_BITBLT) {
                sourceSize = f.Size();
            }
            blit.source = Box(source.x, source.y, sourceSize.cx, sourceSize.cy);
            break;
        }
        case EMR_PLGBLT: {
            // Three corners are stored; the fourth follows from them. With (0,0), (10,0) and
            // (0,20) the destination box below becomes 0, 0, 10, 20.
            for (POINTL& corner : blit.corners) corner = f.Point();
            const LONG x = f.I32(), y = f.I32(), cx = f.I32(), cy = f.I32();
            blit.source = Box(x, y, cx, cy);
            blit.sourceTransform = f.Xform();
            blit.sourceBackground = f.U32();
            const UINT usage = f.U32();
            blit.bitmap = f.BitmapFields(usage);
            blit.maskOrigin = f.Point();
            const UINT maskUsage = f.U32();
            blit.mask = f.BitmapFields(maskUsage);
            // The parallelogram's upright box: from the first corner across to the second
            // and down to the third.
            blit.destination = RECTL{blit.corners[0].x, blit.corners[0].y, blit.corners[1].x, blit.corners[2].y};
            break;
        }
        case EMR_SETDIBITSTODEVICE:
        case EMR_STRETCHDIBITS: {
            const POINTL destination = f.Point();
            const LONG xSrc = f.I32(), ySrc = f.I32(), cxSrc = f.I32(), cySrc = f.I32();
            // Here the bitmap's offsets come before its usage and the destination size, so they
            // are kept and resolved by BitmapAt once everything has been read.
            const DWORD offBmi = f.U32(), cbBmi = f.U32(), offBits = f.U32(), cbBits = f.U32();
            const UINT usage = f.U32();
            SIZEL destinationSize{cxSrc, cySrc};  // SETDIBITSTODEVICE copies pixel for pixel
            // Only the stretching record has an operation and a size of its own; the other stores
            // two scan values in that place, which are read and dropped.
            if (record.iType == EMR_STRETCHDIBITS) {
                blit.operation = f.U32();
                destinationSize = f.Size();
            } else {
                f.U32();  // iStartScan
                f.U32();  // cScans
            }
            blit.destination = Box(destination.x, destination.y, destinationSize.cx, destinationSize.cy);
            blit.source = Box(xSrc, ySrc, cxSrc, cySrc);
            blit.bitmap = f.BitmapAt(offBmi, cbBmi, offBits, cbBits, usage);
            break;
        }
        default:
            return std::nullopt;
    }
    return Checked(f, std::move(blit));
}

std::optional<TextOut> ReadTextOut(const EmfRecord& record) {
    Fields f(record);
    TextOut out;
    if (record.iType == EMR_SMALLTEXTOUT) {
        // x, y, cChars, fuOptions, iGraphicsMode, exScale, eyScale, then rclBounds unless
        // ETO_NO_RECT says there is none, then the characters: 8-bit with ETO_SMALL_CHARS.
        Text text;
        text.reference = f.Point();
        const INT count = f.I32();
        const UINT options = f.U32();
        out.graphicsMode = f.I32();
        out.exScale = f.F32();
        out.eyScale = f.F32();
        // The rectangle is optional and lies in front of the characters, so this flag also decides
        // where they begin.
        const bool hasRect = (options & ETO_NO_RECT) == 0;
        if (hasRect) text.rectangle = f.Rect();
        if (!f.ok()) return std::nullopt;
        // Opaque and clipped output need the rectangle.
        text.options = hasRect ? (options & ~(ETO_SMALL_CHARS | ETO_NO_RECT))
                               : (options & ~(ETO_SMALL_CHARS | ETO_NO_RECT | ETO_CLIPPED | ETO_OPAQUE));
        // Must test the record's own options, since the flag has just been removed from
        // text.options.
        text.wide = (options & ETO_SMALL_CHARS) == 0;
        // A count of zero or less still yields one text, with a position but no characters. Small
        // text records carry no advances, so that vector is empty too.
        if (count > 0) {
            if (text.wide) {
                const std::vector<BYTE> bytes = f.Bytes(std::size_t(count) * 2);
                if (!f.ok()) return std::nullopt;  // a count past the record: nothing made for it
                text.characters.resize(std::size_t(count));
                // Each character is two bytes, low byte first: 0x41, 0x00 becomes 0x0041.
                for (std::size_t i = 0; i < text.characters.size() && 2 * i + 1 < bytes.size(); ++i)
                    text.characters[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            } else {
                text.bytes = f.Bytes(std::size_t(count));
            }
        }
        out.texts.push_back(std::move(text));
        return Checked(f, std::move(out));
    }
    const bool wide = record.iType == EMR_EXTTEXTOUTW || record.iType == EMR_POLYTEXTOUTW;
    out.bounds = f.Rect();
    out.graphicsMode = f.I32();
    out.exScale = f.F32();
    out.eyScale = f.F32();
    // The plain text records hold exactly one string and no count; only the poly records store
    // one.
    DWORD strings = 1;
    if (record.iType == EMR_POLYTEXTOUTA || record.iType == EMR_POLYTEXTOUTW) {
        strings = f.U32();
        // The strings start at byte 40: 8 for type and size, 16 for bounds, 12 for mode and
        // scales, 4 for the count. Each EMRTEXT is 40 bytes as well, so a false count is refused
        // before the loop begins.
        if (!f.ok() || !f.record().FitsArray(40, strings, 40)) return std::nullopt;
    }
    for (DWORD i = 0; i < strings; ++i) {
        auto text = ReadText(f, wide);
        // One unreadable string refuses the whole record; the strings before it are not returned.
        if (!text) return std::nullopt;
        out.texts.push_back(std::move(*text));
    }
    return Checked(f, std::move(out));
}

std::optional<CreatePen> ReadCreatePen(const EmfRecord& record) {
    Fields f(record);
    CreatePen r;
    r.index = f.U32();
    r.pen.lopnStyle = f.U32();
    // The width is stored as a point, of which GDI uses only x.
    r.pen.lopnWidth = f.Point();
    r.pen.lopnColor = f.U32();
    return Checked(f, r);
}

std::optional<ExtCreatePen> ReadExtCreatePen(const EmfRecord& record) {
    Fields f(record);
    ExtCreatePen r;
    r.index = f.U32();
    // The pattern's fields come before the brush style, so they are read for every pen and the
    // result is dropped below if the style has no use for it.
    r.pattern = f.PatternFields();
    r.style = f.U32();
    r.width = f.U32();
    r.brush.lbStyle = f.U32();
    r.brush.lbColor = f.U32();
    r.brush.lbHatch = f.U32();
    const DWORD entries = f.U32();
    // The number of style entries is used only once it is known to have been read.
    if (!f.ok()) return std::nullopt;
    r.styleEntries = f.Values(entries);
    // Only pattern pens have a pattern.
    if (r.brush.lbStyle != BS_DIBPATTERNPT && r.brush.lbStyle != BS_PATTERN) r.pattern.clear();
    return Checked(f, r);
}

std::optional<CreateBrush> ReadCreateBrush(const EmfRecord& record) {
    Fields f(record);
    CreateBrush r;
    r.index = f.U32();
    r.brush.lbStyle = f.U32();
    r.brush.lbColor = f.U32();
    r.brush.lbHatch = f.U32();
    return Checked(f, r);
}

std::optional<CreatePatternBrush> ReadCreatePatternBrush(const EmfRecord& record) {
    Fields f(record);
    CreatePatternBrush r;
    r.index = f.U32();
    // The usage tells how the pattern's colour table is to be read. It is not needed to fetch the
    // bytes, so it travels along in r.
    r.usage = f.U32();
    r.pattern = f.PatternFields();
    return Checked(f, r);
}

std::optional<CreateFont> ReadCreateFont(const EmfRecord& record) {
    Fields f(record);
    CreateFont r;
    r.index = f.U32();
    LOGFONTW& font = r.font;
    font.lfHeight = f.I32();
    font.lfWidth = f.I32();
    font.lfEscapement = f.I32();
    font.lfOrientation = f.I32();
    font.lfWeight = f.I32();
    // From here on the eight fields are single bytes; reading any of them wider would shift the
    // face name.
    font.lfItalic = f.U8();
    font.lfUnderline = f.U8();
    font.lfStrikeOut = f.U8();
    font.lfCharSet = f.U8();
    font.lfOutPrecision = f.U8();
    font.lfClipPrecision = f.U8();
    font.lfQuality = f.U8();
    font.lfPitchAndFamily = f.U8();
    for (int i = 0; i < LF_FACESIZE; ++i) font.lfFaceName[i] = f.U16();
    // A name may fill all places without a terminator, so the last one is forced to zero and the
    // name always ends inside the array.
    font.lfFaceName[LF_FACESIZE - 1] = 0;
    return Checked(f, r);
}

std::optional<CreatePalette> ReadCreatePalette(const EmfRecord& record) {
    Fields f(record);
    CreatePalette r;
    r.index = f.U32();
    // Not kept, but it must be read to reach the count behind it.
    f.U16();  // palVersion
    const WORD count = f.U16();
    if (!f.ok()) return std::nullopt;
    r.entries = f.PaletteEntries(count);
    return Checked(f, r);
}

std::optional<SetPaletteEntries> ReadSetPaletteEntries(const EmfRecord& record) {
    Fields f(record);
    SetPaletteEntries r;
    r.index = f.U32();
    // The start index is passed on as stored, because the size of the palette it refers to is not
    // known here.
    r.start = f.U32();
    const DWORD count = f.U32();
    if (!f.ok()) return std::nullopt;
    r.entries = f.PaletteEntries(count);
    return Checked(f, r);
}

std::optional<ResizePalette> ReadResizePalette(const EmfRecord& record) {
    Fields f(record);
    ResizePalette r;
    r.index = f.U32();
    // The new size is not judged here; whoever resizes the palette has to limit it.
    r.count = f.U32();
    return Checked(f, r);
}

std::optional<ScaleExtent> ReadScaleExtent(const EmfRecord& record) {
    Fields f(record);
    ScaleExtent r;
    // Numerator and denominator alternate, x before y. A zero denominator passes through here;
    // DcMapping::ScaleExtent is where it is refused.
    r.xNum = f.I32();
    r.xDenom = f.I32();
    r.yNum = f.I32();
    r.yDenom = f.I32();
    return Checked(f, r);
}

std::optional<ModifyWorldTransform> ReadModifyWorldTransform(const EmfRecord& record) {
    Fields f(record);
    ModifyWorldTransform r;
    r.xform = f.Xform();
    // The mode follows the matrix and is not checked against the known modes.
    r.mode = f.U32();
    return Checked(f, r);
}

// Reads one leading field without judging it, as ReadXform and ReadFloat do. A zero extent, for
// example, is turned down by DcMapping::SetExtent.
std::optional<SIZEL> ReadSize(const EmfRecord& record) {
    Fields f(record);
    const SIZEL size = f.Size();
    return Checked(f, size);
}

std::optional<XFORM> ReadXform(const EmfRecord& record) {
    Fields f(record);
    const XFORM xform = f.Xform();
    return Checked(f, xform);
}

std::optional<FLOAT> ReadFloat(const EmfRecord& record) {
    Fields f(record);
    const FLOAT value = f.F32();
    return Checked(f, value);
}

}  // namespace emr

}  // namespace vantrel
