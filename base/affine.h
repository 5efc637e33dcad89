// A 2-D affine transform in double precision, in the row-vector convention of GDI and
// GDI+: a point (x, y) maps to (x·m11 + y·m21 + dx, x·m12 + y·m22 + dy).
#pragma once

#include <cmath>

namespace vantrel {

constexpr double kPi = 3.14159265358979323846;

struct Affine {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

    static Affine Scale(double sx, double sy) { return Affine{sx, 0, 0, sy, 0, 0}; }
    static Affine Translate(double tx, double ty) { return Affine{1, 0, 0, 1, tx, ty}; }

    // this, then next.
    Affine Then(const Affine& next) const {
        return Affine{m11 * next.m11 + m12 * next.m21,
                      m11 * next.m12 + m12 * next.m22,
                      m21 * next.m11 + m22 * next.m21,
                      m21 * next.m12 + m22 * next.m22,
                      dx * next.m11 + dy * next.m21 + next.dx,
                      dx * next.m12 + dy * next.m22 + next.dy};
    }
    void Apply(double x, double y, double& outX, double& outY) const {
        outX = x * m11 + y * m21 + dx;
        outY = x * m12 + y * m22 + dy;
    }
    double Determinant() const { return m11 * m22 - m12 * m21; }
    bool Invertible() const { return std::isfinite(Determinant()) && std::fabs(Determinant()) > 1e-300; }
    Affine Inverse() const {
        const double d = Determinant();
        Affine r{m22 / d, -m12 / d, -m21 / d, m11 / d, 0, 0};
        r.dx = -(dx * r.m11 + dy * r.m21);
        r.dy = -(dx * r.m12 + dy * r.m22);
        return r;
    }
    bool IsIdentity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace vantrel
