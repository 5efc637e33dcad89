/*
 * Turns canvas calls into calls of a metafile recorder. Paths are replayed step by step and then
 * filled, stroked or made the clip; images go over as a JPEG payload or as BGRA pixels; glyphs
 * become text records that carry characters, advances and a font family instead of outlines.
 * Between calls the canvas keeps the faces already identified, whether a clip is open, and a count
 * of what was painted. Finish must come last: it closes an open clip before it takes the bytes
 * from the recorder.
 */
#include "metafile_canvas.h"

#include "affine.h"
#include "dib_image.h"
#include "installed_fonts.h"
#include "text_shaping.h"

#include <cmath>

namespace vantrel {

namespace {

RecorderPen PenOf(const StrokeStyle& stroke) {
    RecorderPen pen;
    pen.width = stroke.width;
    pen.color = stroke.color;
    // Cap and join go over as the numbers of their enumerators, so renumbering those changes what
    // the recorder is given.
    pen.cap = static_cast<int>(stroke.cap);
    pen.join = static_cast<int>(stroke.join);
    pen.miterLimit = stroke.miterLimit;
    pen.dashes = stroke.dashes;
    return pen;
}

// A character as UTF-16: one unit, or a surrogate pair.
std::u16string Utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, char16_t(c));
    c -= 0x10000;
    return {char16_t(0xD800 + (c >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
}

}  // namespace

MetafileCanvas::MetafileCanvas(double pageWidth, double pageHeight) : recorder_(pageWidth, pageHeight) {}

// Replays the path into the recorder as its current path, ready for the fill, stroke or clip call
// that follows. k walks the flat coordinate list: a move or line takes 2 numbers, a curve 6, a
// close none, so move, line, curve, close use 10. The list must hold as many as the steps ask for.
void MetafileCanvas::RecordPath(const PagePath& path) {
    const std::vector<double>& c = path.coordinates();
    std::size_t k = 0;
    recorder_.BeginPath();
    for (PagePath::Op op : path.ops()) {
        switch (op) {
            case PagePath::Op::Move:
                recorder_.MoveTo({c[k], c[k + 1]});
                k += 2;
                break;
            case PagePath::Op::Line:
                recorder_.LineTo({c[k], c[k + 1]});
                k += 2;
                break;
            case PagePath::Op::Curve:
                recorder_.BezierTo({c[k], c[k + 1]}, {c[k + 2], c[k + 3]}, {c[k + 4], c[k + 5]});
                k += 6;
                break;
            case PagePath::Op::Close:
                recorder_.CloseFigure();
                break;
        }
    }
    recorder_.EndPath();
}

void MetafileCanvas::PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) {
    if (path.empty() || (stroke == nullptr && fill == nullptr)) return;
    if (fill != nullptr) {
        RecordPath(path);
        // The mask keeps the three colour bytes of the COLORREF and drops the top one.
        recorder_.FillPath(fill->color & 0xFFFFFF, evenOdd);
    }
    if (stroke != nullptr) {
        // Recorded a second time because, as in GDI, filling uses up the current path. The stroke
        // follows the fill so that the outline lies on top.
        RecordPath(path);
        recorder_.StrokePath(PenOf(*stroke));
    }
    // Fill and stroke of one call count as one painting operation.
    ++painted_;
}

void MetafileCanvas::InvertPath(const PagePath&) { ++painted_; }

void MetafileCanvas::ShadePath(const PagePath& path, const Shading& shading) {
    if (path.empty()) return;
    RecordPath(path);
    // The recorder fills with one colour: a mesh's first (for a gradient from a centre, the
    // centre's).
    const COLORREF color = shading.kind == Shading::Kind::Mesh && !shading.mesh.empty() ? shading.mesh.front().color
                                                                                          : shading.color[0];
    recorder_.FillPath(color & 0xFFFFFF, false);
    ++painted_;
}

void MetafileCanvas::DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>&,
                               bool keepAlpha) {
    if (image.width <= 0 || image.height <= 0) return;
    // Image space to the page: the picture's top row at the box's top.
    double matrix[6] = {box.width, 0, 0, -box.height, box.x, box.y + box.height};
    if (box.turned) {
        // The image's unit square is y up here.
        const Affine m = Affine{1, 0, 0, -1, 0, 1}.Then(*box.turned);
        // Both matrices start from a unit square with y up, whose top-left corner is (0, 1). The
        // flip takes it to (0, 0), where the turned map expects that corner. Without a turn, a box
        // at (10, 20) of 100 by 50 has the matrix 100, 0, 0, -50, 10, 70, which sends (0, 1) to
        // (10, 20).
        const double turned[6] = {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
        std::copy(turned, turned + 6, matrix);
    }
    // Widened before multiplying, so that a large picture does not overflow int.
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    if (image.encodedType == "jpg") {
        // JPEG data has no alpha of its own, so the mask goes beside it, one byte per pixel. A
        // mask too short for the picture is ignored.
        if (keepAlpha && image.sourceAlpha.size() >= pixels)
            recorder_.ImageJpeg(image.width, image.height, image.encoded, image.sourceAlpha, matrix);
        else
            recorder_.ImageJpeg(image.width, image.height, image.encoded, matrix);
    } else {
        // Too few pixels for the stated size: nothing is recorded and nothing counted as painted.
        if (image.rgba.size() < pixels * 4) return;
        const bool alpha = keepAlpha && image.sourceAlpha.size() >= pixels;
        std::vector<std::uint8_t> bgra(pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Red and blue change places: 10 20 30 in RGB order is stored as 30 20 10.
            bgra[4 * i] = image.rgba[4 * i + 2];
            bgra[4 * i + 1] = image.rgba[4 * i + 1];
            bgra[4 * i + 2] = image.rgba[4 * i];
            bgra[4 * i + 3] = alpha ? image.sourceAlpha[i] : image.rgba[4 * i + 3];
        }
        recorder_.Image(image.width, image.height, bgra, alpha, matrix);
    }
    ++painted_;
}

// Identifies each font file once and keeps only its family, bold and italic in faces_. Size, angle
// and width scale are set on a copy, so the kept entry serves any later size.
RecorderFont MetafileCanvas::FontOf(const std::string& file, double size, double angle, double widthScale) {
    auto known = faces_.find(file);
    if (known == faces_.end()) {
        const FaceIdentity identity = IdentifyFontFile(file);
        RecorderFont face;
        face.family = identity.family;
        face.bold = identity.bold;
        face.italic = identity.italic;
        known = faces_.emplace(file, face).first;
    }
    RecorderFont font = known->second;
    font.size = size;
    font.angle = angle;
    font.widthScale = widthScale;
    return font;
}

void MetafileCanvas::DrawGlyphs(const GlyphRun& run) {
    // One text record for each stretch of glyphs of one face; the advance of each glyph is
    // the distance to the next along the run's direction.
    const double radians = run.angle * kPi / 180.0;
    // The sine is negated because angles run counter-clockwise while y runs down the page: 90
    // degrees gives (0, -1), which is upwards.
    const double ux = std::cos(radians), uy = -std::sin(radians);
    for (std::size_t start = 0; start < run.glyphs.size();) {
        std::size_t end = start + 1;
        while (end < run.glyphs.size() && run.glyphs[end].face == run.glyphs[start].face) ++end;
        std::u16string text;
        std::vector<double> advances;
        for (std::size_t i = start; i < end; ++i) {
            const std::u16string units = Utf16Of(run.glyphs[i].character);
            // Stays 0 for the last glyph of a stretch, which has no next one to measure to.
            // Otherwise the step is projected on the direction: at 90 degrees, from (100, 200) to
            // (100, 190) is 10.
            double advance = 0;
            if (i + 1 < end)
                advance = (run.glyphs[i + 1].x - run.glyphs[i].x) * ux + (run.glyphs[i + 1].y - run.glyphs[i].y) * uy;
            text += units;
            advances.push_back(advance);
            // Keeps one advance per UTF-16 unit, so that text and advances stay equally long.
            if (units.size() == 2) advances.push_back(0);  // the second unit of a pair
        }
        const std::size_t face = run.glyphs[start].face;
        const std::string file = face < run.faces.size() ? run.faces[face] : std::string();
        recorder_.Text(FontOf(file, run.size, run.angle, run.horizontalScale),
                       {run.glyphs[start].x, run.glyphs[start].y}, text, advances, run.color & 0xFFFFFF);
        // Text is counted by glyphs, not by records.
        painted_ += end - start;
        start = end;
    }
}

void MetafileCanvas::DrawShaped(const ShapedRun& run) {
    // The shaped string's text from its start, spread over the shaped width: a metafile
    // shapes it again when it is played.
    if (run.text == nullptr || run.text->glyphs.empty() || run.text->fontFiles.empty()) return;
    std::u16string text;
    for (const ShapedGlyph& g : run.text->glyphs) text += g.text;
    // Also keeps the division by the text's length below from dividing by zero.
    if (text.empty()) return;
    const double width = run.text->width * run.size * run.spread;
    // The width is shared out evenly over the UTF-16 units: a shaped width of 3 at size 12 and
    // spread 1 is 36 points, so six units get 6 each.
    const std::vector<double> advances(text.size(), width / double(text.size()));
    // Undoes the sign change for y running down: the direction (0, -1) gives 90 degrees, the same
    // sense as the angle of a glyph run.
    const double angle = std::atan2(-run.uy, run.ux) * 180.0 / kPi;
    // The width scale is 1.0 because the spread is already in the advances.
    recorder_.Text(FontOf(run.text->fontFiles.front(), run.size, angle, 1.0), {run.startX, run.startY}, text,
                   advances, run.color & 0xFFFFFF);
    painted_ += run.text->glyphs.size();
}

void MetafileCanvas::SetClip(std::shared_ptr<const PagePath> clip) {
    // A new clip replaces the old one instead of narrowing it: the state saved before the old clip
    // is brought back first. At most one saved state is open at a time, and clipped_ says whether
    // there is one.
    if (clipped_) {
        recorder_.RestoreDC();
        clipped_ = false;
    }
    if (clip == nullptr) return;
    // Saved before the clip is set, so that the restore brings back the unclipped state.
    recorder_.SaveDC();
    clipped_ = true;
    RecordPath(*clip);
    recorder_.ClipToPath(false);
}

void MetafileCanvas::BeginActualText(const std::u16string& text) { recorder_.BeginActualText(text); }

void MetafileCanvas::EndActualText() { recorder_.EndActualText(); }

void MetafileCanvas::BeginMarkedContent(const MarkedContent& marked) { recorder_.BeginMarkedContent(marked); }

void MetafileCanvas::EndMarkedContent() { recorder_.EndMarkedContent(); }

void MetafileCanvas::AddLink(double, double, double, double, const std::string&) {}

std::vector<std::uint8_t> MetafileCanvas::Finish() {
    // Pairs the SaveDC of a clip still in force, so that saves and restores balance in the
    // finished metafile.
    if (clipped_) recorder_.RestoreDC();
    clipped_ = false;
    return recorder_.Finish();
}

}  // namespace vantrel
