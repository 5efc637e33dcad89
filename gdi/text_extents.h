// Text measurement on the playback DC: the stand-in of GDI's text extent functions.
// The DC's selected font is matched to an installed face the way the page writer matches
// it, and FreeType gives the advances; results are in the DC's logical units.
#pragma once

#include "playback_dc.h"

#include <vector>

// Cumulative extents of the first 1, 2, ... count characters; false when nothing can be measured.
bool GetTextExtentExPointW(HDC dc, const WCHAR* text, int count, std::vector<INT>& cumulative);

// Width of the count characters and the font's cell height (ascent plus descent).
bool GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZEL& size);

struct FontCellMetrics {
    double ascent = 0;   // logical units above the baseline
    double descent = 0;  // below it
};
// Cell metrics of a logical font (heights in the font's own logical units).
bool MeasureFontCell(const LOGFONTW& font, FontCellMetrics& metrics);
