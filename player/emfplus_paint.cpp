// EMF+ shapes filled with brushes and stroked with pens: solid colours with their alpha,
// hatches, textures, linear gradients as axial shadings or meshes, path gradients as
// meshes of triangles; pens with their widths, dashes, caps, joins, compound lines and
// custom caps.
#include "emfplus_lowering.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace vantrel {

namespace emfplus_lowering {

namespace {

// The colour a share t of the way from a to b, alpha too.
Argb Mix(Argb a, Argb b, double t) {
    Argb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        out |= Argb(std::lround(x + (y - x) * t)) << shift;
    }
    return out;
}

// A stop of a gradient's blend from its first colour (position 0) to its second (1): the
// colour there for a point whose first colour is the one given (a path gradient's boundary
// points each have their own).
struct Stop {
    double position;
    std::function<Argb(Argb)> color;
};
constexpr std::size_t kMaxStops = 16;  // more are sampled down to these

std::vector<Stop> GradientStops(Argb second, const std::vector<GradientPreset>& presets,
                                const std::vector<GradientBlend>& blend) {
    std::vector<Stop> stops;
    if (!presets.empty()) {
        for (const auto& p : presets) stops.push_back({std::clamp(double(p.position), 0.0, 1.0), [c = p.color](Argb) { return c; }});
    } else if (!blend.empty()) {
        for (const auto& b : blend)
            stops.push_back({std::clamp(double(b.position), 0.0, 1.0),
                             [f = std::clamp(double(b.factor), 0.0, 1.0), second](Argb first) { return Mix(first, second, f); }});
    } else {
        stops.push_back({0, [](Argb first) { return first; }});
        stops.push_back({1, [second](Argb) { return second; }});
    }
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.position < b.position; });
    if (stops.front().position > 0) stops.insert(stops.begin(), Stop{0, stops.front().color});
    if (stops.back().position < 1) stops.push_back(Stop{1, stops.back().color});
    if (stops.size() > kMaxStops) {
        std::vector<Stop> fewer;
        for (std::size_t i = 0; i < kMaxStops; ++i) fewer.push_back(stops[i * (stops.size() - 1) / (kMaxStops - 1)]);
        stops = std::move(fewer);
    }
    return stops;
}

// A path gradient's boundary, flattened: its figures, each point with its colour.
struct Corner {
    PointF at;
    Argb color;
};
constexpr std::size_t kMaxRingPoints = 1024;

// Empty when the boundary has more points than a mesh takes.
std::vector<std::vector<Corner>> BoundaryCorners(const PathGradient& g) {
    std::vector<std::vector<Corner>> figures;
    const std::size_t n = std::min(g.boundary.points.size(), g.boundary.types.size());
    auto colorAt = [&](std::size_t i) { return g.surrounding[std::min(i, g.surrounding.size() - 1)]; };
    std::size_t total = 0;
    for (std::size_t i = 0; i < n && total <= kMaxRingPoints; ++i) {
        const std::uint8_t type = g.boundary.types[i] & kPathTypeMask;
        if (type == kPathStart || figures.empty()) figures.emplace_back();
        if (type == kPathBezier && i + 2 < n && !figures.back().empty()) {
            // A Bézier from the point before through the next three, in eight steps.
            const PointF p0 = figures.back().back().at, p1 = g.boundary.points[i], p2 = g.boundary.points[i + 1],
                         p3 = g.boundary.points[i + 2];
            const Argb c0 = figures.back().back().color, c3 = colorAt(i + 2);
            for (int s = 1; s <= 8; ++s) {
                const double t = s / 8.0, u = 1 - t;
                const double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
                const double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
                figures.back().push_back({{float(x), float(y)}, Mix(c0, c3, t)});
            }
            total += 8;
            i += 2;
            continue;
        }
        figures.back().push_back({g.boundary.points[i], colorAt(i)});
        ++total;
    }
    if (total > kMaxRingPoints) return {};
    return figures;
}

void AddTriangle(Shading& shading, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    if (std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) < 1e-9) return;  // no area
    shading.mesh.insert(shading.mesh.end(), {a, b, c});
}

}  // namespace

bool EmfPlusLowering::FillRects(const emfplus::FillRects& record) {
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (!brush) return false;
    Fill(RectanglesShape(record.rects), *brush, true);
    return true;
}

bool EmfPlusLowering::DrawRects(const emfplus::DrawRects& record) {
    const Pen* pen = ObjectAt<Pen>(record.pen);
    if (pen == nullptr) return false;
    Stroke(RectanglesShape(record.rects), *pen);
    return true;
}

bool EmfPlusLowering::FillPolygon(const emfplus::FillPolygon& record) {
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (!brush) return false;
    Fill(LinesShape(record.points, true), *brush, false);
    return true;
}

bool EmfPlusLowering::DrawLines(const emfplus::DrawLines& record) {
    const Pen* pen = ObjectAt<Pen>(record.pen);
    if (pen == nullptr) return false;
    Stroke(LinesShape(record.points, record.closed, record.beziers), *pen);
    return true;
}

bool EmfPlusLowering::FillEllipse(const emfplus::FillEllipse& record) {
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (!brush) return false;
    Fill(EllipseShapeOf(record.shape, true), *brush, true);
    return true;
}

bool EmfPlusLowering::DrawEllipse(const emfplus::DrawEllipse& record) {
    const Pen* pen = ObjectAt<Pen>(record.pen);
    if (pen == nullptr) return false;
    Stroke(EllipseShapeOf(record.shape, record.shape.kind != EllipseShape::Kind::Arc), *pen);
    return true;
}

bool EmfPlusLowering::FillPath(const emfplus::FillPath& record) {
    const Path* path = ObjectAt<Path>(record.path);
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (path == nullptr || !brush) return false;
    Fill(ShapeOfPath(*path), *brush, false);
    return true;
}

bool EmfPlusLowering::DrawPath(const emfplus::DrawPath& record) {
    const Path* path = ObjectAt<Path>(record.path);
    const Pen* pen = ObjectAt<Pen>(record.pen);
    if (path == nullptr || pen == nullptr) return false;
    Stroke(ShapeOfPath(*path), *pen);
    return true;
}

bool EmfPlusLowering::FillClosedCurve(const emfplus::FillClosedCurve& record) {
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (!brush) return false;
    Fill(CurveShape(record.points, record.tension, true), *brush, record.winding);
    return true;
}

bool EmfPlusLowering::DrawCurve(const emfplus::DrawCurve& record) {
    const Pen* pen = ObjectAt<Pen>(record.pen);
    if (pen == nullptr) return false;
    SurfacePath shape = CurveShape(record.points, record.tension, record.closed);
    if (!record.closed && record.segments > 0 && record.offset < record.points.size() && !shape.points.empty()) {
        // Only the segments asked for: from point offset, segments of three.
        const std::size_t from = std::size_t(record.offset) * 3, to = from + std::size_t(record.segments) * 3;
        if (to + 1 < shape.points.size()) shape.points.resize(to + 1);
        if (from > 0 && from < shape.points.size()) {
            shape.points.erase(shape.points.begin(), shape.points.begin() + std::ptrdiff_t(from));
            shape.points.front().type = 0;
        }
    }
    Stroke(shape, *pen);
    return true;
}

bool EmfPlusLowering::FillRegion(const emfplus::FillRegion& record) {
    const Region* region = ObjectAt<Region>(record.region);
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (region == nullptr || !brush) return false;
    const PagePath area = clip_polygons::PathOf(AreaOf(*region));
    if (area.empty()) return true;
    EnsureClip();
    FillStyle fill;
    fill.color = ColorOf(brush->color);
    fill.alpha = AlphaOf(brush->color);
    if (fill.alpha > 0) canvas_.PaintPath(area, nullptr, &fill, false);
    return true;
}

void EmfPlusLowering::Fill(const SurfacePath& shape, const Brush& brush, bool winding) {
    const PagePath path = PageOf(shape);
    if (path.empty()) return;
    EnsureClip();
    const bool gradient = brush.kind == Brush::Kind::LinearGradient;
    // Several stops, or a ramp that repeats past its rectangle (GDI+ tiles them unless told
    // to clamp), go as strips; a plain ramp within its rectangle as an axial shading.
    if (gradient && (!brush.presets.empty() || !brush.blend.empty() || brush.wrap != WrapMode::Clamp) &&
        ShadeLinearStops(path, brush))
        return;
    if (gradient && ShadeLinear(path, brush)) return;
    if (brush.kind == Brush::Kind::PathGradient && brush.pathGradient && ShadePathGradient(path, brush)) return;
    FillStyle fill;
    fill.color = ColorOf(brush.color);
    fill.alpha = AlphaOf(brush.color);
    if (brush.kind == Brush::Kind::Texture && brush.texture) {
        fill = TextureFill(brush);
    } else if (brush.kind == Brush::Kind::Hatch) {
        fill.hatch = std::clamp(brush.hatch, 0, 5);
        fill.opaqueBackground = AlphaOf(brush.other) != 0;
        fill.background = ColorOf(brush.other);
        fill.tileScale = mapping_.DevicePixel();
    } else if (gradient || brush.kind == Brush::Kind::PathGradient) {
        // A gradient with transparency: its middle colour, as constant opacity.
        const Argb a = brush.color, b = brush.other;
        auto mid = [](Argb x, Argb y, int shift) { return ((((x >> shift) & 0xFF) + ((y >> shift) & 0xFF)) / 2) << shift; };
        const Argb m = mid(a, b, 24) | mid(a, b, 16) | mid(a, b, 8) | mid(a, b, 0);
        fill.color = ColorOf(m);
        fill.alpha = AlphaOf(m);
    }
    if (fill.alpha == 0) return;
    canvas_.PaintPath(path, nullptr, &fill, !winding);
}

// The image tiled, a pixel of it a world unit (through the brush's transform); grey when its
// image cannot be used.
FillStyle EmfPlusLowering::TextureFill(const Brush& brush) {
    FillStyle fill;
    fill.color = ColorOf(brush.color);
    fill.alpha = AlphaOf(brush.color);
    // Keyed by the image itself (kept alive by the key: an address can be reused).
    if (textures_.size() >= 64 && textures_.find(brush.texture) == textures_.end()) textures_.clear();
    std::shared_ptr<const DibImage>& tile = textures_[brush.texture];
    if (!tile) {
        if (std::optional<ImageObject> ready = Prepared(*brush.texture)) tile = ready->image;
    }
    if (!tile) return fill;
    const double own = brush.hasTransform ? std::sqrt(std::fabs(AffineOf(brush.transform).Determinant())) : 1.0;
    fill.pattern = tile;
    fill.tileScale = DeviceLength(own) * mapping_.DevicePixel();
    if (!(fill.tileScale > 0) || fill.tileScale > 1e4) fill.pattern.reset();
    fill.alpha = 255;
    return fill;
}

// A linear gradient of two opaque colours: an axial shading, the colours running across the
// brush's rectangle from its left edge to its right (through the brush's own transform and
// the world's). False for colours with transparency.
bool EmfPlusLowering::ShadeLinear(const PagePath& path, const Brush& brush) {
    if (AlphaOf(brush.color) != 255 || AlphaOf(brush.other) != 255) return false;
    Affine toDevice = WorldToDevice();
    if (brush.hasTransform) toDevice = AffineOf(brush.transform).Then(toDevice);
    Shading shading;
    shading.kind = Shading::Kind::Axial;
    const float middle = brush.rect.y + brush.rect.height / 2;
    ToPage(toDevice, {brush.rect.x, middle}, shading.x[0], shading.y[0]);
    ToPage(toDevice, {brush.rect.x + brush.rect.width, middle}, shading.x[1], shading.y[1]);
    shading.color[0] = ColorOf(brush.color);
    shading.color[1] = ColorOf(brush.other);
    canvas_.ShadePath(path, shading);
    return true;
}

// A linear gradient of several stops as a mesh: strips across the brush's rectangle from
// stop to stop, as long as the shape reaches down it; past its ends the end colours go
// on. False when it cannot be (transparency, a rectangle of no size).
bool EmfPlusLowering::ShadeLinearStops(const PagePath& path, const Brush& brush) {
    const std::vector<Stop> stops = GradientStops(brush.other, brush.presets, brush.blend);
    for (const Stop& s : stops)
        if (AlphaOf(s.color(brush.color)) != 255) return false;
    // The rectangle's unit square (u across, v down) onto the page.
    Affine toDevice = WorldToDevice();
    if (brush.hasTransform) toDevice = AffineOf(brush.transform).Then(toDevice);
    const Affine unit =
        Affine{brush.rect.width, 0, 0, brush.rect.height, brush.rect.x, brush.rect.y}.Then(toDevice).Then(mapping_.deviceToPage());
    if (!unit.Invertible()) return false;
    // How far the shape reaches in u and v (its points bound its curves).
    const Affine back = unit.Inverse();
    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    const std::vector<double>& c = path.coordinates();
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        double u, v;
        back.Apply(c[i], c[i + 1], u, v);
        u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    if (!std::isfinite(u0 + u1 + v0 + v1)) return false;
    std::vector<std::pair<double, COLORREF>> columns;
    // Past the rectangle the ramp repeats (mirrored every other time for the flipping
    // modes; a linear gradient is the same all down, so only the flip across counts); too
    // many repeats for strips, or clamping: the end colours go on.
    const bool mirror = brush.wrap == WrapMode::TileFlipX || brush.wrap == WrapMode::TileFlipXY;
    const double k0 = std::floor(u0), k1 = std::ceil(u1);
    if (brush.wrap != WrapMode::Clamp && (u0 < 0 || u1 > 1) && k1 - k0 <= 512) {
        for (double k = k0; k < k1; ++k) {
            const bool flipped = mirror && std::fmod(std::fabs(k), 2.0) == 1.0;
            for (std::size_t i = 0; i < stops.size(); ++i) {
                const Stop& s = flipped ? stops[stops.size() - 1 - i] : stops[i];
                columns.push_back({k + (flipped ? 1 - s.position : s.position), ColorOf(s.color(brush.color))});
            }
        }
    } else {
        if (u0 < 0) columns.push_back({u0, ColorOf(stops.front().color(brush.color))});
        for (const Stop& s : stops) columns.push_back({s.position, ColorOf(s.color(brush.color))});
        if (u1 > 1) columns.push_back({u1, ColorOf(stops.back().color(brush.color))});
    }
    Shading shading;
    shading.kind = Shading::Kind::Mesh;
    auto corner = [&](double u, double v, COLORREF color) {
        MeshVertex m;
        unit.Apply(u, v, m.x, m.y);
        m.color = color;
        return m;
    };
    for (std::size_t k = 0; k + 1 < columns.size(); ++k) {
        const auto& [ua, ca] = columns[k];
        const auto& [ub, cb] = columns[k + 1];
        if (ub - ua < 1e-9) continue;
        shading.mesh.insert(shading.mesh.end(), {corner(ua, v0, ca), corner(ub, v0, cb), corner(ub, v1, cb)});
        shading.mesh.insert(shading.mesh.end(), {corner(ua, v0, ca), corner(ub, v1, cb), corner(ua, v1, ca)});
    }
    if (shading.mesh.empty()) return false;
    canvas_.ShadePath(path, shading);
    return true;
}

// A path gradient as a mesh of triangles: rings from the boundary in to the centre (or to
// the boundary scaled by the focus scales, filled with the centre's colour), each ring's
// colours blended between the boundary's and the centre's as the presets or blend factors
// say. The shape is filled with it; nothing is painted outside the boundary. False when it
// cannot be (colours with transparency, nothing to draw).
bool EmfPlusLowering::ShadePathGradient(const PagePath& path, const Brush& brush) {
    const PathGradient& g = *brush.pathGradient;
    auto opaque = [](Argb c) { return AlphaOf(c) == 255; };
    if (!opaque(g.centerColor) || !std::all_of(g.surrounding.begin(), g.surrounding.end(), opaque) ||
        !std::all_of(g.presets.begin(), g.presets.end(), [&](const auto& p) { return opaque(p.color); }))
        return false;
    // From the boundary (0) to the centre (1).
    const std::vector<Stop> stops = GradientStops(g.centerColor, g.presets, g.blend);
    const std::vector<std::vector<Corner>> figures = BoundaryCorners(g);
    if (figures.empty()) return false;
    Affine toDevice = WorldToDevice();
    if (brush.hasTransform) toDevice = AffineOf(brush.transform).Then(toDevice);
    const double fx = g.focus ? std::clamp(double(g.focus->x), 0.0, 1.0) : 0.0;
    const double fy = g.focus ? std::clamp(double(g.focus->y), 0.0, 1.0) : 0.0;
    // A boundary point's place on the ring at a position.
    auto ringPoint = [&](const PointF& b, double position) {
        const double sx = 1 - position * (1 - fx), sy = 1 - position * (1 - fy);
        MeshVertex v;
        ToPage(toDevice, {float(g.center.x + (b.x - g.center.x) * sx), float(g.center.y + (b.y - g.center.y) * sy)}, v.x, v.y);
        return v;
    };
    Shading shading;
    shading.kind = Shading::Kind::Mesh;
    for (const std::vector<Corner>& figure : figures) {
        if (figure.size() < 2) continue;
        // The figure's ring at each stop, each point placed and coloured once.
        std::vector<std::vector<MeshVertex>> rings(stops.size());
        for (std::size_t k = 0; k < stops.size(); ++k)
            for (const Corner& c : figure) {
                rings[k].push_back(ringPoint(c.at, stops[k].position));
                rings[k].back().color = ColorOf(stops[k].color(c.color));
            }
        // Between two rings, a quad an edge of the figure.
        for (std::size_t k = 0; k + 1 < rings.size(); ++k)
            for (std::size_t i = 0; i < figure.size(); ++i) {
                const std::size_t j = (i + 1) % figure.size();
                AddTriangle(shading, rings[k][i], rings[k][j], rings[k + 1][j]);
                AddTriangle(shading, rings[k][i], rings[k + 1][j], rings[k + 1][i]);
            }
        if (fx > 0 && fy > 0) {
            // Inside the focus: the last stop's colour.
            MeshVertex middle;
            ToPage(toDevice, g.center, middle.x, middle.y);
            middle.color = ColorOf(stops.back().color(figure.front().color));
            const std::vector<MeshVertex>& last = rings.back();
            for (std::size_t i = 0; i < figure.size(); ++i) AddTriangle(shading, middle, last[i], last[(i + 1) % figure.size()]);
        }
    }
    if (shading.mesh.empty()) return false;
    canvas_.ShadePath(path, shading);
    return true;
}

// The pen as the page strokes it: its width in world units through the world and page
// transforms (or its own unit), at least a device pixel; dashes in pen widths.
StrokeStyle EmfPlusLowering::StrokeOf(const Pen& pen) const {
    StrokeStyle stroke;
    stroke.color = ColorOf(pen.brush.color);
    stroke.alpha = AlphaOf(pen.brush.color);
    const double pagePerPixel = mapping_.DevicePixel();
    const double devicePixels = DeviceLength(WorldLength(pen.width, pen.unit));
    stroke.width = std::max(devicePixels, 1.0) * pagePerPixel;
    if (pen.width <= 0) {
        stroke.width = pagePerPixel;
        stroke.hairline = true;
    }
    stroke.cap = pen.startCap == emfplus::LineCap::Round    ? vantrel::LineCap::Round
                 : pen.startCap == emfplus::LineCap::Square ? vantrel::LineCap::Square
                                                            : vantrel::LineCap::Butt;
    stroke.join = pen.join == emfplus::LineJoin::Round   ? vantrel::LineJoin::Round
                  : pen.join == emfplus::LineJoin::Bevel ? vantrel::LineJoin::Bevel
                                                         : vantrel::LineJoin::Miter;
    stroke.miterLimit = std::clamp(double(pen.miterLimit), 1.0, 100.0);
    static const std::map<LineStyle, std::vector<double>> styles = {{LineStyle::Dash, {3, 1}},
                                                                     {LineStyle::Dot, {1, 1}},
                                                                     {LineStyle::DashDot, {3, 1, 1, 1}},
                                                                     {LineStyle::DashDotDot, {3, 1, 1, 1, 1, 1}}};
    std::vector<double> pattern;
    if (pen.lineStyle == LineStyle::Custom) pattern.assign(pen.dashes.begin(), pen.dashes.end());
    else if (auto known = styles.find(pen.lineStyle); known != styles.end()) pattern = known->second;
    for (double d : pattern) stroke.dashes.push_back(std::max(d, 0.01) * stroke.width);
    if (stroke.dashes.size() > 64) stroke.dashes.clear();
    return stroke;
}

void EmfPlusLowering::Stroke(const SurfacePath& shape, const Pen& pen) {
    const PagePath path = PageOf(shape);
    if (path.empty()) return;
    EnsureClip();
    const StrokeStyle stroke = StrokeOf(pen);
    if (stroke.alpha == 0) return;
    if (!pen.compound.empty()) {
        CompoundLine(path, pen.compound, stroke);
    } else {
        canvas_.PaintPath(path, &stroke, nullptr, false);
    }
    if (!pen.customStart && !pen.customEnd) return;
    const std::vector<std::size_t> starts = shape.FigureStarts();
    for (std::size_t f = 0; f + 1 < starts.size(); ++f) {
        const std::size_t from = starts[f], to = starts[f + 1];
        if (to - from < 2 || (shape.points[to - 1].type & 0x80)) continue;  // closed figures have no ends
        if (pen.customEnd) Cap(*pen.customEnd, pen, shape, from, to, false, stroke);
        if (pen.customStart) Cap(*pen.customStart, pen, shape, from, to, true, stroke);
    }
}

// A compound line: bands across the line's width, each the area between two offsets of its
// centre line, filled. The bands are taken on both sides of the centre (as Office writes
// them: double and triple lines mirror about it).
void EmfPlusLowering::CompoundLine(const PagePath& path, const std::vector<float>& edges, const StrokeStyle& stroke) {
    using clip_polygons::Combine;
    using clip_polygons::StrokeArea;
    ClipperLib::Paths area;
    for (std::size_t i = 0; i + 1 < edges.size(); i += 2) {
        const double a = std::fabs(edges[i] - 0.5), b = std::fabs(edges[i + 1] - 0.5);
        const bool acrossCentre = (edges[i] - 0.5) * (edges[i + 1] - 0.5) < 0;
        const double outer = std::max(a, b), inner = acrossCentre ? 0.0 : std::min(a, b);
        if (outer <= inner) continue;
        ClipperLib::Paths band = StrokeArea(path, 2 * outer * stroke.width, stroke.cap, stroke.join, stroke.miterLimit);
        if (inner > 0)
            band = Combine(band, StrokeArea(path, 2 * inner * stroke.width, stroke.cap, stroke.join, stroke.miterLimit),
                           ClipperLib::ctDifference);
        area = Combine(area, band, ClipperLib::ctUnion);
    }
    const PagePath outline = clip_polygons::PathOf(area);
    if (outline.empty()) return;
    FillStyle fill;
    fill.color = stroke.color;
    fill.alpha = stroke.alpha;
    canvas_.PaintPath(outline, nullptr, &fill, false);
}

// A custom cap at one end of the open figure of points [from, to): its shape in pen widths,
// its y axis along the line towards that end.
void EmfPlusLowering::Cap(const CustomCap& cap, const Pen& pen, const SurfacePath& shape, std::size_t from,
                          std::size_t to, bool atStart, const StrokeStyle& stroke) {
    const auto& p = shape.points;
    const SurfacePath::Point end = atStart ? p[from] : p[to - 1];
    SurfacePath::Point before = end;
    // The nearest point that differs gives the line's direction there.
    for (std::size_t k = 1; k < to - from; ++k) {
        const SurfacePath::Point& q = atStart ? p[from + k] : p[to - 1 - k];
        if (q.x != end.x || q.y != end.y) {
            before = q;
            break;
        }
    }
    const double dx = end.x - before.x, dy = end.y - before.y, length = std::hypot(dx, dy);
    if (length <= 0) return;
    const double ux = dx / length, uy = dy / length;
    const double scale = std::max(WorldLength(pen.width, pen.unit), 0.0) * cap.widthScale;
    if (!(scale > 0)) return;
    Path placed = cap.path;
    for (PointF& q : placed.points) {
        const double x = end.x + (q.x * -uy + q.y * ux) * scale, y = end.y + (q.x * ux + q.y * uy) * scale;
        q = {float(x), float(y)};
    }
    const PagePath outline = PageOf(ShapeOfPath(placed));
    if (outline.empty()) return;
    if (cap.fill) {
        FillStyle fill;
        fill.color = stroke.color;
        fill.alpha = stroke.alpha;
        canvas_.PaintPath(outline, &stroke, &fill, false);
    } else {
        StrokeStyle line = stroke;
        line.dashes.clear();
        canvas_.PaintPath(outline, &line, nullptr, false);
    }
}

}  // namespace emfplus_lowering

}  // namespace vantrel
