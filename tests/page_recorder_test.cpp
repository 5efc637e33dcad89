// Pages of hand-made PDFs recorded into metafiles, played back by our renderer, and
// compared with the PDF itself by rasterising both.
#include "engine_pdf.h"
#include "glyph_runs.h"
#include "metafile_document.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include "test_fonts.h"
#include "warnings.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace vantrel;

namespace {

// A one-page PDF of 600 x 600 points with the given content, Helvetica as /F1 and, when
// withImage, a 4 x 2 red picture /Im1 whose soft mask hides its right half, and the JPEG
// picture jpeg (16 x 8 pixels) as /Im2 when given.
// With a font program, /F1 is a TrueType font embedding it (FontFile2) instead. resources
// go into the page's resources as they are; extra objects follow all others.
std::string MakePdf(const std::string& content, bool withImage, const std::string& jpeg = "",
                    const std::string& fontProgram = "", const std::string& jpegFilter = "DCTDecode",
                    const std::string& resources = "", const std::vector<std::string>& extra = {}) {
    const std::size_t fontObjects = withImage ? 8 : jpeg.empty() ? 6 : 7;  // where the font's parts go
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >>" +
            std::string(withImage ? " /XObject << /Im1 6 0 R >>" : "") +
            std::string(!jpeg.empty() ? " /XObject << /Im2 6 0 R >>" : "") + " " + resources + " >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        fontProgram.empty() ? "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
                            : "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sans /FirstChar 32 /LastChar 126 "
                              "/Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(fontObjects) + " 0 R >>",
    };
    if (withImage) {
        const std::string red = std::string("\xFF\x00\x00", 3);
        std::string pixels;
        for (int i = 0; i < 8; ++i) pixels += red;
        const std::string mask("\xFF\xFF\x00\x00\xFF\xFF\x00\x00", 8);
        objects.push_back("<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                          "/SMask 7 0 R /Length 24 >>\nstream\n" + pixels + "\nendstream");
        objects.push_back("<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                          "/Length 8 >>\nstream\n" + mask + "\nendstream");
    }
    if (!jpeg.empty())
        objects.push_back("<< /Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                          "/Filter /" + jpegFilter + " /Length " + std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
    if (!fontProgram.empty()) {
        objects.push_back("<< /Type /FontDescriptor /FontName /ABCDEF+Sans /Flags 32 /FontBBox [0 -200 1000 900] "
                          "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                          std::to_string(fontObjects + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(fontProgram.size()) + " >>\nstream\n" + fontProgram +
                          "\nendstream");
    }
    objects.insert(objects.end(), extra.begin(), extra.end());
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The page recorded and played back into a PDF of our own; warnings of the recording go
// to warnings when given.
std::string Rerender(const std::string& source, const TempDir& dir, WarningSink* warnings = nullptr) {
    EnginePdf pdf(source);
    const EnhMetaFilePtr picture = MetafileFromBytes(pdf.CapturePage(0, warnings, source));
    EXPECT_NE(picture, nullptr);
    const std::string out = (dir.path() / "ours.pdf").string();
    TestDocument document(out);
    const PdfPageSize size = pdf.pageSize(0);
    PdfPage& page = document.AddPage(size.width, size.height);
    if (picture) document.Play(page, *picture);
    document.Close();
    return out;
}

// How well the inked pixels of the two pages agree (F1 of ink over ink).
double InkAgreement(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    std::size_t both = 0, total = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const bool ia = a.Inked(x, y), ib = b.Inked(x, y);
            both += ia && ib;
            total += ia + ib;
        }
    return total == 0 ? 1.0 : 2.0 * double(both) / double(total);
}

TEST(PageRecorder, RecordedPagesLookLikeTheirPdf) {
    struct Case {
        const char* name;
        std::string content;
        bool image = false;
        const char* text = nullptr;  // what pdftotext must find on our page
        double agreement = 0.9;
    } cases[] = {
        {"even-odd hole and curves",
         "0 0 1 rg 100 100 m 300 100 l 300 300 l 100 300 l h 150 150 m 250 150 l 250 250 l 150 250 l h f* "
         "1 0 0 rg 450 200 m 450 255 405 300 350 300 c 295 300 250 255 250 200 c 250 145 295 100 350 100 c "
         "405 100 450 145 450 200 c f"},
        {"dashed stroke", "0 0 0 RG 6 w [18 9] 0 d 50 500 m 550 500 l S 0 J [] 0 d 2 w 50 400 m 300 450 l 550 400 l S"},
        {"clip", "q 100 300 200 100 re W n 0 0.5 0 rg 50 250 400 300 re f Q 0 0 0 rg 400 100 50 50 re f"},
        {"kerning and justified spacing",
         "BT /F1 28 Tf 40 450 Td 12 Tw [(Hello) -400 (W) 120 (orld) ( spaced out)] TJ ET", false, "HelloWorldspacedout", 0.7},
        {"rotated text", "BT /F1 30 Tf 0 1 -1 0 150 150 Tm (Rotated text) Tj ET "
                         "BT /F1 20 Tf 0.7071 0.7071 -0.7071 0.7071 300 150 Tm (Slanted) Tj ET", false, "Rotatedtext", 0.7},
        {"image with a soft mask", "q 400 0 0 200 100 200 cm /Im1 Do Q", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.Write("source.pdf", MakePdf(c.content, c.image));
        const std::string ours = Rerender(source, dir);
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(ours)).status, 0);
        const Raster expected = RasterisePage(source, dir.path().string(), 36, false);
        const Raster actual = RasterisePage(ours, dir.path().string(), 36, false);
        EXPECT_GT(InkAgreement(expected, actual), c.agreement);
        if (c.text != nullptr) {
            const std::string text = WithoutSpaces(RunCommand("pdftotext " + Quote(ours) + " -").output);
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
        if (c.image) {
            // Left half red, right half left out by the mask.
            const Raster colour = RasterisePage(ours, dir.path().string(), 36, true);
            const unsigned char* left = colour.At(colour.width * 200 / 600, colour.height * 300 / 600);
            const unsigned char* right = colour.At(colour.width * 400 / 600, colour.height * 300 / 600);
            EXPECT_GT(left[0], 200);
            EXPECT_LT(left[1], 60);
            EXPECT_GT(right[1], 200);
        }
    }
}

// A JPEG picture reaches our page as the same JPEG, not decoded and compressed again.
TEST(PageRecorder, JpegPicturesPassThrough) {
    std::ifstream in(std::string(VANTREL_TEST_DOCUMENTS) + "/two-colours.jpg", std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(jpeg.size(), 100u);
    TempDir dir;
    const std::string source = dir.Write("source.pdf", MakePdf("q 320 0 0 160 100 200 cm /Im2 Do Q", false, jpeg));
    const std::string ours = Rerender(source, dir);
    const std::string images = RunCommand("pdfimages -list " + Quote(ours)).output;
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
    EXPECT_NE(images.find(std::to_string(jpeg.size()) + "B"), std::string::npos) << images;  // the same bytes
    const Raster expected = RasterisePage(source, dir.path().string(), 36, false);
    const Raster actual = RasterisePage(ours, dir.path().string(), 36, false);
    EXPECT_GT(InkAgreement(expected, actual), 0.9);
}

// A font program embedded in the PDF comes along with the page: its glyphs are drawn as
// they are, from a subset of it embedded in ours, and read back as the PDF's text. A
// program that cannot be read is reported and its text drawn with an installed face.
TEST(PageRecorder, EmbeddedFontProgramsComeAlongOrAreReplaced) {
    const std::string sans = TestFontLibrary().MetricCompatible("Arial", false, false);
    ASSERT_FALSE(sans.empty());
    std::ifstream in(sans, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(program.size(), 1000u);
    struct Case {
        const char* name;
        std::string program;
        bool carried;
    } cases[] = {
        {"a TrueType program", program, true},
        {"a damaged program", std::string(2000, '\x17'), false},
        {"a program cut short", program.substr(0, 600), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source =
            dir.Write("source.pdf", MakePdf("BT /F1 36 Tf 60 400 Td (Carried glyphs) Tj ET", false, "", c.program));
        WarningTally warnings;
        const std::string ours = Rerender(source, dir, &warnings);
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(ours)).status, 0);
        EXPECT_EQ(warnings.count(WarningKind::FontReplaced), c.carried ? 0u : 1u);
        EXPECT_EQ(WithoutSpaces(RunCommand("pdftotext " + Quote(ours) + " -").output), "Carriedglyphs");
        // Either way every font is embedded as a subset with its text.
        const std::string fonts = RunCommand("pdffonts " + Quote(ours)).output;
        EXPECT_TRUE(std::regex_search(fonts, std::regex("CID (TrueType|Type 0C) +Identity-H +yes yes yes"))) << fonts;
        if (c.carried) {
            const Raster expected = RasterisePage(source, dir.path().string(), 72, false);
            const Raster actual = RasterisePage(ours, dir.path().string(), 72, false);
            EXPECT_GT(InkAgreement(expected, actual), 0.97);
            // The subset holds the glyphs drawn, not the whole face.
            EXPECT_LT(std::filesystem::file_size(ours), program.size() / 4);
        }
    }
}

// The engine kerns by moving glyphs back a little: a kerned line stays one run, and so one
// text array on our page, drawn where the engine drew it.
TEST(PageRecorder, AKernedLineIsOneRun) {
    const std::string sans = TestFontLibrary().MetricCompatible("Arial", false, false);
    ASSERT_FALSE(sans.empty());
    std::ifstream in(sans, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), {});
    TempDir dir;
    const std::string source = dir.Write(
        "source.pdf", MakePdf("BT /F1 36 Tf 60 400 Td [(Car) 40 (ried) 120 (gly) -300 (phs)] TJ ET", false, "", program));
    const std::string ours = Rerender(source, dir, nullptr);
    const std::vector<std::string> ops = PageOperators(ours, 0);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.ends_with(" TJ"); }), 1)
        << ::testing::PrintToString(ops);
    EXPECT_EQ(WithoutSpaces(RunCommand("pdftotext " + Quote(ours) + " -").output), "Carriedglyphs");
    const Raster expected = RasterisePage(source, dir.path().string(), 72, false);
    const Raster actual = RasterisePage(ours, dir.path().string(), 72, false);
    EXPECT_GT(InkAgreement(expected, actual), 0.97);
}

// What the engine draws half-transparent stays so: a transparency group painted at an
// opacity (a watermark, as the engine exports one), and a shape filled at an opacity of its
// own. Checked in the pixels: blue at one half over white, black at one quarter; the
// group's text and picture at one half too.
TEST(PageRecorder, TransparencyReachesThePage) {
    const std::string form = "0 0 1 rg 100 100 300 300 re f 0 0 0 rg BT /F1 200 Tf 450 120 Td (l) Tj ET "
                             "q 60 0 0 60 20 20 cm BI /W 1 /H 1 /CS /RGB /BPC 8 ID " + std::string("\xFF\x00\x00", 3) +
                             "\nEI Q";
    const std::string source = MakePdf(
        "/GS1 gs /Fm1 Do /GS2 gs 0 0 0 rg 450 450 100 100 re f", false, "", "", "DCTDecode",
        "/ExtGState << /GS1 6 0 R /GS2 7 0 R >> /XObject << /Fm1 8 0 R >>",
        {"<< /Type /ExtGState /ca 0.5 /CA 0.5 >>", "<< /Type /ExtGState /ca 0.25 >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 600 600] /Group << /S /Transparency >> /Length " +
             std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"});
    TempDir dir;
    const std::string path = dir.Write("source.pdf", source);
    const std::string ours = Rerender(path, dir);
    for (const std::string& pdf : {path, ours}) {
        SCOPED_TRACE(pdf);
        const Raster page = RasterisePage(pdf, dir.path().string(), 72, true);
        ASSERT_EQ(page.width, 600);
        const unsigned char* group = page.At(250, 350);  // y from the top
        EXPECT_NEAR(group[0], 128, 3);
        EXPECT_NEAR(group[1], 128, 3);
        EXPECT_EQ(group[2], 255);
        const unsigned char* shape = page.At(500, 100);
        EXPECT_NEAR(shape[0], 191, 3);
        // The darkest pixel of the letter's stem.
        int darkest = 255;
        for (int y = 330; y < 470; ++y)
            for (int x = 440; x < 520; ++x) darkest = std::min<int>(darkest, page.At(x, y)[0]);
        EXPECT_NEAR(darkest, 128, 4);
        // The group's picture, red at one half.
        const unsigned char* picture = page.At(50, 550);
        EXPECT_EQ(picture[0], 255);
        EXPECT_NEAR(picture[1], 128, 3);
    }
}

// The engine's gradients (axial shadings) reach the page as shadings, not as bands of
// flat colour: the colours where the source has them, in a handful of operators. A
// gradient of two colours and one through three (a stitched function), each clipped.
TEST(PageRecorder, GradientsStayGradients) {
    const std::string source = MakePdf(
        "q 100 350 400 150 re W n /Sh1 sh Q q 100 100 400 150 re W n /Sh2 sh Q", false, "", "", "DCTDecode",
        "/Shading << /Sh1 6 0 R /Sh2 7 0 R >>",
        {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 500 0] /Extend [true true] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 500 0] /Extend [true true] "
         "/Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
         "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> "
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 1] /N 1 >>] >> >>"});
    TempDir dir;
    const std::string path = dir.Write("source.pdf", source);
    const std::string ours = Rerender(path, dir);
    const std::vector<std::string> ops = PageOperators(ours, 0);
    // One fill with a shading each, not bands of flat colour.
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op == "f" || op == "f*"; }), 2)
        << ::testing::PrintToString(ops);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.ends_with(" scn"); }), 2);
    const Raster expected = RasterisePage(path, dir.path().string(), 72, true);
    const Raster actual = RasterisePage(ours, dir.path().string(), 72, true);
    ASSERT_EQ(actual.width, expected.width);
    for (int x : {110, 200, 300, 400, 490})
        for (int y : {175, 425}) {  // from the top: the second gradient, then the first
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual.At(x, y)[c], expected.At(x, y)[c], 8);
        }
}

// When glyphs make one run: on the run's baseline, behind its end by no more than a kern,
// ahead of it by no more than a gap between words (points; a font of 11 points).
TEST(GlyphRuns, AGlyphContinuesARunWithinAKernOrAGap) {
    struct Case {
        double along, across;
        bool continues;
        const char* what;
    } cases[] = {
        {40.0, 0, true, "where the run ends"},
        {39.945, 0, true, "the engine's kern, 0.055 points back"},
        {40.0 - 2.0, 0, true, "a wide kern, 0.18 em back"},
        {40.0 - 2.5, 0, false, "further back: drawn over the glyph before"},
        {40.0 + 40.0, 0, true, "a gap between words"},
        {40.0 + 45.0, 0, false, "further ahead than 4 em"},
        {40.0, 0.04, true, "on the baseline, within rounding"},
        {40.0, -0.06, false, "off the baseline"},
    };
    for (const Case& c : cases) EXPECT_EQ(ContinuesRun(c.along, c.across, 40.0, 11.0), c.continues) << c.what;
}

// A Flate-compressed picture reaches our page with the same compressed bytes, not
// decompressed and compressed again.
TEST(PageRecorder, FlatePicturesPassThrough) {
    std::string pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) pixels += std::string{char(x * 16), char(y * 30), char(x < 8 ? 200 : 20)};
    uLongf size = compressBound(uLong(pixels.size()));
    std::string flate(size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(flate.data()), &size, reinterpret_cast<const Bytef*>(pixels.data()),
                        uLong(pixels.size()), 1),
              Z_OK);
    flate.resize(size);
    TempDir dir;
    const std::string source =
        dir.Write("source.pdf", MakePdf("q 320 0 0 160 100 200 cm /Im2 Do Q", false, flate, "", "FlateDecode"));
    const std::string ours = Rerender(source, dir);
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(ours)).status, 0);
    const std::string images = RunCommand("pdfimages -list " + Quote(ours)).output;
    EXPECT_NE(images.find(" " + std::to_string(flate.size()) + "B "), std::string::npos) << images;  // the same bytes
    const Raster expected = RasterisePage(source, dir.path().string(), 36, true);
    const Raster actual = RasterisePage(ours, dir.path().string(), 36, true);
    EXPECT_GT(InkAgreement(expected, actual), 0.95);
}

TEST(PageRecorder, UnreadablePdfIsAnError) {
    TempDir dir;
    EXPECT_THROW(EnginePdf(dir.Write("x.pdf", std::string("%PDF-1.4\ngarbage"))), PdfReadError);
    EXPECT_THROW(EnginePdf((dir.path() / "missing.pdf").string()), PdfReadError);
}

}  // namespace
