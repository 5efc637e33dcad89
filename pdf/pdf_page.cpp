// A page as a canvas: shapes in PDF vector operators (ALTERNATE filling even-odd, WINDING
// non-zero), gradients as shadings, pictures as images, the clip, and the page's links
// and notes.
#include "pdf_internals.h"

#include "content_numbers.h"
#include "dib_image.h"
#include "pdf_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vantrel {

namespace {

// A shading of many triangles, each corner its own colour (free-form Gouraud, type 4):
// PoDoFo's triangle shading holds one triangle. Coordinates are written as 32-bit
// fractions of the mesh's bounding box, colours as bytes.
class MeshShadingPattern : public PoDoFo::PdfShadingPattern {
public:
    // Fills in a shading dictionary and its stream of vertices. mesh must not be empty, since its
    // first vertex seeds the bounds; ShadePath lets in only whole triangles. y is flipped with
    // pageHeight throughout, because a pattern's space runs upwards from the page's bottom.
    MeshShadingPattern(const std::vector<MeshVertex>& mesh, double pageHeight, PoDoFo::PdfDocument* document)
        : PoDoFo::PdfShadingPattern(PoDoFo::ePdfShadingPatternType_FreeForm, document) {
        PoDoFo::PdfObject* pattern = GetObject();
        PoDoFo::PdfObject* shading = pattern->GetIndirectKey("Shading");
        // GetIndirectKey follows a reference but gives back a direct value itself, so equal
        // pointers mean the dictionary sits inside the pattern. The new object starts empty, and
        // the keys added below make it whole.
        if (shading == nullptr || shading == pattern->GetDictionary().GetKey("Shading")) {
            // A direct dictionary holds no stream: the shading becomes an object of its own.
            shading = pattern->GetOwner()->CreateObject();
            pattern->GetDictionary().AddKey("Shading", shading->Reference());
        }
        double x0 = mesh.front().x, x1 = x0, y0 = pageHeight - mesh.front().y, y1 = y0;
        for (const MeshVertex& v : mesh) {
            x0 = std::min(x0, v.x), x1 = std::max(x1, v.x);
            y0 = std::min(y0, pageHeight - v.y), y1 = std::max(y1, pageHeight - v.y);
        }
        // A mesh with no extent along an axis would make fraction divide by zero. With every x at
        // 50 the range becomes 50 to 51 and each vertex is written as fraction 0, which decodes to
        // 50 again.
        if (x1 - x0 < 1e-6) x1 = x0 + 1;
        if (y1 - y0 < 1e-6) y1 = y0 + 1;
        PoDoFo::PdfDictionary& d = shading->GetDictionary();
        d.AddKey("ShadingType", PoDoFo::PdfVariant(static_cast<PoDoFo::pdf_int64>(4)));
        d.AddKey("ColorSpace", PoDoFo::PdfName("DeviceRGB"));
        d.AddKey("BitsPerCoordinate", PoDoFo::PdfVariant(static_cast<PoDoFo::pdf_int64>(32)));
        d.AddKey("BitsPerComponent", PoDoFo::PdfVariant(static_cast<PoDoFo::pdf_int64>(8)));
        d.AddKey("BitsPerFlag", PoDoFo::PdfVariant(static_cast<PoDoFo::pdf_int64>(8)));
        PoDoFo::PdfArray decode;
        // Pairs of lowest and highest value: x, y, then red, green and blue. Readers map the
        // stored integers back through them, so the bounds must be the very ones fraction is
        // given.
        for (const double v : {x0, x1, y0, y1, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0}) decode.push_back(PoDoFo::PdfVariant(v));
        d.AddKey("Decode", decode);
        std::string data;
        // Twelve bytes a vertex: one for the flag, four each for x and y, three for the colour.
        data.reserve(mesh.size() * 12);
        auto fraction = [&data](double v, double lo, double hi) {
            // Scales lo to hi onto the whole 32-bit range: lo gives 0, hi gives 4294967295, the
            // middle 2147483647. The clamp keeps rounding from pushing the value out of range,
            // where the cast would be undefined. The bytes go out highest first, as PDF reads
            // them.
            const auto n = static_cast<std::uint32_t>(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 4294967295.0);
            for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((n >> shift) & 0xFF);
        };
        for (const MeshVertex& v : mesh) {
            data += '\0';  // each triangle its own three vertices
            fraction(v.x, x0, x1);
            fraction(pageHeight - v.y, y0, y1);
            // A COLORREF holds red in its lowest byte, so red, green and blue come out in
            // DeviceRGB's order: 0x0000FF is written FF 00 00.
            data += static_cast<char>(v.color & 0xFF);
            data += static_cast<char>((v.color >> 8) & 0xFF);
            data += static_cast<char>((v.color >> 16) & 0xFF);
        }
        // Set last, when the dictionary is complete: a streamed PoDoFo document writes the
        // dictionary out together with the stream, and keys added later would be lost.
        shading->GetStream()->Set(data.data(), static_cast<PoDoFo::pdf_long>(data.size()));
    }
};

}  // namespace

PdfPage::PdfPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because destroying impl_ needs Impl's full definition.
PdfPage::~PdfPage() = default;

double PdfPage::width() const { return impl_->width; }
double PdfPage::height() const { return impl_->height; }
int PdfPage::index() const { return impl_->index; }
std::uint64_t PdfPage::paintCount() const { return impl_->paintCount; }

// Leaves nothing open in the content stream: the spans are ended and the clip's "q" is restored
// before the painter finishes the page.
void PdfPage::Impl::Finish() {
    EndSpans();
    clip.reset();
    CloseClipScope();
    painter.FinishPage();
}

// Walks the operators and the flat list of coordinates side by side: a move or line takes one
// point, a curve three, a close none. Within an operator even places are x and odd ones y, so only
// the odd are flipped: on a page 792 high, a move to (72, 100) becomes "72 692 m".
void PdfPage::Impl::AppendPath(std::string& content, const PagePath& path) const {
    const auto& c = path.coordinates();
    std::size_t at = 0;
    for (PagePath::Op op : path.ops()) {
        const int count = op == PagePath::Op::Curve ? 6 : op == PagePath::Op::Close ? 0 : 2;
        for (int i = 0; i < count; ++i) {
            AppendNumber(content, i % 2 ? height - c[at + i] : c[at + i]);
            content += ' ';
        }
        at += std::size_t(count);
        content += op == PagePath::Op::Move ? "m\n" : op == PagePath::Op::Line ? "l\n" : op == PagePath::Op::Curve ? "c\n" : "h\n";
    }
}

// The clip lives in a "q" of its own that is closed before any other state is saved or
// restored, so that saves, restores and clips never interleave.
void PdfPage::SetClip(std::shared_ptr<const PagePath> clip) { impl_->clip = std::move(clip); }

// Restoring is the only way to drop a clip, as PDF can otherwise just narrow it. Does no harm when
// no scope is open, and forgets appliedClip so that the next EnsureClip applies the clip afresh.
void PdfPage::Impl::CloseClipScope() {
    if (clipScopeOpen) painter.Restore();
    clipScopeOpen = false;
    appliedClip.reset();
}

// SetClip only notes the clip; it reaches the content stream here, when something is about to be
// painted, so clips set and replaced without any drawing cost nothing.
void PdfPage::Impl::EnsureClip() {
    // Comes before the early return, since drawing under an unchanged clip needs its marking too.
    MarkPainting();
    // Compares pointers, not shapes: an equal path in another object is applied again. appliedClip
    // shares ownership, so a new path can't turn up at the old one's address and be taken for it.
    if (clip == appliedClip) return;
    CloseClipScope();
    if (!clip) return;
    painter.Save();
    clipScopeOpen = true;
    appliedClip = clip;
    std::string content;
    AppendPath(content, *clip);
    // An empty clip shows nothing: a clip path of no area.
    if (clip->empty()) content += "0 0 m h\n";
    // Intersects the clip by the even-odd rule; "n" ends the path without painting it.
    content += "W* n\n";
    painter.AppendContent(content);
}

// Everything set for the path lives between Save and Restore, so colours, dashes, patterns and
// opacity don't leak into later drawing. evenOdd matters only to the fill.
void PdfPage::PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (path.empty() || (stroke == nullptr && fill == nullptr)) return;
        p.EnsureClip();
        p.painter.Save();
        // A part that is missing counts as opaque, so a plain fill or stroke needs no graphics
        // state: only an alpha below 255 asks for one.
        const std::uint8_t fillAlpha = fill != nullptr ? fill->alpha : 255, strokeAlpha = stroke != nullptr ? stroke->alpha : 255;
        if (fillAlpha < 255 || strokeAlpha < 255) p.painter.SetExtGState(p.document.Opacity(fillAlpha, strokeAlpha));
        std::string content;
        content.reserve(path.ops().size() * 24 + 96);
        if (fill != nullptr) {
            const PoDoFo::PdfTilingPattern* tile = nullptr;
            if (fill->pattern) {
                // Caught here, before Guard sees it: a tile that can't be made falls back to the
                // hatch or the plain colour and the path is still painted.
                try {
                    tile = p.document.PatternFor(fill->pattern, fill->tileScale);
                } catch (const PoDoFo::PdfError&) {
                    tile = nullptr;
                }
            }
            if (tile != nullptr) {
                p.painter.SetTilingPattern(*tile);
            } else if (fill->hatch >= 0) {
                p.painter.SetTilingPattern(*p.document.HatchFor(*fill));
            } else {
                AppendColor(content, fill->color, "rg");
            }
        }
        if (stroke != nullptr) {
            AppendColor(content, stroke->color, "RG");
            AppendNumber(content, stroke->width);
            content += " w ";
            // The enumerators' values are themselves the operands of "J" and "j", so renumbering
            // LineCap or LineJoin changes what is drawn.
            AppendNumber(content, static_cast<int>(stroke->cap));
            content += " J ";
            AppendNumber(content, static_cast<int>(stroke->join));
            content += " j ";
            if (stroke->join == LineJoin::Miter) {
                // PDF allows no miter limit below 1, so 0.5 is written as 1.
                AppendNumber(content, stroke->miterLimit < 1 ? 1 : stroke->miterLimit);
                content += " M ";
            }
            // Without dashes nothing is written and the line stays solid. Lengths of 3 and 1 give
            // "[3 1] 0 d", starting at the first dash.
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
        // The path comes after all colours and line settings, as PDF allows no such operators
        // between building a path and painting it.
        p.AppendPath(content, path);
        // One operator fills and strokes together, so the path is written once; the stroke goes
        // over the fill.
        if (stroke != nullptr && fill != nullptr)
            content += evenOdd ? "B*\n" : "B\n";
        else if (fill != nullptr)
            content += evenOdd ? "f*\n" : "f\n";
        else
            content += "S\n";
        p.painter.AppendContent(content);
        p.painter.Restore();
        ++p.paintCount;
    });
}

// White painted by difference turns each colour component c beneath into 1 - c: black becomes
// white, 0.2 becomes 0.8. Filling is non-zero, so parts of the path wound the same way that
// overlap are inverted once.
void PdfPage::InvertPath(const PagePath& path) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (path.empty()) return;
        p.EnsureClip();
        p.painter.Save();
        p.painter.SetExtGState(p.document.Difference());
        std::string content = "1 1 1 rg\n";
        p.AppendPath(content, path);
        content += "f\n";
        p.painter.AppendContent(content);
        p.painter.Restore();
        ++p.paintCount;
    });
}

// Makes a shading pattern the fill colour and then fills the path with it, non-zero. The pattern
// is laid out on the page, not on the path, which only decides how much of it shows.
void PdfPage::ShadePath(const PagePath& path, const Shading& shading) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (path.empty()) return;
        auto color = [](COLORREF c) {
            return PoDoFo::PdfColor((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
        };
        // Pattern space is the page's default space: y upwards.
        const double y0 = p.height - shading.y[0], y1 = p.height - shading.y[1], y2 = p.height - shading.y[2];
        p.EnsureClip();
        p.painter.Save();
        if (shading.kind == Shading::Kind::Axial) {
            PoDoFo::PdfAxialShadingPattern pattern(shading.x[0], y0, shading.x[1], y1, color(shading.color[0]),
                                                   color(shading.color[1]), p.document.document.get());
            p.painter.SetShadingPattern(pattern);
        } else if (shading.kind == Shading::Kind::Mesh) {
            // Whole triangles, at finite places (a damaged picture can put them at infinity),
            // within a span PDF readers can take.
            const bool placed = std::all_of(shading.mesh.begin(), shading.mesh.end(), [](const MeshVertex& v) {
                return std::isfinite(v.x) && std::isfinite(v.y) && std::fabs(v.x) < 1e7 && std::fabs(v.y) < 1e7;
            });
            // Six vertices are two triangles; seven are refused whole. This check also keeps an
            // empty mesh from MeshShadingPattern.
            if (shading.mesh.size() < 3 || shading.mesh.size() % 3 != 0 || !placed) {
                // Matches the Save above before leaving; nothing was painted, so paintCount stays
                // as it was.
                p.painter.Restore();
                return;
            }
            MeshShadingPattern pattern(shading.mesh, p.height, p.document.document.get());
            p.painter.SetShadingPattern(pattern);
        } else {
            PoDoFo::PdfTriangleShadingPattern pattern(shading.x[0], y0, color(shading.color[0]), shading.x[1], y1,
                                                      color(shading.color[1]), shading.x[2], y2, color(shading.color[2]),
                                                      p.document.document.get());
            p.painter.SetShadingPattern(pattern);
        }
        std::string content;
        p.AppendPath(content, path);
        content += "f\n";
        p.painter.AppendContent(content);
        p.painter.Restore();
        ++p.paintCount;
    });
}

void PdfPage::DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                        bool keepAlpha) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (image.width <= 0 || image.height <= 0) return;
        p.EnsureClip();
        // Pictures go into the document from memory: no image file is ever written.
        try {
            PoDoFo::PdfImage* picture = p.document.ImageFor(image, keepAlpha, key);
            if (picture == nullptr) return;
            // Half-transparent in a state of its own, so that its opacity ends with it.
            const bool translucent = box.alpha < 255;
            if (translucent) {
                p.painter.Save();
                p.painter.SetExtGState(p.document.Opacity(box.alpha, box.alpha));
            }
            // With turned set, its matrix alone places the picture: the box's x, y, width and
            // height are not read.
            if (box.turned) {
                // The image's unit square (y up in PDF) onto the page (y down), then PDF space.
                const Affine m = Affine{1, 0, 0, -1, 0, 1}.Then(*box.turned).Then(Affine{1, 0, 0, -1, 0, p.height});
                if (!m.Invertible() || !std::isfinite(m.dx) || !std::isfinite(m.dy)) return;
                p.painter.Save();
                p.painter.SetTransformationMatrix(m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
                // PoDoFo draws an image at one unit a pixel times the scale, so dividing by the
                // pixel size yields the unit square the matrix expects: 200 pixels across at 0.005
                // are 1.
                p.painter.DrawImage(0, 0, picture, 1.0 / picture->GetWidth(), 1.0 / picture->GetHeight());
                p.painter.Restore();
            } else {
                // PDF allows no image between "BT" and "ET", so a text object still open must end
                // first.
                p.painter.EndText();
                // The lower left corner, as PDF wants it: on a page 792 high, a box at y 100 and
                // 50 high starts at 642.
                p.painter.DrawImage(box.x, p.height - box.y - box.height, picture, box.width / picture->GetWidth(),
                                    box.height / picture->GetHeight());
            }
            if (translucent) p.painter.Restore();
            ++p.paintCount;
        } catch (const PoDoFo::PdfError&) {
            // One picture the library refuses costs a warning naming the page's source, where
            // Guard would have failed the whole output.
            p.document.Warn(WarningKind::PictureDropped, p.source);
        }
    });
}

// An annotation stands apart from the content stream, so the clip doesn't cut it and paintCount
// doesn't count it. PdfRect takes the lower left corner and a size: top 100 and bottom 120 on a
// page 792 high give 672 and 20.
void PdfPage::AddLink(double left, double top, double right, double bottom, const std::string& uri) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        PoDoFo::PdfAnnotation* link = p.page->CreateAnnotation(
            PoDoFo::ePdfAnnotation_Link, PoDoFo::PdfRect(left, p.height - bottom, right - left, bottom - top));
        // No border: the default one is a point wide, and viewers would frame every link in black.
        link->SetBorderStyle(0.0, 0.0, 0.0);
        link->SetColor(0.0, 0.0, 0.0);  // black, as RGB: a one-component colour makes readers complain
        PoDoFo::PdfAction action(PoDoFo::ePdfAction_URI, p.document.document.get());
        // The URI is an ASCII string, never a text string: readers take its bytes as they are.
        action.SetURI(PoDoFo::PdfString(AsciiUri(uri)));
        link->SetAction(action);
    });
}

// Makes two annotations, the icon and its popup, which refer to each other and share the open
// state.
void PdfPage::AddNote(const NoteAnnotation& n) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        using namespace PoDoFo;
        PdfAnnotation* note =
            p.page->CreateAnnotation(ePdfAnnotation_Text, PdfRect(n.left, p.height - n.bottom, n.right - n.left, n.bottom - n.top));
        note->SetContents(PdfTextString(n.text));
        if (!n.author.empty()) note->SetTitle(PdfTextString(n.author));
        note->SetOpen(n.open);
        PdfDictionary& dict = note->GetObject()->GetDictionary();
        // Only a short name of letters is passed on: "Comment" is, "My Icon" is not for its space,
        // and the default icon then stands. The cast is needed because isalpha is undefined for
        // negative chars.
        const bool plainName = !n.icon.empty() && n.icon.size() <= 32 &&
                               std::all_of(n.icon.begin(), n.icon.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
        if (plainName) dict.AddKey("Name", PdfName(n.icon));
        if (n.color) note->SetColor((*n.color)[0], (*n.color)[1], (*n.color)[2]);
        // Only the comment's own date, never the time of the conversion.
        if (!n.modified.empty())
            dict.AddKey("M", PdfString(n.modified));
        else
            dict.RemoveKey("M");
        // The popup opens beside the icon, inside the page.
        const double width = std::min(220.0, p.width), height = std::min(110.0, p.height);
        // Four points right of the icon, or further left where the page ends: on a page 612 wide,
        // an icon ending at 500 asks for 504 and gets 392.
        const double left = std::clamp(n.right + 4, 0.0, std::max(0.0, p.width - width));
        // The popup's top lines up with the note's, unless that would take it below the page: on a
        // page 792 high, a top of 100 gives 582, while 750 would give -68 and gets 0.
        const double bottom = std::clamp(p.height - n.top - height, 0.0, std::max(0.0, p.height - height));
        PdfAnnotation* popup = p.page->CreateAnnotation(ePdfAnnotation_Popup, PdfRect(left, bottom, width, height));
        popup->GetObject()->GetDictionary().AddKey("Parent", note->GetObject()->Reference());
        // The popup gets no date at all, even when the comment has one.
        popup->GetObject()->GetDictionary().RemoveKey("M");
        popup->SetOpen(n.open);
        dict.AddKey("Popup", popup->GetObject()->Reference());
    });
}

}  // namespace vantrel
