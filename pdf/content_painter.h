// PoDoFo's page painter, able to write operators it has no call for, and keeping its
// "q"/"Q" balanced: a restore without a save writes nothing, and a page is finished with
// every state it saved restored.
#pragma once

#include "content_numbers.h"

#include <podofo/podofo.h>

#include <string>

class ContentPainter : public PoDoFo::PdfPainter {
public:
    // Appends content exactly as given to the current page's content stream.
    void AppendContent(const std::string& content) {
        if (m_pCanvas != nullptr) m_pCanvas->Append(content);
    }
    bool HasPage() const { return m_pCanvas != nullptr; }

    // One glyph run in its own text object, at (x, y) on the page or, with a matrix
    // (a b c d), placed by it: font, size, horizontal scale (percent), position, text.
    void AppendText(PoDoFo::PdfFont* font, const PoDoFo::PdfString& text, double x, double y, double scale,
                    const double* matrix = nullptr) {
        if (m_pCanvas == nullptr || font == nullptr) return;
        AddToPageResources(font->GetIdentifier(), font->GetObject()->Reference(), PoDoFo::PdfName("Font"));
        if (font->IsSubsetting()) font->AddUsedSubsettingGlyphs(text, static_cast<long>(text.GetCharacterLength()));
        std::string content = "BT\n/";
        content += font->GetIdentifier().GetName();
        content += ' ';
        AppendNumber(content, font->GetFontSize());
        content += " Tf\n";
        AppendNumber(content, scale);
        content += " Tz\n";
        if (matrix != nullptr) {
            for (int i = 0; i < 4; ++i) {
                AppendNumber(content, matrix[i]);
                content += ' ';
            }
            AppendNumber(content, x);
            content += ' ';
            AppendNumber(content, y);
            content += " Tm\n";
        } else {
            AppendNumber(content, x);
            content += ' ';
            AppendNumber(content, y);
            content += " Td\n";
        }
        // The content stream compresses what it is given call by call: one call a glyph.
        const PoDoFo::PdfEncoding* encoding = font->GetEncoding();
        if (encoding == nullptr) {
            m_pCanvas->Append(content);
            font->WriteStringToStream(text, m_pCanvas);
            m_pCanvas->Append(" Tj\nET\n");
            return;
        }
        const PoDoFo::PdfRefCountedBuffer codes = encoding->ConvertToEncoding(text, font);
        static const char* const kHex = "0123456789ABCDEF";
        content += '<';
        for (std::size_t i = 0; i < codes.GetSize(); ++i) {
            const auto byte = static_cast<unsigned char>(codes.GetBuffer()[i]);
            content += kHex[byte >> 4];
            content += kHex[byte & 15];
        }
        content += "> Tj\nET\n";
        m_pCanvas->Append(content);
    }

    void SetPage(PoDoFo::PdfCanvas* page) {
        PdfPainter::SetPage(page);
        depth_ = 0;
    }
    void Save() {
        PdfPainter::Save();
        ++depth_;
    }
    void Restore() {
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
        RestoreTo(0);
        PdfPainter::FinishPage();
    }

private:
    int depth_ = 0;
};
