// Text measurement on the playback DC: the stand-in of GetTextExtentExPointW.
#pragma once

#include "playback_dc.h"

#include <vector>

// Cumulative extents of the first 1, 2, ... count characters in the logical units of the
// DC, with the font selected in it; false when nothing can be measured.
bool GetTextExtentExPointW(HDC dc, const WCHAR* text, int count, std::vector<INT>& cumulative);
