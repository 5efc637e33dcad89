// The stamped lines of every page: header line, footer line and the text watermark.
#include "pdf_page_writer.h"

#include "pdf_text.h"
#include "stamp_tokens.h"
#include "unicode.h"

#include <map>

using namespace PoDoFo;

void PdfPageWriter::ExpandTokens(std::string& text) const {
    text = ExpandStampTokens(text, clock_(), pageIndex + 1, sourcePath);
}

void PdfPageWriter::DrawStampLine(const std::string& line, int alignment, double baseline, double size) {
    // Arial, or the face standing in for it, draws what it has; every other character is
    // drawn by an installed face that has it (fontconfig's choice for that character).
    std::string base = ::FindFontEntry(FontList{fontNames, fontFiles}, "Arial", false, false);
    if (base.empty()) base = FindMetricCompatibleFont("Arial", false, false);
    std::map<char32_t, std::string> chosen;
    auto faceFor = [&](char32_t c) -> std::string {
        if (c < 0x20) c = U' ';  // line ends of the token "#$%#" and tabs: blanks
        if (!base.empty() && FontCoversCharacter(base, c)) return base;
        auto found = chosen.find(c);
        if (found == chosen.end()) found = chosen.emplace(c, FindFontCoveringCharacter(c, "")).first;
        return found->second;
    };
    std::u16string text = Utf8ToUtf16(ValidUtf8(line));
    for (char16_t& c : text)
        if (c < 0x20) c = u' ';
    const ShapedText shaped = shaper_.Shape(faceFor, text, false);
    const double width = shaped.width * size;
    const double box = pageWidth - 10.0;
    double left = 5.0;
    if (alignment == 1) left += (box - width) / 2;
    if (alignment == 2) left += box - width;
    painter.SetColor(0.0, 0.0, 0.0);
    PaintShaped(shaped, size, 1.0, left, pageHeight - baseline, 1.0, 0.0);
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
    painter.SetExtGState(halfOpacity_.get());
    DrawStampLine(expanded, alignment, baseline, size);
    painter.SetExtGState(fullOpacity_.get());
}
