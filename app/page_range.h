// The pages a conversion takes: all of them, or those of a page range such as
// "1,3,5-12". Page numbers are 16-bit; what a range names beyond the document is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

using PageList = std::vector<std::uint16_t>;

// The hint every page range message ends with.
extern const char* const kPageRangeHint;

// Why the text is not a page range, in plain words; empty when it is one. A range is
// tokens separated by commas, blanks around them allowed, each empty, a page number, or
// from-to where either end may be left out ("-4" from the first page, "7-" to the last,
// "-" every page). A range whose end comes before its start is refused as such.
std::string PageRangeProblem(const std::string& text);

// The pages of the text, in the order written, duplicates kept; numbers outside
// 1..pageCount add nothing and a range stops at pageCount. Tokens that are no page
// numbers add nothing (check the text with PageRangeProblem first).
PageList ParsePageRange(const std::string& text, int pageCount);

// The page range a document of pageCount pages starts with: "1-12" for more than eight
// pages, every page otherwise ("1,2,3").
std::string DefaultPageRangeText(int pageCount);

struct PageSelection {
    int mode = 0;  // 0 all pages, 1 the page list
    PageList pages;
    int pageCount = 0;

    int isPageSelected(int page) const;
    int selectedCount() const;
};

}  // namespace vantrel
