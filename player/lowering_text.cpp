// Text: each string placed where GDI places it, its characters drawn in the face the
// picture's font resolves to (or one that has them), right-to-left scripts shaped; the
// background and decorations painted; a string that is one whole address made a link.
#include "lowering_state.h"
#include "private_comments.h"

#include "addresses.h"
#include "resource_limits.h"
#include "font_choice.h"
#include "text_shaping.h"
#include "unicode.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

constexpr int OPAQUE = 2;

}  // namespace

bool GdiLowering::AddFontProgram(vntr::FontProgramComment program) {
    FontChoice::StandIn standIn{program.standInFamily, program.standInBold, program.standInItalic};
    return context_.fonts.AddProgram(program.name, std::move(program.program), std::move(program.texts), standIn);
}

void GdiLowering::ActualText(const vntr::ActualText& span) {
    // Spans nest as far as saved states do; an end without a beginning is nothing.
    if (span.begins && openActualTexts_ < kMaxSavedStates) {
        canvas_.BeginActualText(span.text);
        ++openActualTexts_;
    } else if (!span.begins && openActualTexts_ > 0) {
        canvas_.EndActualText();
        --openActualTexts_;
    }
}

void GdiLowering::EndActualTexts() {
    while (openActualTexts_ > 0) ActualText(vntr::ActualText{});
}

void GdiLowering::MarkedSpan(const vntr::MarkedSpan& span) {
    // As actual text: nested as far as saved states are, an end without a beginning nothing.
    if (span.begins && openMarkedSpans_ < kMaxSavedStates) {
        canvas_.BeginMarkedContent(span.marked);
        ++openMarkedSpans_;
    } else if (!span.begins && openMarkedSpans_ > 0) {
        canvas_.EndMarkedContent();
        --openMarkedSpans_;
    }
}

void GdiLowering::EndMarkedSpans() {
    for (; openMarkedSpans_ > 0; --openMarkedSpans_) canvas_.EndMarkedContent();
}

void GdiLowering::ExtTextOut(const POINTL& reference, UINT options, const RECTL& rectangle, std::u16string text,
                             const std::vector<INT>& advances) {
    State& s = *state_;
    // ETO_OPAQUE: the rectangle is filled with the background colour first (also without text).
    if ((options & ETO_OPAQUE) && rectangle.right != rectangle.left && rectangle.bottom != rectangle.top) {
        SurfacePath box = NewFigure();
        box.AddRectangle(rectangle.left, rectangle.top, rectangle.right, rectangle.bottom);
        FillStyle background;
        background.color = dc().bkColor & 0xFFFFFF;
        PaintFigures(box, std::nullopt, background);
    }
    if (text.empty() || advances.size() != text.size()) return;
    const ChosenFace* face = s.font ? s.font->face : nullptr;
    std::u16string glyphs;  // the glyph indexes of a face the picture brought along
    std::vector<INT> spread;
    if ((options & ETO_GLYPH_INDEX) && face != nullptr && !face->programKey.empty()) {
        // Glyphs of a program the picture brought: drawn as they are when it is usable,
        // else their texts with the face standing in. Either way they read back as their
        // texts, a glyph's advance shared by the characters it stands for.
        std::u16string characters;
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::u16string own = context_.fonts.GlyphText(face->programKey, text[i]);
            if (own.empty()) own.assign(1, u' ');
            const INT share = advances[i] / INT(own.size());
            for (std::size_t k = 0; k < own.size(); ++k)
                spread.push_back(k + 1 < own.size() ? share : advances[i] - share * INT(own.size() - 1));
            characters += own;
        }
        if (face->program) glyphs = std::move(text);
        text = std::move(characters);
    } else if ((options & ETO_GLYPH_INDEX) && face != nullptr) {
        // Glyph indexes become the characters they show in the face drawing them (metric twins
        // such as Liberation keep the glyph order of the faces they stand in for).
        text = context_.fonts.glyphMap().Characters(face->choice.file, text.data(), text.size());
    }
    // ETO_CLIPPED: the text is cut at the rectangle.
    const std::shared_ptr<const ClipArea> clip = s.clip;
    const bool clipped = (options & ETO_CLIPPED) != 0;
    if (clipped) IntersectClipRect(rectangle);
    const TextLayout layout =
        mapping_.LayOutText(context_.fonts, dc_, reference.x, reference.y, glyphs.empty() && !spread.empty() ? spread : advances);
    // OPAQUE background mode: the text's cells are filled with the background colour.
    if (dc().bkMode == OPAQUE) FillTextBackground(layout);
    if (face != nullptr && !glyphs.empty() && !layout.glyphs.empty()) {
        DrawProgramGlyphs(*face, glyphs, layout);
    } else if (face != nullptr && !face->choice.face.empty() && !layout.glyphs.empty()) {
        if (!(options & (ETO_GLYPH_INDEX | ETO_IGNORELANGUAGE)) && NeedsBidiShaping(text.data(), text.size())) {
            // Right-to-left scripts: GDI orders and shapes the string itself (the glyph-index
            // form is already both).
            const bool rightToLeft = (options & ETO_RTLREADING) || (dc().textAlign & TA_RTLREADING);
            DrawShapedText(*face, text, rightToLeft, layout.baselineStartX, layout.baselineStartY, layout.baselineEndX,
                           layout.baselineEndY, layout.glyphs.front().cellHeight, EmPerCell(*face, options));
        } else {
            DrawTextGlyphs(*face, text, layout, options);
        }
    }
    if (layout.updatesPosition) SetCurrentPosition(layout.currentPosition);
    if (s.font && s.font->decorations != 0 && !layout.glyphs.empty())
        DrawTextDecorations(layout, dc().textColor & 0xFFFFFF, face != nullptr ? EmPerCell(*face, options) : kEmPerCell);
    if (clipped) SetClipArea(clip);
    if (canvas_.linksFromText()) LinkText(text, layout);
}

void GdiLowering::FillTextBackground(const TextLayout& layout) {
    if (layout.glyphs.empty()) return;
    const double dx = layout.baselineEndX - layout.baselineStartX, dy = layout.baselineEndY - layout.baselineStartY;
    const double length = std::hypot(dx, dy);
    if (length <= 0) return;
    const double cell = layout.glyphs.front().cellHeight;
    const double nx = -dy / length * cell, ny = dx / length * cell;  // one cell towards the descent
    PagePath box;
    box.MoveTo(layout.baselineStartX - nx * 0.8, layout.baselineStartY - ny * 0.8);
    box.LineTo(layout.baselineEndX - nx * 0.8, layout.baselineEndY - ny * 0.8);
    box.LineTo(layout.baselineEndX + nx * 0.2, layout.baselineEndY + ny * 0.2);
    box.LineTo(layout.baselineStartX + nx * 0.2, layout.baselineStartY + ny * 0.2);
    box.Close();
    FillStyle background;
    background.color = dc().bkColor & 0xFFFFFF;
    canvas_.PaintPath(box, nullptr, &background, false);
}

// The glyphs of a string, one run per stretch between shaped words; blanks are written
// too, so that the text reads back with its words apart however narrow the gap.
void GdiLowering::DrawTextGlyphs(const ChosenFace& face, const std::u16string& text, const TextLayout& layout,
                                 UINT options) {
    FontChoice& fonts = context_.fonts;
    const double emPerCell = EmPerCell(face, options);
    GlyphRun run;
    run.horizontalScale = RunScale(face, layout, text, emPerCell);
    run.color = dc().textColor & 0xFFFFFF;
    run.alpha = OpacityByte(opacity_.fill);
    auto flush = [&] {
        if (!run.glyphs.empty()) canvas_.DrawGlyphs(run);
        run.glyphs.clear();
        run.faces.clear();
    };
    const std::size_t n = std::min(text.size(), layout.glyphs.size());
    const bool laidOut = (options & ETO_IGNORELANGUAGE) && !(options & ETO_GLYPH_INDEX);
    for (std::size_t i = 0; i < n;) {
        const TextLayout::Glyph& g = layout.glyphs[i];
        if (!laidOut || !IsJoiningLetter(text[i])) {
            const char32_t character = FontChoice::CharacterOf(face, text[i]);
            ++i;
            if (character == 0) continue;  // a code the face leaves empty
            const double size = g.cellHeight * emPerCell;
            if (!run.glyphs.empty() && (run.size != size || run.angle != g.angle)) flush();
            run.size = size;
            run.angle = g.angle;
            const std::string file = fonts.FileFor(face, character);
            auto known = std::find(run.faces.begin(), run.faces.end(), file);
            if (known == run.faces.end()) known = run.faces.insert(run.faces.end(), file);
            run.glyphs.push_back(GlyphRun::Glyph{character, g.x, g.y, std::uint16_t(known - run.faces.begin()), {}, {}});
            continue;
        }
        // Text laid out already (a recorded page) comes in visual order: a word of a
        // script whose letters join is shaped in its place, so that its letters join.
        std::size_t end = i;
        while (end < n && IsJoiningLetter(text[end])) ++end;
        std::u16string word(text.begin() + std::ptrdiff_t(i), text.begin() + std::ptrdiff_t(end));
        std::reverse(word.begin(), word.end());
        const double endX = end < n ? layout.glyphs[end].x : layout.baselineEndX;
        const double endY = end < n ? layout.glyphs[end].y : layout.baselineEndY;
        flush();
        DrawShapedText(face, word, true, g.x, g.y, endX, endY, g.cellHeight, emPerCell);
        i = end;
    }
    flush();
}

// Glyphs of a program the picture brought along, each where the picture put it, reading
// back as the text the program gives it.
void GdiLowering::DrawProgramGlyphs(const ChosenFace& face, const std::u16string& glyphs, const TextLayout& layout) {
    // The em is the font's own (its cell holds ascent and descent of the program), and the
    // width asked for widens the glyphs against half an em.
    const FaceMetrics::Face* metrics = context_.fonts.metrics().Get(face.choice.file);
    if (metrics == nullptr || dc_.selectedFont() == nullptr) return;
    const double emPerCell = metrics->unitsPerEm / (metrics->ascent + metrics->descent);
    const LOGFONTW& logical = dc_.selectedFont()->font;
    GlyphRun run;
    run.color = dc().textColor & 0xFFFFFF;
    run.alpha = OpacityByte(opacity_.fill);
    run.faces.push_back(face.choice.file);
    if (logical.lfWidth > 0 && logical.lfHeight != 0)
        run.horizontalScale = std::clamp(double(logical.lfWidth) / (0.5 * std::fabs(double(logical.lfHeight)) *
                                                                      (logical.lfHeight > 0 ? emPerCell : 1.0)),
                                         0.1, 10.0);
    const std::size_t n = std::min(glyphs.size(), layout.glyphs.size());
    for (std::size_t i = 0; i < n; ++i) {
        const TextLayout::Glyph& g = layout.glyphs[i];
        const double size = g.cellHeight * emPerCell;
        if (!run.glyphs.empty() && (run.size != size || run.angle != g.angle)) {
            canvas_.DrawGlyphs(run);
            run.glyphs.clear();
        }
        run.size = size;
        run.angle = g.angle;
        GlyphRun::Glyph glyph;
        glyph.x = g.x;
        glyph.y = g.y;
        glyph.index = glyphs[i];
        glyph.text = context_.fonts.GlyphText(face.programKey, glyphs[i]);
        run.glyphs.push_back(std::move(glyph));
    }
    if (!run.glyphs.empty()) canvas_.DrawGlyphs(run);
}

// A string of a right-to-left script: shaped with the face resolved (or one that has the
// script), in visual order, spread evenly over the baseline from start to end, reading
// back as the text itself.
void GdiLowering::DrawShapedText(const ChosenFace& face, const std::u16string& text, bool rightToLeft,
                                 double startX, double startY, double endX, double endY, double cellHeight,
                                 double emPerCell) {
    if (text.empty()) return;
    FontChoice& fonts = context_.fonts;
    std::string file = face.choice.file;
    for (char16_t c : text) {
        if (!NeedsBidiShaping(&c, 1)) continue;
        const std::string covering = fonts.FileFor(face, c);
        if (!covering.empty()) file = covering;
        break;
    }
    if (file.empty()) return;
    const ShapedText shaped = fonts.shaper().Shape(file, text, rightToLeft);
    const double size = cellHeight * emPerCell;
    // The picture's advances give the string's extent: the shaped glyphs fill it.
    const double dx = endX - startX, dy = endY - startY;
    const double length = std::hypot(dx, dy);
    const double natural = shaped.width * size;
    ShapedRun run;
    run.text = &shaped;
    run.size = size;
    run.spread = std::clamp(natural > 0 && length > 0 ? length / natural : 1.0, 0.5, 2.0);
    run.startX = startX;
    run.startY = startY;
    run.ux = length > 0 ? dx / length : 1.0;
    run.uy = length > 0 ? dy / length : 0.0;
    run.color = dc().textColor & 0xFFFFFF;
    run.alpha = OpacityByte(opacity_.fill);
    canvas_.DrawShaped(run);
}

// How much wider the picture sets the string's glyphs than the face drawing them: a face
// standing in for one that is not installed draws its glyphs scaled by it, so that each
// word keeps its letters together (copied or extracted text keeps its words). Blanks are
// left out: justified lines widen them, not the letters.
double GdiLowering::RunScale(const ChosenFace& face, const TextLayout& layout, const std::u16string& text,
                             double emPerCell) const {
    double target = 0, natural = 0;
    const std::size_t n = std::min(text.size(), layout.glyphs.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == u' ' || text[i] == 0xA0) continue;
        const auto& g = layout.glyphs[i];
        const double nextX = i + 1 < n ? layout.glyphs[i + 1].x : layout.baselineEndX;
        const double nextY = i + 1 < n ? layout.glyphs[i + 1].y : layout.baselineEndY;
        const double width = context_.fonts.StandInAdvance(face, text[i], g.cellHeight * emPerCell);
        if (width <= 0) return 1.0;
        target += std::hypot(nextX - g.x, nextY - g.y);
        natural += width;
    }
    if (natural <= 0 || target <= 0) return 1.0;
    // Within a few percent the face is the picture's own (or its metric twin): the glyph
    // size rule and whole-unit advances account for that much.
    const double scale = target / natural;
    if (std::fabs(scale - 1.0) < 0.08) return 1.0;
    return std::clamp(scale, 0.5, 2.0);
}

// Underline and strike-out: lines along the baseline, below it and through the middle of
// the small letters, as thick as the font's strokes are thin.
double GdiLowering::EmPerCell(const ChosenFace& face, UINT options) const {
    const FaceMetrics::Face* metrics = context_.fonts.metrics().Get(face.choice.file);
    if (!(options & ETO_IGNORELANGUAGE) || dc_.selectedFont() == nullptr || dc_.selectedFont()->font.lfHeight >= 0 || metrics == nullptr ||
        metrics->ascent + metrics->descent <= 0)
        return kEmPerCell;
    return metrics->unitsPerEm / (metrics->ascent + metrics->descent);
}

void GdiLowering::DrawTextDecorations(const TextLayout& layout, COLORREF color, double emPerCell) {
    const double dx = layout.baselineEndX - layout.baselineStartX, dy = layout.baselineEndY - layout.baselineStartY;
    const double length = std::hypot(dx, dy);
    if (length <= 0) return;
    const double em = layout.glyphs.front().cellHeight * emPerCell;
    // Towards the descent: the baseline's direction turned a quarter on the page.
    const double nx = -dy / length, ny = dx / length;
    StrokeStyle stroke;
    stroke.color = color;
    stroke.width = std::max(em / 18, 0.25);
    stroke.cap = LineCap::Butt;
    for (int line = 0; line < 2; ++line) {
        if (!(state_->font->decorations & (1 << line))) continue;
        const double offset = line == 0 ? em * 0.12 : -em * 0.28;
        PagePath path;
        path.MoveTo(layout.baselineStartX + nx * offset, layout.baselineStartY + ny * offset);
        path.LineTo(layout.baselineEndX + nx * offset, layout.baselineEndY + ny * offset);
        canvas_.PaintPath(path, &stroke, nullptr, false);
    }
}

// A string that is one whole address (and nothing else) is a link over its box.
void GdiLowering::LinkText(const std::u16string& text, const TextLayout& layout) {
    const std::string address = WholeAddressLink(Utf16ToUtf8(text));
    if (address.empty()) return;
    const double left = std::trunc(layout.left), bottom = std::trunc(layout.bottom);
    const double width = std::trunc(layout.right - layout.left), height = std::trunc(layout.bottom - layout.top);
    canvas_.AddLink(left, bottom - height, left + width, bottom, address);
}

}  // namespace vantrel
