#include "addresses.h"
#include "emf_text_records.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "pdf_text.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <memory>

using namespace vantrel;

namespace {

// The URI of every link annotation of the first page, in order, as the bytes of the file's
// string (which must be an ASCII string, not a text string); every link has no border.
std::vector<std::string> Uris(const std::string& path) {
    PoDoFo::PdfMemDocument document(path.c_str());
    std::vector<std::string> uris;
    PoDoFo::PdfPage* page = document.GetPage(0);
    for (int i = 0; i < page->GetNumAnnots(); ++i) {
        PoDoFo::PdfAnnotation* a = page->GetAnnotation(i);
        const PoDoFo::PdfObject* border = a->GetObject()->GetDictionary().GetKey("Border");
        EXPECT_TRUE(border != nullptr && border->IsArray() && border->GetArray().size() == 3 &&
                    border->GetArray()[2].GetReal() == 0.0)
            << "link " << i << " has a border";
        if (!a->HasAction()) continue;
        const PoDoFo::PdfString& uri = a->GetAction()->GetURI();
        EXPECT_FALSE(uri.IsUnicode()) << "link " << i;
        uris.emplace_back(uri.GetString(), uri.GetLength());
    }
    return uris;
}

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

class TextLinkTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "links.pdf").string();
    EmfBuilder builder;
    void SetUp() override {
        builder.Handles(2)
            .Record(EMR_EXTCREATEFONTINDIRECTW, FontRecord(1, -12, u"Arial"))
            .Record(EMR_SELECTOBJECT, {1})
            .Record(EMR_SETTEXTALIGN, {24 /* TA_BASELINE */});
    }
    void Text(const std::u16string& text, LONG x, LONG y) {
        builder.Record(EMR_EXTTEXTOUTW, TextRecord(x, y, text, std::vector<int>(text.size(), 8)));
    }
    // The picture on a 600 x 800 page whose text that is a whole address makes links (or not).
    void Write(bool links) {
        TestDocument document(path);
        PdfPage& page = document.AddPage(600, 800);
        page.SetLinksFromText(links);
        document.Play(page, builder.InPoints());
        document.Close();
    }
};

// Standalone pictures: strings become links only when they are a whole address (a
// sentence fragment holding "@" or "www." is no target).
TEST_F(TextLinkTest, WholeAddressesInTheText) {
    const char16_t* fragments[] = {u"see www.example.org", u"www.example.org", u"info@example.org",
                                   u"team@vantrel.example", u"March 25th @ 10:30", u"www.",
                                   u"write to info@example.org today", u"plain words"};
    LONG y = 100;
    for (const char16_t* fragment : fragments) Text(fragment, 10, y += 20);
    Write(true);
    EXPECT_EQ(Uris(path), (std::vector<std::string>{"http://www.example.org", "Mailto:info@example.org",
                                                     "Mailto:team@vantrel.example"}));
}

TEST_F(TextLinkTest, NoLinksUnlessAsked) {
    Text(u"www.example.org", 10, 100);
    Write(false);
    EXPECT_EQ(Uris(path), std::vector<std::string>{});
}

TEST_F(TextLinkTest, TheLinkCoversTheString) {
    Text(u"www.example.org", 10, 100);  // 15 characters, 8 points each, baseline at 100
    Write(true);
    PoDoFo::PdfMemDocument document(path.c_str());
    ASSERT_EQ(document.GetPage(0)->GetNumAnnots(), 1);
    const PoDoFo::PdfRect rect = document.GetPage(0)->GetAnnotation(0)->GetRect();
    EXPECT_EQ(rect.GetLeft(), 10);
    EXPECT_EQ(rect.GetBottom(), 700);  // 800 − 100
    EXPECT_EQ(rect.GetWidth(), 120);
    EXPECT_GE(rect.GetHeight(), 12);
}

// Links the engine's layout gives: any address, written as an ASCII URI.
TEST(PageLinks, NonAsciiAddressesArePercentEncoded) {
    TempDir dir;
    const std::string path = (dir.path() / "links.pdf").string();
    TestDocument document(path);
    document.AddPage(600, 800).AddLink(10, 100, 50, 112, "https://de.example.org/K\u00F6ln");
    document.Close();
    EXPECT_EQ(Uris(path), (std::vector<std::string>{"https://de.example.org/K%C3%B6ln"}));
}

// Outline items nest by level in the order given, each leading to its page at its top.
TEST(Outlines, NestingAndDestinations) {
    TempDir dir;
    const std::string path = (dir.path() / "outline.pdf").string();
    {
        TestDocument document(path);
        document.AddPage(600, 800);
        document.AddPage(600, 700);
        PdfDocument& pdf = document.document();
        pdf.AddHeading("Chapter One", 1, 0, 100);
        pdf.AddHeading("Introduction", 2, 0, 300, 72);
        pdf.AddHeading("Deeper", 3, 1, -1);  // the page's top
        pdf.AddHeading("Chapter Two", 1, 1, 50);
        pdf.AddHeading("Nowhere", 1, 7, 0);   // not a page of the document: left out
        document.Close();
    }
    PoDoFo::PdfMemDocument document(path.c_str());
    PoDoFo::PdfOutlines* outlines = document.GetOutlines(false);
    ASSERT_NE(outlines, nullptr);
    PoDoFo::PdfOutlineItem* first = outlines->First();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTitle().GetStringUtf8(), "Chapter One");
    ASSERT_NE(first->Next(), nullptr);
    EXPECT_EQ(first->Next()->GetTitle().GetStringUtf8(), "Chapter Two");
    EXPECT_EQ(first->Next()->Next(), nullptr);
    PoDoFo::PdfOutlineItem* child = first->First();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetTitle().GetStringUtf8(), "Introduction");
    ASSERT_NE(child->First(), nullptr);
    EXPECT_EQ(child->First()->GetTitle().GetStringUtf8(), "Deeper");
    // XYZ at the heading's top (PDF space): 800 − 300 on the first page, the top (700) of the second.
    std::unique_ptr<PoDoFo::PdfDestination> introduction(child->GetDestination(&document));
    const PoDoFo::PdfArray& xyz = introduction->GetObject()->GetArray();
    ASSERT_EQ(xyz.size(), 5u);
    EXPECT_EQ(xyz[1].GetName().GetName(), "XYZ");
    EXPECT_EQ(xyz[2].GetReal(), 72.0);
    EXPECT_EQ(xyz[3].GetReal(), 500.0);
    std::unique_ptr<PoDoFo::PdfDestination> deeper(child->First()->GetDestination(&document));
    EXPECT_EQ(deeper->GetObject()->GetArray()[3].GetReal(), 700.0);
    EXPECT_EQ(deeper->GetObject()->GetArray()[0].GetReference(), document.GetPage(1)->GetObject()->Reference());
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

// Links inside the document: a rectangle of one page leading to a place on another;
// links whose ends are not pages of the document are left out.
TEST(InternalLinks, JumpsBetweenPages) {
    TempDir dir;
    const std::string path = (dir.path() / "internal.pdf").string();
    {
        TestDocument document(path);
        document.AddPage(600, 800);
        document.AddPage(600, 800);
        document.document().AddPageJump(0, 72, 100, 162, 114, 1, 300, 90.5);
        document.document().AddPageJump(0, 72, 200, 162, 214, 7, 0);  // no page 8
        document.Close();
    }
    PoDoFo::PdfMemDocument document(path.c_str());
    PoDoFo::PdfPage* source = document.GetPage(0);
    ASSERT_EQ(source->GetNumAnnots(), 1);
    const PoDoFo::PdfRect rect = source->GetAnnotation(0)->GetRect();
    EXPECT_EQ(rect.GetLeft(), 72);
    EXPECT_EQ(rect.GetBottom(), 686);
    EXPECT_EQ(rect.GetWidth(), 90);
    EXPECT_EQ(rect.GetHeight(), 14);
    PoDoFo::PdfDestination destination = source->GetAnnotation(0)->GetDestination(&document);
    const PoDoFo::PdfArray& dest = destination.GetObject()->GetArray();
    EXPECT_EQ(dest[1].GetName().GetName(), "XYZ");
    EXPECT_EQ(dest[0].GetReference(), document.GetPage(1)->GetObject()->Reference());
    EXPECT_EQ(dest[2].GetReal(), 90.5) << "the view's left edge where the engine put it";
    EXPECT_EQ(dest[3].GetReal(), 500.0);
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

}  // namespace
