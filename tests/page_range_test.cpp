#include "page_range.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

TEST(PageRange, Syntax) {
    struct Case {
        const char* text;
        int pageCount;
        PageList pages;
    } cases[] = {
        {"3,1-2, 7 ,x", 7, {3, 1, 2, 7}},   // blanks around tokens; "x" adds nothing
        {"3,1-2, 7 ,x", 6, {3, 1, 2}},      // a page beyond the document is left out
        {"5-3", 10, {}},                     // a backward range is empty (and refused by the check)
        {"-4", 10, {1, 2, 3, 4}},            // from the first page
        {"8-", 10, {8, 9, 10}},              // no end: to the last page
        {" 9 - ", 10, {9, 10}},
        {"-", 3, {1, 2, 3}},                 // every page
        {"0-2", 5, {1, 2}},
        {"1,,2", 5, {1, 2}},
        {"8-20", 10, {8, 9, 10}},            // cut at the page count
        {"1,2,3,", 5, {1, 2, 3}},            // a trailing comma adds nothing
        {"  2,2 ", 5, {2, 2}},               // duplicates stay
        {"0,-0,+3", 5, {3}},
        {"", 5, {}},
        {"99999999999999", 70000, {}},       // out of any range, no overflow
        {"65534-70000", 70000, {65534, 65535}},  // the list holds 16-bit page numbers
    };
    for (const Case& c : cases) EXPECT_EQ(ParsePageRange(c.text, c.pageCount), c.pages) << c.text;
}

// The text is checked before a document is loaded: what is refused, and how it is named.
TEST(PageRange, ProblemsAreNamedBeforeLoading) {
    struct Case {
        const char* text;
        const char* says;  // empty: accepted
    } cases[] = {
        {"1,3,5-12", ""}, {"2-", ""}, {"-2", ""}, {"0-2", ""}, {"1,,2", ""}, {"1,2,3,", ""}, {" 3 , 1 - 2 ", ""},
        {"", ""}, {"-", ""},
        {"3-1", "runs backwards: write 1-3"},
        {"1,a-3", "is not valid: enter page numbers"},
        {"1-2-3", "is not valid"},
        {"1 2", "is not valid"},
        {"+3", "is not valid"},
        {"x", "is not valid"},
    };
    for (const Case& c : cases) {
        const std::string problem = PageRangeProblem(c.text);
        if (*c.says == '\0') {
            EXPECT_EQ(problem, "") << c.text;
        } else {
            EXPECT_NE(problem.find(c.says), std::string::npos) << c.text << ": " << problem;
        }
    }
}

TEST(PageRange, DefaultTextAndSelection) {
    EXPECT_EQ(DefaultPageRangeText(9), "1-9");
    EXPECT_EQ(DefaultPageRangeText(8), "1,2,3,4,5,6,7,8");  // no trailing comma
    EXPECT_EQ(DefaultPageRangeText(1), "1");
    EXPECT_EQ(DefaultPageRangeText(0), "");
    PageSelection all{0, {}, 12};
    EXPECT_EQ(all.isPageSelected(5), 1);
    EXPECT_EQ(all.selectedCount(), 12);
    PageSelection some{1, ParsePageRange("2,4-5", 12), 12};
    EXPECT_EQ(some.isPageSelected(4), 1);
    EXPECT_EQ(some.isPageSelected(3), 0);
    EXPECT_EQ(some.selectedCount(), 3);
}

}  // namespace
