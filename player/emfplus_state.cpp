// The EMF+ state of a play: objects, transforms, saved states and containers, the clip, and
// the shapes records describe in world units.
#include "emfplus_lowering.h"

#include "resource_limits.h"

#include <cmath>

namespace vantrel {

namespace emfplus_lowering {

namespace {

// Save refuses a state once saved_ holds this many, so the stack stays bounded whatever the
// records ask for. A refused state leaves nothing of its own for a later Restore to find.
constexpr std::size_t kMaxSaved = 64;

// A point of a record as the shapes keep it.
SurfacePath::Point At(const PointF& p, BYTE type) { return SurfacePath::Point{p.x, p.y, type}; }

}  // namespace

// Device pixels in one unit. At 96 dpi a point gives 96 / 72 = 1.33 and a millimetre 96 / 25.4 =
// 3.78.
double PixelsPerUnit(Unit unit, double dpi) {
    switch (unit) {
        case Unit::Point: return dpi / 72.0;
        case Unit::Inch: return dpi;
        case Unit::Document: return dpi / 300.0;
        case Unit::Millimeter: return dpi / 25.4;
        default: return 1.0;  // world, display and pixel: device pixels
    }
}

Affine AffineOf(const Matrix& m) { return Affine{m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}; }

// Swaps red and blue, since a COLORREF keeps red in the low byte, and drops the alpha: 0xFF112233
// becomes 0x00332211. Opacity has to be taken from the Argb itself.
COLORREF ColorOf(Argb argb) { return COLORREF(((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16)); }

SurfacePath ShapeOfPath(const Path& path) {
    // A figure starts at a start point, and after a point that closes one.
    SurfacePath shape;
    // The shorter of the two arrays bounds the loop, as each step indexes both.
    const std::size_t n = std::min(path.points.size(), path.types.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t type = path.types[i] & kPathTypeMask;
        // The first point counts as a start whatever its type says, so a shape cannot open with a
        // line or curve that has nothing to leave from. Types start, line, line with close, line
        // come out as 0, 1, 1 with close, 0.
        const bool starts = type == kPathStart || i == 0 || (path.types[i - 1] & kPathCloseSubpath);
        const BYTE kind = starts ? 0 : type == kPathBezier ? 3 : 1;
        shape.points.push_back(At(path.points[i], BYTE(kind | (path.types[i] & kPathCloseSubpath))));
    }
    return shape;
}

SurfacePath RectanglesShape(const std::vector<RectF>& rects) {
    SurfacePath shape;
    for (const RectF& r : rects) shape.AddRectangle(r.x, r.y, r.x + r.width, r.y + r.height);
    return shape;
}

// The first point gets type 0 and the rest 1 or 3, so four points with beziers set become 0, 3, 3,
// 3: one curve. No points give no figure points.
SurfacePath LinesShape(const std::vector<PointF>& points, bool closed, bool beziers) {
    SurfacePath shape;
    for (std::size_t i = 0; i < points.size(); ++i) shape.points.push_back(At(points[i], i == 0 ? 0 : beziers ? 3 : 1));
    if (closed) shape.CloseFigure();
    return shape;
}

SurfacePath EllipseShapeOf(const EllipseShape& ellipse, bool closed) {
    SurfacePath shape;
    const RectF& r = ellipse.box;
    const double sweep = std::clamp(double(ellipse.sweep), -360.0, 360.0);
    // A pie begins at the centre of its box, and the true passed to AddArc below goes with that
    // point already being in the figure. A box at 10, 20 of 100 by 50 puts it at 60, 45.
    if (ellipse.kind == EllipseShape::Kind::Pie) shape.AddPoint(r.x + r.width / 2.0, r.y + r.height / 2.0, 0);
    shape.AddArc(r.x, r.y, r.width, r.height, ellipse.start, sweep, ellipse.kind == EllipseShape::Kind::Pie);
    if (closed) shape.CloseFigure();
    return shape;
}

// Closing is left to the spline, which needs to know of it while it shapes the curve, so no
// CloseFigure follows as it does in LinesShape.
SurfacePath CurveShape(const std::vector<PointF>& points, double tension, bool closed) {
    std::vector<SurfacePath::Point> through;
    for (const PointF& p : points) through.push_back(At(p, 0));
    SurfacePath shape;
    shape.AddCardinalSpline(through, tension, closed);
    return shape;
}

void EmfPlusLowering::Skipped() {
    if (warnedSkipped_) return;
    warnedSkipped_ = true;
    Warn(WarningKind::EmfPlusSkipped);
}

void EmfPlusLowering::Header(const HeaderRecord& header) {
    active_ = true;
    dpiX_ = header.dpiX;
    dpiY_ = header.dpiY;
}

// World first, then the page unit and scale, each axis with its own resolution. With an identity
// world, inches, 96 dpi and a page scale of 0.5, x = 1 lands on pixel 48. It is worked out at each
// call, so changes to the state need no refresh here.
Affine EmfPlusLowering::WorldToDevice() const {
    return world_.Then(Affine::Scale(PixelsPerUnit(pageUnit_, dpiX_) * pageScale_, PixelsPerUnit(pageUnit_, dpiY_) * pageScale_));
}

void EmfPlusLowering::ToPage(const Affine& toDevice, const PointF& p, double& x, double& y) const {
    double dx = 0, dy = 0;
    toDevice.Apply(p.x, p.y, dx, dy);
    mapping_.MapDevice(dx, dy, x, y);
}

PagePath EmfPlusLowering::PageOf(const SurfacePath& shape) const {
    return PagePathOf(shape, WorldToDevice().Then(mapping_.deviceToPage()));
}

// Hands the clip over only when it changed since the last time. Code that changes clip_ must clear
// clipOnCanvas_, or drawing goes on under the old clip. A null clip_ means no clipping, unlike an
// empty set of polygons, which encloses nothing.
void EmfPlusLowering::EnsureClip() {
    if (clipOnCanvas_) return;
    canvas_.SetClip(clip_ ? std::make_shared<const PagePath>(clip_polygons::PathOf(*clip_)) : nullptr);
    clipOnCanvas_ = true;
}

// The value of a reference is a colour when solid is set and an object slot otherwise. The brush
// is returned as a copy, and nullopt means the slot holds no brush.
std::optional<Brush> EmfPlusLowering::BrushOf(const BrushRef& ref) const {
    if (ref.solid) {
        Brush brush;
        brush.color = ref.value;
        return brush;
    }
    if (const Brush* brush = ObjectAt<Brush>(ref.value)) return *brush;
    return std::nullopt;
}

double EmfPlusLowering::WorldLength(double value, Unit unit) const {
    // As GDI+ does, it is taken into the page unit, and then drawn through the world and
    // page transforms like every coordinate (a page scale shrinks text in pixels too).
    if (unit == Unit::World || unit == Unit::Display) return value;
    // With pixels as the page unit at 96 dpi, 12 points become 12 * 1.33 / 1 = 16; with points as
    // the page unit they stay 12. The page scale is left out, because WorldToDevice applies it
    // later.
    return value * PixelsPerUnit(unit, dpiY_) / PixelsPerUnit(pageUnit_, dpiY_);
}

double EmfPlusLowering::DeviceLength(double worldLength) const {
    // The root of the determinant is the mean scale of both axes: 2 across and 8 down give 4. The
    // absolute value keeps mirrored transforms, whose determinant is negative, from failing in the
    // root.
    return worldLength * std::sqrt(std::fabs(WorldToDevice().Determinant()));
}

// Gathers the pieces of a large object, reads the bytes by the kind in the header and replaces
// what the slot held. pending_ has room for one object, so a continued piece for another slot
// drops an unfinished one.
void EmfPlusLowering::Object(const Record& record) {
    const ObjectHeader header = ReadObjectHeader(record);
    if (header.slot >= kObjectSlots) return Warn(WarningKind::DamagedRecord);
    std::span<const std::uint8_t> data = record.data;
    // A piece of an object; the whole once all its pieces came.
    if (header.continued) {
        ByteReader r(data);
        // Each continued piece leads with the whole size. A successful read also proves the four
        // bytes that the insert below skips are there.
        const std::uint32_t total = r.U32();
        if (!r.ok() || total > kMaxObjectBytes) return Warn(WarningKind::DamagedRecord);
        if (pending_.slot != header.slot) pending_ = Pending{header.slot, total, {}};
        pending_.bytes.insert(pending_.bytes.end(), data.begin() + 4, data.end());
        if (pending_.bytes.size() < pending_.total) return;
    } else if (pending_.slot == header.slot) {
        // The last piece.
        pending_.bytes.insert(pending_.bytes.end(), data.begin(), data.end());
    }
    // data only views bytes, so this buffer must outlive the reading below. With a total of 100, a
    // first piece of 60 returns early, and the last piece of 40 ends the gathering and is read
    // from here.
    std::vector<std::uint8_t> whole;
    if (pending_.slot == header.slot) {
        whole = std::move(pending_.bytes);
        pending_ = Pending{};
        data = whole;
    }
    ByteReader r(data);
    // Stays Unsupported for an object that was read but cannot be drawn, such as an image Prepared
    // gives nothing for; that raises no damage warning.
    SlotObject object = Unsupported{};
    bool read = true;
    auto take = [&](auto value) {
        if (value) object = std::move(*value);
        else read = false;
    };
    switch (header.kind) {
        case ObjectKind::Brush: take(ReadBrush(r)); break;
        case ObjectKind::Pen: take(ReadPen(r)); break;
        case ObjectKind::Path: take(ReadPath(r)); break;
        case ObjectKind::Font: take(ReadFont(r)); break;
        case ObjectKind::StringFormat: take(ReadStringFormat(r)); break;
        case ObjectKind::Region: take(ReadRegion(r)); break;
        case ObjectKind::ImageAttributes: take(ReadImageAttributes(r)); break;
        case ObjectKind::Image:
            if (std::optional<Image> image = ReadImage(r, kMaxBitmapPixels)) {
                if (std::optional<ImageObject> ready = Prepared(std::move(*image))) object = std::move(*ready);
            } else {
                read = false;
            }
            break;
        default: break;  // custom line caps on their own, unknown kinds: kept as not drawable
    }
    objects_[header.slot] = std::move(object);
    if (!read) {
        // A failed read empties the slot, so later records find nothing there rather than the
        // object defined before.
        objects_[header.slot] = std::monostate{};
        Warn(WarningKind::DamagedRecord);
    }
}

void EmfPlusLowering::Save(std::uint32_t index) {
    if (saved_.size() >= kMaxSaved) return Warn(WarningKind::StateRefused);
    // The clip is kept as a shared pointer. This works because clips are replaced by new polygons
    // and not edited in place.
    saved_.push_back(SavedState{index, world_, pageUnit_, pageScale_, clip_});
}

void EmfPlusLowering::Restore(std::uint32_t index) {
    // Searches from the newest, so the latest of equal indexes wins, and drops that state with
    // those saved after it: with 1, 2, 3 saved, restoring 2 leaves 1. An unknown index changes
    // nothing.
    for (std::size_t i = saved_.size(); i-- > 0;) {
        if (saved_[i].index != index) continue;
        world_ = saved_[i].world;
        pageUnit_ = saved_[i].pageUnit;
        pageScale_ = saved_[i].pageScale;
        // Compares pointers, so returning to the very same clip does not send it to the canvas
        // again.
        if (clip_ != saved_[i].clip) clipOnCanvas_ = false;
        clip_ = saved_[i].clip;
        saved_.resize(i);
        return;
    }
}

void EmfPlusLowering::BeginContainer(const emfplus::BeginContainer& container) {
    // The container maps its source rectangle onto the destination (in the unit of the
    // record), inside the world transform so far.
    Save(container.index);
    const RectF& source = container.source;
    const RectF& destination = container.destination;
    // Avoids dividing by zero. The state is already saved, so the matching EndContainer still
    // finds its index.
    if (source.width == 0 || source.height == 0) return;
    // Turns the record's unit into page units, as the page transform is applied afterwards. Inches
    // at 96 dpi over pixels with a page scale of 2 give 48, which the page scale brings back to 96
    // pixels.
    const double unit = PixelsPerUnit(container.unit, dpiX_) / (PixelsPerUnit(pageUnit_, dpiX_) * pageScale_);
    const double sx = destination.width / source.width * unit, sy = destination.height / source.height * unit;
    const Affine inner = Affine::Translate(-source.x, -source.y)
                             .Then(Affine::Scale(sx, sy))
                             .Then(Affine::Translate(destination.x * unit, destination.y * unit));
    world_ = inner.Then(world_);
}

void EmfPlusLowering::StepWorld(const WorldStep& step) {
    switch (step.kind) {
        case WorldStep::Kind::Translate: return Multiply(Affine::Translate(step.x, step.y), step.postMultiply);
        case WorldStep::Kind::Scale: return Multiply(Affine::Scale(step.x, step.y), step.postMultiply);
        case WorldStep::Kind::Rotate: {
            // For a rotation x holds the angle in degrees. At 90 the matrix takes (1, 0) to (0,
            // 1).
            const double a = step.x * kPi / 180;
            return Multiply(Affine{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0}, step.postMultiply);
        }
    }
}

// The clip is untouched: its polygons are already in page coordinates, so later transforms do not
// move it.
void EmfPlusLowering::SetPageTransform(const PageTransform& page) {
    pageUnit_ = page.unit;
    pageScale_ = page.scale;
}

void EmfPlusLowering::ResetClip() {
    clip_.reset();
    clipOnCanvas_ = false;
}

// Here area is in page coordinates like clip_, and a null clip_ stands for the unbounded plane.
// Intersecting that gives the area itself, a union with it stays null, and the other combinations
// need Everywhere as an actual operand.
void EmfPlusLowering::CombineClip(const ClipperLib::Paths& area, CombineMode mode) {
    using clip_polygons::Combine;
    using clip_polygons::Everywhere;
    std::shared_ptr<const ClipperLib::Paths> next;
    switch (mode) {
        case CombineMode::Replace: next = std::make_shared<ClipperLib::Paths>(area); break;
        case CombineMode::Intersect:
            next = std::make_shared<ClipperLib::Paths>(clip_ ? Combine(*clip_, area, ClipperLib::ctIntersection) : area);
            break;
        case CombineMode::Union:
            next = clip_ ? std::make_shared<ClipperLib::Paths>(Combine(*clip_, area, ClipperLib::ctUnion)) : nullptr;
            break;
        case CombineMode::Xor:
            next = std::make_shared<ClipperLib::Paths>(Combine(clip_ ? *clip_ : Everywhere(), area, ClipperLib::ctXor));
            break;
        case CombineMode::Exclude:
            next = std::make_shared<ClipperLib::Paths>(Combine(clip_ ? *clip_ : Everywhere(), area, ClipperLib::ctDifference));
            break;
        case CombineMode::Complement:
            // Exclude with its operands swapped: the area less the clip, which leaves nothing when
            // there was no clip.
            next = std::make_shared<ClipperLib::Paths>(Combine(area, clip_ ? *clip_ : Everywhere(), ClipperLib::ctDifference));
            break;
        default: return;  // a mode of no kind: the clip stays
    }
    clip_ = std::move(next);
    clipOnCanvas_ = false;
}

void EmfPlusLowering::SetClipRect(const SetClip& clip) {
    CombineClip(clip_polygons::PolygonsOf(PageOf(RectanglesShape({clip.rect}))), clip.mode);
}

// False when the slot holds no path; the clip then stays as it was and the player warns of a
// damaged record.
bool EmfPlusLowering::SetClipPath(const SetClip& clip) {
    const Path* path = ObjectAt<Path>(clip.object);
    if (path == nullptr) return false;
    CombineClip(clip_polygons::PolygonsOf(PageOf(ShapeOfPath(*path))), clip.mode);
    return true;
}

bool EmfPlusLowering::SetClipRegion(const SetClip& clip) {
    const Region* region = ObjectAt<Region>(clip.object);
    if (region == nullptr) return false;
    CombineClip(AreaOf(*region), clip.mode);
    return true;
}

void EmfPlusLowering::OffsetClip(const emfplus::OffsetClip& offset) {
    if (!clip_) return;
    double x0, y0, x1, y1;
    // Mapping both the origin and the offset and subtracting cancels translations. With a world
    // scale of 2 moved by 100, an offset of 5 gives 110 - 100 = 10.
    ToPage(WorldToDevice(), {0, 0}, x0, y0);
    ToPage(WorldToDevice(), {offset.dx, offset.dy}, x1, y1);
    // Moves a copy, because saved states may share the current polygons.
    auto moved = std::make_shared<ClipperLib::Paths>(*clip_);
    const ClipperLib::IntPoint shift = clip_polygons::ToClipper(x1 - x0, y1 - y0);
    for (ClipperLib::Path& polygon : *moved)
        for (ClipperLib::IntPoint& p : polygon) p.X += shift.X, p.Y += shift.Y;
    clip_ = std::move(moved);
    clipOnCanvas_ = false;
}

ClipperLib::Paths EmfPlusLowering::AreaOf(const Region& region, int node, int depth) const {
    using clip_polygons::Combine;
    // A node index out of range or a branch nested too deep counts as an empty area, so its parent
    // still combines with the other side.
    if (node < 0 || std::size_t(node) >= region.nodes.size() || depth > 64) return {};
    const RegionNode& n = region.nodes[std::size_t(node)];
    switch (n.kind) {
        case RegionNode::Kind::Rect: return clip_polygons::PolygonsOf(PageOf(RectanglesShape({n.rect})));
        case RegionNode::Kind::Path: return clip_polygons::PolygonsOf(PageOf(ShapeOfPath(n.path)));
        case RegionNode::Kind::Empty: return {};
        case RegionNode::Kind::Infinite: return clip_polygons::Everywhere();
        default: break;
    }
    const ClipperLib::Paths left = AreaOf(region, n.left, depth + 1), right = AreaOf(region, n.right, depth + 1);
    switch (n.kind) {
        case RegionNode::Kind::And: return Combine(left, right, ClipperLib::ctIntersection);
        case RegionNode::Kind::Or: return Combine(left, right, ClipperLib::ctUnion);
        case RegionNode::Kind::Xor: return Combine(left, right, ClipperLib::ctXor);
        case RegionNode::Kind::Exclude: return Combine(left, right, ClipperLib::ctDifference);
        // The right area less the left, the reverse of Exclude.
        case RegionNode::Kind::Complement: return Combine(right, left, ClipperLib::ctDifference);
        default: return {};
    }
}

}  // namespace emfplus_lowering

}  // namespace vantrel
