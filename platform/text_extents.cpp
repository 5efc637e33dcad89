#include "text_extents.h"

#include <cmath>
#include <cstdlib>

bool GetTextExtentExPointW(HDC dc, const WCHAR* text, int count, std::vector<INT>& cumulative) {
    cumulative.clear();
    if (dc == nullptr || text == nullptr || count <= 0) return false;
    HGDIOBJ font = dc->selectedFont();
    const double height = font != nullptr && font->font.lfHeight != 0 ? std::abs(font->font.lfHeight) : 16.0;
    // Half the character height per character: the average advance of a proportional face.
    double total = 0;
    for (int i = 0; i < count; ++i) {
        total += text[i] == u' ' ? height * 0.28 : height * 0.5;
        cumulative.push_back(static_cast<INT>(std::lround(total)));
    }
    return true;
}
