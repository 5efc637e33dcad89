// Raster operations: bitmaps reach the page as images made from their pixels (or their
// JPEG data); blits without a bitmap fill their rectangle with the brush (PATCOPY).
#include "lowering_state.h"
#include "private_comments.h"

#include "dib_layout.h"
#include "resource_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantrel {

namespace {

constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

}  // namespace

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
    return RGB(BYTE(*key >> 16), BYTE(*key >> 8), BYTE(*key));  // 0x00RRGGBB to COLORREF
}

void GdiLowering::PlaceImage(const DibImage& image, const RECTL& box, std::optional<COLORREF> key, bool alpha) {
    ImageBox place;
    mapping_.MapBox(box, place.x, place.y, place.width, place.height);
    place.alpha = OpacityByte(opacity_.fill);
    canvas_.DrawImage(place, image, key, alpha);
}

std::optional<DibImage> GdiLowering::Decode(const emr::Bitmap& bitmap) {
    softMask_.reset();  // a mask is for the bitmap right after it
    std::optional<vntr::FlateColours> flate;  // so are compressed colours
    flate.swap(flateColours_);
    // The pixels one picture may decode are bounded: past the budget the picture stops.
    if (const auto layout = ReadDibLayout(bitmap.info, bitmap.usage)) {
        const std::uint64_t pixels = std::uint64_t(std::abs(std::int64_t(layout->width))) *
                                     std::uint64_t(std::abs(std::int64_t(layout->height)));
        if (pixels <= kMaxBitmapPixels && !budget_.PixelsFit(pixels)) {
            limitReached_ = true;
            return std::nullopt;
        }
    }
    const GdiObject* palette = dc_.selectedPalette();
    auto image = DecodeDib(bitmap.info, bitmap.bits, bitmap.usage, palette != nullptr ? &palette->palette : nullptr);
    if (!image) {
        context_.Warn(WarningKind::PictureDropped);
        return std::nullopt;
    }
    budget_.Decoded(std::uint64_t(image->width) * std::uint64_t(image->height));
    // Colours that came compressed go along when they are exactly this bitmap's.
    if (flate && image->encoded.empty() && flate->width == DWORD(image->width) && flate->height == DWORD(image->height) &&
        FlateHolds(flate->bytes, int(flate->components), *image)) {
        image->flate = std::move(flate->bytes);
        image->flateComponents = int(flate->components);
    }
    return image;
}

void GdiLowering::StretchBlt(const RECTL& destination, const emr::Bitmap& bitmap, DWORD rop) {
    // The mask that came for this bitmap, taken now: it is for this one only.
    std::vector<BYTE> maskAlpha;
    DWORD maskWidth = 0, maskHeight = 0;
    if (softMask_) {
        maskAlpha.swap(softMask_->alpha);
        maskWidth = softMask_->width;
        maskHeight = softMask_->height;
        softMask_.reset();
    }
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) return;  // fills of a reference surface only
    auto image = Decode(bitmap);
    if (!image) return;  // a bitmap that cannot be read is skipped
    if (rop == SRCCOPY) {
        // A JPEG picture keeps its bytes; its mask, when one came, goes with it.
        const bool masked = !maskAlpha.empty() && !image->encoded.empty() && maskWidth == DWORD(image->width) &&
                            maskHeight == DWORD(image->height);
        if (masked) image->sourceAlpha.swap(maskAlpha);
        PlaceImage(*image, destination, std::nullopt, masked);
        return;
    }
    // Other raster operations: a uniform border colour is taken to be the background.
    PlaceImage(*image, destination, CornerKeyColor(*image), false);
}

void GdiLowering::PlgBlt(const RECTL& destination, const emr::Bitmap& bitmap, const POINTL& maskOrigin,
                         const emr::Bitmap* mask) {
    // The parallelogram's rotation and shear are not reproduced: its upright box is used.
    auto image = Decode(bitmap);
    if (!image) return;
    if (mask != nullptr && image->encoded.empty() && ApplyMask(*image, mask->info, mask->bits, maskOrigin.x, maskOrigin.y)) {
        PlaceImage(*image, destination, std::nullopt, true);
        return;
    }
    PlaceImage(*image, destination, std::nullopt, false);
}

void GdiLowering::MaskBlt(const RECTL& destination, const emr::Bitmap& bitmap, DWORD rop, const POINTL& maskOrigin,
                          const emr::Bitmap* mask) {
    if (mask == nullptr) {
        // The foreground operation: index bits 16 to 23 of the quaternary code.
        const DWORD index = (rop >> 16) & 0xFF;
        const DWORD ternary = index == 0xCC ? SRCCOPY : index == 0x00 ? BLACKNESS : index == 0xFF ? WHITENESS
                                                       : index == 0xF0 ? PATCOPY : (index << 16);
        StretchBlt(destination, bitmap, ternary);
        return;
    }
    auto image = Decode(bitmap);
    if (!image || !image->encoded.empty() || !ApplyMask(*image, mask->info, mask->bits, maskOrigin.x, maskOrigin.y))
        return;
    PlaceImage(*image, destination, std::nullopt, true);
}

void GdiLowering::TransparentBlt(const RECTL& destination, const emr::Bitmap& bitmap, COLORREF transparent) {
    auto image = Decode(bitmap);
    if (!image) return;
    PlaceImage(*image, destination, transparent & 0xFFFFFF, false);
}

void GdiLowering::AlphaBlend(const RECTL& destination, const emr::Bitmap& bitmap, DWORD blendFunction) {
    auto image = Decode(bitmap);
    if (!image) return;
    // BLENDFUNCTION: SourceConstantAlpha in byte 2, AlphaFormat (AC_SRC_ALPHA) in byte 3.
    const unsigned constant = (blendFunction >> 16) & 0xFF;
    const bool perPixel = ((blendFunction >> 24) & 0x01) != 0 && !image->sourceAlpha.empty();
    if (!image->encoded.empty() || (!perPixel && constant == 255)) {
        PlaceImage(*image, destination, std::nullopt, false);
        return;
    }
    // Both alphas become the picture's soft mask; per-pixel colours come premultiplied.
    std::vector<std::uint8_t>& rgba = image->rgba;
    for (std::size_t i = 0; 4 * i + 3 < rgba.size(); ++i) {
        const unsigned a = perPixel ? image->sourceAlpha[i] : 255;
        if (perPixel)
            for (int k = 0; k < 3; ++k)
                rgba[4 * i + k] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, rgba[4 * i + k] * 255u / a));
        rgba[4 * i + 3] = static_cast<std::uint8_t>(a * constant / 255);
    }
    PlaceImage(*image, destination, std::nullopt, true);
}

void GdiLowering::PatBlt(const RECTL& box, DWORD rop) {
    if (rop != PATCOPY) return;
    SurfacePath figure = NewFigure();
    figure.AddRectangle(box.left, box.top, box.right, box.bottom);
    PaintFigures(figure, std::nullopt, BrushFill());
}

}  // namespace vantrel
