#include "pdf_text.h"

#include "unicode.h"

#include <algorithm>
#include <cctype>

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
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// A host name: labels of letters, digits and hyphens (or any non-ASCII letter of an
// international name), separated by single dots, at least two of them.
bool IsHostName(const std::string& host) {
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    std::size_t labels = 1;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == '.') {
            if (host[i - 1] == '.') return false;
            ++labels;
            continue;
        }
        if (!(std::isalnum(c) || c == '-' || c >= 0x80)) return false;
    }
    return labels >= 2;
}

bool IsMailLocalPart(const std::string& local) {
    if (local.empty() || local.front() == '.' || local.back() == '.') return false;
    for (const char ch : local) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c >= 0x80 || std::string_view("!#$%&'*+/=?^_`{|}~.-").find(ch) != std::string_view::npos))
            return false;
    }
    return local.find("..") == std::string::npos;
}

}  // namespace

std::string WholeAddressLink(const std::string& text) {
    std::string s = text;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    std::size_t begin = 0;
    while (begin < s.size() && isBlank(s[begin])) ++begin;
    s.erase(0, begin);
    while (!s.empty() && std::string_view(".,;:!?)]}>'\"").find(s.back()) != std::string_view::npos) s.pop_back();
    while (!s.empty() && std::string_view("([{<'\"").find(s.front()) != std::string_view::npos) s.erase(0, 1);
    if (s.empty()) return {};
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return {};

    // Web addresses.
    std::size_t hostStart = std::string::npos;
    std::string prefix;
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (StartsWithNoCase(s, scheme)) hostStart = std::string(scheme).size();
    if (hostStart == std::string::npos && StartsWithNoCase(s, "www.")) {
        hostStart = 0;
        prefix = "http://";
    }
    if (hostStart != std::string::npos) {
        const std::size_t hostEnd = std::min(s.find_first_of("/?#:", hostStart), s.size());
        std::string host = s.substr(hostStart, hostEnd - hostStart);
        const std::size_t at = host.rfind('@');  // user information
        if (at != std::string::npos) host.erase(0, at + 1);
        return IsHostName(host) && s.find('@', hostEnd) == std::string::npos ? prefix + s : std::string();
    }

    // Mail addresses.
    std::string mail = s;
    if (StartsWithNoCase(mail, "mailto:")) mail.erase(0, 7);
    const std::size_t at = mail.find('@');
    if (at == std::string::npos || mail.find('@', at + 1) != std::string::npos) return {};
    if (!IsMailLocalPart(mail.substr(0, at)) || !IsHostName(mail.substr(at + 1))) return {};
    return StartsWithNoCase(s, "mailto:") ? s : "Mailto:" + s;
}
