#include "emf_text_records.h"
#include "installed_fonts.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace vantrel;

namespace {

std::string Stem(const std::string& file) { return std::filesystem::path(file).filename().string(); }

TEST(FontList, InstalledFacesAreNamedLikeTheWindowsList) {
    const FontList& list = TestFontLibrary().list();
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
    FontLibrary& library = TestFontLibrary();
    for (const Case& c : cases)
        EXPECT_EQ(Stem(library.MetricCompatible(c.family, c.bold, c.italic)), c.file) << c.family;
    EXPECT_EQ(library.MetricCompatible("No Such Face Anywhere", false, false), "");
}

// The fonts a document's text is drawn with: faces of the installed fonts and the
// document's own.
TEST(FontChoice, FacesWithStylesAndFallbacks) {
    FontChoice fonts(TestFontLibrary());
    auto file = [&](const std::string& face, bool bold, bool italic) {
        return Stem(fonts.Choose(face, bold, italic).choice.file);
    };
    EXPECT_EQ(file("Arial", true, false), "LiberationSans-Bold.ttf");
    const FaceChoice& styled = fonts.Choose("Liberation Sans", true, true).choice;
    EXPECT_EQ(styled.face, "Liberation Sans Bold Italic");
    EXPECT_EQ(styled.lookupName, "Liberation Sans Bold Italic");
    EXPECT_EQ(Stem(styled.file), "LiberationSans-BoldItalic.ttf");
    EXPECT_EQ(file("Times New Roman", false, false), "LiberationSerif-Regular.ttf");
    const FaceChoice& unknown = fonts.Choose("Some Unknown Face", false, true).choice;
    EXPECT_TRUE(unknown.standIn);  // fontconfig's best match, in the style asked for
    EXPECT_EQ(Stem(unknown.file), Stem(TestFontLibrary().BestMatch("Some Unknown Face", false, true)));
    EXPECT_FALSE(unknown.file.empty());
    EXPECT_NE(file("Georgia", false, false).find("Serif"), std::string::npos);  // a serif face keeps a serif stand-in
    EXPECT_FALSE(fonts.Choose("Times New Roman", false, false).choice.standIn);  // a metric twin is no stand-in
    EXPECT_EQ(fonts.Choose("", false, false).choice.face, "Arial");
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
    for (const Named& n : named) EXPECT_EQ(file(n.name, n.bold, n.italic), n.file) << n.name;
    const std::string& simSun = fonts.Choose("\xCB\xCE\xCC\xE5", false, false).choice.lookupName;  // GB2312
    EXPECT_TRUE(simSun.rfind("simhei", 0) == 0 || simSun == "Arial") << simSun;
}

// A font a document brings along is its own: found by its name for that document's
// text, unknown to another document.
TEST(FontChoice, FontsOfTheDocumentItself) {
    const std::string own = TestFontLibrary().MetricCompatible("Courier New", false, false);
    ASSERT_FALSE(own.empty());
    TempDir dir;
    const std::string copy = (dir.path() / "PrivateMono.ttf").string();
    std::filesystem::copy_file(own, copy);
    FontChoice document(TestFontLibrary(), {copy});
    FontChoice other(TestFontLibrary());
    EXPECT_EQ(document.Choose("Liberation Mono", false, false).choice.file, copy);
    EXPECT_NE(other.Choose("Liberation Mono", false, false).choice.file, copy);
}

class FontPageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "fonts.pdf").string();
    EmfBuilder builder;
    DWORD slot = 0;
    std::vector<std::uint8_t> picture;  // built once
    void SetUp() override { builder.Handles(16).Record(EMR_SETTEXTALIGN, {24 /* TA_BASELINE */}); }
    // A font of cell height cell selected for what follows.
    void Font(const std::u16string& face, bool bold = false, LONG cell = 20) {
        ++slot;
        builder.Record(EMR_EXTCREATEFONTINDIRECTW, FontRecord(slot, cell, face, 0, bold ? 700 : 400))
            .Record(EMR_SELECTOBJECT, {std::int32_t(slot)});
    }
    void Draw(const std::u16string& text, LONG x, LONG y, int advance = 12) {
        builder.Record(EMR_EXTTEXTOUTW, TextRecord(x, y, text, std::vector<int>(text.size(), advance)));
    }
    // The page (595 x 842 points) written; its text in drawing order.
    std::string FinishText(PdfDocument::Options options = {}) {
        if (picture.empty()) picture = builder.InPoints().Build();
        TestDocument document(path, std::move(options));
        const EnhMetaFilePtr emf = EnhMetaFile::FromBytes(picture);
        document.Play(document.AddPage(595, 842), *emf);
        document.Close();
        return RunCommand("pdftotext -raw " + Quote(path) + " -").output;
    }
};

TEST_F(FontPageTest, UnicodeTextIsExtractedIntact) {
    Font(u"Arial");
    Draw(u"Grüße €5 — “q” ‘s’ …", 40, 100);
    Draw(u"Привет Ωμέγα Łódź", 40, 160);
    Font(u"Times New Roman", true);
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
TEST_F(FontPageTest, SymbolFacesShowTheirSymbols) {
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
        Font(std::u16string(c.face, c.face + std::char_traits<char>::length(c.face)));
        Draw(c.codes, 40, LONG(y += 60));
    }
    const std::string text = WithoutSpaces(FinishText());
    for (const Case& c : cases) EXPECT_NE(text.find(c.shows), std::string::npos) << c.face << ": " << text;
    EXPECT_EQ(text.find('A'), std::string::npos) << text;  // no Latin letter of the codes
    // The pictographs are drawn by a face that has them, not as empty boxes.
    const std::string fonts = RunCommand("pdffonts " + Quote(path)).output;
    EXPECT_NE(fonts.find("Symbola"), std::string::npos) << fonts;
}

TEST_F(FontPageTest, SizesAndFontCreation) {
    Font(u"Arial");
    Draw(u"ab", 10, 100, 10);
    Font(u"Arial", false, 40);
    Draw(u"c", 30, 100);  // a new size: the same font
    Font(u"Arial", true, 40);
    Draw(u"d", 40, 100);
    FinishText();
    const auto ops = PageOperators(path, 0);
    int tf17 = 0, tf34 = 0;
    for (const auto& op : ops) {
        if (op.find(" 17 Tf") != std::string::npos) ++tf17;  // cell height 20 gives 17 points
        if (op.find(" 34 Tf") != std::string::npos) ++tf34;
    }
    EXPECT_EQ(tf17, 1);  // one text object for the string
    EXPECT_EQ(tf34, 2);
    EXPECT_NE(FindOperator(ops, "10 742 Td"), -1);  // y flipped against the page height
    const std::string fonts = RunCommand("pdffonts " + Quote(path)).output;
    // Subsets: "ABCDEF+" before the name; the regular face is named "LiberationSans" or
    // "LiberationSans-Regular" by its release.
    EXPECT_TRUE(fonts.find("+LiberationSans ") != std::string::npos ||
                fonts.find("+LiberationSans-Regular ") != std::string::npos)
        << fonts;
    EXPECT_NE(fonts.find("+LiberationSans-Bold "), std::string::npos) << fonts;
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 4) << fonts;  // two header lines, two fonts
}

// The "pdffonts" row of the Liberation Sans font: type, encoding, emb, sub, uni.
std::vector<std::string> LiberationRow(const std::string& fonts) {
    const std::size_t line = fonts.find("LiberationSans");
    if (line == std::string::npos) return {};
    std::istringstream row(fonts.substr(line, fonts.find('\n', line) - line));
    std::vector<std::string> fields;
    for (std::string field; row >> field;) fields.push_back(field);
    // The name, then the type ("CID TrueType" is two words).
    if (fields.size() > 2 && fields[1] == "CID") fields[1] += " " + fields[2], fields.erase(fields.begin() + 2);
    return std::vector<std::string>(fields.begin() + 1, fields.begin() + std::min<std::size_t>(fields.size(), 6));
}

TEST_F(FontPageTest, EmbeddingFollowsTheOption) {
    struct Case {
        bool embed;
        std::vector<std::string> row;  // type, encoding, emb, sub, uni
    };
    const Case cases[] = {
        // By default a subset of the glyphs used, with the text it reads back as.
        {true, {"CID TrueType", "Identity-H", "yes", "yes", "yes"}},
        // Not embedding: a simple font naming the installed face.
        {false, {"TrueType", "WinAnsi", "no", "no", "no"}},
    };
    for (const Case& c : cases) {
        Font(u"Arial");
        Draw(u"Embedded", 40, 100);
        PdfDocument::Options options;
        options.embedFonts = c.embed;
        EXPECT_EQ(WithoutSpaces(FinishText(options)), "Embedded");
        const std::string fonts = RunCommand("pdffonts " + Quote(path)).output;
        EXPECT_EQ(LiberationRow(fonts), c.row) << fonts;
    }
}

}  // namespace
