// Blit records: a bitmap goes to the device with its source and destination rectangles;
// a blit without a bitmap is a pattern fill.
#include "emf_record_player.h"

namespace {

// Takes six floats in turn from a reader over the 24 bytes at the offset. The braced list
// evaluates left to right, so the file order lands in the fields eM11, eM12, eM21, eM22, eDx, eDy.
XFORM ReadXform(const ByteReader& r, std::size_t at) {
    ByteReader f = r.Sub(at, 24);
    return XFORM{f.F32(), f.F32(), f.F32(), f.F32(), f.F32(), f.F32()};
}

// A rectangle from origin and size; a size that would run past the coordinate range stops at its end.
RECT Box(LONG x, LONG y, LONG cx, LONG cy) {
    // The sums are made in double because LONG addition could overflow: x = 2147483000 with cx =
    // 1000 gives 2147484000, which becomes 2147483647. A negative size is kept and leaves right
    // below left.
    return RECT{x, y, ClampToLong(double(x) + cx), ClampToLong(double(y) + cy)};
}

}  // namespace

// EMR_BITBLT, EMR_STRETCHBLT and EMR_MASKBLT share their first fields; the stretch record
// has its own source size, the mask record a mask bitmap. Without a bitmap: a pattern fill.
void EmfRecordPlayer::Blit(DWORD type) {
    // The stretch record adds the source size at 100 and 104. The mask record instead has the
    // mask's origin there, its usage at 108 and its offsets up to 128. This one length check
    // covers the fixed fields read below.
    const std::size_t fixed = type == EMR_BITBLT ? 100 : type == EMR_STRETCHBLT ? 108 : 128;
    if (!Has(fixed)) return;
    const ByteReader& r = Record();
    const RECT dest = Box(r.I32At(24), r.I32At(28), r.I32At(32), r.I32At(36));
    const DWORD rop = r.U32At(40);
    const XFORM xform = ReadXform(r, 52);
    bool present = false;
    auto bitmap = Bitmap(84, 92, present);
    // An absent bitmap and an unusable one are different cases: the first is a pattern fill, the
    // second draws nothing. The flag has to be tested before the bitmap itself.
    if (!present) {
        device_->PatBlt(&dest, rop, &xform);
        return;
    }
    if (!bitmap) return;
    // Without a source size of its own, the source takes the destination's width and height.
    // Offset 100 can't be read for the other types: it is past the fixed part of a bit blit and
    // holds the mask origin in a mask blit.
    const RECT src = type == EMR_STRETCHBLT ? Box(r.I32At(44), r.I32At(48), r.I32At(100), r.I32At(104))
                                            : Box(r.I32At(44), r.I32At(48), r.I32At(32), r.I32At(36));
    if (type != EMR_MASKBLT) {
        device_->StretchDIBits(&dest, &src, *bitmap, r.U32At(80), rop, &xform);
        return;
    }
    bool maskPresent = false;
    auto mask = Bitmap(112, 120, maskPresent);
    // A mask that is there but can't be used drops the blit, which would otherwise paint the
    // masked-out pixels too. No mask at all is valid and goes on as null.
    if (maskPresent && !mask) return;
    device_->MaskBlt(&dest, &src, *bitmap, r.U32At(80), rop, &xform, r.U32At(76), r.I32At(100), r.I32At(104),
                     mask ? &*mask : nullptr, r.U32At(108));
}

int EmfRecordPlayer::Handle_BITBLT() {
    Start(false);
    Blit(EMR_BITBLT);
    return 0;
}

int EmfRecordPlayer::Handle_STRETCHBLT() {
    Start(false);
    Blit(EMR_STRETCHBLT);
    return 0;
}

int EmfRecordPlayer::Handle_MASKBLT() {
    Start(false);
    Blit(EMR_MASKBLT);
    return 0;
}

int EmfRecordPlayer::Handle_PLGBLT() {
    Start(false);
    if (!Has(140)) return 0;
    const ByteReader& r = Record();
    bool present = false;
    auto bitmap = Bitmap(96, 104, present);
    // There is no pattern-fill case here, so an absent bitmap and an unusable one end the same
    // way.
    if (!bitmap) return 0;
    bool maskPresent = false;
    auto mask = Bitmap(124, 132, maskPresent);
    if (maskPresent && !mask) return 0;
    // In GDI's order these are where the source's upper-left, upper-right and lower-left corners
    // go; the fourth corner follows from them.
    const POINTL corners[3] = {{r.I32At(24), r.I32At(28)}, {r.I32At(32), r.I32At(36)}, {r.I32At(40), r.I32At(44)}};
    const RECT src = Box(r.I32At(48), r.I32At(52), r.I32At(56), r.I32At(60));
    const XFORM xform = ReadXform(r, 64);
    device_->PlgBlt(corners, &src, *bitmap, r.U32At(92), &xform, r.U32At(88), r.I32At(112), r.I32At(116),
                    mask ? &*mask : nullptr, r.U32At(120));
    return 0;
}

int EmfRecordPlayer::Handle_SETDIBITSTODEVICE() {
    Start(false);
    if (!Has(76)) return 0;
    const ByteReader& r = Record();
    const LONG cxSrc = r.I32At(40), cySrc = r.I32At(44);
    // One size serves both rectangles, so the bitmap is placed without scaling in logical units.
    const RECT dest = Box(r.I32At(24), r.I32At(28), cxSrc, cySrc);
    bool present = false;
    auto bitmap = Bitmap(48, 56, present);
    if (!present) {
        device_->PatBlt(&dest, SRCCOPY, nullptr);
        return 0;
    }
    if (!bitmap) return 0;
    const RECT src = Box(r.I32At(32), r.I32At(36), cxSrc, cySrc);
    // The record has no raster operation and no source transform, hence the fixed SRCCOPY and the
    // null.
    device_->StretchDIBits(&dest, &src, *bitmap, r.U32At(64), SRCCOPY, nullptr);
    return 0;
}

int EmfRecordPlayer::Handle_STRETCHDIBITS() {
    Start(false);
    if (!Has(80)) return 0;
    const ByteReader& r = Record();
    // The destination's size is at the end of the fixed part, far from its origin at 24; the size
    // at 40 and 44 is the source's.
    const RECT dest = Box(r.I32At(24), r.I32At(28), r.I32At(72), r.I32At(76));
    const DWORD rop = r.U32At(68);
    bool present = false;
    auto bitmap = Bitmap(48, 56, present);
    if (!present) {
        device_->PatBlt(&dest, rop, nullptr);
        return 0;
    }
    if (!bitmap) return 0;
    const RECT src = Box(r.I32At(32), r.I32At(36), r.I32At(40), r.I32At(44));
    device_->StretchDIBits(&dest, &src, *bitmap, r.U32At(64), rop, nullptr);
    return 0;
}

// EMR_ALPHABLEND and EMR_TRANSPARENTBLT share their layout; without a bitmap they do nothing.
template <typename Call>
void EmfRecordPlayer::BlendBlit(Call call) {
    if (!Has(108)) return;
    const ByteReader& r = Record();
    bool present = false;
    auto bitmap = Bitmap(84, 92, present);
    if (!bitmap) return;
    const RECT dest = Box(r.I32At(24), r.I32At(28), r.I32At(32), r.I32At(36));
    const RECT src = Box(r.I32At(44), r.I32At(48), r.I32At(100), r.I32At(104));
    const XFORM xform = ReadXform(r, 52);
    // The value at 40 is passed on undecoded, because its meaning depends on the record: a blend
    // function for one caller, a transparent colour for the other.
    call(dest, src, *bitmap, r.U32At(80), r.U32At(40), xform, r.U32At(76));
}

int EmfRecordPlayer::Handle_ALPHABLEND() {
    Start(false);
    BlendBlit([this](const RECT& d, const RECT& s, const DibSource& b, UINT usage, DWORD blend, const XFORM& x,
                     COLORREF background) { device_->AlphaBlend(&d, &s, b, usage, blend, &x, background); });
    return 0;
}

int EmfRecordPlayer::Handle_TRANSPARENTBLT() {
    Start(false);
    BlendBlit([this](const RECT& d, const RECT& s, const DibSource& b, UINT usage, DWORD colour, const XFORM& x,
                     COLORREF background) { device_->TransparentBlt(&d, &s, b, usage, colour, &x, background); });
    return 0;
}
