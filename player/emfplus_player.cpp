/*
 * Draws the EMF+ records held in an EMF's comment records onto a Canvas, in page coordinates.
 * Comment passes each record to Impl::Play, which stores objects in numbered slots and keeps the
 * world transform, page unit and clip that later records draw with. Shapes are built in world
 * units, taken to the page by PageOf, and sent to Fill or Stroke; images and text are placed
 * through ToPage. The canvas gets the clip only just before something is drawn, through
 * EnsureClip, because GDI records and nested pictures change it in between. Probe tells, without
 * drawing, whether the records can be drawn.
 */
#include "emfplus_player.h"

#include "affine.h"
#include "canvas.h"
#include "clip_polygons.h"
#include "dib_image.h"
#include "emfplus_records.h"
#include "font_choice.h"
#include "metafile_kind.h"
#include "metafile_player.h"
#include "picture_budget.h"
#include "picture_mapping.h"
#include "placed_canvas.h"
#include "png_file.h"
#include "render_context.h"
#include "resource_limits.h"
#include "unicode.h"
#include "wmf_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace {

using namespace emfplus;

// GDI+ units: 0 world, 1 display, 2 pixel, 3 point, 4 inch, 5 document (1/300 inch), 6 mm.
double PixelsPerUnit(std::uint32_t unit, double dpi) {
    // At 96 dpi a point is 96 / 72 = 1.333 pixels, a document unit 0.32 and a millimetre about
    // 3.78.
    switch (unit) {
        case 3: return dpi / 72.0;
        case 4: return dpi;
        case 5: return dpi / 300.0;
        case 6: return dpi / 25.4;
        default: return 1.0;  // world, display and pixel: device pixels
    }
}

Affine AffineOf(const Matrix& m) { return Affine{m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}; }

COLORREF ColorOf(Argb argb) {
    // ARGB has red above green above blue, while COLORREF has red in the lowest byte, so red and
    // blue change places and alpha is dropped: 0xFF102030 becomes 0x302010.
    return COLORREF(((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16));
}
std::uint8_t AlphaOf(Argb argb) { return std::uint8_t(argb >> 24); }

// The colour a share t of the way from a to b, alpha too.
Argb Mix(Argb a, Argb b, double t) {
    // Each of the four bytes is blended on its own: from 0 to 200 with t = 0.25 gives 50. t must
    // be within 0 to 1, since a channel outside 0 to 255 would spill into its neighbours; the
    // callers see to that.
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

// Presets win over blend factors, and with neither there are just the two end colours. A preset
// ignores the colour it is given, while a factor mixes it with the second colour. The result is
// sorted, covers 0 to 1 and has at least two and at most kMaxStops entries, which the mesh code
// relies on when it takes front(), back() and neighbouring pairs.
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
    // The sort is stable because two stops at one position make a hard change of colour, and their
    // order says which colour lies on which side.
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.position < b.position; });
    // The end colours are carried out to 0 and 1: stops at 0.2 and 0.7 become 0, 0.2, 0.7 and 1.
    if (stops.front().position > 0) stops.insert(stops.begin(), Stop{0, stops.front().color});
    if (stops.back().position < 1) stops.push_back(Stop{1, stops.back().color});
    if (stops.size() > kMaxStops) {
        std::vector<Stop> fewer;
        // Picks evenly by index and keeps the first and last stop: of 31 stops, i * 30 / 15 takes
        // numbers 0, 2, 4 and so on up to 30.
        for (std::size_t i = 0; i < kMaxStops; ++i) fewer.push_back(stops[i * (stops.size() - 1) / (kMaxStops - 1)]);
        stops = std::move(fewer);
    }
    return stops;
}

// Bézier control points of an elliptic arc (degrees, clockwise on the screen as GDI+
// counts them: y down) in the rectangle's space.
void AddArc(std::vector<PointF>& points, bool& first, const RectF& r, double startDegrees, double sweepDegrees) {
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2, rx = r.width / 2, ry = r.height / 2;
    // More than a full turn would only go over the same ellipse again.
    sweepDegrees = std::clamp(sweepDegrees, -360.0, 360.0);
    // One Bézier follows an arc well up to a quarter turn, so a sweep of 200 degrees becomes three
    // pieces of 66.7. A sweep of 0 still gives one piece, of no length, which also keeps the
    // division below valid.
    const int segments = std::max(1, int(std::ceil(std::fabs(sweepDegrees) / 90.0)));
    const double step = sweepDegrees / segments * kPi / 180.0;
    double angle = startDegrees * kPi / 180.0;
    auto at = [&](double a) { return PointF{float(cx + rx * std::cos(a)), float(cy + ry * std::sin(a))}; };
    // The start point is written only when the caller asks for it, and first is cleared for the
    // next call. The output is then one point plus three for each piece.
    if (first) {
        points.push_back(at(angle));
        first = false;
    }
    // The usual distance of the control points along the tangent, about 0.5523 radii for a quarter
    // turn. For a negative sweep the step and so k are negative, which puts the control points on
    // the right side without a separate case.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        const double a0 = angle, a1 = angle + step;
        const PointF p0 = at(a0), p3 = at(a1);
        points.push_back({float(p0.x - k * rx * std::sin(a0)), float(p0.y + k * ry * std::cos(a0))});
        points.push_back({float(p3.x + k * rx * std::sin(a1)), float(p3.y - k * ry * std::cos(a1))});
        points.push_back(p3);
        angle = a1;
    }
}

// A shape in world units: figures of points, each figure's points after its start either
// lines or groups of three Bézier points.
struct Figure {
    // There is one point more than there are entries in curve: curve[i - 1] speaks of points[i]. A
    // start and one Bézier make 4 points and 3 true entries. Code that cuts or adds points must
    // keep the two in step.
    std::vector<PointF> points;
    std::vector<bool> curve;  // per point after the first: part of a Bézier
    bool closed = false;
};
using Shape = std::vector<Figure>;

// The low three bits of a type say what the point is (0 starts a figure, 3 belongs to a Bézier,
// the rest are lines) and 0x80 closes the figure. Types 0, 1, 1, 0x81 give one closed figure of
// four points.
Shape ShapeOfPath(const Path& path) {
    Shape shape;
    // Points without a type, or types without a point, are left out.
    const std::size_t n = std::min(path.points.size(), path.types.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t type = path.types[i] & 0x07;
        // A point that follows a closed figure starts a new one whatever its type says, and so
        // does the very first point. The else branch can therefore count on an open figure that
        // has a start.
        if (type == 0 || shape.empty() || shape.back().closed) {
            shape.emplace_back();
            shape.back().points.push_back(path.points[i]);
        } else {
            shape.back().points.push_back(path.points[i]);
            shape.back().curve.push_back(type == 3);
        }
        if (path.types[i] & 0x80) shape.back().closed = true;
    }
    return shape;
}

Figure RectangleFigure(const RectF& r) {
    Figure f;
    // Four corners need only three line entries, because the fourth side comes from closed.
    f.points = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    f.curve.assign(3, false);
    f.closed = true;
    return f;
}

// A pie starts at the centre and goes by a line to the start of the arc; other shapes start on the
// arc itself. Closing the figure draws the line back to the centre for a pie and joins the two
// ends otherwise.
Figure ArcFigure(const RectF& r, double start, double sweep, bool pie, bool closed) {
    Figure f;
    bool first = true;
    if (pie) {
        f.points.push_back({r.x + r.width / 2, r.y + r.height / 2});
        first = true;
    }
    std::vector<PointF> arc;
    AddArc(arc, first, r, start, sweep);
    if (pie) {
        f.points.push_back(arc.front());
        f.curve.push_back(false);
    } else {
        f.points.push_back(arc.front());
    }
    // Starts at 1, since the arc's first point has been placed above. The remaining points come in
    // threes, which is what their curve entries promise.
    for (std::size_t i = 1; i < arc.size(); ++i) {
        f.points.push_back(arc[i]);
        f.curve.push_back(true);
    }
    f.closed = closed;
    return f;
}

// Cardinal spline through the points (tension as GDI+ takes it) as Bézier segments.
Figure CurveFigure(const std::vector<PointF>& p, double tension, bool closed) {
    Figure f;
    const std::size_t n = p.size();
    // A single point has no direction to follow. The figure without points that is returned is
    // passed over by PageOf.
    if (n < 2) return f;
    // The spline's tangent at a point is the tension times the distance between its neighbours,
    // and a Bézier's control point lies a third of the tangent away. With tension 0.5 and x values
    // 0, 30 and 60, the control point after 30 is at 30 + 60 * 0.5 / 3 = 40.
    const double t = tension / 3.0;
    // Gives the neighbours past the ends. With 4 points, index -1 is point 3 on a closed curve,
    // which wraps round, and point 0 on an open one, where the end point stands in for the missing
    // neighbour.
    auto point = [&](long i) -> const PointF& {
        if (closed) return p[std::size_t(((i % long(n)) + long(n)) % long(n))];
        return p[std::size_t(std::clamp(i, 0L, long(n) - 1))];
    };
    f.points.push_back(p[0]);
    // A closed curve has one segment more, back to the first point: 4 points give 4 segments and
    // 13 Bézier points when closed, 3 segments and 10 points when open.
    const long segments = closed ? long(n) : long(n) - 1;
    for (long i = 0; i < segments; ++i) {
        const PointF& p0 = point(i - 1);
        const PointF& p1 = point(i);
        const PointF& p2 = point(i + 1);
        const PointF& p3 = point(i + 2);
        f.points.push_back({float(p1.x + t * (p2.x - p0.x)), float(p1.y + t * (p2.y - p0.y))});
        f.points.push_back({float(p2.x - t * (p3.x - p1.x)), float(p2.y - t * (p3.y - p1.y))});
        f.points.push_back(p2);
        f.curve.insert(f.curve.end(), 3, true);
    }
    f.closed = closed;
    return f;
}

Figure LinesFigure(const std::vector<PointF>& p, bool closed) {
    Figure f;
    f.points = p;
    // The test for an empty list keeps size() - 1 from wrapping round to a huge number.
    f.curve.assign(p.empty() ? 0 : p.size() - 1, false);
    f.closed = closed;
    return f;
}

// Marks a slot whose object arrived but cannot be drawn. It differs from std::monostate, an empty
// slot: drawing an Unsupported image is passed over with one warning for the picture, while
// drawing from an empty slot counts as a damaged record.
struct Unsupported {};

// An image object ready for the canvas: its pixels (or its JPEG bytes), or a metafile.
struct ImageObject {
    // Prepared fills either this or metafile, not both, and DrawImageAt asks for metafile first.
    // An encoded JPEG has no decoded pixels here, so its alpha flag stays false.
    std::shared_ptr<const DibImage> image;
    bool alpha = false;  // some pixel is not opaque
    std::shared_ptr<const EnhMetaFile> metafile;
};

// Pictures inside pictures at most this deep (a picture holding itself cannot be written,
// but a chain of them can).
constexpr int kMaxNesting = 4;
using SlotObject =
    std::variant<std::monostate, Brush, Pen, Path, Font, StringFormat, Region, ImageObject, ImageAttributes, Unsupported>;

// What a save keeps and a restore brings back. The clip is shared with the live state and not
// copied, which works because a clip is replaced by a new one and not edited in place; OffsetClip
// moves a copy for this reason.
struct Saved {
    std::uint32_t index;
    Affine world;
    std::uint32_t pageUnit;
    double pageScale;
    std::shared_ptr<const ClipperLib::Paths> clip;
};

constexpr std::size_t kMaxSaved = 64;

}  // namespace

// All the state of one picture's EMF+ records. The canvas, context, mapping and budget are held by
// reference, so they must outlive it.
struct EmfPlusPlayer::Impl {
    Impl(Canvas& c, const RenderContext& ctx, const PictureMapping& m, PictureBudget& b)
        : canvas(c), context(ctx), mapping(m), budget(b) {}

    Canvas& canvas;
    const RenderContext& context;
    const PictureMapping& mapping;
    PictureBudget& budget;

    // Set by the EMF+ header record and not cleared again.
    bool active = false;
    // True from a GetDC record until the next EMF+ record, while the GDI records in between are
    // the ones to draw.
    bool gdiDraws = false;
    bool clipOnCanvas = true;  // the canvas has the EMF+ clip
    // Holds until the header record brings the real resolution.
    double dpiX = 96, dpiY = 96;
    Affine world;
    std::uint32_t pageUnit = 2;
    double pageScale = 1;
    std::shared_ptr<const ClipperLib::Paths> clip;  // page space; null: none
    // Ids come straight from the records, so each use has to compare its id with kObjectSlots
    // first. std::get_if then answers null for an empty slot or an object of another type.
    std::array<SlotObject, kObjectSlots> objects;
    std::vector<Saved> saved;
    // Texture brushes' images as tiles, one for each image (the PDF keeps one pattern a tile).
    std::map<std::shared_ptr<const Image>, std::shared_ptr<const DibImage>> textures;
    // An object arriving in pieces: its slot, the size it will have, what came so far.
    struct Pending {
        // -1 when no object is being gathered.
        int slot = -1;
        std::uint16_t flags = 0;
        std::uint32_t total = 0;
        std::vector<std::uint8_t> bytes;
    } pending;
    std::int64_t at = -1;  // the EMR_COMMENT being played

    void Warn(WarningKind kind) const { context.Warn(kind, at); }

    // World units to page points.
    Affine WorldToDevice() const {
        // The world transform comes first, then the page's unit and scale. With inches as page
        // unit, 96 dpi and a page scale of 0.01, one world unit becomes 0.96 device pixels. The
        // result is in device pixels; the last step to the page is the mapping's, in ToPage or
        // through deviceToPage().
        return world.Then(Affine::Scale(PixelsPerUnit(pageUnit, dpiX) * pageScale, PixelsPerUnit(pageUnit, dpiY) * pageScale));
    }
    void ToPage(const Affine& toDevice, const PointF& p, double& x, double& y) const {
        double dx = 0, dy = 0;
        toDevice.Apply(p.x, p.y, dx, dy);
        mapping.MapDevice(dx, dy, x, y);
    }

    PagePath PageOf(const Shape& shape) const {
        // Taken once for the whole shape, so all of its figures go through the same transform.
        const Affine toDevice = WorldToDevice();
        PagePath path;
        for (const Figure& f : shape) {
            if (f.points.empty()) continue;
            double x = 0, y = 0;
            ToPage(toDevice, f.points[0], x, y);
            path.MoveTo(x, y);
            for (std::size_t i = 1; i < f.points.size();) {
                // A Bézier needs this point and two more. When a figure ends too soon, the points
                // left over become lines: with 5 points all marked as curve, points 1 to 3 make a
                // Bézier and point 4 a line.
                if (i - 1 < f.curve.size() && f.curve[i - 1] && i + 2 < f.points.size()) {
                    double x1, y1, x2, y2, x3, y3;
                    ToPage(toDevice, f.points[i], x1, y1);
                    ToPage(toDevice, f.points[i + 1], x2, y2);
                    ToPage(toDevice, f.points[i + 2], x3, y3);
                    path.CurveTo(x1, y1, x2, y2, x3, y3);
                    i += 3;
                } else {
                    ToPage(toDevice, f.points[i], x, y);
                    path.LineTo(x, y);
                    ++i;
                }
            }
            if (f.closed) path.Close();
        }
        return path;
    }

    // Has to run before each paint that should keep to the EMF+ clip. Clip records only change the
    // stored clip, so several in a row cost a single call to the canvas. A null clip is passed on
    // as null, which lifts the clipping.
    void EnsureClip() {
        if (clipOnCanvas) return;
        canvas.SetClip(clip ? std::make_shared<const PagePath>(clip_polygons::PathOf(*clip)) : nullptr);
        clipOnCanvas = true;
    }

    // The brush a record names: an object, or (flag S) the colour in place of its id.
    std::optional<Brush> BrushOf(std::uint32_t id, bool solid) const {
        // The id is then an ARGB value: 0x80FF0000 is red at about half opacity. Only the colour
        // is set; the rest of the brush keeps its defaults.
        if (solid) {
            Brush brush;
            brush.color = id;
            return brush;
        }
        if (id >= kObjectSlots) return std::nullopt;
        if (const Brush* brush = std::get_if<Brush>(&objects[id])) return *brush;
        return std::nullopt;
    }
    // The pointer leads into the slot itself, so it holds only until another object record fills
    // that slot.
    const Pen* PenOf(std::uint32_t id) const {
        return id < kObjectSlots ? std::get_if<Pen>(&objects[id]) : nullptr;
    }

    // Tries the richer ways first: a linear gradient of several stops as a mesh, one of two opaque
    // colours as an axial shading, a path gradient as a mesh. What these turn down goes on to a
    // tile, a hatch or one flat colour. winding chooses between the two fill rules for overlapping
    // figures and matters only for that last paint.
    void Fill(const Shape& shape, const Brush& brush, bool winding) {
        const PagePath path = PageOf(shape);
        if (path.empty()) return;
        EnsureClip();
        if (brush.kind == Brush::Kind::LinearGradient && (!brush.presets.empty() || !brush.blend.empty()) &&
            ShadeLinearStops(path, brush))
            return;
        // The shading holds COLORREF values, which have no alpha, so both colours must be opaque
        // to come this way.
        if (brush.kind == Brush::Kind::LinearGradient && AlphaOf(brush.color) == 255 && AlphaOf(brush.other) == 255) {
            // The colours run across the brush's rectangle, from its left edge to its right
            // (through the brush's own transform and the world's).
            Affine toDevice = WorldToDevice();
            // The brush's own transform works in the world's space, so it goes before the world
            // transform.
            if (brush.hasTransform) toDevice = AffineOf(brush.transform).Then(toDevice);
            Shading shading;
            shading.kind = Shading::Kind::Axial;
            const float middle = brush.rect.y + brush.rect.height / 2;
            ToPage(toDevice, {brush.rect.x, middle}, shading.x[0], shading.y[0]);
            ToPage(toDevice, {brush.rect.x + brush.rect.width, middle}, shading.x[1], shading.y[1]);
            shading.color[0] = ColorOf(brush.color);
            shading.color[1] = ColorOf(brush.other);
            canvas.ShadePath(path, shading);
            return;
        }
        if (brush.kind == Brush::Kind::PathGradient && brush.pathGradient && ShadePathGradient(path, brush)) return;
        FillStyle fill;
        fill.color = ColorOf(brush.color);
        fill.alpha = AlphaOf(brush.color);
        if (brush.kind == Brush::Kind::Texture && brush.texture) {
            // The image tiled, a pixel of it a world unit (through the brush's transform).
            // Keyed by the image itself (kept alive by the key: an address can be reused).
            if (textures.size() >= 64 && textures.find(brush.texture) == textures.end()) textures.clear();
            // Each image is prepared once and its tile used again for later fills. Where no tile
            // comes of it, the pointer stays null and the brush's plain colour is used.
            std::shared_ptr<const DibImage>& tile = textures[brush.texture];
            if (!tile) {
                if (std::optional<ImageObject> ready = Prepared(*brush.texture)) tile = ready->image;
            }
            if (tile) {
                // The tile has one scale for both directions, so the transform's area factor is
                // turned into a length: scaling by 2 across and 8 down gives the root of 16, which
                // is 4.
                const double own = brush.hasTransform ? std::sqrt(std::fabs(AffineOf(brush.transform).Determinant())) : 1.0;
                fill.pattern = tile;
                fill.tileScale = DeviceLength(own) * mapping.DevicePixel();
                // Written as a negated comparison so that NaN is turned down along with zero and
                // negative scales.
                if (!(fill.tileScale > 0) || fill.tileScale > 1e4) fill.pattern.reset();
                fill.alpha = 255;
            }
        } else if (brush.kind == Brush::Kind::Hatch) {
            // GDI has six hatch styles, 0 to 5, and numbers beyond them are drawn as the nearest
            // of these.
            fill.hatch = std::clamp(brush.hatch, 0, 5);
            // The gaps between the hatch lines are painted unless the second colour is fully
            // transparent.
            fill.opaqueBackground = AlphaOf(brush.other) != 0;
            fill.background = ColorOf(brush.other);
            fill.tileScale = mapping.DevicePixel();
        } else if (brush.kind == Brush::Kind::LinearGradient || brush.kind == Brush::Kind::PathGradient) {
            // A gradient with transparency: its middle colour, as constant opacity.
            const Argb a = brush.color, b = brush.other;
            // Averages one byte of the two colours and puts it back in its place. The bytes are
            // moved down before they are added, so a carry cannot reach the next channel: alphas
            // of 255 and 1 give 128.
            auto mid = [](Argb x, Argb y, int shift) { return ((((x >> shift) & 0xFF) + ((y >> shift) & 0xFF)) / 2) << shift; };
            const Argb m = mid(a, b, 24) | mid(a, b, 16) | mid(a, b, 8) | mid(a, b, 0);
            fill.color = ColorOf(m);
            fill.alpha = AlphaOf(m);
        }
        if (fill.alpha == 0) return;
        // The flag is turned round for the canvas, which is told when overlaps are to be left out.
        canvas.PaintPath(path, nullptr, &fill, !winding);
    }

    // A linear gradient of several stops as a mesh: strips across the brush's rectangle from
    // stop to stop, as long as the shape reaches down it; past its ends the end colours go
    // on. False when it cannot be (transparency, a rectangle of no size).
    bool ShadeLinearStops(const PagePath& path, const Brush& brush) {
        // The stops come from the brush's two colours together with its presets or factors. A
        // factor of 0 gives brush.color and a factor of 1 brush.other.
        const std::vector<Stop> stops = GradientStops(brush.other, brush.presets, brush.blend);
        for (const Stop& s : stops)
            if (AlphaOf(s.color(brush.color)) != 255) return false;
        // The rectangle's unit square (u across, v down) onto the page.
        Affine toDevice = WorldToDevice();
        if (brush.hasTransform) toDevice = AffineOf(brush.transform).Then(toDevice);
        // Built from the inside out: (0, 0) is the rectangle's top-left corner and (1, 1) its
        // bottom-right. For a rectangle at x = 10 that is 100 wide, u = 0.25 lies at x = 35 before
        // the transforms.
        const Affine unit = Affine{brush.rect.width, 0, 0, brush.rect.height, brush.rect.x, brush.rect.y}
                                .Then(toDevice)
                                .Then(mapping.deviceToPage());
        // A rectangle without width or height cannot be undone, and the shape could then not be
        // measured in its units.
        if (!unit.Invertible()) return false;
        // How far the shape reaches in u and v (its points bound its curves).
        const Affine back = unit.Inverse();
        // Starting from 0 and 1, the range can only grow, so the mesh covers the whole rectangle
        // even under a smaller shape.
        double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
        const std::vector<double>& c = path.coordinates();
        for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
            double u, v;
            back.Apply(c[i], c[i + 1], u, v);
            u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
        }
        // One infinite bound makes the sum infinite or NaN, so a single test covers all four.
        if (!std::isfinite(u0 + u1 + v0 + v1)) return false;
        std::vector<std::pair<double, COLORREF>> columns;
        // Stops at 0, 0.5 and 1 under a shape that begins at u = -0.2 give columns at -0.2, 0, 0.5
        // and 1. The first two have the same colour, so the strip between them is flat.
        if (u0 < 0) columns.push_back({u0, ColorOf(stops.front().color(brush.color))});
        for (const Stop& s : stops) columns.push_back({s.position, ColorOf(s.color(brush.color))});
        if (u1 > 1) columns.push_back({u1, ColorOf(stops.back().color(brush.color))});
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
            // Two stops at one position leave no strip between them. The next strip starts with
            // the second one's colour, which gives the hard edge.
            if (ub - ua < 1e-9) continue;
            // Each strip is two triangles that share the diagonal from (ua, v0) to (ub, v1).
            shading.mesh.insert(shading.mesh.end(), {corner(ua, v0, ca), corner(ub, v0, cb), corner(ub, v1, cb)});
            shading.mesh.insert(shading.mesh.end(), {corner(ua, v0, ca), corner(ub, v1, cb), corner(ua, v1, ca)});
        }
        if (shading.mesh.empty()) return false;
        canvas.ShadePath(path, shading);
        return true;
    }

    // A path gradient as a mesh of triangles: rings from the boundary in to the centre (or
    // to the boundary scaled by the focus scales, filled with the centre's colour), each
    // ring's colours blended between the boundary's and the centre's as the presets or
    // blend factors say. The shape is filled with it; nothing is painted outside the
    // boundary. False when it cannot be (colours with transparency, nothing to draw).
    bool ShadePathGradient(const PagePath& path, const Brush& brush) {
        const PathGradient& g = *brush.pathGradient;
        auto opaque = [](Argb c) { return AlphaOf(c) == 255; };
        // Mesh vertices have no alpha, so a transparent colour anywhere hands the gradient back to
        // Fill, which paints its middle colour instead.
        if (!opaque(g.centerColor) || !std::all_of(g.surrounding.begin(), g.surrounding.end(), opaque) ||
            !std::all_of(g.presets.begin(), g.presets.end(), [&](const auto& p) { return opaque(p.color); }))
            return false;
        constexpr std::size_t kMaxRingPoints = 1024;
        // From the boundary (0) to the centre (1).
        const std::vector<Stop> stops = GradientStops(g.centerColor, g.presets, g.blend);
        // The boundary's figures flattened, each point with its colour.
        struct Corner {
            PointF at;
            Argb color;
        };
        std::vector<std::vector<Corner>> figures;
        const std::size_t n = std::min(g.boundary.points.size(), g.boundary.types.size());
        // With fewer colours than boundary points, the last colour serves for the rest: of 3
        // colours for 5 points, points 2, 3 and 4 share the third.
        auto colorAt = [&](std::size_t i) { return g.surrounding[std::min(i, g.surrounding.size() - 1)]; };
        std::size_t total = 0;
        // Ends as soon as the limit is passed, so a huge boundary is not flattened in full just to
        // be turned down below.
        for (std::size_t i = 0; i < n && total <= kMaxRingPoints; ++i) {
            const std::uint8_t type = g.boundary.types[i] & 0x07;
            if (type == 0 || figures.empty()) figures.emplace_back();
            // A Bézier needs a point before it and two more after this one. A curve point without
            // them is taken as a plain corner.
            if (type == 3 && i + 2 < n && !figures.back().empty()) {
                // A Bézier from the point before through the next three, in eight steps.
                const PointF p0 = figures.back().back().at, p1 = g.boundary.points[i], p2 = g.boundary.points[i + 1],
                             p3 = g.boundary.points[i + 2];
                // The colour runs evenly from the start point's to the end point's; the two
                // control points' own colours are not used.
                const Argb c0 = figures.back().back().color, c3 = colorAt(i + 2);
                for (int s = 1; s <= 8; ++s) {
                    const double t = s / 8.0, u = 1 - t;
                    const double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
                    const double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
                    figures.back().push_back({{float(x), float(y)}, Mix(c0, c3, t)});
                }
                total += 8;
                // Two of the three points are skipped here and the third by the loop's own step.
                i += 2;
                continue;
            }
            figures.back().push_back({g.boundary.points[i], colorAt(i)});
            ++total;
        }
        if (total > kMaxRingPoints) return false;
        Affine toDevice = WorldToDevice();
        if (brush.hasTransform) toDevice = AffineOf(brush.transform).Then(toDevice);
        // Without focus scales both are 0, and the last ring shrinks to the centre point.
        const double fx = g.focus ? std::clamp(double(g.focus->x), 0.0, 1.0) : 0.0;
        const double fy = g.focus ? std::clamp(double(g.focus->y), 0.0, 1.0) : 0.0;
        // A boundary point's place on the ring at a position.
        auto ringPoint = [&](const PointF& b, double position) {
            // At position 0 the scale is 1, the boundary itself, and at position 1 it is the focus
            // scale. With a focus of 0.25, position 0.5 gives 1 - 0.5 * 0.75 = 0.625.
            const double sx = 1 - position * (1 - fx), sy = 1 - position * (1 - fy);
            MeshVertex v;
            ToPage(toDevice, {float(g.center.x + (b.x - g.center.x) * sx), float(g.center.y + (b.y - g.center.y) * sy)}, v.x, v.y);
            return v;
        };
        Shading shading;
        shading.kind = Shading::Kind::Mesh;
        auto triangle = [&shading](const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
            // The cross product is twice the triangle's area. Without a focus the innermost ring
            // is one point, so one triangle of each pair there collapses and is dropped.
            if (std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) < 1e-9) return;  // no area
            shading.mesh.insert(shading.mesh.end(), {a, b, c});
        };
        for (const std::vector<Corner>& figure : figures) {
            // A single point has no edges to build from.
            if (figure.size() < 2) continue;
            // The figure's ring at each stop, each point placed and coloured once.
            std::vector<std::vector<MeshVertex>> rings(stops.size());
            // Each ring has as many vertices as the figure has points, in the same order, so one
            // index names the same corner on every ring.
            for (std::size_t k = 0; k < stops.size(); ++k)
                for (const Corner& c : figure) {
                    rings[k].push_back(ringPoint(c.at, stops[k].position));
                    rings[k].back().color = ColorOf(stops[k].color(c.color));
                }
            // Between two rings, a quad an edge of the figure.
            for (std::size_t k = 0; k + 1 < rings.size(); ++k)
                for (std::size_t i = 0; i < figure.size(); ++i) {
                    // The last point is joined to the first, so the boundary counts as closed
                    // whatever its types say.
                    const std::size_t j = (i + 1) % figure.size();
                    triangle(rings[k][i], rings[k][j], rings[k + 1][j]);
                    triangle(rings[k][i], rings[k + 1][j], rings[k + 1][i]);
                }
            // With a focus in both directions the last ring still encloses an area, which is
            // filled as a fan around the centre. If either scale is 0, that ring is a line or a
            // point and there is nothing inside to fill.
            if (fx > 0 && fy > 0) {
                // Inside the focus: the last stop's colour.
                MeshVertex middle;
                ToPage(toDevice, g.center, middle.x, middle.y);
                middle.color = ColorOf(stops.back().color(figure.front().color));
                const std::vector<MeshVertex>& last = rings.back();
                for (std::size_t i = 0; i < figure.size(); ++i) triangle(middle, last[i], last[(i + 1) % figure.size()]);
            }
        }
        // Nothing has been drawn yet, so Fill can still paint the flat colour.
        if (shading.mesh.empty()) return false;
        canvas.ShadePath(path, shading);
        return true;
    }

    // Draws a shape's outline with the pen's main colour. The style put together here is used for
    // the plain line or the compound bands first, and then for the custom caps on top.
    void Stroke(const Shape& shape, const Pen& pen) {
        const PagePath path = PageOf(shape);
        if (path.empty()) return;
        EnsureClip();
        StrokeStyle stroke;
        stroke.color = ColorOf(pen.brush.color);
        stroke.alpha = AlphaOf(pen.brush.color);
        if (stroke.alpha == 0) return;
        // The width: world units through the world and page transforms, or the pen's unit.
        const double pagePerPixel = mapping.DevicePixel();
        // A pen 2 world units wide under a world scale of 3 is 6 device pixels wide. Lines thinner
        // than one device pixel are drawn one pixel wide.
        const double devicePixels = DeviceLength(WorldLength(pen.width, pen.unit));
        stroke.width = std::max(devicePixels, 1.0) * pagePerPixel;
        // A width of 0 means the thinnest line, whatever the transforms are.
        if (pen.width <= 0) {
            stroke.width = pagePerPixel;
            stroke.hairline = true;
        }
        // The style has one cap for both ends, taken from the pen's start cap.
        stroke.cap = pen.startCap == 2 ? LineCap::Round : pen.startCap == 1 ? LineCap::Square : LineCap::Butt;
        stroke.join = pen.join == 2 ? LineJoin::Round : pen.join == 1 ? LineJoin::Bevel : LineJoin::Miter;
        stroke.miterLimit = std::clamp(double(pen.miterLimit), 1.0, 100.0);
        static const std::map<int, std::vector<double>> styles = {
            {1, {3, 1}}, {2, {1, 1}}, {3, {3, 1, 1, 1}}, {4, {3, 1, 1, 1, 1, 1}}};
        std::vector<double> pattern;
        if (pen.lineStyle == 5) pattern.assign(pen.dashes.begin(), pen.dashes.end());
        else if (auto known = styles.find(pen.lineStyle); known != styles.end()) pattern = known->second;
        // A length of zero is raised to a hundredth of the width, so each entry takes up some
        // length and the pattern moves forward.
        for (double d : pattern) stroke.dashes.push_back(std::max(d, 0.01) * stroke.width);
        // A pattern longer than this is given up, and the line is drawn solid.
        if (stroke.dashes.size() > 64) stroke.dashes.clear();
        if (!pen.compound.empty()) {
            CompoundLine(path, pen.compound, stroke);
        } else {
            canvas.PaintPath(path, &stroke, nullptr, false);
        }
        if (pen.customStart || pen.customEnd) {
            for (const Figure& figure : shape) {
                // A closed figure has no ends, and a single point gives no direction for a cap.
                if (figure.closed || figure.points.size() < 2) continue;
                if (pen.customEnd) Cap(*pen.customEnd, pen, figure.points, false, stroke);
                if (pen.customStart) Cap(*pen.customStart, pen, figure.points, true, stroke);
            }
        }
    }

    // A compound line: bands across the line's width, each the area between two offsets
    // of its centre line, filled. The bands are taken on both sides of the centre (as
    // Office writes them: double and triple lines mirror about it).
    void CompoundLine(const PagePath& path, const std::vector<float>& edges, const StrokeStyle& stroke) {
        using clip_polygons::Combine;
        using clip_polygons::StrokeArea;
        ClipperLib::Paths area;
        // The edges come in pairs that bound one band each; an odd one at the end is ignored.
        for (std::size_t i = 0; i + 1 < edges.size(); i += 2) {
            // Edges are shares of the width from 0 to 1 with the centre at 0.5, turned here into
            // distances from the centre. Edges 0 and 0.25 give 0.5 and 0.25: the area of the full
            // width less that of half the width, which leaves two lines of a quarter each.
            const double a = std::fabs(edges[i] - 0.5), b = std::fabs(edges[i + 1] - 0.5);
            const bool acrossCentre = (edges[i] - 0.5) * (edges[i + 1] - 0.5) < 0;
            // A band that lies over the centre has no hole, so its inner distance is 0.
            const double outer = std::max(a, b), inner = acrossCentre ? 0.0 : std::min(a, b);
            if (outer <= inner) continue;
            ClipperLib::Paths band = StrokeArea(path, 2 * outer * stroke.width, stroke.cap, stroke.join, stroke.miterLimit);
            if (inner > 0)
                band = Combine(band, StrokeArea(path, 2 * inner * stroke.width, stroke.cap, stroke.join, stroke.miterLimit),
                               ClipperLib::ctDifference);
            // Gathered into one area and filled once, so bands that overlap do not darken a
            // transparent colour twice.
            area = Combine(area, band, ClipperLib::ctUnion);
        }
        const PagePath outline = clip_polygons::PathOf(area);
        if (outline.empty()) return;
        FillStyle fill;
        fill.color = stroke.color;
        fill.alpha = stroke.alpha;
        canvas.PaintPath(outline, nullptr, &fill, false);
    }

    // A custom cap at one end of an open figure: its shape in pen widths, its y axis along
    // the line towards that end.
    void Cap(const CustomCap& cap, const Pen& pen, const std::vector<PointF>& points, bool atStart,
             const StrokeStyle& stroke) {
        // The cap sits on this end, and the line's direction is taken from the rest of the points
        // towards it.
        const PointF end = atStart ? points.front() : points.back();
        PointF before = end;
        // The nearest point that differs gives the line's direction there.
        for (std::size_t k = 1; k < points.size(); ++k) {
            const PointF& p = atStart ? points[k] : points[points.size() - 1 - k];
            if (p.x != end.x || p.y != end.y) {
                before = p;
                break;
            }
        }
        const double dx = end.x - before.x, dy = end.y - before.y, length = std::hypot(dx, dy);
        // All points fall on one spot, so there is no direction to turn the cap to.
        if (length <= 0) return;
        const double ux = dx / length, uy = dy / length;
        // The cap's path is in pen widths, so it grows with the pen, taken in world units, and
        // with the cap's own factor.
        const double scale = std::max(WorldLength(pen.width, pen.unit), 0.0) * cap.widthScale;
        if (!(scale > 0)) return;
        Path placed = cap.path;
        for (PointF& p : placed.points) {
            // A turn that takes the cap's y axis to the line's direction. For a line going right,
            // (ux, uy) is (1, 0), and the cap's point (0, 1) lands one scale to the right of the
            // line's end.
            const double x = end.x + (p.x * -uy + p.y * ux) * scale, y = end.y + (p.x * ux + p.y * uy) * scale;
            p = {float(x), float(y)};
        }
        const PagePath outline = PageOf(ShapeOfPath(placed));
        if (outline.empty()) return;
        if (cap.fill) {
            FillStyle fill;
            fill.color = stroke.color;
            fill.alpha = stroke.alpha;
            canvas.PaintPath(outline, &stroke, &fill, false);
        } else {
            // The line's dashes would break up a cap this small, so it is drawn solid.
            StrokeStyle line = stroke;
            line.dashes.clear();
            canvas.PaintPath(outline, &line, nullptr, false);
        }
    }

    // Joins an area, already in page space, with the present clip. No clip means everything, and
    // each mode has to honour that: intersecting gives just the area, a union stays unclipped, and
    // the last three start from Everywhere. Mode 4 takes the area out of the clip and mode 5 the
    // clip out of the area. An unknown mode changes nothing.
    void SetClip(const ClipperLib::Paths& area, int mode) {
        using clip_polygons::Combine;
        using clip_polygons::Everywhere;
        std::shared_ptr<const ClipperLib::Paths> next;
        switch (mode) {
            case 0: next = std::make_shared<ClipperLib::Paths>(area); break;  // replace
            case 1: next = std::make_shared<ClipperLib::Paths>(clip ? Combine(*clip, area, ClipperLib::ctIntersection) : area); break;
            case 2: next = clip ? std::make_shared<ClipperLib::Paths>(Combine(*clip, area, ClipperLib::ctUnion)) : nullptr; break;
            case 3: next = std::make_shared<ClipperLib::Paths>(Combine(clip ? *clip : Everywhere(), area, ClipperLib::ctXor)); break;
            case 4: next = std::make_shared<ClipperLib::Paths>(Combine(clip ? *clip : Everywhere(), area, ClipperLib::ctDifference)); break;
            case 5: next = std::make_shared<ClipperLib::Paths>(Combine(area, clip ? *clip : Everywhere(), ClipperLib::ctDifference)); break;
            default: return;
        }
        // A new clip takes the old one's place, since saved states may still share the old one.
        clip = std::move(next);
        clipOnCanvas = false;
    }

    // An image as the canvas takes it; nothing for kinds not drawn, and past the pixels
    // the picture may decode.
    std::optional<ImageObject> Prepared(Image image) {
        // The image is taken by value so that its bytes can be moved into the result without
        // another copy.
        auto dib = std::make_shared<DibImage>();
        ImageObject ready;
        switch (image.kind) {
            case Image::Kind::Pixels:
                // Four bytes make a pixel. The budget is asked before the pixels are taken and
                // charged after, so a refused image costs nothing.
                if (!budget.PixelsFit(image.rgba.size() / 4)) return OverBudget();
                dib->width = image.width;
                dib->height = image.height;
                dib->rgba = std::move(image.rgba);
                budget.Decoded(std::uint64_t(dib->width) * std::uint64_t(dib->height));
                break;
            case Image::Kind::Png:
                // The decoder may go up to the limit for one bitmap or to what the picture has
                // left, whichever is less. When it fails while the picture's remainder was the
                // smaller of the two, that is reported as the limit reached; otherwise the image
                // is just not drawable.
                if (!ReadPng(image.encoded, dib->width, dib->height, dib->rgba, std::min(kMaxBitmapPixels, budget.PixelsLeft())))
                    return budget.PixelsLeft() < kMaxBitmapPixels ? OverBudget() : std::nullopt;
                budget.Decoded(std::uint64_t(dib->width) * std::uint64_t(dib->height));
                break;
            case Image::Kind::Metafile: {
                // The metafile's own bytes: an EMF (with or without EMF+) or a WMF. Not
                // MetafileFromBytes: it would inflate gzip too, which no EMF+ image holds (and
                // which could turn each small object into 256 MB).
                EnhMetaFilePtr picture;
                switch (KindOfContent(image.encoded.data(), image.encoded.size())) {
                    case kKindEmf: picture = EnhMetaFile::FromBytes(std::move(image.encoded)); break;
                    case kKindWmf: picture = WmfBytesToEmf(image.encoded.size(), image.encoded.data()); break;
                    default: break;
                }
                if (!picture) return std::nullopt;
                ready.metafile = std::move(picture);
                return ready;
            }
            case Image::Kind::Jpeg:
                if (!LooksLikeJpeg(image.encoded)) return std::nullopt;
                dib->width = image.width;
                dib->height = image.height;
                // The file's bytes go on as they are and rgba stays empty, which is how
                // DrawImageAt recognises an encoded image. No pixels are decoded, so none are
                // charged to the budget.
                dib->encoded = std::move(image.encoded);
                dib->encodedType = "jpg";
                break;
            default:
                return std::nullopt;
        }
        // Alpha is every fourth byte, beginning with the fourth, and one value below 255 settles
        // it. For an encoded image the loop has nothing to look at.
        for (std::size_t i = 3; i < dib->rgba.size(); i += 4)
            if (dib->rgba[i] != 255) {
                ready.alpha = true;
                break;
            }
        ready.image = std::move(dib);
        return ready;
    }

    // Gives back the empty result so that callers can warn and leave in one statement.
    std::optional<ImageObject> OverBudget() {
        Warn(WarningKind::LimitReached);
        return std::nullopt;
    }

    // The parallelogram of three world points (its top-left, top-right and bottom-left
    // corners) on the page, as polygons.
    ClipperLib::Paths Parallelogram(const PointF& p0, const PointF& p1, const PointF& p2) const {
        // The fourth corner follows from the other three: (0, 0), (10, 2) and (1, 5) give (11, 7).
        // It stands between p1 and p2 in the outline below, because the order p0, p1, p2, p3 would
        // cross itself.
        const PointF p3{p1.x + p2.x - p0.x, p1.y + p2.y - p0.y};
        return clip_polygons::PolygonsOf(PageOf({LinesFigure({p0, p1, p3, p2}, true)}));
    }
    // What an image placed on the parallelogram may draw on: it, within the clip.
    std::shared_ptr<const PagePath> PlaceOf(const PointF& p0, const PointF& p1, const PointF& p2) const {
        // The clip is worked in here, so whoever sets this area on the canvas does not call
        // EnsureClip first.
        ClipperLib::Paths place = Parallelogram(p0, p1, p2);
        if (clip) place = clip_polygons::Combine(*clip, place, ClipperLib::ctIntersection);
        return std::make_shared<const PagePath>(clip_polygons::PathOf(place));
    }

    // An image drawn onto the parallelogram of three world points (its top-left, top-right
    // and bottom-left corners), its source rectangle in pixels.
    bool DrawImageAt(std::uint32_t id, const RectF& source, std::uint32_t sourceUnit, const PointF& topLeft,
                     const PointF& topRight, const PointF& bottomLeft) {
        // Returns false only when the slot is out of range, empty or holds something other than an
        // image, which counts as a damaged record. An image that is merely not visible returns
        // true.
        const ImageObject* object = id < kObjectSlots ? std::get_if<ImageObject>(&objects[id]) : nullptr;
        if (object == nullptr) {
            // An image of a kind not read (GIF, TIFF): left out, said once.
            if (id < kObjectSlots && std::holds_alternative<Unsupported>(objects[id])) {
                if (!warnedUnsupported) {
                    warnedUnsupported = true;
                    Warn(WarningKind::EmfPlusSkipped);
                }
                return true;
            }
            return false;
        }
        if (object->metafile) return DrawMetafileAt(*object->metafile, source, sourceUnit, topLeft, topRight, bottomLeft);
        // The source's size is a divisor below. The negated test turns NaN down as well.
        if (!(source.width > 0) || !(source.height > 0)) return true;
        const DibImage& full = *object->image;
        // Source pixels to world units: the source rectangle onto the parallelogram.
        auto toWorld = [&](double sx, double sy) {
            // The share of the way across and down the source, laid along the parallelogram's two
            // sides. In a source 100 wide that starts at 0, pixel 25 lies a quarter of the way
            // from the left corner to the right.
            const double u = (sx - source.x) / source.width, v = (sy - source.y) / source.height;
            return PointF{float(topLeft.x + u * (topRight.x - topLeft.x) + v * (bottomLeft.x - topLeft.x)),
                          float(topLeft.y + u * (topRight.y - topLeft.y) + v * (bottomLeft.y - topLeft.y))};
        };
        // What of the image the source rectangle shows: pixels are cut to it and placed where
        // the cut lands; an encoded image (JPEG) is placed whole and clipped to the destination.
        std::shared_ptr<const DibImage> shown = object->image;
        // The part shown, in source pixels; the whole image unless pixels are cut below.
        double left = 0, top = 0, right = full.width, bottom = full.height;
        bool clipToDestination = false;
        if (!full.rgba.empty()) {
            // Clamped before rounding, since lround has no defined result for values out of its
            // range, and once more to the image. The right and bottom edges start from l and t, so
            // the size cannot be negative. A source from -10 to 40 on an image 30 wide gives 0 to
            // 30.
            const int l = std::clamp(int(std::lround(std::clamp(double(source.x), -1e9, 1e9))), 0, full.width);
            const int t = std::clamp(int(std::lround(std::clamp(double(source.y), -1e9, 1e9))), 0, full.height);
            const int r = std::clamp(int(std::lround(std::clamp(double(source.x) + source.width, -1e9, 1e9))), l, full.width);
            const int b = std::clamp(int(std::lround(std::clamp(double(source.y) + source.height, -1e9, 1e9))), t, full.height);
            // The source lies beside the image, so there is nothing to draw.
            if (r <= l || b <= t) return true;
            // A source that covers the whole image needs no copy.
            if (l != 0 || t != 0 || r != full.width || b != full.height) {
                auto cut = std::make_shared<DibImage>();
                cut->width = r - l;
                cut->height = b - t;
                cut->rgba.resize(std::size_t(cut->width) * std::size_t(cut->height) * 4);
                for (int y = 0; y < cut->height; ++y)
                    std::copy_n(&full.rgba[(std::size_t(t + y) * std::size_t(full.width) + std::size_t(l)) * 4],
                                std::size_t(cut->width) * 4, &cut->rgba[std::size_t(y) * std::size_t(cut->width) * 4]);
                shown = std::move(cut);
            }
            // The rounded edges are used for the placing too, so the cut pixels land where they
            // would lie in the whole image.
            left = l, top = t, right = r, bottom = b;
        } else {
            // Clipping is needed only when the source leaves out some of the image; half a pixel
            // either way is taken as rounding.
            clipToDestination = source.x > 0.5 || source.y > 0.5 || source.x + source.width < full.width - 0.5 ||
                                source.y + source.height < full.height - 0.5;
        }
        const Affine toDevice = WorldToDevice();
        double x0, y0, x1, y1, x2, y2;
        ToPage(toDevice, toWorld(left, top), x0, y0);
        ToPage(toDevice, toWorld(right, top), x1, y1);
        ToPage(toDevice, toWorld(left, bottom), x2, y2);
        // The box needs all four corners, since on a turned image the fourth may be the outermost.
        const double x3 = x1 + x2 - x0, y3 = y1 + y2 - y0;
        ImageBox box;
        box.x = std::min({x0, x1, x2, x3});
        box.y = std::min({y0, y1, y2, y3});
        box.width = std::max({x0, x1, x2, x3}) - box.x;
        box.height = std::max({y0, y1, y2, y3}) - box.y;
        // A size of zero, NaN or beyond the limit is passed over without counting as damage.
        if (!(box.width > 0) || !(box.height > 0) || box.width > 1e6 || box.height > 1e6) return true;
        // A turned, skewed or mirrored image goes with the map of its corners.
        if (!(x1 > x0 && y1 == y0 && x2 == x0 && y2 > y0)) box.turned = Affine{x1 - x0, y1 - y0, x2 - x0, y2 - y0, x0, y0};
        bool alpha = object->alpha;
        if (shown != object->image) {
            // The cut may have left all the transparent pixels outside, so the question is asked
            // again for what is shown.
            alpha = false;
            for (std::size_t i = 3; i < shown->rgba.size() && !alpha; i += 4) alpha = shown->rgba[i] != 255;
        }
        // attributesId was stored by the image record just before this call. A slot that holds no
        // attributes gives null, and the image is drawn without them.
        const ImageAttributes* attributes =
            attributesId < kObjectSlots ? std::get_if<ImageAttributes>(&objects[attributesId]) : nullptr;
        if (attributes != nullptr && attributes->wrap == 4 && AlphaOf(attributes->clamp) > 0 && !clipToDestination &&
            (left > source.x + 0.5 || top > source.y + 0.5 || right < source.x + source.width - 0.5 ||
             bottom < source.y + source.height - 0.5)) {
            // Clamped: where the source rectangle reaches past the image, the clamp colour.
            const PagePath around = clip_polygons::PathOf(
                clip_polygons::Combine(Parallelogram(topLeft, topRight, bottomLeft),
                                       Parallelogram(toWorld(left, top), toWorld(right, top), toWorld(left, bottom)),
                                       ClipperLib::ctDifference));
            FillStyle fill;
            fill.color = ColorOf(attributes->clamp);
            fill.alpha = AlphaOf(attributes->clamp);
            EnsureClip();
            if (!around.empty()) canvas.PaintPath(around, nullptr, &fill, false);
        }
        if (clipToDestination) {
            // Set directly and not through EnsureClip, because this area already has the picture's
            // clip in it.
            canvas.SetClip(PlaceOf(topLeft, topRight, bottomLeft));
            canvas.DrawImage(box, *shown, std::nullopt, alpha);
            clipOnCanvas = false;  // the picture's own clip goes back at once
            EnsureClip();
            return true;
        }
        EnsureClip();
        canvas.DrawImage(box, *shown, std::nullopt, alpha);
        return true;
    }

    // A metafile drawn onto the parallelogram of three world points: its source rectangle
    // (in its reference device's pixels, or the unit given) fills the parallelogram, and
    // nothing of it is drawn outside. It plays within the budget of the picture holding it.
    bool DrawMetafileAt(const EnhMetaFile& picture, const RectF& source, std::uint32_t sourceUnit, const PointF& p0,
                        const PointF& p1, const PointF& p2) {
        // Play of a nested picture comes back here for the pictures inside it, so the depth is
        // what ends a long chain.
        if (budget.depth() >= kMaxNesting) {
            Warn(WarningKind::LimitReached);
            return true;
        }
        if (!(source.width > 0) || !(source.height > 0)) return true;
        const ENHMETAHEADER& h = picture.header();
        // The nested picture has its own frame and device, so it needs a mapping of its own, from
        // its pixels to its page.
        const PictureMapping inner(h.rclFrame, h.rclBounds, h.szlDevice, h.szlMillimeters);
        if (!inner.deviceToPage().Invertible()) return true;
        // The reference device's resolution: 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96.
        // Without usable sizes, 96 is assumed.
        const double dpi = h.szlDevice.cx > 0 && h.szlMillimeters.cx > 0 ? h.szlDevice.cx * 25.4 / h.szlMillimeters.cx : 96;
        const double unit = PixelsPerUnit(sourceUnit, dpi);
        // The nested picture draws in its own page space. The chain takes that back to its device
        // pixels, moves the source rectangle to the origin, shrinks it to the unit square, lays
        // the square on the parallelogram in world units, and goes on to this picture's page. Each
        // step needs the space the one before it leaves.
        const Affine map = inner.deviceToPage()
                               .Inverse()
                               .Then(Affine::Translate(-source.x * unit, -source.y * unit))
                               .Then(Affine::Scale(1 / (source.width * unit), 1 / (source.height * unit)))
                               .Then(Affine{p1.x - p0.x, p1.y - p0.y, p2.x - p0.x, p2.y - p0.y, p0.x, p0.y})
                               .Then(WorldToDevice())
                               .Then(mapping.deviceToPage());
        if (!map.Invertible() || !std::isfinite(map.dx) || !std::isfinite(map.dy)) return true;
        {
            PlacedCanvas placed(canvas, map, PlaceOf(p0, p1, p2));
            // Enter and Leave must stay paired around the play, as the check at the top goes by
            // the depth they keep.
            budget.Enter();
            PlayPicture(picture, placed, context, budget);
            budget.Leave();
        }
        // The canvas had the place's clip: the picture's own goes back at once (GDI records
        // after a GetDC must not be held to the place).
        clipOnCanvas = false;
        EnsureClip();
        return true;
    }

    // A region's area on the page, in the transforms of now.
    ClipperLib::Paths AreaOf(const Region& region, int node = 0, int depth = 0) const {
        using clip_polygons::Combine;
        // Nodes name their children by index, as the record gave them. An index out of range
        // counts as an empty area, and the depth limit ends the walk should the indexes lead in a
        // circle.
        if (node < 0 || std::size_t(node) >= region.nodes.size() || depth > 64) return {};
        const RegionNode& n = region.nodes[std::size_t(node)];
        switch (n.kind) {
            case RegionNode::Kind::Rect: return clip_polygons::PolygonsOf(PageOf({RectangleFigure(n.rect)}));
            case RegionNode::Kind::Path: return clip_polygons::PolygonsOf(PageOf(ShapeOfPath(n.path)));
            case RegionNode::Kind::Empty: return {};
            case RegionNode::Kind::Infinite: return clip_polygons::Everywhere();
            default: break;
        }
        // Only the combining kinds get this far; both operands are worked out before they are
        // joined.
        const ClipperLib::Paths left = AreaOf(region, n.left, depth + 1), right = AreaOf(region, n.right, depth + 1);
        switch (n.kind) {
            case RegionNode::Kind::And: return Combine(left, right, ClipperLib::ctIntersection);
            case RegionNode::Kind::Or: return Combine(left, right, ClipperLib::ctUnion);
            case RegionNode::Kind::Xor: return Combine(left, right, ClipperLib::ctXor);
            case RegionNode::Kind::Exclude: return Combine(left, right, ClipperLib::ctDifference);
            // The mirror of Exclude: what the right side has and the left has not.
            case RegionNode::Kind::Complement: return Combine(right, left, ClipperLib::ctDifference);
            default: return {};
        }
    }

    // A piece of an object; the whole once all its pieces came.
    void ObjectRecord(const Record& record) {
        // The low byte of the flags is the slot and the seven bits above it the kind of object.
        const int slot = record.flags & 0xFF;
        if (slot >= int(kObjectSlots)) return Warn(WarningKind::DamagedRecord);
        std::span<const std::uint8_t> data = record.data;
        if (record.flags & kContinued) {
            ByteReader r(data);
            const std::uint32_t total = r.U32();
            // Each continued piece begins with the size of the whole object, which is checked
            // before anything is gathered.
            if (!r.ok() || total > kMaxObjectBytes) return Warn(WarningKind::DamagedRecord);
            // A piece for another slot throws away what had been gathered for the one before, as
            // only one object is collected at a time.
            if (pending.slot != slot) pending = Pending{slot, record.flags, total, {}};
            // The 4 bytes of the size are not part of the object and are left out.
            pending.bytes.insert(pending.bytes.end(), data.begin() + 4, data.end());
            // With a total of 100, a first piece of 60 bytes stops here, and a second of 40 goes
            // on to be read.
            if (pending.bytes.size() < pending.total) return;
        } else if (pending.slot == slot) {
            // The last piece.
            pending.bytes.insert(pending.bytes.end(), data.begin(), data.end());
        }
        std::vector<std::uint8_t> whole;
        if (pending.slot == slot) {
            // Moved out so that pending is free again before the object is read. data then points
            // into whole, which has to live until the end of the method.
            whole = std::move(pending.bytes);
            pending = Pending{};
            data = whole;
        }
        ByteReader r(data);
        const auto kind = ObjectKind((record.flags >> 8) & 0x7F);
        // The starting value stays for kinds without a reader, so their slot is known to be filled
        // but not drawable.
        SlotObject object = Unsupported{};
        bool read = true;
        switch (kind) {
            case ObjectKind::Brush: if (auto b = ReadBrush(r)) object = *b; else read = false; break;
            case ObjectKind::Pen: if (auto p = ReadPen(r)) object = *p; else read = false; break;
            case ObjectKind::Path: if (auto p = ReadPath(r)) object = std::move(*p); else read = false; break;
            case ObjectKind::Font: if (auto f = ReadFont(r)) object = std::move(*f); else read = false; break;
            case ObjectKind::StringFormat: if (auto f = ReadStringFormat(r)) object = *f; else read = false; break;
            case ObjectKind::Region: if (auto g = ReadRegion(r)) object = std::move(*g); else read = false; break;
            case ObjectKind::ImageAttributes: if (auto a = ReadImageAttributes(r)) object = *a; else read = false; break;
            case ObjectKind::Image:
                if (auto i = ReadImage(r, kMaxBitmapPixels)) {
                    // An image that was read but cannot be prepared stays Unsupported, and drawing
                    // it later is passed over instead of being reported as damage.
                    if (auto ready = Prepared(std::move(*i))) object = std::move(*ready);
                } else {
                    read = false;
                }
                break;
            default: break;  // custom line caps on their own, unknown kinds: kept as not drawable
        }
        objects[std::size_t(slot)] = std::move(object);
        // The slot is emptied even if it held an object before, so later records do not draw with
        // the one that was meant to be replaced.
        if (!read) {
            objects[std::size_t(slot)] = std::monostate{};
            Warn(WarningKind::DamagedRecord);
        }
    }

    // Text in a GDI+ font at world positions (each glyph's origin on the baseline).
    void Glyphs(const Font& font, const std::u16string& text, const std::vector<PointF>& origins, const Brush& brush) {
        // There must be one origin for each UTF-16 unit, since the loop below uses one index for
        // both.
        if (text.empty() || origins.size() != text.size()) return;
        EnsureClip();
        const bool bold = (font.style & 1) != 0, italic = (font.style & 2) != 0;
        // The face is chosen from the family name and two style bits, 1 for bold and 2 for italic.
        // Advances makes the same choice, so the measured widths fit the glyphs drawn.
        const ChosenFace& face = context.fonts.Choose(Utf16ToUtf8(font.family), bold, italic);
        const Affine toDevice = WorldToDevice();
        GlyphRun run;
        run.color = ColorOf(brush.color);
        // The em square goes through the transforms: its height is the size, its width
        // over its height the horizontal scale (a device of unequal resolutions, or a
        // world scaled more one way, draws wider or narrower glyphs).
        const double em = EmInWorld(font);
        // Three points, the origin and one unit along each axis, show what the transforms do to
        // lengths and direction.
        double x0, y0, x1, y1, x2, y2;
        ToPage(toDevice, {0, 0}, x0, y0);
        ToPage(toDevice, {1, 0}, x1, y1);
        ToPage(toDevice, {0, 1}, x2, y2);
        const double across = std::hypot(x1 - x0, y1 - y0), down = std::hypot(x2 - x0, y2 - y0);
        // y grows downwards on the page, so it is negated to get an angle that counts
        // anticlockwise.
        run.angle = std::atan2(-(y1 - y0), x1 - x0) * 180 / kPi;
        // If a world unit becomes 2 across and 1 down, an em of 10 gives a size of 10 and a
        // horizontal scale of 2.
        run.size = em * down;
        run.horizontalScale = down > 0 ? across / down : 1.0;
        // Sizes and scales out of this range, NaN among them, draw nothing.
        if (!(run.size > 0) || run.size > 10000 || !(run.horizontalScale > 0.01 && run.horizontalScale < 100)) return;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t character = FontChoice::CharacterOf(face, text[i]);
            // No character to show at this place; its origin is simply not used.
            if (character == 0) continue;
            double x, y;
            ToPage(toDevice, origins[i], x, y);
            // One face may need several font files, as a file can lack a character. The run lists
            // each file once and a glyph holds its index: characters from files A, B and A give
            // the list A, B and the indexes 0, 1, 0.
            const std::string file = context.fonts.FileFor(face, character);
            auto known = std::find(run.faces.begin(), run.faces.end(), file);
            if (known == run.faces.end()) known = run.faces.insert(run.faces.end(), file);
            run.glyphs.push_back(GlyphRun::Glyph{character, x, y, std::uint16_t(known - run.faces.begin()), {}, {}});
        }
        if (!run.glyphs.empty()) canvas.DrawGlyphs(run);
    }

    // Advances of the text in world units (the font's size in world units).
    std::vector<double> Advances(const Font& font, const std::u16string& text, double emWorld) {
        const bool bold = (font.style & 1) != 0, italic = (font.style & 2) != 0;
        const ChosenFace& face = context.fonts.Choose(Utf16ToUtf8(font.family), bold, italic);
        // One entry for each UTF-16 unit of the text, also for those that show no character, so
        // that indexes into the text fit the result.
        std::vector<double> out;
        for (const char16_t c : text) {
            const char32_t character = FontChoice::CharacterOf(face, c);
            const std::string file = context.fonts.FileFor(face, character);
            const FaceMetrics::Face* metrics = context.fonts.metrics().Get(file);
            // Advances are in the font's own units: 600 of 1000 at an em of 20 is 12 world units.
            // 1000 is assumed when the file's metrics are not there.
            const double units = metrics != nullptr ? metrics->unitsPerEm : 1000;
            out.push_back(context.fonts.metrics().Advance(file, character) / units * emWorld);
        }
        return out;
    }

    // A length in a unit of its own (a pen's width, a font's size) in world units: as GDI+
    // does, it is taken into the page unit, and then drawn through the world and page
    // transforms like every coordinate (a page scale shrinks text in pixels too).
    double WorldLength(double value, std::uint32_t unit) const {
        // World and display units are world lengths already. For the others, 12 points at 96 dpi
        // are 16 when the page unit is the pixel.
        if (unit == 0 || unit == 1) return value;
        return value * PixelsPerUnit(unit, dpiY) / PixelsPerUnit(pageUnit, dpiY);
    }
    double DeviceLength(double worldLength) const {
        // The root of the area factor gives one scale for all directions; where the two axes are
        // scaled differently, it is their geometric mean.
        return worldLength * std::sqrt(std::fabs(WorldToDevice().Determinant()));
    }
    double EmInWorld(const Font& font) const { return WorldLength(font.emSize, font.unit); }

    void DrawStringRecord(const Record& record) {
        ByteReader r(record.data);
        const std::uint32_t brushId = r.U32();
        const std::uint32_t formatId = r.U32();
        const std::uint32_t length = r.U32();
        const RectF box = ReadRect(r, false);
        // Two bytes for each character must be there before the loop reads them.
        if (!r.ok() || length > 32768 || !r.FitsArray(r.position(), length, 2)) return Warn(WarningKind::DamagedRecord);
        std::u16string text;
        for (std::uint32_t i = 0; i < length; ++i) text += char16_t(r.U16());
        const std::uint32_t fontId = record.flags & 0xFF;
        const Font* font = fontId < kObjectSlots ? std::get_if<Font>(&objects[fontId]) : nullptr;
        // The flag decides whether brushId is a slot number or the colour itself.
        const std::optional<Brush> brush = BrushOf(brushId, record.flags & kSolidColor);
        if (font == nullptr || !brush) return Warn(WarningKind::DamagedRecord);
        // A format id that names no string format is not an error; the default format is used.
        StringFormat format;
        if (formatId < kObjectSlots)
            if (const StringFormat* f = std::get_if<StringFormat>(&objects[formatId])) format = *f;
        const double em = EmInWorld(*font);
        // Lines at the line breaks, and where a word would pass the box's width (unless
        // the format says no wrap); each placed in the box by the format's alignments.
        std::vector<std::u16string> paragraphs(1);
        for (const char16_t c : text) {
            // Only the line feed breaks a line and the carriage return is dropped, so both usual
            // line endings give one break. An empty paragraph stays in the list and later takes up
            // a line's height.
            if (c == u'\n') paragraphs.emplace_back();
            else if (c != u'\r') paragraphs.back() += c;
        }
        constexpr std::uint32_t kNoWrap = 0x1000;
        std::vector<std::u16string> lines;
        for (const std::u16string& paragraph : paragraphs) {
            // Without a width there is nothing to wrap to. A text with very many breaks is not
            // measured for wrapping either.
            if (box.width <= 0 || (format.flags & kNoWrap) || paragraphs.size() > 1000) {
                lines.push_back(paragraph);
                continue;
            }
            const std::vector<double> advances = Advances(*font, paragraph, em);
            std::u16string line;
            double width = 0;
            std::size_t i = 0;
            // Fills each line with as many words as fit. In a box 100 wide, a word of 60 followed
            // by one of 50 with its blank puts the second on a new line.
            while (i < paragraph.size()) {
                // The next word with the blanks before it.
                std::size_t end = i;
                double wordWidth = 0;
                while (end < paragraph.size() && paragraph[end] == u' ') wordWidth += advances[end++];
                while (end < paragraph.size() && paragraph[end] != u' ') wordWidth += advances[end++];
                // The test for an empty line lets a word wider than the box stand on a line of its
                // own; without it such a word would give an empty line first. The small allowance
                // takes up rounding.
                if (!line.empty() && width + wordWidth > box.width + 1e-3) {
                    lines.push_back(line);
                    line.clear();
                    width = 0;
                    while (i < end && paragraph[i] == u' ') wordWidth -= advances[i++];  // no blanks at a line's start
                }
                line.append(paragraph, i, end - i);
                // wordWidth no longer holds the blanks dropped at a line's start, so width stays
                // the true width of line.
                width += wordWidth;
                i = end;
            }
            lines.push_back(line);
        }
        // For an em of 10, the lines are 11.5 apart and the first baseline lies 9 below the top.
        const double lineHeight = em * 1.15;
        const double total = lineHeight * double(lines.size());
        double top = box.y;
        // 1 centres the lines in the box's height and 2 sets them at its foot; other values leave
        // them at the top. Text taller than the box then reaches out above it.
        if (box.height > 0 && format.lineAlignment == 1) top = box.y + (box.height - total) / 2;
        if (box.height > 0 && format.lineAlignment == 2) top = box.y + box.height - total;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            // Measured again for each line, because wrapping has cut the paragraph and dropped
            // blanks.
            const std::vector<double> advances = Advances(*font, lines[l], em);
            double width = 0;
            for (double a : advances) width += a;
            double x = box.x;
            if (box.width > 0 && format.alignment == 1) x = box.x + (box.width - width) / 2;
            if (box.width > 0 && format.alignment == 2) x = box.x + box.width - width;
            const double baseline = top + lineHeight * double(l) + em * 0.9;
            std::vector<PointF> origins;
            // Each character gets the position reached so far, then its advance moves on to the
            // next.
            for (double a : advances) {
                origins.push_back({float(x), float(baseline)});
                x += a;
            }
            Glyphs(*font, lines[l], origins, *brush);
        }
    }

    void DrawDriverStringRecord(const Record& record) {
        ByteReader r(record.data);
        const std::uint32_t brushId = r.U32();
        const std::uint32_t options = r.U32();
        const std::uint32_t matrixPresent = r.U32();
        const std::uint32_t count = r.U32();
        // A glyph takes 10 bytes, 2 for its code and 8 for its position, so 3 glyphs need 30. The
        // codes come first, all together, then the positions, then the matrix if there is one.
        if (!r.ok() || count > 32768 || !r.Fits(r.position(), std::size_t(count) * 10)) return Warn(WarningKind::DamagedRecord);
        std::u16string codes;
        for (std::uint32_t i = 0; i < count; ++i) codes += char16_t(r.U16());
        std::vector<PointF> origins;
        if (!ReadPoints(r, count, 0, origins)) return Warn(WarningKind::DamagedRecord);
        Affine own;
        if (matrixPresent != 0) {
            own = AffineOf(ReadMatrix(r));
            if (!r.ok()) return Warn(WarningKind::DamagedRecord);
        }
        const std::uint32_t fontId = record.flags & 0xFF;
        const Font* font = fontId < kObjectSlots ? std::get_if<Font>(&objects[fontId]) : nullptr;
        const std::optional<Brush> brush = BrushOf(brushId, record.flags & kSolidColor);
        if (font == nullptr || !brush) return Warn(WarningKind::DamagedRecord);
        std::u16string text = codes;
        // With bit 1 set the codes are characters already. Otherwise they number glyphs in the
        // font, and since the canvas is given characters, they are looked up in the chosen face's
        // file.
        if (!(options & 1)) {
            // Glyph indexes of the face: the characters they show.
            const ChosenFace& face = context.fonts.Choose(Utf16ToUtf8(font->family), font->style & 1, font->style & 2);
            text = context.fonts.glyphMap().Characters(face.choice.file, codes.data(), codes.size());
        }
        if (options & 4) {
            // Realized advance: the first position, the others from the font.
            const std::vector<double> advances = Advances(*font, text, EmInWorld(*font));
            // Each origin builds on the one before it, so the order matters. All take the first
            // one's y, which keeps the text on one baseline.
            for (std::size_t i = 1; i < origins.size(); ++i)
                origins[i] = {float(origins[i - 1].x + advances[i - 1]), origins[0].y};
        }
        if (!own.IsIdentity()) {
            // Glyphs takes its transform from world, so the string's own matrix is put in front of
            // it for this one call and the old world must come back afterwards.
            const Affine before = world;
            world = own.Then(world);
            Glyphs(*font, text, origins, *brush);
            world = before;
        } else {
            Glyphs(*font, text, origins, *brush);
        }
    }

    void SaveState(std::uint32_t index) {
        // A save beyond the limit is refused with a warning, and the live state goes on unchanged.
        if (saved.size() >= kMaxSaved) return Warn(WarningKind::StateRefused);
        saved.push_back(Saved{index, world, pageUnit, pageScale, clip});
    }
    void RestoreState(std::uint32_t index) {
        // Looks from the newest save back, so the latest use of an index wins. The one found is
        // dropped together with those made after it: with 1, 2 and 3 saved, restoring 2 leaves
        // only 1. An unknown index changes nothing.
        for (std::size_t i = saved.size(); i-- > 0;) {
            if (saved[i].index != index) continue;
            world = saved[i].world;
            pageUnit = saved[i].pageUnit;
            pageScale = saved[i].pageScale;
            // Clips are shared, so equal pointers mean the very same clip and the canvas need not
            // be told again. This has to be compared before the next line overwrites clip.
            if (clip != saved[i].clip) clipOnCanvas = false;
            clip = saved[i].clip;
            saved.resize(i);
            return;
        }
    }

    // The order decides the result. With a world that doubles and m moving by 10, x = 5 becomes 30
    // when m goes first and 20 when it is appended.
    void Transform(const Affine& m, bool append) { world = append ? world.Then(m) : m.Then(world); }

    // One record; false when it did not fit.
    bool Play(const Record& record) {
        // Reads that run past the data show in ok(), so the cases below read several values and
        // test once before drawing with them.
        ByteReader r(record.data);
        const std::uint16_t f = record.flags;
        const bool compressed = f & kCompressed;
        switch (record.type) {
            case Header: {
                const auto header = ReadHeader(record);
                if (!header) return false;
                // The header only marks the player as active and brings the resolution; the other
                // records do not test for it.
                active = true;
                dpiX = header->dpiX;
                dpiY = header->dpiY;
                return true;
            }
            case GetDC:
                // Comment clears this for each EMF+ record before it is played, so only a GetDC
                // that comes last leaves it set.
                gdiDraws = true;
                return true;
            case Object:
                ObjectRecord(record);
                return true;
            case FillRects: {
                const std::uint32_t brushId = r.U32();
                const std::uint32_t count = r.U32();
                std::vector<RectF> rects;
                if (!r.ok() || !ReadRects(r, count, compressed, rects)) return false;
                const auto brush = BrushOf(brushId, f & kSolidColor);
                if (!brush) return false;
                Shape shape;
                for (const RectF& rect : rects) shape.push_back(RectangleFigure(rect));
                // All rectangles go into one shape and are filled by the winding rule, so where
                // they overlap they neither cut each other out nor darken a transparent colour
                // twice.
                Fill(shape, *brush, true);
                return true;
            }
            case DrawRects: {
                const std::uint32_t count = r.U32();
                std::vector<RectF> rects;
                if (!r.ok() || !ReadRects(r, count, compressed, rects)) return false;
                const Pen* pen = PenOf(f & 0xFF);
                if (pen == nullptr) return false;
                Shape shape;
                for (const RectF& rect : rects) shape.push_back(RectangleFigure(rect));
                Stroke(shape, *pen);
                return true;
            }
            case FillPolygon: {
                const std::uint32_t brushId = r.U32();
                const std::uint32_t count = r.U32();
                std::vector<PointF> points;
                if (!r.ok() || !ReadPoints(r, count, f, points)) return false;
                const auto brush = BrushOf(brushId, f & kSolidColor);
                if (!brush) return false;
                // The polygon is closed whether or not its last point repeats the first, and
                // overlaps are filled by the even-odd rule.
                Fill({LinesFigure(points, true)}, *brush, false);
                return true;
            }
            case DrawLines: case DrawBeziers: {
                const std::uint32_t count = r.U32();
                std::vector<PointF> points;
                if (!r.ok() || !ReadPoints(r, count, f, points)) return false;
                const Pen* pen = PenOf(f & 0xFF);
                if (pen == nullptr) return false;
                Figure figure = LinesFigure(points, record.type == DrawLines && (f & kClosedOrWinding));
                // The same points as for lines, but each one after the first is marked as curve: 7
                // points are two Béziers.
                if (record.type == DrawBeziers) figure.curve.assign(figure.curve.size(), true);
                Stroke({figure}, *pen);
                return true;
            }
            case FillEllipse: case FillPie: {
                const std::uint32_t brushId = r.U32();
                // The values of a full ellipse, used when the record has no angles of its own.
                float start = 0, sweep = 360;
                if (record.type == FillPie) {
                    start = r.F32();
                    sweep = r.F32();
                }
                const RectF box = ReadRect(r, compressed);
                const auto brush = BrushOf(brushId, f & kSolidColor);
                if (!r.ok() || !brush || !std::isfinite(start) || !std::isfinite(sweep)) return false;
                Fill({ArcFigure(box, start, sweep, record.type == FillPie, true)}, *brush, true);
                return true;
            }
            case DrawEllipse: case DrawPie: case DrawArc: {
                float start = 0, sweep = 360;
                if (record.type != DrawEllipse) {
                    start = r.F32();
                    sweep = r.F32();
                }
                const RectF box = ReadRect(r, compressed);
                const Pen* pen = PenOf(f & 0xFF);
                if (!r.ok() || pen == nullptr || !std::isfinite(start) || !std::isfinite(sweep)) return false;
                // An arc is left open; the ellipse and the pie are closed, the pie through its
                // centre.
                Stroke({ArcFigure(box, start, sweep, record.type == DrawPie, record.type != DrawArc)}, *pen);
                return true;
            }
            case FillPath: case DrawPath: {
                // The path's slot is in the flags. This number is the brush or its colour for a
                // fill and the pen's slot for an outline.
                const std::uint32_t id = r.U32();
                const std::uint32_t pathId = f & 0xFF;
                const Path* path = pathId < kObjectSlots ? std::get_if<Path>(&objects[pathId]) : nullptr;
                if (!r.ok() || path == nullptr) return false;
                if (record.type == FillPath) {
                    const auto brush = BrushOf(id, f & kSolidColor);
                    if (!brush) return false;
                    Fill(ShapeOfPath(*path), *brush, false);
                } else {
                    const Pen* pen = PenOf(id);
                    if (pen == nullptr) return false;
                    Stroke(ShapeOfPath(*path), *pen);
                }
                return true;
            }
            case FillClosedCurve: {
                const std::uint32_t brushId = r.U32();
                const float tension = r.F32();
                const std::uint32_t count = r.U32();
                std::vector<PointF> points;
                if (!r.ok() || !std::isfinite(tension) || !ReadPoints(r, count, f, points)) return false;
                const auto brush = BrushOf(brushId, f & kSolidColor);
                if (!brush) return false;
                // This record says by a flag which fill rule to use.
                Fill({CurveFigure(points, tension, true)}, *brush, f & kClosedOrWinding);
                return true;
            }
            case DrawClosedCurve: case DrawCurve: {
                const float tension = r.F32();
                std::uint32_t offset = 0, segments = 0;
                if (record.type == DrawCurve) {
                    offset = r.U32();
                    segments = r.U32();
                }
                const std::uint32_t count = r.U32();
                std::vector<PointF> points;
                if (!r.ok() || !std::isfinite(tension) || !ReadPoints(r, count, f, points)) return false;
                const Pen* pen = PenOf(f & 0xFF);
                if (pen == nullptr) return false;
                Figure figure = CurveFigure(points, tension, record.type == DrawClosedCurve);
                // The tangents depend on the neighbouring points, so the whole curve is built
                // first and then cut.
                if (record.type == DrawCurve && segments > 0 && offset < count) {
                    // Only the segments asked for: from point offset, segments of three.
                    const std::size_t from = std::size_t(offset) * 3, to = from + std::size_t(segments) * 3;
                    if (to < figure.points.size()) {
                        // The tail goes first, while from still counts from the start. For 5
                        // points, offset 1 and 2 segments, the curve has 13 points, from is 3 and
                        // to is 9; points 3 to 9 stay, 7 points or two Béziers, and curve keeps 6
                        // entries.
                        figure.points.erase(figure.points.begin() + std::ptrdiff_t(to + 1), figure.points.end());
                        figure.curve.resize(to);
                    }
                    if (from > 0 && from < figure.points.size()) {
                        figure.points.erase(figure.points.begin(), figure.points.begin() + std::ptrdiff_t(from));
                        figure.curve.erase(figure.curve.begin(), figure.curve.begin() + std::ptrdiff_t(from));
                    }
                }
                Stroke({figure}, *pen);
                return true;
            }
            case DrawString:
                DrawStringRecord(record);
                return true;
            case DrawDriverString:
                DrawDriverStringRecord(record);
                return true;
            case Save: case Restore: case BeginContainerNoParams: case EndContainer: {
                const std::uint32_t index = r.U32();
                if (!r.ok()) return false;
                // Containers and plain saves share one stack, so the end of a container is a
                // restore of its index.
                if (record.type == Save || record.type == BeginContainerNoParams) SaveState(index);
                else RestoreState(index);
                return true;
            }
            case BeginContainer: {
                // The container maps its source rectangle onto the destination (in the
                // page unit of the flags), inside the world transform so far.
                const RectF destination = ReadRect(r, false);
                const RectF source = ReadRect(r, false);
                const std::uint32_t index = r.U32();
                if (!r.ok()) return false;
                // Saved before the world changes, so that ending the container brings the outer
                // transform back.
                SaveState(index);
                // An empty source cannot be scaled to the destination; the state is saved all the
                // same, so its end still finds it.
                if (source.width != 0 && source.height != 0) {
                    // Takes the destination's unit into world lengths. With inches at 96 dpi and a
                    // page in pixels it is 96. A source 100 wide on a destination at 1 that is 2
                    // wide then has sx = 1.92, and its right edge lands at 192 + 96 = 288, which
                    // is 3 inches.
                    const double unit = PixelsPerUnit(f & 0xFF, dpiX) / (PixelsPerUnit(pageUnit, dpiX) * pageScale);
                    const double sx = destination.width / source.width * unit, sy = destination.height / source.height * unit;
                    const Affine inner = Affine::Translate(-source.x, -source.y)
                                             .Then(Affine::Scale(sx, sy))
                                             .Then(Affine::Translate(destination.x * unit, destination.y * unit));
                    world = inner.Then(world);
                }
                return true;
            }
            case SetWorldTransform: {
                const Matrix m = ReadMatrix(r);
                if (!r.ok()) return false;
                // This replaces the world transform; the records below combine with it.
                world = AffineOf(m);
                return true;
            }
            case ResetWorldTransform:
                world = Affine{};
                return true;
            case MultiplyWorldTransform: {
                const Matrix m = ReadMatrix(r);
                if (!r.ok()) return false;
                Transform(AffineOf(m), f & 0x2000);
                return true;
            }
            case TranslateWorldTransform: case ScaleWorldTransform: {
                const float a = r.F32(), b = r.F32();
                if (!r.ok() || !std::isfinite(a) || !std::isfinite(b)) return false;
                Transform(record.type == TranslateWorldTransform ? Affine::Translate(a, b) : Affine::Scale(a, b), f & 0x2000);
                return true;
            }
            case RotateWorldTransform: {
                const float degrees = r.F32();
                if (!r.ok() || !std::isfinite(degrees)) return false;
                const double a = degrees * kPi / 180;
                // Positive angles turn the x axis towards the y axis, clockwise on the screen: 90
                // degrees take (1, 0) to (0, 1).
                Transform(Affine{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0}, f & 0x2000);
                return true;
            }
            case SetPageTransform: {
                const float scale = r.F32();
                if (!r.ok() || !std::isfinite(scale)) return false;
                // Affects what is drawn from now on. The clip is kept in page space, so it stays
                // where it was set.
                pageUnit = f & 0xFF;
                pageScale = scale;
                return true;
            }
            case ResetClip:
                clip.reset();
                clipOnCanvas = false;
                return true;
            case SetClipRect: {
                const RectF rect = ReadRect(r, false);
                if (!r.ok()) return false;
                // The rectangle goes to the page with the transforms of this moment, and bits 8 to
                // 11 of the flags say how it joins the clip.
                SetClip(clip_polygons::PolygonsOf(PageOf({RectangleFigure(rect)})), (f >> 8) & 0x0F);
                return true;
            }
            case SetClipPath: {
                // The mask keeps the index within the table, because the slot number itself is
                // tested only on the next line.
                const Path* path = std::get_if<Path>(&objects[f & 0xFF & (kObjectSlots - 1)]);
                if ((f & 0xFF) >= kObjectSlots || path == nullptr) return false;
                SetClip(clip_polygons::PolygonsOf(PageOf(ShapeOfPath(*path))), (f >> 8) & 0x0F);
                return true;
            }
            case DrawImage: {
                // Kept as a member because DrawImageAt looks the attributes up itself.
                attributesId = r.U32();
                const std::uint32_t unit = r.U32();  // of the source rectangle
                const RectF source = ReadRect(r, false);
                const RectF d = ReadRect(r, compressed);
                if (!r.ok()) return false;
                // Three corners describe the destination, so both image records can share one
                // method that also handles turned and skewed images.
                return DrawImageAt(f & 0xFF, source, unit, {d.x, d.y}, {d.x + d.width, d.y}, {d.x, d.y + d.height});
            }
            case DrawImagePoints: {
                attributesId = r.U32();
                const std::uint32_t unit = r.U32();
                const RectF source = ReadRect(r, false);
                const std::uint32_t count = r.U32();
                std::vector<PointF> points;
                // The record has to give exactly the top-left, top-right and bottom-left corners.
                if (!r.ok() || count != 3 || !ReadPoints(r, count, f, points)) return false;
                return DrawImageAt(f & 0xFF, source, unit, points[0], points[1], points[2]);
            }
            case SetClipRegion: {
                const std::uint32_t id = f & 0xFF;
                const Region* region = id < kObjectSlots ? std::get_if<Region>(&objects[id]) : nullptr;
                if (region == nullptr) return false;
                SetClip(AreaOf(*region), (f >> 8) & 0x0F);
                return true;
            }
            case FillRegion: {
                const std::uint32_t brushId = r.U32();
                const std::uint32_t id = f & 0xFF;
                const Region* region = id < kObjectSlots ? std::get_if<Region>(&objects[id]) : nullptr;
                const auto brush = BrushOf(brushId, f & kSolidColor);
                if (!r.ok() || region == nullptr || !brush) return false;
                // A region is combined from polygons and not kept as figures, so it does not go
                // through Fill; it is painted in the brush's main colour.
                const PagePath area = clip_polygons::PathOf(AreaOf(*region));
                if (area.empty()) return true;
                EnsureClip();
                FillStyle fill;
                fill.color = ColorOf(brush->color);
                fill.alpha = AlphaOf(brush->color);
                if (fill.alpha > 0) canvas.PaintPath(area, nullptr, &fill, false);
                return true;
            }
            case OffsetClip: {
                const float dx = r.F32(), dy = r.F32();
                // Without a clip there is nothing to move, and the record counts as good if it
                // could be read.
                if (!r.ok() || !clip) return r.ok();
                double x0, y0, x1, y1;
                // An offset has no place of its own. Mapping the origin and the offset point and
                // taking the difference leaves out the transforms' translation.
                ToPage(WorldToDevice(), {0, 0}, x0, y0);
                ToPage(WorldToDevice(), {dx, dy}, x1, y1);
                // A copy is moved, because saved states may share the present clip.
                auto moved = std::make_shared<ClipperLib::Paths>(*clip);
                const ClipperLib::IntPoint shift = clip_polygons::ToClipper(x1 - x0, y1 - y0);
                for (ClipperLib::Path& polygon : *moved)
                    for (ClipperLib::IntPoint& p : polygon) p.X += shift.X, p.Y += shift.Y;
                clip = std::move(moved);
                clipOnCanvas = false;
                return true;
            }
            // Known records that change nothing in how this player draws. They are listed so that
            // they do not end in the warning below.
            case EndOfFile: case emfplus::Comment: case Clear: case SetRenderingOrigin: case SetAntiAliasMode:
            case SetTextRenderingHint: case SetTextContrast: case SetInterpolationMode: case SetPixelOffsetMode:
            case SetCompositingMode: case SetCompositingQuality: case MultiFormatStart: case MultiFormatSection:
            case MultiFormatEnd: case SerializableObject: case SetTSGraphics: case SetTSClip:
                return true;
            default:
                // Records of kinds this player does not know: said once per picture.
                if (!warnedUnsupported) {
                    // The flag is shared with the images that are passed over, so a picture gets
                    // one such warning for both together.
                    warnedUnsupported = true;
                    Warn(WarningKind::EmfPlusSkipped);
                }
                return true;
        }
    }
    bool warnedUnsupported = false;
    std::uint32_t attributesId = 0xFFFFFFFF;  // of the image record being played
};

bool EmfPlusPlayer::Probe::CanDraw(const EmfRecord& record) {
    const std::optional<CommentRecords> comment = ReadComment(record);
    // A record without EMF+ content is no obstacle.
    if (!comment) return true;
    // Stricter than playing: Comment reports a damaged record and still plays what could be read,
    // while here it decides against drawing.
    if (comment->damaged) return false;
    for (const Record& one : comment->records) {
        switch (one.type) {
            case StrokeFillPath:
                return false;
            case Object:
                // An image of a kind not drawn: the GDI records, which have it, draw instead.
                // A large one comes in pieces, the first led by the whole size: its header
                // is in the first piece (the pieces that follow are not looked at).
                if (ObjectKind((one.flags >> 8) & 0x7F) == ObjectKind::Image) {
                    const int slot = one.flags & 0xFF;
                    const bool piece = (one.flags & kContinued) != 0;
                    // pieceOf_ is kept from one call to the next, since an object's pieces may lie
                    // in different comments. The first piece for slot 5 sets it to 5 and is
                    // examined, the following ones are recognised by it, and the last, which has
                    // no continuation flag, sets it back to -1.
                    const bool later = slot == pieceOf_;  // a piece after the first, or the last
                    pieceOf_ = piece ? slot : -1;
                    if (later) break;
                    // The size comes before the image's header in a piece, so a piece without its
                    // 4 bytes cannot be examined.
                    if (piece && one.data.size() < 4) return false;
                    ByteReader r(piece ? one.data.subspan(4) : one.data);
                    const std::optional<Image::Kind> kind = ReadImageKind(r, kMaxBitmapPixels);
                    // A piece may end inside the header's pixels: only a kind read counts.
                    if (kind == Image::Kind::Unsupported || (!kind && !piece)) return false;
                }
                break;
            default:
                // A type outside the known range may stand for something that would be missing
                // from the page.
                if (one.type < Header || one.type > SetTSClip) return false;
        }
    }
    return true;
}

EmfPlusPlayer::EmfPlusPlayer(Canvas& canvas, const RenderContext& context, const PictureMapping& mapping,
                             PictureBudget& budget)
    : impl_(std::make_unique<Impl>(canvas, context, mapping, budget)) {}

EmfPlusPlayer::~EmfPlusPlayer() = default;

bool EmfPlusPlayer::Comment(const EmfRecord& record, std::int64_t offset) {
    const std::optional<CommentRecords> comment = ReadComment(record);
    // Tells the caller that the record is not an EMF+ comment and nothing was done with it.
    if (!comment) return false;
    Impl& d = *impl_;
    // Warnings raised while these records play carry this offset.
    d.at = offset;
    if (comment->damaged) d.Warn(WarningKind::DamagedRecord);
    for (const Record& one : comment->records) {
        // Types outside this range are passed over without a warning and do not end a GetDC
        // section.
        if (one.type < 0x4001 || one.type > 0x403A) continue;
        // Any EMF+ record ends a GetDC section.
        d.gdiDraws = false;
        if (!d.Play(one)) d.Warn(WarningKind::DamagedRecord);
    }
    return true;
}

bool EmfPlusPlayer::active() const { return impl_->active; }
bool EmfPlusPlayer::gdiDraws() const { return impl_->gdiDraws; }
// To be called after GDI records have drawn, as they may leave a clip of their own on the canvas.
// The next EMF+ drawing then sets the EMF+ clip again through EnsureClip.
void EmfPlusPlayer::GdiDrew() { impl_->clipOnCanvas = false; }
