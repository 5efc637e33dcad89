// The current path of the device: geometry only, since a path never reaches the page.
#pragma once

#include "win_types.h"

#include <algorithm>
#include <cmath>
#include <vector>

struct SurfacePath {
    struct Point {
        double x, y;
        BYTE type;  // GDI+ point types: 0 start, 1 line, 3 Bezier, 0x80 closes the subpath
    };
    std::vector<Point> points;
    bool ended = false;
    int fillMode = 1;  // ALTERNATE or WINDING

    void StartFigure() { startNext_ = true; }
    void AddLines(const POINTL* pts, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Add(pts[i].x, pts[i].y, i == 0 ? Begin() : 1);
    }
    void AddPolygon(const POINTL* pts, std::size_t count) {
        if (count == 0) return;
        startNext_ = true;
        for (std::size_t i = 0; i < count; ++i) Add(pts[i].x, pts[i].y, i == 0 ? 0 : 1);
        CloseFigure();
    }
    void AddPoint(double x, double y, BYTE type) { Add(x, y, type); }
    // An elliptic arc on the box (x, y, w, h) from start degrees sweeping sweep degrees,
    // as line points; connect joins it to the figure so far instead of starting a new one.
    void AddArc(double x, double y, double w, double h, double start, double sweep, bool connect) {
        constexpr double kPi = 3.1415927410125732;
        const int steps = std::max(4, static_cast<int>(std::fabs(sweep) / 10.0));
        for (int i = 0; i <= steps; ++i) {
            const double a = (start + sweep * i / steps) * kPi / 180.0;
            Add(x + w / 2 + w / 2 * std::cos(a), y + h / 2 + h / 2 * std::sin(a), i == 0 && !connect ? 0 : 1);
        }
    }
    void CloseFigure() {
        if (!points.empty()) points.back().type |= 0x80;
        startNext_ = true;
    }
    void Flatten() {
        for (Point& p : points)
            if ((p.type & 0x7) == 3) p.type = static_cast<BYTE>((p.type & 0x80) | 1);
    }

private:
    BYTE Begin() {
        const BYTE type = startNext_ || points.empty() ? 0 : 1;
        startNext_ = false;
        return type;
    }
    void Add(double x, double y, BYTE type) {
        if (type == 0) startNext_ = false;
        points.push_back(Point{x, y, type});
    }
    bool startNext_ = true;
};
