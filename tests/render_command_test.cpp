/*
 * Runs the render command from its arguments to the finished PDF and judges the result from
 * outside: by exit status, by error text, and by reading the PDF back with qpdf, pdfinfo, a
 * rasteriser and the page's operators. Each test has a temporary directory of its own. Within a
 * test the calls share that directory, so an output left by one call is there for the next, and
 * some checks depend on it.
 */
#include "command_runner.h"
#include "emf_builder.h"
#include "pdf_inspection.h"
#include "commands.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace vantrel;

namespace {

// Share of pixels that are not near white in a grey rendering of the page at 20 dpi.
double InkCoverage(const std::string& pdf, const TempDir& dir) {
    const Raster r = RasterisePage(pdf, dir.path().string(), 20, false);
    // An empty raster counts as no ink; dividing by its zero size would give NaN instead of a
    // share.
    if (r.pixels.empty()) return 0;
    std::size_t ink = 0;
    // Each comparison adds 0 or 1, so a pale grey of 200 or more counts as paper.
    for (unsigned char p : r.pixels) ink += p < 200;
    return double(ink) / double(r.pixels.size());
}

// A file may be refused only if it lies under a malformed directory. Such a file may also render,
// and its PDF then has to pass the same checks as the others.
TEST(RenderCommand, EveryCorpusMetafileRendersToACleanPdf) {
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"emf", "wmf", "gzip"})
        for (const auto& f : CorpusFiles(sub)) files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    TempDir dir;
    for (const auto& file : files) {
        // The whole file name is kept, extension included, so x.emf and x.wmf become x.emf.pdf and
        // x.wmf.pdf and do not collide.
        const std::string out = (dir.path() / (file.filename().string() + ".pdf")).string();
        std::string errors;
        const int status = Render({file.string(), "-o", out}, &errors);
        const bool malformed = file.string().find("/malformed/") != std::string::npos;
        if (status != 0) {
            EXPECT_TRUE(malformed) << file << ": " << errors;
            EXPECT_FALSE(std::filesystem::exists(out)) << file;
            continue;
        }
        // qpdf exits with a non-zero status for warnings as well as errors, so a file it can
        // merely repair fails here too.
        const CommandResult check = RunCommand("qpdf --check " + Quote(out));
        EXPECT_EQ(check.status, 0) << file << "\n" << check.output;
        const CommandResult raster = RunCommand("pdftoppm -r 10 -singlefile " + Quote(out) + " " + Quote(out + "-r"));
        EXPECT_EQ(raster.output.find("Error"), std::string::npos) << file << "\n" << raster.output;
        const auto ops = PageOperators(out, 0);
        // q and Q take no operands, so comparing whole strings is enough to count them on the
        // first page.
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "q"), std::count(ops.begin(), ops.end(), "Q")) << file;
    }
}

TEST(RenderCommand, ShapesLandWhereThePictureHasThem) {
    const auto clock = CorpusDir() / "wmf" / "metafilereader-ImageMagick_clock.wmf";
    const auto santa = CorpusDir() / "wmf" / "poi-santa.wmf";
    const auto fulltest = CorpusDir() / "wmf" / "wmf2svg-fulltest.wmf";
    // The clock stands for the whole corpus: if it is there, the other two pictures are expected
    // as well.
    if (!std::filesystem::exists(clock)) GTEST_SKIP() << "no corpus";
    TempDir dir;
    const std::string out = (dir.path() / "two.pdf").string();
    ASSERT_EQ(Render({clock.string(), santa.string(), "-o", out}), 0);
    // Both pictures are mostly drawn: a misplaced mapping leaves their pages nearly white.
    EXPECT_GT(InkCoverage(out, dir), 0.3);
    // pdfinfo pads its labels into columns, so the run of spaces in the expected text matters.
    const CommandResult info = RunCommand("pdfinfo " + Quote(out));
    EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
    // A placeable picture that sets a viewport of its own still lands on its page.
    const std::string full = (dir.path() / "full.pdf").string();
    ASSERT_EQ(Render({fulltest.string(), "-o", full}), 0);
    EXPECT_GT(InkCoverage(full, dir), 0.03);

    // A hand-made picture: a filled square in the top-left quarter of a 2 x 2 inch frame.
    EmfBuilder builder;
    // The frame is in hundredths of a millimetre: 5080 is 50.8 mm, two inches, which makes the
    // page 144 points wide.
    builder.writer().SetFrame(RECTL{0, 0, 5080, 5080});
    // 254 mm is ten inches, so 720 pixels across it give 72 pixels an inch.
    builder.writer().SetDevice(SIZEL{720, 720}, SIZEL{254, 254});  // one pixel is one point
    builder.Handles(2)
        .Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0, 0})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SETMAPMODE, {MM_ANISOTROPIC})
        .Record(EMR_SETWINDOWEXTEX, {1000, 1000})
        .Record(EMR_SETVIEWPORTEXTEX, {192, 192})
        .Record(EMR_RECTANGLE, {0, 0, 500, 500});
    const std::string square = dir.Write("square.emf", builder.Build());
    const std::string squarePdf = (dir.path() / "square.pdf").string();
    ASSERT_EQ(Render({square, "-o", squarePdf}), 0);
    const auto ops = PageOperators(squarePdf, 0);
    // 500 logical units are 96 device pixels, 96 points, from the top-left corner of a 144-point page.
    EXPECT_GE(FindOperator(ops, "0 144 m"), 0) << ::testing::PrintToString(ops);
    EXPECT_GE(FindOperator(ops, "96 144 l"), 0) << ::testing::PrintToString(ops);
    // The window maps 1000 units to 192 pixels, so 500 become 96. PDF's y axis runs upwards, which
    // puts the lower edge at 144 - 96 = 48.
    EXPECT_GE(FindOperator(ops, "96 48 l"), 0);
}

// Status 2 stands for a command line that makes no sense, status 1 for a run that could not be
// carried out. The order matters: the output must not exist until the first successful call, and
// must exist for the call after it.
TEST(RenderCommand, OptionsErrorsAndSecurity) {
    TempDir dir;
    EmfBuilder builder;
    const std::string input = dir.Write("in.emf", builder.Record(EMR_RECTANGLE, {0, 0, 10, 10}).Build());
    const std::string out = (dir.path() / "out.pdf").string();
    std::string errors;
    EXPECT_EQ(Render({input}, &errors), 2);
    EXPECT_EQ(Render({input, "-o", out, "--encrypt", "56"}, &errors), 2);
    EXPECT_EQ(Render({input, "-o", out, "--allow", "print"}, &errors), 2);  // no encryption asked for
    EXPECT_NE(errors.find("--encrypt"), std::string::npos);

    // An input that cannot be loaded is named, and no PDF is left.
    const std::string text = dir.Write("notes.txt", std::string("hello"));
    // The first input is good, yet one bad input fails the whole run, and not even a PDF of the
    // good one is left.
    EXPECT_EQ(Render({input, text, "-o", out}, &errors), 1);
    EXPECT_NE(errors.find("notes.txt is not a metafile"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(out));

    ASSERT_EQ(Render({input, "-o", out, "--title", "Résumé", "--header", "Page ~page NO~"}), 0);
    EXPECT_EQ(Render({input, "-o", out}, &errors), 1);  // exists: needs --force
    EXPECT_NE(errors.find("--force"), std::string::npos);

    // The file ends in a newline, but the PDF is opened below with s3cret alone: the line end is
    // not part of the password.
    const std::string password = dir.Write("pw.txt", std::string("s3cret\n"));
    ASSERT_EQ(Render({input, "-o", out, "--force", "--encrypt", "40", "--allow", "print,copy", "--user-password-file",
                      password}, &errors), 0) << errors;
    EXPECT_EQ(FileHead(out, 8), "%PDF-1.3");
    const std::string json = RunCommand("qpdf --json --json-key=encrypt --password=s3cret " + Quote(out)).output;
    EXPECT_NE(json.find("\"printlow\": true"), std::string::npos) << json;
    // Only print and copy were allowed, so a right that was not listed has to come out as denied.
    EXPECT_NE(json.find("\"modifyother\": false"), std::string::npos) << json;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out_0.pdf"));  // the temporary file is gone
}

}  // namespace
