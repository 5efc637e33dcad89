#include "installed_fonts.h"
#include "pdf_inspection.h"
#include "pdf_page_writer.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

std::string Stem(const std::string& file) { return std::filesystem::path(file).filename().string(); }

TEST(FontList, InstalledFacesAreNamedLikeTheWindowsList) {
    const FontList list = LoadInstalledFonts();
    ASSERT_EQ(list.fontNames.size(), list.fontFiles.size());
    const auto has = [&](const std::string& name) {
        return std::find(list.fontNames.begin(), list.fontNames.end(), name) != list.fontNames.end();
    };
    EXPECT_TRUE(has("Liberation Sans (TrueType)"));
    EXPECT_TRUE(has("Liberation Sans Bold (TrueType)"));
    EXPECT_TRUE(has("Liberation Sans Bold Italic (TrueType)"));
    EXPECT_TRUE(has("Liberation Serif Italic (TrueType)"));
}

TEST(FontList, LookupRules) {
    const FontList list{
        {"Arial Black (TrueType)", "Arial (TrueType)", "Arial Bold (TrueType)", "Arial Italic (TrueType)",
         "Arial Bold Italic (TrueType)", "Arial Narrow (TrueType)", "Verdana (TrueType)"},
        {"black", "regular", "bold", "italic", "bolditalic", "narrow", "verdana"}};
    struct Case {
        const char* name;
        bool bold, italic;
        const char* file;
    } cases[] = {
        {"Arial", false, false, "regular"},     // the exact match wins over later plain matches
        {"arial", true, false, "bold"},         // the first entry with the style word
        {"Arial", false, true, "italic"},
        {"Arial", true, true, "bolditalic"},
        {"Arial Bold", true, false, "bold"},
        {"Narrow", false, false, "narrow"},     // found by substring
        {"Verdana", true, false, "verdana"},    // no bold entry: the plain face
        {"Helvetica", false, false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FindFontEntry(list, c.name, c.bold, c.italic), c.file) << c.name;
}

TEST(FontList, MetricCompatibleSubstitutes) {
    struct Case {
        const char* family;
        bool bold, italic;
        const char* file;
    } cases[] = {
        {"Arial", false, false, "LiberationSans-Regular.ttf"},
        {"Arial", true, false, "LiberationSans-Bold.ttf"},
        {"Times New Roman", false, true, "LiberationSerif-Italic.ttf"},
        {"Courier New", false, false, "LiberationMono-Regular.ttf"},
        {"Calibri", false, false, "Carlito-Regular.ttf"},
        {"Cambria", true, false, "Caladea-Bold.ttf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stem(FindMetricCompatibleFont(c.family, c.bold, c.italic)), c.file) << c.family;
    EXPECT_EQ(FindMetricCompatibleFont("No Such Face Anywhere", false, false), "");
}

class FontWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "fonts.pdf").string();
    PdfPageWriter writer{path};
    void SetUp() override {
        writer.CreateDocument();
        writer.NewPage(0, 595, 842);
    }
    std::string FinishText() {
        writer.EndPage();
        writer.CloseDocument();
        return RunCommand("pdftotext -raw " + Quote(path) + " -").output;  // in drawing order
    }
    void Draw(const std::u16string& text, double x, double y, double cell = 20) {
        for (char16_t c : text) {
            writer.DrawGlyph(c, x, y, cell);
            x += cell * 0.6;
        }
    }
};

TEST_F(FontWriterTest, FaceChoiceWithStylesAndFallbacks) {
    writer.ChooseFontFace("Arial", 1, 0);
    EXPECT_EQ(Stem(writer.resolvedFile), "LiberationSans-Bold.ttf");
    writer.ChooseFontFace("Liberation Sans", 1, 1);
    EXPECT_EQ(writer.resolvedFace, "Liberation Sans Bold Italic");
    EXPECT_EQ(writer.lookupName, "Liberation Sans Bold Italic");
    EXPECT_EQ(Stem(writer.resolvedFile), "LiberationSans-BoldItalic.ttf");
    writer.ChooseFontFace("Times New Roman", 0, 0);
    EXPECT_EQ(Stem(writer.resolvedFile), "LiberationSerif-Regular.ttf");
    writer.ChooseFontFace("Some Unknown Face", 0, 1);
    EXPECT_TRUE(writer.faceStandsIn);  // fontconfig's best match, in the style asked for
    EXPECT_EQ(Stem(writer.resolvedFile), Stem(FindBestMatchFont("Some Unknown Face", false, true)));
    EXPECT_FALSE(writer.resolvedFile.empty());
    writer.ChooseFontFace("Georgia", 0, 0);  // a serif face keeps a serif stand-in
    EXPECT_NE(Stem(writer.resolvedFile).find("Serif"), std::string::npos) << writer.resolvedFile;
    writer.ChooseFontFace("Times New Roman", 0, 0);
    EXPECT_FALSE(writer.faceStandsIn);  // a metric twin is no stand-in
    writer.ChooseFontFace("", 0, 0);
    EXPECT_EQ(writer.resolvedFace, "Arial");
    // Faces named as PostScript names them: the family and the style in the name.
    struct Named {
        const char* name;
        bool bold, italic;
        const char* file;
    } named[] = {
        {"LiberationSerif", false, false, "LiberationSerif-Regular.ttf"},
        {"LiberationSerif-Bold", false, false, "LiberationSerif-Bold.ttf"},
        {"Arial-BoldMT", false, false, "LiberationSans-Bold.ttf"},
        {"TimesNewRomanPS-ItalicMT", false, false, "LiberationSerif-Italic.ttf"},
        {"CourierNewPSMT", false, false, "LiberationMono-Regular.ttf"},
        {"LiberationSansBoldItalic", false, false, "LiberationSans-BoldItalic.ttf"},
        {"Arial-ItalicMT", true, false, "LiberationSans-BoldItalic.ttf"},
    };
    for (const Named& n : named) {
        writer.ChooseFontFace(n.name, n.bold, n.italic);
        EXPECT_EQ(Stem(writer.resolvedFile), n.file) << n.name;
    }
    writer.ChooseFontFace("\xCB\xCE\xCC\xE5", 0, 0);  // SimSun's Chinese name in GB2312
    EXPECT_EQ(writer.lookupName.rfind("simhei", 0) == 0 || writer.lookupName == "Arial", true);
    FinishText();
}

TEST_F(FontWriterTest, UnicodeTextIsExtractedIntact) {
    writer.ChooseFontFace("Arial", 0, 0);
    Draw(u"Grüße €5 — “q” ‘s’ …", 40, 100);
    Draw(u"Привет Ωμέγα Łódź", 40, 160);
    writer.ChooseFontFace("Times New Roman", 1, 0);
    Draw(u"Œuvre ™ Ǆ", 40, 220);
    const std::string text = FinishText();
    const std::string compact = WithoutSpaces(text);
    EXPECT_NE(compact.find("Grüße€5—“q”‘s’…"), std::string::npos) << text;
    EXPECT_NE(compact.find("ПриветΩμέγαŁódź"), std::string::npos) << text;
    EXPECT_NE(compact.find("Œuvre™Ǆ"), std::string::npos) << text;
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

// Symbol, Wingdings and Webdings put their glyphs on Latin codes (or the same codes in
// F020 to F0FF): the page shows, and the text reads back as, what the face draws there,
// drawn by an installed face that has the character.
TEST_F(FontWriterTest, SymbolFacesShowTheirSymbols) {
    struct Case {
        const char* face;
        std::u16string codes;
        const char* shows;  // UTF-8
    };
    const Case cases[] = {
        {"Symbol", u"\xF061\xF062 \xF070", "\u03B1\u03B2\u03C0"},             // alpha, beta, space, pi
        {"Wingdings", u"\xF041\xF0FC", "\u270C\u2713"},                        // victory hand, check mark
        {"wingdings", u"\x4A\x9F", "\u263A\u2022"},                            // smiling face, bullet
        {"Webdings", u"\xF021\xF0FF", "\U0001F577\U0001F54A"},                 // spider, dove
    };
    double y = 100;
    for (const Case& c : cases) {
        writer.ChooseFontFace(c.face, 0, 0);
        Draw(c.codes, 40, y += 60);
    }
    const std::string text = WithoutSpaces(FinishText());
    for (const Case& c : cases) EXPECT_NE(text.find(c.shows), std::string::npos) << c.face << ": " << text;
    EXPECT_EQ(text.find('A'), std::string::npos) << text;  // no Latin letter of the codes
    // The pictographs are drawn by a face that has them, not as empty boxes.
    const std::string fonts = RunCommand("pdffonts " + Quote(path)).output;
    EXPECT_NE(fonts.find("Symbola"), std::string::npos) << fonts;
}

TEST_F(FontWriterTest, SizesAndFontCreation) {
    writer.ChooseFontFace("Arial", 0, 0);
    writer.DrawGlyph(u' ', 10, 10, 20);  // a space writes nothing at all
    writer.DrawGlyph(u'a', 10, 100, 20);
    writer.DrawGlyph(u'b', 20, 100, 20);
    writer.DrawGlyph(u'c', 30, 100, 40);  // a new size: the same font object
    EXPECT_EQ(writer.fontCacheSize(), 1u);
    writer.ChooseFontFace("Arial", 1, 0);
    writer.DrawGlyph(u'd', 40, 100, 40);
    EXPECT_EQ(writer.fontCacheSize(), 2u);
    writer.EndPage();
    writer.CloseDocument();
    const auto ops = PageOperators(path, 0);
    EXPECT_EQ(ops.front(), "BT");  // no output for the space: the first text object is the a's
    int tf17 = 0, tf34 = 0;
    for (const auto& op : ops) {
        if (op.find(" 17 Tf") != std::string::npos) ++tf17;  // cell height 20 gives 17 points
        if (op.find(" 34 Tf") != std::string::npos) ++tf34;
    }
    EXPECT_EQ(tf17, 2);
    EXPECT_EQ(tf34, 2);
    EXPECT_NE(FindOperator(ops, "10 742 Td"), -1);  // y flipped against the page height
}

TEST_F(FontWriterTest, EmbeddingFollowsTheOption) {
    writer.embedFonts = 1;
    writer.ChooseFontFace("Arial", 0, 0);
    Draw(u"Embedded", 40, 100);
    FinishText();
    const CommandResult fonts = RunCommand("pdffonts " + Quote(path));
    EXPECT_NE(fonts.output.find("yes"), std::string::npos) << fonts.output;

    TempDir other;
    const std::string plainPath = (other.path() / "plain.pdf").string();
    PdfPageWriter plain(plainPath);
    plain.CreateDocument();
    plain.NewPage(0, 200, 200);
    plain.ChooseFontFace("Arial", 0, 0);
    plain.DrawGlyph(u'x', 10, 10, 10);
    plain.EndPage();
    plain.CloseDocument();
    const CommandResult plainFonts = RunCommand("pdffonts " + Quote(plainPath));
    // name, type, encoding, then the "emb" column.
    const std::size_t line = plainFonts.output.find("LiberationSans");
    ASSERT_NE(line, std::string::npos) << plainFonts.output;
    std::istringstream row(plainFonts.output.substr(line));
    std::string name, type, encoding, embedded;
    row >> name >> type >> encoding >> embedded;
    EXPECT_EQ(encoding, "WinAnsi");
    EXPECT_EQ(embedded, "no");
}

}  // namespace
