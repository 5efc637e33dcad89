/*
 * Keeps the state of a device context while metafile records are played into it: the selected
 * objects, the drawing attributes and a stack of saved states. Play handles records that create,
 * select, change or delete objects and those that save or restore; the rest go on to PlayMapping.
 * Created objects are owned by the caller's handle table and the DC only points at them, so Forget
 * must run before one is destroyed, and EndEnumeration before the table goes away.
 */
#include "playback_dc.h"

#include "resource_limits.h"

#include "emf_drawing_records.h"
#include "emf_records.h"
#include "reference_device.h"

namespace vantrel {

// Each selection starts at a stock object and later falls back to one, so none of the four
// pointers is null; EndEnumeration reads through them without a check.
PlaybackDc::PlaybackDc()
    : pen_(GetStockObject(BLACK_PEN)),
      brush_(GetStockObject(WHITE_BRUSH)),
      font_(GetStockObject(SYSTEM_FONT)),
      palette_(GetStockObject(DEFAULT_PALETTE)),
      devicePixels_{reference_device::kHorzRes, reference_device::kVertRes},
      deviceMillimetres_{reference_device::kHorzSize, reference_device::kVertSize} {}

// Call before the first record is played, since EMR_SETMAPMODE reads these sizes when it sets the
// mode. Both sizes are replaced together or not at all.
void PlaybackDc::SetMetafileDevice(const SIZEL& pixels, const SIZEL& millimetres) {
    // A header with a zero or negative size cannot define a unit: keep the reference device's.
    if (pixels.cx > 0 && pixels.cy > 0 && millimetres.cx > 0 && millimetres.cy > 0) {
        devicePixels_ = pixels;
        deviceMillimetres_ = millimetres;
    }
}

// The world transform acts first, then the window and viewport mapping.
Affine PlaybackDc::LogicalToDevice() const { return attributes_.world.Then(attributes_.PageToDevice()); }

// Gives false when the record cannot be read or its value is refused, and true for a type it has
// no case for.
bool PlaybackDc::PlayMapping(const EmfRecord& record) {
    DcAttributes& a = attributes_;
    switch (record.iType) {
        case EMR_SETMAPMODE: {
            const auto mode = emr::ReadValue(record);
            if (!mode) return false;
            a.SetMapMode(static_cast<int>(*mode), devicePixels_, deviceMillimetres_);
            return true;
        }
        case EMR_SETWINDOWEXTEX:
        case EMR_SETVIEWPORTEXTEX: {
            const auto size = emr::ReadSize(record);
            // The flag picks the window or the viewport extent; a record that could not be read
            // fails before SetExtent is reached.
            return size && a.SetExtent(record.iType == EMR_SETWINDOWEXTEX, *size);
        }
        case EMR_SETWINDOWORGEX:
        case EMR_SETVIEWPORTORGEX:
        case EMR_MOVETOEX:
        case EMR_SETBRUSHORGEX: {
            const auto point = emr::ReadPoint(record);
            if (!point) return false;
            switch (record.iType) {
                case EMR_SETWINDOWORGEX: a.windowOrg = *point; break;
                case EMR_SETVIEWPORTORGEX: a.viewportOrg = *point; break;
                case EMR_MOVETOEX: a.currentPosition = *point; break;
                default: a.brushOrg = *point; break;
            }
            return true;
        }
        case EMR_SCALEWINDOWEXTEX:
        case EMR_SCALEVIEWPORTEXTEX: {
            const auto scale = emr::ReadScaleExtent(record);
            return scale && a.ScaleExtent(record.iType == EMR_SCALEWINDOWEXTEX, scale->xNum, scale->xDenom,
                                          scale->yNum, scale->yDenom);
        }
        case EMR_SETWORLDTRANSFORM: {
            const auto xform = emr::ReadXform(record);
            if (!xform) return false;
            const Affine m = AffineOf(*xform);
            if (!m.Invertible()) return false;  // GDI refuses a transform it cannot undo
            a.world = m;
            return true;
        }
        case EMR_MODIFYWORLDTRANSFORM: {
            const auto modify = emr::ReadModifyWorldTransform(record);
            return modify && ModifyWorld(*modify);
        }
        case EMR_SETMITERLIMIT: {
            const auto limit = emr::ReadFloat(record);
            if (!limit) return false;
            a.miterLimit = *limit;
            return true;
        }
        case EMR_SETTEXTALIGN:
        case EMR_SETBKMODE:
        case EMR_SETBKCOLOR:
        case EMR_SETTEXTCOLOR:
        case EMR_SETPOLYFILLMODE:
        case EMR_SETROP2:
        case EMR_SETSTRETCHBLTMODE:
        case EMR_SETARCDIRECTION: {
            const auto value = emr::ReadValue(record);
            if (!value) return false;
            SetAttribute(record.iType, *value);
            return true;
        }
        default:
            return true;  // records that change nothing this DC keeps
    }
}

void PlaybackDc::SetAttribute(DWORD type, DWORD value) {
    DcAttributes& a = attributes_;
    const auto signedValue = static_cast<int>(value);
    switch (type) {
        case EMR_SETTEXTALIGN: a.textAlign = value; break;
        case EMR_SETBKMODE: a.bkMode = signedValue; break;
        // Keeps the three colour bytes and drops the top one: 0x02FF8040 is stored as 0xFF8040.
        case EMR_SETBKCOLOR: a.bkColor = value & 0xFFFFFF; break;
        case EMR_SETTEXTCOLOR: a.textColor = value & 0xFFFFFF; break;
        case EMR_SETPOLYFILLMODE: a.polyFillMode = signedValue; break;
        case EMR_SETROP2: a.rop2 = signedValue; break;
        case EMR_SETSTRETCHBLTMODE: a.stretchMode = signedValue; break;
        case EMR_SETARCDIRECTION: a.arcDirection = signedValue; break;
        default: break;
    }
}

// Works the result out in a local first, so a refused transform or an unknown mode leaves the
// current one in place. Order matters: with a world that doubles and a new transform that adds 10,
// x = 5 becomes (5 + 10) * 2 = 30 under mode 2, but 5 * 2 + 10 = 20 under mode 3.
bool PlaybackDc::ModifyWorld(const emr::ModifyWorldTransform& modify) {
    DcAttributes& a = attributes_;
    const Affine m = AffineOf(modify.xform);
    Affine world;
    switch (modify.mode) {
        case 1: a.world = Affine{}; return true;  // MWT_IDENTITY
        case 2: world = m.Then(a.world); break;   // MWT_LEFTMULTIPLY: the new one acts first
        case 3: world = a.world.Then(m); break;   // MWT_RIGHTMULTIPLY
        case 4: world = m; break;                 // MWT_SET
        default: return false;
    }
    if (!world.Invertible()) return false;  // GDI refuses a transform it cannot undo
    a.world = world;
    return true;
}

// Null for slot 0, an index out of range or an empty slot. With a handleCount of 3, only 1 and 2
// can name an object; the table's own size is checked as well because the count comes from the
// caller.
GdiObject* PlaybackDc::ObjectAt(HANDLETABLE& table, DWORD index, UINT handleCount) {
    if (index == 0 || index >= handleCount || index >= table.objectHandle.size()) return nullptr;
    return table.objectHandle[index].get();
}

void PlaybackDc::Forget(HGDIOBJ object) {
    // A selected object that goes away leaves the stock default selected, never a dangling handle.
    if (object == nullptr) return;
    // Compares addresses only, so it needs the object to be still alive but never reads it.
    auto reset = [&](Selection& s) {
        if (s.pen == object) s.pen = GetStockObject(BLACK_PEN);
        if (s.brush == object) s.brush = GetStockObject(WHITE_BRUSH);
        if (s.font == object) s.font = GetStockObject(SYSTEM_FONT);
        if (s.palette == object) s.palette = GetStockObject(DEFAULT_PALETTE);
    };
    Selection current{pen_, brush_, font_, palette_};
    reset(current);
    pen_ = current.pen;
    brush_ = current.brush;
    font_ = current.font;
    palette_ = current.palette;
    // Saved states point at the same objects; without this a later EMR_RESTOREDC would select one
    // that has been destroyed.
    for (SavedState& s : saved_) reset(s.selection);
}

bool PlaybackDc::StoreObject(HANDLETABLE& table, DWORD index, UINT handleCount, GdiObject object) {
    if (index == 0 || index >= handleCount || index >= table.objectHandle.size()) return false;
    // The slot may already hold an object, which the next line destroys, so the DC must let go of
    // it first. An empty slot passes null, which Forget ignores.
    Forget(table.objectHandle[index].get());
    table.objectHandle[index] = std::make_unique<GdiObject>(std::move(object));
    return true;
}

// A null object has type 0 and ends in the default case, so selecting an empty slot fails and the
// old selection stays.
bool PlaybackDc::Select(HGDIOBJ object) {
    switch (GetObjectType(object)) {
        case OBJ_PEN:
        case OBJ_EXTPEN: pen_ = object; return true;
        case OBJ_BRUSH: brush_ = object; return true;
        case OBJ_FONT: font_ = object; return true;
        default: return false;  // palettes go through SelectPalette
    }
}

// Returns whether the record was accepted. Each creating case reads the record, fills a GdiObject
// and leaves the index check to StoreObject, so a bad index fails without touching the table.
bool PlaybackDc::Play(HANDLETABLE& table, const EmfRecord& record, UINT handleCount) {
    switch (record.iType) {
        case EMR_CREATEPEN: {
            const auto r = emr::ReadCreatePen(record);
            if (!r) return false;
            GdiObject pen;
            pen.type = OBJ_PEN;
            pen.pen = r->pen;
            return StoreObject(table, r->index, handleCount, std::move(pen));
        }
        case EMR_EXTCREATEPEN: {
            // Not const, so that the style entries and the pattern can be moved out instead of
            // copied.
            auto r = emr::ReadExtCreatePen(record);
            if (!r) return false;
            GdiObject pen;
            pen.type = OBJ_EXTPEN;
            pen.pen.lopnStyle = r->style;
            pen.pen.lopnWidth = POINTL{static_cast<LONG>(r->width), 0};
            pen.pen.lopnColor = r->brush.lbColor;
            pen.brush = r->brush;
            pen.penStyleEntries = std::move(r->styleEntries);
            pen.pattern = std::move(r->pattern);
            return StoreObject(table, r->index, handleCount, std::move(pen));
        }
        case EMR_CREATEBRUSHINDIRECT: {
            const auto r = emr::ReadCreateBrush(record);
            if (!r) return false;
            GdiObject brush;
            brush.type = OBJ_BRUSH;
            brush.brush = r->brush;
            return StoreObject(table, r->index, handleCount, std::move(brush));
        }
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: {
            auto r = emr::ReadCreatePatternBrush(record);
            if (!r) return false;
            GdiObject brush;
            brush.type = OBJ_BRUSH;
            brush.brush.lbStyle = record.iType == EMR_CREATEMONOBRUSH ? BS_PATTERN : BS_DIBPATTERNPT;
            brush.patternUsage = r->usage;
            brush.monochromePattern = record.iType == EMR_CREATEMONOBRUSH;
            brush.pattern = std::move(r->pattern);
            return StoreObject(table, r->index, handleCount, std::move(brush));
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            const auto r = emr::ReadCreateFont(record);
            if (!r) return false;
            GdiObject font;
            font.type = OBJ_FONT;
            font.font = r->font;
            return StoreObject(table, r->index, handleCount, std::move(font));
        }
        case EMR_CREATEPALETTE: {
            auto r = emr::ReadCreatePalette(record);
            if (!r) return false;
            GdiObject palette;
            palette.type = OBJ_PAL;
            palette.palette = std::move(r->entries);
            return StoreObject(table, r->index, handleCount, std::move(palette));
        }
        case EMR_SETPALETTEENTRIES: {
            const auto r = emr::ReadSetPaletteEntries(record);
            GdiObject* palette = r ? ObjectAt(table, r->index, handleCount) : nullptr;
            if (palette == nullptr || palette->type != OBJ_PAL) return false;
            // Entries past the end of the palette are dropped: 4 entries from start 14 in a
            // palette of 16 set only 14 and 15. The palette is changed in place, so a DC that has
            // it selected sees the new colours.
            for (std::size_t i = 0; i < r->entries.size() && std::size_t(r->start) + i < palette->palette.size(); ++i)
                palette->palette[r->start + i] = r->entries[i];
            return true;
        }
        case EMR_RESIZEPALETTE: {
            const auto r = emr::ReadResizePalette(record);
            GdiObject* palette = r ? ObjectAt(table, r->index, handleCount) : nullptr;
            // The limit is tested before the resize, so a record cannot ask for an arbitrarily
            // large palette.
            if (palette == nullptr || palette->type != OBJ_PAL || r->count > 1024) return false;
            palette->palette.resize(r->count);
            return true;
        }
        case EMR_SELECTOBJECT:
        case EMR_SELECTPALETTE: {
            const auto index = emr::ReadValue(record);
            if (!index) return false;
            // The flag bit marks a stock object and the other bits are its index: 0x80000007 gives
            // index 7, BLACK_PEN. Without the flag the value is a slot of the table.
            HGDIOBJ object = (*index & ENHMETA_STOCK_OBJECT)
                                 ? GetStockObject(static_cast<int>(*index & ~ENHMETA_STOCK_OBJECT))
                                 : ObjectAt(table, *index, handleCount);
            if (record.iType == EMR_SELECTOBJECT) return Select(object);
            if (GetObjectType(object) != OBJ_PAL) return false;
            palette_ = object;
            return true;
        }
        case EMR_DELETEOBJECT: {
            const auto index = emr::ReadValue(record);
            if (!index || ObjectAt(table, *index, handleCount) == nullptr) return false;
            // Must come before the reset, while the pointer still names a live object.
            Forget(table.objectHandle[*index].get());
            table.objectHandle[*index].reset();
            return true;
        }
        case EMR_SAVEDC:
            if (saved_.size() >= std::size_t(kMaxSavedStates)) return false;
            // The companion starts out null; KeepWithNewestSave can attach one once this state is
            // on the stack.
            saved_.push_back(SavedState{Selection{pen_, brush_, font_, palette_}, attributes_, nullptr});
            return true;
        case EMR_RESTOREDC: {
            const auto value = emr::ReadValue(record);
            return value && Restore(static_cast<LONG>(*value));
        }
        default:
            return PlayMapping(record);
    }
}

// Attaches to the top of the stack, so it has to be called after the save it belongs to and before
// the next one. With nothing saved it does nothing.
void PlaybackDc::KeepWithNewestSave(std::shared_ptr<const DcCompanion> companion) {
    if (!saved_.empty()) saved_.back().companion = std::move(companion);
}

bool PlaybackDc::Restore(LONG relative) {
    // Only negative values are valid in a metafile: -1 is the newest saved state.
    if (relative >= 0 || std::size_t(-std::int64_t(relative)) > saved_.size()) return false;
    // With 3 states saved, -1 gives keep = 2: state 2 is restored and two remain. -3 gives keep =
    // 0 and empties the stack. The value is widened before it is negated because the lowest LONG
    // has no positive counterpart.
    const std::size_t keep = saved_.size() - std::size_t(-std::int64_t(relative));
    // A copy, since the resize below destroys this element together with the newer ones.
    const SavedState s = saved_[keep];
    saved_.resize(keep);
    // Replaced on each successful restore, also by null when the state had no companion.
    restored_ = s.companion;
    pen_ = s.selection.pen;
    brush_ = s.selection.brush;
    font_ = s.selection.font;
    palette_ = s.selection.palette;
    attributes_ = s.attributes;
    return true;
}

// Reads the stock flag of each selected object, so the handle table must still be alive. Objects
// of the walk give way to stock defaults, while stock selections are kept. The device sizes stay
// until SetMetafileDevice accepts new ones.
void PlaybackDc::EndEnumeration() {
    pen_ = pen_->stock ? pen_ : GetStockObject(BLACK_PEN);
    brush_ = brush_->stock ? brush_ : GetStockObject(WHITE_BRUSH);
    font_ = font_->stock ? font_ : GetStockObject(SYSTEM_FONT);
    palette_ = palette_->stock ? palette_ : GetStockObject(DEFAULT_PALETTE);
    saved_.clear();
    restored_.reset();
    attributes_ = DcAttributes{};
}

// Answers for the reference device whatever DC is passed, so the sizes given to SetMetafileDevice
// do not show here. An index without a case gives 0.
int GetDeviceCaps(HDC, int index) {
    using namespace reference_device;
    switch (index) {
        case HORZSIZE: return kHorzSize;
        case VERTSIZE: return kVertSize;
        case HORZRES: return kHorzRes;
        case VERTRES: return kVertRes;
        case BITSPIXEL: return kBitsPixel;
        case PLANES: return kPlanes;
        case ASPECTX: return kAspectX;
        case ASPECTY: return kAspectY;
        case ASPECTXY: return kAspectXY;
        case LOGPIXELSX: return kLogPixelsX;
        case LOGPIXELSY: return kLogPixelsY;
        default: return 0;
    }
}

// Ask for pens with OBJ_PEN: Select keeps both pen kinds in one place, and OBJ_EXTPEN has no case
// here and gives null.
HGDIOBJ GetCurrentObject(HDC dc, int objectType) {
    if (dc == nullptr) return nullptr;
    switch (objectType) {
        case OBJ_PEN: return dc->selectedPen();
        case OBJ_BRUSH: return dc->selectedBrush();
        case OBJ_FONT: return dc->selectedFont();
        case OBJ_PAL: return dc->selectedPalette();
        default: return nullptr;
    }
}

}  // namespace vantrel
