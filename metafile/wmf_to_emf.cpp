/*
 * Converts the bytes of a Windows metafile into an enhanced metafile. SetWinMetaFileBits first
 * looks for a complete EMF carried in comment escapes and returns it if it loads; otherwise
 * WmfConverter walks the records once, turning each into at most one EMF record. Emit appends a
 * record to emf_ and plays mapping and save records into dc_ as well, because offset records and
 * region data depend on the mapping in force at that point. SetupMapping has to run before the
 * walk, so that the picture's own window records come later and win.
 */
#include "wmf_to_emf.h"

#include "resource_limits.h"

#include "byte_reader.h"
#include "byte_writer.h"
#include "dib_layout.h"
#include "emf_writer.h"
#include "mul_div.h"
#include "playback_dc.h"
#include "reference_device.h"
#include "text_encoding.h"
#include "wmf_records.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// One below 0xFFFF, so that the object count plus the metafile's own handle still fits the WORD
// given to SetHandleCount.
constexpr std::size_t kMaxWmfObjects = 0xFFFE;  // EMF handle index 0 is the metafile itself

// Free marks an empty slot of the object table.
enum class WmfObjectKind { Free, Pen, Brush, Font, Palette, Region };

// The converter's note of one WMF object. Pens, brushes, fonts and palettes get an EMF handle as
// well; a region lives only here, and its rectangles are written into each record that uses it.
struct WmfObject {
    WmfObjectKind kind = WmfObjectKind::Free;
    BYTE charset = ANSI_CHARSET;   // fonts
    std::vector<RECTL> rects;      // regions, logical units
    RECTL regionBounds;            // regions
};

// What the converter follows besides the DC's mapping, to decode what later records say:
// saved and restored with the DC.
struct DecodingState {
    BYTE fontCharset = ANSI_CHARSET;
    // Slot number in the WMF table, counted from 0; -1 while no palette is selected.
    int paletteSlot = -1;
    // No EMF record is written for this; EmitText adds it to the explicit advances.
    int textCharExtra = 0;
};

void PutRect(ByteWriter& w, const RECTL& r) {
    w.I32(r.left);
    w.I32(r.top);
    w.I32(r.right);
    w.I32(r.bottom);
}

// Right and bottom below left and top mean empty bounds: the converter does not work out which
// area a record covers.
void PutEmptyBounds(ByteWriter& w) { PutRect(w, RECTL{0, 0, -1, -1}); }

void PutIdentityXform(ByteWriter& w) {
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) w.F32(v);
}

class WmfConverter {
public:
    // picture and bounds are kept as pointers, so what they point to must outlive Convert.
    WmfConverter(ByteReader wmf, const METAFILEPICT* picture, const RECTL* bounds)
        : wmf_(wmf), picture_(picture), bounds_(bounds) {}

    EnhMetaFilePtr Convert();

private:
    // Parameter access inside the current record: word i after the function word.
    std::int16_t P(std::size_t i) const { return record_.I16At(6 + 2 * i); }
    // For counts, slots and flags: the word FFFF is 65535 here, where P would give -1.
    std::uint16_t PU(std::size_t i) const { return record_.U16At(6 + 2 * i); }
    // Reads words i and i + 1, low word first, so the HasParams test before it has to count two
    // words.
    DWORD PDword(std::size_t i) const { return record_.U32At(6 + 2 * i); }
    // Cannot wrap below 0, because Convert admits only records of at least 3 words, which is 6
    // bytes.
    std::size_t ParamBytes() const { return record_.size() - 6; }
    bool HasParams(std::size_t words) const { return ParamBytes() >= 2 * words; }
    ByteReader ParamsFrom(std::size_t wordIndex) const {
        const std::size_t offset = 6 + 2 * wordIndex;
        // Starting past the end gives an empty reader; the subtraction below would wrap around
        // otherwise.
        if (offset > record_.size()) return record_.Sub(record_.size(), 0);
        return record_.Sub(offset, record_.size() - offset);
    }

    void SetupMapping();
    bool ConvertRecord(WORD function);
    bool ConvertStateRecord(WORD function);
    bool ConvertObjectRecord(WORD function);
    bool ConvertDrawingRecord(WORD function);

    // Every record written is also played into the converter's DC, which keeps the mapping
    // (and its saved states) exactly as the player will have it.
    void Emit(DWORD type, const ByteWriter& body) {
        emf_.Add(type, body);
        switch (type) {
            case EMR_SETMAPMODE: case EMR_SETWINDOWORGEX: case EMR_SETWINDOWEXTEX: case EMR_SETVIEWPORTORGEX:
            case EMR_SETVIEWPORTEXTEX: case EMR_SCALEWINDOWEXTEX: case EMR_SCALEVIEWPORTEXTEX: case EMR_SAVEDC:
            case EMR_RESTOREDC: {
                // The DC takes a complete record, whereas body holds only the fields, so type and
                // size are put in front: a map mode of 4 bytes becomes a record of 12.
                ByteWriter record;
                record.U32(type);
                record.U32(static_cast<DWORD>(8 + body.bytes().size()));
                record.bytes().insert(record.bytes().end(), body.bytes().begin(), body.bytes().end());
                const EmfRecord played{type, static_cast<DWORD>(record.bytes().size()),
                                       ByteReader(record.bytes().data(), record.bytes().size())};
                dc_.Play(noObjects_, played, 0);
                break;
            }
            default: break;
        }
    }
    const DcAttributes& dc() const { return dc_.attributes(); }
    void EmitDword(DWORD type, DWORD value) {
        ByteWriter w;
        w.U32(value);
        Emit(type, w);
    }
    void EmitPoint(DWORD type, LONG x, LONG y) {
        ByteWriter w;
        w.I32(x);
        w.I32(y);
        Emit(type, w);
    }
    void EmitRect(DWORD type, const RECTL& r) {
        ByteWriter w;
        PutRect(w, r);
        Emit(type, w);
    }
    void EmitScale(DWORD type) {
        // WMF order: yDenom, yNum, xDenom, xNum.
        ByteWriter w;
        // EMF wants xNum, xDenom, yNum, yDenom, which is the WMF order read backwards.
        w.I32(P(3));
        w.I32(P(2));
        w.I32(P(1));
        w.I32(P(0));
        Emit(type, w);
    }
    // Rectangle given as Bottom, Right, Top, Left starting at word i.
    RECTL ReversedRect(std::size_t i) const { return RECTL{P(i + 3), P(i + 2), P(i + 1), P(i)}; }

    int AllocateSlot();
    WmfObject* ObjectAt(std::size_t slot);
    void CreateObject(WmfObjectKind kind, DWORD emfType, ByteWriter body, BYTE charset = 0);

    void Polyline(DWORD emfType);
    void PolyPolygon();
    void ArcFamily(DWORD emfType);
    void TextOut();
    void ExtTextOut();
    void EmitText(LONG x, LONG y, UINT options, const RECTL& rect,
                  std::span<const std::uint8_t> bytes, const std::vector<std::int16_t>* dx);
    void CreatePen();
    void CreateBrush();
    void CreateFont();
    void CreatePalette();
    void CreateRegion();
    void DibPatternBrush();
    void PatternBrush();
    void PatBlt(DWORD rop, LONG x, LONG y, LONG cx, LONG cy);
    void DibBlit(WORD function);
    void OldBitmapBlit(WORD function);
    void SetDibToDevice();
    void StretchDibits(LONG xDest, LONG yDest, LONG cxDest, LONG cyDest, LONG xSrc, LONG ySrc,
                       LONG cxSrc, LONG cySrc, DWORD rop, UINT usage, const ByteReader& dib);
    void RegionRecord(WORD function);
    void PaletteEntries(DWORD emfType);
    void Escape();
    std::optional<std::vector<std::uint8_t>> RegionData(const WmfObject& region) const;
    POINTL LogicalToDevice(LONG x, LONG y) const;

    ByteReader wmf_;
    const METAFILEPICT* picture_;
    const RECTL* bounds_;
    ByteReader record_;
    EmfWriter emf_;
    std::vector<WmfObject> objects_;
    PlaybackDc dc_;
    HANDLETABLE noObjects_;  // the DC follows the mapping only: objects stay with the converter
    DecodingState state_;
    // Grows and shrinks in step with the saved states of dc_: one entry for each META_SAVEDC.
    std::vector<DecodingState> saved_;
    bool fitted_ = false;  // a placeable picture: its box is fitted to the frame
};

// Null straight away for a header that is no WMF. Damage further on only ends the walk, and what
// was converted up to there still becomes the result.
EnhMetaFilePtr WmfConverter::Convert() {
    // Header: mtType, mtHeaderSize (words), mtVersion, mtSize, mtNoObjects, mtMaxRecord, mtNoParameters.
    const WORD type = wmf_.U16At(0);
    const WORD headerWords = wmf_.U16At(2);
    const WORD version = wmf_.U16At(4);
    // The header takes at least 9 words, 18 bytes; a longer one is accepted and skipped by its own
    // size.
    if (!wmf_.Fits(0, kWmfHeaderSize) || (type != 1 && type != 2) ||
        (version != 0x0100 && version != 0x0300) || headerWords < 9)
        return nullptr;
    const std::size_t objectCount = std::min<std::size_t>(wmf_.U16At(10), kMaxWmfObjects);
    // The table keeps this size for the whole conversion, so pointers from ObjectAt stay valid
    // while records are handled.
    objects_.resize(objectCount);

    SetupMapping();
    emf_.SetHandleCount(static_cast<WORD>(objectCount + 1));

    std::size_t offset = std::size_t(headerWords) * 2;
    // Six bytes are the size and function of a record. Data that ends without META_EOF stops here.
    while (wmf_.Fits(offset, 6)) {
        const std::uint64_t words = wmf_.U32At(offset);
        const WORD function = wmf_.U16At(offset + 4);
        if (function == META_EOF) break;
        // A record shorter than its own header or longer than the file ends the conversion.
        if (words < 3 || !wmf_.Fits(offset, words * 2)) break;
        record_ = wmf_.Sub(offset, words * 2);
        // The result is not used: a function without a counterpart is passed over and the walk
        // goes on.
        ConvertRecord(function);
        offset += words * 2;
    }
    emf_.AddEof();
    return EnhMetaFile::FromBytes(emf_.Finish());
}

void WmfConverter::SetupMapping() {
    using namespace reference_device;
    LONG frameWidth = kHorzSize * 100;
    LONG frameHeight = kVertSize * 100;
    // A picture size that is zero or negative is ignored, and the frame stays the whole reference
    // device.
    if (picture_ != nullptr && (picture_->mm == MM_ANISOTROPIC || picture_->mm == MM_ISOTROPIC) &&
        picture_->xExt > 0 && picture_->yExt > 0) {
        frameWidth = picture_->xExt;
        frameHeight = picture_->yExt;
    }
    // Turns hundredths of a millimetre into device pixels. A frame as large as the reference
    // device gives exactly kHorzRes; a tiny one still gets one pixel, so the viewport is not
    // empty.
    const LONG viewportWidth = std::max(1, MulDiv(frameWidth, kHorzRes, kHorzSize * 100));
    const LONG viewportHeight = std::max(1, MulDiv(frameHeight, kVertRes, kVertSize * 100));
    emf_.SetFrame(RECTL{0, 0, frameWidth, frameHeight});
    emf_.SetBounds(RECTL{0, 0, viewportWidth, viewportHeight});
    emf_.SetDevice(SIZEL{kHorzRes, kVertRes}, SIZEL{kHorzSize, kVertSize});
    // The length is spelled out because the text has a null inside, between the program name and
    // the title: 7 + 1 + 26 = 34 characters.
    emf_.SetDescription(std::u16string(u"Vantrel\0converted Windows metafile", 34));

    // The picture's logical space is mapped onto the frame: anisotropic, the viewport
    // covering the frame, the window what the placeable header's box says (the WMF's own
    // window records override it, as they do when Windows plays such a picture).
    dc_.SetMetafileDevice(SIZEL{kHorzRes, kVertRes}, SIZEL{kHorzSize, kVertSize});
    POINTL windowOrg{0, 0};
    SIZEL windowExt{viewportWidth, viewportHeight};
    // A box without width or height cannot be a window, so the viewport size serves instead and
    // fitted_ stays false. A box with swapped sides is kept: its negative extent mirrors the
    // picture.
    if (bounds_ != nullptr && bounds_->right != bounds_->left && bounds_->bottom != bounds_->top) {
        fitted_ = true;
        windowOrg = POINTL{bounds_->left, bounds_->top};
        windowExt = SIZEL{bounds_->right - bounds_->left, bounds_->bottom - bounds_->top};
    }
    // The mode goes first, because GDI takes window and viewport extents only in the two scalable
    // modes.
    EmitDword(EMR_SETMAPMODE, MM_ANISOTROPIC);
    EmitPoint(EMR_SETWINDOWORGEX, windowOrg.x, windowOrg.y);
    EmitPoint(EMR_SETWINDOWEXTEX, windowExt.cx, windowExt.cy);
    EmitPoint(EMR_SETVIEWPORTORGEX, 0, 0);
    EmitPoint(EMR_SETVIEWPORTEXTEX, viewportWidth, viewportHeight);
}

// Uses the mapping as it stands at the call, so the same point may land elsewhere after another
// window record. Results are rounded to whole pixels and limited to the LONG range.
POINTL WmfConverter::LogicalToDevice(LONG x, LONG y) const {
    double dx = 0, dy = 0;
    dc_.LogicalToDevice().Apply(x, y, dx, dy);
    return POINTL{ClampToLong(std::round(dx)), ClampToLong(std::round(dy))};
}

// The three groups are asked in turn until one knows the function. A group also answers true for a
// record it drops for lack of parameters, so the others are not asked about it.
bool WmfConverter::ConvertRecord(WORD function) {
    // META_SETRELABS, META_ANIMATEPALETTE and unknown functions have no EMF counterpart.
    return ConvertStateRecord(function) || ConvertObjectRecord(function) || ConvertDrawingRecord(function);
}

// The DC's attributes, mapping and saved states.
bool WmfConverter::ConvertStateRecord(WORD function) {
    // Each case checks the parameter words it reads first; a record that is too short changes
    // nothing.
    switch (function) {
        case META_SETBKMODE: if (HasParams(1)) EmitDword(EMR_SETBKMODE, PU(0)); break;
        case META_SETROP2: if (HasParams(1)) EmitDword(EMR_SETROP2, PU(0)); break;
        case META_SETPOLYFILLMODE: if (HasParams(1)) EmitDword(EMR_SETPOLYFILLMODE, PU(0)); break;
        case META_SETSTRETCHBLTMODE: if (HasParams(1)) EmitDword(EMR_SETSTRETCHBLTMODE, PU(0)); break;
        case META_SETTEXTALIGN: if (HasParams(1)) EmitDword(EMR_SETTEXTALIGN, PU(0)); break;
        case META_SETTEXTCOLOR: if (HasParams(2)) EmitDword(EMR_SETTEXTCOLOR, PDword(0)); break;
        case META_SETBKCOLOR: if (HasParams(2)) EmitDword(EMR_SETBKCOLOR, PDword(0)); break;
        case META_SETMAPPERFLAGS: if (HasParams(2)) EmitDword(EMR_SETMAPPERFLAGS, PDword(0)); break;
        case META_SETLAYOUT: if (HasParams(1)) EmitDword(EMR_SETLAYOUT, PU(0)); break;
        // Kept for EmitText, and part of the state that META_SAVEDC and META_RESTOREDC carry.
        case META_SETTEXTCHAREXTRA: if (HasParams(1)) state_.textCharExtra = P(0); break;
        case META_SETTEXTJUSTIFICATION:
            if (HasParams(2)) {
                ByteWriter w;
                w.I32(P(1));  // nBreakExtra
                w.I32(P(0));  // nBreakCount
                Emit(EMR_SETTEXTJUSTIFICATION, w);
            }
            break;
        case META_SETMAPMODE:
            // The picture must keep fitting its frame: only the two scalable modes pass.
            if (HasParams(1) && (PU(0) == MM_ANISOTROPIC || PU(0) == MM_ISOTROPIC))
                EmitDword(EMR_SETMAPMODE, PU(0));
            break;
        // WMF stores the last argument first: y is word 0 and x is word 1. The other two-word
        // coordinate records here follow the same order.
        case META_SETWINDOWORG: if (HasParams(2)) EmitPoint(EMR_SETWINDOWORGEX, P(1), P(0)); break;
        case META_SETWINDOWEXT: if (HasParams(2)) EmitPoint(EMR_SETWINDOWEXTEX, P(1), P(0)); break;
        case META_SETVIEWPORTORG:
            // A picture fitted to its frame owns its viewport: the player decides where the
            // picture goes, so the metafile's own viewport records are passed over.
            if (HasParams(2) && !fitted_) EmitPoint(EMR_SETVIEWPORTORGEX, P(1), P(0));
            break;
        case META_SETVIEWPORTEXT:
            if (HasParams(2) && !fitted_) EmitPoint(EMR_SETVIEWPORTEXTEX, P(1), P(0));
            break;
        case META_OFFSETWINDOWORG:
            // EMF has no offset record: the origin the DC has now, moved.
            if (!HasParams(2)) break;
            // Summed as double and then clamped, so an origin near the LONG limit cannot overflow.
            // An origin of 100 moved by -30 gives 70.
            EmitPoint(EMR_SETWINDOWORGEX, ClampToLong(double(dc().windowOrg.x) + P(1)),
                      ClampToLong(double(dc().windowOrg.y) + P(0)));
            break;
        case META_OFFSETVIEWPORTORG:
            // A fitted picture keeps its viewport, as with META_SETVIEWPORTORG.
            if (!HasParams(2) || fitted_) break;
            EmitPoint(EMR_SETVIEWPORTORGEX, ClampToLong(double(dc().viewportOrg.x) + P(1)),
                      ClampToLong(double(dc().viewportOrg.y) + P(0)));
            break;
        case META_SCALEWINDOWEXT:
        case META_SCALEVIEWPORTEXT:
            // Scaling the window is let through for a fitted picture, scaling its viewport is not.
            if (!HasParams(4) || (fitted_ && function == META_SCALEVIEWPORTEXT)) break;
            EmitScale(function == META_SCALEWINDOWEXT ? EMR_SCALEWINDOWEXTEX : EMR_SCALEVIEWPORTEXTEX);
            break;
        case META_SAVEDC:
            // The decoding state must be saved together with the DC, or text after a restore would
            // be decoded with the wrong character set.
            saved_.push_back(state_);
            Emit(EMR_SAVEDC, ByteWriter{});
            break;
        case META_RESTOREDC: {
            if (!HasParams(1)) break;
            const int relative = P(0);
            // Negative values count back from the newest saved state; positive ones
            // name a saved state by its number.
            std::size_t keep = saved_.size();
            // With three saved states, -1 gives keep = 2, the newest, and 1 gives keep = 0, the
            // oldest. For 0 or a number out of range keep stays at 3 and the decoding state is
            // left alone.
            if (relative < 0 && std::size_t(-relative) <= saved_.size())
                keep = saved_.size() - std::size_t(-relative);
            else if (relative > 0 && std::size_t(relative) <= saved_.size())
                keep = std::size_t(relative) - 1;
            if (keep < saved_.size()) {
                state_ = saved_[keep];
                // The restored state and all newer ones are dropped, as RestoreDC does.
                saved_.resize(keep);
            }
            // The number is passed on as it came, relative or absolute.
            EmitDword(EMR_RESTOREDC, static_cast<DWORD>(relative));
            break;
        }
        default:
            return false;
    }
    return true;
}

// Objects: made, selected, deleted; palettes.
bool WmfConverter::ConvertObjectRecord(WORD function) {
    switch (function) {
        case META_CREATEPENINDIRECT: CreatePen(); break;
        case META_CREATEBRUSHINDIRECT: CreateBrush(); break;
        case META_CREATEFONTINDIRECT: CreateFont(); break;
        case META_CREATEPALETTE: CreatePalette(); break;
        case META_CREATEREGION: CreateRegion(); break;
        case META_DIBCREATEPATTERNBRUSH: DibPatternBrush(); break;
        case META_CREATEPATTERNBRUSH: PatternBrush(); break;
        case META_SELECTOBJECT: {
            if (!HasParams(1)) break;
            WmfObject* object = ObjectAt(PU(0));
            // A slot that is free or out of range is ignored.
            if (object == nullptr) break;
            if (object->kind == WmfObjectKind::Region) {
                // Selecting a region into a DC selects it as the clipping region.
                if (auto data = RegionData(*object)) {
                    // The region's data goes into the record itself, computed with the mapping of
                    // this moment.
                    ByteWriter w;
                    w.U32(static_cast<DWORD>(data->size()));
                    w.U32(RGN_COPY);
                    w.Bytes(data->data(), data->size());
                    Emit(EMR_EXTSELECTCLIPRGN, w);
                }
                break;
            }
            if (object->kind == WmfObjectKind::Palette) break;  // palettes go through META_SELECTPALETTE
            // Text records hold plain bytes, so the character set of the selected font has to be
            // remembered to decode them.
            if (object->kind == WmfObjectKind::Font) state_.fontCharset = object->charset;
            // EMF handles are one higher than WMF slots, because handle 0 is the metafile: slot 0
            // becomes handle 1.
            EmitDword(EMR_SELECTOBJECT, PU(0) + 1u);
            break;
        }
        case META_SELECTPALETTE: {
            if (!HasParams(1)) break;
            WmfObject* object = ObjectAt(PU(0));
            if (object == nullptr || object->kind != WmfObjectKind::Palette) break;
            // The palette records that follow name no palette; they mean this one.
            state_.paletteSlot = PU(0);
            EmitDword(EMR_SELECTPALETTE, PU(0) + 1u);
            break;
        }
        case META_DELETEOBJECT: {
            if (!HasParams(1)) break;
            WmfObject* object = ObjectAt(PU(0));
            if (object == nullptr) break;
            // The kind has to be read before the slot is cleared. A region was given no EMF
            // handle, so there is none to delete.
            const bool emfObject = object->kind != WmfObjectKind::Region;
            *object = WmfObject{};
            // Otherwise later palette records would address whatever object takes this slot next.
            if (state_.paletteSlot == PU(0)) state_.paletteSlot = -1;
            if (emfObject) EmitDword(EMR_DELETEOBJECT, PU(0) + 1u);
            break;
        }
        case META_REALIZEPALETTE: emf_.Add(EMR_REALIZEPALETTE, ByteWriter{}); break;
        case META_SETPALENTRIES: PaletteEntries(EMR_SETPALETTEENTRIES); break;
        case META_RESIZEPALETTE:
            // The WMF record means the selected palette, while the EMF record names its handle;
            // without a selection there is nothing to resize.
            if (HasParams(1) && state_.paletteSlot >= 0) {
                ByteWriter w;
                w.U32(static_cast<DWORD>(state_.paletteSlot + 1));
                w.U32(PU(0));
                Emit(EMR_RESIZEPALETTE, w);
            }
            break;
        default:
            return false;
    }
    return true;
}

// What draws: lines, shapes, text, regions, bitmaps, escapes.
bool WmfConverter::ConvertDrawingRecord(WORD function) {
    switch (function) {
        case META_MOVETO: if (HasParams(2)) EmitPoint(EMR_MOVETOEX, P(1), P(0)); break;
        case META_LINETO: if (HasParams(2)) EmitPoint(EMR_LINETO, P(1), P(0)); break;
        case META_SETPIXEL:
            // The colour fills words 0 and 1, then come y and x.
            if (HasParams(4)) {
                ByteWriter w;
                w.I32(P(3));
                w.I32(P(2));
                w.U32(PDword(0));
                Emit(EMR_SETPIXELV, w);
            }
            break;
        case META_EXCLUDECLIPRECT: if (HasParams(4)) EmitRect(EMR_EXCLUDECLIPRECT, ReversedRect(0)); break;
        case META_INTERSECTCLIPRECT: if (HasParams(4)) EmitRect(EMR_INTERSECTCLIPRECT, ReversedRect(0)); break;
        case META_OFFSETCLIPRGN: if (HasParams(2)) EmitPoint(EMR_OFFSETCLIPRGN, P(1), P(0)); break;
        case META_RECTANGLE: if (HasParams(4)) EmitRect(EMR_RECTANGLE, ReversedRect(0)); break;
        case META_ELLIPSE: if (HasParams(4)) EmitRect(EMR_ELLIPSE, ReversedRect(0)); break;
        case META_ROUNDRECT:
            if (HasParams(6)) {
                ByteWriter w;
                // The corner ellipse takes words 0 and 1, so the rectangle starts at word 2.
                PutRect(w, ReversedRect(2));
                w.I32(P(1));  // width of the corner ellipse
                w.I32(P(0));  // height
                Emit(EMR_ROUNDRECT, w);
            }
            break;
        case META_ARC: ArcFamily(EMR_ARC); break;
        case META_PIE: ArcFamily(EMR_PIE); break;
        case META_CHORD: ArcFamily(EMR_CHORD); break;
        case META_FLOODFILL:
        case META_EXTFLOODFILL: {
            const bool extended = function == META_EXTFLOODFILL;
            // The extended record has its fill mode in front, which moves the colour, y and x on
            // by one word.
            const std::size_t base = extended ? 1 : 0;
            if (!HasParams(base + 4)) break;
            ByteWriter w;
            w.I32(P(base + 3));
            w.I32(P(base + 2));
            w.U32(PDword(base));
            w.U32(extended ? PU(0) : 0);  // FLOODFILLBORDER for the plain record
            Emit(EMR_EXTFLOODFILL, w);
            break;
        }
        case META_POLYLINE: Polyline(EMR_POLYLINE16); break;
        case META_POLYGON: Polyline(EMR_POLYGON16); break;
        case META_POLYPOLYGON: PolyPolygon(); break;
        case META_TEXTOUT: TextOut(); break;
        case META_EXTTEXTOUT: ExtTextOut(); break;
        case META_FILLREGION:
        case META_FRAMEREGION:
        case META_INVERTREGION:
        case META_PAINTREGION:
        case META_SELECTCLIPREGION: RegionRecord(function); break;
        case META_PATBLT:
            // Words 0 and 1 are the raster operation, followed by height, width, y and x.
            if (HasParams(6)) PatBlt(PDword(0), P(5), P(4), P(3), P(2));
            break;
        case META_DIBBITBLT:
        case META_DIBSTRETCHBLT:
        case META_STRETCHDIB: DibBlit(function); break;
        case META_BITBLT:
        case META_STRETCHBLT: OldBitmapBlit(function); break;
        case META_SETDIBTODEV: SetDibToDevice(); break;
        case META_ESCAPE: Escape(); break;
        default:
            return false;
    }
    return true;
}

// Finds the lowest free slot, or -1 when the table is full. WMF records refer to objects by this
// numbering: with slots 0 to 2 in use and 1 deleted, the next object becomes 1 and its EMF handle
// 2. Nothing is reserved here; the caller has to set the slot's kind before the next search.
int WmfConverter::AllocateSlot() {
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].kind == WmfObjectKind::Free) return static_cast<int>(i);
    return -1;
}

// Both tests matter: the number comes straight from the file, and a deleted object's slot must not
// be used.
WmfObject* WmfConverter::ObjectAt(std::size_t slot) {
    if (slot >= objects_.size() || objects_[slot].kind == WmfObjectKind::Free) return nullptr;
    return &objects_[slot];
}

void WmfConverter::CreateObject(WmfObjectKind kind, DWORD emfType, ByteWriter body, BYTE charset) {
    // A WMF object takes the lowest free slot of the object table; a full table drops it.
    const int slot = AllocateSlot();
    if (slot < 0) return;
    objects_[slot].kind = kind;
    objects_[slot].charset = charset;
    ByteWriter w;
    // The EMF creation records begin with the handle, so callers build the body without it.
    w.U32(static_cast<DWORD>(slot + 1));
    w.Bytes(body.bytes().data(), body.size());
    Emit(emfType, w);
}

void WmfConverter::Polyline(DWORD emfType) {
    if (!HasParams(1)) return;
    const std::size_t count = PU(0);
    // Checked again once the count is known: 3 points need 1 + 6 = 7 words.
    if (!HasParams(1 + 2 * count)) return;
    ByteWriter w;
    PutEmptyBounds(w);
    w.U32(static_cast<DWORD>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Points in these lists are stored x first, unlike the single-point records, so they are
        // copied in order.
        w.I16(P(1 + 2 * i));
        w.I16(P(2 + 2 * i));
    }
    Emit(emfType, w);
}

void WmfConverter::PolyPolygon() {
    if (!HasParams(1)) return;
    const std::size_t polygons = PU(0);
    // The list of point counts must be present before it is summed.
    if (!HasParams(1 + polygons)) return;
    std::size_t total = 0;
    for (std::size_t i = 0; i < polygons; ++i) total += PU(1 + i);
    // Two polygons of 3 and 4 points need 1 + 2 + 14 = 17 words.
    if (!HasParams(1 + polygons + 2 * total)) return;
    ByteWriter w;
    PutEmptyBounds(w);
    w.U32(static_cast<DWORD>(polygons));
    w.U32(static_cast<DWORD>(total));
    // The counts grow from 16 to 32 bits; the points stay 16-bit.
    for (std::size_t i = 0; i < polygons; ++i) w.U32(PU(1 + i));
    const std::size_t points = 1 + polygons;
    for (std::size_t i = 0; i < total; ++i) {
        w.I16(P(points + 2 * i));
        w.I16(P(points + 2 * i + 1));
    }
    Emit(EMR_POLYPOLYGON16, w);
}

void WmfConverter::ArcFamily(DWORD emfType) {
    // YEnd, XEnd, YStart, XStart, Bottom, Right, Top, Left.
    if (!HasParams(8)) return;
    ByteWriter w;
    PutRect(w, ReversedRect(4));
    // Reading from word 3 down to 0 gives start x, start y, end x, end y, the order EMF uses.
    w.I32(P(3));
    w.I32(P(2));
    w.I32(P(1));
    w.I32(P(0));
    Emit(emfType, w);
}

void WmfConverter::TextOut() {
    if (!HasParams(1)) return;
    const std::size_t length = PU(0);
    // The string is padded to whole words: 5 bytes take 3 words, which puts y at word 4 and x at
    // word 5.
    const std::size_t stringWords = (length + 1) / 2;
    if (!HasParams(1 + stringWords + 2)) return;
    // Byte 8 lies after the 6-byte record header and the length word. The exact length is taken,
    // without the padding byte.
    ByteReader text = record_.Sub(8, length);
    const LONG y = P(1 + stringWords);
    const LONG x = P(2 + stringWords);
    EmitText(x, y, 0, RECTL{}, text.bytes(), nullptr);
}

void WmfConverter::ExtTextOut() {
    // Y, X, StringLength, fwOpts, [Rectangle], String, [Dx].
    if (!HasParams(4)) return;
    const LONG y = P(0);
    const LONG x = P(1);
    const std::size_t length = PU(2);
    const UINT options = PU(3);
    // The record header and the four parameter words.
    std::size_t offset = 6 + 8;
    RECTL rect{};
    // The rectangle is in the record only when one of these options uses it, and it is stored
    // left, top, right, bottom, not reversed.
    if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
        if (!record_.Fits(offset, 8)) return;
        rect = RECTL{record_.I16At(offset), record_.I16At(offset + 2), record_.I16At(offset + 4),
                     record_.I16At(offset + 6)};
        offset += 8;
    }
    if (!record_.Fits(offset, length)) return;
    ByteReader text = record_.Sub(offset, length);
    // An odd string has a padding byte: 5 bytes move the offset by 6.
    offset += (length + 1) & ~std::size_t(1);
    std::vector<std::int16_t> dx;
    // The advances are optional. Unless there is one for each byte of the string they are left out
    // altogether, and the text is written without advances.
    if (length > 0 && record_.FitsArray(offset, length, 2)) {
        dx.resize(length);
        for (std::size_t i = 0; i < length; ++i) dx[i] = record_.I16At(offset + 2 * i);
    }
    EmitText(x, y, options, rect, text.bytes(), dx.empty() ? nullptr : &dx);
}

// Writes one Unicode text record from the bytes of either text function. A null dx means that the
// file gave no advances.
void WmfConverter::EmitText(LONG x, LONG y, UINT options, const RECTL& rect,
                            std::span<const std::uint8_t> bytes, const std::vector<std::int16_t>* dx) {
    const DecodedText decoded = DecodeCharsetText(bytes, state_.fontCharset);
    const std::size_t n = decoded.text.size();
    // Advances per UTF-16 unit: a double-byte character takes the sum of its bytes' advances.
    std::vector<std::int32_t> advances;
    if (dx != nullptr) {
        std::size_t byteIndex = 0;
        // Walks units and bytes side by side. A two-byte character with advances 10 and 6 and an
        // extra of 1 gets 11 + 7 = 18; a unit that stands for no bytes gets 0.
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t advance = 0;
            for (std::size_t k = 0; k < decoded.bytesPerUnit[i] && byteIndex < dx->size(); ++k)
                advance += (*dx)[byteIndex++] + state_.textCharExtra;
            advances.push_back(advance);
        }
    }
    // The sum is 8 + 16 + 4 + 8 + 40 = 76, and the string follows directly.
    constexpr DWORD kFixedSize = 76;  // record header, bounds, mode, scales, EMRTEXT
    const DWORD stringOffset = kFixedSize;
    // Must agree with PadTo4 below, since the advances start right after it: 3 units are 6 bytes,
    // padded to 8.
    const DWORD stringBytes = static_cast<DWORD>(((n * 2) + 3) & ~std::size_t(3));
    ByteWriter w;
    PutEmptyBounds(w);
    w.U32(GM_COMPATIBLE);
    w.F32(0.0f);
    w.F32(0.0f);
    w.I32(x);
    w.I32(y);
    w.U32(static_cast<DWORD>(n));
    w.U32(stringOffset);
    w.U32(options);
    PutRect(w, rect);
    // Offset 0 marks a text without advances.
    w.U32(advances.empty() ? 0 : stringOffset + stringBytes);
    for (char16_t c : decoded.text) w.U16(c);
    w.PadTo4();
    for (std::int32_t a : advances) w.I32(a);
    Emit(EMR_EXTTEXTOUTW, w);
}

void WmfConverter::CreatePen() {
    // Style, Width (x, y), ColorRef.
    if (!HasParams(5)) return;
    ByteWriter w;
    w.U32(PU(0));
    w.I32(P(1));
    w.I32(P(2));
    w.U32(PDword(3));
    CreateObject(WmfObjectKind::Pen, EMR_CREATEPEN, w);
}

void WmfConverter::CreateBrush() {
    // Style, ColorRef, Hatch.
    if (!HasParams(4)) return;
    ByteWriter w;
    w.U32(PU(0));
    w.U32(PDword(1));
    w.U32(PU(3));
    CreateObject(WmfObjectKind::Brush, EMR_CREATEBRUSHINDIRECT, w);
}

void WmfConverter::CreateFont() {
    // The fixed part is 18 bytes; the face name after it may be missing or cut short.
    if (!HasParams(9)) return;
    ByteReader p = ParamsFrom(0);
    // Five words make 10 bytes, then italic, underline and strikeout, so the character set is byte
    // 13.
    const BYTE charset = p.U8At(13);
    ByteWriter w;
    for (std::size_t i = 0; i < 5; ++i) w.I32(P(i));  // height, width, escapement, orientation, weight
    // The eight one-byte fields have the same order in both formats.
    for (std::size_t i = 10; i < 18; ++i) w.U8(p.U8At(i));
    // The face name is ANSI text in the font's character set; symbol fonts name themselves in ANSI.
    std::vector<std::uint8_t> face;
    // The name ends at a null, after LF_FACESIZE bytes or with the record, whichever comes first.
    for (std::size_t i = 18; i < 18 + LF_FACESIZE && p.Fits(i, 1) && p.U8At(i) != 0; ++i)
        face.push_back(p.U8At(i));
    const DecodedText name = DecodeCharsetText(face, charset == SYMBOL_CHARSET ? ANSI_CHARSET : charset);
    // The last place is kept at 0, so even a name that fills the field ends in a null.
    for (std::size_t i = 0; i < LF_FACESIZE; ++i)
        w.U16(i + 1 < LF_FACESIZE && i < name.text.size() ? name.text[i] : 0);
    // The character set is stored with the object, so that selecting the font later can hand it to
    // EmitText.
    CreateObject(WmfObjectKind::Font, EMR_EXTCREATEFONTINDIRECTW, w, charset);
}

void WmfConverter::CreatePalette() {
    // Start, NumberOfEntries, entries.
    if (!HasParams(2)) return;
    const std::size_t count = PU(1);
    // Each entry takes two words: 16 entries need 34 in all.
    if (!HasParams(2 + 2 * count)) return;
    ByteWriter w;
    // The version number that opens a LOGPALETTE.
    w.U16(0x0300);
    w.U16(static_cast<WORD>(count));
    for (std::size_t i = 0; i < count; ++i) w.U32(PDword(2 + 2 * i));
    CreateObject(WmfObjectKind::Palette, EMR_CREATEPALETTE, w);
}

void WmfConverter::PaletteEntries(DWORD emfType) {
    // Changes the selected palette, so without one the record is dropped.
    if (!HasParams(2) || state_.paletteSlot < 0) return;
    const std::size_t count = PU(1);
    if (!HasParams(2 + 2 * count)) return;
    ByteWriter w;
    w.U32(static_cast<DWORD>(state_.paletteSlot + 1));
    // Index of the first entry to change.
    w.U32(PU(0));
    w.U32(static_cast<DWORD>(count));
    for (std::size_t i = 0; i < count; ++i) w.U32(PDword(2 + 2 * i));
    Emit(emfType, w);
}

void WmfConverter::CreateRegion() {
    // nextInChain, ObjectType, ObjectCount(4), RegionSize, ScanCount, maxScan, BoundingRectangle, aScans.
    const int slot = AllocateSlot();
    // No EMF record is written for a region; it only takes a slot.
    if (slot < 0) return;
    WmfObject region;
    region.kind = WmfObjectKind::Region;
    if (ParamBytes() == 8) {
        // Some writers put a bare rectangle here (bottom, right, top, left, as the
        // rectangle records have it): read as the region of that rectangle.
        const RECTL r = ReversedRect(0);
        // The sides are put in order, so a rectangle given with swapped corners still covers its
        // area.
        const RECTL box{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                        std::max(r.top, r.bottom)};
        region.regionBounds = box;
        // An empty rectangle leaves a region that covers nothing but still takes its slot.
        if (box.right > box.left && box.bottom > box.top) region.rects.push_back(box);
    } else if (HasParams(11)) {
        // The bounding rectangle is words 7 to 10, which puts the first scan at word 11.
        region.regionBounds = RECTL{P(7), P(8), P(9), P(10)};
        const std::size_t scans = PU(5);
        std::size_t word = 11;
        // A scan that is cut off ends the loop, and the rectangles read before it are kept.
        for (std::size_t s = 0; s < scans && HasParams(word + 3); ++s) {
            const std::size_t count = PU(word);
            const LONG top = P(word + 1);
            const LONG bottom = P(word + 2);
            // The count is in x values, and two of them, left and right, make one rectangle of the
            // band from top to bottom.
            const std::size_t pairs = count / 2;
            if (!HasParams(word + 3 + 2 * pairs + 1)) break;
            for (std::size_t k = 0; k < pairs; ++k)
                region.rects.push_back(RECTL{P(word + 3 + 2 * k), top, P(word + 4 + 2 * k), bottom});
            // Count, top and bottom, the x values, then the count repeated: a scan with 4 values
            // is 3 + 4 + 1 = 8 words.
            word += 3 + 2 * pairs + 1;
        }
    }
    // Done whatever size the record had, so the objects that follow keep their slot numbers.
    objects_[slot] = std::move(region);
}

// Builds an RGNDATA block: a 32-byte header and 16 bytes for each rectangle. The corners are
// mapped when the region is used, not when it was made. A region without area gives a header with
// count 0 and a zero bound.
std::optional<std::vector<std::uint8_t>> WmfConverter::RegionData(const WmfObject& region) const {
    std::vector<RECTL> rects;
    RECTL bound{0, 0, 0, 0};
    bool first = true;
    for (const RECTL& r : region.rects) {
        const POINTL a = LogicalToDevice(r.left, r.top);
        const POINTL b = LogicalToDevice(r.right, r.bottom);
        // A mapping with a negative extent swaps the corners, so they are sorted again.
        RECTL d{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        // A rectangle that rounding has shrunk to nothing is left out and does not widen the
        // bound.
        if (d.left == d.right || d.top == d.bottom) continue;
        rects.push_back(d);
        if (first) {
            // The first rectangle sets the bound; starting from the zero rectangle would pull it
            // to the origin.
            bound = d;
            first = false;
        } else {
            bound = RECTL{std::min(bound.left, d.left), std::min(bound.top, d.top),
                          std::max(bound.right, d.right), std::max(bound.bottom, d.bottom)};
        }
    }
    ByteWriter w;
    w.U32(32);  // RGNDATAHEADER.dwSize
    w.U32(1);   // RDH_RECTANGLES
    w.U32(static_cast<DWORD>(rects.size()));
    w.U32(static_cast<DWORD>(rects.size() * 16));
    PutRect(w, bound);
    for (const RECTL& r : rects) PutRect(w, r);
    return std::move(w.bytes());
}

void WmfConverter::RegionRecord(WORD function) {
    if (!HasParams(1)) return;
    WmfObject* region = ObjectAt(PU(0));
    if (function == META_SELECTCLIPREGION && region == nullptr) {
        // No region: back to the default clipping.
        ByteWriter w;
        w.U32(0);
        w.U32(RGN_COPY);
        Emit(EMR_EXTSELECTCLIPRGN, w);
        return;
    }
    // Also drops a clip selection whose slot holds some other kind of object.
    if (region == nullptr || region->kind != WmfObjectKind::Region) return;
    const auto data = RegionData(*region);
    if (!data) return;
    const DWORD size = static_cast<DWORD>(data->size());
    ByteWriter w;
    switch (function) {
        case META_SELECTCLIPREGION:
            // The clip record has no bounds in front, unlike the four drawing records.
            w.U32(size);
            w.U32(RGN_COPY);
            break;
        case META_FILLREGION: {
            if (!HasParams(2)) return;
            WmfObject* brush = ObjectAt(PU(1));
            // The handle is written only for a live brush, so the record cannot name a pen or an
            // empty slot.
            if (brush == nullptr || brush->kind != WmfObjectKind::Brush) return;
            PutEmptyBounds(w);
            w.U32(size);
            w.U32(PU(1) + 1u);
            break;
        }
        case META_FRAMEREGION: {
            if (!HasParams(4)) return;
            WmfObject* brush = ObjectAt(PU(1));
            if (brush == nullptr || brush->kind != WmfObjectKind::Brush) return;
            PutEmptyBounds(w);
            w.U32(size);
            w.U32(PU(1) + 1u);
            w.I32(P(3));  // width
            w.I32(P(2));  // height
            break;
        }
        default:  // invert, paint
            PutEmptyBounds(w);
            w.U32(size);
            break;
    }
    w.Bytes(data->data(), data->size());
    // Has to match the fields written in the switch above, since each type expects its own layout
    // before the region data.
    const DWORD type = function == META_SELECTCLIPREGION ? EMR_EXTSELECTCLIPRGN
                       : function == META_FILLREGION     ? EMR_FILLRGN
                       : function == META_FRAMEREGION    ? EMR_FRAMERGN
                       : function == META_INVERTREGION   ? EMR_INVERTRGN
                                                         : EMR_PAINTRGN;
    Emit(type, w);
}

// A device-dependent Bitmap16 (Type, Width, Height, WidthBytes, Planes, BitsPixel, Bits)
// as a bottom-up-free, top-down DIB: header, colour table and rows padded to 4 bytes.
std::optional<std::vector<std::uint8_t>> Bitmap16ToDib(const ByteReader& bitmap, std::size_t bitsOffset) {
    // The fixed part must be there before its fields are read.
    if (!bitmap.Fits(0, 10)) return std::nullopt;
    const LONG width = bitmap.I16At(2);
    const LONG height = bitmap.I16At(4);
    const std::size_t widthBytes = bitmap.U16At(6);
    const BYTE planes = bitmap.U8At(8);
    const BYTE bitsPixel = bitmap.U8At(9);
    if (width <= 0 || height <= 0 || planes != 1) return std::nullopt;
    if (bitsPixel != 1 && bitsPixel != 4 && bitsPixel != 8 && bitsPixel != 16 && bitsPixel != 24 &&
        bitsPixel != 32)
        return std::nullopt;
    // Every row must hold the pixels of the bitmap's width, and the pixels must be ones
    // the bitmap can afford: a header may claim any size, and padding what it does not
    // hold would cost gigabytes.
    if (widthBytes < (std::size_t(width) * bitsPixel + 7) / 8) return std::nullopt;
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels) return std::nullopt;
    if (!bitmap.FitsArray(bitsOffset, std::size_t(height), widthBytes)) return std::nullopt;
    // DIB rows end on 4 bytes: 10 pixels at 1 bit give (10 + 31) / 32 * 4 = 4, where the source
    // row may take 2.
    const std::size_t stride = ((std::size_t(width) * bitsPixel + 31) / 32) * 4;
    // Only depths up to 8 bits have a colour table: 4 bits give 16 entries.
    const std::size_t colors = bitsPixel <= 8 ? (std::size_t(1) << bitsPixel) : 0;
    ByteWriter w;
    w.U32(40);
    w.I32(width);
    // The negative height marks the rows as top-down, so they can be copied in order.
    w.I32(-height);  // Bitmap16 rows run top to bottom
    w.U16(1);
    w.U16(bitsPixel);
    w.U32(BI_RGB);
    w.U32(static_cast<DWORD>(stride * height));
    w.I32(0);
    w.I32(0);
    w.U32(static_cast<DWORD>(colors));
    w.U32(0);
    // With 16 colours the levels go up in steps of 17, from 0 to 255.
    for (std::size_t i = 0; i < colors; ++i) {
        // Without a palette, monochrome is black and white, other depths a grey ramp.
        const BYTE level = static_cast<BYTE>(colors == 2 ? (i ? 255 : 0) : (i * 255) / (colors - 1));
        w.U8(level);
        w.U8(level);
        w.U8(level);
        w.U8(0);
    }
    for (LONG row = 0; row < height; ++row) {
        const std::size_t from = bitsOffset + std::size_t(row) * widthBytes;
        // A source row padded further than the DIB needs is cut; a shorter one is filled with
        // zeros.
        const std::size_t n = std::min(widthBytes, stride);
        w.Bytes(bitmap.data() + from, n);
        w.Zeros(stride - n);
    }
    return std::move(w.bytes());
}

void WmfConverter::DibPatternBrush() {
    // Style, ColorUsage, Target (a DIB, or a Bitmap16 for BS_PATTERN).
    if (!HasParams(2)) return;
    const WORD style = PU(0);
    UINT usage = PU(1);
    ByteReader target = ParamsFrom(2);
    std::vector<std::uint8_t> dib;
    if (style == 3 /* BS_PATTERN */) {
        // The pattern bits follow straight after the 10-byte fixed part.
        auto converted = Bitmap16ToDib(target, 10);
        if (!converted) return;
        dib = std::move(*converted);
        // The converted bitmap has a table of real colours, so the usage given in the record no
        // longer applies.
        usage = DIB_RGB_COLORS;
    } else {
        dib.assign(target.data(), target.data() + target.size());
    }
    ByteReader dibReader(dib.data(), dib.size());
    // The layout tells where header and colour table end and the pixels begin; without it the
    // offsets below cannot be written.
    const auto layout = ReadDibLayout(dibReader, usage);
    if (!layout) return;
    ByteWriter w;
    w.U32(usage);
    // The 8-byte record header and six 4-byte fields make 32. The first field, the handle, is
    // added by CreateObject.
    w.U32(32);                                   // offBmi
    w.U32(static_cast<DWORD>(layout->infoSize));  // cbBmi
    w.U32(static_cast<DWORD>(32 + layout->infoSize));
    // What is left of the DIB after header and colour table counts as pixel data.
    w.U32(static_cast<DWORD>(dib.size() - layout->infoSize));
    w.Bytes(dib.data(), dib.size());
    CreateObject(WmfObjectKind::Brush, EMR_CREATEDIBPATTERNBRUSHPT, w);
}

void WmfConverter::PatternBrush() {
    // Bitmap16 fixed part (10 bytes), 18 reserved bytes, then the pattern bits.
    ByteReader target = ParamsFrom(0);
    // 10 fixed and 18 reserved bytes put the pattern bits at 28.
    auto dib = Bitmap16ToDib(target, 28);
    if (!dib) return;
    ByteReader dibReader(dib->data(), dib->size());
    const auto layout = ReadDibLayout(dibReader);
    if (!layout) return;
    ByteWriter w;
    w.U32(DIB_RGB_COLORS);
    w.U32(32);
    w.U32(static_cast<DWORD>(layout->infoSize));
    w.U32(static_cast<DWORD>(32 + layout->infoSize));
    w.U32(static_cast<DWORD>(dib->size() - layout->infoSize));
    w.Bytes(dib->data(), dib->size());
    // A monochrome pattern paints with the text and background colours, as a mono brush does.
    CreateObject(WmfObjectKind::Brush, layout->bitCount == 1 ? EMR_CREATEMONOBRUSH : EMR_CREATEDIBPATTERNBRUSHPT, w);
}

// Writes a fill without a source as a bit-block record whose bitmap offsets and sizes are all 0.
// The blit functions use it too when their record has no bitmap.
void WmfConverter::PatBlt(DWORD rop, LONG x, LONG y, LONG cx, LONG cy) {
    ByteWriter w;
    PutEmptyBounds(w);
    w.I32(x);
    w.I32(y);
    w.I32(cx);
    w.I32(cy);
    w.U32(rop);
    w.I32(0);
    w.I32(0);
    PutIdentityXform(w);
    w.U32(0);  // crBkColorSrc
    w.U32(DIB_RGB_COLORS);
    for (int i = 0; i < 4; ++i) w.U32(0);  // no bitmap
    Emit(EMR_BITBLT, w);
}

void WmfConverter::StretchDibits(LONG xDest, LONG yDest, LONG cxDest, LONG cyDest, LONG xSrc, LONG ySrc,
                                 LONG cxSrc, LONG cySrc, DWORD rop, UINT usage, const ByteReader& dib) {
    const auto layout = ReadDibLayout(dib, usage);
    if (!layout) return;
    // 8 for the record header, 16 for the bounds and 14 fields of 4 bytes make 80, where the DIB
    // starts.
    constexpr DWORD kFixedSize = 80;
    ByteWriter w;
    PutEmptyBounds(w);
    w.I32(xDest);
    w.I32(yDest);
    w.I32(xSrc);
    w.I32(ySrc);
    w.I32(cxSrc);
    w.I32(cySrc);
    w.U32(kFixedSize);
    w.U32(static_cast<DWORD>(layout->infoSize));
    w.U32(static_cast<DWORD>(kFixedSize + layout->infoSize));
    // Header and pixels are written as one block, so this size and the offset before it both come
    // from infoSize.
    w.U32(static_cast<DWORD>(dib.size() - layout->infoSize));
    w.U32(usage);
    w.U32(rop);
    w.I32(cxDest);
    w.I32(cyDest);
    w.Bytes(dib.data(), dib.size());
    Emit(EMR_STRETCHDIBITS, w);
}

// Splits the three DIB records into fills without a bitmap and stretched copies. The high byte of
// the function is its count of parameter words: META_DIBBITBLT, 0x0940, has no bitmap when its
// record is 9 + 3 = 12 words long.
void WmfConverter::DibBlit(WORD function) {
    // A record whose size equals its parameter words plus three carries no bitmap.
    const bool noBitmap = record_.size() / 2 == std::size_t((function >> 8) + 3);
    if (function == META_DIBBITBLT) {
        // Rop(2 words), YSrc, XSrc, [Reserved], Height, Width, YDest, XDest, Target.
        const std::size_t s = noBitmap ? 1 : 0;
        // The reserved word exists only in the form without a bitmap and moves the destination
        // fields on by one.
        if (!HasParams(8 + s)) return;
        const LONG cy = P(4 + s), cx = P(5 + s), yDest = P(6 + s), xDest = P(7 + s);
        if (noBitmap) {
            PatBlt(PDword(0), xDest, yDest, cx, cy);
            return;
        }
        // This record does not scale, so the destination size is also the source size.
        StretchDibits(xDest, yDest, cx, cy, P(3), P(2), cx, cy, PDword(0), DIB_RGB_COLORS, ParamsFrom(8));
    } else if (function == META_DIBSTRETCHBLT) {
        // Rop, SrcHeight, SrcWidth, YSrc, XSrc, [Reserved], DestHeight, DestWidth, YDest, XDest, Target.
        const std::size_t s = noBitmap ? 1 : 0;
        if (!HasParams(10 + s)) return;
        const LONG cyDest = P(6 + s), cxDest = P(7 + s), yDest = P(8 + s), xDest = P(9 + s);
        if (noBitmap) {
            PatBlt(PDword(0), xDest, yDest, cxDest, cyDest);
            return;
        }
        StretchDibits(xDest, yDest, cxDest, cyDest, P(5), P(4), P(3), P(2), PDword(0), DIB_RGB_COLORS,
                      ParamsFrom(10));
    } else {  // META_STRETCHDIB
        // Rop, ColorUsage, SrcHeight, SrcWidth, YSrc, XSrc, DestHeight, DestWidth, YDest, XDest, DIB.
        if (!HasParams(11)) return;
        // The only one of the three with a usage word, which puts the source fields one word later
        // and the DIB at word 11.
        StretchDibits(P(10), P(9), P(8), P(7), P(6), P(5), P(4), P(3), PDword(0), PU(2), ParamsFrom(11));
    }
}

void WmfConverter::OldBitmapBlit(WORD function) {
    const bool noBitmap = record_.size() / 2 == std::size_t((function >> 8) + 3);
    const bool stretch = function == META_STRETCHBLT;
    const std::size_t s = noBitmap ? 1 : 0;
    // Fixed words before the bitmap: 10 for a stretch, 8 for a plain copy, and one more for the
    // reserved word when no bitmap follows.
    const std::size_t fixed = (stretch ? 10 : 8) + s;
    if (!HasParams(fixed)) return;
    LONG xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc;
    if (stretch) {
        cySrc = P(2); cxSrc = P(3); ySrc = P(4); xSrc = P(5);
        cyDest = P(6 + s); cxDest = P(7 + s); yDest = P(8 + s); xDest = P(9 + s);
    } else {
        ySrc = P(2); xSrc = P(3);
        cyDest = P(4 + s); cxDest = P(5 + s); yDest = P(6 + s); xDest = P(7 + s);
        // A plain copy takes as much from the source as it covers at the destination.
        cxSrc = cxDest; cySrc = cyDest;
    }
    if (noBitmap) {
        PatBlt(PDword(0), xDest, yDest, cxDest, cyDest);
        return;
    }
    // The Bitmap16 here carries its bits right after its 10-byte fixed part.
    ByteReader target = ParamsFrom(fixed);
    const std::size_t bitsOffset = 10;
    // The pixels are in the old device format, so they become a DIB first and then go the same way
    // as the DIB records.
    auto dib = Bitmap16ToDib(target, bitsOffset);
    if (!dib) return;
    StretchDibits(xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, PDword(0), DIB_RGB_COLORS,
                  ByteReader(dib->data(), dib->size()));
}

void WmfConverter::SetDibToDevice() {
    // ColorUsage, ScanCount, StartScan, yDib, xDib, Height, Width, yDest, xDest, DIB.
    if (!HasParams(9)) return;
    ByteReader dib = ParamsFrom(9);
    const auto layout = ReadDibLayout(dib, PU(0));
    if (!layout) return;
    // 8 for the record header, 16 for the bounds and 13 fields of 4 bytes make 76.
    constexpr DWORD kFixedSize = 76;
    ByteWriter w;
    PutEmptyBounds(w);
    w.I32(P(8));  // xDest
    w.I32(P(7));  // yDest
    w.I32(P(4));  // xSrc
    w.I32(P(3));  // ySrc
    w.I32(P(6));  // cxSrc
    w.I32(P(5));  // cySrc
    w.U32(kFixedSize);
    w.U32(static_cast<DWORD>(layout->infoSize));
    w.U32(static_cast<DWORD>(kFixedSize + layout->infoSize));
    w.U32(static_cast<DWORD>(dib.size() - layout->infoSize));
    w.U32(PU(0));
    // WMF has the scan count before the first scan, EMF the other way round.
    w.U32(PU(2));  // iStartScan
    w.U32(PU(1));  // cScans
    w.Bytes(dib.data(), dib.size());
    Emit(EMR_SETDIBITSTODEVICE, w);
}

void WmfConverter::Escape() {
    // Function, ByteCount, data. Only comments have an EMF counterpart.
    if (!HasParams(2) || PU(0) != MFCOMMENT) return;
    const std::size_t count = PU(1);
    // The data starts at byte 10, after the record header, the escape function and the byte count.
    // A count beyond the record drops the comment.
    if (!record_.Fits(10, count)) return;
    ByteWriter w;
    w.U32(static_cast<DWORD>(count));
    w.Bytes(record_.data() + 10, count);
    Emit(EMR_GDICOMMENT, w);
}

// A WMF that Windows made from an enhanced metafile carries that metafile in comment
// escapes ("WMFC" chunks, in order); Windows plays it instead of the WMF's own records,
// which lose what WMF cannot say (bitmaps with alpha, paths, ...). The chunks must add up
// to a whole EMF, exactly as their counts and sizes say; otherwise there is none.
std::optional<std::vector<std::uint8_t>> EmbeddedEnhancedMetafile(const ByteReader& wmf) {
    constexpr DWORD kWmfcIdentifier = 0x43464D57;  // "WMFC"
    constexpr std::size_t kChunkHeader = 34;      // from the identifier to the data
    const WORD headerWords = wmf.U16At(2);
    std::size_t offset = std::size_t(headerWords) * 2;
    std::vector<std::uint8_t> emf;
    DWORD expectedSize = 0, chunkCount = 0, chunksSeen = 0;
    // Keeps to the same limits as the walk in Convert, so both see the same records.
    while (wmf.Fits(offset, 6)) {
        const std::uint64_t words = wmf.U32At(offset);
        const WORD function = wmf.U16At(offset + 4);
        if (function == META_EOF || words < 3 || !wmf.Fits(offset, words * 2)) break;
        const ByteReader record = wmf.Sub(offset, words * 2);
        // Moved on before the tests below, because each continue relies on it.
        offset += words * 2;
        if (function != META_ESCAPE || !record.Fits(6, 4) || record.U16At(6) != MFCOMMENT) continue;
        const std::size_t count = record.U16At(8);
        // A comment of another kind is passed over; once the identifier matches, any broken rule
        // below gives up the search.
        if (count < kChunkHeader || !record.Fits(10, count) || record.U32At(10) != kWmfcIdentifier) continue;
        const ByteReader chunk = record.Sub(10, count);
        // The last of these fields, at 30, ends at byte 34, where the chunk's data begins.
        const DWORD type = chunk.U32At(4), records = chunk.U32At(18), current = chunk.U32At(22);
        const DWORD remaining = chunk.U32At(26), total = chunk.U32At(30);
        if (type != 1 || current != count - kChunkHeader) return std::nullopt;
        if (chunksSeen == 0) {
            // The chunks lie inside this file, so a larger total cannot be true; checking it first
            // limits the reserve below.
            if (total == 0 || total > wmf.size() || records == 0) return std::nullopt;
            expectedSize = total;
            chunkCount = records;
            emf.reserve(total);
        } else if (total != expectedSize || records != chunkCount) {
            return std::nullopt;
        }
        // Bytes collected, bytes in this chunk and bytes still to come must give the total: for
        // 10000 bytes in two chunks, 0 + 8000 + 2000 and then 8000 + 2000 + 0. The sum is made in
        // 64 bits so it cannot wrap.
        if (std::uint64_t(emf.size()) + current + remaining != expectedSize) return std::nullopt;
        emf.insert(emf.end(), chunk.data() + kChunkHeader, chunk.data() + kChunkHeader + current);
        // The announced number of chunks ends the search, and the last one must leave nothing to
        // come.
        if (++chunksSeen == chunkCount) return remaining == 0 ? std::optional(std::move(emf)) : std::nullopt;
    }
    // The records ran out before all announced chunks were found.
    return std::nullopt;
}

}  // namespace

// An embedded EMF brings its own frame, so picture and bounds only matter when the WMF records are
// converted.
EnhMetaFilePtr SetWinMetaFileBits(UINT size, const BYTE* bytes, const METAFILEPICT* picture,
                                  const RECTL* bounds) {
    if (bytes == nullptr) return nullptr;
    const ByteReader wmf(bytes, size);
    // The search reads the header's size field, so the header must be complete first; a shorter
    // input goes on to Convert, which returns null.
    if (wmf.Fits(0, kWmfHeaderSize)) {
        if (auto embedded = EmbeddedEnhancedMetafile(wmf)) {
            // An embedded copy that does not load is dropped, and the WMF's own records are used.
            if (EnhMetaFilePtr emf = EnhMetaFile::FromBytes(std::move(*embedded))) return emf;
        }
    }
    WmfConverter converter(wmf, picture, bounds);
    return converter.Convert();
}
