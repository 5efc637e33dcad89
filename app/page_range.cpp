/*
 * Checks and reads page range text, and answers which pages a selection holds. PageRangeProblem
 * and ParsePageRange cut the text with the same Tokens and Trim, but the first judges it and the
 * second only collects numbers, passing over what it can't use. Numbers stay in long long until
 * they have been held to the page count, and only then become 16-bit list entries. Nothing is
 * shared between calls.
 */
#include "page_range.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vantrel {

const char* const kPageRangeHint =
    "enter page numbers and/or page ranges separated by commas, for example, 1,3,5-12.";

namespace {

// The page numbers there can be: the list holds 16-bit numbers.
constexpr int kMaxPage = 65535;

// The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// atoi as the range syntax reads numbers: leading blanks, then decimal digits (an optional
// sign first); 0 when there are none. Held to the int range.
long long LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    // Clamping at each digit keeps a long run of digits from overflowing: value never exceeds
    // INT32_MAX before the next multiplication by ten, which long long holds easily.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT32_MAX);
    return negative ? -value : value;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Splits at every comma.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Empty pieces are kept, so "1,,3" gives "1", "" and "3"; callers skip the blank ones. The
    // piece after the last comma is added below, so even empty text yields one token.
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        tokens.push_back(text.substr(start, comma - start));
    tokens.push_back(text.substr(start));
    return tokens;
}

// The first hyphen makes a token a range, so "-4" is pages 1 to 4 and not a negative number. With
// ten pages, "7-" gives 7 to 10 and "8-20" gives 8 to 10.
void AddToken(const std::string& token, int pageCount, PageList& pages) {
    const int last = std::min(pageCount, kMaxPage);
    const std::size_t dash = token.find('-');
    if (dash == std::string::npos) {
        const long long v = LeadingNumber(token);
        if (v > 0 && v <= last) pages.push_back(static_cast<std::uint16_t>(v));
        return;
    }
    const long long from = std::max<long long>(1, LeadingNumber(token.substr(0, dash)));
    // A range with no end runs to the last page.
    const std::string end = Trim(token.substr(dash + 1));
    const long long to = end.empty() ? last : LeadingNumber(end);
    // Stopping at last, at most 65535, is what makes the narrowing cast lossless.
    for (long long i = from; i <= to && i <= last; ++i) pages.push_back(static_cast<std::uint16_t>(i));
}

}  // namespace

std::string PageRangeProblem(const std::string& text) {
    const std::string invalid = "the page range \"" + text + "\" is not valid: " + kPageRangeHint;
    for (const std::string& raw : Tokens(text)) {
        const std::string token = Trim(raw);
        if (token.empty()) continue;
        const std::size_t dash = token.find('-');
        if (dash == std::string::npos) {
            if (!AllDigits(token)) return invalid;
            continue;
        }
        const std::string from = Trim(token.substr(0, dash)), to = Trim(token.substr(dash + 1));
        if ((!from.empty() && !AllDigits(from)) || (!to.empty() && !AllDigits(to))) return invalid;
        // Only a range with both ends written can run backwards: "9-3" is refused with the advice
        // to write 3-9.
        if (!from.empty() && !to.empty() && LeadingNumber(from) > LeadingNumber(to) && LeadingNumber(to) > 0)
            return "the page range \"" + token + "\" runs backwards: write " + to + "-" + from;
    }
    return {};
}

PageList ParsePageRange(const std::string& input, int pageCount) {
    PageList pages;
    const std::string text = Trim(input);
    if (text.empty()) return pages;
    for (const std::string& token : Tokens(text))
        if (!Trim(token).empty()) AddToken(token, pageCount, pages);
    return pages;
}

std::string DefaultPageRangeText(int pageCount) {
    // Eight pages give "1,2,3,4,5,6,7,8", nine give "1-9"; a count of zero gives empty text.
    if (pageCount > 8) return "1-" + std::to_string(pageCount);
    std::string text;
    for (int i = 1; i <= pageCount; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
    return text;
}

// With mode 0 the page is not compared with pageCount; any other mode searches the list from its
// start.
int PageSelection::isPageSelected(int page) const {
    if (mode == 0) return 1;
    return std::find(pages.begin(), pages.end(), page) != pages.end() ? 1 : 0;
}

// A page listed twice counts twice, as ParsePageRange keeps duplicates.
int PageSelection::selectedCount() const { return mode == 0 ? pageCount : static_cast<int>(pages.size()); }

}  // namespace vantrel
