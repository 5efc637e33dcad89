// A canvas that records what is drawn on it as an enhanced metafile of the page, one
// logical unit a point: what reaches a canvas can be kept, looked at in other programs, and
// played again. The tests use it as an oracle: a picture played onto it and the metafile
// it gives played again draw the same shapes, images and text.
//
// A metafile has no gradients, hatches, pattern tiles, inversion or links: a gradient is
// filled with its first colour, a hatch or pattern with its brush colour; inversion and
// links are left out.
#pragma once

#include "canvas.h"
#include "metafile_recorder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class MetafileCanvas : public Canvas {
public:
    MetafileCanvas(double pageWidth, double pageHeight);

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
    std::uint64_t paintCount() const override { return painted_; }
    bool linksFromText() const override { return false; }

    // The finished metafile; the canvas takes nothing more after it.
    std::vector<std::uint8_t> Finish();

private:
    void RecordPath(const PagePath& path);
    RecorderFont FontOf(const std::string& file, double size, double angle, double widthScale);

    MetafileRecorder recorder_;
    bool clipped_ = false;  // a saved state holds the clip
    std::uint64_t painted_ = 0;
    std::map<std::string, RecorderFont> faces_;  // font file -> family and style
};

}  // namespace vantrel
