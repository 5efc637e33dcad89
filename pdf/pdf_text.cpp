/*
 * Prepares UTF-8 text for a PDF: as a text string, as a check whether WinAnsi covers it, and as
 * the ASCII form of a link. The three functions keep no state and do not call one another.
 */
#include "pdf_text.h"

#include "font_choice.h"
#include "unicode.h"

#include <algorithm>
#include <cctype>

namespace vantrel {

using namespace PoDoFo;

PdfString PdfTextString(const std::string& utf8) {
    if (utf8.empty()) return PdfString("");
    // The library's UTF-8 reader runs past its buffer on malformed input: it only ever
    // sees valid UTF-8 (malformed sequences become U+FFFD).
    const std::string valid = ValidUtf8(utf8);
    return PdfString(reinterpret_cast<const pdf_utf8*>(valid.c_str()));
}

bool IsWinAnsiText(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A character past U+FFFF arrives as two surrogate halves; WinAnsi has no code for it, so
        // the first half met settles the answer.
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        if (!IsWinAnsiCharacter(c) && c != u'\r' && c != u'\n' && c != u'\t') return false;
    }
    return true;
}

std::string AsciiUri(const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += '%';
            // One escape for each byte, high half first: é is C3 A9 in UTF-8 and becomes %C3%A9.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace vantrel
