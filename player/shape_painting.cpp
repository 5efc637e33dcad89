// Shapes on the page: a figure list in logical units, mapped to page points, stroked with
// the selected pen and filled with the selected brush.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"

#include <cmath>

namespace {

constexpr UINT BS_SOLID = 0;
constexpr UINT BS_HATCHED = 2;

}  // namespace

double PdfRenderDevice::PagePenWidth(double logicalWidth) {
    return mapping().PenWidth(logicalWidth) * state_.pageWriter->regionScale;
}

std::optional<StrokeStyle> PdfRenderDevice::PenStroke() {
    if (!state_.pen || !Painting()) return std::nullopt;
    const SurfacePen& pen = *state_.pen;
    StrokeStyle stroke;
    stroke.color = pen.color;
    // One device pixel is the unit of cosmetic pens and their dashes.
    const double pixel = PagePenWidth(0) > 0 ? PagePenWidth(0) : 0.75;
    const bool cosmetic = pen.width <= 0 || (!pen.geometric && pen.width <= 1);
    stroke.width = cosmetic ? pixel : PagePenWidth(pen.width);
    const double unit = pen.geometric && !cosmetic ? stroke.width : pixel;
    // GDI's dash patterns: cosmetic pens count pixels, geometric ones their width.
    static const std::vector<double> kCosmetic[] = {{}, {18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
    static const std::vector<double> kGeometric[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    if (pen.dashStyle >= 1 && pen.dashStyle <= 4) {
        for (double d : (pen.geometric ? kGeometric : kCosmetic)[pen.dashStyle]) stroke.dashes.push_back(d * unit);
    } else if (pen.dashStyle == 5) {
        const double scale = pen.geometric ? PagePenWidth(1) : pixel;
        double sum = 0;
        for (DWORD entry : pen.userStyle) {
            stroke.dashes.push_back(entry * scale);
            sum += entry;
        }
        if (sum <= 0 || stroke.dashes.size() > 16) stroke.dashes.clear();  // no pattern PDF can show
        if (stroke.dashes.size() % 2) stroke.dashes.insert(stroke.dashes.end(), stroke.dashes.begin(), stroke.dashes.end());
    } else if (pen.dashStyle == 6) {
        stroke.dashes = {pixel, pixel};
    }
    if (pen.geometric) {
        stroke.cap = pen.endCap == 0x100 ? LineCap::Square : pen.endCap == 0x200 ? LineCap::Butt : LineCap::Round;
        stroke.join = pen.join == 0x1000 ? LineJoin::Bevel : pen.join == 0x2000 ? LineJoin::Miter : LineJoin::Round;
    } else if (!stroke.dashes.empty()) {
        stroke.cap = LineCap::Butt;  // dashes of thin pens end where they end
    }
    stroke.miterLimit = state_.dc().miterLimit;
    return stroke;
}

std::optional<FillStyle> PdfRenderDevice::BrushFill() {
    if (!state_.brush) return std::nullopt;
    const SurfaceBrush& brush = *state_.brush;
    FillStyle fill;
    fill.color = brush.color;
    if (brush.style == BS_SOLID) return fill;
    // Hatches and pattern tiles are in device pixels.
    double x0, y0, x1, y1;
    mapping().MapDevice(0, 0, x0, y0);
    mapping().MapDevice(1, 0, x1, y1);
    const double pixel = std::hypot(x1 - x0, y1 - y0);
    if (pixel > 0 && std::isfinite(pixel)) fill.tileScale = std::clamp(pixel, 0.01, 100.0);
    if (brush.style == BS_HATCHED && brush.source.lbHatch <= 5) {
        fill.hatch = static_cast<int>(brush.source.lbHatch);
        fill.opaqueBackground = state_.dc().bkMode != 1;  // TRANSPARENT leaves the gaps open
        fill.background = MapColor(state_.dc().bkColor);
        return fill;
    }
    if (brush.tile) {
        fill.pattern = brush.tile;
        if (brush.monochromePattern) {
            // 0 bits in the text colour, 1 bits in the background colour, as the DC has them now.
            const COLORREF text = MapColor(state_.dc().textColor), back = MapColor(state_.dc().bkColor);
            if (!brush.tinted || brush.tintedText != text || brush.tintedBackground != back) {
                auto tinted = std::make_shared<DibImage>(*brush.tile);
                for (std::size_t i = 0; 4 * i + 3 < tinted->rgba.size(); ++i) {
                    const bool set = tinted->rgba[4 * i] | tinted->rgba[4 * i + 1] | tinted->rgba[4 * i + 2];
                    const COLORREF c = set ? back : text;
                    tinted->rgba[4 * i] = BYTE(c & 0xFF);
                    tinted->rgba[4 * i + 1] = BYTE((c >> 8) & 0xFF);
                    tinted->rgba[4 * i + 2] = BYTE((c >> 16) & 0xFF);
                }
                brush.tinted = std::move(tinted);
                brush.tintedText = text;
                brush.tintedBackground = back;
            }
            fill.pattern = brush.tinted;
        }
        return fill;
    }
    return std::nullopt;
}

void PdfRenderDevice::PaintFigures(const SurfacePath& figures, bool stroke, bool fill) {
    if (!Painting() || figures.points.empty()) return;
    PaintFigures(figures, stroke ? PenStroke() : std::nullopt, fill ? BrushFill() : std::nullopt);
}

void PdfRenderDevice::PaintFigures(const SurfacePath& figures, const std::optional<StrokeStyle>& pen,
                                   const std::optional<FillStyle>& brush) {
    if (!Painting() || figures.points.empty() || (!pen && !brush)) return;
    PagePath path;
    PageMapping& m = mapping();
    const auto& p = figures.points;
    for (std::size_t i = 0; i < p.size(); ++i) {
        double x, y;
        const BYTE type = p[i].type & 0x7;
        if (type == 3 && i + 2 < p.size() && !path.empty()) {
            double x1, y1, x2, y2;
            m.MapExact(p[i].x, p[i].y, x1, y1);
            m.MapExact(p[i + 1].x, p[i + 1].y, x2, y2);
            m.MapExact(p[i + 2].x, p[i + 2].y, x, y);
            path.CurveTo(x1, y1, x2, y2, x, y);
            i += 2;
        } else {
            m.MapExact(p[i].x, p[i].y, x, y);
            if (type == 0 || path.empty())
                path.MoveTo(x, y);
            else
                path.LineTo(x, y);
        }
        if (p[i].type & 0x80) path.Close();
    }
    // Filling closes every figure; ALTERNATE is even-odd, WINDING non-zero.
    state_.pageWriter->PaintPath(path, pen ? &*pen : nullptr, brush ? &*brush : nullptr, figures.fillMode != 2);
}

// A closed shape outside a path bracket is painted at once; inside one it joins the path.
void PdfRenderDevice::AddShape(const SurfacePath& shape) {
    if (state_.path) {
        state_.path->points.insert(state_.path->points.end(), shape.points.begin(), shape.points.end());
        state_.path->StartFigure();
        return;
    }
    PaintFigures(shape, true, true);
}
