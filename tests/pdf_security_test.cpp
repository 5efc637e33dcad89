/*
 * Writes small one-page PDFs under different security settings and examines the finished files
 * with qpdf, pdftotext and pdfinfo and as raw bytes. A shared helper draws the text, sets the
 * document information and closes the file, so the path it returns is ready to be read. The tests
 * then compare the tools' answers with the settings: permissions, passwords, algorithm, how
 * objects are stored, and whether text and title can still be read.
 */
#include "pdf_inspection.h"
#include "emf_text_records.h"
#include "page_play.h"
#include "pdf_security.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vantrel;

namespace {

// A one-page document with some text and information, written with the given security.
std::string WriteDocument(const TempDir& dir, const std::string& name, const SecuritySettings& security) {
    // The security goes in when the document is constructed, before there is a page or any
    // information; the information is set before Close, which finishes the file.
    const std::string path = (dir.path() / name).string();
    PdfDocument::Options options;
    options.security = security;
    TestDocument document(path, options);
    EmfBuilder builder;
    builder.InPoints().Handles(2);
    // Handle 0 of a metafile stands for the metafile itself, so a table of 2 leaves slot 1 for the
    // font. The negative height asks for a character height of 17 rather than a cell height.
    builder.Record(EMR_EXTCREATEFONTINDIRECTW, FontRecord(1, -17, u"Arial")).Record(EMR_SELECTOBJECT, {1});
    builder.Record(EMR_EXTTEXTOUTW, TextRecord(20, 100, u"Secret", {12, 12, 12, 12, 12, 12}));
    document.Play(document.AddPage(300, 300), builder);
    DocumentInfo info;
    info.creator = "creator";
    info.author = "author";
    info.title = "Title kept";
    info.subject = "subject";
    info.keywords = "keywords";
    document.document().SetInfo(info);
    document.Close();
    return path;
}

// Returns the encryption section of qpdf's report as text. The exit status is dropped; callers
// look for fragments that a failed run would not print. Quoting keeps an empty password a proper
// argument.
std::string Json(const std::string& path, const std::string& password) {
    return RunCommand("qpdf --json --json-key=encrypt --password=" + Quote(password) + " " + Quote(path)).output;
}

// A plain text search, so fragments must match qpdf's spacing, as in "R": 2 with one blank after
// the colon.
bool Has(const std::string& json, const std::string& fragment) { return json.find(fragment) != std::string::npos; }

// Binary mode keeps the bytes as they are on disk; a file that cannot be opened gives an empty
// string.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The arguments are print, copy and modify, worth 4, 0x10 and 8 on top of a constant 0xF20.
// Without print, 0xF20 + 0x10 + 8 = 0xF38. Note that the argument order is not the order of the
// bits.
TEST(PdfSecurity, PermissionWord) {
    EXPECT_EQ(PermissionsFor(true, true, true), 0xF3C);
    EXPECT_EQ(PermissionsFor(false, false, false), 0xF20);
    EXPECT_EQ(PermissionsFor(false, true, true), 0xF38);
    EXPECT_EQ(PermissionsFor(true, false, true), 0xF2C);
    EXPECT_EQ(PermissionsFor(true, true, false), 0xF34);
}

TEST(PdfSecurity, EveryAlgorithmWithEveryPermissionCombination) {
    TempDir dir;
    // One row for each algorithm: its id, the header the file must start with, and the fragments
    // its report must contain.
    struct Algorithm {
        int id;
        const char* version;
        const char* revision;
        const char* bits;
        const char* method;
    } algorithms[] = {
        {kEncrypt40Bits, "%PDF-1.3", "\"R\": 2", "\"bits\": 40", "\"method\": \"RC4\""},
        {kEncrypt128Bits, "%PDF-1.5", "\"R\": 3", "\"bits\": 128", "\"method\": \"RC4\""},
        {kEncryptAes256, "%PDF-1.7", "\"R\": 6", "\"bits\": 256", "\"method\": \"AESv3\""},
    };
    for (const Algorithm& a : algorithms) {
        // The three low bits of mask are the three permissions, so 0 to 7 covers every
        // combination. Mask 5 allows printing and modifying but not copying.
        for (int mask = 0; mask < 8; ++mask) {
            SecuritySettings security;
            security.encrypt = true;
            security.algorithm = a.id;
            security.allowPrint = mask & 1;
            security.allowCopy = mask & 2;
            security.allowModify = mask & 4;
            // Odd masks leave the user password empty and even ones set it, so each algorithm is
            // tried four times either way. The parity is also the print bit, so printing is
            // allowed exactly when the password is empty.
            security.userPassword = mask % 2 ? "" : "open sesame";
            const std::string label = "algorithm " + std::to_string(a.id) + " mask " + std::to_string(mask);
            // The id and the mask in the name keep the files apart in the shared folder.
            const std::string target =
                WriteDocument(dir, "enc" + std::to_string(a.id) + std::to_string(mask) + ".pdf", security);
            EXPECT_EQ(FileHead(target, 8), a.version) << label;
            const std::string json = Json(target, security.userPassword);
            EXPECT_TRUE(Has(json, "\"userpasswordmatched\": true")) << label << json;
            EXPECT_TRUE(Has(json, a.revision)) << label << json;
            EXPECT_TRUE(Has(json, a.bits)) << label << json;
            EXPECT_TRUE(Has(json, a.method)) << label << json;
            EXPECT_TRUE(Has(json, security.allowPrint ? "\"printlow\": true" : "\"printlow\": false")) << label << json;
            EXPECT_TRUE(Has(json, security.allowCopy ? "\"extract\": true" : "\"extract\": false")) << label << json;
            EXPECT_TRUE(Has(json, security.allowModify ? "\"modifyother\": true" : "\"modifyother\": false"))
                << label << json;
            // Knowing the user password does not make the reader the owner.
            EXPECT_TRUE(Has(json, "\"ownerpasswordmatched\": false")) << label << json;
            const CommandResult check = RunCommand("qpdf --check --password=" + Quote(security.userPassword) + " " +
                                                   Quote(target));
            EXPECT_EQ(check.status, 0) << label << check.output;
            // Revision 6 is newer than PDF 1.7 itself, so the file must declare an extension
            // level. It is looked for in the raw bytes and so has to be written uncompressed.
            if (a.id == kEncryptAes256) {
                EXPECT_TRUE(Has(Bytes(target), "/ExtensionLevel 8")) << label;
            }
        }
    }
}

// An unencrypted file has its objects in object streams with a cross-reference stream; an
// encrypted one stays as its encryption wrote it. Both check clean and keep their text.
TEST(PdfSecurity, ObjectStreamsOnlyWithoutEncryption) {
    TempDir dir;
    const struct {
        bool encrypt;
        int algorithm;
        bool objectStreams;
    } cases[] = {{false, 0, true}, {true, kEncrypt128Bits, false}, {true, kEncryptAes256, false}};
    // No user password is set in these cases, which is why the tools below can open the encrypted
    // files without being given one.
    for (const auto& c : cases) {
        SecuritySettings security;
        security.encrypt = c.encrypt;
        security.algorithm = c.algorithm;
        const std::string label = c.encrypt ? "algorithm " + std::to_string(c.algorithm) : "unencrypted";
        const std::string target = WriteDocument(dir, "streams" + std::to_string(c.algorithm) + ".pdf", security);
        const CommandResult xref = RunCommand("qpdf --show-xref " + Quote(target));
        EXPECT_EQ(xref.status, 0) << label << xref.output;
        // qpdf lists an object kept in an object stream with this wording. The comparison works
        // both ways: it must appear for the plain file and must not for the encrypted ones.
        EXPECT_EQ(Has(xref.output, "compressed; stream ="), c.objectStreams) << label << xref.output;
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(target)).status, 0) << label;
        const std::string text = RunCommand("pdftotext " + Quote(target) + " -").output;
        EXPECT_NE(WithoutSpaces(text).find("Secret"), std::string::npos) << label << text;
        const std::string info = RunCommand("pdfinfo " + Quote(target)).output;
        EXPECT_TRUE(Has(info, "Title kept")) << label << info;
    }
}

TEST(PdfSecurity, EncryptedFileKeepsPagesAndInformationAndNothingIsInTheClear) {
    // Both rounds share this folder, so it holds one file after the first and two after the
    // second. A temporary or plain copy left beside the output would raise the count.
    TempDir dir;
    for (int algorithm : {kEncrypt128Bits, kEncryptAes256}) {
        SecuritySettings security;
        security.encrypt = true;
        security.algorithm = algorithm;
        // Two different passwords, so that the user's can be tried for reading and the owner's
        // recognised as such at the end.
        security.userPassword = "pw";
        security.ownerPassword = "owner pw";
        const std::string target = WriteDocument(dir, "locked" + std::to_string(algorithm) + ".pdf", security);
        // The only file written is the encrypted one, and the information is not readable in it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  algorithm == kEncrypt128Bits ? 1 : 2);
        // Searched in the raw bytes, since a tool given the password would show the title
        // decrypted.
        EXPECT_FALSE(Has(Bytes(target), "Title kept"));
        EXPECT_NE(RunCommand("pdftotext " + Quote(target) + " -").status, 0);  // no password: refused
        const CommandResult text = RunCommand("pdftotext -upw pw " + Quote(target) + " -");
        EXPECT_EQ(text.status, 0) << text.output;
        const CommandResult info = RunCommand("pdfinfo -upw pw " + Quote(target));
        EXPECT_NE(info.output.find("Title kept"), std::string::npos) << info.output;
        // The blanks belong to the expected text: pdfinfo pads its labels to a fixed column.
        EXPECT_NE(info.output.find("Pages:           1"), std::string::npos) << info.output;
        EXPECT_TRUE(Has(Json(target, "owner pw"), "\"ownerpasswordmatched\": true"));
    }
}

}  // namespace
