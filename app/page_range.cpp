#include "page_range.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

// The page numbers there can be: the list holds 16-bit numbers.
constexpr int kMaxPage = 65535;

// atoi as the range syntax reads numbers: leading blanks, then decimal digits (an optional
// sign first); 0 when there are none. Held to the int range.
long long LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT32_MAX);
    return negative ? -value : value;
}

void AddToken(const std::string& token, int pageCount, PageList& pages) {
    const int last = std::min(pageCount, kMaxPage);
    const std::size_t dash = token.find('-');
    if (dash == std::string::npos) {
        const long long v = LeadingNumber(token);
        if (v > 0 && v <= last) pages.push_back(static_cast<std::uint16_t>(v));
        return;
    }
    const long long from = std::max<long long>(1, LeadingNumber(token.substr(0, dash)));
    const long long to = LeadingNumber(token.substr(dash + 1));
    for (long long i = from; i <= to && i <= last; ++i) pages.push_back(static_cast<std::uint16_t>(i));
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

PageList ParsePageRange(const std::string& input, int pageCount) {
    PageList pages;
    std::string text = Trim(input);
    for (std::size_t comma; (comma = text.find(',')) != std::string::npos;) {
        AddToken(text.substr(0, comma), pageCount, pages);
        text = text.substr(comma + 1);
    }
    if (!text.empty()) AddToken(text, pageCount, pages);
    return pages;
}

std::string DefaultPageRangeText(int pageCount) {
    if (pageCount > 8) return "1-" + std::to_string(pageCount);
    std::string text;
    for (int i = 1; i <= pageCount; ++i) text += std::to_string(i) + ",";
    return text;
}

int PageSelection::isPageSelected(int page) const {
    if (mode == 0) return 1;
    return std::find(pages.begin(), pages.end(), page) != pages.end() ? 1 : 0;
}

int PageSelection::selectedCount() const { return mode == 0 ? pageCount : static_cast<int>(pages.size()); }
