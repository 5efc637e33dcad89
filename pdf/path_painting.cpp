// Painting shapes: one path, stroked with a pen and filled with a brush, in PDF vector
// operators. ALTERNATE filling is even-odd, WINDING non-zero.
#include "pdf_page_writer.h"

#include "content_numbers.h"
#include "dib_image.h"

#include <cstdio>

using namespace PoDoFo;

namespace {

// Writes three components and the operator, rg for filling or RG for stroking: 0x0000FF with rg
// becomes pure red, 1 0 0 rg.
void AppendColor(std::string& out, COLORREF c, const char* op) {
    AppendNumber(out, (c & 0xFF) / 255.0);
    out += ' ';
    AppendNumber(out, ((c >> 8) & 0xFF) / 255.0);
    out += ' ';
    AppendNumber(out, ((c >> 16) & 0xFF) / 255.0);
    out += ' ';
    out += op;
    out += '\n';
}

// The numbers are those of the Windows hatch styles. The diagonal cross, 5, comes from the
// default, as does a number outside the list; PaintPath keeps negative ones away, since they mean
// no hatch.
EPdfTilingPatternType HatchPattern(int hatch) {
    switch (hatch) {
        case 0: return ePdfTilingPatternType_Horizontal;
        case 1: return ePdfTilingPatternType_Vertical;
        case 2: return ePdfTilingPatternType_FDiagonal;
        case 3: return ePdfTilingPatternType_BDiagonal;
        case 4: return ePdfTilingPatternType_Cross;
        default: return ePdfTilingPatternType_DiagCross;
    }
}

}  // namespace

// Walks the operations and the flat list of coordinates side by side: a move or line uses one
// point, a curve three, a close none. The path is only built here; the caller adds the operator
// that paints it or clips with it.
void PdfPageWriter::AppendPath(std::string& content, const PagePath& path) const {
    const auto& c = path.coordinates();
    std::size_t at = 0;
    for (PagePath::Op op : path.ops()) {
        const int count = op == PagePath::Op::Curve ? 6 : op == PagePath::Op::Close ? 0 : 2;
        for (int i = 0; i < count; ++i) {
            // Even places hold x and odd ones y, which is turned over: on a page 800 high the
            // point 10, 20 is written as 10, 780.
            AppendNumber(content, i % 2 ? pageHeight - c[at + i] : c[at + i]);
            content += ' ';
        }
        at += std::size_t(count);
        content += op == PagePath::Op::Move ? "m\n" : op == PagePath::Op::Line ? "l\n" : op == PagePath::Op::Curve ? "c\n" : "h\n";
    }
}

namespace {

// A tile's pixels at scale points each: the pattern's matrix (pattern space to the page).
void ScaleTiles(PdfTilingPattern& pattern, double scale) {
    // Written as a negation so that NaN is turned away along with zero and negative scales. A
    // scale of 1 needs no matrix. At 0.75 the matrix is 0.75 0 0 0.75 0 0, and a tile of 8 pixels
    // covers 6 points.
    if (!(scale > 0) || scale == 1.0) return;
    PdfArray matrix;
    for (double v : {scale, 0.0, 0.0, scale, 0.0, 0.0}) matrix.push_back(PdfVariant(v));
    pattern.GetObject()->GetDictionary().AddKey(PdfName("Matrix"), matrix);
}

}  // namespace

// Finds or makes the pattern for a hatch, so that equal fills share one PDF object. The background
// counts only when it is opaque: two transparent hatches that differ just there are the same. The
// pointer stays good as hatches_ grows, since the entries hold their patterns by pointer.
const PdfTilingPattern* PdfPageWriter::HatchFor(const FillStyle& fill) {
    for (const HatchEntry& entry : hatches_)
        if (entry.hatch == fill.hatch && entry.color == fill.color && entry.opaque == fill.opaqueBackground &&
            (!fill.opaqueBackground || entry.background == fill.background) && entry.scale == fill.tileScale)
            return entry.pattern.get();
    const COLORREF c = fill.color, b = fill.background;
    auto pattern = std::make_unique<PdfTilingPattern>(
        HatchPattern(fill.hatch), (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0,
        fill.opaqueBackground, (b & 0xFF) / 255.0, ((b >> 8) & 0xFF) / 255.0, ((b >> 16) & 0xFF) / 255.0, 0.0, 0.0,
        nullptr, document.get());
    ScaleTiles(*pattern, fill.tileScale);
    hatches_.push_back(
        HatchEntry{fill.hatch, fill.color, fill.opaqueBackground, fill.background, fill.tileScale, std::move(pattern)});
    return hatches_.back().pattern.get();
}

// Tiles are told apart by address, not by content. The entry keeps its own reference to the tile,
// so that the address cannot pass to another tile while the entry stands.
const PdfTilingPattern* PdfPageWriter::PatternFor(const std::shared_ptr<const DibImage>& tile, double scale) {
    for (const PatternEntry& entry : patterns_)
        if (entry.tile == tile && entry.scale == scale) return entry.pattern.get();
    std::unique_ptr<PdfImage> softMask;
    std::unique_ptr<PdfImage> image = MakeImage(*tile, false, softMask);
    // A tile that makes no image is not remembered; PaintPath then falls back to the hatch or the
    // plain colour.
    if (!image) return nullptr;
    auto pattern = std::make_unique<PdfTilingPattern>(ePdfTilingPatternType_Image, 0.0, 0.0, 0.0, false, 0.0, 0.0, 0.0,
                                                      0.0, 0.0, image.get(), document.get());
    ScaleTiles(*pattern, scale);
    patterns_.push_back(PatternEntry{tile, scale, std::move(pattern)});
    return patterns_.back().pattern.get();
}

// White painted in Difference mode turns each component c beneath it into 1 - c, so 0.2 becomes
// 0.8. The graphics state object is made at first use and kept, and the Restore ends the blend
// mode. The fill is always non-zero winding.
void PdfPageWriter::InvertPath(const PagePath& path) {
    if (path.empty()) return;
    if (!difference_) {
        difference_ = std::make_unique<PdfExtGState>(document.get());
        difference_->SetBlendMode("Difference");
    }
    EnsureClip();
    painter.Save();
    painter.SetExtGState(difference_.get());
    std::string content = "1 1 1 rg\n";
    AppendPath(content, path);
    content += "f\n";
    painter.AppendContent(content);
    painter.Restore();
    ++paintCount_;
}

void PdfPageWriter::PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) {
    if (path.empty() || (stroke == nullptr && fill == nullptr)) return;
    EnsureClip();
    painter.Save();
    std::string content;
    content.reserve(path.ops().size() * 24 + 96);
    if (fill != nullptr) {
        const PdfTilingPattern* tile = nullptr;
        if (fill->pattern) {
            // A failing tile costs only the pattern: with a null tile the shape is still painted,
            // with its hatch or its colour.
            try {
                tile = PatternFor(fill->pattern, fill->tileScale);
            } catch (const PdfError&) {
                tile = nullptr;
            }
        }
        if (tile != nullptr) {
            painter.AppendContent(content);
            content.clear();
            // The painter writes the pattern's operators into the page itself, ahead of the path
            // still to be built in content.
            painter.SetTilingPattern(*tile);
        } else if (fill->hatch >= 0) {
            painter.AppendContent(content);
            content.clear();
            painter.SetTilingPattern(*HatchFor(*fill));
        } else {
            AppendColor(content, fill->color, "rg");
        }
    }
    if (stroke != nullptr) {
        AppendColor(content, stroke->color, "RG");
        AppendNumber(content, stroke->width);
        content += " w ";
        AppendNumber(content, static_cast<int>(stroke->cap));
        content += " J ";
        AppendNumber(content, static_cast<int>(stroke->join));
        content += " j ";
        if (stroke->join == LineJoin::Miter) {
            // PDF allows no miter limit below 1, so smaller values are raised to it.
            AppendNumber(content, stroke->miterLimit < 1 ? 1 : stroke->miterLimit);
            content += " M ";
        }
        // Dashes 3 and 2 become [3 2] 0 d, starting at the beginning of the first dash. With no
        // dashes nothing is written and the state's own dash setting holds.
        if (!stroke->dashes.empty()) {
            content += '[';
            for (std::size_t i = 0; i < stroke->dashes.size(); ++i) {
                if (i) content += ' ';
                AppendNumber(content, stroke->dashes[i]);
            }
            content += "] 0 d";
        }
        content += '\n';
    }
    // The path comes after every colour and line setting, because PDF allows no such operators
    // between building a path and painting it.
    AppendPath(content, path);
    // B fills and then strokes in one operation, so the pen lies over the fill. The star chooses
    // the even-odd rule, which concerns only the fill; a stroke alone has no such form.
    if (stroke != nullptr && fill != nullptr)
        content += evenOdd ? "B*\n" : "B\n";
    else if (fill != nullptr)
        content += evenOdd ? "f*\n" : "f\n";
    else
        content += "S\n";
    painter.AppendContent(content);
    painter.Restore();
    ++paintCount_;
}

void PdfPageWriter::ShadePath(const PagePath& path, const Shading& shading) {
    if (path.empty()) return;
    auto color = [](COLORREF c) {
        return PdfColor((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    };
    // Pattern space is the page's default space: y upwards.
    const double y0 = pageHeight - shading.y[0], y1 = pageHeight - shading.y[1], y2 = pageHeight - shading.y[2];
    EnsureClip();
    painter.Save();
    // An axial shading runs from point 0 to point 1 with the first two colours. Any other kind is
    // drawn as a triangle with a colour at each of its three corners. Each call makes a pattern of
    // its own; shadings are not cached as hatches are.
    if (shading.kind == Shading::Kind::Axial) {
        PdfAxialShadingPattern pattern(shading.x[0], y0, shading.x[1], y1, color(shading.color[0]),
                                       color(shading.color[1]), document.get());
        painter.SetShadingPattern(pattern);
    } else {
        PdfTriangleShadingPattern pattern(shading.x[0], y0, color(shading.color[0]), shading.x[1], y1,
                                          color(shading.color[1]), shading.x[2], y2, color(shading.color[2]),
                                          document.get());
        painter.SetShadingPattern(pattern);
    }
    std::string content;
    AppendPath(content, path);
    content += "f\n";
    painter.AppendContent(content);
    painter.Restore();
    ++paintCount_;
}
