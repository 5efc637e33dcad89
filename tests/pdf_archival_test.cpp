// Archival PDFs (--pdfa 2b, 3b) as their readers check them: the XMP metadata saying
// what the information dictionary says, the sRGB output intent, PDF 1.7, a file
// identifier, every annotation printed with an appearance; refused with encryption.
#include "archival.h"
#include "content_numbers.h"
#include "docx_builder.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace vantrel;

namespace {

// The cases fix what happens to incomplete input. A missing month or day becomes 01, a missing
// time becomes zeros and a missing zone becomes Z, so D:202701 gives 2027-01-01T00:00:00Z. The D:
// prefix and the closing apostrophe of the zone are both optional, and text that is no date gives
// an empty string.
TEST(Archival, XmpDates) {
    const struct {
        const char* pdf;
        const char* xmp;
    } cases[] = {
        {"D:20270101051500+01'30'", "2027-01-01T05:15:00+01:30"},
        {"D:20270101051500-05'00", "2027-01-01T05:15:00-05:00"},
        {"D:20270101051500Z", "2027-01-01T05:15:00Z"},
        {"D:202701", "2027-01-01T00:00:00Z"},
        {"20270101", "2027-01-01T00:00:00Z"},
        {"D:nonsense", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(XmpDate(c.pdf), c.xmp) << c.pdf;
}

// What the catalog of a file says, objects written out (qpdf's QDF form).
std::string Readable(const std::string& pdf, const TempDir& dir) {
    // The copy has one fixed name in the directory, so each call replaces the one before; the text
    // is returned by value and outlives it.
    const std::string qdf = (dir.path() / "readable.pdf").string();
    // QDF form uncompresses streams, and disabling object streams writes each object out on its
    // own. Without both, the plain text searches in the tests could miss dictionaries and metadata
    // that are present.
    RunCommand("qpdf --qdf --object-streams=disable " + Quote(pdf) + " " + Quote(qdf));
    std::ifstream in(qdf, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The shared checker of what PDF/A asks that a program can see (pikepdf).
CommandResult ArchiveCheck(const std::string& pdf, int part) {
    // The exit status and the output go back unjudged, and the caller decides on both.
    return RunCommand("/usr/bin/python3 " + Quote((CorpusDir() / ".." / "tools" / "archive-check.py").string()) + " " +
                      Quote(pdf) + " --part " + std::to_string(part));
}

TEST(Archival, RenderedAndConvertedFiles) {
    TempDir dir;
    DocxParts parts;
    parts.body = Paragraph("A note on this line") + SectionProperties(595, 842, false, false);
    // The id 0 ties this comment to the range marks and the reference in the body, so all four
    // must change together.
    parts.comments = "<w:comment w:id=\"0\" w:author=\"Reviewer\"><w:p><w:r><w:t>Look here</w:t></w:r></w:p></w:comment>";
    parts.body = "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Commented text</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
                 "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" + SectionProperties(595, 842, false, false);
    const std::string doc = dir.Write("noted.docx", MakeDocx(parts));
    const std::string picture = std::string(VANTREL_SAMPLES) + "/polyline-and-text.emf";
    // A picture with a half-transparent fill and a picture with alpha (EMF+).
    const std::string translucent = (CorpusDir() / "emfplus-cases" / "emfreader-LibreOffice_TestDrawStringTransparent.emf").string();
    // The part selects the expected header, metadata, title and checker, and the first letter of
    // the command, r or c, tells a rendering from a conversion. A new case has to fit both
    // choices.
    const struct {
        const char* name;
        std::string command;
        int part;
    } cases[] = {
        {"a rendering, PDF/A-2b", "render " + Quote(picture) + " --pdfa 2b --title 'Plan <A> & \"B\"'", 2},
        {"a conversion with a note, PDF/A-3b", "convert " + Quote(doc) + " --pdfa 3b --title 'Noted'", 3},
        {"a conversion with a note and a watermark, PDF/A-1b",
         "convert " + Quote(doc) + " --pdfa 1b --title 'Noted' --watermark DRAFT", 1},
        {"a half-transparent picture, PDF/A-1b", "render " + Quote(translucent) + " --pdfa 1b --title 'Plan'", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = (dir.path() / "archived.pdf").string();
        // Every case writes the same archived.pdf, hence --force from the second case on.
        const CommandResult made = RunCommand(std::string(VANTREL_BINARY) + " " + c.command + " -q --force -o " + Quote(pdf));
        // An assertion, since nothing below means anything without the file; a failure here also
        // ends the remaining cases.
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string text = Readable(pdf, dir);
        // The header is read from the produced file itself, not from the copy qpdf rewrote.
        EXPECT_EQ(FileHead(pdf, 8), c.part == 1 ? "%PDF-1.4" : "%PDF-1.7");
        EXPECT_NE(text.find("<pdfaid:part>" + std::to_string(c.part) + "</pdfaid:part>"), std::string::npos);
        EXPECT_NE(text.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
        // PDF/A uses this same subtype name for parts 1, 2 and 3, so it does not follow c.part.
        EXPECT_NE(text.find("/S /GTS_PDFA1"), std::string::npos);
        EXPECT_NE(text.find("/OutputConditionIdentifier (sRGB IEC61966-2.1)"), std::string::npos);
        // Three components mean an RGB profile; the whitespace after the digit keeps /N 30 from
        // matching.
        EXPECT_TRUE(std::regex_search(text, std::regex("/N 3\\s"))) << "the profile's components";
        // Only the part 2 case has a title with characters XML must escape, which shows that the
        // metadata is escaped. The part 1 cases differ by command: render expects Plan, convert
        // expects Noted.
        const std::string title = c.part == 2 ? "Plan &lt;A&gt; &amp; &quot;B&quot;" : c.command[0] == 'r' ? "Plan" : "Noted";
        EXPECT_NE(text.find("<rdf:li xml:lang=\"x-default\">" + title + "</rdf:li>"), std::string::npos);
        // Every annotation printed; a note drawn by an appearance of its own.
        const std::regex flag("/F (\\d+)\\s");
        // The value 4 is the print flag of an annotation, so /F 4 and /F 28 (16 + 8 + 4) pass
        // while /F 2 fails. With no match at all the loop passes.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator(); ++it)
            EXPECT_EQ(std::stoi((*it)[1]) & 4, 4);
        // Only the conversions carry a comment, which has to arrive as a text annotation.
        if (c.command[0] == 'c') {
            EXPECT_NE(text.find("/Subtype /Text"), std::string::npos);
            EXPECT_NE(text.find("/AP"), std::string::npos);
        }
        // The searches for /ca 0 and /CA 0 catch opacities written with a leading zero, such as
        // /ca 0.5, and let the opaque /ca 1 through.
        if (c.part == 1) {
            // Nothing transparent, nothing PDF 1.4 lacks; Apache PDFBox's Preflight finds it valid.
            for (const char* forbidden : {"/SMask", "/ca 0", "/CA 0", "/BM", "/ObjStm", "/XRefStm"})
                EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden;
            const CommandResult preflight = RunCommand("bash " + Quote((CorpusDir() / ".." / "tools" / "preflight-a1b.sh").string()) +
                                                       " " + Quote(pdf));
            EXPECT_EQ(preflight.status, 0) << preflight.output;
            EXPECT_NE(preflight.output.find("valid: "), std::string::npos) << preflight.output;
        } else {
            const CommandResult checked = ArchiveCheck(pdf, c.part);
            EXPECT_EQ(checked.status, 0) << checked.output;
            EXPECT_NE(checked.output.find("0 findings"), std::string::npos) << checked.output;
        }
        // qpdf exits with a nonzero status for warnings as well as errors, so zero demands a file
        // it has no complaint about.
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(pdf)).status, 0);
    }
}

TEST(Archival, RefusedWhatPdfAForbids) {
    TempDir dir;
    const std::string picture = std::string(VANTREL_SAMPLES) + "/polyline-and-text.emf";
    // The password file really exists, so that the refusal comes from combining encryption with
    // PDF/A and not from a file that cannot be read.
    const std::string password = dir.Write("password", "secret\n");
    const struct {
        const char* name;
        std::string options;
        const char* says;
    } cases[] = {
        {"encryption", "--pdfa 2b --encrypt aes256 --user-password-file " + Quote(password), "cannot be encrypted"},
        {"fonts only named", "--pdfa 3b --no-embed-fonts", "embeds every font"},
        {"a level not made", "--pdfa 1a", "--pdfa"},
    };
    // A refusal has three signs: exit status 2, a message naming the reason, and no output file.
    // The cases share one output path, so a file left by one would fail the later ones too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = (dir.path() / "refused.pdf").string();
        const CommandResult result =
            RunCommand(std::string(VANTREL_BINARY) + " render " + Quote(picture) + " " + c.options + " -o " + Quote(pdf));
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

}  // namespace

namespace {

// Numbers in content streams: fixed notation to a thousandth, and whole past 32767, where
// PDF 1.4 readers (and PDF/A-1) take no reals.
TEST(ContentNumbers, FixedNotationAndWholeNumbersPastTheRealLimit) {
    // Large values are cut, not rounded: 40000.75 gives 40000, where rounding would give 40001.
    // Below the limit fractions stay, as in 32766.5. Magnitudes are capped, 1e20 coming out as
    // 1000000000000, and NaN is written as 0 so that the stream stays parsable.
    const struct {
        double value;
        const char* written;
    } cases[] = {
        {0.5, "0.5"},          {1.25, "1.25"},         {-3.1, "-3.1"},    {0.0004, "0"},
        {32766.5, "32766.5"},  {40000.75, "40000"},    {-50000.2, "-50000"}, {1e20, "1000000000000"},
        {std::nan(""), "0"},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendNumber(out, c.value);
        EXPECT_EQ(out, c.written) << c.value;
    }
}

}  // namespace
