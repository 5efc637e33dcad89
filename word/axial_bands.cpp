#include "axial_bands.h"

#include <poppler/GfxState.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel {

namespace {

// A place along the axis and the shading's colour there.
struct Stop {
    double s;
    COLORREF color;
};

int Channel(COLORREF c, int shift) { return int((c >> shift) & 0xFF); }

// Whether the colour between a and b runs linearly through every stop between them, within
// a level or two of 255.
bool Linear(const std::vector<Stop>& stops, std::size_t a, std::size_t b) {
    constexpr int kLevels = 2;
    for (std::size_t k = a + 1; k < b; ++k) {
        const double f = (stops[k].s - stops[a].s) / (stops[b].s - stops[a].s);
        for (int shift : {0, 8, 16}) {
            const double expected = Channel(stops[a].color, shift) + f * (Channel(stops[b].color, shift) - Channel(stops[a].color, shift));
            if (std::fabs(expected - Channel(stops[k].color, shift)) > kLevels) return false;
        }
    }
    return true;
}

// The stops that keep the colour within Linear of every sample: the first, the last, and
// each sample where a linear run of colour ends.
std::vector<Stop> Reduced(const std::vector<Stop>& samples) {
    std::vector<Stop> kept{samples.front()};
    std::size_t start = 0;
    for (std::size_t end = 2; end < samples.size(); ++end) {
        if (Linear(samples, start, end)) continue;
        kept.push_back(samples[end - 1]);
        start = end - 1;
    }
    if (samples.size() > 1) kept.push_back(samples.back());
    return kept;
}

}  // namespace

std::optional<AxialBands> BandsOf(GfxState& state, GfxAxialShading& shading) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    shading.getCoords(&x0, &y0, &x1, &y1);
    double ax = 0, ay = 0, bx = 0, by = 0;
    state.transform(x0, y0, &ax, &ay);
    state.transform(x1, y1, &bx, &by);
    const double length = std::hypot(bx - ax, by - ay);
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(length) || !(length > 1e-6)) return std::nullopt;
    const double ux = (bx - ax) / length, uy = (by - ay) / length;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    state.getClipBBox(&xMin, &yMin, &xMax, &yMax);
    AxialBands bands;
    if (!(xMax > xMin && yMax > yMin) || !std::isfinite(xMax - xMin) || !std::isfinite(yMax - yMin)) return bands;
    // The clip's box in the axis' frame: s along the axis from its start, w across it.
    double sMin = std::numeric_limits<double>::infinity(), sMax = -sMin, wMin = sMin, wMax = -sMin;
    for (const auto& [x, y] : {std::pair{xMin, yMin}, {xMax, yMin}, {xMax, yMax}, {xMin, yMax}}) {
        const double ex = x - ax, ey = y - ay;
        sMin = std::min(sMin, ex * ux + ey * uy);
        sMax = std::max(sMax, ex * ux + ey * uy);
        wMin = std::min(wMin, -ex * uy + ey * ux);
        wMax = std::max(wMax, -ex * uy + ey * ux);
    }
    // Where it paints: between its ends, and beyond them where it extends.
    const double from = shading.getExtend0() ? sMin : std::max(sMin, 0.0);
    const double to = shading.getExtend1() ? sMax : std::min(sMax, length);
    if (!(to > from)) return bands;
    GfxColorSpace* space = shading.getColorSpace();
    const double t0 = shading.getDomain0(), t1 = shading.getDomain1();
    auto colorAt = [&](double s) {
        const double t = std::clamp(s / length, 0.0, 1.0);
        GfxColor color;
        shading.getColor(t0 + t * (t1 - t0), &color);
        GfxRGB rgb;
        space->getRGB(&color, &rgb);
        return COLORREF(colToByte(rgb.r) | (colToByte(rgb.g) << 8) | (colToByte(rgb.b) << 16));
    };
    // The part between the ends sampled finely; beyond them the ends' colours.
    const double inFrom = std::clamp(from, 0.0, length), inTo = std::clamp(to, 0.0, length);
    constexpr int kSamples = 256;
    std::vector<Stop> samples;
    for (int k = 0; k <= kSamples && inTo > inFrom; ++k) {
        const double s = inFrom + (inTo - inFrom) * k / kSamples;
        samples.push_back({s, colorAt(s)});
    }
    std::vector<Stop> stops;
    if (from < inFrom || samples.empty()) stops.push_back({from, colorAt(inFrom)});
    if (!samples.empty())
        for (const Stop& stop : Reduced(samples)) stops.push_back(stop);
    if (to > inTo || samples.empty()) stops.push_back({to, colorAt(inTo)});
    // Each stop a pair of corners across the box; each band between two stops two triangles.
    for (const Stop& stop : stops) {
        for (double w : {wMin, wMax}) {
            bands.corners.push_back({ax + ux * stop.s - uy * w, ay + uy * stop.s + ux * w});
            bands.colors.push_back(stop.color);
        }
    }
    for (std::uint32_t i = 0; i + 1 < stops.size(); ++i) {
        const std::uint32_t a = 2 * i;
        bands.triangles.insert(bands.triangles.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
    }
    return bands;
}

}  // namespace vantrel
