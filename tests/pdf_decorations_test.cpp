/*
 * Checks the text stamped onto PDF pages: token expansion, header and footer lines, and
 * watermarks. Token expansion is tested first on plain strings. The page tests then share a
 * fixture that writes one temporary PDF under a fixed clock, so date tokens have known results.
 * Each of them adds and stamps pages, closes the document, and only then reads the file back
 * through its content operators, pdftotext, PoDoFo or a raster image.
 */
#include "pdf_inspection.h"
#include "page_play.h"
#include "stamp_tokens.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

using namespace vantrel;

namespace {

// The tm structure counts years from 1900 and months from 0, so March 2012 is stored as 112 and 2.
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
    // Month, day and minute are padded to two digits but the hour is not, so five past nine gives
    // 9 : 05. Inside a pair of tildes, text that is no token is kept, and #$%# becomes a carriage
    // return and line feed.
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
    // With no file name to insert, the word itself stays and only the tildes go.
    EXPECT_EQ(ExpandStampTokens("~filename~", when, 1, ""), "filename");
}

class DecorationTest : public ::testing::Test {
protected:
    // The order of these members matters: path is built from dir and document from path.
    // Destruction runs in reverse, so the document is gone before its directory is.
    TempDir dir;
    std::string path = (dir.path() / "stamped.pdf").string();
    TestDocument document{path, Options()};
    static PdfDocument::Options Options() {
        PdfDocument::Options options;
        options.clock = [] { return At(2012, 3, 7, 9, 5); };
        return options;
    }
    // The tests use align 0 for left, 1 for centred and 2 for right.
    static StampSettings Header(const std::string& text, int align) {
        StampSettings stamps;
        stamps.header = text;
        stamps.headerAlign = align;
        return stamps;
    }
    static StampSettings Footer(const std::string& text, int align) {
        StampSettings stamps;
        stamps.footer = text;
        stamps.footerAlign = align;
        return stamps;
    }
    // Position 4 is the centre of the page. The size is in millimetres, while the font size in the
    // file is in points.
    static StampSettings Watermark(const std::string& text, int position, double sizeMm) {
        StampSettings stamps;
        stamps.watermark = text;
        stamps.watermarkPosition = position;
        stamps.watermarkSizeMm = sizeMm;
        return stamps;
    }
};

TEST_F(DecorationTest, HeaderAndFooterLines) {
    // This unstamped page still counts: the page stamped last prints number 3, though
    // PageOperators, counting from 0, finds it at index 2.
    document.AddPage(400, 500);
    document.AddPage(400, 500).Stamp(Header("Centred", 1), "");  // an empty footer: nothing
    StampSettings both = Footer("Page number: ~page NO~", 0);
    both.header = "Date:~year-month-date~";
    both.headerAlign = 2;
    document.AddPage(595, 842).Stamp(both, "");
    document.Close();

    const CommandResult text = RunCommand("pdftotext -layout " + Quote(path) + " -");
    EXPECT_NE(text.output.find("Page number: 3"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Date:2012-03-07"), std::string::npos) << text.output;

    const auto big = PageOperators(path, 2);  // 842 points high: size 842 / 80
    EXPECT_NE(FindOperator(big, "10.525 Tf"), -1) << ::testing::PrintToString(big);
    const int footer = FindOperator(big, "5 5 Td");  // left-aligned, baseline 5
    EXPECT_NE(footer, -1) << ::testing::PrintToString(big);
    // Right-aligned header on baseline 826.475, ending near the right edge of the band.
    bool headerFound = false;
    // An operator reads "x y Td", so the line is recognised by its ending and its y value, and
    // stod takes the leading x. The baseline is the page height less 5 and the font size: 842 - 5
    // - 10.525 = 826.475.
    for (const auto& op : big) {
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " Td") == 0 && op.find(" 826.475 ") != std::string::npos) {
            headerFound = true;
            EXPECT_GT(std::stod(op), 400.0) << op;
        }
    }
    EXPECT_TRUE(headerFound) << ::testing::PrintToString(big);

    // 500 / 80 would be 6.25, below the minimum of 10. The header baseline follows from the raised
    // size: 500 - 5 - 10 = 485.
    const auto small = PageOperators(path, 1);  // 500 points high: size raised to 10
    EXPECT_NE(FindOperator(small, "10 Tf"), -1);
    int centred = -1;
    for (int i = 0; i < static_cast<int>(small.size()); ++i)
        if (small[i].find(" 485 Td") != std::string::npos) centred = i;
    // Stops here when nothing matched, since -1 would then be used as an index.
    ASSERT_NE(centred, -1) << ::testing::PrintToString(small);
    const double x = std::stod(small[centred]);
    // Centred text starts left of the page middle at 200, and so short a word starts no further
    // left than 150.
    EXPECT_GT(x, 150.0);
    EXPECT_LT(x, 200.0);
}

TEST_F(DecorationTest, WatermarkOpacityAndSize) {
    PdfPage& page = document.AddPage(595, 842);
    page.Stamp(Watermark("DRAFT ~year~", 4, 10.0), "");
    page.Stamp(Watermark("tiny", 8, 2.0), "");
    // Empty text draws nothing, so only the two stamps before it count in the totals below.
    page.Stamp(Watermark("", 0, 20.0), "");
    document.Close();
    const auto ops = PageOperators(path, 0);
    // 10 mm is 10 * 72 / 25.4 = 28.346 points; 2 mm would be 5.669.
    EXPECT_NE(FindOperator(ops, "28.346 Tf"), -1) << ::testing::PrintToString(ops);  // 10 mm, three decimals
    EXPECT_NE(FindOperator(ops, "10 Tf"), -1);                                          // 2 mm raised to 10 points
    // Centre: baseline pageHeight / 2 - 5 - size.
    bool centre = false;
    // Here that is 842 / 2 - 5 - 28.346 = 387.654.
    for (const auto& op : ops)
        if (op.find(" 387.654 Td") != std::string::npos) centre = true;
    EXPECT_TRUE(centre) << ::testing::PrintToString(ops);
    // Each watermark sits between a half-opacity and a full-opacity graphics state.
    PoDoFo::PdfMemDocument pdf(path.c_str());
    PoDoFo::PdfObject* states = pdf.GetPage(0)->GetResources()->GetIndirectKey("ExtGState");
    ASSERT_NE(states, nullptr);
    std::vector<double> opacities;
    for (const auto& [name, value] : states->GetDictionary().GetKeys()) {
        // A state may be held directly or through a reference, and only the object itself has the
        // ca key.
        PoDoFo::PdfObject* state = value->IsReference() ? pdf.GetObjects().GetObject(value->GetReference()) : value;
        opacities.push_back(state->GetDictionary().GetKey("ca")->GetReal());
    }
    // The dictionary is ordered by resource name, not by opacity, hence the sort. Exactly two
    // entries also shows that both watermarks share the same states.
    std::sort(opacities.begin(), opacities.end());
    EXPECT_EQ(opacities, (std::vector<double>{0.5, 1.0}));
    int gs = 0;
    for (const auto& op : ops)
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " gs") == 0) ++gs;
    // Two visible watermarks, each setting one state before and one after its text.
    EXPECT_EQ(gs, 4);
    const CommandResult text = RunCommand("pdftotext " + Quote(path) + " -");
    EXPECT_NE(text.output.find("DRAFT 2012"), std::string::npos) << text.output;
}

TEST_F(DecorationTest, StampedTextOutsideWinAnsiAndGlyphsAfterIt) {
    PdfPage& page = document.AddPage(595, 842);
    GlyphRun run;
    run.faces = {document.fonts().Choose("Arial", false, false).choice.file};
    // Size 17 differs from the header's 842 / 80 = 10.525, so counting 17 Tf counts only the fonts
    // set for glyph runs.
    run.size = 17;
    run.glyphs = {GlyphRun::Glyph{U'x', 100, 100, 0, {}, {}}};
    page.DrawGlyphs(run);
    page.Stamp(Header("Отчёт — €", 0), "");
    run.glyphs = {GlyphRun::Glyph{U'y', 120, 100, 0, {}, {}}};
    page.DrawGlyphs(run);  // same face and size: sets its font again
    document.Close();
    const CommandResult text = RunCommand("pdftotext " + Quote(path) + " -");
    EXPECT_NE(text.output.find("Отчёт — €"), std::string::npos) << text.output;
    const auto ops = PageOperators(path, 0);
    int glyphFonts = 0;
    for (const auto& op : ops)
        if (op.find(" 17 Tf") != std::string::npos) ++glyphFonts;
    // The stamp changes the current font between the two runs. A count of 1 would mean that the
    // second run relied on the font set before the stamp, and y would be drawn in the header's
    // font.
    EXPECT_EQ(glyphFonts, 2);
}

}  // namespace

namespace {

// A stamped line mixing scripts: each character drawn by a face that has it, Hebrew from
// the right, Arabic joined, and the whole line reads back.
TEST_F(DecorationTest, StampedLinesInAnyScript) {
    StampSettings stamps = Footer("Footer ~page NO~ \u00E4\u00F6\u00FC \u05E2\u05D1\u05E8\u05D9\u05EA \u65E5\u672C\u8A9E", 1);
    stamps.header = "Header \u0627\u0644\u0639\u0631\u0628\u064A\u0629 text";
    stamps.headerAlign = 0;
    document.AddPage(595, 842).Stamp(stamps, "");
    document.Close();
    // Spaces are removed because extraction may place them differently; the footer's start then
    // reads Footer1 followed by the umlauts, 1 being the page number.
    const std::string text = WithoutSpaces(RunCommand("pdftotext " + Quote(path) + " -").output);
    // Words are looked up one by one, so the order in which runs of opposite direction are
    // extracted does not matter.
    for (const char* word : {"Footer1\u00E4\u00F6\u00FC", "\u05E2\u05D1\u05E8\u05D9\u05EA", "\u65E5\u672C\u8A9E",
                             "Header", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "text"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    // No glyph is the face's empty box (glyph 0), and the footer is inked across its width.
    for (const GlyphPlace& g : GlyphPlaces(path, 0)) {
        if (!g.invisible) {
            EXPECT_NE(g.shown, "<0000>");
        }
    }
    // At 72 dots per inch one pixel is one point, so the rows scanned below lie about 4 to 16
    // points above the bottom edge, around the footer's baseline at 5.
    const Raster page = RasterisePage(path, dir.path().string(), 72, false);
    int inkedColumns = 0;
    for (int x = 0; x < page.width; ++x)
        for (int y = page.height - 16; y < page.height - 4; ++y)
            if (page.Inked(x, y)) {
                // A column counts once however many of its pixels are inked, which makes the total
                // a measure of width.
                ++inkedColumns;
                break;
            }
    EXPECT_GT(inkedColumns, 60) << "the footer is not drawn";
}

}  // namespace
