// PoDoFo's page painter, able to write operators it has no call for, and keeping its
// "q"/"Q" balanced: a restore without a save writes nothing, and a page is finished with
// every state it saved restored.
#pragma once

#include "content_numbers.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace vantrel {

class ContentPainter : public PoDoFo::PdfPainter {
public:
    // Appends content exactly as given to the current page's content stream.
    void AppendContent(const std::string& content) {
        EndText();
        if (m_pCanvas != nullptr) m_pCanvas->Append(content);
    }
    bool HasPage() const { return m_pCanvas != nullptr; }

private:
    // Opens the text object if need be, sets font, size and scale where they changed and
    // moves to the glyph's place: the operators, to be followed by the glyph's.
    std::string PlaceGlyph(const PoDoFo::PdfName& font, const PoDoFo::PdfReference& fontObject, double size, double x,
                           double y, double scale, const double* matrix, bool invisible = false) {
        AddToPageResources(font, fontObject, PoDoFo::PdfName("Font"));
        std::string content;
        if (!textOpen_) {
            content += "BT\n";
            textOpen_ = true;
            textFont_ = PoDoFo::PdfName();
            textScale_ = -1;
            lineSet_ = false;
        }
        if (font != textFont_ || size != textSize_) {
            content += '/';
            content += font.GetName();
            content += ' ';
            AppendNumber(content, size);
            content += " Tf\n";
            textFont_ = font;
            textSize_ = size;
        }
        if (scale != textScale_) {
            AppendNumber(content, scale);
            content += " Tz\n";
            textScale_ = scale;
        }
        if (invisible != invisible_) {
            content += invisible ? "3 Tr\n" : "0 Tr\n";
            invisible_ = invisible;
        }
        const double identity[4] = {1, 0, 0, 1};
        const double* m = matrix != nullptr ? matrix : identity;
        const bool sameMatrix = lineSet_ && std::equal(m, m + 4, lineMatrix_);
        if (!sameMatrix && (matrix != nullptr || lineSet_)) {
            for (int i = 0; i < 4; ++i) {
                AppendNumber(content, m[i]);
                content += ' ';
            }
            AppendNumber(content, x);
            content += ' ';
            AppendNumber(content, y);
            content += " Tm\n";
        } else {
            // The move from the last glyph's place, in the text space of the matrix.
            double u = x, v = y;
            if (sameMatrix) {
                const double dx = x - lineX_, dy = y - lineY_;
                const double det = m[0] * m[3] - m[1] * m[2];
                u = det != 0 ? (dx * m[3] - dy * m[2]) / det : dx;
                v = det != 0 ? (dy * m[0] - dx * m[1]) / det : dy;
            }
            AppendNumber(content, u);
            content += ' ';
            AppendNumber(content, v);
            content += " Td\n";
        }
        std::copy(m, m + 4, lineMatrix_);
        lineX_ = x;
        lineY_ = y;
        lineSet_ = true;
        return content;
    }

    static void AppendActualText(std::string& content, const std::u16string& text) {
        std::string utf16be = {'\xFE', '\xFF'};
        for (char16_t unit : text) {
            utf16be += static_cast<char>(unit >> 8);
            utf16be += static_cast<char>(unit & 0xFF);
        }
        content += "/Span << /ActualText ";
        AppendHex(content, utf16be.data(), utf16be.size());
        content += " >> BDC\n";
    }

    static void AppendHexDigits(std::string& content, const char* bytes, std::size_t size) {
        static const char* const kHex = "0123456789ABCDEF";
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            content += kHex[byte >> 4];
            content += kHex[byte & 15];
        }
    }
    static void AppendHex(std::string& content, const char* bytes, std::size_t size) {
        content += '<';
        AppendHexDigits(content, bytes, size);
        content += '>';
    }

    // Text space per thousandth of the size, horizontally, at a horizontal scale (percent).
    static double TextUnit(double size, double scale) { return size * scale / 100.0 / 1000.0; }

    // Adds the glyph to the open TJ array when it is on the array's line in its font, size,
    // scale and render mode, and not much behind where the glyph before leaves off (a
    // glyph further back, or far ahead, starts a new placement).
    bool ContinueArray(const PoDoFo::PdfName& font, double size, double scale, const double* matrix, bool invisible,
                       double x, double y, long width, const char (&codes)[2]) {
        if (!array_.open || font != textFont_ || size != textSize_ || scale != textScale_ || invisible != invisible_)
            return false;
        const double identity[4] = {1, 0, 0, 1};
        const double* m = matrix != nullptr ? matrix : identity;
        const double det = m[0] * m[3] - m[1] * m[2];
        if (!std::equal(m, m + 4, lineMatrix_) || det == 0) return false;
        // The glyph's place in the text space of the line the array started.
        const double dx = x - lineX_, dy = y - lineY_;
        const double u = (dx * m[3] - dy * m[2]) / det;
        const double v = (dy * m[0] - dx * m[1]) / det;
        const double unit = TextUnit(size, scale);
        if (std::fabs(v) > 0.0005 || !(unit > 0)) return false;
        // The adjustment as it is written (three decimals), and the place it gives; none
        // where the glyph lands close enough without (each glyph is measured against its own
        // place, so the slack never adds up).
        const double adjustment = std::fabs(array_.pen - u) <= kSlack
                                      ? 0.0
                                      : double(std::llround((array_.pen - u) / unit * 1000.0)) / 1000.0;
        if (!(adjustment > -kFarAhead && adjustment < kFarBack)) return false;
        std::string content;
        if (adjustment != 0) {
            content += '>';
            AppendNumber(content, adjustment);
            content += '<';
        }
        AppendHexDigits(content, codes, 2);
        m_pCanvas->Append(content);
        array_.pen += (double(width) - adjustment) * unit;
        return true;
    }
    // The operators that end the open TJ array; nothing when none is open.
    std::string CloseArray() {
        if (!array_.open) return {};
        array_.open = false;
        return ">]TJ\n";
    }

public:
    // A glyph at (x, y) on the page or, with a matrix (a b c d), placed by it: font, size,
    // horizontal scale (percent), text. Glyphs shown one after another share one text
    // object until EndText; font, size and scale are written only when they change, and
    // each glyph is placed relative to the one before it.
    // invisible: the glyph is not painted, only read back (text render mode 3).
    void ShowGlyph(PoDoFo::PdfFont* font, const PoDoFo::PdfString& text, double x, double y, double scale,
                   const double* matrix = nullptr, bool invisible = false) {
        if (m_pCanvas == nullptr || font == nullptr) return;
        if (font->IsSubsetting()) font->AddUsedSubsettingGlyphs(text, static_cast<long>(text.GetCharacterLength()));
        std::string content = CloseArray();
        content += PlaceGlyph(font->GetIdentifier(), font->GetObject()->Reference(), font->GetFontSize(), x, y, scale,
                              matrix, invisible);
        // The content stream compresses what it is given call by call: one call a glyph.
        const PoDoFo::PdfEncoding* encoding = font->GetEncoding();
        if (encoding == nullptr) {
            m_pCanvas->Append(content);
            font->WriteStringToStream(text, m_pCanvas);
            m_pCanvas->Append(" Tj\n");
            return;
        }
        const PoDoFo::PdfRefCountedBuffer codes = encoding->ConvertToEncoding(text, font);
        AppendHex(content, codes.GetBuffer(), codes.GetSize());
        content += " Tj\n";
        m_pCanvas->Append(content);
    }
    // A glyph of a font whose codes are glyph indexes (font: its resource name and object;
    // width: the glyph's width as the font's widths give it, in thousandths of the size),
    // placed as ShowGlyph places it. Glyphs that follow one another on one line in one font,
    // size and scale share one TJ array, each placed by its adjustment from where the glyph
    // before it leaves off. With actualText, the text it stands for (UTF-16), when the
    // font's ToUnicode cannot give it: such a glyph is shown on its own.
    void ShowGlyphIndex(const PoDoFo::PdfName& font, const PoDoFo::PdfReference& fontObject, double size,
                        std::uint16_t glyph, long width, const std::u16string* actualText, double x, double y,
                        double scale, const double* matrix = nullptr, bool invisible = false) {
        if (m_pCanvas == nullptr) return;
        const char codes[2] = {static_cast<char>(glyph >> 8), static_cast<char>(glyph & 0xFF)};
        if (actualText == nullptr && ContinueArray(font, size, scale, matrix, invisible, x, y, width, codes)) return;
        std::string content = CloseArray();
        content += PlaceGlyph(font, fontObject, size, x, y, scale, matrix, invisible);
        if (actualText != nullptr) {
            AppendActualText(content, *actualText);
            AppendHex(content, codes, 2);
            content += " Tj\nEMC\n";
        } else {
            // The array stays open, and its string: the next glyph may join either.
            content += "[<";
            AppendHexDigits(content, codes, 2);
            array_ = Array{true, double(width) * TextUnit(size, scale)};
        }
        m_pCanvas->Append(content);
    }
    // The colour glyphs are filled (and stroked) with: written where it changes, inside the
    // open text object or before the next.
    void SetTextColor(COLORREF color) {
        if (m_pCanvas == nullptr || textColor_ == color) return;
        std::string content = CloseArray();
        AppendColor(content, color, "rg");
        AppendColor(content, color, "RG");
        m_pCanvas->Append(content);
        textColor_ = color;
    }
    // What is shown until EndActualText reads back as text (UTF-16; empty: as nothing),
    // whatever glyphs draw it.
    void BeginActualText(const std::u16string& text) {
        std::string content;
        AppendActualText(content, text);
        AppendContent(content);
    }
    void EndActualText() { AppendContent("EMC\n"); }
    // Closes the text object glyphs were shown in, if one is open.
    void EndText() {
        textColor_ = kNoColor;
        if (!textOpen_) return;
        // The render mode outlives the text object: what follows is painted again.
        const std::string array = CloseArray();
        if (m_pCanvas != nullptr) m_pCanvas->Append(array + (invisible_ ? "0 Tr\nET\n" : "ET\n"));
        textOpen_ = false;
        invisible_ = false;
    }

    void SetPage(PoDoFo::PdfCanvas* page) {
        textOpen_ = false;
        array_.open = false;
        textColor_ = kNoColor;
        PdfPainter::SetPage(page);
        depth_ = 0;
    }
    void Save() {
        EndText();
        PdfPainter::Save();
        ++depth_;
    }
    void Restore() {
        EndText();
        if (depth_ == 0) return;
        PdfPainter::Restore();
        --depth_;
    }
    // Restores saved states until depth are left.
    void RestoreTo(int depth) {
        while (depth_ > depth) Restore();
    }
    int depth() const { return depth_; }
    void FinishPage() {
        EndText();
        RestoreTo(0);
        PdfPainter::FinishPage();
    }

private:
    int depth_ = 0;
    // The open text object: its font, size and scale, and the last glyph's place.
    bool textOpen_ = false;
    PoDoFo::PdfName textFont_;
    double textSize_ = 0;
    double textScale_ = -1;
    bool invisible_ = false;
    bool lineSet_ = false;
    double lineMatrix_[4] = {1, 0, 0, 1};
    double lineX_ = 0, lineY_ = 0;
    // The open TJ array, and where in the text space of its line the next glyph would go
    // with no adjustment.
    struct Array {
        bool open = false;
        double pen = 0;
    };
    Array array_;
    // The colour last set for glyphs, while nothing else has been drawn since (EndText
    // forgets it: what follows a text object may paint in other colours).
    static constexpr COLORREF kNoColor = 0xFFFFFFFF;
    COLORREF textColor_ = kNoColor;
    // The largest moves an array takes, in thousandths of the size: ahead (a gap between
    // words) and back (a kern, not a glyph drawn over another).
    static constexpr double kFarAhead = 20000;
    static constexpr double kFarBack = 500;
    // How far a glyph of an array may land from its place, in points: a little more than
    // the twentieth of a point the engine's pages are recorded in, a 1,200th of an inch.
    static constexpr double kSlack = 0.06;
};

}  // namespace vantrel
