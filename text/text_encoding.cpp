/*
 * Decodes 8-bit text in a font's character set to UTF-16 and records how many bytes each unit came
 * from. Symbol text is mapped directly; for the rest, DecodeCharsetText opens one Converter on the
 * code page and takes a single character at a time through One, which is how the byte counts
 * become known. The counts add up to the input length, so a caller can walk a per-byte array
 * alongside the text.
 */
#include "text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace vantrel {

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
        cd_ = iconv_open("UTF-16LE", codePage);
        // When iconv does not know the code page, Windows-1252 stands in. If that fails too,
        // valid() is false and the decoder turns each byte into U+FFFD.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-16LE", "CP1252");
    }
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the leading character of [in, in + available). Returns the bytes used
    // (0 when the sequence is invalid or incomplete) and appends the UTF-16 units.
    std::size_t One(const std::uint8_t* in, std::size_t available, std::u16string& out) {
        // Offers one byte, then one more each time iconv reports the sequence as incomplete, up to
        // four. In CP932 the bytes 82 A0 fail with EINVAL at take 1 and give U+3042 at take 2, so
        // 2 is returned.
        for (std::size_t take = 1; take <= available && take <= 4; ++take) {
            // Clears any state left by the previous try, since each try starts again from the
            // first byte.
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
            // Byte 0x41 becomes U+F041; control codes below 0x20 keep their value.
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
            // Stepping over a single byte keeps the loop moving and lets the next byte start a
            // character of its own.
            used = 1;
        }
        for (std::size_t k = before; k < result.text.size(); ++k)
            result.bytesPerUnit.push_back(k == before ? static_cast<std::uint8_t>(used) : 0);
        if (result.text.size() == before) {  // a byte that decodes to nothing
            result.text.push_back(u'\xFFFD');
            result.bytesPerUnit.push_back(static_cast<std::uint8_t>(used));
        }
        i += used;
    }
    return result;
}

}  // namespace vantrel
