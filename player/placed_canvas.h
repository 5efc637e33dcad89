// A canvas that places one picture inside another: what it is given (in the inner
// picture's page space) goes through an affine map onto the canvas underneath, and is
// clipped to the place the outer picture gave it. A clip the inner picture sets is met
// with the place's; "no clip" is the place.
//
// Lengths (pen widths, dashes, glyph sizes, tile scales) are scaled by the map, except
// hairlines, which stay a device pixel wide; an image
// turned or mirrored by it is given with the map of its corners.
#pragma once

#include "affine.h"
#include "canvas.h"

#include <memory>

namespace vantrel {

class PlacedCanvas : public Canvas {
public:
    // place: the outer page's area the picture may draw on (null: anywhere).
    PlacedCanvas(Canvas& under, const Affine& map, std::shared_ptr<const PagePath> place);

    void PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) override;
    void InvertPath(const PagePath& path) override;
    void ShadePath(const PagePath& path, const Shading& shading) override;
    void DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                   bool keepAlpha) override;
    void DrawGlyphs(const GlyphRun& run) override;
    void DrawShaped(const ShapedRun& run) override;
    void SetClip(std::shared_ptr<const PagePath> clip) override;
    void BeginActualText(const std::u16string& text) override;
    void EndActualText() override;
    void BeginMarkedContent(const MarkedContent& marked) override;
    void EndMarkedContent() override;
    void AddLink(double left, double top, double right, double bottom, const std::string& uri) override;
    std::uint64_t paintCount() const override;
    bool linksFromText() const override;

private:
    PagePath Mapped(const PagePath& path) const;
    // How much a length along (x, y) grows.
    double Growth(double x, double y) const;

    Canvas& under_;
    Affine map_;
    double scale_;  // of lengths with no direction: the square root of the map's area scale
    std::shared_ptr<const PagePath> place_;
};

}  // namespace vantrel
