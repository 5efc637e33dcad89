/*
 * Moves areas between page paths, in points as doubles, and Clipper's integer polygons, and
 * combines them there. Paths going in are first split into polylines; from these come either
 * filled areas or the outline a stroke covers. Both go through the same rounding and clamping, so
 * their results can be combined with each other and with the box that stands for no clip. The way
 * back divides by the same scale and gives straight segments only, since curves are lost on the
 * way in.
 */
#include "clip_polygons.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace clip_polygons {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

cInt ToUnits(double v) {
    // Only NaN differs from itself; it must go before the clamp, which would let it through to
    // llround, whose result for NaN is unspecified.
    if (!(v == v)) return 0;
    const double limit = 10 * kEverywhere;
    // Clamping before scaling bounds the result at 1e10 units, beyond 32 bits but well within 64;
    // 1.5 points become 1500.
    return static_cast<cInt>(std::llround(std::clamp(v, -limit, limit) * kUnitsPerPoint));
}

IntPoint ToClipper(double x, double y) { return IntPoint(ToUnits(x), ToUnits(y)); }

Paths Everywhere() {
    return Paths{Path{ToClipper(-kEverywhere, -kEverywhere), ToClipper(kEverywhere, -kEverywhere),
                      ToClipper(kEverywhere, kEverywhere), ToClipper(-kEverywhere, kEverywhere)}};
}

// The order matters for a difference, which is a minus b. With the nonzero rule, overlapping
// figures wound the same way merge, while an opposite one inside cuts a hole.
Paths Combine(const Paths& a, const Paths& b, ClipperLib::ClipType type) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(a, ClipperLib::ptSubject, true);
    clipper.AddPaths(b, ClipperLib::ptClip, true);
    Paths out;
    clipper.Execute(type, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

PagePath PathOf(const Paths& polygons) {
    PagePath path;
    for (const Path& polygon : polygons) {
        if (polygon.size() < 3) continue;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const double x = static_cast<double>(polygon[i].X) / kUnitsPerPoint, y = static_cast<double>(polygon[i].Y) / kUnitsPerPoint;
            if (i == 0)
                path.MoveTo(x, y);
            else
                path.LineTo(x, y);
        }
        // Clipper doesn't repeat the first point at the end, so closing supplies the last edge.
        path.Close();
    }
    return path;
}

namespace {

// The path's figures as polylines, curves flattened in 16 steps, each with whether it
// was closed.
std::vector<std::pair<Path, bool>> Figures(const PagePath& path) {
    std::vector<std::pair<Path, bool>> out;
    const std::vector<double>& c = path.coordinates();
    // Index of the next unread coordinate: it must advance by exactly what each op holds, or all
    // later points shift.
    std::size_t at = 0;
    double x = 0, y = 0;
    for (const PagePath::Op op : path.ops()) {
        switch (op) {
            case PagePath::Op::Move:
                out.emplace_back();
                x = c[at], y = c[at + 1];
                out.back().first.push_back(ToClipper(x, y));
                at += 2;
                break;
            case PagePath::Op::Line:
                if (out.empty()) out.emplace_back();
                x = c[at], y = c[at + 1];
                out.back().first.push_back(ToClipper(x, y));
                at += 2;
                break;
            case PagePath::Op::Curve: {
                if (out.empty()) out.emplace_back();
                // Flattened in 16 steps: clips are areas, not drawings.
                const double x0 = x, y0 = y;
                // Starts at 1 because the curve's start is already in the figure; k = 16 gives t =
                // 1, the exact end point.
                for (int k = 1; k <= 16; ++k) {
                    const double t = k / 16.0, u = 1 - t;
                    const double px = u * u * u * x0 + 3 * u * u * t * c[at] + 3 * u * t * t * c[at + 2] + t * t * t * c[at + 4];
                    const double py = u * u * u * y0 + 3 * u * u * t * c[at + 1] + 3 * u * t * t * c[at + 3] + t * t * t * c[at + 5];
                    out.back().first.push_back(ToClipper(px, py));
                }
                x = c[at + 4], y = c[at + 5];
                at += 6;
                break;
            }
            case PagePath::Op::Close:
                if (!out.empty()) out.back().second = true;
                break;
        }
    }
    return out;
}

}  // namespace

Paths PolygonsOf(const PagePath& path) {
    Paths closed;
    for (auto& [p, wasClosed] : Figures(path))
        if (p.size() >= 3) closed.push_back(std::move(p));
    return closed;
}

Paths StrokeArea(const PagePath& path, double width, LineCap cap, LineJoin join, double miterLimit) {
    // Written this way round so that a NaN width also yields no area.
    if (!(width > 0)) return {};
    const ClipperLib::JoinType joinType = join == LineJoin::Round   ? ClipperLib::jtRound
                                          : join == LineJoin::Bevel ? ClipperLib::jtSquare
                                                                    : ClipperLib::jtMiter;
    const ClipperLib::EndType open = cap == LineCap::Round    ? ClipperLib::etOpenRound
                                     : cap == LineCap::Square ? ClipperLib::etOpenSquare
                                                              : ClipperLib::etOpenButt;
    ClipperLib::ClipperOffset offset(std::max(miterLimit, 1.0), 0.05 * kUnitsPerPoint);
    for (auto& [p, closed] : Figures(path)) {
        if (p.size() < 2) continue;
        // A closed line is widened on both sides of its outline, leaving the inside empty.
        offset.AddPath(p, joinType, closed ? ClipperLib::etClosedLine : open);
    }
    Paths out;
    // The offset goes to each side, hence half the width: 2 points give 1000 units.
    offset.Execute(out, width / 2 * kUnitsPerPoint);
    return out;
}

}  // namespace clip_polygons

}  // namespace vantrel
