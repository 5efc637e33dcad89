/*
 * Draws pages, images and text into PDFs and checks the finished files from outside. The fixture
 * owns a temporary folder and one open document; a test draws on its pages, closes it, and then
 * reads the file back as content operators, through PoDoFo, or with pdftotext, pdfinfo and qpdf.
 * Closing has to come before reading, since that is what completes the file. The scratch tests
 * instead write through a std::ostream and read the same object back by offset. The last tests
 * provoke output failures and check the error that reaches the caller.
 */
#include "dib_image.h"
#include "scratch_output.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "pending_output.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>
#include <podofo/podofo.h>

#include <algorithm>

using namespace vantrel;

namespace {

class PdfDocumentTest : public ::testing::Test {
protected:
    // The order of these members matters: path is built from dir, and document opens path.
    // Destruction runs the other way, so the document is gone before its folder is.
    TempDir dir;
    std::string path = (dir.path() / "out.pdf").string();
    TestDocument document{path};

    // Ends the drawing: the document is closed first so that the file is complete, and the
    // operators returned are those of the first page.
    std::vector<std::string> Finish() {
        document.Close();
        return PageOperators(path, 0);
    }
    // A run of one face's glyphs along a baseline, 12 points apart.
    GlyphRun Glyphs(const std::string& text, double x, double y) {
        GlyphRun run;
        run.faces = {document.fonts().Choose("Arial", false, false).choice.file};
        run.size = 17;
        // One glyph per byte, so the text must be ASCII; a UTF-8 sequence would be split into
        // separate glyphs. "Page1" at x = 50 puts its glyphs at 50, 62, 74, 86 and 98.
        for (std::size_t i = 0; i < text.size(); ++i)
            run.glyphs.push_back(GlyphRun::Glyph{char32_t(text[i]), x + 12.0 * double(i), y, 0, {}, {}});
        return run;
    }
};

TEST_F(PdfDocumentTest, PagesComeOutInTheOrderMade) {
    // Widths and heights differ from page to page (heights are 601, 602 and 603), so swapped pages
    // show in the media boxes as well as in the text.
    const double widths[] = {300, 400, 500};
    for (int page = 1; page <= 3; ++page) {
        PdfPage& p = document.AddPage(widths[page - 1], 600 + page);
        EXPECT_EQ(p.index(), page - 1);
        p.DrawGlyphs(Glyphs("Page" + std::to_string(page), 50, 100));
    }
    EXPECT_EQ(document.document().pageCount(), 3);
    document.Close();
    EXPECT_EQ(FileHead(path, 8), "%PDF-1.6");
    PoDoFo::PdfMemDocument pdf(path.c_str());
    ASSERT_EQ(pdf.GetPageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pdf.GetPage(i)->GetMediaBox().GetWidth(), widths[i]);
        EXPECT_EQ(pdf.GetPage(i)->GetMediaBox().GetHeight(), 601 + i);
    }
    const CommandResult text = RunCommand("pdftotext " + Quote(path) + " -");
    ASSERT_EQ(text.status, 0) << text.output;
    // The wide glyph spacing may make pdftotext insert blanks inside a word, so whitespace is
    // removed before searching.
    const std::string compact = WithoutSpaces(text.output);
    const auto p1 = compact.find("Page1"), p2 = compact.find("Page2"), p3 = compact.find("Page3");
    // p2 needs no check of its own: if "Page2" were missing, p2 would be npos, the largest value,
    // and the comparison with p3 would fail.
    ASSERT_NE(p1, std::string::npos) << text.output;
    ASSERT_NE(p3, std::string::npos) << text.output;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    const CommandResult check = RunCommand("qpdf --check " + Quote(path));
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(PdfDocumentTest, PathsTheirStylesAndTheYFlip) {
    PdfPage& page = document.AddPage(595, 842);
    PagePath line;
    line.MoveTo(10, 20);
    line.LineTo(30, 40);
    StrokeStyle red;
    // Colours keep red in the low byte, so 0x0000FF is written as "1 0 0 RG" and 0xFF0000, the
    // blue below, as "0 0 1 rg".
    red.color = 0x0000FF;
    red.width = 2;
    red.cap = LineCap::Butt;
    red.dashes = {3, 1};
    page.PaintPath(line, &red, nullptr, false);
    PagePath triangle;
    triangle.MoveTo(10, 10);
    triangle.LineTo(50, 90);
    triangle.LineTo(90, 10);
    triangle.Close();
    FillStyle blue;
    blue.color = 0xFF0000;
    // The last argument picks the fill rule: true gives even-odd, "f*", while the next call's
    // false gives "B", stroke and fill by nonzero winding.
    page.PaintPath(triangle, nullptr, &blue, true);
    page.PaintPath(triangle, &red, &blue, false);
    page.PaintPath(PagePath(), &red, &blue, false);  // nothing to paint
    EXPECT_EQ(page.paintCount(), 3u);
    const auto ops = Finish();
    // Finds the stroke of the line, which was painted first. The index must be at least 1 because
    // the operator before it is read too.
    const int stroke = FindOperator(ops, "1 0 0 RG");
    ASSERT_GE(stroke, 1) << ::testing::PrintToString(ops);
    EXPECT_EQ(ops[stroke - 1], "q");
    // y is flipped against the page height of 842: 20 becomes 822 and 40 becomes 802. "1 j", a
    // round join, comes from the style's default, as the test sets no join.
    const std::vector<std::string> styled = {"2 w", "0 J", "1 j", "[ 3 1 ] 0 d", "10 822 m", "30 802 l", "S", "Q"};
    EXPECT_EQ(std::vector<std::string>(ops.begin() + stroke + 1, ops.begin() + stroke + 9), styled);
    const int fill = FindOperator(ops, "0 0 1 rg");
    ASSERT_GE(fill, 0);
    const std::vector<std::string> filled = {"10 832 m", "50 752 l", "90 832 l", "h", "f*", "Q"};
    EXPECT_EQ(std::vector<std::string>(ops.begin() + fill + 1, ops.begin() + fill + 7), filled);
    EXPECT_GE(FindOperator(ops, "B"), 0);
    // An unmatched q or Q would let one path's colour, width or clip leak into what is drawn
    // later.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "q"), std::count(ops.begin(), ops.end(), "Q"));
}

TEST_F(PdfDocumentTest, TheClipHoldsUntilItChanges) {
    PdfPage& page = document.AddPage(200, 100);
    auto clip = std::make_shared<PagePath>();
    clip->MoveTo(0, 0);
    clip->LineTo(100, 0);
    clip->LineTo(100, 50);
    clip->Close();
    FillStyle black;
    PagePath box;
    box.MoveTo(0, 0);
    box.LineTo(200, 0);
    box.LineTo(200, 100);
    box.Close();
    page.SetClip(clip);
    page.PaintPath(box, nullptr, &black, false);
    page.PaintPath(box, nullptr, &black, false);  // the same clip: applied once
    page.SetClip(nullptr);
    page.PaintPath(box, nullptr, &black, false);
    page.SetClip(std::make_shared<PagePath>());  // an empty clip shows nothing
    page.PaintPath(box, nullptr, &black, false);
    const auto ops = Finish();
    int clips = 0;
    for (const std::string& op : ops) clips += op == "W*";
    // Four boxes but two clips: the first two share one, the third has none, and the empty clip
    // writes its own.
    EXPECT_EQ(clips, 2) << ::testing::PrintToString(ops);
    const int first = FindOperator(ops, "W*");
    // The clip path is closed, W* marks it as the clip, and n ends it without painting; without n
    // the path would not be finished.
    EXPECT_EQ(ops[first - 1], "h");
    EXPECT_EQ(ops[first + 1], "n");
    // "0 0 m" can come from the empty clip alone: on a page 100 high, the other paths start at (0,
    // 0), which flips to "0 100 m".
    EXPECT_GE(FindOperator(ops, "0 0 m"), 0) << "the empty clip is a clip of no area";
}

// Takes 0xRRGGBB, red in the high byte, unlike the path colours. Each pixel becomes four bytes, R,
// G, B and an opaque alpha, so 0xFF0000 gives 255, 0, 0, 255 and a 4 by 2 image holds 32 bytes.
DibImage Pixels(int width, int height, std::uint32_t rgb) {
    DibImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i)
        for (std::uint8_t c : {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), std::uint8_t(255)})
            image.rgba.push_back(c);
    return image;
}

TEST_F(PdfDocumentTest, ImagesPlainKeyedAndWithAlpha) {
    PdfPage& page = document.AddPage(400, 400);
    page.DrawImage(ImageBox{100, 50, 80, 40, {}}, Pixels(4, 2, 0xFF0000), std::nullopt, false);
    page.DrawImage(ImageBox{10, 10, 8, 4, {}}, Pixels(4, 2, 0xFF0000), RGB(255, 0, 0), false);
    // The pixels are opaque, yet asking for alpha must still produce a soft mask, which is counted
    // below.
    page.DrawImage(ImageBox{10, 10, 8, 4, {}}, Pixels(2, 2, 0x00FF00), std::nullopt, true);
    DibImage broken = Pixels(4, 2, 0);
    broken.rgba.resize(3);  // fewer pixels than its size says: left out
    page.DrawImage(ImageBox{0, 0, 10, 10, {}}, broken, std::nullopt, false);
    const auto ops = Finish();
    // Placed so that it covers (100, 50, 80, 40) in page space: PDF y = 400 - 50 - 40.
    const int cm = FindOperator(ops, "80 0 0 40 100 310 cm");
    ASSERT_GE(cm, 0) << ::testing::PrintToString(ops);
    int images = 0;
    for (const auto& op : ops)
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " Do") == 0) ++images;
    EXPECT_EQ(images, 3);
    PoDoFo::PdfMemDocument pdf(path.c_str());
    int keyed = 0, soft = 0;
    for (auto* object : pdf.GetObjects()) {
        // Numbers, arrays and other plain objects have no dictionary to ask, and PoDoFo throws
        // when asked for one.
        if (!object->IsDictionary()) continue;
        if (object->GetDictionary().HasKey("Mask")) {
            const auto& mask = object->GetDictionary().GetKey("Mask")->GetArray();
            // A colour key is a low and a high bound for each of three channels, six numbers in
            // all. Index 0 is the low bound of red and index 2 that of green, so the key (255, 0,
            // 0) gives 255 and 0.
            ASSERT_EQ(mask.size(), 6u);
            EXPECT_EQ(mask[0].GetNumber(), 255);
            EXPECT_EQ(mask[2].GetNumber(), 0);
            ++keyed;
        }
        soft += object->GetDictionary().HasKey("SMask");
    }
    EXPECT_EQ(keyed, 1);
    EXPECT_EQ(soft, 1);
}

TEST_F(PdfDocumentTest, DocumentInformationKeepsEveryCharacter) {
    document.AddPage();
    DocumentInfo info;
    info.creator = "Vantrel tests";
    info.author = "Zoë Ångström";
    info.title = "Résumé — “draft” €";
    // Cyrillic is not in the single-byte encoding of PDF text strings, so this value survives only
    // if it is stored as Unicode.
    info.subject = "Привет мир";
    document.document().SetInfo(info);
    Finish();
    const CommandResult pdfinfo = RunCommand("pdfinfo " + Quote(path));
    ASSERT_EQ(pdfinfo.status, 0) << pdfinfo.output;
    EXPECT_NE(pdfinfo.output.find("Title:           Résumé — “draft” €"), std::string::npos) << pdfinfo.output;
    EXPECT_NE(pdfinfo.output.find("Author:          Zoë Ångström"), std::string::npos) << pdfinfo.output;
    EXPECT_NE(pdfinfo.output.find("Subject:         Привет мир"), std::string::npos) << pdfinfo.output;
    EXPECT_NE(pdfinfo.output.find("Creator:         Vantrel tests"), std::string::npos) << pdfinfo.output;
    EXPECT_NE(pdfinfo.output.find("Producer:        Vantrel"), std::string::npos) << pdfinfo.output;
    EXPECT_EQ(pdfinfo.output.find("ModDate"), std::string::npos) << pdfinfo.output;
    PoDoFo::PdfMemDocument pdf(path.c_str());
    const auto& dict = pdf.GetInfo()->GetObject()->GetDictionary();
    ASSERT_TRUE(dict.HasKey("Keywords"));  // written even when empty
    EXPECT_EQ(dict.GetKey("Keywords")->GetString().GetStringUtf8(), "");
}

// The PDF is held in memory up to a bound and goes to its file once past it, what was held
// first; writes after a seek back land where they should on both sides of the bound, and
// a file that refuses the bytes fails the stream.
// The scratch a PDF is made in: held in memory up to its bound, past it in an enciphered
// file; read back the same either way, seeks back included.
TEST(ScratchOutput, HeldUpToItsBoundThenInItsFile) {
    struct Step {
        long seekTo;  // -1: write where the last write ended
        const char* text;
    };
    // The last case fills the bound of 6 exactly, overwrites "cdef" in place, and then "Q" is the
    // seventh byte, which moves the data to the file. Overwriting alone does not lengthen the
    // scratch.
    const struct {
        const char* name;
        std::size_t bound;
        std::vector<Step> steps;
        bool held;
        const char* result;
    } cases[] = {
        {"within the bound", 16, {{-1, "abc"}, {-1, "def"}, {1, "X"}}, true, "aXcdef"},
        {"past the bound", 4, {{-1, "abc"}, {-1, "defg"}}, false, "abcdefg"},
        {"a seek back after", 4, {{-1, "abcdef"}, {2, "ZZ"}}, false, "abZZef"},
        {"a seek back, then past", 6, {{-1, "abcdef"}, {2, "XYZW"}, {-1, "Q"}}, false, "abXYZWQ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchOutput scratch(c.bound);
        std::ostream out(&scratch);
        for (const Step& step : c.steps) {
            if (step.seekTo >= 0) out.seekp(step.seekTo);
            out << step.text;
        }
        out.flush();
        EXPECT_TRUE(out);
        EXPECT_EQ(scratch.held(), c.held);
        // size() is the length of the content, not the write position: after "X" in the first case
        // the position is 2, but six bytes must come back.
        std::string back(std::size_t(scratch.size()), '\0');
        EXPECT_EQ(scratch.Read(0, back.data(), back.size()), back.size());
        EXPECT_EQ(back, c.result);
        // From the middle, across the 16-byte blocks of the cipher.
        std::string tail(3, '\0');
        EXPECT_EQ(scratch.Read(2, tail.data(), tail.size()), 3u);
        EXPECT_EQ(tail, std::string(c.result).substr(2, 3));
    }
    // Long enough to cross many cipher blocks and the gathering of writes.
    ScratchOutput large(1000);
    std::ostream out(&large);
    std::string written;
    // A period of 23 shares no factor with the 16-byte cipher block, so neighbouring blocks differ
    // and a misplaced one is noticed.
    for (int i = 0; i < 300000; ++i) written += char('a' + i % 23);
    for (std::size_t at = 0; at < written.size(); at += 777) out << written.substr(at, 777);
    out.flush();
    std::string back(written.size(), '\0');
    ASSERT_EQ(large.Read(0, back.data(), back.size()), back.size());
    EXPECT_EQ(back, written);
    std::string middle(5000, '\0');
    // 123457 is 7716 blocks of 16 plus one byte, so the read starts inside a block.
    ASSERT_EQ(large.Read(123457, middle.data(), middle.size()), middle.size());
    EXPECT_EQ(middle, written.substr(123457, 5000));
}

// A full disk while the scratch is in its file shows as a failed stream and on the scratch.
TEST(ScratchOutput, FailedWriteIsSeen) {
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. It is
    // ignored before the limit drops, so that the write fails with an error instead.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering just the soft limit lets it be raised again without privileges. 4 MiB is then
    // written against 64 KiB.
    small.rlim_cur = 1 << 16;
    setrlimit(RLIMIT_FSIZE, &small);
    ScratchOutput scratch(4);
    std::ostream out(&scratch);
    out << std::string(1 << 22, 'x');
    out.flush();
    // Restored before the expectations, so that the test program's own files are not limited, and
    // before the old signal handler returns.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(out);
    EXPECT_TRUE(scratch.failed());
}

TEST(PdfDocumentErrors, UnwritableOutputRaisesAnError) {
    try {
        TestDocument document("/nonexistent-folder/out.pdf");
        ADD_FAILURE() << "no error";
    } catch (const OutputError& error) {
        EXPECT_STREQ(error.what(), "cannot write /nonexistent-folder/out.pdf: no such file or directory");
    }
}

// A full disk found while the pages are written or when the document closes is one of our
// errors, naming the output as the user knows it; the PDF library's own never gets out.
TEST(PdfDocumentErrors, FullDiskIsAnOutputErrorNamingTheOutput) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    FontChoice fonts(TestFontLibrary());
    try {
        // The name given in the options, not the path opened, must appear in the message.
        PdfDocument document("/dev/full", PdfDocument::Options{"report.pdf", false, {}, {}, 0, {}}, fonts, nullptr);
        StampSettings stamps;
        stamps.header = std::string(2000, 'x');
        stamps.watermark = "draft";
        // The failure may surface in any of these calls or in Close, depending on when buffered
        // bytes reach the device, so they all stand inside the try.
        for (int i = 0; i < 50; ++i) document.AddPage(600, 800, "test").Stamp(stamps, "test");
        document.Close();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Output);
        // rfind with position 0 is a test for a prefix; the system's reason after it is left open.
        EXPECT_EQ(std::string(error.what()).rfind("cannot write report.pdf: ", 0), 0u) << error.what();
    }
}

}  // namespace
