// Text on a page: placed glyphs, shaped glyphs, and the stamped lines of every page.
#include "pdf_internals.h"

#include "affine.h"
#include "pdf_text.h"
#include "stamp_tokens.h"
#include "unicode.h"

#include <algorithm>
#include <sstream>
#include <cmath>

namespace vantrel {

namespace {

// A character as UTF-16: one unit, or a surrogate pair beyond the Basic Multilingual Plane.
std::u16string Utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
}

std::string Utf8Of(char32_t c) { return Utf16ToUtf8(Utf16Of(c)); }

// The text matrix turning glyphs by angle degrees counter-clockwise; null for none.
const double* Turned(double angle, double (&matrix)[4]) {
    if (angle == 0.0) return nullptr;
    const double radians = angle * kPi / 180.0;
    matrix[0] = matrix[3] = std::cos(radians);
    matrix[1] = std::sin(radians);
    matrix[2] = -matrix[1];
    return matrix;
}

}  // namespace

void PdfPage::DrawGlyphs(const GlyphRun& run) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (run.glyphs.empty()) return;
        p.EnsureClip();
        // Half-transparent text in a state of its own, so that its opacity ends with it.
        const bool translucent = run.alpha < 255;
        if (translucent) {
            p.painter.Save();
            p.painter.SetExtGState(p.document.Opacity(run.alpha, run.alpha));
        }
        double turned[4];
        const double* matrix = Turned(run.angle, turned);
        const double scale = run.horizontalScale * 100;
        const double size = run.size;
        auto color = [&] { p.painter.SetTextColor(run.color); };
        for (const GlyphRun::Glyph& g : run.glyphs) {
            if (g.face >= run.faces.size()) continue;
            const std::string& file = run.faces[g.face];
            const double pdfY = p.height - g.y;
            if (!g.index && !p.document.options.embedFonts && IsWinAnsiCharacter(g.character) && IsTrueTypeFile(file)) {
                // Not embedding: Western text in a simple font that names the installed
                // TrueType face (other faces are embedded: PoDoFo names TrueType faces only).
                PoDoFo::PdfFont* font = p.document.WinAnsiFontFor(file);
                if (font == nullptr) continue;
                font->SetFontSize(static_cast<float>(size));
                color();
                p.painter.ShowGlyph(font, PdfTextString(Utf8Of(g.character)), g.x, pdfY, scale, matrix);
                ++p.paintCount;
                continue;
            }
            // Everything else by glyph index, from a subset of the face embedded in the file.
            EmbeddedFont* font = p.document.EmbeddedFontFor(file, !g.index);
            if (font == nullptr) continue;
            const std::uint32_t glyph = g.index ? *g.index : font->program().GlyphOf(g.character);
            if (glyph > 0xFFFF || glyph >= font->program().glyphCount()) continue;
            if (glyph == 0 && p.document.options.archivePart != 0) continue;  // the missing glyph
            const std::u16string text = g.index ? g.text : Utf16Of(g.character);
            const bool readsBack = font->Use(glyph, text);
            color();
            p.painter.ShowGlyphIndex(font->identifier(), font->reference(), size, static_cast<std::uint16_t>(glyph),
                                     font->Width(glyph), readsBack ? nullptr : &text, g.x, pdfY, scale, matrix);
            ++p.paintCount;
        }
        // The text object stays open: the next run may go on in it.
        if (translucent) p.painter.Restore();
    });
}

void PdfPage::DrawShaped(const ShapedRun& run) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (run.text == nullptr || run.text->glyphs.empty()) return;
        const ShapedText& shaped = *run.text;
        // Every face of the text embedded, its glyph indexes the codes.
        std::vector<EmbeddedFont*> fonts;
        for (const std::string& file : shaped.fontFiles) fonts.push_back(p.document.EmbeddedFontFor(file, false));
        const double size = run.size, spread = run.spread;
        const double scale = std::fabs(spread - 1.0) < 0.08 ? 1.0 : spread;
        const double angle = std::atan2(-run.uy, run.ux);
        const double turned[4] = {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle)};
        const double* matrix = std::fabs(angle) < 1e-9 ? nullptr : turned;
        const COLORREF c = run.color;
        p.EnsureClip();
        const bool translucent = run.alpha < 255;
        if (translucent) {
            p.painter.Save();
            p.painter.SetExtGState(p.document.Opacity(run.alpha, run.alpha));
        }
        p.painter.AppendContent("");
        p.painter.SetColor((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
        p.painter.SetStrokingColor((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);

        // Joined forms and ligatures have no entry of their own in the character map: the
        // shaped glyphs read back as nothing, and each character of a cluster is laid over its
        // share of the cluster, unpainted, in its nominal glyph, in visual order, so that text
        // extraction reads the line as it reads any right-to-left text.
        p.EnsureClip();
        auto place = [&](double along, double up, double& x, double& y) {
            x = run.startX + run.ux * along + run.uy * up;  // up is a quarter turn from along
            y = p.height - (run.startY + run.uy * along - run.ux * up);
        };
        p.painter.BeginActualText(u"");
        for (const ShapedGlyph& glyph : shaped.glyphs) {
            EmbeddedFont* font = glyph.face < fonts.size() ? fonts[glyph.face] : nullptr;
            if (font == nullptr || glyph.glyph > 0xFFFF || glyph.glyph == 0 || glyph.glyph >= font->program().glyphCount())
                continue;
            font->Use(glyph.glyph, u"");
            double x = 0, y = 0;
            place(glyph.x * size * spread, glyph.y * size, x, y);
            p.painter.ShowGlyphIndex(font->identifier(), font->reference(), size, static_cast<std::uint16_t>(glyph.glyph),
                                     font->Width(glyph.glyph), nullptr, x, y, scale * 100, matrix);
            ++p.paintCount;
        }
        p.painter.EndActualText();
        for (const ShapedGlyph& glyph : shaped.glyphs) {
            EmbeddedFont* font = glyph.face < fonts.size() ? fonts[glyph.face] : nullptr;
            if (font == nullptr) continue;
            const std::u16string& text = glyph.text;
            const std::size_t n = text.size();
            for (std::size_t k = 0; k < n; ++k) {
                char32_t ch = text[k];
                if (ch >= 0xDC00 && ch <= 0xDFFF) continue;
                if (ch >= 0xD800 && ch <= 0xDBFF && k + 1 < n)
                    ch = 0x10000 + ((ch - 0xD800) << 10) + (text[k + 1] - 0xDC00);
                const std::size_t slot = glyph.rightToLeft ? n - 1 - k : k;
                double x = 0, y = 0;
                place((glyph.clusterX + glyph.clusterAdvance * double(slot) / double(n)) * size * spread, 0, x, y);
                // Each character exactly fills its share: an isolated letter is wider than the
                // joined form it stands for, and extraction judges words by the gaps.
                const std::uint32_t nominal = font->program().GlyphOf(ch);
                if (nominal == 0 || nominal > 0xFFFF) continue;
                const std::u16string own = Utf16Of(ch);
                const bool readsBack = font->Use(nominal, own);
                const double share = glyph.clusterAdvance / double(n) * size * spread;
                const double width = font->program().Advance(nominal) * size;
                const double fit = width > 0 && share > 0 ? std::clamp(share / width, 0.01, 100.0) : 1.0;
                p.painter.ShowGlyphIndex(font->identifier(), font->reference(), size, static_cast<std::uint16_t>(nominal),
                                         font->Width(nominal), readsBack ? nullptr : &own, x, y, fit * 100, matrix, true);
            }
        }
        p.painter.EndText();
        if (translucent) p.painter.Restore();
    });
}

ShapedText PdfPage::ShapeStamp(const std::string& line) {
    // Arial, or the face standing in for it, draws what it has; every other character is
    // drawn by an installed face that has it (fontconfig's choice for that character).
    FontChoice& fonts = impl_->document.fonts;
    const std::string base = fonts.stampFile();
    auto faceFor = [&](char32_t c) -> std::string {
        if (!base.empty() && fonts.Covers(base, c)) return base;
        return fonts.Covering(c);
    };
    std::u16string text = Utf8ToUtf16(ValidUtf8(line));
    for (char16_t& c : text)
        if (c < 0x20) c = u' ';  // line ends of the token "#$%#" and tabs: blanks
    return fonts.shaper().Shape(faceFor, text, false);
}

void PdfPage::StampLine(const std::string& line, int alignment, double baseline, double size, COLORREF color) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        const double width = ShapeStamp(line).width * size;
        const double box = p.width - 10.0;
        double left = 5.0;
        if (alignment == 1) left += (box - width) / 2;
        if (alignment == 2) left += box - width;
        StampLineAt(line, left, baseline, size, color);
    });
}

void PdfPage::StampLineAt(const std::string& line, double left, double baseline, double size, COLORREF color) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        const ShapedText shaped = ShapeStamp(line);
        ShapedRun run;
        run.text = &shaped;
        run.size = size;
        run.startX = left;
        run.startY = p.height - baseline;
        run.color = color;
        DrawShaped(run);
    });
}

namespace {

constexpr double kNoteSize = 7.5;      // points
constexpr double kNoteLeading = 1.25;  // lines, of the size
constexpr std::size_t kNoteLines = 40; // a balloon's lines at most; the rest is cut

// Words of text broken into lines no wider than width (at size 1) as measure says; a word
// wider than a line has a line of its own.
template <class Measure>
std::vector<std::string> WrapWords(const std::string& text, double width, Measure&& measure) {
    std::vector<std::string> lines;
    std::string paragraph;
    std::istringstream paragraphs(text);
    while (std::getline(paragraphs, paragraph) && lines.size() <= kNoteLines) {
        std::istringstream words(paragraph);
        std::string line, word;
        while (words >> word) {
            const std::string longer = line.empty() ? word : line + " " + word;
            if (!line.empty() && measure(longer) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
        }
        lines.push_back(line);
    }
    if (lines.size() > kNoteLines) {
        lines.resize(kNoteLines);
        lines.back() += " ...";
    }
    return lines;
}

void AppendRectangle(std::string& content, double x, double y, double w, double h) {
    for (double v : {x, y, w, h}) {
        AppendNumber(content, v);
        content += ' ';
    }
    content += "re ";
}

}  // namespace

void PdfPage::AddMarginNotes(const std::vector<MarginNote>& notes, double marginLeft) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        const double left = marginLeft + 8, width = p.width - marginLeft - 14;
        if (width < 20) return;
        // Beside the picture, whatever clip it left.
        SetClip(nullptr);
        p.EnsureClip();
        auto measure = [&](const std::string& text) { return ShapeStamp(text).width * kNoteSize; };
        const double leading = kNoteSize * kNoteLeading;
        double free = 6;  // the highest place (from the top) the next balloon may take
        for (const MarginNote& note : notes) {
            std::vector<std::string> lines = WrapWords(note.text, width - 8, measure);
            lines.insert(lines.begin(), note.author);
            const double top = std::max(free, std::clamp(note.anchorY - 4, 6.0, p.height - 6.0));
            const double height = leading * double(lines.size()) + 6;
            free = top + height + 4;
            const std::array<double, 3> tint = note.color.value_or(std::array<double, 3>{1.0, 0.85, 0.3});
            std::string content = "q ";
            // Balloon: a light wash of the note's colour, outlined in it; a dashed line from the anchor.
            for (double c : tint) {
                AppendNumber(content, 1 - (1 - c) * 0.2);
                content += ' ';
            }
            content += "rg ";
            for (double c : tint) {
                AppendNumber(content, c * 0.8);
                content += ' ';
            }
            content += "RG 0.6 w ";
            AppendRectangle(content, left, p.height - top - height, width, height);
            content += "B [2 2] 0 d ";
            AppendNumber(content, note.anchorX);
            content += ' ';
            AppendNumber(content, p.height - note.anchorY);
            content += " m ";
            AppendNumber(content, left);
            content += ' ';
            AppendNumber(content, p.height - top - leading / 2 - 3);
            content += " l S Q\n";
            p.painter.AppendContent(content);
            for (std::size_t i = 0; i < lines.size(); ++i)
                StampLineAt(lines[i], left + 4, p.height - top - 3 - leading * double(i + 1) + kNoteSize * 0.25, kNoteSize,
                            i == 0 ? 0x404040 : 0);
        }
    });
}

void PdfPage::StampBox(const std::vector<std::string>& lines) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        constexpr double kLeading = 1.25;
        double widest = 0;
        for (const std::string& line : lines) widest = std::max(widest, ShapeStamp(line).width);
        const double n = double(std::max<std::size_t>(lines.size(), 1));
        double size = (p.height - 4.0) / (n * kLeading);
        if (widest > 0) size = std::min(size, (p.width - 10.0) / widest);
        size = std::max(size, 1.0);
        std::string frame = "q 1 1 1 rg 0.13 0.13 0.38 RG 0.75 w 0.5 0.5 ";
        AppendNumber(frame, std::max(p.width - 1.0, 0.0));
        frame += ' ';
        AppendNumber(frame, std::max(p.height - 1.0, 0.0));
        frame += " re B Q\n";
        p.painter.AppendContent(frame);
        // The lines centred upright in the frame, the first at the top.
        const double top = p.height - (p.height - n * kLeading * size) / 2;
        for (std::size_t i = 0; i < lines.size(); ++i)
            StampLine(lines[i], 0, top - kLeading * size * double(i + 1) + 0.3 * size, size, 0x602020);
    });
}

void PdfPage::Stamp(const StampSettings& stamps, const std::string& source) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        const std::tm now = p.document.options.clock();
        auto expand = [&](const std::string& text) { return ExpandStampTokens(text, now, p.index + 1, source); };
        if (!stamps.footer.empty()) {
            const double size = std::max(p.height / 80.0, 10.0);
            StampLine(expand(stamps.footer), stamps.footerAlign, 5.0, size);
        }
        if (!stamps.header.empty()) {
            const double size = std::max(p.height / 80.0, 10.0);
            StampLine(expand(stamps.header), stamps.headerAlign, p.height - 5.0 - size, size);
        }
        if (!stamps.watermark.empty()) {
            const double size = std::max(stamps.watermarkSizeMm * 72.0 / 25.4, 10.0);
            const int position = stamps.watermarkPosition;
            double baseline;
            int alignment;
            if (position < 3) {
                baseline = p.height - 5.0 - size;
                alignment = position;
            } else if (position < 6) {
                baseline = p.height / 2.0 - 5.0 - size;
                alignment = position - 3;
            } else {
                baseline = 5.0;
                alignment = position - 6;
            }
            if (p.document.options.archivePart == 1) {
                // A file without transparency: the grey that black at half opacity makes of white.
                StampLine(expand(stamps.watermark), alignment, baseline, size, 0x808080);
            } else {
                p.document.HalfAndFullOpacity();
                p.painter.SetExtGState(p.document.halfOpacity.get());
                StampLine(expand(stamps.watermark), alignment, baseline, size);
                p.painter.SetExtGState(p.document.fullOpacity.get());
            }
        }
    });
}

}  // namespace vantrel
