// PoDoFo's page painter, able to write operators it has no call for, and keeping its
// "q"/"Q" balanced: a restore without a save writes nothing, and a page is finished with
// every state it saved restored.
#pragma once

#include <podofo/podofo.h>

#include <string>

class ContentPainter : public PoDoFo::PdfPainter {
public:
    // Appends content exactly as given to the current page's content stream.
    void AppendContent(const std::string& content) {
        if (m_pCanvas != nullptr) m_pCanvas->Append(content);
    }
    bool HasPage() const { return m_pCanvas != nullptr; }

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
