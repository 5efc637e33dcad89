// Basic Windows data types as the metafile formats define them.
// Our own definitions from the published layouts; field names keep the SDK names
// so that record-reading code reads like the format documentation.
#pragma once

#include <cstdint>

namespace vantrel {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using FLOAT = float;
using WCHAR = char16_t;
using COLORREF = std::uint32_t;

struct POINTL {
    LONG x = 0;
    LONG y = 0;
    friend bool operator==(const POINTL&, const POINTL&) = default;
};

struct POINTS {
    SHORT x = 0;
    SHORT y = 0;
    friend bool operator==(const POINTS&, const POINTS&) = default;
};

struct SIZEL {
    LONG cx = 0;
    LONG cy = 0;
    friend bool operator==(const SIZEL&, const SIZEL&) = default;
};

struct RECTL {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    friend bool operator==(const RECTL&, const RECTL&) = default;
};
using RECT = RECTL;

struct XFORM {
    FLOAT eM11 = 1.0f;
    FLOAT eM12 = 0.0f;
    FLOAT eM21 = 0.0f;
    FLOAT eM22 = 1.0f;
    FLOAT eDx = 0.0f;
    FLOAT eDy = 0.0f;
};

// A double as a 32-bit coordinate: truncated toward zero and held inside the LONG range
// (NaN gives 0), so that hostile values cannot overflow a conversion.
inline LONG ClampToLong(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<LONG>(value);
}

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}

// Mapping modes.
constexpr INT MM_TEXT = 1;
constexpr INT MM_LOMETRIC = 2;
constexpr INT MM_HIMETRIC = 3;
constexpr INT MM_LOENGLISH = 4;
constexpr INT MM_HIENGLISH = 5;
constexpr INT MM_TWIPS = 6;
constexpr INT MM_ISOTROPIC = 7;
constexpr INT MM_ANISOTROPIC = 8;

// Picture of a Windows metafile on the clipboard: mapping mode and extent.
struct METAFILEPICT {
    LONG mm = 0;
    LONG xExt = 0;
    LONG yExt = 0;
};

// Logical font, wide-character form (92 bytes in a record).
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    WCHAR lfFaceName[LF_FACESIZE] = {};
};

struct LOGPEN {
    UINT lopnStyle = 0;
    POINTL lopnWidth;
    COLORREF lopnColor = 0;
};

struct LOGBRUSH {
    UINT lbStyle = 0;
    COLORREF lbColor = 0;
    std::uint64_t lbHatch = 0;
};

struct PALETTEENTRY {
    BYTE peRed = 0;
    BYTE peGreen = 0;
    BYTE peBlue = 0;
    BYTE peFlags = 0;
};

// Character sets of LOGFONT.lfCharSet.
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE MAC_CHARSET = 77;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGUL_CHARSET = 129;
constexpr BYTE JOHAB_CHARSET = 130;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
constexpr BYTE GREEK_CHARSET = 161;
constexpr BYTE TURKISH_CHARSET = 162;
constexpr BYTE VIETNAMESE_CHARSET = 163;
constexpr BYTE HEBREW_CHARSET = 177;
constexpr BYTE ARABIC_CHARSET = 178;
constexpr BYTE BALTIC_CHARSET = 186;
constexpr BYTE RUSSIAN_CHARSET = 204;
constexpr BYTE THAI_CHARSET = 222;
constexpr BYTE EASTEUROPE_CHARSET = 238;
constexpr BYTE OEM_CHARSET = 255;

// Region combination modes.
constexpr INT RGN_AND = 1;
constexpr INT RGN_OR = 2;
constexpr INT RGN_XOR = 3;
constexpr INT RGN_DIFF = 4;
constexpr INT RGN_COPY = 5;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
constexpr UINT ETO_GLYPH_INDEX = 0x0010;
constexpr UINT ETO_RTLREADING = 0x0080;
constexpr UINT ETO_IGNORELANGUAGE = 0x1000;
constexpr UINT TA_RTLREADING = 0x0100;
constexpr UINT ETO_NO_RECT = 0x0100;
constexpr UINT ETO_SMALL_CHARS = 0x0200;

// Pen styles: the line style, the end cap and join of geometric pens, and the pen type.
constexpr UINT PS_SOLID = 0;
constexpr UINT PS_DASH = 1;
constexpr UINT PS_DOT = 2;
constexpr UINT PS_DASHDOT = 3;
constexpr UINT PS_DASHDOTDOT = 4;
constexpr UINT PS_NULL = 5;
constexpr UINT PS_INSIDEFRAME = 6;
constexpr UINT PS_USERSTYLE = 7;
constexpr UINT PS_ALTERNATE = 8;
constexpr UINT PS_STYLE_MASK = 0xF;
constexpr UINT PS_ENDCAP_MASK = 0xF00;
constexpr UINT PS_ENDCAP_SQUARE = 0x100;
constexpr UINT PS_ENDCAP_FLAT = 0x200;
constexpr UINT PS_JOIN_MASK = 0xF000;
constexpr UINT PS_JOIN_BEVEL = 0x1000;
constexpr UINT PS_JOIN_MITER = 0x2000;
constexpr UINT PS_TYPE_MASK = 0xF0000;
constexpr UINT PS_GEOMETRIC = 0x10000;

// Graphics modes.
constexpr INT GM_COMPATIBLE = 1;
constexpr INT GM_ADVANCED = 2;

// Raster operations used by name.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD PATCOPY = 0x00F00021;

// Object types of GetObjectType.
constexpr int OBJ_PEN = 1;
constexpr int OBJ_BRUSH = 2;
constexpr int OBJ_DC = 3;
constexpr int OBJ_METADC = 4;
constexpr int OBJ_PAL = 5;
constexpr int OBJ_FONT = 6;
constexpr int OBJ_BITMAP = 7;
constexpr int OBJ_REGION = 8;
constexpr int OBJ_METAFILE = 9;
constexpr int OBJ_MEMDC = 10;
constexpr int OBJ_EXTPEN = 11;
constexpr int OBJ_ENHMETADC = 12;
constexpr int OBJ_ENHMETAFILE = 13;
constexpr int OBJ_COLORSPACE = 14;

}  // namespace vantrel
