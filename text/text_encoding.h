// The text encodings metafiles carry (the character sets of fonts), decoded to Unicode.
#pragma once

#include "unicode.h"
#include "win_types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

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

}  // namespace vantrel
