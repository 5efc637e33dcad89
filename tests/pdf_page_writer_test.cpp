/*
 * Draws pages through a PdfPageWriter into a temporary PDF, then reads the finished file back and
 * compares its drawing operators, page boxes, text and information with worked-out values. Tests
 * in the fixture share one writer and one path: they create the document and a page, draw, and
 * close both before looking at the file. Results are judged from outside the writer, through
 * PoDoFo and the pdftotext, pdfinfo and qpdf programs. Expected coordinates are in PDF space, with
 * y counted from the bottom of the page, while the drawing calls count it from the top.
 */
#include "pdf_inspection.h"
#include "pdf_page_writer.h"
#include "pending_output.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

namespace {

// The order of the members matters: path is built from dir and writer from path, and C++
// initialises them as declared. Destruction runs the other way, so the writer is gone before its
// folder object.
class PdfPageWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "out.pdf").string();
    PdfPageWriter writer{path};

    void OnePage(double width = 595, double height = 842) {
        writer.CreateDocument();
        writer.NewPage(0, width, height);
    }
    // Ends the page and closes the document before reading, because the operators come from the
    // file on disk. Call it once, after the last drawing call.
    std::vector<std::string> Finish() {
        writer.EndPage();
        writer.CloseDocument();
        return PageOperators(path, 0);
    }
};

TEST_F(PdfPageWriterTest, PagesMadeFromLastToFirstComeOutInReadingOrder) {
    writer.CreateDocument();
    const double widths[] = {300, 400, 500};  // page 3, then 2, then 1
    for (int page = 3; page >= 1; --page) {
        // Each page goes in at index 0 and pushes the earlier ones back, so page 3, made first,
        // ends up last. Its size is widths[2] = 500 by 603, which is what index 2 must show below
        // (601 + 2).
        writer.NewPage(0, widths[page - 1], 600 + page);
        writer.ChooseFontFace("Arial", 0, 0);
        const std::string text = "Page" + std::to_string(page);
        for (std::size_t i = 0; i < text.size(); ++i) writer.DrawGlyph(char16_t(text[i]), 50.0 + 12.0 * double(i), 100, 20);
        writer.EndPage();
    }
    writer.CloseDocument();
    EXPECT_EQ(FileHead(path, 8), "%PDF-1.6");
    PoDoFo::PdfMemDocument document(path.c_str());
    ASSERT_EQ(document.GetPageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(document.GetPage(i)->GetMediaBox().GetWidth(), widths[i]);
        EXPECT_EQ(document.GetPage(i)->GetMediaBox().GetHeight(), 601 + i);
    }
    const CommandResult text = RunCommand("pdftotext " + Quote(path) + " -");
    ASSERT_EQ(text.status, 0) << text.output;
    // The letters are placed one by one, 12 units apart, and text extraction may put gaps between
    // them, so spaces are dropped before the search.
    const std::string compact = WithoutSpaces(text.output);
    const auto p1 = compact.find("Page1"), p2 = compact.find("Page2"), p3 = compact.find("Page3");
    ASSERT_NE(p1, std::string::npos) << text.output;
    ASSERT_NE(p3, std::string::npos) << text.output;
    EXPECT_LT(p1, p2);
    // A missing Page2 needs no check of its own: npos is the largest value, so this comparison
    // would fail. A missing Page3 would pass it, hence the assertion above.
    EXPECT_LT(p2, p3);
    const CommandResult check = RunCommand("qpdf --check " + Quote(path));
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(PdfPageWriterTest, ColoursLinesAndTheYFlip) {
    OnePage(595, 842);
    // A COLORREF keeps red in its lowest byte and blue in its third, so 0x0000FF must come out as
    // 1 0 0.
    const COLORREF red = 0x0000FF;
    writer.SetPenColor(&red);
    writer.DrawLine(10, 20, 30, 40);
    // Set after the line is drawn, so the segment keeps its unscaled coordinates: y 20 becomes 842
    // - 20 = 822, and 40 becomes 802. The width that follows is scaled: 2 * 0.5 gives "1 w".
    writer.regionScale = 0.5;
    writer.SetLineWidth(2);
    const auto ops = Finish();
    const int fill = FindOperator(ops, "1 0 0 rg");
    ASSERT_GE(fill, 0);
    // The line writes the pen colour again, as fill and stroke colour, before the segment.
    const int again = FindOperator(ops, "1 0 0 rg", fill + 1);
    ASSERT_GT(again, fill);
    EXPECT_EQ(ops[again + 1], "1 0 0 RG");
    EXPECT_EQ(ops[again + 2], "10 822 m");
    EXPECT_EQ(ops[again + 3], "30 802 l");
    EXPECT_EQ(ops[again + 4], "S");
    EXPECT_GE(FindOperator(ops, "1 w"), 0);
}

TEST_F(PdfPageWriterTest, PolygonsAndPolylines) {
    OnePage(200, 100);
    const COLORREF blue = 0xFF0000;
    writer.SetBrushColor(&blue);
    const double xs[] = {10, 50, 90, 130, 170}, ys[] = {10, 90, 10, 90, 10};
    writer.FillPolygon(xs, ys, 3);
    // Two points enclose no area: the colour is still set between q and Q, but no path may be
    // written.
    writer.FillPolygon(xs, ys, 2);
    writer.StrokePolyline(xs, ys, 5);
    const auto ops = Finish();
    // Three points: q, the brush colour, m, l, l, h, f, S, Q.
    int q = FindOperator(ops, "q");
    ASSERT_GE(q, 0);
    const std::vector<std::string> triangle = {"q", "0 0 1 rg", "10 90 m", "50 10 l", "90 90 l", "h", "f", "S", "Q"};
    EXPECT_EQ(std::vector<std::string>(ops.begin() + q, ops.begin() + q + 9), triangle);
    // Two points: q, the colour and Q only.
    EXPECT_EQ(std::vector<std::string>(ops.begin() + q + 9, ops.begin() + q + 12),
              (std::vector<std::string>{"q", "0 0 1 rg", "Q"}));
    // Five points: four separate segments.
    int segments = 0;
    // Counting starts after the nine operators of the triangle and the three of the two-point
    // call.
    for (int i = q + 12; i < static_cast<int>(ops.size()); ++i)
        if (ops[i] == "S") ++segments;
    EXPECT_EQ(segments, 4);
}

TEST_F(PdfPageWriterTest, ClippingToTheRegion) {
    OnePage(595, 842);
    writer.regionOriginX = 20;
    writer.regionOriginY = 30;
    writer.regionScale = 2.0;
    writer.regionWidth = 100;
    writer.regionHeight = 50;
    writer.ClipToRegion();
    const auto ops = Finish();
    // The origin is scaled but the size is not: x = 20 * 2 = 40, and y = 842 - 30 * 2 - 50 = 732,
    // the lower edge of the region.
    const int re = FindOperator(ops, "40 732 100 50 re");
    ASSERT_GE(re, 0);
    EXPECT_EQ(ops[re + 1], "W");
    EXPECT_EQ(ops[re + 2], "n");
}

TEST_F(PdfPageWriterTest, ImagesPlainKeyedAndMissing) {
    OnePage(400, 400);
    const std::string png = dir.Write("dot.png", SolidPng(4, 2, 255, 0, 0));
    writer.DrawImageFile(100, 50, 80, 40, (dir.path() / "missing.png").c_str());
    // A correct PNG signature with only two bytes after it, so the file looks like a PNG but
    // cannot be decoded.
    const std::string damaged = dir.Write("damaged.png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2});
    EXPECT_NO_THROW(writer.DrawImageFile(100, 50, 80, 40, damaged.c_str()));  // left out, page goes on
    writer.DrawImageFile(100, 50, 80, 40, png.c_str());
    writer.DrawImageFileKeyed(10, 10, 8, 4, png.c_str(), RGB(255, 0, 0));
    const auto ops = Finish();
    // Placed so that it covers (100, 50, 80, 40) in page space: PDF y = 400 - 50 - 40.
    const int cm = FindOperator(ops, "80 0 0 40 100 310 cm");
    ASSERT_GE(cm, 0) << ::testing::PrintToString(ops);
    // The image must be painted directly after its matrix, or the matrix would not be shown to
    // belong to it.
    EXPECT_EQ(FindOperator(ops, "Do", cm), cm + 1);
    int images = 0;
    for (const auto& op : ops)
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " Do") == 0) ++images;
    EXPECT_EQ(images, 2);  // the missing and the damaged file drew nothing
    PoDoFo::PdfMemDocument document(path.c_str());
    int masked = 0;
    for (auto* object : document.GetObjects()) {
        if (object->IsDictionary() && object->GetDictionary().HasKey("Mask")) {
            // A colour-key mask holds a lowest and a highest value for each of red, green and
            // blue. Index 0 is therefore the red minimum, 255, and index 2 the green minimum, 0,
            // matching the key RGB(255, 0, 0). Only the keyed image may have such an entry.
            const auto& mask = object->GetDictionary().GetKey("Mask")->GetArray();
            ASSERT_EQ(mask.size(), 6u);
            EXPECT_EQ(mask[0].GetNumber(), 255);
            EXPECT_EQ(mask[2].GetNumber(), 0);
            ++masked;
        }
    }
    EXPECT_EQ(masked, 1);
}

TEST_F(PdfPageWriterTest, DocumentInformationKeepsEveryCharacter) {
    OnePage();
    // The arguments run creator, author, title, subject, keywords. Cyrillic lies outside the
    // single-byte PDF text encoding, so the subject shows that Unicode strings are written.
    writer.SetDocumentInfo("Vantrel tests", "Zoë Ångström", "Résumé — “draft” €", "Привет мир", "");
    Finish();
    const CommandResult info = RunCommand("pdfinfo " + Quote(path));
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("Title:           Résumé — “draft” €"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Author:          Zoë Ångström"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Subject:         Привет мир"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Creator:         Vantrel tests"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Producer:        Vantrel"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("ModDate"), std::string::npos) << info.output;
    PoDoFo::PdfMemDocument document(path.c_str());
    const auto& dict = document.GetInfo()->GetObject()->GetDictionary();
    ASSERT_TRUE(dict.HasKey("Keywords"));  // written even when empty
    EXPECT_EQ(dict.GetKey("Keywords")->GetString().GetStringUtf8(), "");
}

TEST(PdfPageWriterErrors, UnwritableOutputRaisesAnError) {
    // Built outside the try block: the constructor must accept the path, and the error has to come
    // from CreateDocument.
    PdfPageWriter writer("/nonexistent-folder/out.pdf");
    try {
        writer.CreateDocument();
        ADD_FAILURE() << "no error";
    } catch (const OutputError& error) {
        EXPECT_STREQ(error.what(), "cannot write /nonexistent-folder/out.pdf: no such file or directory");
    }
}

}  // namespace
