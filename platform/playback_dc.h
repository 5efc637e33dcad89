// The playback device context: the part of a GDI device context that playing metafile
// records changes and that playback reads back. Records are applied with Play; the
// objects they create live in the enumeration's handle table.
#pragma once

#include "emf_record.h"
#include "gdi_objects.h"

#include <vector>

class PlaybackDc;
using HDC = PlaybackDc*;

// Device capability indexes of GetDeviceCaps.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int ASPECTX = 40;
constexpr int ASPECTY = 42;
constexpr int ASPECTXY = 44;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

class PlaybackDc {
public:
    PlaybackDc();

    // Applies one record to this DC and the handle table; false when the record is
    // malformed (it then changes nothing) or names a slot outside the table.
    bool Play(HANDLETABLE& table, const EmfRecord& record, UINT handleCount);

    // Forgets every object of the table (before the table goes away) and the saved states.
    void EndEnumeration();

    HGDIOBJ selectedPen() const { return pen_; }
    HGDIOBJ selectedBrush() const { return brush_; }
    HGDIOBJ selectedFont() const { return font_; }
    HGDIOBJ selectedPalette() const { return palette_; }
    int savedStateCount() const { return static_cast<int>(saved_.size()); }

private:
    struct Selection {
        HGDIOBJ pen;
        HGDIOBJ brush;
        HGDIOBJ font;
        HGDIOBJ palette;
    };

    bool StoreObject(HANDLETABLE& table, DWORD index, UINT handleCount, GdiObject object);
    GdiObject* ObjectAt(HANDLETABLE& table, DWORD index, UINT handleCount);
    void Forget(HGDIOBJ object);
    bool Select(HGDIOBJ object);

    HGDIOBJ pen_;
    HGDIOBJ brush_;
    HGDIOBJ font_;
    HGDIOBJ palette_;
    std::vector<Selection> saved_;
};

int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetCurrentObject(HDC dc, int objectType);
