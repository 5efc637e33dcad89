// Hostile and careless input: damaged objects, huge claims, unbalanced states, odd files
// and interrupted runs. Each case is a small file made here; the sanitizer build runs them
// all, so a memory error fails the test even where the output looks right.
#include "command_runner.h"
#include "emf_builder.h"
#include "enh_metafile.h"
#include "gzip_file.h"
#include "metafile_document.h"
#include "pdf_inspection.h"
#include "page_play.h"
#include "pending_output.h"
#include "private_folder.h"
#include "record_list.h"
#include "commands.h"
#include "resource_limits.h"
#include "test_files.h"
#include "wmf_builder.h"
#include "wmf_conversion.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>

using namespace vantrel;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

int CountOperator(const std::vector<std::string>& ops, const std::string& op) {
    return static_cast<int>(std::count(ops.begin(), ops.end(), op));
}

// A solid brush record: slot, style, colour, hatch.
EmfBuilder& Brush(EmfBuilder& b, int slot, int style, COLORREF color = 0x00FF00, int hatch = 0) {
    return b.Record(EMR_CREATEBRUSHINDIRECT, {slot, style, std::int32_t(color), hatch});
}

// Objects the playback DC holds stay valid whatever the records do to their handle slots.
TEST(HostileInput, ObjectsDeletedOrReplacedWhileSelected) {
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
    } cases[] = {
        {"hatched brush deleted, then colours change",
         [](EmfBuilder& b) {
             Brush(b, 1, 2 /* BS_HATCHED */, 0x0000FF, 3).Record(EMR_SELECTOBJECT, {1}).Record(EMR_DELETEOBJECT, {1});
             b.Record(EMR_SETBKCOLOR, {0x123456}).Record(EMR_SETTEXTCOLOR, {0x654321}).Record(EMR_SETBKMODE, {1});
         }},
        {"brush replaced in its slot",
         [](EmfBuilder& b) {
             Brush(b, 1, 2, 0x0000FF, 1).Record(EMR_SELECTOBJECT, {1});
             Brush(b, 1, 0, 0xFF0000).Record(EMR_SETBKCOLOR, {0x00FFFF}).Record(EMR_SETTEXTCOLOR, {0});
         }},
        {"saved brush deleted, then restored",
         [](EmfBuilder& b) {
             Brush(b, 1, 2).Record(EMR_SELECTOBJECT, {1}).Record(EMR_SAVEDC).Record(EMR_DELETEOBJECT, {1});
             b.Record(EMR_RESTOREDC, {-1}).Record(EMR_SETBKCOLOR, {0x00FFFF});
         }},
        {"pen and font deleted while selected",
         [](EmfBuilder& b) {
             b.Record(EMR_CREATEPEN, {2, 0, 3, 0, 0xFF}).Record(EMR_SELECTOBJECT, {2}).Record(EMR_DELETEOBJECT, {2});
             b.Record(EMR_POLYLINE16, {0, 0, 0, 0, 2, 0, 0x00100010});
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EmfBuilder builder;
        builder.Handles(4);
        c.records(builder);
        builder.Record(EMR_RECTANGLE, {1, 1, 20, 20});
        const std::string input = dir.Write("in.emf", builder.Build());
        const std::string out = (dir.path() / "out.pdf").string();
        std::string errors;
        EXPECT_EQ(Render({input, "-o", out, "--force"}, &errors), 0) << c.name << errors;
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(out)).status, 0) << c.name;
    }
}

// Every string that reaches the PDF library is valid UTF-8.
TEST(HostileInput, TextThatIsNotUtf8) {
    TempDir dir;
    EmfBuilder builder;
    const std::string input = dir.Write("in.emf", builder.Record(EMR_RECTANGLE, {0, 0, 10, 10}).Build());
    const std::string out = (dir.path() / "out.pdf").string();
    for (const char* option : {"--title", "--author", "--keywords", "--header", "--footer", "--watermark"}) {
        for (const char* text : {"\xff\xfe", "abc\xc3", "\xed\xa0\x80 surrogate", "\xc0\xaf overlong"}) {
            std::string errors;
            EXPECT_EQ(Render({input, "-o", out, "--force", option, text}, &errors), 2) << option;
            EXPECT_TRUE(Contains(errors, "not valid UTF-8")) << errors;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // A file name that is not UTF-8 reaches the page through ~filename~ with a replacement
    // character ("?" where no installed face has U+FFFD), and the rest of the line stays.
    EmfBuilder wide;
    wide.writer().SetFrame(RECTL{0, 0, 40000, 5000});  // room for the whole path
    const std::string odd = dir.Write("caf\xe9.emf", wide.Record(EMR_RECTANGLE, {0, 0, 10, 10}).Build());
    ASSERT_EQ(Render({odd, "-o", out, "--header", "~filename~", "--title", "Caf\xc3\xa9 \xe2\x82\xac"}), 0);
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(out)).status, 0);
    const std::string header = RunCommand("pdftotext " + Quote(out) + " -").output;
    EXPECT_TRUE(Contains(header, "caf\xef\xbf\xbd.emf") || Contains(header, "caf?.emf")) << header;
    EXPECT_TRUE(Contains(RunCommand("pdfinfo " + Quote(out)).output, "Caf\xc3\xa9 \xe2\x82\xac"));
}

// A WMF pattern brush that claims a huge bitmap it does not hold is refused at once.
TEST(HostileInput, HugeClaimsAreRefusedWithoutAllocating) {
    ByteWriter params;
    params.U16(3);  // BS_PATTERN: a Bitmap16 follows
    params.U16(0);
    for (int v : {0, 32767, 32767, 0 /* WidthBytes */}) params.I16(static_cast<std::int16_t>(v));
    params.U8(1);
    params.U8(32);
    params.U32(0);
    WmfBuilder wmf;
    wmf.Raw(0x0142 /* META_DIBCREATEPATTERNBRUSH */, params.bytes());
    const auto bytes = wmf.BuildPlaceable(0, 0, 100, 100, 1440);
    EXPECT_LE(bytes.size(), 80u);
    TempDir dir;
    const std::string path = dir.Write("pattern.wmf", bytes);
    const auto start = std::chrono::steady_clock::now();
    auto emf = WmfFileToEmf(path.c_str());
    ASSERT_NE(emf, nullptr);
    EXPECT_TRUE(ListRecords(emf.get()).OfType(EMR_CREATEDIBPATTERNBRUSHPT).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Bitmaps past the pixel limit are left out with a warning, quickly.
TEST(HostileInput, HugeRleBitmapsAreLeftOut) {
    EmfBuilder builder;
    for (int i = 0; i < 20; ++i) {
        ByteWriter w;
        for (int v : {0, 0, 0, 0}) w.I32(v);
        for (int v : {i * 10, 0, 0, 0, 8192, 8192}) w.I32(v);
        w.U32(80);       // offBmi
        w.U32(40 + 8);   // cbBmi: header and two colours
        w.U32(128);      // offBits
        w.U32(4);        // cbBits
        w.U32(0);        // DIB_RGB_COLORS
        w.U32(SRCCOPY);
        w.I32(10);
        w.I32(10);
        for (std::uint32_t v : {40u, 8192u, 8192u, 1u | (8u << 16), 1u /* BI_RLE8 */, 4u, 0u, 0u, 2u, 0u}) w.U32(v);
        w.U32(0x000000);
        w.U32(0xFFFFFF);
        for (int b : {0, 1, 0, 0}) w.U8(static_cast<std::uint8_t>(b));  // end of bitmap at once
        builder.Record(EMR_STRETCHDIBITS, w);
    }
    TempDir dir;
    const std::string input = dir.Write("rle.emf", builder.Build());
    const std::string out = (dir.path() / "out.pdf").string();
    std::string errors;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Render({input, "-o", out}, &errors), 0) << errors;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(Contains(errors, "20 bitmaps could not be read and were left out (" + input + ")")) << errors;
    EXPECT_TRUE(Contains(errors, "1 picture came out blank")) << errors;
    // --strict fails and writes nothing; under -q it still says why, in one line.
    const std::string earlier = ReadAll(out);
    EXPECT_EQ(Render({input, "-o", out, "--force", "--strict"}, &errors), 1);
    EXPECT_EQ(Render({input, "-o", out, "--force", "--strict", "-q"}, &errors), 1);
    EXPECT_EQ(errors, "vantrel render: " + out + " was not written (--strict): 20 bitmaps could not be read and were left out (" +
                          input + "); 1 picture came out blank: none of its drawing could be painted (" + input + ")\n");
    EXPECT_EQ(ReadAll(out), earlier);
}

// A gzip file is inflated only up to the size limit of a metafile.
TEST(HostileInput, GzipBombStopsAtTheLimit) {
    TempDir dir;
    const std::string path = (dir.path() / "bomb.emf.gz").string();
    {
        gzFile file = gzopen(path.c_str(), "wb1");
        std::vector<char> zeros(1 << 20, 0);
        for (std::uint64_t written = 0; written <= kMaxMetafileBytes; written += zeros.size())
            gzwrite(file, zeros.data(), static_cast<unsigned>(zeros.size()));
        gzclose(file);
    }
    EXPECT_LT(std::filesystem::file_size(path), std::uintmax_t(2) << 20);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(ReadGzipFile(path.c_str(), out), 0);
    EXPECT_LE(out.size(), kMaxMetafileBytes);
    std::string errors;
    EXPECT_EQ(Render({path, "-o", (dir.path() / "out.pdf").string()}, &errors), 1);
}

// q and Q balance whatever the saves and restores of a picture.
TEST(HostileInput, SavedStatesStayBalanced) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> restores;  // 0 is a save, negative values restores
        int savesKept;
    } cases[] = {
        {"restore without save", {-1, -1}, 0},
        {"restore past the saves", {0, -3}, 1},
        {"two saves, one restore of both", {0, 0, -2}, 0},
        {"saves never restored", {0, 0, 0}, 3},
        {"positive restore index", {0, 1}, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EmfBuilder builder;
        for (std::int32_t r : c.restores) {
            if (r == 0)
                builder.Record(EMR_SAVEDC);
            else
                builder.Record(EMR_RESTOREDC, {r});
            builder.Record(EMR_RECTANGLE, {0, 0, 10, 10});
        }
        const std::string input = dir.Write("in.emf", builder.Build());
        const std::string out = (dir.path() / "out.pdf").string();
        ASSERT_EQ(Render({input, "-o", out, "--force"}), 0) << c.name;
        const auto ops = PageOperators(out, 0);
        EXPECT_EQ(CountOperator(ops, "q"), CountOperator(ops, "Q")) << c.name;
        const CommandResult check = RunCommand("pdftoppm -r 10 " + Quote(out) + " " + Quote((dir.path() / "p").string()));
        EXPECT_FALSE(Contains(check.output, "Restoring state")) << c.name << check.output;
    }
    // A million saves: refused past the nesting limit, with a warning.
    EmfBuilder many;
    for (int i = 0; i < kMaxSavedStates + 100; ++i) many.Record(EMR_SAVEDC);
    many.Record(EMR_RECTANGLE, {0, 0, 10, 10});
    const std::string input = dir.Write("saves.emf", many.Build());
    const std::string out = (dir.path() / "saves.pdf").string();
    std::string errors;
    ASSERT_EQ(Render({input, "-o", out}, &errors), 0);
    const auto ops = PageOperators(out, 0);
    EXPECT_EQ(CountOperator(ops, "q"), CountOperator(ops, "Q"));
    EXPECT_LE(CountOperator(ops, "q"), kMaxSavedStates + 10);
    EXPECT_TRUE(Contains(errors, "100 saved states refused past the nesting limit")) << errors;
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(out)).status, 0);
}

// Damaged records are skipped and reported; --strict makes that a failure.
TEST(HostileInput, DamagedRecordsAreReported) {
    EmfBuilder builder;
    builder.Record(EMR_RECTANGLE, {0, 0, 10, 10})
        .Record(EMR_POLYLINE, {0, 0, 0, 0, 1000, 1, 2})  // claims 1000 points, holds one
        .Record(EMR_SELECTOBJECT)                           // too short
        .Record(EMR_ELLIPSE, {0, 0, 5, 5});
    TempDir dir;
    const std::string input = dir.Write("damaged.emf", builder.Build());
    const std::string out = (dir.path() / "out.pdf").string();
    std::string errors;
    EXPECT_EQ(Render({input, "-o", out}, &errors), 0);
    EXPECT_TRUE(Contains(errors, "warning: 2 damaged records skipped (" + input + ")")) << errors;
    EXPECT_EQ(Render({input, "-o", out, "--force", "--strict"}, &errors), 1);
    EXPECT_TRUE(std::filesystem::exists(out));  // the PDF is still written

    // A record stream that breaks off: the rest of the picture is missing.
    EmfBuilder broken;
    broken.Record(EMR_RECTANGLE, {0, 0, 10, 10}).Raw({EMR_RECTANGLE, 4000});
    const std::string truncated = dir.Write("broken.emf", broken.Build(false));
    EXPECT_EQ(Render({truncated, "-o", out, "--force"}, &errors), 0);
    EXPECT_TRUE(Contains(errors, "1 picture breaks off in damaged records")) << errors;
}

// Inputs, outputs and password files a careless user might give.
TEST(HostileInput, OddFilesAndPaths) {
    TempDir dir;
    EmfBuilder builder;
    const auto picture = builder.Record(EMR_RECTANGLE, {0, 0, 10, 10}).Build();
    const std::string input = dir.Write("in.emf", picture);
    const std::string out = (dir.path() / "out.pdf").string();
    std::string errors;

    // A FIFO is refused at once instead of waiting for a writer; so is a folder.
    const std::string fifo = (dir.path() / "pipe.emf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const CommandResult piped =
        RunCommand("timeout 20 " + Quote(VANTREL_BINARY) + " render " + Quote(fifo) + " -o " + Quote(out));
    EXPECT_EQ(piped.status, 1) << piped.output;
    EXPECT_TRUE(Contains(piped.output, "is not a regular file")) << piped.output;
    EXPECT_EQ(Render({dir.path().string(), "-o", out}, &errors), 1);
    EXPECT_TRUE(Contains(errors, "is a folder")) << errors;

    // The output may not be one of the inputs, by any name.
    EXPECT_EQ(Render({input, "-o", input, "--force"}, &errors), 2);
    EXPECT_EQ(Render({input, "-o", (dir.path() / "." / "in.emf").string(), "--force"}, &errors), 2);
    EXPECT_TRUE(Contains(errors, "is one of the inputs")) << errors;
    EXPECT_EQ(ReadAll(input), std::string(picture.begin(), picture.end()));

    // Errors in plain words.
    EXPECT_EQ(Render({input, "-o", (dir.path() / "missing" / "out.pdf").string()}, &errors), 1);
    EXPECT_TRUE(Contains(errors, "cannot write " + (dir.path() / "missing" / "out.pdf").string() + ": the folder " +
                                     (dir.path() / "missing").string() + " does not exist"))
        << errors;
    // A full disk (a file size limit here): no PDF, no temporary file, and the reason.
    const CommandResult full = RunCommand("trap '' XFSZ; ulimit -f 1; " + Quote(VANTREL_BINARY) + " render " +
                                          Quote(input) + " -o " + Quote(out) + " --title " +
                                          Quote(std::string(3000, 'x')));
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_TRUE(Contains(full.output, "cannot write " + out + ": file too large")) << full.output;
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"in.emf", "pipe.emf"}));

    // Password files: empty ones, or an empty first line, are refused.
    for (const std::string& content : {std::string(""), std::string("\nsecond line\n"), std::string("\r\n")}) {
        const std::string password = dir.Write("pw.txt", content);
        EXPECT_EQ(Render({input, "-o", out, "--encrypt", "128", "--user-password-file", password}, &errors), 2);
        EXPECT_TRUE(Contains(errors, "is empty")) << errors;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(PendingOutputFile, AppearsWholeOrNotAtAll) {
    TempDir dir;
    const std::string target = (dir.path() / "out.pdf").string();
    {
        PendingOutput pending(target);
        std::ofstream(pending.temporaryPath()) << "partial";
        EXPECT_FALSE(std::filesystem::exists(target));
    }  // given up: nothing stays
    EXPECT_TRUE(FolderEntries(dir.path()).empty());

    // Another program writes the target meanwhile: without replace it is kept.
    {
        PendingOutput pending(target);
        std::ofstream(pending.temporaryPath()) << "ours";
        std::ofstream(target) << "theirs";
        EXPECT_THROW(pending.Commit(false), OutputExists);
    }
    EXPECT_EQ(ReadAll(target), "theirs");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"out.pdf"});
    // Replaced, flushed to disk first or not (a file read back at once).
    for (const PendingOutput::Flush flush : {PendingOutput::Flush::ToDisk, PendingOutput::Flush::No}) {
        const std::string text = flush == PendingOutput::Flush::ToDisk ? "ours" : "ours, not flushed";
        {
            PendingOutput pending(target);
            std::ofstream(pending.temporaryPath()) << text;
            pending.Commit(true, flush);
        }
        EXPECT_EQ(ReadAll(target), text);
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"out.pdf"});
    }
    // The finished file has the mode of new files, not mkstemp's private one.
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_THROW(PendingOutput((dir.path() / "none" / "x.pdf").string()), OutputError);
}

// A name that is a pipe (or a device, or a socket) is written into by nobody and replaced
// by nothing: --force replaces files only (it turned /dev/full into a PDF).
TEST(PendingOutputFile, NeverReplacesWhatIsNotAFile) {
    TempDir dir;
    const std::string fifo = (dir.path() / "pipe.pdf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    try {
        CheckOutputTarget(fifo, true);
        ADD_FAILURE() << "accepted";
    } catch (const OutputError& error) {
        EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
    }
    {
        PendingOutput pending(fifo);
        std::ofstream(pending.temporaryPath()) << "pdf";
        EXPECT_THROW(pending.Commit(true), OutputError);
    }
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"pipe.pdf"}) << "no temporary file left";
    const auto run = RunCommand(Quote(VANTREL_BINARY) + " render --force " +
                                Quote(std::string(VANTREL_SAMPLES) + "/polyline-and-text.emf") + " -o " + Quote(fifo) + " 2>&1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
}

// The signal path's table has room for a bounded number of temporary things: past it a new
// one is refused with an error (it would be left behind by an interrupt), none is made,
// and room comes back as soon as one is given up.
TEST(PendingOutputFile, RefusedWhenTheCleanupTableIsFull) {
    TempDir dir;
    std::vector<std::unique_ptr<PendingOutput>> held;
    try {
        for (std::size_t i = 0; i <= kCleanupEntries; ++i)
            held.push_back(std::make_unique<PendingOutput>((dir.path() / ("f" + std::to_string(i))).string()));
        ADD_FAILURE() << "the table never filled";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Resource);
        EXPECT_NE(std::string(error.what()).find("temporary files, folders and engines"), std::string::npos)
            << error.what();
    }
    EXPECT_LE(held.size(), kCleanupEntries);
    EXPECT_EQ(FolderEntries(dir.path()).size(), held.size()) << "the refused one made nothing";
    EXPECT_THROW(PrivateFolder("x"), Error);
    held.pop_back();
    EXPECT_NO_THROW(PrivateFolder("x"));
    held.clear();
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

// Interrupting a render at random moments never leaves a broken target, a temporary file
// or an unencrypted copy behind.
TEST(HostileInput, InterruptedRendersLeaveNothingBehind) {
    TempDir dir;
    EmfBuilder builder;
    builder.Handles(2).Record(EMR_CREATEPEN, {1, 0, 1, 0, 0xFF}).Record(EMR_SELECTOBJECT, {1});
    for (int i = 0; i < 20000; ++i) builder.Record(EMR_POLYLINE16, {0, 0, 0, 0, 2, i % 500, (i % 300) << 16});
    const std::string input = dir.Write("many.emf", builder.Build());
    const std::string password = dir.Write("pw.txt", std::string("pw\n"));
    const std::string target = (dir.path() / "out.pdf").string();
    const std::string earlier = "an earlier PDF";
    std::mt19937 random(12345);
    int finished = 0;
    for (int round = 0; round < 36; ++round) {
        std::ofstream(target, std::ios::trunc) << earlier;
        std::vector<std::string> args = {VANTREL_BINARY, "render"};
        for (int k = 0; k < 4; ++k) args.push_back(input);
        for (const char* a : {"-o", target.c_str(), "--force"}) args.emplace_back(a);
        if (round % 2) {
            for (const char* a : {"--encrypt", "128", "--user-password-file", password.c_str(), "--title", "Plain"})
                args.emplace_back(a);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stderr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 600000)(random)));
        kill(child, round % 3 == 0 ? SIGTERM : SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string content = ReadAll(target);
        // The target is the earlier file or the whole new PDF, nothing in between (a signal
        // may also come after the new PDF took the target's name, while the run ends).
        const bool complete = content != earlier;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++finished;
            EXPECT_TRUE(complete) << "round " << round;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round;
        }
        if (complete) {
            EXPECT_EQ(RunCommand("qpdf --check --password=pw " + Quote(target)).status, 0) << "round " << round;
            if (round % 2) {
                EXPECT_FALSE(Contains(content, "Plain")) << "round " << round;
            }
        }
        EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"many.emf", "out.pdf", "pw.txt"}))
            << "round " << round;
    }
    EXPECT_LT(finished, 36);  // most runs were really interrupted
}

}  // namespace

namespace {

// Identity-encoded fonts whose file name repeats (liberation and liberation2 both have
// LiberationSans-Regular.ttf) or whose file cannot be used: nothing leaks (LeakSanitizer).
TEST(HostileInput, IdentityFontsOfTheSameNameOrUnusable) {
    TempDir dir;
    const std::string path = (dir.path() / "fonts.pdf").string();
    TestDocument document(path);
    PdfPage& page = document.AddPage(300, 300);
    const std::string arial = document.fonts().Choose("Arial", false, false).choice.file;
    const std::string copy = (dir.path() / std::filesystem::path(arial).filename()).string();
    std::filesystem::copy_file(arial, copy);
    const std::string broken = dir.Write("Broken.ttf", std::string("not a font"));
    GlyphRun run;
    run.faces = {arial, copy, broken};
    run.size = 17;
    for (std::uint16_t face = 0; face < 3; ++face) run.glyphs.push_back(GlyphRun::Glyph{U'\u03A9', 30.0 + 20 * face, 100, face, {}, {}});
    page.DrawGlyphs(run);
    document.Close();
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

}  // namespace
