/*
 * Fills in the tokens of a stamped line. Line-break marks are replaced first, across the whole
 * text; then one scan from left to right copies what lies outside tilde pairs and replaces words
 * only between them.
 */
#include "stamp_tokens.h"

#include <cstdio>

namespace vantrel {

namespace {

void ReplaceAll(std::string& text, const std::string& word, const std::string& by) {
    if (word.empty()) return;
    // The search resumes behind the inserted text, so a replacement that contains the word is not
    // replaced again.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
}

std::string TwoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

std::string ExpandStampTokens(const std::string& input, const std::tm& now, int pageNumber,
                              const std::string& sourcePath) {
    std::string text = input;
    ReplaceAll(text, "#$%#", "\r\n");
    // Unlike month, day and minute, the hour is not padded: five past nine gives "9" and "05".
    const std::string hour = std::to_string(now.tm_hour);
    const std::string year = std::to_string(now.tm_year + 1900);
    const std::string month = TwoDigits(now.tm_mon + 1);
    const std::string day = TwoDigits(now.tm_mday);
    const std::string minute = TwoDigits(now.tm_min);
    const std::string page = std::to_string(pageNumber);

    std::string result;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find('~', pos);
        if (open == std::string::npos) {
            result += text.substr(pos);
            break;
        }
        result += text.substr(pos, open - pos);
        const std::size_t close = text.find('~', open + 1);
        if (close == std::string::npos) {
            result += text.substr(open);
            break;
        }
        std::string token = text.substr(open + 1, close - open - 1);
        ReplaceAll(token, "hour", hour);
        ReplaceAll(token, "year", year);
        ReplaceAll(token, "month", month);
        ReplaceAll(token, "date", day);
        ReplaceAll(token, "mintute", minute);
        ReplaceAll(token, "page NO", page);
        // Comes last so that words such as "date" within the path stay as they are. With an empty
        // path the word "filename" remains.
        if (!sourcePath.empty()) ReplaceAll(token, "filename", sourcePath);
        result += token;
        // The closing tilde is used up: in "~year~-~date~" the dash is plain text.
        pos = close + 1;
    }
    return result;
}

}  // namespace vantrel
