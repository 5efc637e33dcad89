#include "pdf_inspection.h"
#include "pdf_page_writer.h"
#include "pdf_security.h"
#include "secured_output.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A one-page document with some text and information to encrypt.
std::string MakePlainPdf(const TempDir& dir) {
    const std::string path = (dir.path() / "plain_0.pdf").string();
    PdfPageWriter writer(path);
    writer.CreateDocument();
    writer.NewPage(0, 300, 300);
    writer.ChooseFontFace("Arial", 0, 0);
    for (char16_t c : std::u16string(u"Secret")) writer.DrawGlyph(c, 20.0 + 12 * (c % 7), 100, 20);
    writer.EndPage();
    writer.SetDocumentInfo("creator", "author", "Title kept", "subject", "keywords");
    writer.CloseDocument();
    return path;
}

std::string Json(const std::string& path, const std::string& password) {
    return RunCommand("qpdf --json --json-key=encrypt --password=" + Quote(password) + " " + Quote(path)).output;
}

bool Has(const std::string& json, const std::string& fragment) { return json.find(fragment) != std::string::npos; }

TEST(PdfSecurity, PermissionWord) {
    EXPECT_EQ(PermissionsFor(true, true, true), 0xF3C);
    EXPECT_EQ(PermissionsFor(false, false, false), 0xF20);
    EXPECT_EQ(PermissionsFor(false, true, true), 0xF38);
    EXPECT_EQ(PermissionsFor(true, false, true), 0xF2C);
    EXPECT_EQ(PermissionsFor(true, true, false), 0xF34);
}

TEST(PdfSecurity, TemporaryNameKeepsTheFolderAndDiffersFromTheTarget) {
    struct Case {
        const char* output;
        const char* temp;
    } cases[] = {
        {"/Home/Reports/Q3.PDF", "/Home/Reports/Q3_0.pdf"},
        {"/data/My.Pdf.Files/out.pdf", "/data/My.Pdf.Files/out_0.pdf"},
        {"relative/report", "relative/report_0.pdf"},
        {"report.pdf.bak", "report.pdf.bak_0.pdf"},
        {"plain.pdf", "plain_0.pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncryptionTempPath(c.output), c.temp) << c.output;
        EXPECT_NE(EncryptionTempPath(c.output), c.output);
    }
}

TEST(PdfSecurity, BothLevelsWithEveryPermissionCombination) {
    ASSERT_TRUE(EnableLegacyCiphers());
    TempDir dir;
    const std::string plain = MakePlainPdf(dir);
    for (int algorithm : {kEncrypt40Bits, kEncrypt128Bits}) {
        for (int mask = 0; mask < 8; ++mask) {
            const bool print = mask & 1, copy = mask & 2, modify = mask & 4;
            const std::string target = (dir.path() / ("enc" + std::to_string(algorithm) + std::to_string(mask) + ".pdf")).string();
            const std::string user = mask % 2 ? "" : "open sesame";
            EncryptPdfFile(plain.c_str(), target.c_str(), user, "", algorithm, PermissionsFor(print, copy, modify));
            const std::string label = "algorithm " + std::to_string(algorithm) + " mask " + std::to_string(mask);
            EXPECT_EQ(FileHead(target, 8), algorithm == kEncrypt40Bits ? "%PDF-1.3" : "%PDF-1.5") << label;
            const std::string json = Json(target, user);
            EXPECT_TRUE(Has(json, "\"userpasswordmatched\": true")) << label << json;
            EXPECT_TRUE(Has(json, algorithm == kEncrypt40Bits ? "\"R\": 2" : "\"R\": 3")) << label;
            EXPECT_TRUE(Has(json, algorithm == kEncrypt40Bits ? "\"bits\": 40" : "\"bits\": 128")) << label;
            EXPECT_TRUE(Has(json, "\"method\": \"RC4\"")) << label;
            EXPECT_TRUE(Has(json, print ? "\"printlow\": true" : "\"printlow\": false")) << label << json;
            EXPECT_TRUE(Has(json, copy ? "\"extract\": true" : "\"extract\": false")) << label << json;
            EXPECT_TRUE(Has(json, modify ? "\"modifyother\": true" : "\"modifyother\": false")) << label << json;
            // Knowing the user password does not make the reader the owner.
            EXPECT_TRUE(Has(json, "\"ownerpasswordmatched\": false")) << label << json;
            const CommandResult check = RunCommand("qpdf --check --password=" + Quote(user) + " " + Quote(target));
            EXPECT_EQ(check.status, 0) << label << check.output;
        }
    }
}

TEST(PdfSecurity, EncryptedFileKeepsPagesAndInformation) {
    TempDir dir;
    const std::string plain = MakePlainPdf(dir);
    const std::string target = (dir.path() / "locked.pdf").string();
    EncryptPdfFile(plain.c_str(), target.c_str(), "pw", "owner pw", kEncrypt128Bits, 0xF3C);
    EXPECT_NE(RunCommand("pdftotext " + Quote(target) + " -").status, 0);  // no password: refused
    const CommandResult text = RunCommand("pdftotext -upw pw " + Quote(target) + " -");
    EXPECT_EQ(text.status, 0) << text.output;
    const CommandResult info = RunCommand("pdfinfo -upw pw " + Quote(target));
    EXPECT_NE(info.output.find("Title kept"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Pages:           1"), std::string::npos) << info.output;
    EXPECT_TRUE(Has(Json(target, "owner pw"), "\"ownerpasswordmatched\": true"));
}

TEST(PdfSecurity, UnreadableSourceRaises) {
    TempDir dir;
    EXPECT_THROW(EncryptPdfFile((dir.path() / "none.pdf").c_str(), (dir.path() / "out.pdf").c_str(), "", "", 2, 0xF3C),
                 PoDoFo::PdfError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.pdf"));
}

}  // namespace

namespace {

TEST(SecuredOutput, TemporaryFileIsGoneAfterSuccessAndFailure) {
    TempDir dir;
    SecuritySettings security;
    security.encrypt = true;
    security.userPassword = "pw";
    const std::string target = (dir.path() / "Report.PDF").string();
    const std::string writerPath = WriterPathFor(target, security);
    EXPECT_EQ(writerPath, (dir.path() / "Report_0.pdf").string());
    std::filesystem::copy_file(MakePlainPdf(dir), writerPath);
    EXPECT_EQ(FinishSecuredOutput(writerPath, target, security), "");
    EXPECT_FALSE(std::filesystem::exists(writerPath));
    EXPECT_EQ(FileHead(target, 8), "%PDF-1.5");

    // Encryption into a folder that does not exist fails: reported, and nothing is left.
    const std::string badTarget = (dir.path() / "missing" / "out.pdf").string();
    const std::string temp = (dir.path() / "out_0.pdf").string();
    std::filesystem::copy_file(MakePlainPdf(dir), temp, std::filesystem::copy_options::overwrite_existing);
    const std::string problem = FinishSecuredOutput(temp, badTarget, security);
    EXPECT_NE(problem, "");
    EXPECT_EQ(problem.find("pw"), std::string::npos);  // the password is never part of a message
    EXPECT_FALSE(std::filesystem::exists(temp));

    // Without encryption the writer writes the target itself and nothing else happens.
    SecuritySettings none;
    EXPECT_EQ(WriterPathFor(target, none), target);
    EXPECT_EQ(FinishSecuredOutput(target, target, none), "");
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST(SecuredOutput, ExistingFileUnderTheTemporaryNameIsLeftAlone) {
    TempDir dir;
    SecuritySettings security;
    security.encrypt = true;
    const std::string mine = dir.Write("notes_0.pdf", std::string("the user's own file"));
    const std::string writerPath = WriterPathFor((dir.path() / "notes.pdf").string(), security);
    EXPECT_EQ(writerPath, (dir.path() / "notes_0-1.pdf").string());
    EXPECT_EQ(FileHead(mine, 100), "the user's own file");
}

}  // namespace
