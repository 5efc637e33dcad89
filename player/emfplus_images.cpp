// EMF+ images: bitmaps (pixels, PNG, JPEG) and metafiles placed on the parallelogram of a
// DrawImage record, cut to its source rectangle, clamped as its attributes say.
#include "emfplus_lowering.h"

#include "metafile_kind.h"
#include "metafile_player.h"
#include "placed_canvas.h"
#include "png_file.h"
#include "resource_limits.h"
#include "wmf_conversion.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace emfplus_lowering {

namespace {

// Pictures inside pictures at most this deep (a picture holding itself cannot be written,
// but a chain of them can).
constexpr int kMaxNesting = 4;

bool AnyTransparent(const DibImage& image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255) return true;
    return false;
}

// A metafile an image holds: an EMF (with or without EMF+) or a WMF. Not MetafileFromBytes:
// it would inflate gzip too, which no EMF+ image holds (and which could turn each small
// object into 256 MB).
EnhMetaFilePtr MetafileOf(std::vector<std::uint8_t> bytes) {
    // GDI+ writes a placeable WMF's 22-byte header as its 24-byte structure: two bytes of
    // padding before the WMF header (type 1 or 2, header size 9), which a WMF reader would
    // take for the header. Seen in every such image of real pictures.
    constexpr std::uint8_t kPlaceableKey[] = {0xD7, 0xCD, 0xC6, 0x9A};
    if (bytes.size() > 30 && std::equal(std::begin(kPlaceableKey), std::end(kPlaceableKey), bytes.begin()) &&
        bytes[22] == 0 && bytes[23] == 0 && (bytes[24] == 1 || bytes[24] == 2) && bytes[25] == 0 && bytes[26] == 9 &&
        bytes[27] == 0)
        bytes.erase(bytes.begin() + 22, bytes.begin() + 24);
    switch (KindOfContent(bytes.data(), bytes.size())) {
        case kKindEmf: return EnhMetaFile::FromBytes(std::move(bytes));
        case kKindWmf: return WmfBytesToEmf(bytes.size(), bytes.data());
        default: return nullptr;
    }
}

// The width and height of a placeable WMF's bounding box (in its own units), when the bytes
// are one and the box is not empty.
std::optional<std::pair<int, int>> PlaceableBox(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 22 || bytes[0] != 0xD7 || bytes[1] != 0xCD || bytes[2] != 0xC6 || bytes[3] != 0x9A)
        return std::nullopt;
    auto i16 = [&bytes](std::size_t at) { return int(std::int16_t(bytes[at] | (bytes[at + 1] << 8))); };
    const int width = i16(10) - i16(6), height = i16(12) - i16(8);
    if (width <= 0 || height <= 0) return std::nullopt;
    return std::pair(width, height);
}

// The pixels of the image's source rectangle (rounded to whole pixels, within the image):
// the image itself when it is all of it, a cut of it otherwise; null when nothing is left.
struct Shown {
    std::shared_ptr<const DibImage> image;
    double left = 0, top = 0, right = 0, bottom = 0;  // in the image's pixels
};
std::optional<Shown> CutToSource(const std::shared_ptr<const DibImage>& full, const RectF& source) {
    auto edge = [](double v, int low, int high) { return std::clamp(int(std::lround(std::clamp(v, -1e9, 1e9))), low, high); };
    const int l = edge(source.x, 0, full->width), t = edge(source.y, 0, full->height);
    const int r = edge(double(source.x) + source.width, l, full->width);
    const int b = edge(double(source.y) + source.height, t, full->height);
    if (r <= l || b <= t) return std::nullopt;
    Shown shown{full, double(l), double(t), double(r), double(b)};
    if (l == 0 && t == 0 && r == full->width && b == full->height) return shown;
    auto cut = std::make_shared<DibImage>();
    cut->width = r - l;
    cut->height = b - t;
    cut->rgba.resize(std::size_t(cut->width) * std::size_t(cut->height) * 4);
    for (int y = 0; y < cut->height; ++y)
        std::copy_n(&full->rgba[(std::size_t(t + y) * std::size_t(full->width) + std::size_t(l)) * 4],
                    std::size_t(cut->width) * 4, &cut->rgba[std::size_t(y) * std::size_t(cut->width) * 4]);
    shown.image = std::move(cut);
    return shown;
}

}  // namespace

std::optional<ImageObject> EmfPlusLowering::Prepared(Image image) {
    auto dib = std::make_shared<DibImage>();
    ImageObject ready;
    switch (image.kind) {
        case Image::Kind::Pixels:
            if (!budget_.PixelsFit(image.rgba.size() / 4)) return OverBudget();
            dib->width = image.width;
            dib->height = image.height;
            dib->rgba = std::move(image.rgba);
            budget_.Decoded(std::uint64_t(dib->width) * std::uint64_t(dib->height));
            break;
        case Image::Kind::Png:
            if (!ReadPng(image.encoded, dib->width, dib->height, dib->rgba, std::min(kMaxBitmapPixels, budget_.PixelsLeft())))
                return budget_.PixelsLeft() < kMaxBitmapPixels ? OverBudget() : std::nullopt;
            budget_.Decoded(std::uint64_t(dib->width) * std::uint64_t(dib->height));
            break;
        case Image::Kind::Metafile: {
            const std::optional<std::pair<int, int>> box = PlaceableBox(image.encoded);
            ready.metafile = MetafileOf(std::move(image.encoded));
            if (!ready.metafile) return std::nullopt;
            if (box) {
                const ENHMETAHEADER& h = ready.metafile->header();
                if (h.szlMillimeters.cx > 0 && h.szlMillimeters.cy > 0) {
                    // The frame (0.01 mm) in the reference device's pixels, over the box.
                    ready.sourceScaleX = (h.rclFrame.right - h.rclFrame.left) / 100.0 * h.szlDevice.cx /
                                         h.szlMillimeters.cx / box->first;
                    ready.sourceScaleY = (h.rclFrame.bottom - h.rclFrame.top) / 100.0 * h.szlDevice.cy /
                                         h.szlMillimeters.cy / box->second;
                }
            }
            return ready;
        }
        case Image::Kind::Jpeg:
            if (!LooksLikeJpeg(image.encoded)) return std::nullopt;
            dib->width = image.width;
            dib->height = image.height;
            dib->encoded = std::move(image.encoded);
            dib->encodedType = "jpg";
            break;
        default:
            return std::nullopt;
    }
    ready.alpha = AnyTransparent(*dib);
    ready.image = std::move(dib);
    return ready;
}

std::optional<ImageObject> EmfPlusLowering::OverBudget() {
    Warn(WarningKind::LimitReached);
    return std::nullopt;
}

// The parallelogram of three world points (its top-left, top-right and bottom-left corners)
// on the page, as polygons.
ClipperLib::Paths EmfPlusLowering::Parallelogram(const PointF& p0, const PointF& p1, const PointF& p2) const {
    const PointF p3{p1.x + p2.x - p0.x, p1.y + p2.y - p0.y};
    return clip_polygons::PolygonsOf(PageOf(LinesShape({p0, p1, p3, p2}, true)));
}

// What an image placed on the parallelogram may draw on: it, within the clip.
std::shared_ptr<const PagePath> EmfPlusLowering::PlaceOf(const PointF& p0, const PointF& p1, const PointF& p2) const {
    ClipperLib::Paths place = Parallelogram(p0, p1, p2);
    if (clip_) place = clip_polygons::Combine(*clip_, place, ClipperLib::ctIntersection);
    return std::make_shared<const PagePath>(clip_polygons::PathOf(place));
}

bool EmfPlusLowering::DrawImage(const emfplus::DrawImage& record) {
    const ImageObject* object = ObjectAt<ImageObject>(record.image);
    if (object == nullptr) {
        // An image of a kind not read (GIF, TIFF): left out, said once.
        if (!ObjectAt<Unsupported>(record.image)) return false;
        Skipped();
        return true;
    }
    if (object->metafile) return DrawMetafileAt(*object, record);
    if (!(record.source.width > 0) || !(record.source.height > 0)) return true;
    return DrawBitmapAt(*object, record);
}

// The bitmap's source rectangle (in pixels) onto the record's parallelogram. Pixels are cut
// to it and placed where the cut lands; an encoded image (JPEG) is placed whole and clipped
// to the destination.
bool EmfPlusLowering::DrawBitmapAt(const ImageObject& object, const emfplus::DrawImage& record) {
    const RectF& source = record.source;
    const PointF& topLeft = record.corners[0];
    const PointF& topRight = record.corners[1];
    const PointF& bottomLeft = record.corners[2];
    const DibImage& full = *object.image;
    // Source pixels to world units: the source rectangle onto the parallelogram.
    auto toWorld = [&](double sx, double sy) {
        const double u = (sx - source.x) / source.width, v = (sy - source.y) / source.height;
        return PointF{float(topLeft.x + u * (topRight.x - topLeft.x) + v * (bottomLeft.x - topLeft.x)),
                      float(topLeft.y + u * (topRight.y - topLeft.y) + v * (bottomLeft.y - topLeft.y))};
    };
    Shown shown{object.image, 0, 0, double(full.width), double(full.height)};
    bool clipToDestination = false;
    if (!full.rgba.empty()) {
        const std::optional<Shown> cut = CutToSource(object.image, source);
        if (!cut) return true;
        shown = *cut;
    } else {
        clipToDestination = source.x > 0.5 || source.y > 0.5 || source.x + source.width < full.width - 0.5 ||
                            source.y + source.height < full.height - 0.5;
    }
    const Affine toDevice = WorldToDevice();
    double x0, y0, x1, y1, x2, y2;
    ToPage(toDevice, toWorld(shown.left, shown.top), x0, y0);
    ToPage(toDevice, toWorld(shown.right, shown.top), x1, y1);
    ToPage(toDevice, toWorld(shown.left, shown.bottom), x2, y2);
    const double x3 = x1 + x2 - x0, y3 = y1 + y2 - y0;
    ImageBox box;
    box.x = std::min({x0, x1, x2, x3});
    box.y = std::min({y0, y1, y2, y3});
    box.width = std::max({x0, x1, x2, x3}) - box.x;
    box.height = std::max({y0, y1, y2, y3}) - box.y;
    if (!(box.width > 0) || !(box.height > 0) || box.width > 1e6 || box.height > 1e6) return true;
    // A turned, skewed or mirrored image goes with the map of its corners.
    if (!(x1 > x0 && y1 == y0 && x2 == x0 && y2 > y0)) box.turned = Affine{x1 - x0, y1 - y0, x2 - x0, y2 - y0, x0, y0};
    const bool alpha = shown.image != object.image ? AnyTransparent(*shown.image) : object.alpha;
    const ImageAttributes* attributes = ObjectAt<ImageAttributes>(record.attributes);
    if (attributes != nullptr && attributes->wrap == WrapMode::Clamp && AlphaOf(attributes->clamp) > 0 &&
        !clipToDestination &&
        (shown.left > source.x + 0.5 || shown.top > source.y + 0.5 || shown.right < source.x + source.width - 0.5 ||
         shown.bottom < source.y + source.height - 0.5))
        ClampAround(record, toWorld(shown.left, shown.top), toWorld(shown.right, shown.top),
                    toWorld(shown.left, shown.bottom), attributes->clamp);
    if (clipToDestination) {
        canvas_.SetClip(PlaceOf(topLeft, topRight, bottomLeft));
        canvas_.DrawImage(box, *shown.image, std::nullopt, alpha);
        clipOnCanvas_ = false;  // the picture's own clip goes back at once
        EnsureClip();
        return true;
    }
    EnsureClip();
    canvas_.DrawImage(box, *shown.image, std::nullopt, alpha);
    return true;
}

// Clamped: where the source rectangle reaches past the image, the clamp colour.
void EmfPlusLowering::ClampAround(const emfplus::DrawImage& record, const PointF& shownTopLeft,
                                  const PointF& shownTopRight, const PointF& shownBottomLeft, Argb clamp) {
    const PointF& topLeft = record.corners[0];
    const PointF& topRight = record.corners[1];
    const PointF& bottomLeft = record.corners[2];
    const PagePath around = clip_polygons::PathOf(clip_polygons::Combine(
        Parallelogram(topLeft, topRight, bottomLeft), Parallelogram(shownTopLeft, shownTopRight, shownBottomLeft),
        ClipperLib::ctDifference));
    FillStyle fill;
    fill.color = ColorOf(clamp);
    fill.alpha = AlphaOf(clamp);
    EnsureClip();
    if (!around.empty()) canvas_.PaintPath(around, nullptr, &fill, false);
}

// A metafile drawn onto the record's parallelogram: its source rectangle (in its reference
// device's pixels, or the unit given) fills the parallelogram, and nothing of it is drawn
// outside. It plays within the budget of the picture holding it.
bool EmfPlusLowering::DrawMetafileAt(const ImageObject& object, const emfplus::DrawImage& record) {
    const EnhMetaFile& picture = *object.metafile;
    if (budget_.depth() >= kMaxNesting) {
        Warn(WarningKind::LimitReached);
        return true;
    }
    const RectF& source = record.source;
    const auto& [p0, p1, p2] = record.corners;
    if (!(source.width > 0) || !(source.height > 0)) return true;
    const ENHMETAHEADER& h = picture.header();
    const PictureMapping inner(h.rclFrame, h.rclBounds, h.szlDevice, h.szlMillimeters);
    if (!inner.deviceToPage().Invertible()) return true;
    const double dpi = h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0 ? h.szlDevice.cx * 25.4 / h.szlMillimeters.cx : 96;
    const double unit = PixelsPerUnit(record.sourceUnit, dpi);
    const double ux = unit * object.sourceScaleX, uy = unit * object.sourceScaleY;
    if (!(ux > 0) || !(uy > 0) || !std::isfinite(ux) || !std::isfinite(uy)) return true;
    const Affine map = inner.deviceToPage()
                           .Inverse()
                           .Then(Affine::Translate(-source.x * ux, -source.y * uy))
                           .Then(Affine::Scale(1 / (source.width * ux), 1 / (source.height * uy)))
                           .Then(Affine{p1.x - p0.x, p1.y - p0.y, p2.x - p0.x, p2.y - p0.y, p0.x, p0.y})
                           .Then(WorldToDevice())
                           .Then(mapping_.deviceToPage());
    if (!map.Invertible() || !std::isfinite(map.dx) || !std::isfinite(map.dy)) return true;
    {
        PlacedCanvas placed(canvas_, map, PlaceOf(p0, p1, p2));
        budget_.Enter();
        PlayPicture(picture, placed, context_, budget_);
        budget_.Leave();
    }
    // The canvas had the place's clip: the picture's own goes back at once (GDI records
    // after a GetDC must not be held to the place).
    clipOnCanvas_ = false;
    EnsureClip();
    return true;
}

}  // namespace emfplus_lowering

}  // namespace vantrel
