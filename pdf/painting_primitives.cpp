// The painting operations of the page writer: colours, lines, polygons, images, clipping.
#include "pdf_page_writer.h"

#include <unistd.h>

#include <cstdio>

using namespace PoDoFo;

namespace {

double Red(COLORREF c) { return (c & 0xFF) / 255.0; }
double Green(COLORREF c) { return ((c >> 8) & 0xFF) / 255.0; }
double Blue(COLORREF c) { return ((c >> 16) & 0xFF) / 255.0; }

// A number as the painter writes it: fixed notation, three decimals.
void AppendNumber(std::string& out, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    out += buffer;
}

}  // namespace

void PdfPageWriter::SaveState() { painter.Save(); }
void PdfPageWriter::RestoreState() { painter.Restore(); }

void PdfPageWriter::SetPenColor(const COLORREF* color) {
    penColor = *color;
    painter.SetColor(Red(penColor), Green(penColor), Blue(penColor));
}

void PdfPageWriter::SetBrushColor(const COLORREF* color) {
    brushColor = *color;
    painter.SetColor(Red(brushColor), Green(brushColor), Blue(brushColor));
}

void PdfPageWriter::SetPaintColor(const COLORREF* color) {
    painter.SetColor(Red(*color), Green(*color), Blue(*color));
    painter.SetStrokingColor(Red(*color), Green(*color), Blue(*color));
}

void PdfPageWriter::SetLineWidth(double width) { painter.SetStrokeWidth(width * regionScale); }

void PdfPageWriter::DrawLine(double x1, double y1, double x2, double y2, double, int, int, int) {
    SetPaintColor(&penColor);
    painter.DrawLine(x1, pageHeight - y1, x2, pageHeight - y2);
}

void PdfPageWriter::StrokePolyline(const double* xs, const double* ys, int count, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t) {
    painter.Save();
    SetPaintColor(&penColor);
    // Each segment is its own stroke. No closing "h" follows: with no open path it would
    // draw nothing, and readers report it as an error.
    for (int i = 1; i < count; ++i) painter.DrawLine(xs[i - 1], pageHeight - ys[i - 1], xs[i], pageHeight - ys[i]);
    painter.Restore();
}

void PdfPageWriter::StrokeBezier(const double* xs, const double* ys, int count) {
    if (count < 4) return;
    painter.Save();
    SetPaintColor(&penColor);
    std::string path;
    AppendNumber(path, xs[0]);
    path += ' ';
    AppendNumber(path, pageHeight - ys[0]);
    path += " m";
    for (int i = 1; i + 2 < count; i += 3) {
        for (int k = 0; k < 3; ++k) {
            path += ' ';
            AppendNumber(path, xs[i + k]);
            path += ' ';
            AppendNumber(path, pageHeight - ys[i + k]);
        }
        path += " c";
    }
    path += " S\n";
    painter.AppendContent(path);
    painter.Restore();
}

void PdfPageWriter::FillPolygon(const double* xs, const double* ys, int count, std::int32_t, std::int32_t,
                                std::int32_t) {
    painter.Save();
    painter.SetColor(Red(brushColor), Green(brushColor), Blue(brushColor));
    if (count > 2) {
        std::string path;
        path.reserve(std::size_t(count) * 24 + 16);
        for (int i = 0; i < count; ++i) {
            AppendNumber(path, xs[i]);
            path += ' ';
            AppendNumber(path, pageHeight - ys[i]);
            path += i == 0 ? " m " : " l ";
        }
        path += "h f S\n";
        painter.AppendContent(path);
    }
    painter.Restore();
}

void PdfPageWriter::DrawImageFile(double x, double y, double width, double height, const char* path) {
    if (path == nullptr || access(path, F_OK) != 0) return;
    // A picture that cannot be read or placed is left out; the rest of the page stays.
    try {
        PdfImage image(document.get());
        image.LoadFromFile(path);
        painter.DrawImage(x, pageHeight - y - height, &image, width / image.GetWidth(), height / image.GetHeight());
    } catch (const PdfError&) {
    }
}

void PdfPageWriter::DrawImageFileKeyed(double x, double y, double width, double height, const char* path,
                                       COLORREF key) {
    if (path == nullptr || access(path, F_OK) != 0) return;
    try {
        PdfImage image(document.get());
        image.LoadFromFile(path);
        image.SetImageChromaKeyMask(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF, 0);
        painter.DrawImage(x, pageHeight - y - height, &image, width / image.GetWidth(), height / image.GetHeight());
    } catch (const PdfError&) {
    }
}

void PdfPageWriter::SetClipRect(double x, double y, double width, double height) {
    std::string clip;
    AppendNumber(clip, x);
    clip += ' ';
    AppendNumber(clip, y);
    clip += ' ';
    AppendNumber(clip, width);
    clip += ' ';
    AppendNumber(clip, height);
    clip += " re W n\n";
    painter.AppendContent(clip);
}

void PdfPageWriter::ClipToRegion() {
    SetClipRect(regionOriginX * regionScale, pageHeight - regionOriginY * regionScale - regionHeight, regionWidth,
                regionHeight);
}
