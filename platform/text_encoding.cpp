/*
 * Converts text between UTF-8, UTF-16 and the 8-bit code pages of font character sets. Malformed
 * input turns into U+FFFD rather than an error, so the conversions have no failure to report.
 * DecodeCharsetText gets an iconv name from CodePageOfCharset, opens one Converter for the whole
 * string and asks it for one character at a time, because it must record how many bytes each
 * character used. ValidUtf8 repairs text by a round trip through UTF-16.
 */
#include "text_encoding.h"

#include <iconv.h>

#include <cerrno>

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // A lower bound: a single unit gives at least one byte and a surrogate pair four, so the
    // string may still grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end
        // falls to the next branch. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is used up here; otherwise the loop would meet it again and add a
            // U+FFFD for it.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC comes here: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t len;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are refused as lead bytes because they could only start overlong forms of
            // ASCII, so two-byte sequences need no range check below.
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        // Must precede the loop, which reads len - 1 bytes ahead without looking at the end of the
        // text.
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        // E0 80 80 decodes to 0 and F4 90 80 80 to 0x110000: their bit patterns are in order, so
        // only the decoded value gives them away.
        if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::string ValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    // Utf8ToUtf16 puts in the U+FFFD marks and writes surrogates only in pairs, so the way back
    // adds no further marks.
    return Utf16ToUtf8(Utf8ToUtf16(text));
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    // Captures i by reference, so it follows the loop; the bounds test guards the read.
    auto cont = [&](std::size_t k) {
        return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // These defaults serve a stray continuation byte, an impossible lead byte and a sequence
        // cut short: one mark, one byte forward. E2 82 41 thus gives two U+FFFD and then the
        // letter A.
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && cont(1)) {
            c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
            len = 2;
            if (c < 0x80) c = 0xFFFD;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            len = 3;
            // len stays 3, so a complete but forbidden sequence such as ED A0 80 becomes one mark,
            // not three.
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
                (text[i + 3] & 0x3F);
            len = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

const char* CodePageOfCharset(BYTE charset) {
    switch (charset) {
        case MAC_CHARSET: return "MACINTOSH";
        case SHIFTJIS_CHARSET: return "CP932";
        case HANGUL_CHARSET: return "CP949";
        case JOHAB_CHARSET: return "JOHAB";
        case GB2312_CHARSET: return "CP936";
        case CHINESEBIG5_CHARSET: return "CP950";
        case GREEK_CHARSET: return "CP1253";
        case TURKISH_CHARSET: return "CP1254";
        case VIETNAMESE_CHARSET: return "CP1258";
        case HEBREW_CHARSET: return "CP1255";
        case ARABIC_CHARSET: return "CP1256";
        case BALTIC_CHARSET: return "CP1257";
        case RUSSIAN_CHARSET: return "CP1251";
        case THAI_CHARSET: return "CP874";
        case EASTEUROPE_CHARSET: return "CP1250";
        case OEM_CHARSET: return "CP437";
        default: return "CP1252";
    }
}

namespace {

class Converter {
public:
    explicit Converter(const char* codePage) {
        // Naming the byte order keeps iconv from writing a byte order mark, and lets One join the
        // bytes low byte first.
        cd_ = iconv_open("UTF-16LE", codePage);
        if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-16LE", "CP1252");
    }
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the leading character of [in, in + available). Returns the bytes used
    // (0 when the sequence is invalid or incomplete) and appends the UTF-16 units.
    std::size_t One(const std::uint8_t* in, std::size_t available, std::u16string& out) {
        // Offers one byte, then two, up to four, so the first length iconv accepts is one
        // character. In CP932, 82 alone is incomplete and 82 A0 gives U+3042, so 2 is returned.
        for (std::size_t take = 1; take <= available && take <= 4; ++take) {
            // Returns the descriptor to its initial state, so a failed shorter try cannot affect
            // this one.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            char buffer[16];
            char* src = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
            std::size_t srcLeft = take;
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            if (r == static_cast<std::size_t>(-1) && errno == EINVAL) continue;  // incomplete
            if (r == static_cast<std::size_t>(-1) || srcLeft != 0) return 0;
            const std::size_t produced = sizeof buffer - dstLeft;
            for (std::size_t k = 0; k + 1 < produced; k += 2)
                out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[k]) |
                                                    (static_cast<unsigned char>(buffer[k + 1]) << 8)));
            return take;
        }
        return 0;
    }

private:
    iconv_t cd_;
};

}  // namespace

DecodedText DecodeCharsetText(std::span<const std::uint8_t> bytes, BYTE charset) {
    DecodedText result;
    if (charset == SYMBOL_CHARSET) {
        for (std::uint8_t b : bytes) {
            result.text.push_back(b >= 0x20 ? static_cast<char16_t>(0xF000 | b) : char16_t(b));
            result.bytesPerUnit.push_back(1);
        }
        return result;
    }
    Converter converter(CodePageOfCharset(charset));
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t before = result.text.size();
        std::size_t used = converter.valid() ? converter.One(bytes.data() + i, bytes.size() - i, result.text) : 0;
        if (used == 0) {
            result.text.resize(before);
            result.text.push_back(u'\xFFFD');
            // Stepping one byte keeps the loop moving and lets decoding resume at the very next
            // byte.
            used = 1;
        }
        // The first unit carries the whole count and the others 0, so the counts add up to the
        // input length.
        for (std::size_t k = before; k < result.text.size(); ++k)
            result.bytesPerUnit.push_back(k == before ? static_cast<std::uint8_t>(used) : 0);
        // Without this, the bytes would be missing from bytesPerUnit and its sum would fall short.
        if (result.text.size() == before) {  // a byte that decodes to nothing
            result.text.push_back(u'\xFFFD');
            result.bytesPerUnit.push_back(static_cast<std::uint8_t>(used));
        }
        i += used;
    }
    return result;
}
