// Areas as polygons in page space for Clipper (integer units of a thousandth of a point):
// the clip of a picture is kept, combined and handed to the canvas in this form.
#pragma once

#include "page_path.h"

#include <clipper.hpp>

namespace vantrel {

namespace clip_polygons {

constexpr double kUnitsPerPoint = 1000.0;  // Clipper works in integers: a thousandth of a point
constexpr double kEverywhere = 1.0e6;      // points; "no clip" as a polygon

// Page coordinates from damaged pictures can be anything: they are held to ten times the
// "everywhere" box (and NaN to 0), well inside the range Clipper accepts.
ClipperLib::cInt ToUnits(double v);
ClipperLib::IntPoint ToClipper(double x, double y);
ClipperLib::Paths Everywhere();
ClipperLib::Paths Combine(const ClipperLib::Paths& a, const ClipperLib::Paths& b, ClipperLib::ClipType type);
// The polygons as a page path (figures of fewer than three points left out).
PagePath PathOf(const ClipperLib::Paths& polygons);
// A page path as polygons, its curves flattened.
ClipperLib::Paths PolygonsOf(const PagePath& path);
// The area a line of the given width (points) covers along the path: open figures with
// their caps, closed ones all round, joins as given.
ClipperLib::Paths StrokeArea(const PagePath& path, double width, LineCap cap, LineJoin join, double miterLimit);

}  // namespace clip_polygons

}  // namespace vantrel
