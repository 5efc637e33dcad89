// The EMF+ side of a play: GDI+'s own state (objects in their 64 slots, the world and page
// transforms, saved states and containers, the clip) and what each record draws, turned
// into what a canvas draws. EmfPlusPlayer reads the records (formats/emfplus_*_records) and
// makes one call here a record; the state, painting, images and text each have a source file
// of their own (emfplus_state, emfplus_paint, emfplus_images, emfplus_text).
//
// The calls that draw return false when the record names an object that is not there (or
// not of its kind): the player reports it as damaged.
#pragma once

#include "affine.h"
#include "canvas.h"
#include "clip_polygons.h"
#include "dib_image.h"
#include "emfplus_drawing_records.h"
#include "enh_metafile.h"
#include "picture_budget.h"
#include "picture_mapping.h"
#include "render_context.h"
#include "surface_path.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vantrel {

namespace emfplus_lowering {

using namespace emfplus;

// Device pixels a unit is at a resolution (world, display and pixel: one).
double PixelsPerUnit(Unit unit, double dpi);
Affine AffineOf(const Matrix& m);
COLORREF ColorOf(Argb argb);
inline std::uint8_t AlphaOf(Argb argb) { return std::uint8_t(argb >> 24); }

// Shapes in world units, as the GDI path keeps its figures.
SurfacePath ShapeOfPath(const Path& path);
SurfacePath RectanglesShape(const std::vector<RectF>& rects);
SurfacePath LinesShape(const std::vector<PointF>& points, bool closed, bool beziers = false);
SurfacePath EllipseShapeOf(const EllipseShape& ellipse, bool closed);
SurfacePath CurveShape(const std::vector<PointF>& points, double tension, bool closed);

// An image object ready for the canvas: its pixels (or its JPEG bytes), or a metafile.
struct ImageObject {
    std::shared_ptr<const DibImage> image;
    bool alpha = false;  // some pixel is not opaque
    std::shared_ptr<const EnhMetaFile> metafile;
    // The metafile's reference-device pixels per unit of a source rectangle: 1 for an EMF;
    // for a placeable WMF, whose source rectangles GDI+ gives in the units of its bounding
    // box, the box's span in the converted picture's pixels over the box.
    double sourceScaleX = 1, sourceScaleY = 1;
};
// An object of a kind that is not drawn (an image of a kind not read, a cap on its own).
struct Unsupported {};
using SlotObject =
    std::variant<std::monostate, Brush, Pen, Path, Font, StringFormat, Region, ImageObject, ImageAttributes, Unsupported>;

// What Save and BeginContainer keep, for Restore and EndContainer.
struct SavedState {
    std::uint32_t index;
    Affine world;
    Unit pageUnit;
    double pageScale;
    std::shared_ptr<const ClipperLib::Paths> clip;
};

class EmfPlusLowering {
public:
    EmfPlusLowering(Canvas& canvas, const RenderContext& context, const PictureMapping& mapping, PictureBudget& budget)
        : canvas_(canvas), context_(context), mapping_(mapping), budget_(budget) {}

    // Where the comment being played starts (warnings point there).
    void At(std::int64_t offset) { at_ = offset; }
    void Warn(WarningKind kind) const { context_.Warn(kind, at_); }
    // A record of a kind that is not drawn: said once a picture.
    void Skipped();

    // The header: EMF+ draws the picture, at the header's resolution.
    void Header(const HeaderRecord& header);
    bool active() const { return active_; }
    // GetDC: GDI records draw until the next EMF+ record.
    void GetDC() { gdiDraws_ = true; }
    void EmfPlusRecord() { gdiDraws_ = false; }
    bool gdiDraws() const { return gdiDraws_; }
    // GDI drew (and may have set its own clip): the EMF+ clip goes back before the next drawing.
    void GdiDrew() { clipOnCanvas_ = false; }

    // State (emfplus_state.cpp).
    void Object(const Record& record);
    void Save(std::uint32_t index);
    void Restore(std::uint32_t index);
    void BeginContainer(const emfplus::BeginContainer& container);
    void SetWorld(const Matrix& matrix) { world_ = AffineOf(matrix); }
    void MultiplyWorld(const WorldMatrix& by) { Multiply(AffineOf(by.matrix), by.postMultiply); }
    void StepWorld(const WorldStep& step);
    void ResetWorld() { world_ = Affine{}; }
    void SetPageTransform(const PageTransform& page);
    void ResetClip();
    void SetClipRect(const SetClip& clip);
    bool SetClipPath(const SetClip& clip);
    bool SetClipRegion(const SetClip& clip);
    void OffsetClip(const emfplus::OffsetClip& offset);

    // Painting (emfplus_paint.cpp).
    bool FillRects(const emfplus::FillRects& record);
    bool DrawRects(const emfplus::DrawRects& record);
    bool FillPolygon(const emfplus::FillPolygon& record);
    bool DrawLines(const emfplus::DrawLines& record);
    bool FillEllipse(const emfplus::FillEllipse& record);
    bool DrawEllipse(const emfplus::DrawEllipse& record);
    bool FillPath(const emfplus::FillPath& record);
    bool DrawPath(const emfplus::DrawPath& record);
    bool FillClosedCurve(const emfplus::FillClosedCurve& record);
    bool DrawCurve(const emfplus::DrawCurve& record);
    bool FillRegion(const emfplus::FillRegion& record);

    // Images (emfplus_images.cpp).
    bool DrawImage(const emfplus::DrawImage& record);

    // Text (emfplus_text.cpp).
    bool DrawString(const emfplus::DrawString& record);
    bool DrawDriverString(const emfplus::DrawDriverString& record);

private:
    // State.
    void Multiply(const Affine& m, bool post) { world_ = post ? world_.Then(m) : m.Then(world_); }
    // World units to device pixels, and to the page.
    Affine WorldToDevice() const;
    void ToPage(const Affine& toDevice, const PointF& p, double& x, double& y) const;
    PagePath PageOf(const SurfacePath& shape) const;
    void EnsureClip();
    void CombineClip(const ClipperLib::Paths& area, CombineMode mode);
    ClipperLib::Paths AreaOf(const Region& region, int node = 0, int depth = 0) const;
    std::optional<Brush> BrushOf(const BrushRef& ref) const;
    template <class T>
    const T* ObjectAt(std::uint32_t id) const {
        return id < kObjectSlots ? std::get_if<T>(&objects_[id]) : nullptr;
    }
    // A length in a unit of its own (a pen's width, a font's size) in world units, and a
    // world length in device pixels.
    double WorldLength(double value, Unit unit) const;
    double DeviceLength(double worldLength) const;

    // Painting.
    void Fill(const SurfacePath& shape, const Brush& brush, bool winding);
    bool ShadeLinear(const PagePath& path, const Brush& brush);
    bool ShadeLinearStops(const PagePath& path, const Brush& brush);
    bool ShadePathGradient(const PagePath& path, const Brush& brush);
    FillStyle TextureFill(const Brush& brush);
    void Stroke(const SurfacePath& shape, const Pen& pen);
    StrokeStyle StrokeOf(const Pen& pen) const;
    void CompoundLine(const PagePath& path, const std::vector<float>& edges, const StrokeStyle& stroke);
    void Cap(const CustomCap& cap, const Pen& pen, const SurfacePath& shape, std::size_t from, std::size_t to,
             bool atStart, const StrokeStyle& stroke);

    // Images.
    std::optional<ImageObject> Prepared(Image image);
    std::optional<ImageObject> OverBudget();
    ClipperLib::Paths Parallelogram(const PointF& p0, const PointF& p1, const PointF& p2) const;
    std::shared_ptr<const PagePath> PlaceOf(const PointF& p0, const PointF& p1, const PointF& p2) const;
    bool DrawBitmapAt(const ImageObject& object, const emfplus::DrawImage& record);
    void ClampAround(const emfplus::DrawImage& record, const PointF& shownTopLeft, const PointF& shownTopRight,
                     const PointF& shownBottomLeft, Argb clamp);
    bool DrawMetafileAt(const ImageObject& object, const emfplus::DrawImage& record);

    // Text.
    void Glyphs(const Font& font, const std::u16string& text, const std::vector<PointF>& origins, const Brush& brush);
    std::vector<double> Advances(const Font& font, const std::u16string& text, double emWorld);
    std::vector<std::u16string> WrappedLines(const Font& font, const std::u16string& text, const StringFormat& format,
                                             double boxWidth);
    double EmInWorld(const Font& font) const { return WorldLength(font.emSize, font.unit); }

    Canvas& canvas_;
    const RenderContext& context_;
    const PictureMapping& mapping_;
    PictureBudget& budget_;

    bool active_ = false;
    bool gdiDraws_ = false;
    bool clipOnCanvas_ = true;  // the canvas has the EMF+ clip
    bool warnedSkipped_ = false;
    double dpiX_ = 96, dpiY_ = 96;
    Affine world_;
    Unit pageUnit_ = Unit::Pixel;
    double pageScale_ = 1;
    std::shared_ptr<const ClipperLib::Paths> clip_;  // page space; null: none
    std::array<SlotObject, kObjectSlots> objects_;
    std::vector<SavedState> saved_;
    // Texture brushes' images as tiles, one for each image (the PDF keeps one pattern a tile).
    std::map<std::shared_ptr<const Image>, std::shared_ptr<const DibImage>> textures_;
    // An object arriving in pieces: its slot, the size it will have, what came so far.
    struct Pending {
        int slot = -1;
        std::uint32_t total = 0;
        std::vector<std::uint8_t> bytes;
    } pending_;
    std::int64_t at_ = -1;  // the EMR_COMMENT being played
};

}  // namespace emfplus_lowering

}  // namespace vantrel
