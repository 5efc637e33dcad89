// Graphics objects as the playback DC keeps them: what a metafile record created, in a
// form the player can query (the LOGPEN / EXTLOGPEN / LOGBRUSH / LOGFONT reads of GDI).
#pragma once

#include "win_types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

struct GdiObject {
    int type = 0;  // OBJ_PEN, OBJ_EXTPEN, OBJ_BRUSH, OBJ_FONT, OBJ_PAL, OBJ_COLORSPACE
    bool stock = false;
    LOGPEN pen;                          // OBJ_PEN; OBJ_EXTPEN keeps style, width and colour here too
    std::vector<DWORD> penStyleEntries;  // OBJ_EXTPEN user style
    LOGBRUSH brush;                      // OBJ_BRUSH, and the brush part of OBJ_EXTPEN
    std::vector<std::uint8_t> pattern;   // pattern brushes: the packed DIB (header, colours, bits)
    UINT patternUsage = 0;
    bool monochromePattern = false;      // EMR_CREATEMONOBRUSH: 0 bits text colour, 1 bits background
    LOGFONTW font;                       // OBJ_FONT
    std::vector<PALETTEENTRY> palette;   // OBJ_PAL
};

// Our handle to a graphics object. Objects of an enumeration live in its handle table;
// stock objects live for the whole process.
using HGDIOBJ = const GdiObject*;

// Stock object indexes of GetStockObject.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int DEFAULT_PALETTE = 15;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int DC_BRUSH = 18;
constexpr int DC_PEN = 19;

// The stock object of that index, or null for an index that names none.
HGDIOBJ GetStockObject(int index);
int GetObjectType(HGDIOBJ object);

// The objects an enumeration created, indexed as the metafile's records index them.
// Slot 0 stands for the metafile itself and never holds an object.
struct HANDLETABLE {
    std::vector<std::unique_ptr<GdiObject>> objectHandle;
};

}  // namespace vantrel
