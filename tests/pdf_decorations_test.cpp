#include "pdf_inspection.h"
#include "pdf_page_writer.h"
#include "stamp_tokens.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

namespace {

std::tm At(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

TEST(StampTokens, TokenTable) {
    const std::tm when = At(2012, 3, 7, 9, 5);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Date:~year-month-date~", "Date:2012-03-07"},
        {"Time:~hour : mintute~", "Time:9 : 05"},
        {"Date:~month, date year~", "Date:03, 07 2012"},
        {"Date:~month / date / year~", "Date:03 / 07 / 2012"},
        {"Page number: ~page NO~", "Page number: 3"},
        {"File name:~filename~", "File name:/docs/report.docx"},
        {"a~b", "a~b"},                      // an unpaired tilde stays
        {"~year~~month~", "201203"},
        {"~minute~", "minute"},              // only the misspelt word is a token
        {"year outside", "year outside"},    // words outside tildes stay
        {"one#$%#two", "one\r\ntwo"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandStampTokens(c.text, when, 3, "/docs/report.docx"), c.expected) << c.text;
    EXPECT_EQ(ExpandStampTokens("~filename~", when, 1, ""), "filename");
}

class DecorationTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "stamped.pdf").string();
    PdfPageWriter writer{path};
    void SetUp() override {
        writer.SetClock([] { return At(2012, 3, 7, 9, 5); });
        writer.CreateDocument();
    }
};

TEST_F(DecorationTest, HeaderAndFooterLines) {
    // Page 3 of the finished document is made first.
    writer.NewPage(0, 595, 842);
    writer.pageIndex = 2;
    writer.DrawFooterText("Page number: ~page NO~", 0);
    writer.DrawHeaderText("Date:~year-month-date~", 2);
    writer.EndPage();
    writer.NewPage(0, 400, 500);
    writer.pageIndex = 1;
    writer.DrawHeaderText("Centred", 1);
    writer.DrawFooterText("", 1);  // nothing
    writer.EndPage();
    writer.CloseDocument();

    const CommandResult text = RunCommand("pdftotext -layout " + Quote(path) + " -");
    EXPECT_NE(text.output.find("Page number: 3"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Date:2012-03-07"), std::string::npos) << text.output;

    const auto big = PageOperators(path, 1);  // 842 points high: size 842 / 80
    EXPECT_NE(FindOperator(big, "10.525 Tf"), -1) << ::testing::PrintToString(big);
    const int footer = FindOperator(big, "5 5 Td");  // left-aligned, baseline 5
    EXPECT_NE(footer, -1) << ::testing::PrintToString(big);
    // Right-aligned header on baseline 826.475, ending near the right edge of the band.
    bool headerFound = false;
    for (const auto& op : big) {
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " Td") == 0 && op.find(" 826.475 ") != std::string::npos) {
            headerFound = true;
            EXPECT_GT(std::stod(op), 400.0) << op;
        }
    }
    EXPECT_TRUE(headerFound) << ::testing::PrintToString(big);

    const auto small = PageOperators(path, 0);  // 500 points high: size raised to 10
    EXPECT_NE(FindOperator(small, "10 Tf"), -1);
    int centred = -1;
    for (int i = 0; i < static_cast<int>(small.size()); ++i)
        if (small[i].find(" 485 Td") != std::string::npos) centred = i;
    ASSERT_NE(centred, -1) << ::testing::PrintToString(small);
    const double x = std::stod(small[centred]);
    EXPECT_GT(x, 150.0);
    EXPECT_LT(x, 200.0);
}

TEST_F(DecorationTest, WatermarkOpacityAndSize) {
    writer.NewPage(0, 595, 842);
    writer.DrawWatermark("DRAFT ~year~", 4, 10.0);
    writer.DrawWatermark("tiny", 8, 2.0);
    writer.DrawWatermark("", 0, 20.0);
    writer.EndPage();
    writer.CloseDocument();
    const auto ops = PageOperators(path, 0);
    EXPECT_NE(FindOperator(ops, "28.346 Tf"), -1) << ::testing::PrintToString(ops);  // 10 mm, three decimals
    EXPECT_NE(FindOperator(ops, "10 Tf"), -1);                                          // 2 mm raised to 10 points
    // Centre: baseline pageHeight / 2 - 5 - size.
    bool centre = false;
    for (const auto& op : ops)
        if (op.find(" 387.654 Td") != std::string::npos) centre = true;
    EXPECT_TRUE(centre) << ::testing::PrintToString(ops);
    // Each watermark sits between a half-opacity and a full-opacity graphics state.
    PoDoFo::PdfMemDocument document(path.c_str());
    PoDoFo::PdfObject* states = document.GetPage(0)->GetResources()->GetIndirectKey("ExtGState");
    ASSERT_NE(states, nullptr);
    std::vector<double> opacities;
    for (const auto& [name, value] : states->GetDictionary().GetKeys()) {
        PoDoFo::PdfObject* state = value->IsReference() ? document.GetObjects().GetObject(value->GetReference()) : value;
        opacities.push_back(state->GetDictionary().GetKey("ca")->GetReal());
    }
    std::sort(opacities.begin(), opacities.end());
    EXPECT_EQ(opacities, (std::vector<double>{0.5, 1.0}));
    int gs = 0;
    for (const auto& op : ops)
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " gs") == 0) ++gs;
    EXPECT_EQ(gs, 4);
    const CommandResult text = RunCommand("pdftotext " + Quote(path) + " -");
    EXPECT_NE(text.output.find("DRAFT 2012"), std::string::npos) << text.output;
}

TEST_F(DecorationTest, StampedTextOutsideWinAnsiAndGlyphsAfterIt) {
    writer.NewPage(0, 595, 842);
    writer.ChooseFontFace("Arial", 0, 0);
    writer.DrawGlyph(u'x', 100, 100, 20);
    writer.DrawHeaderText("Отчёт — €", 0);
    writer.DrawGlyph(u'y', 120, 100, 20);  // same face and size: sets its font again
    writer.EndPage();
    writer.CloseDocument();
    const CommandResult text = RunCommand("pdftotext " + Quote(path) + " -");
    EXPECT_NE(text.output.find("Отчёт — €"), std::string::npos) << text.output;
    const auto ops = PageOperators(path, 0);
    int glyphFonts = 0;
    for (const auto& op : ops)
        if (op.find(" 17 Tf") != std::string::npos) ++glyphFonts;
    EXPECT_EQ(glyphFonts, 2);
}

}  // namespace

namespace {

// A stamped line mixing scripts: each character drawn by a face that has it, Hebrew from
// the right, Arabic joined, and the whole line reads back.
TEST_F(DecorationTest, StampedLinesInAnyScript) {
    writer.NewPage(0, 595, 842);
    writer.pageIndex = 0;
    writer.DrawFooterText("Footer ~page NO~ \u00E4\u00F6\u00FC \u05E2\u05D1\u05E8\u05D9\u05EA \u65E5\u672C\u8A9E", 1);
    writer.DrawHeaderText("Header \u0627\u0644\u0639\u0631\u0628\u064A\u0629 text", 0);
    writer.EndPage();
    writer.CloseDocument();
    const std::string text = WithoutSpaces(RunCommand("pdftotext " + Quote(path) + " -").output);
    for (const char* word : {"Footer1\u00E4\u00F6\u00FC", "\u05E2\u05D1\u05E8\u05D9\u05EA", "\u65E5\u672C\u8A9E",
                             "Header", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "text"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    // No glyph is the face's empty box (glyph 0), and the footer is inked across its width.
    for (const GlyphPlace& g : GlyphPlaces(PageOperators(path, 0))) {
        if (!g.invisible) {
            EXPECT_NE(g.shown, "<0000>");
        }
    }
    const Raster page = RasterisePage(path, dir.path().string(), 72, false);
    int inkedColumns = 0;
    for (int x = 0; x < page.width; ++x)
        for (int y = page.height - 16; y < page.height - 4; ++y)
            if (page.Inked(x, y)) {
                ++inkedColumns;
                break;
            }
    EXPECT_GT(inkedColumns, 60) << "the footer is not drawn";
}

}  // namespace
