/*
 * Passes drawing on to a target canvas after folding each opacity into the colour itself, as if
 * white paper lay behind. Strokes, fills and text go through OverWhite and leave with alpha 255,
 * while pictures are blended pixel by pixel. Styles, runs and boxes are changed in copies, so the
 * caller's objects stay as they were.
 */
#include "opaque_canvas.h"

#include "dib_image.h"

namespace vantrel {

COLORREF OpaqueCanvas::OverWhite(COLORREF color, std::uint8_t alpha) {
    // Adding 127 rounds to the nearest value: channel 0 at alpha 128 gives (0 + 255 * 127 + 127) /
    // 255 = 127. At alpha 255 the channel comes back unchanged.
    auto mix = [alpha](unsigned channel) { return (channel * alpha + 255u * (255u - alpha) + 127u) / 255u; };
    return COLORREF(mix(color & 0xFF) | (mix((color >> 8) & 0xFF) << 8) | (mix((color >> 16) & 0xFF) << 16));
}

void OpaqueCanvas::PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) {
    std::optional<StrokeStyle> opaqueStroke;
    std::optional<FillStyle> opaqueFill;
    if (stroke != nullptr) {
        opaqueStroke = *stroke;
        opaqueStroke->color = OverWhite(stroke->color, stroke->alpha);
        opaqueStroke->alpha = 255;
    }
    if (fill != nullptr) {
        opaqueFill = *fill;
        opaqueFill->color = OverWhite(fill->color, fill->alpha);
        opaqueFill->background = OverWhite(fill->background, fill->alpha);
        opaqueFill->alpha = 255;
    }
    target_.PaintPath(path, opaqueStroke ? &*opaqueStroke : nullptr, opaqueFill ? &*opaqueFill : nullptr, evenOdd);
}

void OpaqueCanvas::InvertPath(const PagePath& path) {
    FillStyle black;
    target_.PaintPath(path, nullptr, &black, false);
}

void OpaqueCanvas::DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                             bool keepAlpha) {
    ImageBox opaqueBox = box;
    opaqueBox.alpha = 255;
    // A JPEG keeps its bytes: drawn as it is, without its mask or its opacity.
    if (!image.encoded.empty() || (!keepAlpha && box.alpha == 255)) {
        target_.DrawImage(opaqueBox, image, key, false);
        return;
    }
    DibImage flat;
    flat.width = image.width;
    flat.height = image.height;
    flat.rgba = image.rgba;
    // A trailing group of fewer than four bytes is left alone.
    for (std::size_t i = 0; i + 3 < flat.rgba.size(); i += 4) {
        // The pixel's own alpha and the box's multiply, rounded down: 128 and 128 give 64. Without
        // keepAlpha the fourth byte is ignored and the box's alpha stands alone.
        const unsigned a = (keepAlpha ? flat.rgba[i + 3] : 255u) * box.alpha / 255u;
        for (int c = 0; c < 3; ++c) flat.rgba[i + c] = std::uint8_t((flat.rgba[i + c] * a + 255u * (255u - a) + 127u) / 255u);
        flat.rgba[i + 3] = 255;
    }
    target_.DrawImage(opaqueBox, flat, key, false);
}

void OpaqueCanvas::DrawGlyphs(const GlyphRun& run) {
    if (run.alpha == 255) return target_.DrawGlyphs(run);
    GlyphRun opaque = run;
    opaque.color = OverWhite(run.color, run.alpha);
    opaque.alpha = 255;
    target_.DrawGlyphs(opaque);
}

void OpaqueCanvas::DrawShaped(const ShapedRun& run) {
    ShapedRun opaque = run;
    opaque.color = OverWhite(run.color, run.alpha);
    opaque.alpha = 255;
    target_.DrawShaped(opaque);
}

}  // namespace vantrel
