// What the player hands a canvas to paint a shape: its outline in page space (points, y
// downwards) and how to stroke and fill it.
#pragma once

#include "win_types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

struct DibImage;

class PagePath {
public:
    enum class Op : std::uint8_t { Move, Line, Curve, Close };

    void MoveTo(double x, double y) { Add(Op::Move, {x, y}); }
    void LineTo(double x, double y) { Add(Op::Line, {x, y}); }
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
        Add(Op::Curve, {x1, y1, x2, y2, x3, y3});
    }
    void Close() {
        if (!ops_.empty() && ops_.back() != Op::Close) ops_.push_back(Op::Close);
    }
    bool empty() const { return ops_.empty(); }
    const std::vector<Op>& ops() const { return ops_; }
    const std::vector<double>& coordinates() const { return coordinates_; }

private:
    void Add(Op op, std::initializer_list<double> values) {
        ops_.push_back(op);
        coordinates_.insert(coordinates_.end(), values);
    }
    std::vector<Op> ops_;
    std::vector<double> coordinates_;  // two per Move and Line, six per Curve
};

// End caps and joins as PDF numbers them.
enum class LineCap { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin { Miter = 0, Round = 1, Bevel = 2 };

// An opacity from 0 to 1 as the styles hold it.
inline std::uint8_t OpacityByte(double opacity) {
    return std::isfinite(opacity) ? static_cast<std::uint8_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)) : 255;
}

struct StrokeStyle {
    COLORREF color = 0;
    double width = 1;             // points
    std::vector<double> dashes;   // points, on and off; empty for solid lines
    LineCap cap = LineCap::Round;
    LineJoin join = LineJoin::Round;
    double miterLimit = 10;
    std::uint8_t alpha = 255;     // constant opacity of the stroke
    bool hairline = false;        // a device pixel wide, whatever scale the picture is drawn at
};

struct FillStyle {
    COLORREF color = 0;
    int hatch = -1;               // HS_HORIZONTAL ... HS_DIAGCROSS, or -1 for a solid fill
    std::shared_ptr<const DibImage> pattern;  // a pattern brush's tile, in its final colours
    bool opaqueBackground = false;  // hatches: the gaps take the background colour
    COLORREF background = 0xFFFFFF;
    double tileScale = 1.0;  // hatches and patterns: points a tile pixel (a device pixel)
    std::uint8_t alpha = 255;  // constant opacity of the fill
};

// A corner of a triangle of a mesh shading: where it is, and its colour.
struct MeshVertex {
    double x = 0, y = 0;
    COLORREF color = 0;
};

// A colour gradient: along the axis from the first to the second point (axial), over the
// triangle of three points (each point its own colour), or over a mesh of such triangles
// (three vertices each, the colours blended across each). Page space.
struct Shading {
    enum class Kind { Axial, Triangle, Mesh } kind = Kind::Axial;
    double x[3] = {0, 0, 0};
    double y[3] = {0, 0, 0};
    COLORREF color[3] = {0, 0, 0};
    std::vector<MeshVertex> mesh;
};

}  // namespace vantrel
