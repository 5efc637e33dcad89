// The playback device context: the part of a GDI device context that playing metafile
// records changes and that playback reads back. Records are applied with Play; the
// objects they create live in the enumeration's handle table.
#pragma once

#include "affine.h"
#include "dc_mapping.h"
#include "win_types.h"
#include "emf_record.h"
#include "gdi_objects.h"

#include <memory>
#include <vector>

namespace vantrel {

namespace emr {
struct ModifyWorldTransform;
}

class PlaybackDc;
using HDC = PlaybackDc*;

// The transform an XFORM record holds.
inline Affine AffineOf(const XFORM& x) { return Affine{x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy}; }

// Device capability indexes of GetDeviceCaps.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int ASPECTX = 40;
constexpr int ASPECTY = 42;
constexpr int ASPECTXY = 44;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// What a device context keeps besides its objects, as GDI defines it: its page mapping, and
// the rest.
struct DcAttributes : DcMapping {
    Affine world;
    POINTL currentPosition;
    UINT textAlign = 0;  // TA_TOP | TA_LEFT | TA_NOUPDATECP
    int bkMode = 2;      // OPAQUE
    COLORREF bkColor = 0xFFFFFF;
    COLORREF textColor = 0;
    int polyFillMode = 1;  // ALTERNATE
    int rop2 = 13;         // R2_COPYPEN
    int stretchMode = 1;   // BLACKONWHITE
    int arcDirection = 1;  // AD_COUNTERCLOCKWISE
    float miterLimit = 10.0f;
    POINTL brushOrg;
};

// What a player keeps of the graphics state beside the DC's own (the objects as its page
// uses them, its path and clip): saved and restored with the DC's state, on one stack.
struct DcCompanion {
    virtual ~DcCompanion() = default;
};

class PlaybackDc {
public:
    PlaybackDc();

    // The device a metafile was recorded on: fixed mapping modes (MM_LOMETRIC ...) measure
    // in its millimetres, device units are its pixels. Set by the record walk from the header.
    void SetMetafileDevice(const SIZEL& pixels, const SIZEL& millimetres);
    const DcAttributes& attributes() const { return attributes_; }
    void MoveTo(LONG x, LONG y) { attributes_.currentPosition = POINTL{x, y}; }

    // Logical units to device units under the current mapping (world transform, then
    // window to viewport), exact in double precision.
    Affine LogicalToDevice() const;

    // Applies one record to this DC and the handle table; false when the record is
    // malformed (it then changes nothing) or names a slot outside the table.
    bool Play(HANDLETABLE& table, const EmfRecord& record, UINT handleCount);

    // Forgets every object of the table (before the table goes away) and the saved states.
    void EndEnumeration();

    HGDIOBJ selectedPen() const { return pen_; }
    HGDIOBJ selectedBrush() const { return brush_; }
    HGDIOBJ selectedFont() const { return font_; }
    HGDIOBJ selectedPalette() const { return palette_; }
    int savedStateCount() const { return static_cast<int>(saved_.size()); }
    // The player's part of the state the last SAVEDC saved, kept with it (nothing when that
    // save was refused).
    void KeepWithNewestSave(std::shared_ptr<const DcCompanion> companion);
    // The player's part of the state the last RESTOREDC went back to, handed over once; null
    // when it restored nothing.
    std::shared_ptr<const DcCompanion> TakeRestored() { return std::move(restored_); }

private:
    struct Selection {
        HGDIOBJ pen;
        HGDIOBJ brush;
        HGDIOBJ font;
        HGDIOBJ palette;
    };

    bool StoreObject(HANDLETABLE& table, DWORD index, UINT handleCount, GdiObject object);
    GdiObject* ObjectAt(HANDLETABLE& table, DWORD index, UINT handleCount);
    void Forget(HGDIOBJ object);
    bool Select(HGDIOBJ object);

    bool PlayMapping(const EmfRecord& record);
    void SetAttribute(DWORD type, DWORD value);
    bool ModifyWorld(const emr::ModifyWorldTransform& modify);
    bool Restore(LONG relative);

    HGDIOBJ pen_;
    HGDIOBJ brush_;
    HGDIOBJ font_;
    HGDIOBJ palette_;
    DcAttributes attributes_;
    SIZEL devicePixels_;
    SIZEL deviceMillimetres_;
    struct SavedState {
        Selection selection;
        DcAttributes attributes;
        std::shared_ptr<const DcCompanion> companion;
    };
    std::vector<SavedState> saved_;
    std::shared_ptr<const DcCompanion> restored_;
};

int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetCurrentObject(HDC dc, int objectType);

}  // namespace vantrel
