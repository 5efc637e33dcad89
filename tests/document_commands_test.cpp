// The convert, facts and capture commands as a user runs them.
#include "docx_builder.h"
#include "office_encryption.h"
#include "commands.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace vantrel;


namespace {

// Builds a shell command line, not an argument list: the environment stands before the quoted
// binary so that the shell reads NAME=value pairs as assignments for this one run. The closing
// 2>&1 folds standard error into the output, so the tests can search one string for messages. The
// caller quotes paths inside the arguments itself.
std::string Vantrel(const std::string& arguments, const std::string& environment = "") {
    return environment + " " + Quote(VANTREL_BINARY) + " " + arguments + " 2>&1";
}

// The fonts pdffonts lists (its output given), by their names without the subset tag.
std::vector<std::string> SubsetFontNames(const std::string& fonts) {
    // A subset font's name carries a six-letter tag and a plus sign, so the plus stands at index 6
    // and the name begins at 7. The line "ABCDEF+VantrelOfficeSans-Regular  CID ..." gives
    // "VantrelOfficeSans-Regular", cut at the first space. The table's heading and fonts without a
    // tag fail the test and are left out.
    std::vector<std::string> names;
    std::istringstream lines(fonts);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 7 && line[6] == '+') names.push_back(line.substr(7, line.find(' ') - 7));
    return names;
}

// Every page's size (width x height in whole points) and the page count, as pdfinfo reads them.
std::vector<std::string> PageSizes(const std::string& pdf) {
    // The page range makes pdfinfo print a size line for each page instead of one size for the
    // first. Pages past 999 would not be seen, and a PDF that pdfinfo cannot read gives an empty
    // list, not an error.
    const std::string info = RunCommand("pdfinfo -f 1 -l 999 " + Quote(pdf)).output;
    std::vector<std::string> sizes;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        double width = 0, height = 0;
        int page = 0;
        // A blank in the format matches any run of spaces, so the padding of the page number does
        // not matter. The "Pages:" line fails at %d and is skipped. Rounding hides the fractions
        // of the metric papers: A5, about 419.5 x 595.3 points, becomes "420x595".
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &width, &height) == 3)
            sizes.push_back(std::to_string(int(std::lround(width))) + "x" + std::to_string(int(std::lround(height))));
    }
    return sizes;
}

// The paper a document is laid out on: its size and orientation set on every page before
// the layout, margins kept, so the text reflows (a smaller paper, more pages); a document
// with a landscape page turned whole.
TEST(DocumentCommands, PaperAndOrientation) {
    TempDir dir;
    DocxParts parts;
    // Enough text to run past one page, so that a change of paper shows in the number of pages and
    // not only in their size.
    for (int i = 0; i < 40; ++i)
        parts.body += Paragraph("Paragraph " + std::to_string(i) + " of a document that runs over several pages when "
                                "its paper is small, its lines wrapping as the word processor wraps them.");
    parts.body += SectionProperties(612, 792, false, false);  // Letter
    const std::string doc = dir.Write("long.docx", MakeDocx(parts));
    const std::string sample = dir.Write("sample.docx", SampleDocument());  // its last page landscape
    // Converts one input with the given options and returns its page sizes. Every call writes the
    // same paper.pdf, hence --force; the sizes are read before the next call replaces the file. A
    // failed run is reported with its options, but the test goes on.
    auto sizes = [&](const std::string& input, const std::string& options) {
        const std::string pdf = (dir.path() / "paper.pdf").string();
        const CommandResult made =
            RunCommand(Quote(VANTREL_BINARY) + " convert -q --force " + options + " " + Quote(input) + " -o " + Quote(pdf));
        EXPECT_EQ(made.status, 0) << options << ": " << made.output;
        return PageSizes(pdf);
    };
    const std::vector<std::string> letter = sizes(doc, "");
    // Stops the test here when no size was read, since the next line takes the first element.
    ASSERT_FALSE(letter.empty());
    EXPECT_EQ(letter[0], "612x792");
    const std::vector<std::string> a5 = sizes(doc, "--paper a5");
    // The same text on less than half the area must need strictly more pages. A page count that
    // stayed the same would mean the finished pages were only scaled or relabelled, not laid out
    // again.
    EXPECT_GT(a5.size(), letter.size());
    for (const std::string& size : a5) EXPECT_EQ(size, "420x595");
    const std::vector<std::string> a3 = sizes(doc, "--paper a3 --landscape");
    // A3 holds more text than Letter, yet a count that stays equal is accepted here, unlike for
    // A5. The sizes below show width before height: 1191x842 is A3 lying on its side.
    EXPECT_LE(a3.size(), letter.size());
    for (const std::string& size : a3) EXPECT_EQ(size, "1191x842");
    const std::vector<std::string> own = sizes(sample, "");
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[2], "792x612");  // the landscape page
    // The third page, 792x612 by default, must come out upright like its neighbours.
    EXPECT_EQ(sizes(sample, "--portrait"), (std::vector<std::string>{"612x792", "612x792", "612x792"}));
    const std::vector<std::string> legal = sizes(sample, "--paper legal");
    ASSERT_EQ(legal.size(), 3u);
    // Legal is 8.5 by 14 inches, at 72 points an inch 612 x 1008. The paper option sets the size
    // and leaves each page's orientation alone, so the third page has the same two numbers
    // swapped.
    EXPECT_EQ(legal[0], "612x1008");
    EXPECT_EQ(legal[2], "1008x612");  // its orientation kept
    const CommandResult both = RunCommand(Vantrel("convert --landscape --portrait " + Quote(doc) + " -o x.pdf"));
    EXPECT_NE(both.output.find("do not go together"), std::string::npos) << both.output;
}

// Comments as notes (the default), in balloons in a margin added to the page, or left out.
TEST(DocumentCommands, CommentsAsNotesInTheMarginOrNone) {
    TempDir dir;
    DocxParts parts;
    // The comment is long enough to need several lines in a balloon. Its first and last words are
    // searched separately further down, because a line break may fall anywhere between them.
    parts.comments = "<w:comment w:id=\"0\" w:author=\"Reviewer\"><w:p><w:r><w:t>Look here, at the words that "
                     "need another look before this goes out</w:t></w:r></w:p></w:comment>";
    // The comment is anchored on the first page, and the second page has none. That second page is
    // the control: its size must stay 595x842 in every mode.
    parts.body = "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Commented text</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
                 "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" + PageBreak() + Paragraph("A page without comments") +
                 SectionProperties(595, 842, false, false);
    const std::string doc = dir.Write("noted.docx", MakeDocx(parts));
    // Each row gives the option, the number of note annotations expected, the first page's size
    // and whether the comment is drawn as page text. In the margin the page grows from 595 to 811
    // points, 216 points or three inches, and the annotation is gone. The empty option must behave
    // as "notes" does.
    const struct {
        const char* option;
        std::size_t notes;
        const char* firstPage;  // its size
        bool commentText;       // on the page itself
    } cases[] = {
        {"", 1, "595x842", false},
        {"--comments notes", 1, "595x842", false},
        {"--comments margin", 0, "811x842", true},
        {"--comments none", 0, "595x842", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string pdf = (dir.path() / "noted.pdf").string();
        const CommandResult made =
            RunCommand(Quote(VANTREL_BINARY) + " convert -q --force " + c.option + " " + Quote(doc) + " -o " + Quote(pdf));
        ASSERT_EQ(made.status, 0) << made.output;
        // PDF objects may sit inside compressed streams, where a text search would miss them. The
        // qdf form writes them out plainly with uniform spacing, so that the annotations can be
        // counted by searching for their subtype.
        const std::string objects = RunCommand("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -").output;
        std::size_t count = 0;
        for (std::size_t at = objects.find("/Subtype /Text"); at != std::string::npos; at = objects.find("/Subtype /Text", at + 1))
            ++count;
        EXPECT_EQ(count, c.notes);
        // Only the page with a comment gets the margin.
        EXPECT_EQ(PageSizes(pdf), (std::vector<std::string>{c.firstPage, "595x842"}));
        // pdftotext reads what is drawn on the page, not the contents of note annotations. The
        // comment's author and words are therefore expected only in the margin case, while the
        // commented text itself must be there in all of them.
        const std::string text = RunCommand("pdftotext " + Quote(pdf) + " -").output;
        EXPECT_NE(text.find("Commented text"), std::string::npos);
        EXPECT_EQ(text.find("Reviewer") != std::string::npos, c.commentText) << text;
        // The comment's words, wrapped in its balloon, all there.
        EXPECT_EQ(text.find("Look here") != std::string::npos && text.find("goes out") != std::string::npos, c.commentText) << text;
    }
    const CommandResult wrong = RunCommand(Vantrel("convert --comments aside " + Quote(doc) + " -o x.pdf"));
    EXPECT_NE(wrong.output.find("--comments takes notes, margin or none"), std::string::npos) << wrong.output;
}

// Calls RunConvert in this process instead of running the binary, so the arguments need no shell
// quoting and the error stream can be a file of the test's own. Every case must return 2, the
// status for a wrong command line, and say what was wrong.
TEST(DocumentCommands, WrongCommandLinesAreRefusedBeforeTheEngineStarts) {
    TempDir dir;
    const std::string doc = dir.Write("a.docx", SampleDocument());
    // A password file with nothing in it, for the case that expects "is empty".
    const std::string empty = dir.Write("empty.txt", std::string());
    // Both spellings of an option, "--name value" and "--name=value", are covered. The watermark
    // sizes 0x10, 1e2, " 4" and 4.5.1 are forms that a C number parser such as strtod accepts,
    // wholly or up to the second dot; the option must refuse them all.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{doc}, "either -o OUT.pdf or -d FOLDER"},
        {{doc, doc, "-o", "x.pdf"}, "-o takes one input"},
        {{doc, "-o", "x.pdf", "--pages", "1,a-3"}, "is not valid"},
        {{doc, "-o", "x.pdf", "--pages=3-1"}, "runs backwards: write 1-3"},
        {{doc, "-o", "x.pdf", "--pages"}, "--pages needs a value"},
        {{doc, "-d", "pdfs", "-", doc}, "standard input (-) is one input"},
        {{doc, "-o", "x.pdf", "--time-limit", "0"}, "--time-limit"},
        {{doc, "-o", "x.pdf", "--start-limit=0.5"}, "--start-limit takes seconds from 1 to 3600"},
        {{doc, "-o", "x.pdf", "--document-password-file", empty}, "is empty"},
        {{doc, "-o", doc}, "is the input"},
        {{doc, "-o", "x.pdf", "--bogus"}, "unknown option --bogus"},
        {{doc, "-o", "x.pdf", "--watermark-size", "0x10"}, "--watermark-size takes a size in millimetres"},
        {{doc, "-o", "x.pdf", "--watermark-size=1e2"}, "--watermark-size takes a size in millimetres"},
        {{doc, "-o", "x.pdf", "--watermark-size= 4"}, "--watermark-size takes a size in millimetres"},
        {{doc, "-o", "x.pdf", "--watermark-size=4.5.1"}, "--watermark-size takes a size in millimetres"},
        {{doc, doc, "-d", "pdfs", "--merge"}, "--merge writes one PDF: give -o"},
        {{doc, "-o", "x.pdf", "--sign"}, "--sign asks a service to sign"},
    };
    for (const Case& c : cases) {
        // A new temporary file for each case, so that no message of an earlier case can satisfy a
        // later one. The file disappears when it is closed.
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(RunConvert(c.args, stdout, err), 2) << c.says;
        // The stream was just written to; C requires a reposition before the same stream is read.
        std::rewind(err);
        // The zeroed buffer is read one byte short of its size, so it stays terminated and can be
        // printed when the check fails. A message is searched within its first 511 bytes.
        char buffer[512] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
        std::fclose(err);
        EXPECT_NE(std::string(buffer, n).find(c.says), std::string::npos) << buffer;
    }
}

// The steps build on each other: report.pdf from the first run is the file that a later run must
// refuse to replace, and it is the input of the capture at the end. Changing the order or the
// number of its pages changes what the later checks expect.
TEST(DocumentCommands, ConvertFactsAndCaptureFromTheCommandLine) {
    TempDir dir;
    const std::string doc = dir.Write("report.docx", SampleDocument());
    const std::string out = (dir.path() / "report.pdf").string();

    CommandResult r = RunCommand(Vantrel("convert -q " + Quote(doc) + " -o " + Quote(out)));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");  // -q: nothing on standard error
    // The search text includes pdfinfo's own column padding, so the spaces must stay exactly as
    // they are.
    EXPECT_NE(RunCommand("pdfinfo " + Quote(out)).output.find("Pages:           3"), std::string::npos);

    // Several inputs into a folder (made when missing), one of them failing: the others are
    // written, status 1.
    const std::filesystem::path folder = dir.path() / "new" / "pdfs";
    const std::string broken = dir.Write("broken.docx", std::string("not a document"));
    // Without -q this time, because the progress text is one of the things looked for. The page
    // choice and the title are checked on the good document: one page of its three, and "Chosen"
    // instead of the title it carries.
    r = RunCommand(Vantrel("convert " + Quote(doc) + " " + Quote(broken) + " -d " + Quote(folder.string()) +
                           " --pages 2 --title 'Chosen'"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("broken.docx is not a Word document"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Converting... page"), std::string::npos) << r.output;  // progress on standard error
    const std::string info = RunCommand("pdfinfo " + Quote((folder / "report.pdf").string())).output;
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           Chosen"), std::string::npos) << info;
    // A failed input must not leave an empty or partial PDF under its name.
    EXPECT_FALSE(std::filesystem::exists(folder / "broken.pdf"));

    // report.pdf is still there from the first run, which is what provokes the refusal.
    r = RunCommand(Vantrel("convert " + Quote(doc) + " -o " + Quote(out)));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("exists already; add --force"), std::string::npos) << r.output;
    // With --force the existing file is no obstacle, and the run fails on the page range instead:
    // pages 7 to 9 of a document with three. The PDF in place must survive this, since the capture
    // below still expects all its pages.
    r = RunCommand(Vantrel("convert " + Quote(doc) + " -o " + Quote(out) + " --force --pages 7-9"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("names no page"), std::string::npos) << r.output;

    // Status 3 sets a missing password apart from other failures, which give 1, so that a script
    // can tell when to ask for one.
    r = RunCommand(Vantrel("convert " + Quote(std::string(VANTREL_TEST_DOCUMENTS) + "/protected.doc") + " -o " +
                           Quote((dir.path() / "p.pdf").string())));
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("is protected by a password; give it with --document-password-file"), std::string::npos)
        << r.output;

    r = RunCommand(Quote(VANTREL_BINARY) + " facts --json " + Quote(doc));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"title\": \"Sample Title\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"keywords\": \"alpha, beta\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"pages\": 3, \"replacedFaces\": ["), std::string::npos) << r.output;

    const std::filesystem::path pictures = dir.path() / "pictures";
    std::filesystem::create_directories(pictures);
    // Captures report.pdf as the first run left it, so three pictures are expected, numbered from
    // 1 with four digits.
    r = RunCommand(Vantrel("capture -q " + Quote(out) + " -o " + Quote(pictures.string())));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* name : {"page-0001.emf", "page-0002.emf", "page-0003.emf"}) {
        const std::string emf = (pictures / name).string();
        // An EMF opens with its header record, whose type is 1 as a little-endian 32-bit number.
        // The explicit length of 4 is needed because a plain literal would end at the first zero
        // byte.
        EXPECT_EQ(FileHead(emf, 4), std::string("\x01\x00\x00\x00", 4)) << name;
        // The program's own inspect command must also accept what capture wrote.
        EXPECT_EQ(RunCommand(Quote(VANTREL_BINARY) + " inspect " + Quote(emf)).status, 0) << name;
    }
}

// What can be known without the engine is said at once, before it starts: outputs that
// cannot be written, wrong page ranges, inputs that are no documents.
TEST(DocumentCommands, ProblemsAreFoundBeforeTheEngineStarts) {
    TempDir dir;
    const std::string doc = dir.Write("a.docx", SampleDocument());
    const std::string file = dir.Write("file.txt", std::string("a file, not a folder"));
    const std::string folder = (dir.path() / "folder").string();
    std::filesystem::create_directories(folder);
    const std::string text = dir.Write("notes.docx", std::string("plain text"));
    // The status separates two kinds of problem: 2 for a command line that is wrong in itself,
    // such as pages 3-1, and 1 for files and folders that stand in the way. Where a message names
    // a path, the full path is part of the expected text.
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {Quote(doc) + " -o " + Quote(folder) + " --force", 1, "cannot write " + folder + ": it is a folder"},
        {Quote(doc) + " -o " + Quote(file + "/x.pdf"), 1, file + " is not a folder"},
        {Quote(doc) + " -o " + Quote(folder + "/missing/x.pdf"), 1, "the folder " + folder + "/missing does not exist"},
        {Quote(doc) + " -d " + Quote(file), 1, "cannot make the folder " + file},
        {Quote(doc) + " -o " + Quote(file), 1, file + " exists already; add --force to replace it"},
        {Quote(doc) + " -o x.pdf --pages 3-1", 2, "runs backwards"},
        {Quote(text) + " -o " + Quote(folder + "/t.pdf"), 1, text + " is not a Word document"},
        {Quote(dir.path().string() + "/none.docx") + " -o " + Quote(folder + "/n.pdf"), 1, "no such file or directory"},
    };
    for (const Case& c : cases) {
        // A steady clock, so that a change of the system time cannot disturb the limit. The
        // measured time includes starting the shell and the program.
        const auto start = std::chrono::steady_clock::now();
        const CommandResult r = RunCommand(Vantrel("convert " + c.args));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_LT(seconds, 2.0) << c.args;  // the engine takes seconds to start
    }
    // A folder that refuses new files (not for root, whom permissions do not stop).
    if (geteuid() != 0) {
        const std::string locked = (dir.path() / "locked").string();
        std::filesystem::create_directories(locked);
        // Read and search permission without write: the folder can be entered and listed, but no
        // file can be made in it.
        chmod(locked.c_str(), 0555);
        const CommandResult r = RunCommand(Vantrel("convert " + Quote(doc) + " -o " + Quote(locked + "/x.pdf")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("cannot write into " + locked + ": permission denied"), std::string::npos) << r.output;
        // Gives the write permission back, so that the folder is an ordinary one again for the
        // clean-up.
        chmod(locked.c_str(), 0755);
    }
}

// Standard input and output, options in --name=value form, -- before a name that starts
// with a dash; a blank page laid out by the engine is no warning, so --strict passes.
TEST(DocumentCommands, StandardStreamsAndGnuForms) {
    TempDir dir;
    DocxParts parts;
    // The two page breaks in a row leave page 2 blank, which makes three pages: text, blank, text.
    parts.body = Paragraph("First page") + PageBreak() + PageBreak() + Paragraph("Third page") +
                 SectionProperties(612, 792, false, false);
    // The leading dash matters only when the name is given bare. The full path starts with a
    // slash, so the first command changes into the folder and names the file relatively, after
    // "--".
    const std::string doc = dir.Write("-blank.docx", MakeDocx(parts));
    const std::string out = (dir.path() / "out.pdf").string();
    // "-o -" sends the PDF to standard output, which the shell puts into out.pdf. "--pages=2-" is
    // open at the end and takes pages 2 and 3, hence two pages below, one of them the blank one.
    CommandResult r = RunCommand("cd " + Quote(dir.path().string()) + " && " +
                                 Vantrel("convert --strict -q --pages=2- --title=Piped -o - -- -blank.docx > " + Quote(out)));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    std::string info = RunCommand("pdfinfo " + Quote(out)).output;
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           Piped"), std::string::npos) << info;

    // Here "-" is the input and not the output. The status of a pipeline is that of its last
    // command, so the converter's status is the one checked. out.pdf exists from the step before,
    // hence --force; without a page range all three pages come out.
    r = RunCommand("cat " + Quote(doc) + " | " + Quote(VANTREL_BINARY) + " convert -q - -o " + Quote(out) + " --force 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    info = RunCommand("pdfinfo " + Quote(out)).output;
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(RunCommand("pdftotext " + Quote(out) + " -").output.find("Third page"), std::string::npos);

    // A stream has no file name, so the message has to call the input "standard input".
    r = RunCommand("echo 'not a document' | " + Quote(VANTREL_BINARY) + " convert - -o " + Quote(dir.path().string() + "/x.pdf") + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("standard input is not a Word document"), std::string::npos) << r.output;
}

// A full temporary folder is named as the cause, not blamed on the document. The small
// folder is a file system of 256 KiB in a mount namespace of the test's own.
TEST(DocumentCommands, FullTemporaryFolderIsNamed) {
    TempDir dir;
    const std::string doc = dir.Write("a.docx", SampleDocument());
    const std::string small = (dir.path() / "small").string();
    std::filesystem::create_directories(small);
    // unshare gives the shell a user namespace in which it is root, so it may mount, and a mount
    // namespace that ends with it, so nothing needs unmounting. The inner paths are quoted once
    // for that shell and the whole script again for the outer one. TMPDIR alone points to the
    // small folder; the document and the PDF stay on the ordinary disk, so only temporary files
    // can run out of room.
    const std::string mount = "unshare -rm sh -c " + Quote("mount -t tmpfs -o size=256k tmpfs " + Quote(small) + " && " +
                                                           "TMPDIR=" + Quote(small) + " " + Quote(VANTREL_BINARY) +
                                                           " convert -q " + Quote(doc) + " -o " +
                                                           Quote(dir.path().string() + "/a.pdf"));
    // Some systems and containers forbid these namespaces. Trying the same unshare with a command
    // that does nothing tells that apart from a failure of the converter.
    if (RunCommand("unshare -rm true").status != 0) GTEST_SKIP() << "no mount namespaces here";
    const CommandResult r = RunCommand(mount + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no space left in the temporary folder " + small), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("damaged"), std::string::npos) << r.output;
}

// A batch reports each input; its exit status is 3 only when every failure was a password.
TEST(DocumentCommands, ExitStatusOfAMixedBatch) {
    // Both runs use the same folder without --force, which works because none of these inputs
    // leaves a PDF there. Mixed with another kind of failure the password counts as an ordinary
    // failure, status 1; alone it gives 3.
    TempDir dir;
    const std::string protectedDoc = std::string(VANTREL_TEST_DOCUMENTS) + "/protected.doc";
    const std::string broken = dir.Write("broken.docx", std::string("not a document"));
    const std::string folder = (dir.path() / "pdfs").string();
    CommandResult r = RunCommand(Vantrel("convert " + Quote(protectedDoc) + " " + Quote(broken) + " -d " + Quote(folder)));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("is protected by a password"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("broken.docx is not a Word document"), std::string::npos) << r.output;
    r = RunCommand(Vantrel("convert " + Quote(protectedDoc) + " -d " + Quote(folder)));
    EXPECT_EQ(r.status, 3) << r.output;
}

// Several documents at once: the same PDFs as one at a time, the messages of each document
// together and in the order of the inputs, the exit status of the whole batch.
TEST(DocumentCommands, JobsConvertAtOnceInTheOrderGiven) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (const char* name : {"a.docx", "b.docx", "c.docx"}) inputs.push_back(dir.Write(name, SampleDocument()));
    // Puts the failing document second, giving a, broken, b, c, so that documents after a failure
    // are covered too.
    inputs.insert(inputs.begin() + 1, dir.Write("broken.docx", std::string("not a document")));
    std::string list;
    for (const std::string& input : inputs) list += Quote(input) + " ";
    const std::string one = (dir.path() / "one").string(), two = (dir.path() / "two").string();
    // The quiet run one at a time is the reference for the PDFs and the status. The run with two
    // jobs keeps its progress messages, because their order is checked below. They write into
    // separate folders so that the results can be compared.
    const CommandResult sequential = RunCommand(Vantrel("convert -q " + list + "-d " + Quote(one)));
    const CommandResult atOnce = RunCommand(Vantrel("convert " + list + "-d " + Quote(two) + " --jobs=2"));
    EXPECT_EQ(sequential.status, 1) << sequential.output;
    EXPECT_EQ(atOnce.status, 1) << atOnce.output;
    EXPECT_NE(atOnce.output.find("broken.docx is not a Word document"), std::string::npos) << atOnce.output;
    // Each document's progress, a, then c, then ... in the order given, never interleaved.
    std::vector<std::string> order;
    std::istringstream lines(atOnce.output);
    // Notes a name only when it differs from the last one noted, so a run of lines about one
    // document counts once. Messages in order give a, b, c; if b's lines fell between a's, the
    // list would read a, b, a, ... and the comparison would fail. The broken document is not among
    // the names looked for.
    for (std::string line; std::getline(lines, line);)
        for (const char* name : {"a.docx", "b.docx", "c.docx"})
            if (line.find(std::string("vantrel: ") + name) == 0 && (order.empty() || order.back() != name)) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"a.docx", "b.docx", "c.docx"})) << atOnce.output;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        const std::string first = (std::filesystem::path(one) / name).string(), second = (std::filesystem::path(two) / name).string();
        ASSERT_TRUE(std::filesystem::exists(second)) << name;
        // Compares the text and not the bytes, since a PDF can hold things that differ from run to
        // run, such as its creation time.
        EXPECT_EQ(RunCommand("pdftotext " + Quote(first) + " -").output, RunCommand("pdftotext " + Quote(second) + " -").output);
    }
    // Zero jobs is a wrong command line, refused with status 2 although the same inputs were
    // accepted above.
    EXPECT_EQ(RunCommand(Vantrel("convert " + list + "-d " + Quote(two) + " --jobs 0")).status, 2);
}

// Ctrl-C while the engine works: status 130, no PDF, no temporary file, no office left;
// a second Ctrl-C right after the first ends the run at once, and still nothing is left.
TEST(DocumentCommands, InterruptLeavesNothingBehind) {
    TempDir dir;
    const std::filesystem::path tmp = dir.path() / "tmp";
    std::filesystem::create_directories(tmp);
    const std::string doc = dir.Write("report.docx", SampleDocument());
    const std::string out = (dir.path() / "report.pdf").string();
    const std::string log = (dir.path() / "log.txt").string();

    // The delays aim at different stages of a run, from shortly after the start to well into the
    // work. How far a run gets in that time depends on the machine, so the checks below accept
    // several endings and hold each one to its own rules.
    struct Case {
        int delayMs;
        bool twice;
    } cases[] = {{300, false}, {1500, false}, {1500, true}, {3000, true}};
    for (const Case& c : cases) {
        const int delayMs = c.delayMs;
        SCOPED_TRACE(std::to_string(delayMs) + (c.twice ? " ms, twice" : " ms"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the program's standard error to the log. O_TRUNC empties it, so each case reads
        // its own messages only.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Started directly and not through a shell: the signal then reaches the converter itself,
        // and the process id is the one that the checks for leftovers look for.
        const pid_t pid = SpawnProgram({VANTREL_BINARY, "convert", doc, "-o", out}, tmp.string(), &actions);
        ASSERT_GT(pid, 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, SIGINT);
        if (c.twice) {
            // A second SIGINT sent while the first is still pending would merge with it, because
            // ordinary signals are not queued. The short pause lets the first one arrive, so that
            // the program sees two.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(pid, SIGINT);
        }
        int status = 0;
        // Collects the child and tells how it ended: by an exit status of its own or by a signal.
        // The checks below depend on that difference.
        waitpid(pid, &status, 0);
        std::ifstream in(log);
        const std::string said((std::istreambuf_iterator<char>(in)), {});
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            // Finished before the interrupt: the PDF is whole.
            EXPECT_EQ(RunCommand("qpdf --check " + Quote(out)).status, 0);
            // The next case writes to the same name without --force, so a PDF left here would make
            // it fail for another reason.
            std::filesystem::remove(out);
        } else if (c.twice || WIFSIGNALED(status)) {
            // The second interrupt ends the process as the signal does, and so does one that
            // comes before the run begins or once it has ended (the engine going away, the
            // process ending). A PDF finished and in place before the interrupt stays, whole.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << said;
            if (std::filesystem::exists(out)) {
                EXPECT_EQ(RunCommand("qpdf --check " + Quote(out)).status, 0);
                std::filesystem::remove(out);
            }
        } else {
            // An orderly end after one interrupt: the program cleans up and exits by itself with
            // 130, which is 128 plus 2, the number of SIGINT. In this ending no PDF may be there
            // at all.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << said;
            EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        // Whatever the ending, only the input, the log and the tmp folder may remain, so a
        // half-written output under a temporary name beside the PDF would be caught here.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() == "tmp" || entry.path().filename() == "report.docx" ||
                        entry.path().filename() == "log.txt")
                << entry.path();
        // The loop body runs only when something was left behind, and reports each leftover by its
        // path. An empty folder passes without a check.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp)) ADD_FAILURE() << entry.path();
        // No office of this run is left, nor its pipe link in /tmp.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The brackets keep the search from finding itself: the pattern [v]antrel- matches
        // "vantrel-" in a command line, but not the bracketed text in the command line of the
        // shell that runs pgrep. A status other than 0 means that no process matched.
        EXPECT_NE(RunCommand("pgrep -f " + Quote("[v]antrel-" + std::to_string(pid) + "-")).status, 0);
        // The dash at the end keeps a process id from matching a longer one: without it, the name
        // for 432 would also fit that of 4321. A user id of 1000 and process 4321 give
        // "OSL_PIPE_1000_vantrel-4321-", and an entry is a leftover when its name starts with
        // that.
        const std::string link = "OSL_PIPE_" + std::to_string(getuid()) + "_vantrel-" + std::to_string(pid) + "-";
        for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
            EXPECT_NE(entry.path().filename().string().rfind(link, 0), 0u) << entry.path();
    }
}

}  // namespace

// Tracked changes as the document shows them, all accepted or all rejected before the
// layout; a file-name field still shows the document's name in every mode.
TEST(DocumentCommands, TrackedChangesMarkedFinalOrOriginal) {
    TempDir dir;
    DocxParts parts;
    const std::string change = "w:author=\"Editor\" w:date=\"2026-05-01T10:00:00Z\"";
    // One sentence with a kept, an inserted and a deleted part, so that each mode gives a
    // different line. The preserved spaces keep the words apart whichever parts are dropped. The
    // field's stored result is "stale.docx", which is not the file's name, so the right name in
    // the PDF shows that the field was worked out anew.
    parts.body = "<w:p><w:r><w:t xml:space=\"preserve\">Kept </w:t></w:r>"
                 "<w:ins w:id=\"1\" " + change + "><w:r><w:t xml:space=\"preserve\">Inserted </w:t></w:r></w:ins>"
                 "<w:del w:id=\"2\" " + change + "><w:r><w:delText xml:space=\"preserve\">Deleted </w:delText></w:r></w:del>"
                 "<w:r><w:t>end.</w:t></w:r></w:p>"
                 "<w:p><w:r><w:t xml:space=\"preserve\">File: </w:t></w:r><w:fldSimple w:instr=\" FILENAME \"><w:r><w:t>stale.docx</w:t></w:r></w:fldSimple></w:p>" +
                 SectionProperties(595, 842, false, false);
    const std::string doc = dir.Write("Changes report.docx", MakeDocx(parts));
    // No option must give the same as "marked", in which the inserted and the deleted words both
    // appear. "final" drops the deleted word and "original" the inserted one.
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"", "Kept Inserted Deleted end."},
        {"--changes marked", "Kept Inserted Deleted end."},
        {"--changes final", "Kept Inserted end."},
        {"--changes original", "Kept Deleted end."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string pdf = (dir.path() / "changes.pdf").string();
        const CommandResult made = RunCommand(Vantrel("convert -q -f " + std::string(c.mode) + " " + Quote(doc) + " -o " + Quote(pdf)));
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string text = RunCommand("pdftotext " + Quote(pdf) + " -").output;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find("File: Changes report.docx"), std::string::npos) << text;
    }
    // The corpus's moved paragraph: twice while marked, once where it went, once where it was.
    const std::string moved = (CorpusDir() / "docx" / "pandoc-track_changes_move.docx").string();
    // Returns the PDF's text as a list of lines. Empty lines are dropped, as is the lone form feed
    // that pdftotext puts at the end of a page, so the comparisons below see nothing but the
    // paragraphs.
    auto lines = [&](const std::string& mode) {
        const std::string pdf = (dir.path() / "moved.pdf").string();
        EXPECT_EQ(RunCommand(Vantrel("convert -q -f --changes " + mode + " " + Quote(moved) + " -o " + Quote(pdf))).status, 0);
        std::vector<std::string> out;
        std::istringstream text(RunCommand("pdftotext " + Quote(pdf) + " -").output);
        for (std::string line; std::getline(text, line);)
            if (!line.empty() && line != "\f") out.push_back(line);
        return out;
    };
    const std::string some = "Here is some text.", more = "Here is some more text.", text = "Here is the text to be moved.";
    // The lists differ only in where the moved paragraph stands: second is its new place and last
    // its old one. Comparing whole lists checks the order as well as the number of times it
    // appears.
    EXPECT_EQ(lines("marked"), (std::vector<std::string>{some, text, more, text}));
    EXPECT_EQ(lines("final"), (std::vector<std::string>{some, text, more}));
    EXPECT_EQ(lines("original"), (std::vector<std::string>{some, more, text}));
    const CommandResult wrong = RunCommand(Vantrel("convert --changes accepted " + Quote(doc) + " -o x.pdf"));
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("--changes takes marked, final or original"), std::string::npos) << wrong.output;
}

// Several documents merged into one PDF: each one's pages in the order given, a bookmark per
// document with its headings below, its internal links kept inside it, the stamped page
// numbers counting through the whole and each page naming its own document.
TEST(DocumentCommands, MergeMakesOnePdfOfTheDocuments) {
    TempDir dir;
    const std::string corpus = (CorpusDir() / "docx").string();
    const std::string headers = corpus + "/pandoc-headers.docx", links = corpus + "/pandoc-links.docx",
                      sample = corpus + "/poi-SampleDoc.doc";
    const std::string merged = (dir.path() / "all.pdf").string();
    // The footer's placeholders are in single quotes, so the shell passes the tildes and the space
    // on untouched. Each page is then stamped with its number and its document's name, which the
    // loop over the pages below reads back.
    CommandResult r = RunCommand(Vantrel("convert -q --merge --footer '~page NO~ ~filename~' " + Quote(headers) + " " +
                                         Quote(links) + " " + Quote(sample) + " -o " + Quote(merged)));
    ASSERT_EQ(r.status, 0) << r.output;
    // The same documents one by one: the page counts add up.
    int expected = 0;
    // Holds the page index, counted from 0, at which each document begins in the merged PDF. It is
    // the sum of the pages before it: documents of 2, 1 and 4 pages would give 0, 2 and 3, with 7
    // expected in all.
    std::vector<int> firstPages;
    for (const std::string& doc : {headers, links, sample}) {
        const std::string one = (dir.path() / "one.pdf").string();
        ASSERT_EQ(RunCommand(Vantrel("convert -q -f " + Quote(doc) + " -o " + Quote(one))).status, 0);
        firstPages.push_back(expected);
        expected += int(PageSizes(one).size());
    }
    ASSERT_EQ(int(PageSizes(merged).size()), expected);
    // Prints one line for each top bookmark, with title, page index and number of children, and
    // one for each internal link, with the page it is on and the page it leads to. Pages are
    // recognised by their object numbers. A link may keep its target in /Dest or in the /D of an
    // action, so both are tried; links without a target in the file are passed over.
    const std::string script =
        "import pikepdf,sys\n"
        "p=pikepdf.open(sys.argv[1])\n"
        "index={q.objgen:i for i,q in enumerate(p.pages)}\n"
        "with p.open_outline() as o:\n"
        "    for t in o.root: print('top', t.title, index[t.destination[0].objgen], len(t.children))\n"
        "for i,q in enumerate(p.pages):\n"
        "    for a in q.get('/Annots', []):\n"
        "        d = a.get('/Dest')\n"
        "        if d is None and '/A' in a and '/D' in a.A: d = a.A.D\n"
        "        if d is not None: print('jump', i, index[d[0].objgen])\n";
    r = RunCommand("/usr/bin/python3 -c " + Quote(script) + " " + Quote(merged));
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::vector<std::string> tops;
    int jumps = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "top") {
            tops.push_back(line);
        } else if (kind == "jump") {
            int from = 0, to = 0;
            words >> from >> to;
            ++jumps;
            // pandoc-links' own jumps stay on its own page.
            EXPECT_EQ(from, firstPages[1]) << line;
            EXPECT_EQ(to, firstPages[1]) << line;
        }
    }
    // The checks inside the loop run once for each link found. Without this line a merge that lost
    // all the links would pass them.
    EXPECT_GT(jumps, 0) << r.output;
    ASSERT_EQ(tops.size(), 3u) << r.output;
    // The expected line is the title, the first page and the number of headings below it; rfind
    // from position 0 tests that the line starts with it. The first document brings one such
    // heading and the second two. For the third only the page index is checked, so its title and
    // headings are left open.
    EXPECT_EQ(tops[0].rfind("top pandoc-headers " + std::to_string(firstPages[0]) + " 1", 0), 0u) << tops[0];
    EXPECT_EQ(tops[1].rfind("top pandoc-links " + std::to_string(firstPages[1]) + " 2", 0), 0u) << tops[1];
    EXPECT_NE(tops[2].find(" " + std::to_string(firstPages[2]) + " "), std::string::npos) << tops[2];
    // The footer: the page's number in the whole and its own document's name.
    for (int page = 1; page <= expected; ++page) {
        const std::string text =
            RunCommand("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + Quote(merged) + " -").output;
        // page counts from 1 while firstPages counts from 0, so "greater than" is the right
        // comparison. With starts at 0, 2 and 3, page 2 still belongs to the first document and
        // page 3 to the second. The last document is tried first because its pages are greater
        // than all the starts.
        const std::string& own = page > firstPages[2] ? sample : page > firstPages[1] ? links : headers;
        // The name in the footer is the path as it was given on the command line, so the page
        // number followed by the full path is expected.
        EXPECT_NE(text.find(std::to_string(page) + " " + own), std::string::npos) << "page " << page << ": " << text;
    }
    // One document that is not one fails the merge: nothing is written.
    const std::string broken = dir.Write("broken.docx", std::string("not a document"));
    const std::string none = (dir.path() / "none.pdf").string();
    r = RunCommand(Vantrel("convert -q --merge " + Quote(headers) + " " + Quote(broken) + " -o " + Quote(none)));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("broken.docx"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(none));
    // Nor does one the engine cannot open, after another was drawn: a protected document.
    const std::string locked = dir.Write("locked.docx", AgileEncryptedDocx(SampleDocument(), "pw"));
    // The status of the protected document on its own serves as the measure: the merge has to fail
    // in the same way, not with some general status. Both runs name the same output, which none of
    // the failing runs may create.
    const int alone = RunCommand(Vantrel("convert -q " + Quote(locked) + " -o " + Quote(none))).status;
    ASSERT_NE(alone, 0);
    r = RunCommand(Vantrel("convert -q --merge " + Quote(headers) + " " + Quote(locked) + " -o " + Quote(none)));
    EXPECT_EQ(r.status, alone) << r.output;
    EXPECT_NE(r.output.find("locked.docx"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(none));
}

// Office faces with no installed twin are laid out in the stand-in whose widths come
// closest to Word's (where the face itself is not installed here).
TEST(DocumentCommands, OfficeFacesLaidOutInTheirStandIns) {
    TempDir dir;
    // Pairs a face with the font name expected in the PDF. That name comes without spaces and with
    // its style, as PDF font names do, and not as the document spells it.
    const struct {
        const char* face;
        const char* standIn;  // as the PDF names its font
    } cases[] = {
        {"Aptos", "VantrelOfficeSans-Regular"},
        {"Aptos Display", "VantrelOfficeSans-Regular"},
        {"Segoe UI", "VantrelOfficeInterface-Regular"},
        {"Verdana", "VantrelOfficeHumanist-Regular"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        // fc-list prints nothing when the family is not installed. On a machine that has it, the
        // document would be set in the real face and the expected name would be wrong.
        if (!RunCommand("fc-list " + Quote(std::string(":family=") + c.face)).output.empty()) continue;  // installed: itself
        DocxParts parts;
        // The face is named for the ASCII, the other Latin and the complex-script characters, so
        // that no part of the text falls back to the document's default face.
        parts.body = "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"" + std::string(c.face) + "\" w:hAnsi=\"" + c.face +
                     "\" w:cs=\"" + c.face + "\"/></w:rPr><w:t>The quick brown fox jumps over the lazy dog</w:t></w:r></w:p>" +
                     SectionProperties(595, 842, false, false);
        const std::string doc = dir.Write("face.docx", MakeDocx(parts));
        const std::string pdf = (dir.path() / "face.pdf").string();
        ASSERT_EQ(RunCommand(Vantrel("convert -q -f " + Quote(doc) + " -o " + Quote(pdf))).status, 0);
        const std::string fonts = RunCommand("pdffonts " + Quote(pdf)).output;
        // Compares the whole list, so a second font in the PDF fails the test as much as a wrong
        // one.
        EXPECT_EQ(SubsetFontNames(fonts), std::vector<std::string>{c.standIn}) << fonts;
    }
    // Their lines as far apart as Word sets them: ascent and descent as Word's PDFs give them
    // (Liberation Sans has 1.149 em, DejaVu Sans 1.164).
    const struct {
        const char* face;
        double em;
    } pitches[] = {{"Aptos", 1.221}, {"Verdana", 1.212}, {"Segoe UI", 1.289}};
    for (const auto& c : pitches) {
        SCOPED_TRACE(c.face);
        if (!RunCommand("fc-list " + Quote(std::string(":family=") + c.face)).output.empty()) continue;
        DocxParts parts;
        // Size 24 is in half-points, so the text is 12 points, and a line value of 240 with the
        // auto rule is single spacing. The two words are separated by a line break within one
        // paragraph, so no space between paragraphs enters the distance.
        parts.body = "<w:p><w:pPr><w:spacing w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"" +
                     std::string(c.face) + "\" w:hAnsi=\"" + c.face + "\"/><w:sz w:val=\"24\"/></w:rPr><w:t>First</w:t><w:br/>"
                     "<w:t>Second</w:t></w:r></w:p>" + SectionProperties(595, 842, false, false);
        const std::string doc = dir.Write("lines.docx", MakeDocx(parts));
        const std::string pdf = (dir.path() / "lines.pdf").string();
        ASSERT_EQ(RunCommand(Vantrel("convert -q -f " + Quote(doc) + " -o " + Quote(pdf))).status, 0);
        const std::string boxes = RunCommand("pdftotext -bbox " + Quote(pdf) + " -").output;
        // Takes the top edge of each of the two words from pdftotext's box listing. The raw string
        // has a delimiter of its own because the pattern contains a parenthesis followed by a
        // quote, which would end a plain one.
        const std::regex word(R"re(yMin="([0-9.]+)"[^>]*>(First|Second)<)re");
        std::vector<double> tops;
        for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it)
            tops.push_back(std::stod((*it)[1]));
        ASSERT_EQ(tops.size(), 2u) << boxes;
        EXPECT_NEAR(tops[1] - tops[0], c.em * 12, 0.3) << boxes;
    }
}

namespace {

// A Word document that embeds a face of its own (word/fonts, obfuscated with the font key as
// Word does it) and sets its text in it; without embed, the same document naming the face only.
std::vector<std::uint8_t> DocxWithEmbeddedFace(const std::string& fontFile, bool embed) {
    std::ifstream in(fontFile, std::ios::binary);
    std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The installed face renamed, so that nothing installed has its name.
    auto rename = [&font](const std::string& from, const std::string& to) {
        // Font name tables hold names both in single bytes and in big-endian UTF-16, where a zero
        // byte precedes each ASCII letter. Both forms are replaced. The new name must be as long
        // as the old one: it is read index by index alongside it, and a change of length would
        // shift the offsets of everything after it in the font.
        std::string wideFrom, wideTo;
        for (std::size_t i = 0; i < from.size(); ++i) {
            wideFrom += '\0';
            wideFrom += from[i];
            wideTo += '\0';
            wideTo += to[i];
        }
        for (const auto& [a, b] : {std::pair{from, to}, std::pair{wideFrom, wideTo}})
            for (std::size_t at = font.find(a); at != std::string::npos; at = font.find(a, at + 1)) font.replace(at, a.size(), b);
    };
    // The family name with spaces is what documents ask for; the one without is the PostScript
    // name that pdffonts later shows. Each pair matches in length, 15 and 14 characters.
    rename("Liberation Sans", "Embedded Face Q");
    rename("LiberationSans", "EmbeddedFaceQQ");
    const std::string guid = "6C2D3E4F-1A2B-4C5D-8E9F-0123456789AB";
    std::string hex;
    for (char c : guid)
        if (c != '-') hex += c;
    unsigned char key[16];
    // The key is the GUID's 32 hex digits read as bytes in reverse order. The first pair, 6C, goes
    // to key[15], and the last, AB, to key[0].
    for (int i = 0; i < 16; ++i) key[15 - i] = static_cast<unsigned char>(std::stoi(hex.substr(std::size_t(2 * i), 2), nullptr, 16));
    // Only the first 32 bytes are changed, the 16-byte key running over them twice. XOR undoes
    // itself, so the reader restores the font with the same key, which it finds as w:fontKey in
    // the font table.
    for (std::size_t i = 0; i < 32 && i < font.size(); ++i) font[i] = char(static_cast<unsigned char>(font[i]) ^ key[i % 16]);
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"odttf\" ContentType=\"application/vnd.openxmlformats-officedocument.obfuscatedFont\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/fontTable.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"r1\" Type=\"" + rel + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + w + "><w:body><w:p><w:r><w:rPr>"
                              "<w:rFonts w:ascii=\"Embedded Face Q\" w:hAnsi=\"Embedded Face Q\"/></w:rPr><w:t>Set in a face of its own</w:t>"
                              "</w:r></w:p><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>"},
    };
    // Without this relationship the font table would be a loose part of the package, and the
    // document would have no link to it or to the embedded face.
    entries.push_back({"word/_rels/document.xml.rels",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rFonts\" Type=\"" + rel + "/fontTable\" Target=\"fontTable.xml\"/></Relationships>"});
    // Both variants list the face, but only the embedding one points to a font file and gives the
    // key for it. The other two entries serve the facts checks of the test below: a name with an
    // alternative after a semicolon, and a face with an East Asian character set.
    entries.push_back({"word/fontTable.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:fonts " + w + " xmlns:r=\"" + rel +
                                                 "\"><w:font w:name=\"Embedded Face Q\">" +
                                                 (embed ? "<w:embedRegular r:id=\"rFont1\" w:fontKey=\"{" + guid + "}\"/>" : "") +
                                                 "</w:font><w:font w:name=\"Liberation Serif;Times New Roman\"/>"
                                                 "<w:font w:name=\"MS Mincho\"><w:charset w:val=\"80\"/></w:font></w:fonts>"});
    if (embed) {
        entries.push_back({"word/_rels/fontTable.xml.rels",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rFont1\" Type=\"" + rel + "/font\" Target=\"fonts/font1.odttf\"/></Relationships>"});
        entries.push_back({"word/fonts/font1.odttf", font});
    }
    return ZipArchive(entries);
}

std::string FontsOf(const std::string& pdf) { return RunCommand("pdffonts " + Quote(pdf)).output; }

}  // namespace

// A face a document embeds lays out that document, and no document after it in the same
// engine: the batch's second document, which only names the face, comes out as it does alone.
TEST(DocumentCommands, EmbeddedFacesServeTheirDocumentOnly) {
    TempDir dir;
    // fc-match answers with the nearest face when the one asked for is missing, so a non-empty
    // path proves nothing. The file name shows whether it is really Liberation Sans, whose names
    // the builder replaces.
    const std::string liberation = RunCommand("fc-match -f '%{file}' 'Liberation Sans'").output;
    if (liberation.empty() || liberation.find("LiberationSans-Regular") == std::string::npos)
        GTEST_SKIP() << "Liberation Sans is not installed";
    const std::string embedding = dir.Write("a-embeds.docx", DocxWithEmbeddedFace(liberation, true));
    const std::string naming = dir.Write("b-names.docx", DocxWithEmbeddedFace(liberation, false));
    const std::string out = (dir.path() / "out").string();
    // Both documents go through one run, the embedding one first. In the other order a face that
    // stayed loaded after its document could not show.
    const CommandResult batch = RunCommand(Vantrel("convert -q " + Quote(embedding) + " " + Quote(naming) + " -d " + Quote(out)));
    ASSERT_EQ(batch.status, 0) << batch.output;
    EXPECT_NE(FontsOf(out + "/a-embeds.pdf").find("EmbeddedFaceQQ"), std::string::npos) << FontsOf(out + "/a-embeds.pdf");
    const std::string after = FontsOf(out + "/b-names.pdf");
    EXPECT_EQ(after.find("EmbeddedFaceQQ"), std::string::npos) << after;
    const std::string alone = (dir.path() / "alone.pdf").string();
    ASSERT_EQ(RunCommand(Vantrel("convert -q " + Quote(naming) + " -o " + Quote(alone))).status, 0);
    // Compared without the subset tags, which say nothing about which face was used and may differ
    // between two PDFs.
    EXPECT_EQ(SubsetFontNames(after), SubsetFontNames(FontsOf(alone)));

    // The face the document only names is said to be laid out in another; the face it
    // brings, one with an installed alternative and an East Asian default are not. --strict
    // takes such a document: nothing of it is lost.
    const CommandResult named = RunCommand(Quote(VANTREL_BINARY) + " facts " + Quote(naming));
    ASSERT_EQ(named.status, 0) << named.output;
    EXPECT_NE(named.output.find("replaced:    Embedded Face Q laid out in "), std::string::npos) << named.output;
    EXPECT_EQ(named.output.find("Liberation Serif"), std::string::npos) << named.output;
    EXPECT_EQ(named.output.find("Mincho"), std::string::npos) << named.output;
    const CommandResult brought = RunCommand(Quote(VANTREL_BINARY) + " facts --json " + Quote(embedding));
    EXPECT_NE(brought.output.find("\"replacedFaces\": []"), std::string::npos) << brought.output;
    // alone.pdf exists from the run above, hence -f. With --strict a warning would make the run
    // fail, so status 0 shows that a replaced face does not count as one.
    EXPECT_EQ(RunCommand(Vantrel("convert -q -f --strict " + Quote(naming) + " -o " + Quote(alone))).status, 0);
}
