#include "addresses.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vantrel {

namespace {

// Only s is folded to lower case, so prefix must be given in lower case or it cannot match.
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
            // host[i - 1] exists here: a dot at index 0 was refused above.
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
    // Text made of nothing but blanks and punctuation, such as "(...)", ends here.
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
        // An '@' beyond the host refuses the text; it does not fall through to the mail form.
        return IsHostName(host) && s.find('@', hostEnd) == std::string::npos ? prefix + s : std::string();
    }

    // Mail addresses.
    std::string mail = s;
    if (StartsWithNoCase(mail, "mailto:")) mail.erase(0, 7);
    const std::size_t at = mail.find('@');
    if (at == std::string::npos || mail.find('@', at + 1) != std::string::npos) return {};
    // The domain must pass as a host name, so a mail link with a query ("?subject=") is refused.
    if (!IsMailLocalPart(mail.substr(0, at)) || !IsHostName(mail.substr(at + 1))) return {};
    return StartsWithNoCase(s, "mailto:") ? s : "Mailto:" + s;
}

}  // namespace vantrel
