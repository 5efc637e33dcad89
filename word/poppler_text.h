// Small conversions shared by the readers of the engine's PDF (poppler's types in, ours
// out). Private to the word folder.
#pragma once

#include "unicode.h"
#include "win_types.h"

#include <poppler/CharTypes.h>
#include <poppler/GfxState.h>

#include <string>

namespace vantrel {

inline COLORREF Rgb(const GfxRGB& c) {
    return COLORREF(colToByte(c.r)) | (COLORREF(colToByte(c.g)) << 8) | (COLORREF(colToByte(c.b)) << 16);
}

inline std::string Utf8FromUnicode(const Unicode* u, int length) {
    std::u16string text;
    for (int i = 0; i < length; ++i) {
        const Unicode c = u[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            text += char16_t(0xD800 + ((c - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c < 0xD800 || (c >= 0xE000 && c < 0x10000)) {
            text += char16_t(c);
        }
    }
    return Utf16ToUtf8(text);
}

// Word's bullets from the Symbol and Wingdings fonts reach the engine's PDF as their
// private-use codes (U+F0B7 and so on), which no installed face draws: the characters
// they show.
inline char16_t BulletCharacter(char16_t c) {
    switch (c) {
        case 0xF0B7: return 0x2022;  // Symbol bullet
        case 0xF02D: return 0x2212;  // Symbol minus
        case 0xF0A7: return 0x25AA;  // Wingdings small square
        case 0xF0D8: return 0x27A2;  // Wingdings arrowhead
        case 0xF076: return 0x2756;  // Wingdings diamond of four
        case 0xF0FC: return 0x2713;  // Wingdings check mark
        case 0xF071: return 0x2751;  // Wingdings shadowed box
        case 0xF06E: return 0x25A0;  // Wingdings black square
        case 0xF06C: return 0x25CF;  // Wingdings black circle
        case 0xF0A8: return 0x25FB;  // Wingdings white square
        default: return c;
    }
}

}  // namespace vantrel
