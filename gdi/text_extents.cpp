/*
 * Measures text with the metrics of the face that stands for the DC's selected logical font. The
 * extent functions and the cell measurement all go through Resolve, which picks the font file,
 * looks up its metrics and turns the font's height and width into an em size and a horizontal
 * stretch. Advances in font design units then become logical units by one scale factor; the DC's
 * mapping is not applied.
 */
#include "text_extents.h"

#include "font_choice.h"
#include "unicode.h"

#include <cmath>

namespace vantrel {

namespace {

// Stops at the first null, or after LF_FACESIZE units when the array is full and has none.
std::string FaceName(const LOGFONTW& font) {
    std::u16string face;
    for (int i = 0; i < LF_FACESIZE && font.lfFaceName[i] != 0; ++i) face.push_back(font.lfFaceName[i]);
    return Utf16ToUtf8(face);
}

// The face a logical font measures with, its metrics, and its em size in the font's
// logical units.
struct Measured {
    std::string file;
    const FaceMetrics::Face* face = nullptr;
    double em = 12;
    double xScale = 1;
};

Measured Resolve(FontChoice& fonts, const LOGFONTW& font) {
    Measured m;
    m.file = fonts.Choose(FaceName(font), font.lfWeight > 500, font.lfItalic != 0).choice.file;
    m.face = fonts.metrics().Get(m.file);
    if (m.face == nullptr) return m;
    // With 1000 units per em and a cell of 1200, a height of 24 gives an em of 20, while -24 gives
    // 24.
    const double cell = m.face->ascent + m.face->descent;
    if (font.lfHeight < 0)
        m.em = -double(font.lfHeight);  // character height: the em square
    else if (font.lfHeight > 0)
        m.em = double(font.lfHeight) * m.face->unitsPerEm / cell;  // cell height
    else
        m.em = 12.0;  // GDI's default size
    // A width asked for stretches the text against the face's average character width.
    if (font.lfWidth > 0 && m.face->averageWidth > 0)
        m.xScale = double(font.lfWidth) / (m.face->averageWidth * m.em / m.face->unitsPerEm);
    return m;
}

}  // namespace

bool GetTextExtentExPointW(FontChoice& fonts, const PlaybackDc& dc, const WCHAR* text, int count,
                           std::vector<INT>& cumulative) {
    cumulative.clear();
    if (text == nullptr || count <= 0 || dc.selectedFont() == nullptr) return false;
    const Measured m = Resolve(fonts, dc.selectedFont()->font);
    if (m.face == nullptr) return false;
    const double scale = m.em / m.face->unitsPerEm * m.xScale;
    // The total stays unrounded so that rounding errors do not add up: advances of 5.4 give 5, 11,
    // 16, not 5, 10, 15.
    double total = 0;
    for (int i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A surrogate pair: the whole advance on the first unit, none on the second.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            total += fonts.metrics().Advance(m.file, c) * scale;
            cumulative.push_back(ClampToLong(std::round(total)));
            cumulative.push_back(ClampToLong(std::round(total)));
            // Skips the low surrogate, so cumulative keeps one entry per UTF-16 unit.
            ++i;
            continue;
        }
        total += fonts.metrics().Advance(m.file, c) * scale;
        cumulative.push_back(ClampToLong(std::round(total)));
    }
    return true;
}

bool GetTextExtentPoint32W(FontChoice& fonts, const PlaybackDc& dc, const WCHAR* text, int count, SIZEL& size) {
    size = SIZEL{0, 0};
    if (dc.selectedFont() == nullptr) return false;
    FontCellMetrics metrics;
    if (!MeasureFontCell(fonts, dc.selectedFont()->font, metrics)) return false;
    size.cy = ClampToLong(std::round(metrics.ascent + metrics.descent));
    // An empty string still has a height, so it succeeds with cx 0.
    if (count <= 0) return true;
    std::vector<INT> cumulative;
    if (!GetTextExtentExPointW(fonts, dc, text, count, cumulative)) return false;
    // back() is valid here: count is positive, and success leaves count entries.
    size.cx = cumulative.back();
    return true;
}

bool MeasureFontCell(FontChoice& fonts, const LOGFONTW& font, FontCellMetrics& metrics) {
    const Measured m = Resolve(fonts, font);
    if (m.face == nullptr) return false;
    metrics.ascent = m.face->ascent * m.em / m.face->unitsPerEm;
    metrics.descent = m.face->descent * m.em / m.face->unitsPerEm;
    return true;
}

}  // namespace vantrel
