#include "pdf_text.h"

#include "text_encoding.h"

using namespace PoDoFo;

PdfString PdfTextString(const std::string& utf8) {
    if (utf8.empty()) return PdfString("");
    // The library's UTF-8 reader runs past its buffer on malformed input: it only ever
    // sees valid UTF-8 (malformed sequences become U+FFFD).
    const std::string valid = ValidUtf8(utf8);
    return PdfString(reinterpret_cast<const pdf_utf8*>(valid.c_str()));
}

bool IsWinAnsiCharacter(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return true;
    if (c >= 0xA0 && c <= 0xFF) return true;
    switch (c) {  // the characters Windows-1252 puts at 0x80 to 0x9F
        case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020: case 0x2021:
        case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152: case 0x017D: case 0x2018:
        case 0x2019: case 0x201C: case 0x201D: case 0x2022: case 0x2013: case 0x2014: case 0x02DC:
        case 0x2122: case 0x0161: case 0x203A: case 0x0153: case 0x017E: case 0x0178:
            return true;
        default:
            return false;
    }
}

bool IsWinAnsiText(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        if (!IsWinAnsiCharacter(c) && c != u'\r' && c != u'\n' && c != u'\t') return false;
    }
    return true;
}
