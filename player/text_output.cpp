// Text output: each character through the page writer's glyph drawing, then the string
// is examined for hyperlinks and headings.
#include "pdf_render_device.h"
#include "pdf_text.h"

#include "pdf_page_writer.h"
#include "unicode.h"
#include "text_shaping.h"

#include <algorithm>
#include <cmath>

void PdfRenderDevice::ExtTextOut(LONG x, LONG y, UINT options, const RECTL* rectangle, const WCHAR* text, UINT count,
                                 const INT* advances, FLOAT, FLOAT) {
    if (!Painting()) return;
    PdfPageWriter& writer = *state_.pageWriter;
    // ETO_OPAQUE: the rectangle is filled with the background colour first (also without text).
    if ((options & ETO_OPAQUE) && rectangle != nullptr && rectangle->right != rectangle->left &&
        rectangle->bottom != rectangle->top) {
        SurfacePath box;
        box.AddPoint(rectangle->left, rectangle->top, 0);
        box.AddPoint(rectangle->right, rectangle->top, 1);
        box.AddPoint(rectangle->right, rectangle->bottom, 1);
        box.AddPoint(rectangle->left, rectangle->bottom, 1);
        box.CloseFigure();
        const std::shared_ptr<SurfaceBrush> selected = state_.brush;
        auto background = std::make_shared<SurfaceBrush>();
        background->color = MapColor(state_.dc().bkColor);
        state_.brush = background;
        PaintFigures(box, false, true);
        state_.brush = selected;
    }
    if (text == nullptr || advances == nullptr || count == 0) return;
    // Glyph indexes become the characters they show in the face drawing them (metric twins
    // such as Liberation keep the glyph order of the faces they stand in for).
    std::u16string characters;
    if (options & ETO_GLYPH_INDEX) {
        characters = writer.GlyphsToText(text, count);
        text = characters.data();
    }
    // ETO_CLIPPED: the text is cut at the rectangle.
    const std::shared_ptr<const ClipArea> clip = state_.clip;
    const bool clipped = (options & ETO_CLIPPED) && rectangle != nullptr;
    if (clipped) IntersectClipRect(rectangle);
    const COLORREF textColor = MapColor(state_.dc().textColor);
    writer.SetPaintColor(&textColor);
    const TextLayout layout = mapping().LayOutText(x, y, text, count, advances, state_);
    // OPAQUE background mode: the text's cells are filled with the background colour.
    if (state_.dc().bkMode == 2 && !layout.glyphs.empty()) {
        const double dx = layout.baselineEndX - layout.baselineStartX, dy = layout.baselineEndY - layout.baselineStartY;
        const double length = std::hypot(dx, dy);
        if (length > 0) {
            const double cell = layout.glyphs.front().cellHeight;
            const double nx = -dy / length * cell, ny = dx / length * cell;  // one cell towards the descent
            PagePath box;
            box.MoveTo(layout.baselineStartX - nx * 0.8, layout.baselineStartY - ny * 0.8);
            box.LineTo(layout.baselineEndX - nx * 0.8, layout.baselineEndY - ny * 0.8);
            box.LineTo(layout.baselineEndX + nx * 0.2, layout.baselineEndY + ny * 0.2);
            box.LineTo(layout.baselineStartX + nx * 0.2, layout.baselineStartY + ny * 0.2);
            box.Close();
            FillStyle background;
            background.color = MapColor(state_.dc().bkColor);
            writer.PaintPath(box, nullptr, &background, false);
        }
    }
    if (!(options & (ETO_GLYPH_INDEX | ETO_IGNORELANGUAGE)) && !layout.glyphs.empty() &&
        NeedsBidiShaping(text, count)) {
        // Right-to-left scripts: GDI orders and shapes the string itself (the glyph-index
        // form is already both).
        const bool rightToLeft = (options & ETO_RTLREADING) || (state_.dc().textAlign & TA_RTLREADING);
        writer.DrawShapedText(std::u16string(text, count), rightToLeft, layout.baselineStartX, layout.baselineStartY,
                              layout.baselineEndX, layout.baselineEndY, layout.glyphs.front().cellHeight);
    } else {
        writer.textScale = RunScale(layout, text, count);
        writer.BeginTextRun();
        const UINT n = std::min<UINT>(count, static_cast<UINT>(layout.glyphs.size()));
        const bool laidOut = (options & ETO_IGNORELANGUAGE) && !(options & ETO_GLYPH_INDEX);
        for (UINT i = 0; i < n;) {
            const auto& g = layout.glyphs[i];
            if (!laidOut || !IsJoiningLetter(text[i])) {
                writer.DrawGlyph(text[i], g.x, g.y, g.cellHeight, g.angle);
                ++i;
                continue;
            }
            // Text laid out already (a recorded page) comes in visual order: a word of a
            // script whose letters join is shaped in its place, so that its letters join.
            UINT end = i;
            while (end < n && IsJoiningLetter(text[end])) ++end;
            std::u16string word(text + i, text + end);
            std::reverse(word.begin(), word.end());
            const double endX = end < n ? layout.glyphs[end].x : layout.baselineEndX;
            const double endY = end < n ? layout.glyphs[end].y : layout.baselineEndY;
            writer.DrawShapedText(word, true, g.x, g.y, endX, endY, g.cellHeight);
            i = end;
        }
        writer.EndTextRun();
        writer.textScale = 1.0;
    }
    if (layout.updatesPosition) SetCurrentPosition(layout.currentPosition);
    if (state_.font && state_.font->decorations != 0 && !layout.glyphs.empty())
        DrawTextDecorations(layout, textColor);
    if (clipped) SetClipArea(clip);
    NoteTextFragment(Utf16ToUtf8(std::u16string_view(text, count)), layout.x0, layout.y0, layout.width, layout.height,
                     layout.scale);
}

// How much wider the picture sets the string's glyphs than the face drawing them: a face
// standing in for one that is not installed draws its glyphs scaled by it, so that each
// word keeps its letters together (copied or extracted text keeps its words). Blanks are
// left out: justified lines widen them, not the letters.
double PdfRenderDevice::RunScale(const TextLayout& layout, const WCHAR* text, UINT count) {
    double target = 0, natural = 0;
    const std::size_t n = std::min<std::size_t>(count, layout.glyphs.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == u' ' || text[i] == 0xA0) continue;
        const auto& g = layout.glyphs[i];
        const double nextX = i + 1 < n ? layout.glyphs[i + 1].x : layout.baselineEndX;
        const double nextY = i + 1 < n ? layout.glyphs[i + 1].y : layout.baselineEndY;
        const double width = state_.pageWriter->GlyphWidth(text[i], g.cellHeight);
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
void PdfRenderDevice::DrawTextDecorations(const TextLayout& layout, COLORREF color) {
    const double dx = layout.baselineEndX - layout.baselineStartX, dy = layout.baselineEndY - layout.baselineStartY;
    const double length = std::hypot(dx, dy);
    if (length <= 0) return;
    const double em = layout.glyphs.front().cellHeight * 0.85;
    // Towards the descent: the baseline's direction turned a quarter on the page.
    const double nx = -dy / length, ny = dx / length;
    StrokeStyle stroke;
    stroke.color = color;
    stroke.width = std::max(em / 18, 0.25);
    stroke.cap = LineCap::Butt;
    for (int line = 0; line < 2; ++line) {
        if (!(state_.font->decorations & (1 << line))) continue;
        const double offset = line == 0 ? em * 0.12 : -em * 0.28;
        PagePath path;
        path.MoveTo(layout.baselineStartX + nx * offset, layout.baselineStartY + ny * offset);
        path.LineTo(layout.baselineEndX + nx * offset, layout.baselineEndY + ny * offset);
        state_.pageWriter->PaintPath(path, &stroke, nullptr, false);
    }
}

void PdfRenderDevice::NoteTextFragment(const std::string& text, double x0, double y0, double cx, double cy,
                                       double outputScale) {
    PdfPageWriter& writer = *state_.pageWriter;
    if (!writer.linksFromText) return;
    const bool addressLike = text.find("www.") != std::string::npos || text.find('@') != std::string::npos;
    bool candidate = addressLike || writer.IsLinkText(text) == 1;
    // A string continues the last link when it sits on the same line (the same baseline in
    // this play), has the same height and holds no blank.
    if (!candidate && writer.linkPending == 1 && lastLinkHeight_ && *lastLinkHeight_ == cy && lastLinkLine_ == y0 &&
        text.find(' ') == std::string::npos)
        candidate = true;
    const double xs = std::trunc(x0 * outputScale), ys = std::trunc(y0 * outputScale);
    const double ws = std::trunc(cx * outputScale), hs = std::trunc(cy * outputScale);
    const double bottom = writer.pageHeight - ys;
    if (!candidate) {
        writer.linkPending = 0;
    } else {
        std::string address;
        const bool found = writer.MatchLinkText(text, address) == 1;
        if (found) {
            lastLinkAddress_ = address;
        } else if (addressLike) {
            // A string that matches no hyperlink of the page is a link of its own only when
            // it is one whole address: a fragment of a sentence ("March 25th @ 10:30") or of
            // an address split over strings ("www.") is no target.
            address = WholeAddressLink(text);
            lastLinkAddress_ = address;
        } else {
            address = lastLinkAddress_;
        }
        lastLinkHeight_ = cy;
        lastLinkLine_ = y0;
        if (!address.empty()) {
            if (address.find('@') != std::string::npos && address.find("Mailto:") == std::string::npos &&
                address.find("mailto:") == std::string::npos && address.find("://") == std::string::npos)
                address = "Mailto:" + address;
            writer.AddUriLink(static_cast<float>(xs), static_cast<float>(bottom), static_cast<float>(ws),
                              static_cast<float>(hs), address.c_str());
        }
        if (found) writer.linkPending = 1;
    }
    writer.TrackTextRun(text, xs, bottom, ws, hs, 0);
    writer.TrackTextRun(text, xs, bottom, ws, hs, 1);
}
