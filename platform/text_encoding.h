// Conversions between the text encodings metafiles carry and the UTF-8 used in-process.
#pragma once

#include "win_types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or codes past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// text itself when it is valid UTF-8; otherwise each malformed sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// The code page (as an iconv name) of a LOGFONT character set; the ANSI code page
// (Windows-1252) for DEFAULT_CHARSET and for values it does not know.
const char* CodePageOfCharset(BYTE charset);

// 8-bit text in a font's character set, decoded to UTF-16.
struct DecodedText {
    std::u16string text;
    // For each UTF-16 unit of text, how many input bytes it came from (a double-byte
    // character gives 2, the second unit of a surrogate pair 0). Lets the caller merge
    // per-byte advance arrays into per-character ones.
    std::vector<std::uint8_t> bytesPerUnit;
};

// Decodes bytes in the given character set. SYMBOL_CHARSET maps 0x20..0xFF to the
// private-use range U+F020..U+F0FF as Windows does for symbol fonts. A byte sequence
// the code page cannot decode becomes U+FFFD for each byte.
DecodedText DecodeCharsetText(std::span<const std::uint8_t> bytes, BYTE charset);
