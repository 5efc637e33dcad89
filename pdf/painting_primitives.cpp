// The painting operations of the page writer: colours, lines, polygons, images, clipping.
#include "pdf_page_writer.h"

#include "content_numbers.h"
#include "dib_image.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace PoDoFo;

namespace {

// A COLORREF keeps red in its lowest byte, then green, then blue, while PDF wants each from 0 to
// 1: 0x000080FF gives red 1.0, green 128 / 255 = 0.502 and blue 0.
double Red(COLORREF c) { return (c & 0xFF) / 255.0; }
double Green(COLORREF c) { return ((c >> 8) & 0xFF) / 255.0; }
double Blue(COLORREF c) { return ((c >> 16) & 0xFF) / 255.0; }

}  // namespace

// The clip lives in a "q" of its own that is closed before any other state is saved or
// restored, so that saves, restores and clips never interleave.
void PdfPageWriter::SaveState() {
    CloseClipScope();
    painter.Save();
}

void PdfPageWriter::RestoreState() {
    CloseClipScope();
    painter.Restore();
}

// Only remembers the clip. Nothing is written until a painting method calls EnsureClip, so a clip
// replaced before anything is painted never reaches the page. A null pointer means no clipping.
void PdfPageWriter::SetClip(std::shared_ptr<const PagePath> clip) { clip_ = std::move(clip); }

// The Restore undoes whatever was set since the clip was applied, colours included, which is why
// the painting methods set their colours after EnsureClip. Forgetting appliedClip_ makes the next
// EnsureClip write a clip again.
void PdfPageWriter::CloseClipScope() {
    if (clipScopeOpen_) painter.Restore();
    clipScopeOpen_ = false;
    appliedClip_.reset();
}

void PdfPageWriter::EnsureClip() {
    // Pointers are compared, not shapes: an equal path in another object is applied afresh. Both
    // are null when no clip is wanted and none is in force.
    if (clip_ == appliedClip_) return;
    // Within one graphics state a PDF clip can only shrink, so the old one has to be restored away
    // before a new one is applied.
    CloseClipScope();
    if (!clip_) return;
    painter.Save();
    clipScopeOpen_ = true;
    appliedClip_ = clip_;
    std::string content;
    AppendPath(content, *clip_);
    // An empty clip shows nothing: a clip path of no area.
    if (clip_->empty()) content += "0 0 m h\n";
    // W* clips by the even-odd rule, and n ends the path without painting it.
    content += "W* n\n";
    painter.AppendContent(content);
}

void PdfPageWriter::SetPenColor(const COLORREF* color) {
    penColor = *color;
    painter.SetColor(Red(penColor), Green(penColor), Blue(penColor));
}

void PdfPageWriter::SetBrushColor(const COLORREF* color) {
    brushColor = *color;
    painter.SetColor(Red(brushColor), Green(brushColor), Blue(brushColor));
}

// Sets the fill and stroke colours alike, and leaves penColor and brushColor as they are.
void PdfPageWriter::SetPaintColor(const COLORREF* color) {
    painter.SetColor(Red(*color), Green(*color), Blue(*color));
    painter.SetStrokingColor(Red(*color), Green(*color), Blue(*color));
}

// The width follows regionScale: 2 at a scale of 0.5 strokes 1 point wide.
void PdfPageWriter::SetLineWidth(double width) { painter.SetStrokeWidth(width * regionScale); }

// Callers count y downwards from the top of the page and PDF counts it upwards, hence pageHeight -
// y. The unnamed arguments are not used: the line takes the stroke width the painter already has.
void PdfPageWriter::DrawLine(double x1, double y1, double x2, double y2, double, int, int, int) {
    EnsureClip();
    SetPaintColor(&penColor);
    painter.DrawLine(x1, pageHeight - y1, x2, pageHeight - y2);
    ++paintCount_;
}

void PdfPageWriter::StrokePolyline(const double* xs, const double* ys, int count, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t) {
    // The clip's q has to be open before the Save below. Opened inside it, the clip would be
    // closed by this method's own Restore while clipScopeOpen_ still said it was open.
    EnsureClip();
    painter.Save();
    SetPaintColor(&penColor);
    // Each segment is its own stroke. No closing "h" follows: with no open path it would
    // draw nothing, and readers report it as an error.
    for (int i = 1; i < count; ++i) painter.DrawLine(xs[i - 1], pageHeight - ys[i - 1], xs[i], pageHeight - ys[i]);
    painter.Restore();
    if (count > 1) ++paintCount_;
}

void PdfPageWriter::StrokeBezier(const double* xs, const double* ys, int count) {
    // One cubic curve takes a start point and three more, so fewer than four points draw nothing.
    if (count < 4) return;
    EnsureClip();
    painter.Save();
    SetPaintColor(&penColor);
    std::string path;
    AppendNumber(path, xs[0]);
    path += ' ';
    AppendNumber(path, pageHeight - ys[0]);
    path += " m";
    // Each round takes two control points and an end point, which is also the start of the next
    // curve. Seven points give rounds at i = 1 and 4, two curves; with six, only i = 1 fits and
    // the last two points are left out.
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
    ++paintCount_;
}

void PdfPageWriter::FillPolygon(const double* xs, const double* ys, int count, std::int32_t, std::int32_t,
                                std::int32_t) {
    EnsureClip();
    painter.Save();
    painter.SetColor(Red(brushColor), Green(brushColor), Blue(brushColor));
    // Fewer than three points enclose no area: nothing is painted or counted, but the Save above
    // still gets its Restore.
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
        ++paintCount_;
    }
    painter.Restore();
}

void PdfPageWriter::DrawImageFile(double x, double y, double width, double height, const char* path) {
    // A missing file is passed over without a warning; PictureDropped is kept for a file that is
    // there but fails in the library.
    if (path == nullptr || access(path, F_OK) != 0) return;
    EnsureClip();
    // A picture that cannot be read or placed is left out; the rest of the page stays.
    try {
        PdfImage image(document.get());
        image.LoadFromFile(path);
        // PDF places a picture by its lower left corner, and y is its top edge: on a page 800
        // high, y 100 and height 50 give 650. The last two arguments are scales: 400 pixels across
        // a width of 200 give 0.5.
        painter.DrawImage(x, pageHeight - y - height, &image, width / image.GetWidth(), height / image.GetHeight());
        ++paintCount_;
    } catch (const PdfError&) {
        Warn(WarningKind::PictureDropped);
    }
}

void PdfPageWriter::DrawImageFileKeyed(double x, double y, double width, double height, const char* path,
                                       COLORREF key) {
    if (path == nullptr || access(path, F_OK) != 0) return;
    EnsureClip();
    try {
        PdfImage image(document.get());
        image.LoadFromFile(path);
        // The tolerance of 0 makes only pixels of exactly the key colour transparent.
        image.SetImageChromaKeyMask(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF, 0);
        painter.DrawImage(x, pageHeight - y - height, &image, width / image.GetWidth(), height / image.GetHeight());
        ++paintCount_;
    } catch (const PdfError&) {
        Warn(WarningKind::PictureDropped);
    }
}

// Returns null when the pixels do not fit the stated size. softMask is filled only for raw pixels
// with keepAlpha; the caller owns it beside the picture.
std::unique_ptr<PdfImage> PdfPageWriter::MakeImage(const DibImage& image, bool keepAlpha,
                                                  std::unique_ptr<PdfImage>& softMask) {
    auto picture = std::make_unique<PdfImage>(document.get());
    if (!image.encoded.empty()) {
        picture->LoadFromJpegData(image.encoded.data(), static_cast<pdf_long>(image.encoded.size()));
        return picture;
    }
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() < pixels * 4) return nullptr;
    std::string rgb(pixels * 3, '\0');
    std::string alpha;
    if (keepAlpha) alpha.resize(pixels);
    // Splits four bytes a pixel into three of colour and one of alpha: pixel 1 takes bytes 4 to 6
    // into rgb 3 to 5, and byte 7 into alpha 1.
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = static_cast<char>(image.rgba[4 * i]);
        rgb[3 * i + 1] = static_cast<char>(image.rgba[4 * i + 1]);
        rgb[3 * i + 2] = static_cast<char>(image.rgba[4 * i + 2]);
        if (keepAlpha) alpha[i] = static_cast<char>(image.rgba[4 * i + 3]);
    }
    picture->SetImageColorSpace(ePdfColorSpace_DeviceRGB);
    PdfMemoryInputStream rgbStream(rgb.data(), static_cast<pdf_long>(rgb.size()));
    picture->SetImageData(unsigned(image.width), unsigned(image.height), 8, &rgbStream);
    if (keepAlpha) {
        softMask = std::make_unique<PdfImage>(document.get());
        softMask->SetImageColorSpace(ePdfColorSpace_DeviceGray);
        PdfMemoryInputStream alphaStream(alpha.data(), static_cast<pdf_long>(alpha.size()));
        softMask->SetImageData(unsigned(image.width), unsigned(image.height), 8, &alphaStream);
        picture->SetImageSoftmask(softMask.get());
    }
    return picture;
}

void PdfPageWriter::DrawPixels(double x, double y, double width, double height, const DibImage& image,
                               const COLORREF* key, bool keepAlpha) {
    if (image.width <= 0 || image.height <= 0) return;
    EnsureClip();
    // Pictures go into the document from memory: no image file is ever written.
    try {
        // Declared before the picture, so that it is destroyed after it.
        std::unique_ptr<PdfImage> softMask;
        const std::unique_ptr<PdfImage> picture = MakeImage(image, keepAlpha, softMask);
        if (!picture) return;
        if (key != nullptr) picture->SetImageChromaKeyMask(*key & 0xFF, (*key >> 8) & 0xFF, (*key >> 16) & 0xFF, 0);
        painter.DrawImage(x, pageHeight - y - height, picture.get(), width / picture->GetWidth(),
                          height / picture->GetHeight());
        ++paintCount_;
    } catch (const PdfError&) {
        Warn(WarningKind::PictureDropped);
    }
}

// Takes PDF coordinates, with y the lower edge, and writes the clip straight into the page without
// going through clip_. It holds until the graphics state around it is restored.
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
    // The lower edge of the region, counted from the foot of the page: height 800, origin 100 at
    // scale 0.5 and region height 300 give 800 - 50 - 300 = 450.
    SetClipRect(regionOriginX * regionScale, pageHeight - regionOriginY * regionScale - regionHeight, regionWidth,
                regionHeight);
}
