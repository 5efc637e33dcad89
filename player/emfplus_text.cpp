// EMF+ text: strings laid out in their box by a string format, and glyph runs at their own
// positions, drawn with the installed face a GDI+ font stands for.
#include "emfplus_lowering.h"

#include "font_choice.h"
#include "unicode.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace emfplus_lowering {

namespace {

// Lines of text at their breaks, as laid out: more paragraphs than this are not wrapped.
constexpr std::size_t kMaxWrappedParagraphs = 1000;

std::vector<std::u16string> Paragraphs(const std::u16string& text) {
    std::vector<std::u16string> paragraphs(1);
    for (const char16_t c : text) {
        if (c == u'\n') paragraphs.emplace_back();
        else if (c != u'\r') paragraphs.back() += c;
    }
    return paragraphs;
}

// Where a run of the given width starts in a box along one direction.
double Aligned(StringAlignment alignment, double start, double extent, double width) {
    if (extent <= 0) return start;
    if (alignment == StringAlignment::Center) return start + (extent - width) / 2;
    if (alignment == StringAlignment::Far) return start + extent - width;
    return start;
}

}  // namespace

// Text in a GDI+ font at world positions (each glyph's origin on the baseline).
void EmfPlusLowering::Glyphs(const Font& font, const std::u16string& text, const std::vector<PointF>& origins,
                             const Brush& brush) {
    if (text.empty() || origins.size() != text.size()) return;
    EnsureClip();
    const ChosenFace& face = context_.fonts.Choose(Utf16ToUtf8(font.family), font.bold(), font.italic());
    const Affine toDevice = WorldToDevice();
    GlyphRun run;
    run.color = ColorOf(brush.color);
    run.alpha = AlphaOf(brush.color);  // a half-transparent brush draws half-transparent text
    if (run.alpha == 0) return;
    // The em square goes through the transforms: its height is the size, its width over its
    // height the horizontal scale (a device of unequal resolutions, or a world scaled more
    // one way, draws wider or narrower glyphs).
    const double em = EmInWorld(font);
    double x0, y0, x1, y1, x2, y2;
    ToPage(toDevice, {0, 0}, x0, y0);
    ToPage(toDevice, {1, 0}, x1, y1);
    ToPage(toDevice, {0, 1}, x2, y2);
    const double across = std::hypot(x1 - x0, y1 - y0), down = std::hypot(x2 - x0, y2 - y0);
    run.angle = std::atan2(-(y1 - y0), x1 - x0) * 180 / kPi;
    run.size = em * down;
    run.horizontalScale = down > 0 ? across / down : 1.0;
    if (!(run.size > 0) || run.size > 10000 || !(run.horizontalScale > 0.01 && run.horizontalScale < 100)) return;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t character = FontChoice::CharacterOf(face, text[i]);
        if (character == 0) continue;
        double x, y;
        ToPage(toDevice, origins[i], x, y);
        const std::string file = context_.fonts.FileFor(face, character);
        auto known = std::find(run.faces.begin(), run.faces.end(), file);
        if (known == run.faces.end()) known = run.faces.insert(run.faces.end(), file);
        run.glyphs.push_back(GlyphRun::Glyph{character, x, y, std::uint16_t(known - run.faces.begin()), {}, {}});
    }
    if (!run.glyphs.empty()) canvas_.DrawGlyphs(run);
}

// Advances of the text in world units (the font's size in world units).
std::vector<double> EmfPlusLowering::Advances(const Font& font, const std::u16string& text, double emWorld) {
    const ChosenFace& face = context_.fonts.Choose(Utf16ToUtf8(font.family), font.bold(), font.italic());
    std::vector<double> out;
    for (const char16_t c : text) {
        const char32_t character = FontChoice::CharacterOf(face, c);
        const std::string file = context_.fonts.FileFor(face, character);
        const FaceMetrics::Face* metrics = context_.fonts.metrics().Get(file);
        const double units = metrics != nullptr ? metrics->unitsPerEm : 1000;
        out.push_back(context_.fonts.metrics().Advance(file, character) / units * emWorld);
    }
    return out;
}

// The lines of a string: at its line breaks, and where a word would pass the box's width
// (unless the format says no wrap).
std::vector<std::u16string> EmfPlusLowering::WrappedLines(const Font& font, const std::u16string& text,
                                                          const StringFormat& format, double boxWidth) {
    const double em = EmInWorld(font);
    const std::vector<std::u16string> paragraphs = Paragraphs(text);
    std::vector<std::u16string> lines;
    for (const std::u16string& paragraph : paragraphs) {
        if (boxWidth <= 0 || (format.flags & kStringFormatNoWrap) || paragraphs.size() > kMaxWrappedParagraphs) {
            lines.push_back(paragraph);
            continue;
        }
        const std::vector<double> advances = Advances(font, paragraph, em);
        std::u16string line;
        double width = 0;
        std::size_t i = 0;
        while (i < paragraph.size()) {
            // The next word with the blanks before it.
            std::size_t end = i;
            double wordWidth = 0;
            while (end < paragraph.size() && paragraph[end] == u' ') wordWidth += advances[end++];
            while (end < paragraph.size() && paragraph[end] != u' ') wordWidth += advances[end++];
            if (!line.empty() && width + wordWidth > boxWidth + 1e-3) {
                lines.push_back(line);
                line.clear();
                width = 0;
                while (i < end && paragraph[i] == u' ') wordWidth -= advances[i++];  // no blanks at a line's start
            }
            line.append(paragraph, i, end - i);
            width += wordWidth;
            i = end;
        }
        lines.push_back(line);
    }
    return lines;
}

bool EmfPlusLowering::DrawString(const emfplus::DrawString& record) {
    const Font* font = ObjectAt<Font>(record.font);
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (font == nullptr || !brush) return false;
    StringFormat format;
    if (const StringFormat* given = ObjectAt<StringFormat>(record.format)) format = *given;
    const RectF& box = record.box;
    const double em = EmInWorld(*font);
    // Each line placed in the box by the format's alignments.
    const std::vector<std::u16string> lines = WrappedLines(*font, record.text, format, box.width);
    const double lineHeight = em * 1.15;
    const double total = lineHeight * double(lines.size());
    const double top = Aligned(format.lineAlignment, box.y, box.height, total);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::vector<double> advances = Advances(*font, lines[l], em);
        double width = 0;
        for (double a : advances) width += a;
        double x = Aligned(format.alignment, box.x, box.width, width);
        const double baseline = top + lineHeight * double(l) + em * 0.9;
        std::vector<PointF> origins;
        for (double a : advances) {
            origins.push_back({float(x), float(baseline)});
            x += a;
        }
        Glyphs(*font, lines[l], origins, *brush);
    }
    return true;
}

bool EmfPlusLowering::DrawDriverString(const emfplus::DrawDriverString& record) {
    const Font* font = ObjectAt<Font>(record.font);
    const std::optional<Brush> brush = BrushOf(record.brush);
    if (font == nullptr || !brush) return false;
    std::u16string text = record.codes;
    if (!(record.options & kDriverStringCmapLookup)) {
        // Glyph indexes of the face: the characters they show.
        const ChosenFace& face = context_.fonts.Choose(Utf16ToUtf8(font->family), font->bold(), font->italic());
        text = context_.fonts.glyphMap().Characters(face.choice.file, record.codes.data(), record.codes.size());
    }
    std::vector<PointF> origins = record.origins;
    if (record.options & kDriverStringRealizedAdvance) {
        // Realized advance: the first position, the others from the font.
        const std::vector<double> advances = Advances(*font, text, EmInWorld(*font));
        for (std::size_t i = 1; i < origins.size(); ++i)
            origins[i] = {float(origins[i - 1].x + advances[i - 1]), origins[0].y};
    }
    const Affine own = record.transform ? AffineOf(*record.transform) : Affine{};
    if (own.IsIdentity()) {
        Glyphs(*font, text, origins, *brush);
        return true;
    }
    const Affine before = world_;
    world_ = own.Then(world_);
    Glyphs(*font, text, origins, *brush);
    world_ = before;
    return true;
}

}  // namespace emfplus_lowering

}  // namespace vantrel
