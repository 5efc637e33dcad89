// PoDoFo's page painter, able to write operators it has no call for.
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
};
