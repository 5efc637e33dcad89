// The stamped lines of every page: header line, footer line and the text watermark.
#include "pdf_page_writer.h"

#include "pdf_text.h"
#include "stamp_tokens.h"
#include "text_encoding.h"

using namespace PoDoFo;

namespace {

EPdfAlignment Alignment(int position) {
    switch (position) {
        case 1: return ePdfAlignment_Center;
        case 2: return ePdfAlignment_Right;
        default: return ePdfAlignment_Left;
    }
}

}  // namespace

void PdfPageWriter::ExpandTokens(std::string& text) const {
    text = ExpandStampTokens(text, clock_(), pageIndex + 1, sourcePath);
}

PdfFont* PdfPageWriter::StampFont(std::string& text) {
    // Arial, or the face standing in for it; text outside WinAnsi needs the identity-encoded font.
    std::string file = ::FindFontEntry(FontList{fontNames, fontFiles}, "Arial", false, false);
    if (file.empty()) file = FindMetricCompatibleFont("Arial", false, false);
    if (IsWinAnsiText(text)) return FontFor(file, GlyphEncoding::WinAnsi);
    // A character the face lacks would end the line there: a face that has all of them is
    // taken, and what no face has becomes "?".
    std::u16string wide = Utf8ToUtf16(text);
    for (char16_t c : wide) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (FontCoversCharacter(file, c)) continue;
        const std::string covering = FindFontCoveringCharacter(c, "");
        if (!covering.empty()) file = covering;
        break;
    }
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size();
        const char32_t c = pair ? 0x10000 + ((char32_t(wide[i]) - 0xD800) << 10) + (wide[i + 1] - 0xDC00) : wide[i];
        if (!FontCoversCharacter(file, c)) {
            wide[i] = u'?';
            if (pair) wide.erase(i + 1, 1);
        } else if (pair) {
            ++i;
        }
    }
    text = Utf16ToUtf8(wide);
    return FontFor(file, GlyphEncoding::Identity);
}

void PdfPageWriter::DrawStampLine(const std::string& line, int alignment, double baseline, double size) {
    std::string text = line;
    PdfFont* font = StampFont(text);
    if (font == nullptr) return;
    font->SetFontSize(static_cast<float>(size));
    painter.SetFont(font);
    painter.SetColor(0.0, 0.0, 0.0);
    painter.DrawTextAligned(5.0, baseline, pageWidth - 10.0, PdfTextString(text), Alignment(alignment));
    // The glyphs that follow must set their own font and size again.
    appliedSize = -1.1173;
}

void PdfPageWriter::DrawHeaderText(const std::string& text, int position) {
    if (text.empty()) return;
    const double size = std::max(pageHeight / 80.0, 10.0);
    std::string expanded = text;
    ExpandTokens(expanded);
    DrawStampLine(expanded, position, pageHeight - 5.0 - size, size);
}

void PdfPageWriter::DrawFooterText(const std::string& text, int position) {
    if (text.empty()) return;
    const double size = std::max(pageHeight / 80.0, 10.0);
    std::string expanded = text;
    ExpandTokens(expanded);
    DrawStampLine(expanded, position, 5.0, size);
}

void PdfPageWriter::DrawWatermark(const std::string& text, int position, double sizeMm) {
    if (text.empty()) return;
    const double size = std::max(sizeMm * 72.0 / 25.4, 10.0);
    if (!halfOpacity_) {
        halfOpacity_ = std::make_unique<PdfExtGState>(document.get());
        halfOpacity_->SetFillOpacity(0.5f);
        halfOpacity_->SetStrokeOpacity(0.5f);
        fullOpacity_ = std::make_unique<PdfExtGState>(document.get());
        fullOpacity_->SetFillOpacity(1.0f);
        fullOpacity_->SetStrokeOpacity(1.0f);
    }
    std::string expanded = text;
    ExpandTokens(expanded);
    double baseline;
    int alignment;
    if (position < 3) {
        baseline = pageHeight - 5.0 - size;
        alignment = position;
    } else if (position < 6) {
        baseline = pageHeight / 2.0 - 5.0 - size;
        alignment = position - 3;
    } else {
        baseline = 5.0;
        alignment = position - 6;
    }
    if (StampFont(expanded) == nullptr) return;
    painter.SetExtGState(halfOpacity_.get());
    DrawStampLine(expanded, alignment, baseline, size);
    painter.SetExtGState(fullOpacity_.get());
}
