#include "playback_dc.h"

#include "resource_limits.h"

#include "emf_records.h"
#include "mul_div.h"
#include "reference_device.h"

#include <cmath>

namespace {

constexpr UINT BS_DIBPATTERNPT = 6;
constexpr UINT BS_PATTERN = 3;

// The packed DIB of a record: offBmi, cbBmi, offBits and cbBits stand at fields onward
// (16 for the pattern-brush records, 12 for EMR_EXTCREATEPEN).
std::vector<std::uint8_t> PatternBytes(const ByteReader& r, std::size_t fields) {
    const DWORD offBmi = r.U32At(fields), cbBmi = r.U32At(fields + 4), offBits = r.U32At(fields + 8),
                cbBits = r.U32At(fields + 12);
    std::vector<std::uint8_t> out;
    if (cbBmi == 0 || !r.Fits(offBmi, cbBmi) || !r.Fits(offBits, cbBits)) return out;
    out.assign(r.data() + offBmi, r.data() + offBmi + cbBmi);
    out.insert(out.end(), r.data() + offBits, r.data() + offBits + cbBits);
    return out;
}

}  // namespace

PlaybackDc::PlaybackDc()
    : pen_(GetStockObject(BLACK_PEN)),
      brush_(GetStockObject(WHITE_BRUSH)),
      font_(GetStockObject(SYSTEM_FONT)),
      palette_(GetStockObject(DEFAULT_PALETTE)),
      devicePixels_{reference_device::kHorzRes, reference_device::kVertRes},
      deviceMillimetres_{reference_device::kHorzSize, reference_device::kVertSize} {}

void PlaybackDc::SetMetafileDevice(const SIZEL& pixels, const SIZEL& millimetres) {
    // A header with a zero or negative size cannot define a unit: keep the reference device's.
    if (pixels.cx > 0 && pixels.cy > 0 && millimetres.cx > 0 && millimetres.cy > 0) {
        devicePixels_ = pixels;
        deviceMillimetres_ = millimetres;
    }
}

Affine PlaybackDc::LogicalToDevice() const {
    const DcAttributes& a = attributes_;
    const double sx = a.windowExt.cx != 0 ? double(a.viewportExt.cx) / a.windowExt.cx : 1.0;
    const double sy = a.windowExt.cy != 0 ? double(a.viewportExt.cy) / a.windowExt.cy : 1.0;
    const Affine page = Affine::Translate(-double(a.windowOrg.x), -double(a.windowOrg.y))
                            .Then(Affine::Scale(sx, sy))
                            .Then(Affine::Translate(a.viewportOrg.x, a.viewportOrg.y));
    return a.world.Then(page);
}

void PlaybackDc::SetMapModeInternal(int mode) {
    DcAttributes& a = attributes_;
    // Products in double precision, held in range: the device sizes come from the file.
    const double mmX = deviceMillimetres_.cx, mmY = deviceMillimetres_.cy;
    auto units = [](double millimetres, double perMillimetre) { return ClampToLong(millimetres * perMillimetre); };
    const SIZEL pixels{devicePixels_.cx, ClampToLong(-double(devicePixels_.cy))};
    a.mapMode = mode;
    switch (mode) {
        case MM_TEXT:
            a.windowExt = SIZEL{1, 1};
            a.viewportExt = SIZEL{1, 1};
            break;
        case MM_LOMETRIC:
            a.windowExt = SIZEL{units(mmX, 10), units(mmY, 10)};
            a.viewportExt = pixels;
            break;
        case MM_HIMETRIC:
            a.windowExt = SIZEL{units(mmX, 100), units(mmY, 100)};
            a.viewportExt = pixels;
            break;
        case MM_LOENGLISH:
            a.windowExt = SIZEL{units(mmX, 1000.0 / 254), units(mmY, 1000.0 / 254)};
            a.viewportExt = pixels;
            break;
        case MM_HIENGLISH:
            a.windowExt = SIZEL{units(mmX, 10000.0 / 254), units(mmY, 10000.0 / 254)};
            a.viewportExt = pixels;
            break;
        case MM_TWIPS:
            a.windowExt = SIZEL{units(mmX, 14400.0 / 254), units(mmY, 14400.0 / 254)};
            a.viewportExt = pixels;
            break;
        case MM_ISOTROPIC:
            a.windowExt = SIZEL{units(mmX, 10), units(mmY, 10)};
            a.viewportExt = pixels;
            break;
        case MM_ANISOTROPIC:
            break;
        default:
            a.mapMode = MM_TEXT;
            a.windowExt = SIZEL{1, 1};
            a.viewportExt = SIZEL{1, 1};
            break;
    }
}

void PlaybackDc::FixIsotropic() {
    // MM_ISOTROPIC keeps one unit the same length on both axes: the axis that would be
    // stretched more gives way, keeping its sign.
    DcAttributes& a = attributes_;
    if (a.mapMode != MM_ISOTROPIC || a.windowExt.cx == 0 || a.windowExt.cy == 0) return;
    const double xs = std::fabs(double(a.viewportExt.cx) / a.windowExt.cx);
    const double ys = std::fabs(double(a.viewportExt.cy) / a.windowExt.cy);
    auto withSign = [](double magnitude, LONG sign) {
        const double v = std::round(magnitude);
        return ClampToLong(sign < 0 ? -v : v);
    };
    if (xs < ys)
        a.viewportExt.cy = withSign(std::fabs(double(a.windowExt.cy)) * xs, a.viewportExt.cy);
    else if (ys < xs)
        a.viewportExt.cx = withSign(std::fabs(double(a.windowExt.cx)) * ys, a.viewportExt.cx);
}

bool PlaybackDc::PlayMapping(const EmfRecord& record) {
    const ByteReader& r = record.bytes;
    DcAttributes& a = attributes_;
    const bool scalable = a.mapMode == MM_ISOTROPIC || a.mapMode == MM_ANISOTROPIC;
    switch (record.iType) {
        case EMR_SETMAPMODE:
            if (!r.Fits(0, 12)) return false;
            SetMapModeInternal(r.I32At(8));
            return true;
        case EMR_SETWINDOWEXTEX:
        case EMR_SETVIEWPORTEXTEX: {
            if (!r.Fits(0, 16)) return false;
            const SIZEL size{r.I32At(8), r.I32At(12)};
            if (!scalable || size.cx == 0 || size.cy == 0) return false;
            (record.iType == EMR_SETWINDOWEXTEX ? a.windowExt : a.viewportExt) = size;
            FixIsotropic();
            return true;
        }
        case EMR_SETWINDOWORGEX:
            if (!r.Fits(0, 16)) return false;
            a.windowOrg = POINTL{r.I32At(8), r.I32At(12)};
            return true;
        case EMR_SETVIEWPORTORGEX:
            if (!r.Fits(0, 16)) return false;
            a.viewportOrg = POINTL{r.I32At(8), r.I32At(12)};
            return true;
        case EMR_SCALEWINDOWEXTEX:
        case EMR_SCALEVIEWPORTEXTEX: {
            if (!r.Fits(0, 24)) return false;
            const LONG xNum = r.I32At(8), xDenom = r.I32At(12), yNum = r.I32At(16), yDenom = r.I32At(20);
            if (!scalable || xDenom == 0 || yDenom == 0) return false;
            SIZEL& ext = record.iType == EMR_SCALEWINDOWEXTEX ? a.windowExt : a.viewportExt;
            const SIZEL scaled{MulDiv(ext.cx, xNum, xDenom), MulDiv(ext.cy, yNum, yDenom)};
            if (scaled.cx == 0 || scaled.cy == 0) return false;
            ext = scaled;
            FixIsotropic();
            return true;
        }
        case EMR_SETWORLDTRANSFORM: {
            if (!r.Fits(0, 32)) return false;
            ByteReader fields = r.Sub(8, 24);
            const XFORM x{fields.F32(), fields.F32(), fields.F32(), fields.F32(), fields.F32(), fields.F32()};
            const Affine m = AffineOf(x);
            if (!m.Invertible()) return false;  // GDI refuses a transform it cannot undo
            a.world = m;
            return true;
        }
        case EMR_MODIFYWORLDTRANSFORM: {
            if (!r.Fits(0, 36)) return false;
            ByteReader fields = r.Sub(8, 24);
            const XFORM x{fields.F32(), fields.F32(), fields.F32(), fields.F32(), fields.F32(), fields.F32()};
            const Affine m = AffineOf(x);
            switch (r.U32At(32)) {
                case 1: a.world = Affine{}; return true;  // MWT_IDENTITY
                case 2: {                                  // MWT_LEFTMULTIPLY: the new one acts first
                    const Affine w = m.Then(a.world);
                    if (!w.Invertible()) return false;
                    a.world = w;
                    return true;
                }
                case 3: {  // MWT_RIGHTMULTIPLY
                    const Affine w = a.world.Then(m);
                    if (!w.Invertible()) return false;
                    a.world = w;
                    return true;
                }
                case 4:  // MWT_SET
                    if (!m.Invertible()) return false;
                    a.world = m;
                    return true;
                default: return false;
            }
        }
        case EMR_MOVETOEX:
            if (!r.Fits(0, 16)) return false;
            a.currentPosition = POINTL{r.I32At(8), r.I32At(12)};
            return true;
        case EMR_SETTEXTALIGN:
            if (!r.Fits(0, 12)) return false;
            a.textAlign = r.U32At(8);
            return true;
        case EMR_SETBKMODE:
            if (!r.Fits(0, 12)) return false;
            a.bkMode = r.I32At(8);
            return true;
        case EMR_SETBKCOLOR:
            if (!r.Fits(0, 12)) return false;
            a.bkColor = r.U32At(8) & 0xFFFFFF;
            return true;
        case EMR_SETTEXTCOLOR:
            if (!r.Fits(0, 12)) return false;
            a.textColor = r.U32At(8) & 0xFFFFFF;
            return true;
        case EMR_SETPOLYFILLMODE:
            if (!r.Fits(0, 12)) return false;
            a.polyFillMode = r.I32At(8);
            return true;
        case EMR_SETROP2:
            if (!r.Fits(0, 12)) return false;
            a.rop2 = r.I32At(8);
            return true;
        case EMR_SETSTRETCHBLTMODE:
            if (!r.Fits(0, 12)) return false;
            a.stretchMode = r.I32At(8);
            return true;
        case EMR_SETARCDIRECTION:
            if (!r.Fits(0, 12)) return false;
            a.arcDirection = r.I32At(8);
            return true;
        case EMR_SETMITERLIMIT:
            if (!r.Fits(0, 12)) return false;
            a.miterLimit = r.Sub(8, 4).F32();
            return true;
        case EMR_SETBRUSHORGEX:
            if (!r.Fits(0, 16)) return false;
            a.brushOrg = POINTL{r.I32At(8), r.I32At(12)};
            return true;
        default:
            return true;  // records that change nothing this DC keeps
    }
}

GdiObject* PlaybackDc::ObjectAt(HANDLETABLE& table, DWORD index, UINT handleCount) {
    if (index == 0 || index >= handleCount || index >= table.objectHandle.size()) return nullptr;
    return table.objectHandle[index].get();
}

void PlaybackDc::Forget(HGDIOBJ object) {
    // A selected object that goes away leaves the stock default selected, never a dangling handle.
    if (object == nullptr) return;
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
    for (SavedState& s : saved_) reset(s.selection);
}

bool PlaybackDc::StoreObject(HANDLETABLE& table, DWORD index, UINT handleCount, GdiObject object) {
    if (index == 0 || index >= handleCount || index >= table.objectHandle.size()) return false;
    Forget(table.objectHandle[index].get());
    table.objectHandle[index] = std::make_unique<GdiObject>(std::move(object));
    return true;
}

bool PlaybackDc::Select(HGDIOBJ object) {
    switch (GetObjectType(object)) {
        case OBJ_PEN:
        case OBJ_EXTPEN: pen_ = object; return true;
        case OBJ_BRUSH: brush_ = object; return true;
        case OBJ_FONT: font_ = object; return true;
        default: return false;  // palettes go through SelectPalette
    }
}

bool PlaybackDc::Play(HANDLETABLE& table, const EmfRecord& record, UINT handleCount) {
    const ByteReader& r = record.bytes;
    switch (record.iType) {
        case EMR_CREATEPEN: {
            if (!r.Fits(0, 28)) return false;
            GdiObject pen;
            pen.type = OBJ_PEN;
            pen.pen.lopnStyle = r.U32At(12);
            pen.pen.lopnWidth = POINTL{r.I32At(16), r.I32At(20)};
            pen.pen.lopnColor = r.U32At(24);
            return StoreObject(table, r.U32At(8), handleCount, std::move(pen));
        }
        case EMR_EXTCREATEPEN: {
            if (!r.Fits(0, 52)) return false;
            GdiObject pen;
            pen.type = OBJ_EXTPEN;
            pen.pen.lopnStyle = r.U32At(28);
            pen.pen.lopnWidth = POINTL{static_cast<LONG>(r.U32At(32)), 0};
            pen.brush.lbStyle = r.U32At(36);
            pen.brush.lbColor = r.U32At(40);
            pen.brush.lbHatch = r.U32At(44);
            pen.pen.lopnColor = pen.brush.lbColor;
            const DWORD entries = r.U32At(48);
            if (!r.FitsArray(52, entries, 4)) return false;
            for (DWORD i = 0; i < entries; ++i) pen.penStyleEntries.push_back(r.U32At(52 + 4 * i));
            if (pen.brush.lbStyle == BS_DIBPATTERNPT || pen.brush.lbStyle == BS_PATTERN)
                pen.pattern = PatternBytes(r, 12);
            return StoreObject(table, r.U32At(8), handleCount, std::move(pen));
        }
        case EMR_CREATEBRUSHINDIRECT: {
            if (!r.Fits(0, 24)) return false;
            GdiObject brush;
            brush.type = OBJ_BRUSH;
            brush.brush.lbStyle = r.U32At(12);
            brush.brush.lbColor = r.U32At(16);
            brush.brush.lbHatch = r.U32At(20);
            return StoreObject(table, r.U32At(8), handleCount, std::move(brush));
        }
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: {
            if (!r.Fits(0, 32)) return false;
            GdiObject brush;
            brush.type = OBJ_BRUSH;
            brush.brush.lbStyle = record.iType == EMR_CREATEMONOBRUSH ? BS_PATTERN : BS_DIBPATTERNPT;
            brush.patternUsage = r.U32At(12);
            brush.monochromePattern = record.iType == EMR_CREATEMONOBRUSH;
            brush.pattern = PatternBytes(r, 16);
            return StoreObject(table, r.U32At(8), handleCount, std::move(brush));
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            if (!r.Fits(0, 12 + 92)) return false;
            GdiObject font;
            font.type = OBJ_FONT;
            LOGFONTW& f = font.font;
            f.lfHeight = r.I32At(12);
            f.lfWidth = r.I32At(16);
            f.lfEscapement = r.I32At(20);
            f.lfOrientation = r.I32At(24);
            f.lfWeight = r.I32At(28);
            f.lfItalic = r.U8At(32);
            f.lfUnderline = r.U8At(33);
            f.lfStrikeOut = r.U8At(34);
            f.lfCharSet = r.U8At(35);
            f.lfOutPrecision = r.U8At(36);
            f.lfClipPrecision = r.U8At(37);
            f.lfQuality = r.U8At(38);
            f.lfPitchAndFamily = r.U8At(39);
            for (int i = 0; i < LF_FACESIZE; ++i) f.lfFaceName[i] = r.U16At(40 + 2 * i);
            f.lfFaceName[LF_FACESIZE - 1] = 0;
            return StoreObject(table, r.U32At(8), handleCount, std::move(font));
        }
        case EMR_CREATEPALETTE: {
            if (!r.Fits(0, 16)) return false;
            const WORD count = r.U16At(14);
            if (!r.FitsArray(16, count, 4)) return false;
            GdiObject palette;
            palette.type = OBJ_PAL;
            for (WORD i = 0; i < count; ++i)
                palette.palette.push_back(PALETTEENTRY{r.U8At(16 + 4 * i), r.U8At(17 + 4 * i),
                                                       r.U8At(18 + 4 * i), r.U8At(19 + 4 * i)});
            return StoreObject(table, r.U32At(8), handleCount, std::move(palette));
        }
        case EMR_SETPALETTEENTRIES: {
            if (!r.Fits(0, 20)) return false;
            GdiObject* palette = ObjectAt(table, r.U32At(8), handleCount);
            const DWORD start = r.U32At(12), count = r.U32At(16);
            if (palette == nullptr || palette->type != OBJ_PAL || !r.FitsArray(20, count, 4)) return false;
            for (DWORD i = 0; i < count && std::size_t(start) + i < palette->palette.size(); ++i)
                palette->palette[start + i] = PALETTEENTRY{r.U8At(20 + 4 * i), r.U8At(21 + 4 * i),
                                                           r.U8At(22 + 4 * i), r.U8At(23 + 4 * i)};
            return true;
        }
        case EMR_RESIZEPALETTE: {
            if (!r.Fits(0, 16)) return false;
            GdiObject* palette = ObjectAt(table, r.U32At(8), handleCount);
            const DWORD count = r.U32At(12);
            if (palette == nullptr || palette->type != OBJ_PAL || count > 1024) return false;
            palette->palette.resize(count);
            return true;
        }
        case EMR_SELECTOBJECT: {
            if (!r.Fits(0, 12)) return false;
            const DWORD index = r.U32At(8);
            HGDIOBJ object = (index & ENHMETA_STOCK_OBJECT)
                                 ? GetStockObject(static_cast<int>(index & ~ENHMETA_STOCK_OBJECT))
                                 : ObjectAt(table, index, handleCount);
            return Select(object);
        }
        case EMR_SELECTPALETTE: {
            if (!r.Fits(0, 12)) return false;
            const DWORD index = r.U32At(8);
            HGDIOBJ object = (index & ENHMETA_STOCK_OBJECT)
                                 ? GetStockObject(static_cast<int>(index & ~ENHMETA_STOCK_OBJECT))
                                 : ObjectAt(table, index, handleCount);
            if (GetObjectType(object) != OBJ_PAL) return false;
            palette_ = object;
            return true;
        }
        case EMR_DELETEOBJECT: {
            if (!r.Fits(0, 12)) return false;
            const DWORD index = r.U32At(8);
            if (ObjectAt(table, index, handleCount) == nullptr) return false;
            Forget(table.objectHandle[index].get());
            table.objectHandle[index].reset();
            return true;
        }
        case EMR_SAVEDC:
            if (saved_.size() >= std::size_t(kMaxSavedStates)) return false;
            saved_.push_back(SavedState{Selection{pen_, brush_, font_, palette_}, attributes_});
            return true;
        case EMR_RESTOREDC: {
            if (!r.Fits(0, 12)) return false;
            const LONG relative = r.I32At(8);
            // Only negative values are valid in a metafile: -1 is the newest saved state.
            if (relative >= 0 || std::size_t(-std::int64_t(relative)) > saved_.size()) return false;
            const std::size_t keep = saved_.size() - std::size_t(-std::int64_t(relative));
            const SavedState s = saved_[keep];
            saved_.resize(keep);
            pen_ = s.selection.pen;
            brush_ = s.selection.brush;
            font_ = s.selection.font;
            palette_ = s.selection.palette;
            attributes_ = s.attributes;
            return true;
        }
        default:
            return PlayMapping(record);
    }
}

void PlaybackDc::EndEnumeration() {
    pen_ = pen_->stock ? pen_ : GetStockObject(BLACK_PEN);
    brush_ = brush_->stock ? brush_ : GetStockObject(WHITE_BRUSH);
    font_ = font_->stock ? font_ : GetStockObject(SYSTEM_FONT);
    palette_ = palette_->stock ? palette_ : GetStockObject(DEFAULT_PALETTE);
    saved_.clear();
    attributes_ = DcAttributes{};
}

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
