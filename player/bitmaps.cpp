// Raster operations: bitmaps reach the page as images the page writer makes from their
// pixels (or their JPEG data); solid rectangles of the brush (PATCOPY) as filled polygons.
#include "pdf_render_device.h"

#include "dib_image.h"
#include "pdf_page_writer.h"
#include "dib_layout.h"
#include "resource_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// StretchDIBits compares whole operation codes, so the low word has to be part of these constants.
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

}  // namespace

// Looks for a colour shared by at least three of the four corners, so one corner covered by the
// drawing does not hide the background. Two corners against two give no key, and neither does an
// image without rgba pixels.
std::optional<COLORREF> CornerKeyColor(const DibImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.rgba.empty()) return std::nullopt;
    const int w = image.width - 1, h = image.height - 1;
    const std::uint32_t tl = image.Pixel(0, 0), bl = image.Pixel(0, h), tr = image.Pixel(w, 0), br = image.Pixel(w, h);
    std::optional<std::uint32_t> key;
    if (tl == bl && bl == tr)
        key = tl;
    else if (bl == tr && tr == br)
        key = bl;
    else if (tl == tr && tr == br)
        key = tl;
    else if (bl == tl && tl == br)
        key = bl;
    if (!key) return std::nullopt;
    // The red and blue bytes change places: 0x00FF8000 becomes 0x000080FF. The casts to BYTE drop
    // the top byte.
    return RGB(BYTE(*key >> 16), BYTE(*key >> 8), BYTE(*key));  // 0x00RRGGBB to COLORREF
}

void PdfRenderDevice::PlaceImage(const DibImage& image, const RECTL& box, std::optional<COLORREF> key, bool alpha) {
    if (!Painting()) return;
    double x, y, width, height;
    mapping().MapImageRect(box, x, y, width, height);
    // The key is passed as a pointer into this function's own parameter, so it is valid only
    // during the call.
    state_.pageWriter->DrawPixels(x, y, width, height, image, key ? &*key : nullptr, alpha);
}

std::optional<DibImage> PdfRenderDevice::Decode(const DibSource& bitmap, UINT usage) {
    // The pixels one picture may decode are bounded: past the budget the picture stops.
    if (const auto layout = ReadDibLayout(bitmap.info, usage)) {
        // Widened before abs because a DIB height may be negative, and the most negative 32-bit
        // value has no positive 32-bit counterpart. The product of two such sizes still fits in 64
        // bits.
        const std::uint64_t pixels = std::uint64_t(std::abs(std::int64_t(layout->width))) *
                                     std::uint64_t(std::abs(std::int64_t(layout->height)));
        // With a budget of 100 and 70 used, a bitmap of 30 passes and one of 40 stops the picture.
        // A bitmap above kMaxBitmapPixels by itself does not set the limit flag but goes on to
        // DecodeDib.
        if (pixels <= kMaxBitmapPixels && decodedPixels_ + pixels > kMaxPicturePixels) {
            limitReached_ = true;
            return std::nullopt;
        }
    }
    const GdiObject* palette = state_.stateDc != nullptr ? state_.stateDc->selectedPalette() : nullptr;
    auto image = DecodeDib(bitmap.info, bitmap.bits, usage, palette != nullptr ? &palette->palette : nullptr);
    if (!image) {
        if (state_.pageWriter != nullptr) state_.pageWriter->Warn(WarningKind::PictureDropped);
        return std::nullopt;
    }
    // Counted only after success and from the decoded size, so a bitmap that fails uses none of
    // the budget.
    decodedPixels_ += std::uint64_t(image->width) * std::uint64_t(image->height);
    return image;
}

void PdfRenderDevice::StretchDIBits(const RECT* destination, const RECT*, const DibSource& bitmap, UINT usage, DWORD rop,
                                    const XFORM*) {
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) return;  // reference-surface fills only
    auto image = Decode(bitmap, usage);
    if (!image) return;  // a bitmap that does not fit its record is skipped
    if (rop == SRCCOPY) {
        PlaceImage(*image, *destination, std::nullopt, false);
        return;
    }
    // Other raster operations: a uniform border colour is taken to be the background.
    keyColor_ = CornerKeyColor(*image);
    // When the corners gave no key, this draws the image opaque, just as SRCCOPY does.
    PlaceImage(*image, *destination, keyColor_, false);
}

void PdfRenderDevice::PlgBlt(const POINTL* corners, const RECT*, const DibSource& bitmap, UINT usage, const XFORM*,
                             COLORREF, LONG maskX, LONG maskY, const DibSource* mask, UINT) {
    // The parallelogram's rotation and shear are not reproduced: its upright box is used.
    // left P0.x, top P0.y, width P1.x − P0.x, height P2.y − P0.y
    const RECTL box{corners[0].x, corners[0].y, corners[1].x, corners[2].y};
    // For corners (10,20), (110,20) and (10,70) the box is left 10, top 20, right 110, bottom 70.
    auto image = Decode(bitmap, usage);
    if (!image) return;
    // The order matters: ApplyMask changes the image, and is tried only on one that is not held in
    // encoded form. If there is no mask or it cannot be applied, the bitmap is drawn whole.
    if (mask != nullptr && image->encoded.empty() && ApplyMask(*image, mask->info, mask->bits, maskX, maskY)) {
        PlaceImage(*image, box, std::nullopt, true);
        return;
    }
    PlaceImage(*image, box, std::nullopt, false);
}

void PdfRenderDevice::MaskBlt(const RECT* destination, const RECT* source, const DibSource& bitmap, UINT usage, DWORD rop,
                              const XFORM* sourceTransform, COLORREF, LONG maskX, LONG maskY, const DibSource* mask,
                              UINT) {
    if (mask == nullptr) {
        // The foreground operation: index bits 16 to 23 of the quaternary code.
        const DWORD index = (rop >> 16) & 0xFF;
        // StretchDIBits tests for full codes, so the four it knows are restored with their low
        // words. 0xAACC0020 has index 0xCC and becomes SRCCOPY; an index of 0x5A becomes
        // 0x005A0000, matches none of them and takes the key colour path.
        const DWORD ternary = index == 0xCC ? SRCCOPY : index == 0x00 ? BLACKNESS : index == 0xFF ? WHITENESS
                                                       : index == 0xF0 ? PATCOPY : (index << 16);
        StretchDIBits(destination, source, bitmap, usage, ternary, sourceTransform);
        return;
    }
    auto image = Decode(bitmap, usage);
    // Unlike PlgBlt, a mask that cannot be applied means nothing is drawn.
    if (!image || !image->encoded.empty() || !ApplyMask(*image, mask->info, mask->bits, maskX, maskY)) return;
    PlaceImage(*image, *destination, std::nullopt, true);
}

void PdfRenderDevice::TransparentBlt(const RECT* destination, const RECT*, const DibSource& bitmap, UINT usage,
                                     COLORREF transparent, const XFORM*, COLORREF) {
    auto image = Decode(bitmap, usage);
    if (!image) return;
    // Strips the flag byte of the COLORREF, leaving the plain colour to compare: 0x020000FF
    // becomes 0x0000FF.
    PlaceImage(*image, *destination, transparent & 0xFFFFFF, false);
}

void PdfRenderDevice::AlphaBlend(const RECT* destination, const RECT*, const DibSource& bitmap, UINT usage,
                                 DWORD blendFunction, const XFORM*, COLORREF) {
    auto image = Decode(bitmap, usage);
    if (!image) return;
    // BLENDFUNCTION: SourceConstantAlpha in byte 2, AlphaFormat (AC_SRC_ALPHA) in byte 3.
    const unsigned constant = (blendFunction >> 16) & 0xFF;
    const bool perPixel = ((blendFunction >> 24) & 0x01) != 0 && !image->sourceAlpha.empty();
    // Full constant alpha without per-pixel alpha changes nothing, so the image goes out without a
    // soft mask. An encoded image also leaves here, before the loop that rewrites pixels.
    if (!image->encoded.empty() || (!perPixel && constant == 255)) {
        PlaceImage(*image, *destination, std::nullopt, false);
        return;
    }
    // Both alphas become the picture's soft mask; per-pixel colours come premultiplied.
    std::vector<std::uint8_t>& rgba = image->rgba;
    // sourceAlpha is indexed in step with rgba, so it must hold one entry per pixel when perPixel
    // is set.
    for (std::size_t i = 0; 4 * i + 3 < rgba.size(); ++i) {
        const unsigned a = perPixel ? image->sourceAlpha[i] : 255;
        // Undoes the premultiplication: a colour of 64 at alpha 128 becomes 64 * 255 / 128 = 127.
        // Alpha 0 is kept out of the division, and min holds colours larger than their alpha to
        // 255.
        if (perPixel)
            for (int k = 0; k < 3; ++k)
                rgba[4 * i + k] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, rgba[4 * i + k] * 255u / a));
        // The two alphas multiply: 128 with a constant of 128 gives 128 * 128 / 255 = 64.
        rgba[4 * i + 3] = static_cast<std::uint8_t>(a * constant / 255);
    }
    PlaceImage(*image, *destination, std::nullopt, true);
}

void PdfRenderDevice::SetPixelV(LONG x, LONG y, COLORREF color) {
    // One device pixel in the colour.
    if (!Painting()) return;
    double x0, y0, x1, y1;
    mapping().MapExact(x, y, x0, y0);
    mapping().MapDevice(0, 0, x1, y1);
    double px, py;
    mapping().MapDevice(1, 1, px, py);
    // The mapped distance between device points (0,0) and (1,1) is the size of one pixel on the
    // page; fabs is needed because an axis may run the other way.
    const double w = std::fabs(px - x1), h = std::fabs(py - y1);
    PagePath path;
    path.MoveTo(x0, y0);
    path.LineTo(x0 + w, y0);
    path.LineTo(x0 + w, y0 + h);
    path.LineTo(x0, y0 + h);
    path.Close();
    FillStyle fill;
    fill.color = MapColor(color);
    state_.pageWriter->PaintPath(path, nullptr, &fill, false);
}

void PdfRenderDevice::PatBlt(const RECT* box, DWORD rop, const XFORM*) {
    if (rop != PATCOPY || !HasBrush() || !Painting()) return;
    const double cx[4] = {double(box->left), double(box->right), double(box->right), double(box->left)};
    const double cy[4] = {double(box->top), double(box->top), double(box->bottom), double(box->bottom)};
    double xs[4], ys[4];
    // Each corner is mapped separately, so a mapping that turns or slants the box is followed,
    // which two opposite corners could not show.
    for (int i = 0; i < 4; ++i) mapping().MapExact(cx[i], cy[i], xs[i], ys[i]);
    state_.pageWriter->FillPolygon(xs, ys, 4);
}
