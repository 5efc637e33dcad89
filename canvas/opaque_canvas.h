// A canvas that passes everything on to another with nothing transparent: colours drawn
// at a constant opacity become the colour they make over white, pictures with alpha are
// laid over white first. For files that may hold no transparency at all (PDF/A-1).
#pragma once

#include "canvas.h"

namespace vantrel {

class OpaqueCanvas : public Canvas {
public:
    explicit OpaqueCanvas(Canvas& target) : target_(target) {}

    void PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) override;
    // Inverting asks for a blend mode: the black it makes of a white page instead.
    void InvertPath(const PagePath& path) override;
    void ShadePath(const PagePath& path, const Shading& shading) override { target_.ShadePath(path, shading); }
    void DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                   bool keepAlpha) override;
    void DrawGlyphs(const GlyphRun& run) override;
    void DrawShaped(const ShapedRun& run) override;
    void SetClip(std::shared_ptr<const PagePath> clip) override { target_.SetClip(std::move(clip)); }
    void BeginActualText(const std::u16string& text) override { target_.BeginActualText(text); }
    void EndActualText() override { target_.EndActualText(); }
    void BeginMarkedContent(const MarkedContent& marked) override { target_.BeginMarkedContent(marked); }
    void EndMarkedContent() override { target_.EndMarkedContent(); }
    void AddLink(double left, double top, double right, double bottom, const std::string& uri) override {
        target_.AddLink(left, top, right, bottom, uri);
    }
    std::uint64_t paintCount() const override { return target_.paintCount(); }
    bool linksFromText() const override { return target_.linksFromText(); }

    // The colour a colour at an opacity makes over white.
    static COLORREF OverWhite(COLORREF color, std::uint8_t alpha);

private:
    Canvas& target_;
};

}  // namespace vantrel
