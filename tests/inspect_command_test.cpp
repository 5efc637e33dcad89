/*
 * Tests the inspect command at two levels. Most cases call RunInspect in this process through
 * Inspect, which hands it two temporary streams and reads them back, so the report and the error
 * text can be checked apart. The last case starts the built program instead, to cover what only
 * the command line decides: help, unknown commands and exit status.
 */
#include "emf_builder.h"
#include "commands.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vantrel;

namespace {

struct Captured {
    int status = 0;
    std::string out;
    std::string err;
};

// The rewind is needed because writing left the position at the end, and C requires repositioning
// between writing and reading one stream. Appending by count keeps any zero bytes.
std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// Both streams are read before they are closed, since closing a tmpfile deletes it.
Captured Inspect(const std::vector<std::string>& files) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Captured c;
    c.status = RunInspect(files, out, err);
    c.out = ReadAll(out);
    c.err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return c;
}

// Runs the vantrel program itself; its exit status and what it printed.
CommandResult RunProgram(const std::string& arguments) { return RunCommand(std::string(VANTREL_BINARY) + " " + arguments); }

TEST(InspectCommand, ReportsFrameResolutionAndHistogram) {
    TempDir dir;
    EmfBuilder builder;
    // 1024 pixels over 320 mm is 1024 / 320 * 25.4 = 81.28, and 768 over 240 mm gives the same,
    // hence "81 x 81 dpi" below.
    builder.writer().SetDevice(SIZEL{1024, 768}, SIZEL{320, 240});
    builder.Record(EMR_POLYLINE16, {0, 0, -1, -1, 0}).Record(EMR_POLYLINE16, {0, 0, -1, -1, 0});
    const std::string path = dir.Write("page.emf", builder.Build());
    const Captured c = Inspect({path});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_NE(c.out.find("kind: 0x1 (EMF)"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("frame: 0 0 2000 1000"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("81 x 81 dpi"), std::string::npos) << c.out;
    // The two polylines plus the header and the end record.
    EXPECT_NE(c.out.find("records: 4"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("EMR_POLYLINE16               2"), std::string::npos) << c.out;
}

TEST(InspectCommand, FilesThatCannotBeLoadedGetOneLineEach) {
    TempDir dir;
    const std::string missing = (dir.path() / "missing.emf").string();
    const std::string text = dir.Write("notes.txt", std::string("hello"));
    auto damaged = EmfBuilder().Record(EMR_ELLIPSE, {0, 0, 1, 1}).Build(false);
    // A record head of two little-endian words, type 84 and size 0. A record's size includes these
    // 8 bytes, so 0 gives no way to reach a next record.
    damaged.insert(damaged.end(), {84, 0, 0, 0, 0, 0, 0, 0});
    const std::string broken = dir.Write("broken.emf", damaged);
    const Captured c = Inspect({missing, text, broken});
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find(missing + ": cannot be opened"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find(text + ": not a metafile"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find(broken + ": the record stream is damaged"), std::string::npos) << c.err;
    // Three bad files, three lines: one failure neither stops the run nor adds further text.
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 3);
}

TEST(InspectCommand, EveryCorpusMetafileLoadsWithoutCrashing) {
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"emf", "wmf", "gzip"})
        for (const auto& f : CorpusFiles(sub)) files.push_back(f);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const auto& file : files) {
        const Captured c = Inspect({file.string()});
        // Files under a malformed folder may load or fail; if they fail, only the form of the
        // message is checked.
        const bool malformed = file.string().find("/malformed/") != std::string::npos;
        if (!malformed) {
            EXPECT_EQ(c.status, 0) << file << "\n" << c.err;
            EXPECT_NE(c.out.find("EMR_EOF"), std::string::npos) << file;
        } else if (c.status != 0) {
            // A damaged file is reported in one plain line.
            EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << file << c.err;
        }
    }
}

// Status 2 stands for wrong usage (no command, an unknown one, inspect without a file), 1 for a
// file that cannot be read.
TEST(InspectCommand, ProgramExitStatusAndHelp) {
    EXPECT_EQ(RunProgram("").status, 2);
    const CommandResult help = RunProgram("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("inspect   show what metafiles hold"), std::string::npos) << help.output;
    const CommandResult inspectHelp = RunProgram("inspect --help");
    EXPECT_EQ(inspectHelp.status, 0);
    EXPECT_NE(inspectHelp.output.find("Usage: vantrel inspect FILE..."), std::string::npos) << inspectHelp.output;
    EXPECT_EQ(RunProgram("inspect").status, 2);
    EXPECT_EQ(RunProgram("frobnicate").status, 2);
    EXPECT_EQ(RunProgram("inspect /nonexistent/file.emf").status, 1);
    const CommandResult sample = RunProgram(std::string("inspect ") + VANTREL_SAMPLES + "/one-inch-square.wmf");
    EXPECT_EQ(sample.status, 0) << sample.output;
    // One inch is 25.4 mm, which is 2540 in the 0.01 mm units of an EMF frame.
    EXPECT_NE(sample.output.find("frame: 0 0 2540 2540"), std::string::npos) << sample.output;
}

}  // namespace
