// The pages a conversion takes: all of them, or those of a page range such as
// "1,3,5-12". Page numbers are 16-bit; what a range names beyond the document is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using PageList = std::vector<std::uint16_t>;

// The pages of the text (tokens separated by commas: a number or from-to, blanks around
// them allowed, "-4" from the first page), in the order written, duplicates kept; numbers
// outside 1..pageCount add nothing and a range stops at pageCount.
PageList ParsePageRange(const std::string& text, int pageCount);

// The page range a document of pageCount pages starts with: "1-12" for more than eight
// pages, "1,2,3," (every page, each followed by a comma) otherwise.
std::string DefaultPageRangeText(int pageCount);

struct PageSelection {
    int mode = 0;  // 0 all pages, 1 the page list
    PageList pages;
    int pageCount = 0;

    int isPageSelected(int page) const;
    int selectedCount() const;
};
