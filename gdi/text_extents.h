// Text measurement on the playback DC: the stand-in of GDI's text extent functions.
// The DC's selected font resolves to a face of the document's fonts the way the page's
// text does, and that face's advances give the extents, in the DC's logical units.
#pragma once

#include "playback_dc.h"

#include <vector>

namespace vantrel {

class FontChoice;

// Cumulative extents of the first 1, 2, ... count characters; false when nothing can be measured.
bool GetTextExtentExPointW(FontChoice& fonts, const PlaybackDc& dc, const WCHAR* text, int count,
                           std::vector<INT>& cumulative);

// Width of the count characters and the font's cell height (ascent plus descent).
bool GetTextExtentPoint32W(FontChoice& fonts, const PlaybackDc& dc, const WCHAR* text, int count, SIZEL& size);

struct FontCellMetrics {
    double ascent = 0;   // logical units above the baseline
    double descent = 0;  // below it
};
// Cell metrics of a logical font (heights in the font's own logical units).
bool MeasureFontCell(FontChoice& fonts, const LOGFONTW& font, FontCellMetrics& metrics);

}  // namespace vantrel
