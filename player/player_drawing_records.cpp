// Drawing records: lines, curves, shapes, paths, clipping and regions.
#include "emf_record_player.h"

namespace {
// Reads 16 bytes; callers test the length first, so a rectangle at 8 goes with Has(24).
RECTL ReadRect(const ByteReader& r, std::size_t at) { return RECTL{r.I32At(at), r.I32At(at + 4), r.I32At(at + 8), r.I32At(at + 12)}; }
// Reads 8 bytes under the same rule: a point at 8 needs a record of at least 16.
POINTL ReadPoint(const ByteReader& r, std::size_t at) { return POINTL{r.I32At(at), r.I32At(at + 4)}; }
}  // namespace

// Point lists: rclBounds, cptl at 24, the points at 28.
#define VANTREL_POINTS32(name, call)                       \
    int EmfRecordPlayer::Handle_##name() {               \
        Start(false);                                      \
        if (auto points = Points32(24, 28))                \
            device_->call(points->data(), DWORD(points->size())); \
        return 0;                                          \
    }
// Only the point size differs from the 32-bit form: the count and the first point keep their
// offsets, but each point takes 4 bytes, not 8.
#define VANTREL_POINTS16(name, call)                       \
    int EmfRecordPlayer::Handle_##name() {               \
        Start(false);                                      \
        if (auto points = Points16(24, 28))                \
            device_->call(points->data(), DWORD(points->size())); \
        return 0;                                          \
    }
// Each line defines one complete handler. When the point list can't be read, nothing is drawn and
// the handler still returns 0.
VANTREL_POINTS32(POLYBEZIER, PolyBezier)
VANTREL_POINTS32(POLYGON, Polygon)
VANTREL_POINTS32(POLYLINE, Polyline)
VANTREL_POINTS32(POLYBEZIERTO, PolyBezierTo)
VANTREL_POINTS32(POLYLINETO, PolylineTo)
VANTREL_POINTS16(POLYBEZIER16, PolyBezier16)
VANTREL_POINTS16(POLYGON16, Polygon16)
VANTREL_POINTS16(POLYLINE16, Polyline16)
VANTREL_POINTS16(POLYBEZIERTO16, PolyBezierTo16)
VANTREL_POINTS16(POLYLINETO16, PolylineTo16)
#undef VANTREL_POINTS32
#undef VANTREL_POINTS16

// nPolys at 24, cptl at 28, the counts, then the points of all polygons or polylines.
#define VANTREL_POLYPOLY(name, pointSize, reader, call)                                      \
    int EmfRecordPlayer::Handle_##name() {                                                 \
        Start(false);                                                                        \
        std::vector<DWORD> counts;                                                           \
        std::size_t at;                                                                      \
        DWORD total;                                                                         \
        if (!PolyCounts(24, pointSize, counts, at, total)) return 0;                         \
        if (auto points = reader(28, at))                                                    \
            device_->call(points->data(), total, counts.data(), DWORD(counts.size()));       \
        return 0;                                                                            \
    }
VANTREL_POLYPOLY(POLYPOLYLINE, 8, Points32, PolyPolyline)
VANTREL_POLYPOLY(POLYPOLYGON, 8, Points32, PolyPolygon)
VANTREL_POLYPOLY(POLYPOLYLINE16, 4, Points16, PolyPolyline16)
VANTREL_POLYPOLY(POLYPOLYGON16, 4, Points16, PolyPolygon16)
#undef VANTREL_POLYPOLY

int EmfRecordPlayer::Handle_POLYDRAW() {
    Start(false);
    auto points = Points32(24, 28);
    if (!points) return 0;
    // One type byte per point follows the points: with 3 points the types start at 28 + 24 = 52
    // and end before 55.
    const std::size_t typesAt = 28 + points->size() * 8;
    // The device gets a raw pointer to the types, so their range has to be tested here, apart from
    // the points.
    if (!Record().Fits(typesAt, points->size())) return Damaged();
    // The points are a decoded copy, but the types are read in place from the record and are good
    // only while its bytes are.
    device_->PolyDraw(points->data(), DWORD(points->size()), Record().data() + typesAt);
    return 0;
}

int EmfRecordPlayer::Handle_POLYDRAW16() {
    Start(false);
    auto points = Points16(24, 28);
    if (!points) return 0;
    // With 4 bytes a point, 3 points put the types at 28 + 12 = 40.
    const std::size_t typesAt = 28 + points->size() * 4;
    if (!Record().Fits(typesAt, points->size())) return Damaged();
    device_->PolyDraw16(points->data(), DWORD(points->size()), Record().data() + typesAt);
    return 0;
}

int EmfRecordPlayer::Handle_LINETO() {
    Start(false);
    if (!Has(16)) return 0;
    const POINTL p = ReadPoint(Record(), 8);
    // The device has no single-line operation. A polyline of one point draws from the current
    // position to it and, as in GDI, leaves the position there.
    device_->PolylineTo(&p, 1);
    return 0;
}

int EmfRecordPlayer::Handle_SETPIXELV() {
    Start(false);
    if (!Has(20)) return 0;
    device_->SetPixelV(Record().I32At(8), Record().I32At(12), Record().U32At(16));
    return 0;
}

int EmfRecordPlayer::Handle_ANGLEARC() {
    Start(false);
    if (!Has(28)) return 0;
    const POINTL centre = ReadPoint(Record(), 8);
    // Floats are read in sequence from a reader of their own, past the radius at 16. Two separate
    // statements fix the order; as arguments of one call they could be evaluated either way round
    // and swap the angles.
    ByteReader angles = Record().Sub(20, 8);
    const float start = angles.F32();
    const float sweep = angles.F32();
    device_->AngleArc(&centre, Record().U32At(16), start, sweep);
    return 0;
}

int EmfRecordPlayer::Handle_ELLIPSE() {
    Start(false);
    if (!Has(24)) return 0;
    const RECTL box = ReadRect(Record(), 8);
    device_->Ellipse(&box);
    return 0;
}

int EmfRecordPlayer::Handle_RECTANGLE() {
    Start(false);
    if (!Has(24)) return 0;
    const RECTL box = ReadRect(Record(), 8);
    device_->Rectangle(&box);
    return 0;
}

int EmfRecordPlayer::Handle_ROUNDRECT() {
    Start(false);
    if (!Has(32)) return 0;
    const RECTL box = ReadRect(Record(), 8);
    device_->RoundRect(&box, Record().I32At(24), Record().I32At(28));
    return 0;
}

// The four arc records share one layout: the box at 8, the start point at 24 and the end point at
// 32, 40 bytes in all.
#define VANTREL_ARC(name, call)                                    \
    int EmfRecordPlayer::Handle_##name() {                       \
        Start(false);                                              \
        if (!Has(40)) return 0;                                    \
        const RECTL box = ReadRect(Record(), 8);                   \
        const POINTL start = ReadPoint(Record(), 24);              \
        const POINTL end = ReadPoint(Record(), 32);                \
        device_->call(&box, &start, &end);                         \
        return 0;                                                  \
    }
// As in GDI, the two points need not lie on the curve: the lines from the box's centre through
// them mark where it starts and ends.
VANTREL_ARC(ARC, Arc)
VANTREL_ARC(CHORD, Chord)
VANTREL_ARC(PIE, Pie)
VANTREL_ARC(ARCTO, ArcTo)
#undef VANTREL_ARC

int EmfRecordPlayer::Handle_EXTFLOODFILL() {
    Start(false);
    if (!Has(24)) return 0;
    const POINTL start = ReadPoint(Record(), 8);
    device_->ExtFloodFill(&start, Record().U32At(16), Record().U32At(20));
    return 0;
}

int EmfRecordPlayer::Handle_GRADIENTFILL() {
    Start(false);
    if (!Has(36)) return 0;
    const ByteReader& r = Record();
    const DWORD vertices = r.U32At(24), meshes = r.U32At(28), mode = r.U32At(32);
    // Tested before the vector is sized, so a corrupt count can't ask for more memory than the
    // record could fill.
    if (!r.FitsArray(36, vertices, 16)) return 0;
    std::vector<TRIVERTEX> ver(vertices);
    for (DWORD i = 0; i < vertices; ++i) {
        // A vertex takes 16 bytes: two 32-bit coordinates, then four 16-bit colour channels. The
        // index is widened first so that the product isn't made in 32 bits.
        const std::size_t at = 36 + 16 * std::size_t(i);
        ver[i] = TRIVERTEX{r.I32At(at), r.I32At(at + 4), r.U16At(at + 8), r.U16At(at + 10), r.U16At(at + 12),
                           r.U16At(at + 14)};
    }
    // The mesh follows the last vertex: 4 vertices put it at 36 + 64 = 100.
    const std::size_t meshAt = 36 + 16 * std::size_t(vertices);
    const std::size_t indexes = mode == 2 ? 3 : 2;  // a triangle, or a rectangle's two corners
    // Modes 0 and 1 are rectangles and 2 is triangles; anything higher is refused. Two triangles
    // need 2 * 3 * 4 = 24 bytes here.
    if (mode > 2 || !r.FitsArray(meshAt, meshes, indexes * 4)) return 0;
    std::vector<ULONG> mesh(std::size_t(meshes) * indexes);
    for (std::size_t i = 0; i < mesh.size(); ++i) {
        mesh[i] = r.U32At(meshAt + 4 * i);
        // One bad index drops the whole fill, so the device can look up vertices without testing
        // again. With no vertices, any index fails.
        if (mesh[i] >= vertices) return 0;  // a vertex index outside the record
    }
    // The mesh goes over as a flat list of indexes, while its count is of shapes: 2 triangles are
    // 6 indexes and a count of 2.
    device_->GradientFill(ver.data(), vertices, mesh.data(), meshes, mode);
    return 0;
}

// ---- paths ----

#define VANTREL_PATH(name, call)             \
    int EmfRecordPlayer::Handle_##name() { \
        Start(false);                        \
        device_->call;                       \
        return 0;                            \
    }
// The actions combine as bits: 1 strokes, 2 fills and 3 does both. None of these handlers reads a
// field of the record, so none tests its length.
VANTREL_PATH(BEGINPATH, BeginPath())
VANTREL_PATH(ENDPATH, EndPath())
VANTREL_PATH(CLOSEFIGURE, CloseFigure())
VANTREL_PATH(FILLPATH, ApplyPath(2, RGN_COPY))
VANTREL_PATH(STROKEANDFILLPATH, ApplyPath(3, RGN_COPY))
VANTREL_PATH(STROKEPATH, ApplyPath(1, RGN_COPY))
VANTREL_PATH(FLATTENPATH, FlattenPath())
VANTREL_PATH(WIDENPATH, WidenPath())
VANTREL_PATH(ABORTPATH, AbortPath())
VANTREL_PATH(SETMETARGN, SetMetaRgn())
#undef VANTREL_PATH

int EmfRecordPlayer::Handle_SELECTCLIPPATH() {
    Start(false);
    if (!Has(12)) return 0;
    // Action 16 makes the path a clip. Here the mode matters, so it comes from the record, where
    // the stroke and fill handlers pass a fixed RGN_COPY.
    device_->ApplyPath(16, Record().I32At(8));
    return 0;
}

// ---- clipping and regions ----

int EmfRecordPlayer::Handle_OFFSETCLIPRGN() {
    Start(false);
    if (!Has(16)) return 0;
    // The offset is in logical units, like the other coordinates handed to the device.
    const POINTL offset = ReadPoint(Record(), 8);
    device_->OffsetClipRgn(&offset);
    return 0;
}

int EmfRecordPlayer::Handle_EXCLUDECLIPRECT() {
    Start(false);
    if (!Has(24)) return 0;
    const RECTL clip = ReadRect(Record(), 8);
    device_->ExcludeClipRect(&clip);
    return 0;
}

int EmfRecordPlayer::Handle_INTERSECTCLIPRECT() {
    Start(false);
    if (!Has(24)) return 0;
    const RECTL clip = ReadRect(Record(), 8);
    device_->IntersectClipRect(&clip);
    return 0;
}

int EmfRecordPlayer::Handle_EXTSELECTCLIPRGN() {
    Start(false);
    if (!Has(16)) return 0;
    DWORD size = 0;
    auto region = Region(8, 16, size);
    if (!region) return 0;
    // A region of size 0 is valid here and goes on as null, which in GDI resets the clip when the
    // mode is RGN_COPY. The region handlers below skip an empty region instead.
    device_->ExtSelectClipRgn(size ? &*region : nullptr, size, Record().I32At(12));
    return 0;
}

int EmfRecordPlayer::Handle_FILLRGN() {
    Start(false);
    if (!Has(32)) return 0;
    DWORD size = 0;
    auto region = Region(24, 32, size);
    // The index may name any kind of object, so the type is tested below before the handle is used
    // as a brush.
    HGDIOBJ brush = ObjectFromIndex(Record().U32At(28), false);
    if (!region || size == 0 || GetObjectType(brush) != OBJ_BRUSH) return 0;
    device_->FillRgn(brush, &*region, size);
    return 0;
}

int EmfRecordPlayer::Handle_FRAMERGN() {
    Start(false);
    if (!Has(40)) return 0;
    DWORD size = 0;
    // The frame's width and height at 32 and 36 push the region data back to 40; in a fill record
    // it starts at 32.
    auto region = Region(24, 40, size);
    HGDIOBJ brush = ObjectFromIndex(Record().U32At(28), false);
    if (!region || size == 0 || GetObjectType(brush) != OBJ_BRUSH) return 0;
    device_->FrameRgn(brush, Record().I32At(32), Record().I32At(36), &*region, size);
    return 0;
}

int EmfRecordPlayer::Handle_INVERTRGN() {
    Start(false);
    if (!Has(28)) return 0;
    DWORD size = 0;
    // No brush index is stored, so the data follows the size directly at 28.
    auto region = Region(24, 28, size);
    if (!region || size == 0) return 0;
    device_->InvertRgn(&*region, size);
    return 0;
}

int EmfRecordPlayer::Handle_PAINTRGN() {
    Start(false);
    if (!Has(28)) return 0;
    DWORD size = 0;
    auto region = Region(24, 28, size);
    if (!region || size == 0) return 0;
    // The record names no brush; as in GDI, the one selected in the device paints the region.
    device_->PaintRgn(&*region, size);
    return 0;
}
