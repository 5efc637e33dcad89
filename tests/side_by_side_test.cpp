// Two jobs in one process at the same time give what each gives alone: nothing of one job
// (fonts, caches, cancel flags, warnings) is shared with the other but the installed fonts.
#include "conversion_job.h"
#include "output_sink.h"
#include "engine_options.h"
#include "metafile_document.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "test_files.h"
#include "word_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

using namespace vantrel;

namespace {

// The objects of a PDF, written out plainly by qpdf (object streams opened), without what
// differs from one run to the next by design: the time it was made and the file
// identifier made from it.
std::string Comparable(const std::string& path) {
    if (!std::filesystem::exists(path)) return "(nothing at " + path + ")";
    std::string text = RunCommand("qpdf --qdf --object-streams=disable --static-id " + Quote(path) + " -").output;
    static const std::regex date(R"(/(CreationDate|ModDate|M) *\([^)]*\))");
    static const std::regex id(R"(/ID *\[ *<[0-9A-Fa-f]*> *<[0-9A-Fa-f]*> *\])");
    text = std::regex_replace(text, date, "/$1 ()");
    return std::regex_replace(text, id, "/ID []");
}

// The metafiles of the corpus on the pages of one document, each with its own fonts.
void RenderAll(const std::vector<std::filesystem::path>& files, const std::string& output) {
    PdfDocument::Options options;
    options.clock = [] { return std::tm{}; };
    TestDocument pdf(output, options);
    for (const auto& file : files) {
        MetafileDocument document;
        document.LoadFromFile(file.string().c_str());
        const EnhMetaFile* picture = document.GetPageMetafile(0);
        if (picture == nullptr) continue;
        pdf.Play(pdf.AddPage(600, 800, file.filename().string()), *picture, file.filename().string());
    }
    pdf.Close();
}

TEST(SideBySide, TwoRendersOnTwoThreadsWriteWhatEachWritesAlone) {
    std::vector<std::filesystem::path> files = CorpusFiles("emf");
    const std::vector<std::filesystem::path> wmf = CorpusFiles("wmf");
    files.insert(files.end(), wmf.begin(), wmf.end());
    if (files.size() < 4) GTEST_SKIP() << "no metafile corpus";
    // Two different halves, so that the two threads draw different pictures at once.
    const std::vector<std::filesystem::path> first(files.begin(), files.begin() + files.size() / 2);
    const std::vector<std::filesystem::path> second(files.begin() + files.size() / 2, files.end());
    TempDir dir;
    const std::string alone1 = (dir.path() / "alone1.pdf").string(), alone2 = (dir.path() / "alone2.pdf").string();
    const std::string both1 = (dir.path() / "both1.pdf").string(), both2 = (dir.path() / "both2.pdf").string();
    RenderAll(first, alone1);
    RenderAll(second, alone2);
    std::thread a([&] { RenderAll(first, both1); });
    std::thread b([&] { RenderAll(second, both2); });
    a.join();
    b.join();
    EXPECT_EQ(Comparable(both1), Comparable(alone1));
    EXPECT_EQ(Comparable(both2), Comparable(alone2));
}

// Two engines, two jobs, two threads: the PDFs are those of one engine converting the
// documents one after the other.
TEST(SideBySide, TwoConversionsOnTwoThreadsWriteWhatEachWritesAlone) {
    const std::filesystem::path docs = CorpusDir() / "docx";
    const std::string input1 = (docs / "pandoc-links.docx").string();
    const std::string input2 = (docs / "poi-SampleDoc.doc").string();
    if (!std::filesystem::exists(input1) || !std::filesystem::exists(input2)) GTEST_SKIP() << "no document corpus";
    TempDir dir;
    std::atomic<bool> cancel{false};
    auto request = [&](const std::string& input) {
        ConversionRequest r;
        r.input = input;
        r.options.pdf.stamps.footer = "~page NO~ of ~page count~";  // stamped text goes through the fonts too
        return r;
    };
    // Each PDF into its file in the test's folder.
    auto run = [&](ConversionJob&& job, const std::string& input, const std::string& name) {
        FileOutput sink((dir.path() / name).string(), "", false);
        job.Run(request(input), sink, cancel, nullptr);
    };
    {
        WordClient engine(TestEngineOptions());
        run(ConversionJob(engine, TestFontLibrary(), nullptr), input1, "alone1.pdf");
        run(ConversionJob(engine, TestFontLibrary(), nullptr), input2, "alone2.pdf");
    }
    auto convert = [&](const std::string& input, const std::string& name, std::string& failure) {
        try {
            WordClient engine(TestEngineOptions());
            WarningTally warnings;
            run(ConversionJob(engine, TestFontLibrary(), &warnings), input, name);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    };
    std::string failure1, failure2;
    std::thread a([&] { convert(input1, "both1.pdf", failure1); });
    std::thread b([&] { convert(input2, "both2.pdf", failure2); });
    a.join();
    b.join();
    ASSERT_EQ(failure1, "");
    ASSERT_EQ(failure2, "");
    EXPECT_EQ(Comparable((dir.path() / "both1.pdf").string()), Comparable((dir.path() / "alone1.pdf").string()));
    EXPECT_EQ(Comparable((dir.path() / "both2.pdf").string()), Comparable((dir.path() / "alone2.pdf").string()));
}

}  // namespace
