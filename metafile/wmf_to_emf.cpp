/*
 * Rewrites the records of a Windows metafile as enhanced-metafile records, unless the WMF carries
 * an embedded EMF that loads. The converter reads the header, sizes its object table, lays the
 * picture's logical space onto a frame and then walks the records, decoding them with the wmr
 * readers and appending their counterparts to one EmfWriter. Meanwhile it mirrors what a player
 * would hold: the mapping, the saved states, the object slots, the selected font's character set
 * and the selected palette. Later records are decoded against that mirror, so the helpers that
 * change the mapping emit a record and update the mirror together. Records that cannot be read or
 * have no counterpart are left out of the output.
 */
#include "wmf_to_emf.h"

#include "resource_limits.h"

#include "byte_reader.h"
#include "byte_writer.h"
#include "dc_mapping.h"
#include "dib_layout.h"
#include "emf_records.h"
#include "emf_writer.h"
#include "mul_div.h"
#include "reference_device.h"
#include "text_encoding.h"
#include "wmf_drawing_records.h"
#include "wmf_records.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vantrel {

namespace {

// Convert passes the object count plus one to SetHandleCount as a WORD, and 0xFFFE + 1 = 0xFFFF is
// the largest value that fits.
constexpr std::size_t kMaxWmfObjects = 0xFFFE;  // EMF handle index 0 is the metafile itself

// Free is what AllocateSlot looks for and what DeleteObject puts back. The other kinds let a
// record be refused when it names a slot of the wrong sort, such as a palette selection that names
// a pen.
enum class WmfObjectKind { Free, Pen, Brush, Font, Palette, Region };

// One entry of the WMF object table. Pens, brushes and palettes live in the output and need just
// their kind here, while fonts keep the character set that later text is decoded with, and regions
// keep their whole geometry.
struct WmfObject {
    WmfObjectKind kind = WmfObjectKind::Free;
    BYTE charset = ANSI_CHARSET;   // fonts
    // Left in logical units until a record uses the region, because the mapping may change between
    // creation and use.
    std::vector<RECTL> rects;      // regions, logical units
    RECTL regionBounds;            // regions
};

// What the converter follows besides the mapping, to decode what later records say: saved
// and restored with the DC.
struct DecodingState {
    // Taken over from a font when SelectObject selects it; ANSI until then.
    BYTE fontCharset = ANSI_CHARSET;
    // Zero-based WMF slot, -1 when no palette is selected. The EMF handle is this value plus one.
    int paletteSlot = -1;
    int textCharExtra = 0;
};

void PutRect(ByteWriter& w, const RECTL& r) {
    w.I32(r.left);
    w.I32(r.top);
    w.I32(r.right);
    w.I32(r.bottom);
}

void PutPoint(ByteWriter& w, const POINTL& p) {
    w.I32(p.x);
    w.I32(p.y);
}

// Right and bottom below left and top mark an empty rectangle. The converter does not work out the
// extent of what a record draws, so the drawing records that need bounds get this one.
void PutEmptyBounds(ByteWriter& w) { PutRect(w, RECTL{0, 0, -1, -1}); }

// The order is that of XFORM: eM11, eM12, eM21, eM22, eDx, eDy.
void PutIdentityXform(ByteWriter& w) {
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) w.F32(v);
}

// The destination and source of a blit of a DIB.
struct DibPlacement {
    LONG xDest, yDest, cxDest, cyDest;
    LONG xSrc, ySrc, cxSrc, cySrc;
};

// Good for one conversion: Convert fills the table and finishes the writer, so another picture
// needs a new converter. picture_ and bounds_ are borrowed, may be null, and must stay valid until
// SetupMapping has read them.
class WmfConverter {
public:
    WmfConverter(ByteReader wmf, const METAFILEPICT* picture, const RECTL* bounds)
        : wmf_(wmf), picture_(picture), bounds_(bounds) {}

    EnhMetaFilePtr Convert();

private:
    void SetupMapping();
    bool ConvertRecord(WORD function, const ByteReader& record);
    // These four groups return true when the function is one of theirs, even if its data could not
    // be read and nothing was emitted. False means that the function is unknown to the group.
    bool ConvertStateRecord(WORD function, const ByteReader& record);
    bool ConvertMappingRecord(WORD function, const ByteReader& record);
    bool ConvertObjectRecord(WORD function, const ByteReader& record);
    bool ConvertDrawingRecord(WORD function, const ByteReader& record);

    void Emit(DWORD type, const ByteWriter& body) { emf_.Add(type, body); }
    void EmitDword(DWORD type, DWORD value) {
        ByteWriter w;
        w.U32(value);
        Emit(type, w);
    }
    void EmitPoint(DWORD type, const POINTL& p) {
        ByteWriter w;
        PutPoint(w, p);
        Emit(type, w);
    }
    void EmitRect(DWORD type, const RECTL& r) {
        ByteWriter w;
        PutRect(w, r);
        Emit(type, w);
    }

    // The mapping records, written and followed as the player will follow them.
    void SetMapMode(int mode);
    void SetOrigin(DWORD type, const POINTL& origin);
    void SetExtent(DWORD type, const POINTL& extent);
    void ScaleExtent(DWORD type, const wmr::ScaleExtent& scale);
    void SaveDC();
    void RestoreDC(int relative);

    int AllocateSlot();
    // Null both for a slot outside the table and for a free one, so callers test one pointer
    // before they look at the kind.
    WmfObject* ObjectAt(std::size_t slot);
    void CreateObject(WmfObjectKind kind, DWORD emfType, const ByteWriter& body, BYTE charset = 0);

    void SelectObject(WORD slot);
    void DeleteObject(WORD slot);
    void Poly(DWORD emfType, const std::vector<POINTS>& points);
    void PolyPolygon(const wmr::PolyPolygon& poly);
    void Arc(DWORD emfType, const wmr::Arc& arc);
    void Text(const wmr::Text& text);
    void CreateFont(const wmr::Font& font);
    void PaletteEntries(DWORD emfType, const wmr::Palette& palette);
    void CreateRegion(const wmr::Region& region);
    void DibPatternBrush(const wmr::DibPatternBrush& brush);
    void PatternBrush(const ByteReader& bitmap16);
    void PatBlt(DWORD rop, LONG x, LONG y, LONG cx, LONG cy);
    void Blit(const wmr::Blit& blit);
    void StretchDibits(const DibPlacement& at, DWORD rop, UINT usage, const ByteReader& dib);
    void SetDibToDevice(const wmr::SetDibToDevice& set);
    void RegionRecord(WORD function, const wmr::RegionPaint& paint);
    std::vector<std::uint8_t> RegionData(const WmfObject& region) const;
    POINTL LogicalToDevice(LONG x, LONG y) const;

    ByteReader wmf_;
    const METAFILEPICT* picture_;
    const RECTL* bounds_;
    EmfWriter emf_;
    std::vector<WmfObject> objects_;
    // The mapping a player has at this point of the output. Offset records and region data are
    // computed from it, so a mapping record emitted without updating it would make both wrong.
    DcMapping mapping_;
    // The mappings the player will have saved: it keeps at most kMaxSavedStates and goes back
    // only by counting from the newest.
    std::vector<DcMapping> savedMappings_;
    DecodingState state_;
    // Has no cap, unlike savedMappings_, so the two stacks can differ in depth and RestoreDC
    // checks each against its own size.
    std::vector<DecodingState> saved_;
    bool fitted_ = false;  // a placeable picture: its box is fitted to the frame
};

// The order of steps matters: the object table must have its size before records fill slots, and
// SetupMapping must write its records ahead of the picture's own, which may then override them.
// Gives null when the WMF header cannot be read.
EnhMetaFilePtr WmfConverter::Convert() {
    const auto header = wmr::ReadHeader(wmf_);
    if (!header) return nullptr;
    // The count comes from the file, so it is capped before it decides how much is allocated.
    const std::size_t objectCount = std::min(header->objectCount, kMaxWmfObjects);
    objects_.resize(objectCount);

    SetupMapping();
    // WMF slot s becomes EMF handle s + 1. A table of 5 objects therefore declares 6 handles, and
    // slots 0 to 4 use handles 1 to 5.
    emf_.SetHandleCount(static_cast<WORD>(objectCount + 1));
    wmr::ForEachRecord(wmf_, header->recordsOffset, [this](WORD function, const ByteReader& record) {
        // META_SETRELABS, META_ANIMATEPALETTE and unknown functions have no EMF counterpart.
        ConvertRecord(function, record);
        return true;
    });
    emf_.AddEof();
    return EnhMetaFile::FromBytes(emf_.Finish());
}

// Chooses the frame in hundredths of a millimetre, derives the viewport in device pixels and
// writes the opening mapping records. Without a picture, or with one whose mode is not scalable or
// whose extents are not both positive, the frame is the whole reference device.
void WmfConverter::SetupMapping() {
    using namespace reference_device;
    LONG frameWidth = kHorzSize * 100;
    LONG frameHeight = kVertSize * 100;
    if (picture_ != nullptr && (picture_->mm == MM_ANISOTROPIC || picture_->mm == MM_ISOTROPIC) &&
        picture_->xExt > 0 && picture_->yExt > 0) {
        frameWidth = picture_->xExt;
        frameHeight = picture_->yExt;
    }
    // From hundredths of a millimetre to pixels: a frame half as wide as the device gets half of
    // kHorzRes. The lower limit of 1 keeps the viewport from collapsing when a tiny frame rounds
    // to 0.
    const LONG viewportWidth = std::max(1, MulDiv(frameWidth, kHorzRes, kHorzSize * 100));
    const LONG viewportHeight = std::max(1, MulDiv(frameHeight, kVertRes, kVertSize * 100));
    emf_.SetFrame(RECTL{0, 0, frameWidth, frameHeight});
    emf_.SetBounds(RECTL{0, 0, viewportWidth, viewportHeight});
    emf_.SetDevice(SIZEL{kHorzRes, kVertRes}, SIZEL{kHorzSize, kVertSize});
    // The explicit length is needed because the text has a null inside it, between the application
    // name and the picture name; without it the string would end there.
    emf_.SetDescription(std::u16string(u"Vantrel\0converted Windows metafile", 34));

    // The picture's logical space is mapped onto the frame: anisotropic, the viewport
    // covering the frame, the window what the placeable header's box says (the WMF's own
    // window records override it, as they do when Windows plays such a picture).
    POINTL windowOrg{0, 0};
    // Window and viewport of equal size make one logical unit one device pixel, which holds until
    // the WMF sets a window of its own.
    POINTL windowExt{viewportWidth, viewportHeight};
    // A box without width or height would give a zero window extent, and the mapping divides by
    // that extent. A box of 100, 50, 1100, 850 gives origin (100, 50) and extent (1000, 800). One
    // with right below left is accepted too; its negative extent mirrors the axis.
    if (bounds_ != nullptr && bounds_->right != bounds_->left && bounds_->bottom != bounds_->top) {
        fitted_ = true;
        windowOrg = POINTL{bounds_->left, bounds_->top};
        windowExt = POINTL{bounds_->right - bounds_->left, bounds_->bottom - bounds_->top};
    }
    // The mode has to come first: GDI ignores extent changes unless the mode is MM_ANISOTROPIC or
    // MM_ISOTROPIC.
    SetMapMode(MM_ANISOTROPIC);
    SetOrigin(EMR_SETWINDOWORGEX, windowOrg);
    SetExtent(EMR_SETWINDOWEXTEX, windowExt);
    SetOrigin(EMR_SETVIEWPORTORGEX, POINTL{0, 0});
    SetExtent(EMR_SETVIEWPORTEXTEX, POINTL{viewportWidth, viewportHeight});
}

void WmfConverter::SetMapMode(int mode) {
    EmitDword(EMR_SETMAPMODE, static_cast<DWORD>(mode));
    using namespace reference_device;
    // The same device sizes that SetupMapping puts into the EMF header, so that the mirror and the
    // header describe one device.
    mapping_.SetMapMode(mode, SIZEL{kHorzRes, kVertRes}, SIZEL{kHorzSize, kVertSize});
}

// A type other than EMR_SETWINDOWORGEX is taken to mean the viewport, so callers must pass one of
// the two origin types.
void WmfConverter::SetOrigin(DWORD type, const POINTL& origin) {
    EmitPoint(type, origin);
    (type == EMR_SETWINDOWORGEX ? mapping_.windowOrg : mapping_.viewportOrg) = origin;
}

// As with SetOrigin, a type that is not the window's is treated as the viewport's. The extent goes
// through DcMapping's method rather than into a field, because whether and how it applies depends
// on the mode.
void WmfConverter::SetExtent(DWORD type, const POINTL& extent) {
    EmitPoint(type, extent);
    mapping_.SetExtent(type == EMR_SETWINDOWEXTEX, SIZEL{extent.x, extent.y});
}

// The record wants numerator and denominator of x, then those of y. The mirror gets the same four
// numbers instead of a finished extent, since the record itself states only the ratio.
void WmfConverter::ScaleExtent(DWORD type, const wmr::ScaleExtent& scale) {
    ByteWriter w;
    w.I32(scale.xNum);
    w.I32(scale.xDenom);
    w.I32(scale.yNum);
    w.I32(scale.yDenom);
    Emit(type, w);
    mapping_.ScaleExtent(type == EMR_SCALEWINDOWEXTEX, scale.xNum, scale.xDenom, scale.yNum, scale.yDenom);
}

// The record is emitted even when savedMappings_ is full; that one mapping is then not kept, while
// state_ is.
void WmfConverter::SaveDC() {
    saved_.push_back(state_);
    Emit(EMR_SAVEDC, ByteWriter{});
    if (savedMappings_.size() < std::size_t(kMaxSavedStates)) savedMappings_.push_back(mapping_);
}

// Goes back in two separate steps, one for the decoding state and one for the mapping, because the
// two stacks follow different rules. A value that names no saved state changes neither, though the
// record is still emitted.
void WmfConverter::RestoreDC(int relative) {
    // Negative values count back from the newest saved state; positive ones name a saved
    // state by its number.
    std::size_t keep = saved_.size();
    if (relative < 0 && std::size_t(-relative) <= saved_.size())
        keep = saved_.size() - std::size_t(-relative);
    else if (relative > 0 && std::size_t(relative) <= saved_.size())
        keep = std::size_t(relative) - 1;
    if (keep < saved_.size()) {
        state_ = saved_[keep];
        saved_.resize(keep);
    }
    EmitDword(EMR_RESTOREDC, static_cast<DWORD>(relative));
    // Positive values leave the mapping alone, because the mirror has to do what the player does
    // and not what the WMF asked for.
    if (relative < 0 && std::size_t(-relative) <= savedMappings_.size()) {
        const std::size_t kept = savedMappings_.size() - std::size_t(-relative);
        mapping_ = savedMappings_[kept];
        savedMappings_.resize(kept);
    }
}

// Uses the mapping in force at the time of the call. Halves round away from zero, so 2.5 becomes 3
// and -2.5 becomes -3, and the clamp catches results that a steep scale pushes beyond 32 bits.
POINTL WmfConverter::LogicalToDevice(LONG x, LONG y) const {
    double dx = 0, dy = 0;
    mapping_.PageToDevice().Apply(x, y, dx, dy);
    return POINTL{ClampToLong(std::round(dx)), ClampToLong(std::round(dy))};
}

// The groups handle separate functions, so their order does not change the result; the first one
// that knows the function ends the chain.
bool WmfConverter::ConvertRecord(WORD function, const ByteReader& record) {
    return ConvertStateRecord(function, record) || ConvertMappingRecord(function, record) ||
           ConvertObjectRecord(function, record) || ConvertDrawingRecord(function, record);
}

// The DC's attributes besides its mapping.
bool WmfConverter::ConvertStateRecord(WORD function, const ByteReader& record) {
    // Emits the value widened to 32 bits as the whole body of the EMF record. When the reader
    // finds no value, nothing is emitted and the earlier setting stays in force.
    auto word = [&](DWORD type) {
        if (const auto value = wmr::ReadWord(record)) EmitDword(type, *value);
    };
    auto dword = [&](DWORD type) {
        if (const auto value = wmr::ReadDword(record)) EmitDword(type, *value);
    };
    switch (function) {
        case META_SETBKMODE: word(EMR_SETBKMODE); break;
        case META_SETROP2: word(EMR_SETROP2); break;
        case META_SETPOLYFILLMODE: word(EMR_SETPOLYFILLMODE); break;
        case META_SETSTRETCHBLTMODE: word(EMR_SETSTRETCHBLTMODE); break;
        case META_SETTEXTALIGN: word(EMR_SETTEXTALIGN); break;
        case META_SETLAYOUT: word(EMR_SETLAYOUT); break;
        case META_SETTEXTCOLOR: dword(EMR_SETTEXTCOLOR); break;
        case META_SETBKCOLOR: dword(EMR_SETBKCOLOR); break;
        case META_SETMAPPERFLAGS: dword(EMR_SETMAPPERFLAGS); break;
        // Nothing is emitted here: the value waits in state_, where Text adds it to the advances
        // that a text record carries.
        case META_SETTEXTCHAREXTRA:
            if (const auto extra = wmr::ReadSigned(record)) state_.textCharExtra = *extra;
            break;
        case META_SETTEXTJUSTIFICATION:
            if (const auto j = wmr::ReadTextJustification(record)) {
                ByteWriter w;
                w.I32(j->breakExtra);
                w.I32(j->breakCount);
                Emit(EMR_SETTEXTJUSTIFICATION, w);
            }
            break;
        case META_SAVEDC: SaveDC(); break;
        case META_RESTOREDC:
            if (const auto relative = wmr::ReadSigned(record)) RestoreDC(*relative);
            break;
        default:
            return false;
    }
    return true;
}

// The mapping. A picture fitted to its frame owns its viewport: the player decides where
// the picture goes, so the metafile's own viewport records are passed over.
bool WmfConverter::ConvertMappingRecord(WORD function, const ByteReader& record) {
    switch (function) {
        case META_SETMAPMODE: {
            // The picture must keep fitting its frame: only the two scalable modes pass.
            const auto mode = wmr::ReadWord(record);
            // A mode such as MM_TEXT is dropped, and the mode already in force stays.
            if (mode && (*mode == MM_ANISOTROPIC || *mode == MM_ISOTROPIC)) SetMapMode(*mode);
            break;
        }
        // Window records pass even for a fitted picture. They choose which logical area fills the
        // viewport and do not move the viewport itself.
        case META_SETWINDOWORG:
            if (const auto p = wmr::ReadPoint(record)) SetOrigin(EMR_SETWINDOWORGEX, *p);
            break;
        case META_SETWINDOWEXT:
            if (const auto p = wmr::ReadPoint(record)) SetExtent(EMR_SETWINDOWEXTEX, *p);
            break;
        case META_SETVIEWPORTORG:
            if (const auto p = wmr::ReadPoint(record); p && !fitted_) SetOrigin(EMR_SETVIEWPORTORGEX, *p);
            break;
        case META_SETVIEWPORTEXT:
            if (const auto p = wmr::ReadPoint(record); p && !fitted_) SetExtent(EMR_SETVIEWPORTEXTEX, *p);
            break;
        case META_OFFSETWINDOWORG:
            // EMF has no offset record: the origin the DC has now, moved.
            if (const auto p = wmr::ReadPoint(record)) {
                // Adding in double and clamping keeps a large offset from wrapping the 32-bit
                // origin. An origin of 100 moved by -30 is emitted as 70.
                SetOrigin(EMR_SETWINDOWORGEX, POINTL{ClampToLong(double(mapping_.windowOrg.x) + p->x),
                                                     ClampToLong(double(mapping_.windowOrg.y) + p->y)});
            }
            break;
        case META_OFFSETVIEWPORTORG:
            if (const auto p = wmr::ReadPoint(record); p && !fitted_) {
                SetOrigin(EMR_SETVIEWPORTORGEX, POINTL{ClampToLong(double(mapping_.viewportOrg.x) + p->x),
                                                       ClampToLong(double(mapping_.viewportOrg.y) + p->y)});
            }
            break;
        case META_SCALEWINDOWEXT:
            // Scaling the window changes what a fitted picture shows, not where it lies, so unlike
            // the viewport case below it needs no test of fitted_.
            if (const auto scale = wmr::ReadScaleExtent(record)) ScaleExtent(EMR_SCALEWINDOWEXTEX, *scale);
            break;
        case META_SCALEVIEWPORTEXT:
            if (const auto scale = wmr::ReadScaleExtent(record); scale && !fitted_)
                ScaleExtent(EMR_SCALEVIEWPORTEXTEX, *scale);
            break;
        default:
            return false;
    }
    return true;
}

// Objects: made, selected, deleted; palettes.
bool WmfConverter::ConvertObjectRecord(WORD function, const ByteReader& record) {
    switch (function) {
        case META_CREATEPENINDIRECT:
            if (const auto pen = wmr::ReadCreatePen(record)) {
                // Laid out as a LOGPEN: style, width as a point, colour. The handle that precedes
                // it in the record is added by CreateObject.
                ByteWriter w;
                w.U32(pen->style);
                w.I32(pen->widthX);
                w.I32(pen->widthY);
                w.U32(pen->color);
                CreateObject(WmfObjectKind::Pen, EMR_CREATEPEN, w);
            }
            break;
        case META_CREATEBRUSHINDIRECT:
            if (const auto brush = wmr::ReadCreateBrush(record)) {
                ByteWriter w;
                w.U32(brush->style);
                w.U32(brush->color);
                w.U32(brush->hatch);
                CreateObject(WmfObjectKind::Brush, EMR_CREATEBRUSHINDIRECT, w);
            }
            break;
        case META_CREATEFONTINDIRECT:
            if (const auto font = wmr::ReadCreateFont(record)) CreateFont(*font);
            break;
        case META_CREATEPALETTE:
            if (const auto palette = wmr::ReadPalette(record)) {
                ByteWriter w;
                // A LOGPALETTE opens with the version word 0x0300 and a 16-bit entry count,
                // followed by four bytes for each entry.
                w.U16(0x0300);
                w.U16(static_cast<WORD>(palette->entries.size()));
                for (DWORD entry : palette->entries) w.U32(entry);
                CreateObject(WmfObjectKind::Palette, EMR_CREATEPALETTE, w);
            }
            break;
        case META_CREATEREGION: CreateRegion(wmr::ReadCreateRegion(record)); break;
        case META_DIBCREATEPATTERNBRUSH:
            if (const auto brush = wmr::ReadDibPatternBrush(record)) DibPatternBrush(*brush);
            break;
        case META_CREATEPATTERNBRUSH: PatternBrush(wmr::ReadPatternBrush(record)); break;
        case META_SELECTOBJECT:
            if (const auto slot = wmr::ReadWord(record)) SelectObject(*slot);
            break;
        case META_SELECTPALETTE: {
            const auto slot = wmr::ReadWord(record);
            // A slot that is empty or holds another kind of object is passed over, so the palette
            // selected before stays current.
            WmfObject* object = slot ? ObjectAt(*slot) : nullptr;
            if (object == nullptr || object->kind != WmfObjectKind::Palette) break;
            state_.paletteSlot = *slot;
            EmitDword(EMR_SELECTPALETTE, *slot + 1u);
            break;
        }
        case META_DELETEOBJECT:
            if (const auto slot = wmr::ReadWord(record)) DeleteObject(*slot);
            break;
        case META_REALIZEPALETTE: Emit(EMR_REALIZEPALETTE, ByteWriter{}); break;
        case META_SETPALENTRIES:
            if (const auto palette = wmr::ReadPalette(record)) PaletteEntries(EMR_SETPALETTEENTRIES, *palette);
            break;
        case META_RESIZEPALETTE:
            // The WMF record means whichever palette is selected, but EMF wants a handle, so the
            // slot comes from state_. Without a selected palette there is nothing to name and the
            // record is dropped.
            if (const auto count = wmr::ReadWord(record); count && state_.paletteSlot >= 0) {
                ByteWriter w;
                w.U32(static_cast<DWORD>(state_.paletteSlot + 1));
                w.U32(*count);
                Emit(EMR_RESIZEPALETTE, w);
            }
            break;
        default:
            return false;
    }
    return true;
}

// What draws: lines, shapes, text, regions, bitmaps, escapes.
bool WmfConverter::ConvertDrawingRecord(WORD function, const ByteReader& record) {
    // For the functions whose EMF body is a single point in 32-bit coordinates; rect does the same
    // for a single rectangle.
    auto point = [&](DWORD type) {
        if (const auto p = wmr::ReadPoint(record)) EmitPoint(type, *p);
    };
    auto rect = [&](DWORD type) {
        if (const auto r = wmr::ReadRect(record)) EmitRect(type, *r);
    };
    switch (function) {
        case META_MOVETO: point(EMR_MOVETOEX); break;
        case META_LINETO: point(EMR_LINETO); break;
        case META_OFFSETCLIPRGN: point(EMR_OFFSETCLIPRGN); break;
        case META_EXCLUDECLIPRECT: rect(EMR_EXCLUDECLIPRECT); break;
        case META_INTERSECTCLIPRECT: rect(EMR_INTERSECTCLIPRECT); break;
        case META_RECTANGLE: rect(EMR_RECTANGLE); break;
        case META_ELLIPSE: rect(EMR_ELLIPSE); break;
        case META_SETPIXEL:
            if (const auto pixel = wmr::ReadSetPixel(record)) {
                ByteWriter w;
                PutPoint(w, pixel->point);
                w.U32(pixel->color);
                Emit(EMR_SETPIXELV, w);
            }
            break;
        case META_ROUNDRECT:
            if (const auto round = wmr::ReadRoundRect(record)) {
                ByteWriter w;
                PutRect(w, round->box);
                w.I32(round->width);
                w.I32(round->height);
                Emit(EMR_ROUNDRECT, w);
            }
            break;
        case META_ARC:
        case META_PIE:
        case META_CHORD:
            if (const auto arc = wmr::ReadArc(record))
                Arc(function == META_ARC ? EMR_ARC : function == META_PIE ? EMR_PIE : EMR_CHORD, *arc);
            break;
        case META_FLOODFILL:
        case META_EXTFLOODFILL:
            // The second argument tells the reader which of the two record layouts it has in front
            // of it.
            if (const auto fill = wmr::ReadFloodFill(record, function == META_EXTFLOODFILL)) {
                ByteWriter w;
                PutPoint(w, fill->point);
                w.U32(fill->color);
                w.U32(fill->mode);  // FLOODFILLBORDER for the plain record
                Emit(EMR_EXTFLOODFILL, w);
            }
            break;
        case META_POLYLINE:
        case META_POLYGON:
            if (const auto points = wmr::ReadPoly(record))
                Poly(function == META_POLYLINE ? EMR_POLYLINE16 : EMR_POLYGON16, *points);
            break;
        case META_POLYPOLYGON:
            if (const auto poly = wmr::ReadPolyPolygon(record)) PolyPolygon(*poly);
            break;
        // Both text functions are read into the same wmr::Text, so character sets, advances and
        // offsets are dealt with in one place.
        case META_TEXTOUT:
            if (const auto text = wmr::ReadTextOut(record)) Text(*text);
            break;
        case META_EXTTEXTOUT:
            if (const auto text = wmr::ReadExtTextOut(record)) Text(*text);
            break;
        case META_FILLREGION:
        case META_FRAMEREGION:
        case META_INVERTREGION:
        case META_PAINTREGION:
        case META_SELECTCLIPREGION:
            if (const auto paint = wmr::ReadRegionPaint(record, function)) RegionRecord(function, *paint);
            break;
        case META_PATBLT:
            if (const auto blt = wmr::ReadPatBlt(record)) PatBlt(blt->rop, blt->x, blt->y, blt->cx, blt->cy);
            break;
        // Five record layouts arrive as one wmr::Blit. Whether it has a bitmap, and whether that
        // is a Bitmap16 or a DIB, then decides the path inside Blit.
        case META_DIBBITBLT:
        case META_DIBSTRETCHBLT:
        case META_STRETCHDIB:
        case META_BITBLT:
        case META_STRETCHBLT:
            if (const auto blit = wmr::ReadBlit(record, function)) Blit(*blit);
            break;
        case META_SETDIBTODEV:
            if (const auto set = wmr::ReadSetDibToDevice(record)) SetDibToDevice(*set);
            break;
        case META_ESCAPE:
            // Only comments have an EMF counterpart.
            if (const auto escape = wmr::ReadEscape(record); escape && escape->function == MFCOMMENT) {
                ByteWriter w;
                w.U32(static_cast<DWORD>(escape->data.size()));
                w.Bytes(escape->data.data(), escape->data.size());
                Emit(EMR_GDICOMMENT, w);
            }
            break;
        default:
            return false;
    }
    return true;
}

// Later WMF records refer to objects by slot number alone, so this search must hand out the
// numbers the WMF expects. After slots 0, 1 and 2 are taken and 1 is deleted, the next object gets
// 1 again. Returns -1 when the table is full.
int WmfConverter::AllocateSlot() {
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].kind == WmfObjectKind::Free) return static_cast<int>(i);
    return -1;
}

WmfObject* WmfConverter::ObjectAt(std::size_t slot) {
    if (slot >= objects_.size() || objects_[slot].kind == WmfObjectKind::Free) return nullptr;
    return &objects_[slot];
}

void WmfConverter::CreateObject(WmfObjectKind kind, DWORD emfType, const ByteWriter& body, BYTE charset) {
    // A WMF object takes the lowest free slot of the object table; a full table drops it.
    const int slot = AllocateSlot();
    if (slot < 0) return;
    objects_[slot].kind = kind;
    objects_[slot].charset = charset;
    ByteWriter w;
    // The handle goes in front here because the slot is known only now; callers pass the body
    // without it. Slot 0 is written as handle 1.
    w.U32(static_cast<DWORD>(slot + 1));
    w.Bytes(body.bytes().data(), body.size());
    Emit(emfType, w);
}

void WmfConverter::SelectObject(WORD slot) {
    WmfObject* object = ObjectAt(slot);
    if (object == nullptr) return;
    if (object->kind == WmfObjectKind::Region) {
        // Selecting a region into a DC selects it as the clipping region.
        const std::vector<std::uint8_t> data = RegionData(*object);
        ByteWriter w;
        w.U32(static_cast<DWORD>(data.size()));
        w.U32(RGN_COPY);
        w.Bytes(data.data(), data.size());
        Emit(EMR_EXTSELECTCLIPRGN, w);
        return;
    }
    if (object->kind == WmfObjectKind::Palette) return;  // palettes go through META_SELECTPALETTE
    // Must be remembered at selection, since text records carry bytes without naming their
    // character set.
    if (object->kind == WmfObjectKind::Font) state_.fontCharset = object->charset;
    EmitDword(EMR_SELECTOBJECT, slot + 1u);
}

void WmfConverter::DeleteObject(WORD slot) {
    WmfObject* object = ObjectAt(slot);
    if (object == nullptr) return;
    // Read before the slot is cleared, as the kind is lost afterwards. A region has no object in
    // the output, so freeing one emits nothing.
    const bool emfObject = object->kind != WmfObjectKind::Region;
    *object = WmfObject{};
    // Keeps later palette records from naming a handle that has been deleted.
    if (state_.paletteSlot == slot) state_.paletteSlot = -1;
    if (emfObject) EmitDword(EMR_DELETEOBJECT, slot + 1u);
}

// The 16-bit record types take the WMF's points as they are, four bytes apiece, so nothing is
// widened and the body stays a multiple of four.
void WmfConverter::Poly(DWORD emfType, const std::vector<POINTS>& points) {
    ByteWriter w;
    PutEmptyBounds(w);
    w.U32(static_cast<DWORD>(points.size()));
    for (const POINTS& p : points) {
        w.I16(p.x);
        w.I16(p.y);
    }
    Emit(emfType, w);
}

// The number of polygons and the total number of points come before the two arrays. A triangle and
// a square are written as 2, 7, then the counts 3 and 4, then seven points. Counts are widened to
// 32 bits while the points stay at 16.
void WmfConverter::PolyPolygon(const wmr::PolyPolygon& poly) {
    ByteWriter w;
    PutEmptyBounds(w);
    w.U32(static_cast<DWORD>(poly.counts.size()));
    w.U32(static_cast<DWORD>(poly.points.size()));
    for (WORD count : poly.counts) w.U32(count);
    for (const POINTS& p : poly.points) {
        w.I16(p.x);
        w.I16(p.y);
    }
    Emit(EMR_POLYPOLYGON16, w);
}

// Arc, pie and chord share this body: the box of the ellipse, then the points that set where the
// curve starts and ends.
void WmfConverter::Arc(DWORD emfType, const wmr::Arc& arc) {
    ByteWriter w;
    PutRect(w, arc.box);
    PutPoint(w, arc.start);
    PutPoint(w, arc.end);
    Emit(emfType, w);
}

// Decodes the bytes to UTF-16 with the selected font's character set and writes one
// EMR_EXTTEXTOUTW: the fixed part, the padded string, then the advances. Because n counts UTF-16
// units, it can be smaller than the number of bytes in the WMF record, and the advances have to be
// regrouped to match.
void WmfConverter::Text(const wmr::Text& text) {
    const DecodedText decoded = DecodeCharsetText(text.bytes, state_.fontCharset);
    const std::size_t n = decoded.text.size();
    // Advances per UTF-16 unit: a double-byte character takes the sum of its bytes' advances.
    std::vector<std::int32_t> advances;
    if (!text.dx.empty()) {
        std::size_t byteIndex = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t advance = 0;
            // byteIndex runs on through the record's advances across characters. For a character
            // of two bytes with advances 5 and 7 and no extra spacing, the unit gets 12. If the
            // record has fewer advances than bytes, the units beyond them get 0.
            for (std::size_t k = 0; k < decoded.bytesPerUnit[i] && byteIndex < text.dx.size(); ++k)
                advance += text.dx[byteIndex++] + state_.textCharExtra;
            advances.push_back(advance);
        }
    }
    constexpr DWORD kFixedSize = 76;  // record header, bounds, mode, scales, EMRTEXT
    // Offsets count from the start of the record, header included: 8 bytes of header, 16 of
    // bounds, 4 of mode, 8 of scales and 40 of EMRTEXT make 76.
    const DWORD stringOffset = kFixedSize;
    // Rounded up to a multiple of four: 3 units take 6 bytes and occupy 8, so the advances start
    // at 76 + 8 = 84. PadTo4 below must add the same padding, or that offset would point at the
    // wrong place.
    const DWORD stringBytes = static_cast<DWORD>(((n * 2) + 3) & ~std::size_t(3));
    ByteWriter w;
    PutEmptyBounds(w);
    w.U32(GM_COMPATIBLE);
    w.F32(0.0f);
    w.F32(0.0f);
    PutPoint(w, text.at);
    w.U32(static_cast<DWORD>(n));
    w.U32(stringOffset);
    w.U32(text.options);
    PutRect(w, text.rect);
    // Zero says that the record has no advances.
    w.U32(advances.empty() ? 0 : stringOffset + stringBytes);
    for (char16_t c : decoded.text) w.U16(c);
    w.PadTo4();
    for (std::int32_t a : advances) w.I32(a);
    Emit(EMR_EXTTEXTOUTW, w);
}

// Follows LOGFONTW: the 32-bit metrics, the byte-sized attributes, then the face name in UTF-16.
void WmfConverter::CreateFont(const wmr::Font& font) {
    ByteWriter w;
    for (LONG metric : font.metrics) w.I32(metric);
    for (BYTE flag : font.flags) w.U8(flag);
    // The face name is ANSI text in the font's character set; symbol fonts name themselves in ANSI.
    const BYTE charset = font.charset();
    const DecodedText name = DecodeCharsetText(font.face, charset == SYMBOL_CHARSET ? ANSI_CHARSET : charset);
    // Writes exactly LF_FACESIZE units whatever the name's length. The name is cut at LF_FACESIZE
    // - 1 units and the rest is zero, so the field ends in a terminator.
    for (std::size_t i = 0; i < LF_FACESIZE; ++i)
        w.U16(i + 1 < LF_FACESIZE && i < name.text.size() ? name.text[i] : 0);
    // The font's own character set goes into the table, symbol included, because the switch to
    // ANSI above concerns the face name alone.
    CreateObject(WmfObjectKind::Font, EMR_EXTCREATEFONTINDIRECTW, w, charset);
}

// Body of the record: palette handle, index of the first entry to set, number of entries, then the
// entries. Does nothing while no palette is selected.
void WmfConverter::PaletteEntries(DWORD emfType, const wmr::Palette& palette) {
    if (state_.paletteSlot < 0) return;
    ByteWriter w;
    w.U32(static_cast<DWORD>(state_.paletteSlot + 1));
    w.U32(palette.start);
    w.U32(static_cast<DWORD>(palette.entries.size()));
    for (DWORD entry : palette.entries) w.U32(entry);
    Emit(emfType, w);
}

void WmfConverter::CreateRegion(const wmr::Region& region) {
    // Regions stay with the converter: EMF has no region objects, only region data in the
    // records that use one.
    const int slot = AllocateSlot();
    if (slot < 0) return;
    // The region takes up a slot like any other object, so the numbers of objects made after it
    // stay in step with the WMF. Its handle, slot + 1, goes unused in the output while the region
    // lives.
    objects_[slot] = WmfObject{WmfObjectKind::Region, ANSI_CHARSET, region.rects, region.bounds};
}

// Builds an RGNDATA block, a 32-byte header followed by the rectangles, in device units. It is
// computed anew at each use, so one region painted under two mappings gives two different blocks.
std::vector<std::uint8_t> WmfConverter::RegionData(const WmfObject& region) const {
    std::vector<RECTL> rects;
    RECTL bound{0, 0, 0, 0};
    for (const RECTL& r : region.rects) {
        const POINTL a = LogicalToDevice(r.left, r.top);
        const POINTL b = LogicalToDevice(r.right, r.bottom);
        // A mapping that mirrors an axis swaps the corners, so they are put in order again: (90,
        // 10) and (20, 40) become 20, 10, 90, 40.
        RECTL d{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        // Rectangles that round to no width or height are dropped. If none remains, the block has
        // a count of 0 and a bound of zeros.
        if (d.left == d.right || d.top == d.bottom) continue;
        // The first rectangle kept starts the bound; joining it with the initial zeros would
        // stretch the bound to the origin.
        bound = rects.empty() ? d
                              : RECTL{std::min(bound.left, d.left), std::min(bound.top, d.top),
                                      std::max(bound.right, d.right), std::max(bound.bottom, d.bottom)};
        rects.push_back(d);
    }
    ByteWriter w;
    w.U32(32);  // RGNDATAHEADER.dwSize
    w.U32(1);   // RDH_RECTANGLES
    w.U32(static_cast<DWORD>(rects.size()));
    // A RECTL takes 16 bytes, so three rectangles give 48 here and a block of 32 + 48 = 80 bytes.
    w.U32(static_cast<DWORD>(rects.size() * 16));
    PutRect(w, bound);
    for (const RECTL& r : rects) PutRect(w, r);
    // w is local and ends here, so its buffer can be moved out instead of copied.
    return std::move(w.bytes());
}

// Writes the clip, fill, frame, invert and paint records, which all carry region data but differ
// in the fields ahead of it. Apart from the clip reset, a slot that does not hold a region emits
// nothing.
void WmfConverter::RegionRecord(WORD function, const wmr::RegionPaint& paint) {
    WmfObject* region = ObjectAt(paint.region);
    if (function == META_SELECTCLIPREGION && region == nullptr) {
        // No region: back to the default clipping.
        ByteWriter w;
        // A region size of 0 with RGN_COPY means that no region data follows and the clipping is
        // reset.
        w.U32(0);
        w.U32(RGN_COPY);
        Emit(EMR_EXTSELECTCLIPRGN, w);
        return;
    }
    if (region == nullptr || region->kind != WmfObjectKind::Region) return;
    const std::vector<std::uint8_t> data = RegionData(*region);
    const DWORD size = static_cast<DWORD>(data.size());
    const bool usesBrush = function == META_FILLREGION || function == META_FRAMEREGION;
    if (usesBrush) {
        // The record names the brush by handle, so the slot has to hold a brush; otherwise the
        // whole record is dropped before anything is written.
        const WmfObject* brush = ObjectAt(paint.brush);
        if (brush == nullptr || brush->kind != WmfObjectKind::Brush) return;
    }
    ByteWriter w;
    // The clip record has no bounds and carries a combine mode after the size; the painting
    // records start with bounds and have no mode.
    if (function == META_SELECTCLIPREGION) {
        w.U32(size);
        w.U32(RGN_COPY);
    } else {
        PutEmptyBounds(w);
        w.U32(size);
        // The fields stand in the order the records need: size, brush handle, then for a frame its
        // width and height, and the region data last.
        if (usesBrush) w.U32(paint.brush + 1u);
        if (function == META_FRAMEREGION) {
            w.I32(paint.width);
            w.I32(paint.height);
        }
    }
    w.Bytes(data.data(), data.size());
    const DWORD type = function == META_SELECTCLIPREGION ? EMR_EXTSELECTCLIPRGN
                       : function == META_FILLREGION     ? EMR_FILLRGN
                       : function == META_FRAMEREGION    ? EMR_FRAMERGN
                       : function == META_INVERTREGION   ? EMR_INVERTRGN
                                                         : EMR_PAINTRGN;
    Emit(type, w);
}

// EMR_CREATEDIBPATTERNBRUSHPT and EMR_CREATEMONOBRUSH: usage, the DIB's header and bits.
ByteWriter PatternBrushBody(UINT usage, const std::vector<std::uint8_t>& dib, std::size_t infoSize) {
    // The offsets count from the start of the finished record: 8 bytes of header, 4 of handle,
    // which CreateObject adds, and the 20 written here before the DIB make 32. With an infoSize of
    // 48 the bits start at 80. infoSize must not exceed the DIB's size, or the unsigned
    // subtraction would wrap.
    ByteWriter w;
    w.U32(usage);
    w.U32(32);                                   // offBmi
    w.U32(static_cast<DWORD>(infoSize));         // cbBmi
    w.U32(static_cast<DWORD>(32 + infoSize));    // offBits
    w.U32(static_cast<DWORD>(dib.size() - infoSize));
    w.Bytes(dib.data(), dib.size());
    return w;
}

void WmfConverter::DibPatternBrush(const wmr::DibPatternBrush& brush) {
    std::vector<std::uint8_t> dib;
    UINT usage = brush.usage;
    // With BS_PATTERN the target is a Bitmap16, which becomes a DIB with an RGB colour table
    // whatever usage the record gave. For other styles the target is taken as a DIB already and
    // its usage is kept.
    if (brush.style == BS_PATTERN) {
        auto converted = wmr::Bitmap16ToDib(brush.target, wmr::kBitmap16FixedSize);
        if (!converted) return;
        dib = std::move(*converted);
        usage = DIB_RGB_COLORS;
    } else {
        dib.assign(brush.target.data(), brush.target.data() + brush.target.size());
    }
    // Needed for infoSize, the point that divides header and colour table from the bits.
    const auto layout = ReadDibLayout(ByteReader(dib.data(), dib.size()), usage);
    if (!layout) return;
    CreateObject(WmfObjectKind::Brush, EMR_CREATEDIBPATTERNBRUSHPT, PatternBrushBody(usage, dib, layout->infoSize));
}

void WmfConverter::PatternBrush(const ByteReader& bitmap16) {
    // In this record the bits start at kPatternBrushBitsOffset, not right behind the fixed part as
    // in DibPatternBrush, so the two offsets must not be exchanged.
    const auto dib = wmr::Bitmap16ToDib(bitmap16, wmr::kPatternBrushBitsOffset);
    if (!dib) return;
    const auto layout = ReadDibLayout(ByteReader(dib->data(), dib->size()));
    if (!layout) return;
    // A monochrome pattern paints with the text and background colours, as a mono brush does.
    CreateObject(WmfObjectKind::Brush, layout->bitCount == 1 ? EMR_CREATEMONOBRUSH : EMR_CREATEDIBPATTERNBRUSHPT,
                 PatternBrushBody(DIB_RGB_COLORS, *dib, layout->infoSize));
}

// EMF has no record of its own for a pattern blit, so EMR_BITBLT is written without a source:
// source origin, offsets and sizes are zero. Also serves the blits in Blit that come without a
// bitmap.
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

// Three cases: no bitmap becomes a pattern blit, a DIB is stretched as it is, and a Bitmap16 is
// first converted to a DIB. Source and destination sizes go along unchanged, so a plain blit is a
// stretch with equal sizes.
void WmfConverter::Blit(const wmr::Blit& blit) {
    if (!blit.bitmap) {
        PatBlt(blit.rop, blit.xDest, blit.yDest, blit.cxDest, blit.cyDest);
        return;
    }
    const DibPlacement at{blit.xDest, blit.yDest, blit.cxDest, blit.cyDest,
                          blit.xSrc,  blit.ySrc,  blit.cxSrc,  blit.cySrc};
    if (!blit.bitmap16) {
        StretchDibits(at, blit.rop, blit.usage, *blit.bitmap);
        return;
    }
    // The Bitmap16 here carries its bits right after its fixed part.
    const auto dib = wmr::Bitmap16ToDib(*blit.bitmap, wmr::kBitmap16FixedSize);
    if (dib) StretchDibits(at, blit.rop, DIB_RGB_COLORS, ByteReader(dib->data(), dib->size()));
}

// Writes EMR_STRETCHDIBITS with the DIB copied whole behind the fixed fields. The layout is read
// first because the record states header and bits as separate ranges.
void WmfConverter::StretchDibits(const DibPlacement& at, DWORD rop, UINT usage, const ByteReader& dib) {
    const auto layout = ReadDibLayout(dib, usage);
    if (!layout) return;
    // 8 bytes of header, 16 of bounds, 24 of positions and source size, 16 of offsets and sizes, 8
    // of usage and raster operation and 8 of destination size make 80. A field added or removed
    // below has to change this number too.
    constexpr DWORD kFixedSize = 80;
    ByteWriter w;
    PutEmptyBounds(w);
    w.I32(at.xDest);
    w.I32(at.yDest);
    w.I32(at.xSrc);
    w.I32(at.ySrc);
    w.I32(at.cxSrc);
    w.I32(at.cySrc);
    w.U32(kFixedSize);
    w.U32(static_cast<DWORD>(layout->infoSize));
    w.U32(static_cast<DWORD>(kFixedSize + layout->infoSize));
    w.U32(static_cast<DWORD>(dib.size() - layout->infoSize));
    w.U32(usage);
    w.U32(rop);
    // The destination size stands at the end of the fixed fields, apart from the destination
    // position; the order is the record's own.
    w.I32(at.cxDest);
    w.I32(at.cyDest);
    w.Bytes(dib.data(), dib.size());
    Emit(EMR_STRETCHDIBITS, w);
}

// Like StretchDibits, but this record has one size for source and destination, no raster
// operation, and a range of scan lines that says which part of the image the bits hold.
void WmfConverter::SetDibToDevice(const wmr::SetDibToDevice& set) {
    const auto layout = ReadDibLayout(set.dib, set.usage);
    if (!layout) return;
    // Four less than in StretchDibits: after the offsets come usage, first scan and scan count, 12
    // bytes instead of 16, so 8 + 16 + 24 + 16 + 12 = 76.
    constexpr DWORD kFixedSize = 76;
    ByteWriter w;
    PutEmptyBounds(w);
    w.I32(set.xDest);
    w.I32(set.yDest);
    w.I32(set.xSrc);
    w.I32(set.ySrc);
    w.I32(set.width);
    w.I32(set.height);
    w.U32(kFixedSize);
    w.U32(static_cast<DWORD>(layout->infoSize));
    w.U32(static_cast<DWORD>(kFixedSize + layout->infoSize));
    w.U32(static_cast<DWORD>(set.dib.size() - layout->infoSize));
    w.U32(set.usage);
    w.U32(set.startScan);
    w.U32(set.scanCount);
    w.Bytes(set.dib.data(), set.dib.size());
    Emit(EMR_SETDIBITSTODEVICE, w);
}

}  // namespace

// Tries the embedded enhanced metafile first and converts the records only if there is none or it
// does not load. picture and bounds may be null; they matter for the conversion alone and have no
// effect on an embedded metafile. The result is null for null bytes or an unreadable WMF header.
EnhMetaFilePtr SetWinMetaFileBits(UINT size, const BYTE* bytes, const METAFILEPICT* picture,
                                  const RECTL* bounds) {
    if (bytes == nullptr) return nullptr;
    const ByteReader wmf(bytes, size);
    // A WMF that Windows made from an enhanced metafile is played as that metafile, as
    // Windows plays it: the WMF's own records lose what WMF cannot say (bitmaps with alpha,
    // paths, ...).
    if (auto embedded = wmr::ReadEmbeddedEnhancedMetafile(wmf)) {
        // The embedded bytes are moved away here, which is harmless if loading fails, because the
        // conversion below reads from wmf.
        if (EnhMetaFilePtr emf = EnhMetaFile::FromBytes(std::move(*embedded))) return emf;
    }
    WmfConverter converter(wmf, picture, bounds);
    return converter.Convert();
}

}  // namespace vantrel
