// Tokens of the stamped header, footer and watermark lines: "~year-month-date~" and friends.
#pragma once

#include <ctime>
#include <string>

namespace vantrel {

// Replaces "#$%#" by a line break, then every token between two tildes: inside it
// "hour", "year", "month", "date", "mintute", "page NO" and "filename" (in that order)
// are replaced by the time, pageNumber and sourcePath. An unpaired tilde stays.
std::string ExpandStampTokens(const std::string& text, const std::tm& now, int pageNumber,
                              const std::string& sourcePath);

}  // namespace vantrel
