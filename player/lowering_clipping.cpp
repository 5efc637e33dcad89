// Polygon work with Clipper. Clipping: the clip of GDI as polygons in page space, combined
// (AND, OR, XOR, DIFF, COPY), saved and restored with the DC, and handed to the canvas.
// Regions are filled, framed and painted with their brush. A widened path becomes the
// outline of its stroke.
#include "clip_polygons.h"
#include "lowering_state.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>

namespace vantrel {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Polygons in page space, in Clipper's integer units.
struct ClipArea {
    Paths polygons;
};

using clip_polygons::Combine;
using clip_polygons::Everywhere;
using clip_polygons::PathOf;
using clip_polygons::ToClipper;
using clip_polygons::kUnitsPerPoint;

namespace {

// The clip after combining the current one (null: none) with area in the given mode.
std::shared_ptr<const ClipArea> CombinedClip(const std::shared_ptr<const ClipArea>& clip, const Paths& area, int mode) {
    const ClipArea* current = clip.get();
    auto result = std::make_shared<ClipArea>();
    switch (mode) {
        case RGN_AND: result->polygons = current ? Combine(current->polygons, area, ClipperLib::ctIntersection) : area; break;
        case RGN_OR:
            if (!current) return nullptr;  // everything, and more, is everything
            result->polygons = Combine(current->polygons, area, ClipperLib::ctUnion);
            break;
        case RGN_XOR: result->polygons = Combine(current ? current->polygons : Everywhere(), area, ClipperLib::ctXor); break;
        case RGN_DIFF:
            result->polygons = Combine(current ? current->polygons : Everywhere(), area, ClipperLib::ctDifference);
            break;
        case RGN_COPY: result->polygons = area; break;
        default: return clip;  // a mode GDI does not know changes nothing
    }
    return result;
}

// A rectangle in logical units, through the mapping (rotated where the mapping rotates).
Paths LogicalRectangle(const PictureMapping& mapping, const RECTL& r) {
    Path polygon;
    const double xs[4] = {double(r.left), double(r.right), double(r.right), double(r.left)};
    const double ys[4] = {double(r.top), double(r.top), double(r.bottom), double(r.bottom)};
    for (int i = 0; i < 4; ++i) {
        double x, y;
        mapping.Map(xs[i], ys[i], x, y);
        polygon.push_back(ToClipper(x, y));
    }
    return Paths{polygon};
}

// The rectangles of a region, in device units, as one area.
Paths DeviceRegion(const PictureMapping& mapping, const emr::Region& region) {
    Paths rectangles;
    for (const RECTL& r : region.rects) {
        double x1, y1, x2, y2;
        mapping.MapDevice(r.left, r.top, x1, y1);
        mapping.MapDevice(r.right, r.bottom, x2, y2);
        rectangles.push_back(Path{ToClipper(x1, y1), ToClipper(x2, y1), ToClipper(x2, y2), ToClipper(x1, y2)});
    }
    Paths merged;
    ClipperLib::SimplifyPolygons(rectangles, merged, ClipperLib::pftNonZero);
    return merged;
}

}  // namespace

void GdiLowering::SetClipArea(std::shared_ptr<const ClipArea> clip) {
    state_->clip = std::move(clip);
    ClipChanged();
}

// Hands the clip in force (the meta region and the clip together) to the canvas.
void GdiLowering::ClipChanged() {
    const ClipArea* clip = state_->clip.get();
    const ClipArea* meta = state_->metaClip.get();
    if (clip == nullptr && meta == nullptr) {
        canvas_.SetClip(nullptr);
        return;
    }
    Paths effective = clip && meta ? Combine(clip->polygons, meta->polygons, ClipperLib::ctIntersection)
                                   : (clip ? clip->polygons : meta->polygons);
    canvas_.SetClip(std::make_shared<PagePath>(PathOf(effective)));
}

void GdiLowering::IntersectClipRect(const RECTL& box) {
    SetClipArea(CombinedClip(state_->clip, LogicalRectangle(mapping_, box), RGN_AND));
}

void GdiLowering::ExcludeClipRect(const RECTL& box) {
    SetClipArea(CombinedClip(state_->clip, LogicalRectangle(mapping_, box), RGN_DIFF));
}

void GdiLowering::SelectClipRegion(const emr::Region* region, int mode) {
    // No region with RGN_COPY is the default clip: none at all.
    if (region == nullptr) {
        if (mode == RGN_COPY) SetClipArea(nullptr);
        return;
    }
    SetClipArea(CombinedClip(state_->clip, DeviceRegion(mapping_, *region), mode));
}

void GdiLowering::OffsetClipRgn(const POINTL& offset) {
    if (!state_->clip) return;
    double x0, y0, x1, y1;
    mapping_.Map(0, 0, x0, y0);
    mapping_.Map(offset.x, offset.y, x1, y1);
    const IntPoint d = ToClipper(x1 - x0, y1 - y0);
    auto moved = std::make_shared<ClipArea>(*state_->clip);
    for (Path& polygon : moved->polygons)
        for (IntPoint& p : polygon) {
            p.X += d.X;
            p.Y += d.Y;
        }
    SetClipArea(std::move(moved));
}

void GdiLowering::SetMetaRgn() {
    State& s = *state_;
    // The meta region becomes the clip in force; the clip starts anew within it.
    if (s.clip) {
        auto meta = std::make_shared<ClipArea>();
        meta->polygons = s.metaClip ? Combine(s.metaClip->polygons, s.clip->polygons, ClipperLib::ctIntersection)
                                    : s.clip->polygons;
        s.metaClip = std::move(meta);
    }
    SetClipArea(nullptr);
}

namespace {

struct Figure {
    Path points;
    bool closed = false;
};

// The path's figures in page space, curves flattened.
std::vector<Figure> PageFigures(const SurfacePath& path, const PictureMapping& m) {
    std::vector<Figure> figures;
    Figure current;
    const auto& points = path.points;
    auto add = [&](double lx, double ly) {
        double x, y;
        m.Map(lx, ly, x, y);
        current.points.push_back(ToClipper(x, y));
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const BYTE type = points[i].type & 0x7;
        if (type == 0 && !current.points.empty()) {
            figures.push_back(current);
            current = Figure{};
        }
        if (type == 3 && i + 2 < points.size() && i > 0) {
            const auto& p0 = points[i - 1];
            const auto &p1 = points[i], &p2 = points[i + 1], &p3 = points[i + 2];
            for (int k = 1; k <= 16; ++k) {
                const double t = k / 16.0, u = 1 - t;
                add(u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                    u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y);
            }
            i += 2;
        } else {
            add(points[i].x, points[i].y);
        }
        if (points[i].type & 0x80) {
            current.closed = true;
            figures.push_back(current);
            current = Figure{};
        }
    }
    if (!current.points.empty()) figures.push_back(current);
    return figures;
}

// The polygons of a page path of lines (a widened outline).
Paths PolygonsOf(const PagePath& path) {
    Paths polygons;
    std::size_t at = 0;
    for (const PagePath::Op op : path.ops()) {
        switch (op) {
            case PagePath::Op::Move:
                polygons.emplace_back();
                [[fallthrough]];
            case PagePath::Op::Line:
                if (polygons.empty()) polygons.emplace_back();
                polygons.back().push_back(ToClipper(path.coordinates()[at], path.coordinates()[at + 1]));
                at += 2;
                break;
            case PagePath::Op::Curve:
                if (polygons.empty()) polygons.emplace_back();
                polygons.back().push_back(ToClipper(path.coordinates()[at + 4], path.coordinates()[at + 5]));
                at += 6;
                break;
            case PagePath::Op::Close:
                break;
        }
    }
    return polygons;
}

// Dashes one widening may cut: a long path under a tiny pattern (a coordinate of a damaged
// picture far off the page) would make millions, each an outline for Clipper.
constexpr std::size_t kMaxDashes = 10000;

// The dashes of a figure under a dash pattern (on and off lengths in points), as open
// pieces; the pattern runs on from one segment to the next. Nothing when there would be
// more than the budget left (which it takes them from).
std::optional<std::vector<Path>> Dashes(const Figure& figure, const std::vector<double>& pattern, std::size_t& budget) {
    std::vector<Path> dashes;
    double total = 0;
    for (double length : pattern) total += std::max(length, 0.0);
    if (!(total > 0)) return std::vector<Path>{figure.points};
    Path points = figure.points;
    if (figure.closed && points.size() > 1) points.push_back(points.front());
    double whole = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        whole += std::hypot(double(points[i + 1].X - points[i].X), double(points[i + 1].Y - points[i].Y)) / kUnitsPerPoint;
    if (!(whole / total * double(pattern.size()) < double(budget))) return std::nullopt;
    std::size_t index = 0;
    double left = std::max(pattern[0], 0.0);  // of the current dash or gap
    bool on = true;
    Path current;
    for (std::size_t i = 0; i + 1 < points.size() && dashes.size() < budget; ++i) {
        const double x0 = double(points[i].X) / kUnitsPerPoint, y0 = double(points[i].Y) / kUnitsPerPoint;
        const double x1 = double(points[i + 1].X) / kUnitsPerPoint, y1 = double(points[i + 1].Y) / kUnitsPerPoint;
        const double length = std::hypot(x1 - x0, y1 - y0);
        double at = 0;
        if (on && current.empty()) current.push_back(ToClipper(x0, y0));
        while (length - at > left && dashes.size() < budget) {
            at += left;
            const double t = at / length;
            const IntPoint point = ToClipper(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
            if (on) {
                current.push_back(point);
                dashes.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(point);
            }
            on = !on;
            index = (index + 1) % pattern.size();
            left = std::max(pattern[index], 0.0);
        }
        left -= length - at;
        if (on) current.push_back(ToClipper(x1, y1));
    }
    if (on && current.size() > 1) dashes.push_back(std::move(current));
    budget -= std::min(budget, dashes.size());
    return dashes;
}

}  // namespace

void GdiLowering::SelectClipPath(int mode) {
    State& s = *state_;
    if (!s.path) return;
    Paths area;
    if (s.path->outline) {
        // A widened path: the outline of its stroke, a non-zero area.
        ClipperLib::SimplifyPolygons(PolygonsOf(*s.path->outline), area, ClipperLib::pftNonZero);
    } else {
        // The path's figures, flattened, filled with the DC's fill rule.
        Paths figures;
        for (Figure& figure : PageFigures(*s.path, mapping_)) figures.push_back(std::move(figure.points));
        ClipperLib::SimplifyPolygons(figures, area,
                                     dc().polyFillMode == 2 ? ClipperLib::pftNonZero : ClipperLib::pftEvenOdd);
    }
    s.path.reset();  // used up
    SetClipArea(CombinedClip(s.clip, area, mode));
}

void GdiLowering::WidenPath() {
    // The path becomes the outline of what the pen would stroke: open figures end in the
    // pen's caps, corners take its joins (a miter within its limit). Dashes are not cut
    // out of the outline.
    State& s = *state_;
    if (!s.path || s.path->outline) return;
    const std::optional<StrokeStyle> pen = PenStroke();
    if (!pen || !(pen->width > 0)) return;
    ClipperLib::JoinType join = ClipperLib::jtRound;
    if (pen->join == LineJoin::Miter) join = ClipperLib::jtMiter;
    if (pen->join == LineJoin::Bevel) join = ClipperLib::jtSquare;
    ClipperLib::EndType ends = ClipperLib::etOpenRound;
    if (pen->cap == LineCap::Butt) ends = ClipperLib::etOpenButt;
    if (pen->cap == LineCap::Square) ends = ClipperLib::etOpenSquare;
    ClipperLib::ClipperOffset offset(std::max(pen->miterLimit, 2.0), 0.02 * kUnitsPerPoint);
    std::size_t dashBudget = kMaxDashes;
    for (const Figure& figure : PageFigures(*s.path, mapping_)) {
        if (figure.points.empty()) continue;
        if (!pen->dashes.empty()) {
            // A dashed pen: each dash is a piece of its own, ended by the pen's caps. A
            // figure of more dashes than allowed is widened whole, and said.
            if (auto dashes = Dashes(figure, pen->dashes, dashBudget)) {
                for (Path& dash : *dashes) offset.AddPath(dash, join, ends);
                continue;
            }
            context_.Warn(WarningKind::LimitReached);
        }
        Path points = figure.points;
        // A figure of one point is a dot: the pen's cap shows it (round or square).
        if (points.size() == 1) points.push_back(points.front());
        offset.AddPath(points, join, figure.closed ? ClipperLib::etClosedLine : ends);
    }
    Paths outline;
    offset.Execute(outline, pen->width / 2 * kUnitsPerPoint);
    auto widened = std::make_shared<SurfacePath>();
    widened->ended = true;
    widened->outline = std::make_shared<const PagePath>(PathOf(outline));
    s.path = std::move(widened);
}

// Region painting: the region's rectangles as one path, filled.
void GdiLowering::PaintRegion(const emr::Region& region, const std::optional<FillStyle>& fill) {
    if (region.rects.empty() || !fill) return;
    canvas_.PaintPath(PathOf(DeviceRegion(mapping_, region)), nullptr, &*fill, false);
}

void GdiLowering::FillRgn(HGDIOBJ brush, const emr::Region& region) {
    if (GetObjectType(brush) != OBJ_BRUSH) return;
    PaintRegion(region, FillOf(MakeBrush(*brush).get()));
}

void GdiLowering::PaintRgn(const emr::Region& region) { PaintRegion(region, BrushFill()); }

void GdiLowering::FrameRgn(HGDIOBJ brush, const SIZEL& stroke, const emr::Region& region) {
    // The frame: the region less the region shrunk by the frame's width and height.
    if (GetObjectType(brush) != OBJ_BRUSH || region.rects.empty()) return;
    const LONG width = stroke.cx, height = stroke.cy;
    emr::Region inner;
    for (const RECTL& r : region.rects) {
        if (double(r.right) - r.left > 2.0 * width && double(r.bottom) - r.top > 2.0 * height)
            inner.rects.push_back(RECTL{ClampToLong(double(r.left) + width), ClampToLong(double(r.top) + height),
                                         ClampToLong(double(r.right) - width), ClampToLong(double(r.bottom) - height)});
    }
    const std::optional<FillStyle> fill = FillOf(MakeBrush(*brush).get());
    if (!fill) return;
    const Paths frame = Combine(DeviceRegion(mapping_, region), DeviceRegion(mapping_, inner), ClipperLib::ctDifference);
    canvas_.PaintPath(PathOf(frame), nullptr, &*fill, false);
}

void GdiLowering::InvertRgn(const emr::Region& region) {
    // The page inverts what lies under the region itself, whatever was drawn there before.
    if (region.rects.empty()) return;
    canvas_.InvertPath(PathOf(DeviceRegion(mapping_, region)));
}

}  // namespace vantrel
