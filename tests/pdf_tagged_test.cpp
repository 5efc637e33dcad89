// Tagged and accessible PDFs (--tagged, --pdfua) as their readers see them: the engine's
// marked-content sequences written around the same drawing with the same identifiers,
// everything else an artifact, the structure tree carried onto our pages and annotations,
// the parent tree pointing back both ways, and the claims of PDF/UA-1.
#include "byte_writer.h"
#include "docx_builder.h"
#include "font_choice.h"
#include "marked_content.h"
#include "metafile_player.h"
#include "metafile_recorder.h"
#include "pdf_document.h"
#include "pdf_inspection.h"
#include "pdf_page.h"
#include "private_comments.h"
#include "recording_canvas.h"
#include "structure_inspection.h"
#include "test_certificates.h"
#include "render_context.h"
#include "test_files.h"
#include "test_fonts.h"
#include "warnings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

using namespace vantrel;

namespace {

// Splits at the last blank, since in PDF content the operands come first: "/Artifact BMC" gives
// "BMC", and "EMC", which has no operands, comes back whole.
std::string OperatorOf(const std::string& op) {
    const std::size_t blank = op.rfind(' ');
    return blank == std::string::npos ? op : op.substr(blank + 1);
}

// poppler's reading of the structure: element types and their texts.
std::string StructureText(const std::string& pdf) { return RunCommand("pdfinfo -struct-text " + Quote(pdf) + " 2>/dev/null").output; }

// Our comments around a marked-content sequence: read back as written, refused when
// damaged; the player passes them to the canvas balanced.
TEST(TaggedPages, MarkedContentCommentsRoundTrip) {
    // Writes sequences into a metafile, plays it onto a canvas that notes its calls, and compares
    // the marks; the second half feeds the reader records built by hand.
    MetafileRecorder recorder(300, 200);
    // The fields are set by position: tag, identifier, artifact type and subtype, then the
    // language. An artifact has no identifier, hence the nullopt.
    MarkedContent paragraph{"P", 7, "", "", "en-GB", "", ""};
    MarkedContent artifact{"Artifact", std::nullopt, "Pagination", "Header", "", "", ""};
    recorder.BeginMarkedContent(paragraph);
    recorder.BeginPath();
    recorder.MoveTo(RecorderPoint{10, 10});
    recorder.LineTo(RecorderPoint{50, 50});
    recorder.LineTo(RecorderPoint{10, 50});
    recorder.EndPath();
    recorder.FillPath(0x00FF00, false);
    recorder.EndMarkedContent();
    recorder.BeginMarkedContent(artifact);
    recorder.EndMarkedContent();
    recorder.EndMarkedContent();  // an end with nothing open: nothing
    recorder.BeginMarkedContent(MarkedContent{"Figure", 8, "", "", "", "A chart", ""});  // left open
    const EnhMetaFilePtr picture = EnhMetaFile::FromBytes(recorder.Finish());
    ASSERT_TRUE(picture);
    RecordingCanvas canvas;
    FontChoice fonts(TestFontLibrary());
    WarningTally warnings;
    PlayPicture(*picture, canvas, RenderContext{fonts, &warnings, "page"});
    // Drawing calls are left out, so the comparison sees just the begins and ends, in order.
    std::vector<std::string> marks;
    for (const std::string& call : canvas.calls)
        if (call.rfind("marked", 0) == 0 || call == "end marked") marks.push_back(call);
    // Three begins and three ends. The stray end adds nothing between the artifact and the figure,
    // and the figure left open still gets its end.
    EXPECT_EQ(marks, (std::vector<std::string>{"marked P 7", "end marked", "marked Artifact", "end marked",
                                               "marked Figure 8", "end marked"}));

    // Builds a whole comment record by hand. tagBytes is written as given, apart from the tag's
    // real length, so a case can claim 4000 bytes and supply four.
    auto comment = [](std::uint32_t tagBytes, const std::string& tag, std::uint32_t flags) {
        ByteWriter w;
        // Holds the place of the byte count, which is not known until the rest is written.
        w.U32(0);
        w.U32(vntr::kVantrelComment);
        w.U32(vntr::kMarkedContentComment);
        w.U32(flags);
        w.U32(3);
        w.U32(tagBytes);
        w.Bytes(tag.data(), tag.size());
        w.PadTo4();
        for (int i = 0; i < 5; ++i) w.U32(0);
        // The count leaves out its own four bytes. For "Span" the buffer holds 24 bytes up to the
        // tag, 4 of tag and 20 of zeros, 48 in all, so 44 is written here and the record's size
        // below becomes 8 + 48 = 56.
        w.PatchU32(0, std::uint32_t(w.size() - 4));
        ByteWriter record;
        record.U32(EMR_GDICOMMENT);
        record.U32(std::uint32_t(8 + w.size()));
        record.Bytes(w.bytes().data(), w.size());
        return record.bytes();
    };
    // Damage must give no span at all, not a partly filled one: read says whether a value is
    // expected back.
    const struct {
        const char* name;
        std::vector<std::uint8_t> record;
        bool read;
    } cases[] = {
        {"whole", comment(4, "Span", 1), true},
        {"no tag", comment(0, "", 1), false},
        {"a tag longer than kept", comment(200, std::string(200, 'x'), 1), false},
        {"a count past the record", comment(4000, "Span", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader looks into the bytes held by the case, which outlives it in the loop.
        const EmfRecord record{EMR_GDICOMMENT, DWORD(c.record.size()), ByteReader(c.record.data(), c.record.size())};
        const std::optional<vntr::MarkedSpan> span = vntr::ReadMarkedSpan(record);
        // An ASSERT, because the lines below look inside the span and must not be reached without
        // one.
        ASSERT_EQ(span.has_value(), c.read);
        if (c.read) {
            // Comes from the 1 passed as flags; the identifier 3 is the constant the lambda
            // writes.
            EXPECT_TRUE(span->begins);
            EXPECT_EQ(span->marked.tag, "Span");
            EXPECT_EQ(span->marked.mcid, 3);
        }
    }
}

// A tagged page: sequences written with their identifiers and properties (names escaped,
// texts as hexadecimal strings), everything painted outside them an artifact, every
// sequence ended with the page; an untagged page writes none of them.
TEST(TaggedPages, SequencesAndArtifactsInTheContent) {
    TempDir dir;
    // The same calls are made both times and only the option differs, so the caller need not know
    // whether the document is tagged.
    for (const bool tagged : {true, false}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        const std::string path = (dir.path() / "marks.pdf").string();
        {
            // The inner block ends the document, its page and its fonts before the file is read
            // back below.
            FontChoice fonts(TestFontLibrary());
            PdfDocument::Options options;
            options.tagged = tagged;
            PdfDocument document(path, options, fonts, nullptr);
            PdfPage& page = document.AddPage(200, 200, "test");
            PagePath box;
            box.MoveTo(10, 10);
            box.LineTo(50, 10);
            box.LineTo(50, 50);
            FillStyle fill;
            page.PaintPath(box, nullptr, &fill, false);  // an artifact of ours
            // The blank in the name cannot stand in a PDF name as it is, so it is expected back as
            // #20.
            page.BeginMarkedContent(MarkedContent{"List Paragraph", 0, "", "", "de", "", ""});
            page.PaintPath(box, nullptr, &fill, false);
            page.BeginActualText(u"x");
            page.EndMarkedContent();  // ends the actual text begun inside it too
            page.EndActualText();     // nothing left to end
            page.EndMarkedContent();  // nor here
            page.BeginMarkedContent(MarkedContent{"Artifact", std::nullopt, "Pagination", "Footer", "", "", ""});
            page.PaintPath(box, nullptr, &fill, false);  // left open: ended with the page
            document.Close();
        }
        const std::vector<std::string> ops = PageOperators(path, 0);
        // Keeps the operators that begin or end marked content and squeezes runs of blanks into
        // one, so the comparison does not depend on how the reader spaces operands.
        std::vector<std::string> marks;
        for (const std::string& op : ops)
            if (OperatorOf(op) == "BDC" || OperatorOf(op) == "BMC" || OperatorOf(op) == "EMC")
                marks.push_back(std::regex_replace(op, std::regex("\\s+"), " "));
        // Actual text is still written in an untagged page, as it serves copying and searching
        // rather than structure. The paragraph and the artifacts leave no trace.
        if (!tagged) {
            EXPECT_EQ(marks, (std::vector<std::string>{"/Span << /ActualText <FEFF0078> >> BDC", "EMC"}));
            continue;
        }
        // The first shape is painted outside any sequence and gets an artifact of its own. The
        // language "de" appears as <6465> and the text "x" as <FEFF0078>, UTF-16 with its byte
        // order mark. The two spare end calls add no EMC, and the last one comes from closing the
        // page.
        EXPECT_EQ(marks, (std::vector<std::string>{"/Artifact BMC", "EMC", "/List#20Paragraph << /Lang <6465> /MCID 0 >> BDC",
                                                   "/Span << /ActualText <FEFF0078> >> BDC", "EMC", "EMC",
                                                   "/Artifact << /Type /Pagination /Subtype /Footer >> BDC", "EMC"}))
            << Lines(ops);
        // A second look through the shared inspection helper: begins and ends pair up, and nothing
        // is painted outside a sequence.
        const PageMarks page = MarksOf(path, 0);
        EXPECT_TRUE(page.balanced);
        EXPECT_EQ(page.untagged, 0);
    }
}

// Every glyph's text as the font's ToUnicode map gives it is text a reader takes: a text
// holding NUL or a byte order mark is mapped without them, and read back whole through its
// actual text.
TEST(TaggedPages, GlyphTextsMapToReadableText) {
    TempDir dir;
    const std::string path = (dir.path() / "glyphs.pdf").string();
    {
        FontChoice fonts(TestFontLibrary());
        PdfDocument document(path, PdfDocument::Options{}, fonts, nullptr);
        PdfPage& page = document.AddPage(200, 100, "test");
        GlyphRun run;
        // The glyph numbers used below hold for this face, so another choice of font would draw
        // other letters.
        run.faces = {TestFontLibrary().MetricCompatible("Arial", false, false)};
        run.size = 12;
        // The length 2 is needed: built from the literal alone, the string would stop at the NUL
        // and lose the character under test. The other two texts put a byte order mark, in its
        // right and its swapped form, before the letter.
        const std::u16string texts[] = {u"\uFEFFA", std::u16string(u"B\0", 2), u"\uFFFEC"};
        double x = 10;
        for (const std::u16string& text : texts) {
            GlyphRun::Glyph glyph;
            // x goes 10, 20, 30, so the indexes come out as 36, 37 and 38.
            glyph.index = std::uint32_t(36 + (x - 10) / 10);  // A, B, C in the Liberation faces
            glyph.text = text;
            glyph.x = x;
            glyph.y = 50;
            run.glyphs.push_back(glyph);
            x += 10;
        }
        page.DrawGlyphs(run);
        document.Close();
    }
    const std::string qdf = (dir.path() / "qdf.pdf").string();
    // The map sits in a compressed stream; the QDF form writes streams out uncompressed, so the
    // text search below can find it.
    ASSERT_EQ(RunCommand("qpdf --qdf --object-streams=disable " + Quote(path) + " " + Quote(qdf)).status, 0);
    std::ifstream in(qdf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t map = text.find("beginbfchar");
    ASSERT_NE(map, std::string::npos);
    // Cut to the one block, so pairs of numbers elsewhere in the file are not counted as entries.
    const std::string chars = text.substr(map, text.find("endbfchar", map) - map);
    // The first group is the four-digit glyph code, the second its text as UTF-16 units of four
    // digits each.
    const std::regex entry("<([0-9A-F]{4})> <([0-9A-F]+)>");
    int entries = 0;
    for (auto it = std::sregex_iterator(chars.begin(), chars.end(), entry); it != std::sregex_iterator(); ++it, ++entries) {
        const std::string units = (*it)[2];
        // Steps by whole units, as a plain search could match across two of them: "10000041"
        // contains "0000" without holding a NUL.
        for (std::size_t i = 0; i + 4 <= units.size(); i += 4)
            EXPECT_TRUE(units.substr(i, 4) != "0000" && units.substr(i, 4) != "FEFF" && units.substr(i, 4) != "FFFE") << units;
    }
    // One entry for each glyph; without this count, a map the pattern failed to match would pass
    // the loop unchecked.
    EXPECT_EQ(entries, 3);
    // The texts as given, through their actual texts.
    const std::string read = RunCommand("pdftotext " + Quote(path) + " -").output;
    // npos is the largest value, so once C is found and the positions rise, A and B must have been
    // found as well.
    EXPECT_TRUE(read.find('A') < read.find('B') && read.find('B') < read.find('C') && read.find('C') != std::string::npos)
        << read;
}

// Conversions with the engine's tags carried, a table of documents and options: the
// structure as a reader follows it, poppler's reading of it, and the claims of PDF/UA-1
// (the shared checker) where asked.
TEST(TaggedConversion, StructureCarriedOntoOurPages) {
    TempDir dir;
    const std::string sample = dir.Write("sample.docx", SampleDocument());
    // A one-page document with a heading and a comment anchored on a run of text, for the cases
    // that need an annotation in the structure.
    DocxParts noted;
    noted.comments = "<w:comment w:id=\"0\" w:author=\"Reviewer\"><w:p><w:r><w:t>Look here</w:t></w:r></w:p></w:comment>";
    noted.body = Paragraph("Notes and more", 1) +
                 "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Commented text</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
                 "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" + SectionProperties(595, 842, false, false);
    const std::string note = dir.Write("noted.docx", MakeDocx(noted));
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer");
    // pages is the count expected in the result: the sample has three, so pages 2-3 give two and
    // merging it with the one-page note gives four. universal asks for the PDF/UA check as well.
    const struct {
        const char* name;
        std::string arguments;
        int pages;
        std::vector<std::string> read;  // what poppler reads in the structure, in order
        bool universal;
    } cases[] = {
        {"tagged", Quote(sample) + " --tagged", 3,
         {"Document", "H1", "Introduction", "Link", "See the details", "Table", "TD", "Figure", "H2", "Details", "H3"}, false},
        {"PDF/UA-1 and PDF/A-2b", Quote(sample) + " --pdfua --pdfa 2b", 3, {"H1", "Introduction", "Link"}, true},
        {"a page range", Quote(sample) + " --pdfua --pages 2-3", 2, {"Document", "Details", "Wide page"}, true},
        {"a note", Quote(note) + " --pdfua", 1, {"H1", "Notes and more", "Commented text", "Annot"}, true},
        {"merged", Quote(sample) + " " + Quote(note) + " --merge --tagged", 4,
         {"Document", "Part", "Introduction", "Wide page", "Part", "Notes and more"}, false},
        {"signed, its widget in the structure",
         Quote(note) + " --pdfua --pdfa 2b --sign-cert " + Quote(signer.certificate) + " --sign-key " + Quote(signer.key) +
             " --sign-visible 1,350,40,200,50",
         1, {"Notes and more", "Form"}, true},
    };
    // Each case writes the same file, which is why the command has --force; the ASSERT on its
    // status keeps a failed run from being judged by the previous PDF.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = (dir.path() / "tagged.pdf").string();
        const CommandResult made =
            RunCommand(std::string(VANTREL_BINARY) + " convert " + c.arguments + " -q --force -o " + Quote(pdf));
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(pdf)).status, 0);
        // The problems are joined into one text and compared with an empty one, so a failure
        // prints what was found.
        EXPECT_EQ(Lines(StructureProblems(pdf)), "");
        const std::string read = StructureText(pdf);
        std::size_t at = 0;
        // Each search starts where the last hit began, so the words must appear in the order
        // listed. In the merged case "Wide page" stands between the two entries "Part", so the
        // second must be a different element. A word not found leaves the position alone, and the
        // rest are still checked.
        for (const std::string& expected : c.read) {
            const std::size_t found = read.find(expected, at);
            EXPECT_NE(found, std::string::npos) << expected << " in\n" << read;
            if (found != std::string::npos) at = found;
        }
        // The line end in the pattern stops a count of 3 from matching 30.
        EXPECT_TRUE(std::regex_search(RunCommand("pdfinfo " + Quote(pdf)).output,
                                      std::regex("Pages:\\s+" + std::to_string(c.pages) + "\n")));
        // The ordered search can only show what is present, so the absence of the skipped page's
        // heading needs a check of its own.
        if (std::string(c.name) == "a page range") {
            EXPECT_EQ(read.find("Introduction"), std::string::npos) << "the first page's elements left out";
        }
        if (!c.universal) continue;
        // The PDF/A part is added only when the case asked for both standards, as the same file
        // then has to meet both.
        const CommandResult checked =
            RunCommand("/usr/bin/python3 " + Quote((CorpusDir() / ".." / "tools" / "archive-check.py").string()) + " " +
                       Quote(pdf) + " --ua" + (c.arguments.find("--pdfa 2b") != std::string::npos ? " --part 2" : ""));
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_NE(checked.output.find("0 findings"), std::string::npos) << checked.output;
    }
}

// A document's form fields kept as fields a reader fills in, its pages drawn without them;
// drawn as they look when asked, and in PDF/A and PDF/UA.
TEST(FormFields, CarriedOrDrawn) {
    TempDir dir;
    const std::string controls = std::string(VANTREL_TEST_DOCUMENTS) + "/form-controls.docx";
    // fields lists each field's name and type as read back, empty when the fields should be drawn
    // instead. Merging a file with itself gives clashing names, so the second copy gets a number:
    // "Name 2".
    const struct {
        const char* name;
        std::string arguments;
        std::vector<std::string> fields;
        bool tagged;
    } cases[] = {
        {"carried", Quote(controls), {"Name /Tx", "Agree /Btn"}, false},
        {"carried, tagged", Quote(controls) + " --tagged", {"Name /Tx", "Agree /Btn"}, true},
        {"merged twice, names kept apart", Quote(controls) + " " + Quote(controls) + " --merge",
         {"Name /Tx", "Agree /Btn", "Name 2 /Tx", "Agree 2 /Btn"}, false},
        {"drawn as asked", Quote(controls) + " --flatten-forms", {}, false},
        {"drawn in PDF/A", Quote(controls) + " --pdfa 2b", {}, false},
        {"drawn in PDF/UA", Quote(controls) + " --pdfua", {}, true},
    };
    // Each case overwrites one of the two, so the comparison at the end is between the last case
    // of each kind: the merged file for carried fields, PDF/UA for drawn ones.
    std::size_t drawnText = 0, carriedText = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = (dir.path() / "form.pdf").string();
        // Runs without -q, because the message checked below is part of the output.
        const CommandResult made = RunCommand(std::string(VANTREL_BINARY) + " convert " + c.arguments + " --force -o " + Quote(pdf));
        ASSERT_EQ(made.status, 0) << made.output;
        // Compares two truths, so it fails both when the notice is missing from a flattened file
        // and when it shows up although the fields were kept.
        EXPECT_EQ(made.output.find("drawn as they look") != std::string::npos, c.fields.empty()) << made.output;
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(pdf)).status, 0);
        const FormFields form = FormFieldsOf(pdf);
        EXPECT_EQ(form.fields, c.fields);
        // Each field has one widget, so a field left without its place on the page, or a widget
        // without a field, shows up as a difference.
        EXPECT_EQ(std::size_t(form.widgets), c.fields.size());
        EXPECT_EQ(Lines(form.problems), "");
        if (c.tagged) {
            EXPECT_EQ(Lines(StructureProblems(pdf)), "");
        }
        // The field's text is on the page only where the page draws the field.
        std::size_t shown = 0;
        // Counts the operators that show text on the first page, a measure that needs no knowledge
        // of what the field says.
        for (const std::string& op : PageOperators(pdf, 0))
            if (OperatorOf(op) == "TJ" || OperatorOf(op) == "Tj") ++shown;
        (c.fields.empty() ? drawnText : carriedText) = shown;
    }
    // With the fields carried, their text is left to the widgets, so the page itself shows less
    // text than when they are drawn into it.
    EXPECT_LT(carriedText, drawnText);
}

// A metafile has no document structure to carry, so asking for tags is an error in the options,
// status 2, and not a PDF with an empty structure tree.
TEST(TaggedConversion, RefusedForPictures) {
    TempDir dir;
    const std::string picture = std::string(VANTREL_SAMPLES) + "/polyline-and-text.emf";
    for (const char* option : {"--tagged", "--pdfua"}) {
        SCOPED_TRACE(option);
        const std::string pdf = (dir.path() / "refused.pdf").string();
        const CommandResult result =
            RunCommand(std::string(VANTREL_BINARY) + " render " + Quote(picture) + " " + option + " -o " + Quote(pdf));
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("no structure"), std::string::npos) << result.output;
        // The refusal comes without an output file, so nothing is left that could pass for a
        // tagged PDF.
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

}  // namespace
