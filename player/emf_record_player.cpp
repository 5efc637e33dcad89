// The record player: handler table, decoding helpers, and the records of state, mapping
// and objects.
#include "emf_record_player.h"

#include "resource_limits.h"

// The list macro that declares the handlers in the class also fills this table, so a record type
// added to the list needs a Handle_ method with a body. The entry of -1 and null ends the table.
const HandlerEntry EmfRecordPlayer::kHandlerEntries[] = {
#define VANTREL_HANDLER_ENTRY(name) {static_cast<std::int32_t>(EMR_##name), AsRecordHandler(&EmfRecordPlayer::Handle_##name)},
    EMF_PLAYER_RECORDS(VANTREL_HANDLER_ENTRY)
#undef VANTREL_HANDLER_ENTRY
    {-1, nullptr},
};
const HandlerMap EmfRecordPlayer::kHandlerMap = {&EmfEnumerator::kHandlerMap, kHandlerEntries};

const HandlerMap* EmfRecordPlayer::GetHandlerMap() const { return &kHandlerMap; }

int EmfRecordPlayer::Begin(HDC dc, const RECT* rect) {
    // Checked before anything is set up, because the handlers and Start use device_ without
    // testing it.
    if (device_ == nullptr) return kPlayNoDevice;
    records_ = 0;
    drawingRecords_ = 0;
    stoppedAtLimit_ = false;
    return EmfEnumerator::Begin(dc, rect);
}

namespace {

// Records that put something on the page (as opposed to state, objects and clipping).
bool IsDrawingRecord(DWORD type) {
    // This list only feeds the count behind drawingRecords(); whether a record is played does not
    // depend on it.
    switch (type) {
        case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_SETPIXELV: case EMR_ANGLEARC: case EMR_ELLIPSE:
        case EMR_RECTANGLE: case EMR_ROUNDRECT: case EMR_ARC: case EMR_CHORD: case EMR_PIE: case EMR_EXTFLOODFILL:
        case EMR_LINETO: case EMR_ARCTO: case EMR_POLYDRAW: case EMR_FILLPATH: case EMR_STROKEANDFILLPATH:
        case EMR_STROKEPATH: case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN:
        case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_PLGBLT: case EMR_SETDIBITSTODEVICE:
        case EMR_STRETCHDIBITS: case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_POLYBEZIER16: case EMR_POLYGON16:
        case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16: case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16: case EMR_POLYDRAW16: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
        case EMR_SMALLTEXTOUT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: case EMR_GRADIENTFILL:
            return true;
        default:
            return false;
    }
}

}  // namespace

int EmfRecordPlayer::BeforeRecord() {
    // The flag belongs to one record: it is cleared here, set by Damaged() from whichever check
    // fails, and read in AfterRecord.
    damaged_ = false;
    if (IsDrawingRecord(currentRecord()->iType)) ++drawingRecords_;
    // The record is counted before the comparison, so record number kMaxPictureRecords still plays
    // and the one after it stops the walk before its handler runs. If that one draws, it is
    // already in the drawing count.
    if (++records_ > kMaxPictureRecords) {
        stoppedAtLimit_ = true;
        Warn(WarningKind::LimitReached);
        return kPlayStopped;
    }
    return 0;
}

int EmfRecordPlayer::AfterRecord() {
    // However many checks failed within the record, it is reported once.
    if (damaged_) Warn(WarningKind::DamagedRecord);
    if (StopRequested()) {
        stoppedAtLimit_ = true;
        Warn(WarningKind::LimitReached);
        return kPlayStopped;
    }
    return 0;
}

int EmfRecordPlayer::DefaultHandler(int) {
    PlayCurrentRecord();
    return 0;
}

void EmfRecordPlayer::Start(bool playFirst) {
    // The device hears of the record while the DC still holds the state from before it. Handlers
    // call the device's other methods after Start, when the DC has the new state.
    device_->BeginRecord(static_cast<int>(currentRecord()->iType));
    if (playFirst) PlayCurrentRecord();
}

// Reads a count and that many pairs of 32-bit coordinates. With pointsOffset 28 and a count of 3,
// the points are read at 28, 36 and 44. The whole array is checked before the vector is made, so a
// huge count in a short record allocates nothing.
std::optional<std::vector<POINTL>> EmfRecordPlayer::Points32(std::size_t countOffset, std::size_t pointsOffset) const {
    const ByteReader& r = Record();
    if (!r.Fits(countOffset, 4)) {
        Damaged();
        return std::nullopt;
    }
    const DWORD count = r.U32At(countOffset);
    if (!r.FitsArray(pointsOffset, count, 8)) {
        Damaged();
        return std::nullopt;
    }
    std::vector<POINTL> points(count);
    for (DWORD i = 0; i < count; ++i) points[i] = POINTL{r.I32At(pointsOffset + 8 * i), r.I32At(pointsOffset + 8 * i + 4)};
    return points;
}

// As Points32, but a point is two signed 16-bit values, so 3 points take 12 bytes instead of 24.
std::optional<std::vector<POINTS>> EmfRecordPlayer::Points16(std::size_t countOffset, std::size_t pointsOffset) const {
    const ByteReader& r = Record();
    if (!r.Fits(countOffset, 4)) {
        Damaged();
        return std::nullopt;
    }
    const DWORD count = r.U32At(countOffset);
    if (!r.FitsArray(pointsOffset, count, 4)) {
        Damaged();
        return std::nullopt;
    }
    std::vector<POINTS> points(count);
    for (DWORD i = 0; i < count; ++i) points[i] = POINTS{r.I16At(pointsOffset + 4 * i), r.I16At(pointsOffset + 4 * i + 2)};
    return points;
}

// Works out where the points begin and leaves reading them to the caller. With nPolysOffset 24 and
// two polygons, the total is at 28, the counts are at 32 and 36, and pointsOffset becomes 40. The
// output arguments hold usable values only when the result is true.
bool EmfRecordPlayer::PolyCounts(std::size_t nPolysOffset, std::size_t pointSize, std::vector<DWORD>& counts,
                                 std::size_t& pointsOffset, DWORD& total) const {
    // nPolys, cptl, aPolyCounts[nPolys], then the points; the counts must add up to cptl.
    const ByteReader& r = Record();
    if (!r.Fits(nPolysOffset, 8)) return Damaged();
    const DWORD polys = r.U32At(nPolysOffset);
    total = r.U32At(nPolysOffset + 4);
    const std::size_t countsOffset = nPolysOffset + 8;
    if (!r.FitsArray(countsOffset, polys, 4)) return Damaged();
    pointsOffset = countsOffset + std::size_t(polys) * 4;
    if (!r.FitsArray(pointsOffset, total, pointSize)) return Damaged();
    // Summed in 64 bits, so counts that would wrap round in a DWORD cannot pass for the total:
    // 0xFFFFFFFF and 2 add up to 4294967297 here, not to 1.
    std::uint64_t sum = 0;
    counts.resize(polys);
    for (DWORD i = 0; i < polys; ++i) {
        counts[i] = r.U32At(countsOffset + 4 * i);
        sum += counts[i];
    }
    return sum == total || Damaged();
}

std::optional<RegionData> EmfRecordPlayer::Region(std::size_t sizeOffset, std::size_t dataOffset, DWORD& size) const {
    const ByteReader& r = Record();
    if (!r.Fits(sizeOffset, 4)) {
        Damaged();
        return std::nullopt;
    }
    size = r.U32At(sizeOffset);
    // A size of 0 is a record without a region. It gives an empty RegionData, which the caller can
    // tell from the nullopt of a damaged record.
    if (size == 0) return RegionData{};
    // The region data starts with a header of 32 bytes: the number of rectangles at 8, the bounds
    // at 16, and the rectangles follow from 32, 16 bytes each.
    if (size < 32 || !r.Fits(dataOffset, size)) {
        Damaged();
        return std::nullopt;
    }
    const DWORD count = r.U32At(dataOffset + 8);
    // Two rectangles need 2 * 16 + 32 = 64 bytes. The product is taken in 64 bits, since a count
    // of 0x10000000 times 16 would be 0 in 32 bits and pass.
    if (std::uint64_t(count) * 16 + 32 > size) {
        Damaged();
        return std::nullopt;
    }
    RegionData region;
    region.bounds = RECTL{r.I32At(dataOffset + 16), r.I32At(dataOffset + 20), r.I32At(dataOffset + 24),
                          r.I32At(dataOffset + 28)};
    region.rects.resize(count);
    for (DWORD i = 0; i < count; ++i) {
        const std::size_t at = dataOffset + 32 + 16 * std::size_t(i);
        region.rects[i] = RECTL{r.I32At(at), r.I32At(at + 4), r.I32At(at + 8), r.I32At(at + 12)};
    }
    return region;
}

std::optional<DibSource> EmfRecordPlayer::Bitmap(std::size_t offBmiField, std::size_t offBitsField, bool& present) const {
    // offBmi, cbBmi, offBits, cbBits as four fields at offBmiField and offBitsField.
    const ByteReader& r = Record();
    present = false;
    if (!r.Fits(offBmiField, 8) || !r.Fits(offBitsField, 8)) {
        Damaged();
        return std::nullopt;
    }
    const DWORD offBmi = r.U32At(offBmiField), cbBmi = r.U32At(offBmiField + 4);
    const DWORD offBits = r.U32At(offBitsField), cbBits = r.U32At(offBitsField + 4);
    // A zero offset means the record carries no bitmap. That is not damage: present stays false
    // and nothing is marked, so the caller can go on without a source.
    if (offBmi == 0 || offBits == 0) return std::nullopt;
    present = true;
    // 12 bytes is the smallest bitmap header there is, the BITMAPCOREHEADER. Both parts must lie
    // within the record; present is already true, so a failure here reads as a bitmap that is
    // there but unusable.
    if (cbBmi < 12 || !r.Fits(offBmi, cbBmi) || !r.Fits(offBits, cbBits)) {
        Damaged();
        return std::nullopt;
    }
    return DibSource{r.Sub(offBmi, cbBmi), r.Sub(offBits, cbBits)};
}

HGDIOBJ EmfRecordPlayer::ObjectFromIndex(DWORD index, bool allowStock) const {
    // The high bit marks a stock object and the rest is its number: 0x80000005 asks for stock
    // object 5. Such an index does not touch the handle table.
    if (index & ENHMETA_STOCK_OBJECT)
        return allowStock ? GetStockObject(static_cast<int>(index & ~ENHMETA_STOCK_OBJECT)) : nullptr;
    HANDLETABLE* table = handleTable();
    // Slot 0 belongs to the metafile itself, so it is not an object to select. The index is held
    // against both the header's handle count and the table's real size, as the two come from
    // different places.
    if (table == nullptr || index == 0 || index >= handleCount() || index >= table->objectHandle.size()) return nullptr;
    return table->objectHandle[index].get();
}

// ---- header and end ----

int EmfRecordPlayer::Handle_HEADER() {
    Start(true);
    // The header is played before this, and the playback DC serves for both arguments.
    device_->BeginPlayback(playbackDc(), playbackDc());
    return OnHeader();
}

int EmfRecordPlayer::Handle_EOF() {
    Start(true);
    device_->EndPlayback();
    return 0;
}

// ---- mapping, played into the DC first ----

int EmfRecordPlayer::Handle_SETWINDOWEXTEX() {
    Start(true);
    // The record is 8 bytes of type and size followed by two 32-bit values. When it is shorter,
    // the DC has already been given the record and only the call to the device is left out; the
    // handlers below work the same way.
    if (!Has(16)) return 0;
    device_->SetWindowExtEx(Record().I32At(8), Record().I32At(12));
    return 0;
}

int EmfRecordPlayer::Handle_SETWINDOWORGEX() {
    Start(true);
    if (!Has(16)) return 0;
    device_->SetWindowOrgEx(Record().I32At(8), Record().I32At(12));
    return 0;
}

int EmfRecordPlayer::Handle_SETVIEWPORTEXTEX() {
    Start(true);
    if (!Has(16)) return 0;
    device_->SetViewportExtEx(Record().I32At(8), Record().I32At(12));
    return 0;
}

int EmfRecordPlayer::Handle_SETVIEWPORTORGEX() {
    Start(true);
    if (!Has(16)) return 0;
    device_->SetViewportOrgEx(Record().I32At(8), Record().I32At(12));
    return 0;
}

int EmfRecordPlayer::Handle_SETBRUSHORGEX() {
    Start(true);
    if (!Has(16)) return 0;
    const POINTL origin{Record().I32At(8), Record().I32At(12)};
    device_->SetBrushOrgEx(&origin);
    return 0;
}

int EmfRecordPlayer::Handle_SETMAPMODE() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetMapMode(Record().I32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SCALEVIEWPORTEXTEX() {
    Start(true);
    // Four 32-bit values after the 8 bytes of type and size: a numerator and a denominator for x,
    // then the same for y.
    if (!Has(24)) return 0;
    const ByteReader& r = Record();
    device_->ScaleViewportExtEx(r.I32At(8), r.I32At(12), r.I32At(16), r.I32At(20));
    return 0;
}

int EmfRecordPlayer::Handle_SCALEWINDOWEXTEX() {
    Start(true);
    if (!Has(24)) return 0;
    const ByteReader& r = Record();
    device_->ScaleWindowExtEx(r.I32At(8), r.I32At(12), r.I32At(16), r.I32At(20));
    return 0;
}

int EmfRecordPlayer::Handle_SAVEDC() {
    Start(true);
    device_->SaveDC();
    return 0;
}

int EmfRecordPlayer::Handle_RESTOREDC() {
    Start(true);
    if (!Has(12)) return 0;
    // Passed on as a signed number, since GDI counts negative values back from the latest save: -1
    // is the last one.
    device_->RestoreDC(Record().I32At(8));
    return 0;
}

namespace {
XFORM ReadXform(const ByteReader& r, std::size_t at) {
    ByteReader f = r.Sub(at, 24);
    // A braced list is evaluated from left to right, so the six reads fall into the fields in the
    // order they have in the record. Writing this as a function call with arguments would lose
    // that order.
    return XFORM{f.F32(), f.F32(), f.F32(), f.F32(), f.F32(), f.F32()};
}
}  // namespace

int EmfRecordPlayer::Handle_SETWORLDTRANSFORM() {
    Start(true);
    if (!Has(32)) return 0;
    const XFORM x = ReadXform(Record(), 8);
    device_->SetWorldTransform(&x);
    return 0;
}

int EmfRecordPlayer::Handle_MODIFYWORLDTRANSFORM() {
    Start(true);
    // The matrix takes 24 bytes from offset 8, which puts the mode at 32 and the end of the record
    // at 36.
    if (!Has(36)) return 0;
    const XFORM x = ReadXform(Record(), 8);
    device_->ModifyWorldTransform(&x, Record().U32At(32));
    return 0;
}

// ---- state setters that change only the device ----

int EmfRecordPlayer::Handle_SETBKMODE() {
    // Played into the DC too, because DeviceState reads modes and colours from the DC's attributes
    // instead of keeping its own.
    Start(true);
    if (!Has(12)) return 0;
    device_->SetBkMode(Record().I32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETPOLYFILLMODE() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetPolyFillMode(Record().I32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETROP2() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetROP2(Record().I32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETSTRETCHBLTMODE() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetStretchBltMode(Record().I32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETTEXTALIGN() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetTextAlign(Record().U32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETCOLORADJUSTMENT() {
    Start(true);
    if (!Has(32)) return 0;
    const ByteReader& r = Record();
    // Filled field by field from twelve 16-bit values at offsets 8 to 30. The first eight are
    // unsigned; contrast, brightness, colourfulness and tint are signed and must be read with
    // I16At, or -10 would arrive as 65526.
    COLORADJUSTMENT a;
    a.caSize = r.U16At(8);
    a.caFlags = r.U16At(10);
    a.caIlluminantIndex = r.U16At(12);
    a.caRedGamma = r.U16At(14);
    a.caGreenGamma = r.U16At(16);
    a.caBlueGamma = r.U16At(18);
    a.caReferenceBlack = r.U16At(20);
    a.caReferenceWhite = r.U16At(22);
    a.caContrast = r.I16At(24);
    a.caBrightness = r.I16At(26);
    a.caColorfulness = r.I16At(28);
    a.caRedGreenTint = r.I16At(30);
    device_->SetColorAdjustment(&a);
    return 0;
}

int EmfRecordPlayer::Handle_SETTEXTCOLOR() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetTextColor(Record().U32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETBKCOLOR() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetBkColor(Record().U32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_MOVETOEX() {
    Start(true);
    if (!Has(16)) return 0;
    const POINTL p{Record().I32At(8), Record().I32At(12)};
    device_->MoveToEx(&p);
    return 0;
}

int EmfRecordPlayer::Handle_SETARCDIRECTION() {
    Start(true);
    if (!Has(12)) return 0;
    device_->SetArcDirection(Record().I32At(8));
    return 0;
}

int EmfRecordPlayer::Handle_SETMITERLIMIT() {
    Start(true);
    if (!Has(12)) return 0;
    // The limit is a float in the record, so it is read with F32 through a window of its 4 bytes.
    device_->SetMiterLimit(Record().Sub(8, 4).F32());
    return 0;
}

// ---- objects ----

int EmfRecordPlayer::Handle_SELECTOBJECT() {
    Start(true);
    if (!Has(12)) return 0;
    HGDIOBJ object = ObjectFromIndex(Record().U32At(8), true);
    // The kind comes from the object found, not from the record, which holds only an index. The
    // extended pen has a call of its own because it carries more than a plain one.
    switch (GetObjectType(object)) {
        case OBJ_PEN: device_->SelectPen(object); break;
        case OBJ_BRUSH: device_->SelectBrush(object); break;
        case OBJ_FONT: device_->SelectFont(object); break;
        case OBJ_EXTPEN: device_->SelectExtPen(object); break;
        default: break;  // palettes, regions, bitmaps, colour spaces, free slots
    }
    return 0;
}

int EmfRecordPlayer::Handle_SELECTPALETTE() {
    Start(true);
    if (!Has(12)) return 0;
    // The device gets the raw index here, without a lookup in the handle table.
    device_->SelectPalette(Record().U32At(8));
    return 0;
}

// The brush records build their brush in the handle table as the DC stand-in makes it.
int EmfRecordPlayer::Handle_CREATEMONOBRUSH() {
    // Playing the record puts the brush into its slot of the handle table, where
    // Handle_SELECTOBJECT finds it later.
    Start(true);
    return 0;
}

int EmfRecordPlayer::Handle_CREATEDIBPATTERNBRUSHPT() {
    Start(true);
    return 0;
}

// ---- records only played into the DC ----

#define VANTREL_PLAYED_ONLY(name)            \
    int EmfRecordPlayer::Handle_##name() { \
        Start(true);                         \
        return 0;                            \
    }
// The records that create or delete objects need no call to the device: they change the handle
// table, and the device meets an object when it is selected. The others change at most what the DC
// keeps.
VANTREL_PLAYED_ONLY(SETMAPPERFLAGS)
VANTREL_PLAYED_ONLY(CREATEPEN)
VANTREL_PLAYED_ONLY(CREATEBRUSHINDIRECT)
VANTREL_PLAYED_ONLY(DELETEOBJECT)
VANTREL_PLAYED_ONLY(CREATEPALETTE)
VANTREL_PLAYED_ONLY(SETPALETTEENTRIES)
VANTREL_PLAYED_ONLY(RESIZEPALETTE)
VANTREL_PLAYED_ONLY(REALIZEPALETTE)
VANTREL_PLAYED_ONLY(GDICOMMENT)
VANTREL_PLAYED_ONLY(EXTCREATEFONTINDIRECTW)
VANTREL_PLAYED_ONLY(EXTCREATEPEN)
VANTREL_PLAYED_ONLY(SETICMMODE)
VANTREL_PLAYED_ONLY(CREATECOLORSPACE)
VANTREL_PLAYED_ONLY(SETCOLORSPACE)
VANTREL_PLAYED_ONLY(DELETECOLORSPACE)
VANTREL_PLAYED_ONLY(GLSRECORD)
VANTREL_PLAYED_ONLY(GLSBOUNDEDRECORD)
VANTREL_PLAYED_ONLY(PIXELFORMAT)
VANTREL_PLAYED_ONLY(COLORCORRECTPALETTE)
VANTREL_PLAYED_ONLY(SETICMPROFILEA)
VANTREL_PLAYED_ONLY(SETICMPROFILEW)
VANTREL_PLAYED_ONLY(SETLINKEDUFIS)
VANTREL_PLAYED_ONLY(SETTEXTJUSTIFICATION)
VANTREL_PLAYED_ONLY(COLORMATCHTOPROFILEW)
VANTREL_PLAYED_ONLY(CREATECOLORSPACEW)
#undef VANTREL_PLAYED_ONLY

// ---- records dropped: neither played nor passed on ----

#define VANTREL_DROPPED(name)                \
    int EmfRecordPlayer::Handle_##name() { \
        Start(false);                        \
        return 0;                            \
    }
VANTREL_DROPPED(DRAWESCAPE)
VANTREL_DROPPED(EXTESCAPE)
VANTREL_DROPPED(STARTDOC)
VANTREL_DROPPED(FORCEUFIMAPPING)
VANTREL_DROPPED(NAMEDESCAPE)
VANTREL_DROPPED(SETLAYOUT)
VANTREL_DROPPED(RESERVED_117)
#undef VANTREL_DROPPED
