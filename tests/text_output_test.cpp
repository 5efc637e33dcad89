#include "emf_builder.h"
#include "emf_text_records.h"
#include "page_play.h"
#include "enum_enh_metafile.h"
#include "pdf_inspection.h"
#include "test_files.h"
#include "installed_fonts.h"
#include "text_extents.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace vantrel;

namespace {

ByteWriter Font(DWORD slot, LONG height, const std::u16string& face, LONG escapement = 0) {
    return FontRecord(slot, height, face, escapement);
}

ByteWriter Text(LONG x, LONG y, const std::u16string& text, const std::vector<int>& dx, UINT options = 0) {
    return TextRecord(x, y, text, dx, options);
}

class TextPageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "text.pdf").string();
    EmfBuilder builder;
    // Arial 20 points high; reference points on the baseline.
    void SetUp() override {
        builder.Handles(4).Record(EMR_EXTCREATEFONTINDIRECTW, Font(1, -20, u"Arial")).Record(EMR_SELECTOBJECT, {1});
        builder.Record(EMR_SETTEXTALIGN, {24 /* TA_BASELINE */});
    }
    std::vector<std::string> Play() {
        PlayAndClose(path, builder);
        return PageOperators(path, 0);
    }
};

TEST_F(TextPageTest, GlyphsFollowTheRecordsAdvances) {
    builder.Record(EMR_EXTTEXTOUTW, Text(100, 200, u"ab", {10, 12}))
        .Record(EMR_SETTEXTALIGN, {6 | 24 /* TA_CENTER, TA_BASELINE */})
        .Record(EMR_EXTTEXTOUTW, Text(300, 400, u"cd", {10, 10}));
    const auto ops = Play();
    const auto places = GlyphPlaces(path, 0);
    EXPECT_TRUE(HasGlyphAt(places, 100, 600)) << ::testing::PrintToString(ops);
    EXPECT_TRUE(HasGlyphAt(places, 110, 600));
    // Centred: half the string's advances to the left of the reference point.
    EXPECT_TRUE(HasGlyphAt(places, 290, 400));
    EXPECT_TRUE(HasGlyphAt(places, 300, 400));
    // One text object a record, its glyphs placed one after another.
    ASSERT_EQ(places.size(), 4u);
    EXPECT_EQ(places[0].textObject, places[1].textObject);
    EXPECT_EQ(places[2].textObject, places[3].textObject);
    EXPECT_NE(places[1].textObject, places[2].textObject);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "BT"), 2);
    EXPECT_NE(WithoutSpaces(RunCommand("pdftotext " + Quote(path) + " -").output).find("abcd"), std::string::npos);
}

// The glyphs of a line share one TJ array, each placed by its adjustment from where the
// glyph before it leaves off, where the record's advances put it (within the 0.06 points
// an array may leave a glyph off its place): narrower or wider than the glyphs, a kern
// back, a gap ahead. A glyph set back over the one before starts a placement of its own.
TEST_F(TextPageTest, AGlyphRunIsOneArrayPlacedByItsAdvances) {
    builder.Record(EMR_EXTTEXTOUTW, Text(100, 200, u"abcdef", {10, 13, 4, 30, 11, 10}))
        .Record(EMR_EXTTEXTOUTW, Text(100, 300, u"xyz", {11, -11, 10}));
    const auto ops = Play();
    const auto places = GlyphPlaces(path, 0);
    ASSERT_EQ(places.size(), 9u) << ::testing::PrintToString(ops);
    const double first[] = {100, 110, 123, 127, 157, 168};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(places[i].x, first[i], 0.061) << i;
        EXPECT_NEAR(places[i].y, 600, 0.001) << i;
    }
    EXPECT_NEAR(places[6].x, 100, 0.001);
    EXPECT_NEAR(places[7].x, 111, 0.061);
    EXPECT_NEAR(places[8].x, 100, 0.001) << "set back over the glyph before";
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.ends_with(" TJ"); }), 3)
        << ::testing::PrintToString(ops);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.ends_with(" Td"); }), 3);
    EXPECT_NE(WithoutSpaces(RunCommand("pdftotext " + Quote(path) + " -").output).find("abcd"), std::string::npos);
}

// A face that is neither installed nor has a metric twin (Verdana): fontconfig's best match
// stands in, its glyphs scaled to the picture's advances when they differ much (here the
// picture sets the text a third wider than Verdana would), so words stay whole in the text
// that comes back; a face set at its own advances is not scaled.
TEST_F(TextPageTest, GlyphsOfAStandInFaceAreFittedToTheAdvances) {
    const std::u16string word = u"System.Object";
    std::vector<int> wide;
    for (int advance : {14, 12, 10, 8, 12, 20, 7, 16, 13, 6, 12, 10, 8}) wide.push_back(advance * 4 / 3);
    builder.Record(EMR_EXTCREATEFONTINDIRECTW, Font(2, -20, u"Verdana"))
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_EXTTEXTOUTW, Text(50, 200, word, wide))
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_EXTTEXTOUTW, Text(50, 300, u"Wi", {}));
    const auto ops = Play();
    int scaled = 0, plain = 0;
    for (const GlyphPlace& place : GlyphPlaces(path, 0)) (place.scale > 110 ? scaled : plain) += 1;
    EXPECT_EQ(scaled, static_cast<int>(word.size()));  // each glyph of the first string
    EXPECT_EQ(plain, 2);                               // "Wi" at its own width
    const std::string text = RunCommand("pdftotext " + Quote(path) + " -").output;
    EXPECT_NE(text.find("System.Object"), std::string::npos) << text;
}

// Characters the stand-in face lacks are drawn by a face that has them, at their own
// width: CJK set one em apart in a Japanese face that is not installed is not stretched.
TEST_F(TextPageTest, CharactersOfAnotherFaceAreNotFitted) {
    builder.Record(EMR_EXTCREATEFONTINDIRECTW, Font(2, -20, u"MS UI Gothic"))
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_EXTTEXTOUTW, Text(50, 200, u"\u666E\u6797\u65AF", {20, 20, 20}));
    Play();
    const auto places = GlyphPlaces(path, 0);
    ASSERT_EQ(places.size(), 3u);
    for (const GlyphPlace& place : places) EXPECT_EQ(place.scale, 100);
    EXPECT_NE(RunCommand("pdftotext " + Quote(path) + " -").output.find("\u666E\u6797\u65AF"), std::string::npos);
}

// In OPAQUE background mode the text's cells are filled with the background colour first;
// in TRANSPARENT mode nothing is.
TEST_F(TextPageTest, OpaqueBackgroundBehindText) {
    builder.Record(EMR_SETBKCOLOR, {0x0000FF})
        .Record(EMR_SETBKMODE, {2 /* OPAQUE */})
        .Record(EMR_EXTTEXTOUTW, Text(50, 200, u"on red", {}))
        .Record(EMR_SETBKMODE, {1 /* TRANSPARENT */})
        .Record(EMR_EXTTEXTOUTW, Text(50, 300, u"clear", {}));
    const auto ops = Play();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "f"), 1);
    const int red = FindOperator(ops, "1 0 0 rg");
    ASSERT_GE(red, 0);
    const int shown = FindOperator(ops, "TJ") >= 0 ? FindOperator(ops, "TJ") : FindOperator(ops, "Tj");
    ASSERT_GE(shown, 0);
    EXPECT_LT(red, shown);  // the background goes under the text
}

// ETO_GLYPH_INDEX text names glyphs of the font; the PDF has the characters they show.
TEST_F(TextPageTest, GlyphIndexTextReadsBackAsItsCharacters) {
    // "Hi, Ω" as glyph indexes of Liberation Sans, which stands in for Arial and keeps its
    // glyph order for Latin letters.
    builder.Record(EMR_EXTTEXTOUTW, Text(50, 200, u"\x2B\x4C\x0F\x03\x035B", {14, 5, 5, 6, 15}, ETO_GLYPH_INDEX));
    Play();
    const std::string text = RunCommand("pdftotext " + Quote(path) + " -").output;
    EXPECT_NE(text.find("Hi, \xCE\xA9"), std::string::npos) << text;
}

// The glyph indexes a font file's character map gives the characters.
std::vector<unsigned> NominalGlyphs(const std::string& file, const std::u16string& text) {
    std::vector<unsigned> glyphs;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) return glyphs;
    if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
        for (char16_t c : text) glyphs.push_back(FT_Get_Char_Index(face, c));
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return glyphs;
}

// The glyph indexes shown on the baseline at pdfY, left to right.
std::vector<unsigned> GlyphsOnLine(const std::string& path, double pdfY) {
    std::vector<GlyphPlace> line;
    for (const GlyphPlace& place : GlyphPlaces(path, 0))
        if (std::fabs(place.y - pdfY) < 1 && !place.invisible) line.push_back(place);
    std::sort(line.begin(), line.end(), [](const GlyphPlace& a, const GlyphPlace& b) { return a.x < b.x; });
    std::vector<unsigned> glyphs;
    for (const GlyphPlace& place : line) glyphs.push_back(static_cast<unsigned>(std::stoul(place.shown.substr(1, 4), nullptr, 16)));
    return glyphs;
}

// Right-to-left scripts come out as GDI shows them, with or without ETO_RTLREADING: Hebrew
// from the right, Arabic letters in their joined forms, a mixed line with its Latin part
// left to right; the text reads back in reading order.
TEST_F(TextPageTest, RightToLeftTextIsOrderedAndShaped) {
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD";  // shalom
    const std::u16string arabic = u"\u0633\u0644\u0627\u0645";  // salam
    const std::u16string mixed = u"ab \u05D0\u05D1";            // Latin, then alef bet
    builder.Record(EMR_EXTTEXTOUTW, Text(100, 200, hebrew, {12, 12, 12, 12}, ETO_RTLREADING))
        .Record(EMR_EXTTEXTOUTW, Text(100, 300, arabic, {}))
        .Record(EMR_EXTTEXTOUTW, Text(100, 400, mixed, {}));
    const auto ops = Play();
    const std::string sans = TestFontLibrary().MetricCompatible("Arial", false, false);  // Liberation Sans has Hebrew
    std::u16string reversed(hebrew.rbegin(), hebrew.rend());
    EXPECT_EQ(GlyphsOnLine(path, 600), NominalGlyphs(sans, reversed)) << ::testing::PrintToString(ops);

    const std::vector<unsigned> shaped = GlyphsOnLine(path, 500);
    const std::vector<unsigned> nominal = NominalGlyphs(TestFontLibrary().Covering(0x0633, ""), arabic);
    ASSERT_FALSE(shaped.empty());
    int joined = 0;
    for (unsigned glyph : shaped) joined += std::find(nominal.begin(), nominal.end(), glyph) == nominal.end();
    EXPECT_GE(joined, 2) << "initial, medial or final forms, not the isolated letters";

    // Latin first on the left, the Hebrew word after it from the right: alef right of bet.
    const std::u16string mixedVisual = u"ab \u05D1\u05D0";
    EXPECT_EQ(GlyphsOnLine(path, 400), NominalGlyphs(sans, mixedVisual));

    const std::string text = RunCommand("pdftotext " + Quote(path) + " -").output;
    EXPECT_NE(text.find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos) << text;
    EXPECT_NE(text.find("\u0633\u0644\u0627\u0645"), std::string::npos) << text;
}

TEST_F(TextPageTest, MeasuredAdvancesComeFromTheSelectedFont) {
    builder.Record(EMR_EXTTEXTOUTW, Text(0, 100, u"Wi", {}));
    const auto ops = Play();
    // Liberation Sans, Arial's metric twin: W is 1933/2048 em, i 455/2048; 20 units high.
    const auto places = GlyphPlaces(path, 0);
    EXPECT_TRUE(HasGlyphAt(places, 0, 700)) << ::testing::PrintToString(ops);
    EXPECT_TRUE(HasGlyphAt(places, 19, 700)) << ::testing::PrintToString(ops);
}

TEST_F(TextPageTest, StandalonePicturesHonourTextAlignment) {
    // About one logical unit a point on a 600 x 800 point frame.
    builder.writer().SetFrame(RECTL{0, 0, 21167, 28222});
    builder.Record(EMR_SETTEXTALIGN, {6 | 24 /* TA_CENTER, TA_BASELINE */})
        .Record(EMR_EXTTEXTOUTW, Text(300, 100, u"ab", {10, 10}))
        .Record(EMR_SETTEXTALIGN, {2 | 24 /* TA_RIGHT */})
        .Record(EMR_EXTTEXTOUTW, Text(300, 200, u"cd", {10, 10}))
        .Record(EMR_SETTEXTALIGN, {0 /* TA_TOP */})
        .Record(EMR_EXTTEXTOUTW, Text(300, 300, u"g", {10}))
        .Record(EMR_SETTEXTALIGN, {24 | 1 /* TA_BASELINE, TA_UPDATECP */})
        .Record(EMR_MOVETOEX, {50, 400})
        .Record(EMR_EXTTEXTOUTW, Text(0, 0, u"e", {10}))
        .Record(EMR_EXTTEXTOUTW, Text(0, 0, u"f", {10}));
    const auto ops = Play();
    std::vector<std::pair<double, double>> at;  // every glyph's position, in drawing order
    for (const GlyphPlace& place : GlyphPlaces(path, 0)) at.emplace_back(place.x, 800 - place.y);
    ASSERT_EQ(at.size(), 7u) << ::testing::PrintToString(ops);
    EXPECT_NEAR(at[0].first, 290, 1) << "centred text starts half its width to the left";
    EXPECT_NEAR(at[0].second, 100, 1);
    EXPECT_NEAR(at[2].first, 280, 1) << "right-aligned text ends at the reference point";
    EXPECT_NEAR(at[4].second, 300 + 18, 1) << "a top reference point puts the baseline one ascent lower";
    EXPECT_NEAR(at[5].first, 50, 1) << "TA_UPDATECP draws at the current position";
    EXPECT_NEAR(at[6].first, 60, 1) << "and moves it past the text";
    EXPECT_NEAR(at[6].second, 400, 1);
}

// GDI turns the escapement as if logical y ran down: in a mapping whose y runs up, text
// at 2700 goes up the page (a chart's vertical axis title), at 900 down it.
TEST_F(TextPageTest, EscapementInAMappingWhoseYRunsUp) {
    builder.writer().SetFrame(RECTL{0, 0, 21167, 28222});
    builder.Record(EMR_SETMAPMODE, {MM_ANISOTROPIC})
        .Record(EMR_SETWINDOWEXTEX, {600, -800})
        .Record(EMR_SETWINDOWORGEX, {0, 800})
        .Record(EMR_SETVIEWPORTEXTEX, {600, 800})
        .Record(EMR_SETTEXTALIGN, {24 /* TA_BASELINE */})
        .Record(EMR_EXTCREATEFONTINDIRECTW, Font(2, -20, u"Arial", 2700))
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_EXTTEXTOUTW, Text(100, 200, u"up", {10, 10}))
        .Record(EMR_EXTCREATEFONTINDIRECTW, Font(3, -20, u"Arial", 900))
        .Record(EMR_SELECTOBJECT, {3})
        .Record(EMR_EXTTEXTOUTW, Text(300, 600, u"dn", {10, 10}));
    Play();
    const auto places = GlyphPlaces(path, 0);
    ASSERT_EQ(places.size(), 4u);
    // PDF y runs up as the picture's does: logical (100, 200) is 200 points up the page.
    EXPECT_NEAR(places[0].x, 100, 1);
    EXPECT_NEAR(places[0].y, 200, 1);
    EXPECT_NEAR(places[1].x, 100, 1);
    EXPECT_NEAR(places[1].y, 210, 1) << "2700: the second letter above the first";
    EXPECT_NEAR(places[3].y, 590, 1) << "900: the second letter below the first";
}

TEST(TextMeasurement, ExtentsInLogicalUnits) {
    PlaybackDc dc;
    HANDLETABLE table;
    table.objectHandle.resize(2);
    EmfBuilder builder;
    builder.Record(EMR_EXTCREATEFONTINDIRECTW, Font(1, -2048, u"Arial"));
    const auto bytes = builder.Build();
    // Create and select the font the way the record walk would.
    ByteReader reader(bytes.data(), bytes.size());
    const std::size_t at = reader.U32At(4);
    EmfRecord create{EMR_EXTCREATEFONTINDIRECTW, reader.U32At(at + 4), reader.Sub(at, reader.U32At(at + 4))};
    ASSERT_TRUE(dc.Play(table, create, 2));
    ByteWriter select;
    select.U32(EMR_SELECTOBJECT);
    select.U32(12);
    select.U32(1);
    EmfRecord selectRecord{EMR_SELECTOBJECT, 12, ByteReader(select.bytes().data(), select.size())};
    ASSERT_TRUE(dc.Play(table, selectRecord, 2));
    FontChoice fonts(TestFontLibrary());
    std::vector<INT> cumulative;
    ASSERT_TRUE(GetTextExtentExPointW(fonts, dc, u"Wi", 2, cumulative));
    EXPECT_EQ(cumulative, (std::vector<INT>{1933, 1933 + 455}));
    SIZEL size;
    ASSERT_TRUE(GetTextExtentPoint32W(fonts, dc, u"Wi", 2, size));
    EXPECT_EQ(size.cx, 2388);
    EXPECT_EQ(size.cy, 1854 + 434);  // Windows ascent and descent of the face
    // A positive height is the cell height: the em is smaller.
    LOGFONTW cellFont = dc.selectedFont()->font;
    cellFont.lfHeight = 2288;
    FontCellMetrics metrics;
    ASSERT_TRUE(MeasureFontCell(fonts, cellFont, metrics));
    EXPECT_NEAR(metrics.ascent + metrics.descent, 2288, 1e-6);
}

TEST(TextCorpus, WordsOfEveryTextRecordReachThePdf) {
    const auto files = CorpusFiles("emf");
    if (files.empty()) GTEST_SKIP() << "no corpus";
    TempDir dir;
    int checked = 0;
    for (const auto& file : files) {
        if (file.string().find("/malformed/") != std::string::npos) continue;
        auto emf = GetEnhMetaFile(file.c_str());
        if (!emf) continue;
        // The words of the file's EMR_EXTTEXTOUTW records: runs of three or more letters
        // (records of glyph indexes name no letters).
        std::vector<std::string> words;
        PlaybackDc dc;
        auto collect = [](HDC, HANDLETABLE*, const EmfRecord* r, int, void* context) {
            auto* out = static_cast<std::vector<std::string>*>(context);
            if (r->iType != EMR_EXTTEXTOUTW || !r->bytes.Fits(0, 76) || (r->bytes.U32At(52) & ETO_GLYPH_INDEX)) return 1;
            const std::int32_t n = r->bytes.I32At(44);
            const DWORD off = r->bytes.U32At(48);
            if (n <= 0 || !r->bytes.FitsArray(off, std::size_t(n), 2)) return 1;
            std::string word;
            for (std::int32_t i = 0; i <= n; ++i) {
                const char16_t c = i < n ? r->bytes.U16At(off + 2 * std::size_t(i)) : u' ';
                if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
                    word += static_cast<char>(c);
                } else {
                    if (word.size() >= 3) out->push_back(word);
                    word.clear();
                }
            }
            return 1;
        };
        EnumEnhMetaFile(&dc, emf.get(), collect, &words, nullptr);
        if (words.empty()) continue;
        const std::string out = (dir.path() / (file.filename().string() + ".pdf")).string();
        const CommandResult render = RunCommand(std::string(VANTREL_BINARY) + " render " + Quote(file.string()) +
                                                " -o " + Quote(out));
        ASSERT_EQ(render.status, 0) << file << render.output;
        const std::string text = WithoutSpaces(RunCommand("pdftotext -raw " + Quote(out) + " -").output);
        // Every word when the drawing lies inside the picture frame (the page); a drawing that
        // spills over the frame loses what lies outside the page.
        const ENHMETAHEADER& h = emf->header();
        const double pxX = h.szlMillimeters.cx > 0 ? h.szlDevice.cx / (h.szlMillimeters.cx * 100.0) : 0;
        const double pxY = h.szlMillimeters.cy > 0 ? h.szlDevice.cy / (h.szlMillimeters.cy * 100.0) : 0;
        const bool inside = h.rclBounds.left >= h.rclFrame.left * pxX - 2 && h.rclBounds.top >= h.rclFrame.top * pxY - 2 &&
                            h.rclBounds.right <= h.rclFrame.right * pxX + 2 && h.rclBounds.bottom <= h.rclFrame.bottom * pxY + 2;
        std::size_t found = 0;
        std::string missing;
        for (const std::string& word : words) {
            if (text.find(word) != std::string::npos)
                ++found;
            else
                missing += " " + word;
        }
        if (inside)
            EXPECT_EQ(found, words.size()) << file << ": missing" << missing;
        else
            EXPECT_GE(found * 2, words.size()) << file << ": missing" << missing;
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

}  // namespace
