#include "pdf_inspection.h"
#include "pdf_page_writer.h"
#include "pdf_render_device.h"
#include "pdf_text.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <memory>

namespace {

using namespace PoDoFo;

class LinkTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "links.pdf").string();
    PdfPageWriter writer{path};
    PdfRenderDevice device;
    void SetUp() override {
        writer.linksFromText = true;
        writer.CreateDocument();
        writer.NewPage(0, 600, 800);
        device.Attach(&writer, 1.0, RenderOptions{});
    }
    // The URI of every link annotation of the first page, in order, as the bytes of the
    // file's string (which must be an ASCII string, not a text string), and every link
    // must have no border.
    std::vector<std::string> Uris() {
        writer.EndPage();
        writer.CloseDocument();
        PdfMemDocument document(path.c_str());
        std::vector<std::string> uris;
        PdfPage* page = document.GetPage(0);
        for (int i = 0; i < page->GetNumAnnots(); ++i) {
            PdfAnnotation* a = page->GetAnnotation(i);
            const PdfObject* border = a->GetObject()->GetDictionary().GetKey("Border");
            EXPECT_TRUE(border != nullptr && border->IsArray() && border->GetArray().size() == 3 &&
                        border->GetArray()[2].GetReal() == 0.0)
                << "link " << i << " has a border";
            if (!a->HasAction()) continue;
            const PdfString& uri = a->GetAction()->GetURI();
            EXPECT_FALSE(uri.IsUnicode()) << "link " << i;
            uris.emplace_back(uri.GetString(), uri.GetLength());
        }
        return uris;
    }
};

TEST(LinkAddresses, WholeAddressesAndAsciiUris) {
    struct Case {
        const char* text;
        const char* link;  // empty: no link of its own
    } cases[] = {
        {"www.example.org", "http://www.example.org"},
        {"see www.example.org", ""},  // a sentence holding an address is no address
        {"(https://example.org/a?b=c).", "https://example.org/a?b=c"},
        {"ftp://files.example.net/pub", "ftp://files.example.net/pub"},
        {"info@example.org", "Mailto:info@example.org"},
        {"mailto:info@example.org", "mailto:info@example.org"},
        {"  team@vantrel.example, ", "Mailto:team@vantrel.example"},
        {"March 25th @ 10:30", ""},
        {"arch 25th @ 10:30", ""},
        {"www.", ""},
        {"http://www.", ""},
        {"write to info@example.org today", ""},
        {"user@localhost", ""},
        {"a@b@example.org", ""},
        {".me@example.org", ""},
        {"@example.org", ""},
        {"www.example", "http://www.example"},
        {"http://10.0.0.1/", "http://10.0.0.1/"},
        {"http://user@example.org/x", "http://user@example.org/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(WholeAddressLink(c.text), c.link) << c.text;

    EXPECT_EQ(AsciiUri("https://example.org/a?b=c%20d#e"), "https://example.org/a?b=c%20d#e");
    EXPECT_EQ(AsciiUri("https://de.example.org/Stra\u00DFe?q=\u00E4 b"), "https://de.example.org/Stra%C3%9Fe?q=%C3%A4%20b");
    EXPECT_EQ(AsciiUri(std::string("a\x01\x7F", 3)), "a%01%7F");
}

// Render: strings that match no hyperlink of the page become links only when they are a
// whole address (a sentence fragment holding "@" or "www." used to become a link to itself).
TEST_F(LinkTest, AddressesAndMailAddressesInTheText) {
    writer.linkAddresses = {"Mailto:team@vantrel.example"};
    writer.linkTexts = {"write to us"};
    const char* fragments[] = {"see www.example.org", "www.example.org", "info@example.org", "team@vantrel.example",
                               "March 25th @ 10:30", "www.", "write to info@example.org today", "plain words"};
    double y = 100;
    for (const char* fragment : fragments) device.NoteTextFragment(fragment, 10, y += 20, 120, 12, 1.0);
    EXPECT_EQ(Uris(), (std::vector<std::string>{"http://www.example.org", "Mailto:info@example.org",
                                                 "Mailto:team@vantrel.example"}));
}

TEST_F(LinkTest, NonAsciiAddressesArePercentEncoded) {
    writer.linkAddresses = {"https://de.example.org/K\u00F6ln"};
    writer.linkTexts = {"K\u00F6ln"};
    device.NoteTextFragment("K\u00F6ln", 10, 100, 40, 12, 1.0);
    EXPECT_EQ(Uris(), (std::vector<std::string>{"https://de.example.org/K%C3%B6ln"}));
}

TEST_F(LinkTest, NoSearchUnlessAsked) {
    writer.linksFromText = false;
    writer.linkAddresses = {"http://x.example"};
    writer.linkTexts = {"click"};
    device.NoteTextFragment("click", 10, 100, 40, 12, 1.0);
    device.NoteTextFragment("www.example.org", 10, 120, 40, 12, 1.0);
    EXPECT_EQ(Uris(), std::vector<std::string>{});
}

TEST_F(LinkTest, ALinkDrawnInPiecesOnOneLine) {
    writer.linkAddresses = {"http://www.example.org/reports/annual"};
    writer.linkTexts = {"www.example.org/reports/annual"};
    device.NoteTextFragment("www.example.org/", 10, 100, 90, 12, 1.0);  // found: the link is pending
    EXPECT_EQ(writer.linkPending, 1);
    device.NoteTextFragment("reports/annual", 100, 100, 80, 12, 1.0);    // same line and height, no blank
    device.NoteTextFragment("next words", 180, 100, 60, 12, 1.0);        // a blank ends it
    EXPECT_EQ(writer.linkPending, 0);
    device.NoteTextFragment("more", 240, 100, 30, 12, 1.0);
    EXPECT_EQ(Uris(), (std::vector<std::string>(2, "http://www.example.org/reports/annual")));
}

TEST_F(LinkTest, LinkRectangleFromTheScaledFragment) {
    writer.linkAddresses = {"http://x.example"};
    writer.linkTexts = {"click"};
    device.NoteTextFragment("click", 10, 100, 40, 12, 2.0);
    writer.EndPage();
    writer.CloseDocument();
    PdfMemDocument document(path.c_str());
    const PdfRect rect = document.GetPage(0)->GetAnnotation(0)->GetRect();
    EXPECT_EQ(rect.GetLeft(), 20);
    EXPECT_EQ(rect.GetBottom(), 600);  // 800 − 100·2
    EXPECT_EQ(rect.GetWidth(), 80);
    EXPECT_EQ(rect.GetHeight(), 24);
}

TEST(Headings, FindHeadingRules) {
    PdfPageWriter writer("/nonexistent/unused.pdf");
    writer.pageHeadings = {"Introduction", "Scope of the work", "Go"};
    struct Case {
        const char* fragment;
        int found, index;
    } cases[] = {
        {"Introduction.", 1, 0},   // a trailing full stop is dropped
        {"Introduction).", 1, 0},  // two trailing marks are dropped
        {"of the work", 1, 1},     // contained, not at the start
        {"Scope", 1, 1},
        {"Go", 0, 0},              // fewer than three characters never match
        {" G o ", 0, 0},
        {"Elsewhere", 0, 0},
    };
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(writer.FindHeading(c.fragment, index), c.found) << c.fragment;
        if (c.found) {
            EXPECT_EQ(index, c.index) << c.fragment;
        }
    }
}

// One page's headings drawn and turned into outline items; pages come from the last.
TEST(Outlines, OrderAcrossPagesAndDestinations) {
    TempDir dir;
    const std::string path = (dir.path() / "outline.pdf").string();
    PdfPageWriter writer(path);
    PdfRenderDevice device;
    writer.linksFromText = true;
    writer.CreateDocument();
    device.Attach(&writer, 1.0, RenderOptions{});
    for (int page = 2; page >= 1; --page) {
        writer.NewPage(0, 600, 800);
        writer.pageIndex = page - 1;
        if (page == 2) {
            writer.pageHeadings = {"Go"};  // a short first heading still makes a top-level item
        } else {
            writer.pageHeadings = {"Chapter One", "Introduction", "Not drawn"};
        }
        writer.headingPositions.assign(writer.pageHeadings.size(), "");
        device.NoteTextFragment("Introduction.", 72, 200, 100, 14, 1.0);
        writer.EndPage();
        writer.AddPageOutlines();
    }
    writer.CloseDocument();
    PdfMemDocument document(path.c_str());
    PdfOutlines* outlines = document.GetOutlines(false);
    ASSERT_NE(outlines, nullptr);
    PdfOutlineItem* first = outlines->First();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTitle().GetStringUtf8(), "Chapter One");
    ASSERT_NE(first->Next(), nullptr);
    EXPECT_EQ(first->Next()->GetTitle().GetStringUtf8(), "Go");
    PdfOutlineItem* child = first->First();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetTitle().GetStringUtf8(), "Introduction");
    // FitR at the heading's y with height 50; the heading never drawn points at its page.
    std::unique_ptr<PdfDestination> childDestination(child->GetDestination(&document));  // ours to delete
    const PdfArray& fitR = childDestination->GetObject()->GetArray();
    ASSERT_EQ(fitR.size(), 6u);
    EXPECT_EQ(fitR[1].GetName().GetName(), "FitR");
    EXPECT_EQ(fitR[3].GetReal(), 600.0);
    EXPECT_EQ(fitR[5].GetReal(), 650.0);
    ASSERT_NE(child->Next(), nullptr);
    std::unique_ptr<PdfDestination> nextDestination(child->Next()->GetDestination(&document));
    const PdfArray& fit = nextDestination->GetObject()->GetArray();
    EXPECT_EQ(fit[1].GetName().GetName(), "Fit");
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

TEST(InternalLinks, SourcesTargetsAndPagesOutsideTheDocument) {
    TempDir dir;
    const std::string path = (dir.path() / "internal.pdf").string();
    PdfPageWriter writer(path);
    PdfRenderDevice device;
    writer.linksFromText = true;
    writer.CreateDocument();
    device.Attach(&writer, 1.0, RenderOptions{});
    InternalLink toSummary;
    toSummary.displayText = "see Summary";
    toSummary.targetName = "Summary";
    InternalLink broken;
    broken.displayText = "never drawn";
    broken.targetName = "never drawn";
    broken.sourcePage = 0;
    broken.targetPage = 7;  // not a page of this document
    writer.internalLinks = {toSummary, broken};
    // Page 2 (made first) holds the target, page 1 the source drawn in two strings.
    writer.NewPage(0, 600, 800);
    writer.pageIndex = 1;
    device.NoteTextFragment("Summary", 72, 300, 80, 14, 1.0);
    writer.EndPage();
    writer.NewPage(0, 600, 800);
    writer.pageIndex = 0;
    device.NoteTextFragment("see", 72, 100, 30, 14, 1.0);
    device.NoteTextFragment(" Summary", 102, 100, 60, 14, 1.0);
    writer.EndPage();
    EXPECT_EQ(writer.internalLinks[0].sourcePage, 0);
    EXPECT_EQ(writer.internalLinks[0].targetPage, 1);
    writer.CreateInternalLinks();
    writer.CloseDocument();
    PdfMemDocument document(path.c_str());
    PdfPage* source = document.GetPage(0);
    ASSERT_EQ(source->GetNumAnnots(), 1);
    const PdfRect rect = source->GetAnnotation(0)->GetRect();
    EXPECT_EQ(rect.GetLeft(), 72);
    EXPECT_EQ(rect.GetWidth(), 90);  // the whole run "see Summary"
    PdfDestination destination = source->GetAnnotation(0)->GetDestination(&document);
    const PdfArray& dest = destination.GetObject()->GetArray();
    EXPECT_EQ(dest[1].GetName().GetName(), "FitR");
    EXPECT_EQ(dest[0].GetReference(), document.GetPage(1)->GetObject()->Reference());
    EXPECT_EQ(dest[3].GetReal(), 500.0);  // the target's bottom
}

}  // namespace
