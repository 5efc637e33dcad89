// Signed PDFs as their readers check them: poppler's pdfsig, qpdf --check, and the CMS
// taken out of the file and read with OpenSSL.
#include "command_runner.h"
#include "docx_builder.h"
#include "pdf_inspection.h"
#include "served.h"
#include "test_certificates.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

using namespace vantrel;

namespace {

// The two literals join at compile time, so VANTREL_SAMPLES has to expand to a string literal, not
// to a variable.
const std::string kPicture = VANTREL_SAMPLES "/polyline-and-text.emf";

// Binary mode keeps each byte as it is on disk, so an index into the string is also an offset into
// the file; ReadSignature depends on that. A file that cannot be opened gives an empty string, not
// an error.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty part is found at position 0 of whatever text it is given, which lets a table row with
// nothing to look for pass.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Leaves out -upw altogether for an empty password. The exit status is dropped, so callers judge
// by the printed text alone; if pdfsig cannot run, the positive checks on that text fail.
std::string Pdfsig(const std::string& path, const std::string& password = "") {
    return RunCommand("pdfsig " + (password.empty() ? std::string() : "-upw " + Quote(password) + " ") + Quote(path)).output;
}

// What a reader needs to see of a good signature over the whole file.
void ExpectValid(const std::string& path, const std::string& password = "") {
    // These are EXPECT checks, so a bad file reports each missing property at once, with pdfsig's
    // whole answer printed beside it.
    const std::string said = Pdfsig(path, password);
    EXPECT_TRUE(Has(said, "Signature Validation: Signature is Valid.")) << path << "\n" << said;
    EXPECT_TRUE(Has(said, "Signature Type: ETSI.CAdES.detached")) << said;
    // Fails if bytes follow the signed range, as they would had something been appended after
    // signing, even while the signature itself still verifies.
    EXPECT_TRUE(Has(said, "Total document signed")) << said;
    EXPECT_TRUE(Has(said, "Signing Hash Algorithm: SHA-256")) << said;
    // qpdf exits with a status other than 0 for warnings as well as errors, so a file it merely
    // had to repair fails here too. An encrypted file needs its password for this check as well.
    const CommandResult check =
        RunCommand("qpdf --check " + (password.empty() ? std::string() : "--password=" + Quote(password) + " ") + Quote(path));
    EXPECT_EQ(check.status, 0) << check.output;
}

// The signature's CMS and the bytes it covers, by the file's own byte range.
struct SignedParts {
    // An empty cms is the sign of failure: no byte range, a range that does not fit the file, or
    // contents that do not parse. In that last case covered is already filled, so callers test
    // cms.
    std::string cms, covered;
    long long range[4] = {0, 0, 0, 0};
};

// Splits the file at the gap its byte range leaves for the signature. With /ByteRange [0 1000 3000
// 500] in a file of 3500 bytes, covered is bytes 0 to 999 joined to 3000 to 3499, 1500 in all, and
// the hexadecimal text between them holds the CMS.
SignedParts ReadSignature(const std::string& path) {
    const std::string file = Bytes(path);
    SignedParts parts;
    std::smatch match;
    // Takes the first /ByteRange in the raw bytes, which suits files signed once. The loose blanks
    // let the numbers be padded to a fixed width.
    const std::regex range(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
    if (!std::regex_search(file, match, range)) return parts;
    // match[0] is the whole match, so the four numbers are groups 1 to 4.
    for (int i = 0; i < 4; ++i) parts.range[i] = std::stoll(match[i + 1]);
    const long long* r = parts.range;
    // The range must start at byte 0, leave a gap, and end exactly at the end of the file. This
    // also keeps the offsets used below inside the string.
    if (r[0] != 0 || r[1] <= 0 || r[2] <= r[1] || r[2] + r[3] != (long long)file.size()) return parts;
    parts.covered = file.substr(0, std::size_t(r[1])) + file.substr(std::size_t(r[2]), std::size_t(r[3]));
    // The gap includes the angle brackets of the hexadecimal string: one is skipped at the front,
    // and two characters come off the length. For a gap from 1000 to 3000 that reads 1998 digits
    // from offset 1001, which makes 999 bytes.
    const std::string hex = file.substr(std::size_t(r[1]) + 1, std::size_t(r[2] - r[1] - 2));
    std::string der;
    // Two digits make one byte, so "30" becomes 0x30. An odd digit at the end would be left out by
    // the loop's bound.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) der += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    // The room set aside is padded with zeros after the DER.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    // The parser moves at past the structure it read, so the distance from the start of der is the
    // true length of the CMS and the padding is cut off there. On failure the result is null, cms
    // stays empty, and freeing null does nothing.
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &at, long(der.size()));
    if (cms != nullptr) parts.cms = der.substr(0, std::size_t(at - reinterpret_cast<const unsigned char*>(der.data())));
    CMS_ContentInfo_free(cms);
    return parts;
}

// Owns one parsed CMS for as long as the holder lives. What signer() returns, and the attributes
// reached through it, belong to that CMS: they must not be freed and must not be used after the
// holder is gone.
struct CmsHolder {
    explicit CmsHolder(const std::string& der) {
        const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
        cms = d2i_CMS_ContentInfo(nullptr, &at, long(der.size()));
    }
    ~CmsHolder() { CMS_ContentInfo_free(cms); }
    // Gives the first signer, or null when the bytes did not parse or the CMS lists no signer.
    // Tests assert on it before reading attributes.
    CMS_SignerInfo* signer() const { return cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr; }
    CMS_ContentInfo* cms = nullptr;
};

// An RFC 3161 server on loopback: each request answered by `openssl ts -reply` with the
// test's own time-stamping certificate.
class LoopbackTsa {
public:
    // The certificate, serial file and configuration are all in place before the server thread
    // starts, so the handler can read dir_ and files_ without taking the lock for them.
    explicit LoopbackTsa(const TempDir& dir) : dir_(dir.path() / "tsa") {
        std::filesystem::create_directories(dir_);
        CertificateRequest tsa;
        tsa.commonName = "Loopback TSA";
        // openssl ts refuses to sign replies with a certificate that is not marked for time
        // stamping.
        tsa.timeStamping = true;
        tsa.elliptic = true;
        files_ = MakeCertificate(dir_, "tsa", tsa);
        // openssl reads the next serial number from this file and writes the following one back,
        // so it has to exist before the first request.
        std::ofstream(dir_ / "serial") << "01\n";
        // default_policy is used when a query names no policy of its own, and digests limits the
        // hashes accepted in a query to SHA-256.
        std::ofstream(dir_ / "tsa.cnf") << "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\nserial = " << (dir_ / "serial").string()
                                        << "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                                           "accuracy = secs:1\ness_cert_id_alg = sha256\n";
        server_.Post("/tsa", [this](const httplib::Request& request, httplib::Response& response) {
            // Held for the whole exchange, not just the counter: requests share query.tsq,
            // reply.tsr and the serial file, and two at once would overwrite each other's.
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before openssl runs, so a request that ends in a 500 counts as asked too.
            ++asked_;
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before openssl opens it.
            std::ofstream(dir_ / "query.tsq", std::ios::binary) << request.body;
            const std::string d = dir_.string();
            const CommandResult reply = RunCommand("openssl ts -reply -config " + Quote(d + "/tsa.cnf") + " -queryfile " +
                                                   Quote(d + "/query.tsq") + " -signer " + Quote(files_.certificate) +
                                                   " -inkey " + Quote(files_.key) + " -out " + Quote(d + "/reply.tsr"));
            // A query openssl will not answer becomes an HTTP error, so the client fails at once
            // and does not receive an empty or stale reply.
            if (reply.status != 0) {
                response.status = 500;
                return;
            }
            response.set_content(Bytes(d + "/reply.tsr"), "application/timestamp-reply");
        });
        // Bound and listening before the test goes on: connections wait in its backlog.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackTsa() {
        // stop() makes listen_after_bind return, which lets join() finish. Both must happen before
        // the members go: the handler uses them, and destroying a thread that is still joinable
        // ends the program.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tsa"; }
    const CertificateFiles& files() const { return files_; }
    // The handler counts on a thread of the server's, so reading the number takes the same lock.
    int asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    std::filesystem::path dir_;
    CertificateFiles files_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    int asked_ = 0;
};

// A server that takes connections and never answers.
class SilentServer {
public:
    // Listens but does not call accept. The kernel completes the handshake from the backlog, so a
    // client connects, can send its request, and then waits for a reply until its own timeout ends
    // the wait.
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname below
        // reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 8);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The days count from now, negative for the past: the defaults run from yesterday to 30 days
// ahead, while -30 and -1 give a certificate that ended yesterday. An empty passphrase stands for
// a key that is not locked.
CertificateRequest Named(std::string name, long fromDays = -1, long toDays = 30, std::string passphrase = "",
                         bool elliptic = false) {
    CertificateRequest request;
    request.commonName = std::move(name);
    request.validFromDays = fromDays;
    request.validToDays = toDays;
    request.passphrase = std::move(passphrase);
    request.elliptic = elliptic;
    return request;
}

std::vector<std::string> SignArgs(const CertificateFiles& signer) {
    return {"--sign-cert", signer.certificate, "--sign-key", signer.key};
}

// Takes the first list by value and appends to that copy, so callers can pass temporaries and nest
// calls. The order of arguments is kept, those of b last.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(PdfSigning, SignaturesVerifyInEveryKindOfFile) {
    TempDir dir;
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer", Named("Ana Signer"));
    // The file ends in a newline while the readers below open the PDF with "open sesame" alone, so
    // this also shows that the line end is not taken as part of the password.
    const std::string password = dir.Write("user.txt", "open sesame\n");
    // openWith goes to pdfsig and qpdf, empty for a file that opens without a password. An empty
    // archivePart skips the archive check; otherwise it is the PDF/A part handed to the checker.
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* openWith;
        const char* archivePart;
    } cases[] = {
        {"plain", {}, "", ""},
        {"with a reason, place and contact", {"--sign-reason", "Approved", "--sign-location", "Lisboa", "--sign-contact", "ana@example.org"}, "", ""},
        {"RC4 128", {"--encrypt", "128", "--user-password-file", password}, "open sesame", ""},
        {"AES-256", {"--encrypt", "aes256", "--user-password-file", password}, "open sesame", ""},
        {"PDF/A-2b", {"--pdfa", "2b"}, "", "2"},
        {"PDF/A-3b, visible", {"--pdfa", "3b", "--sign-visible", "1,10,10,180,40"}, "", "3"},
        {"visible", {"--sign-visible", "1,20,30,200,50", "--sign-reason", "Approved"}, "", ""},
    };
    int n = 0;
    // Each case writes a file of its own, case1.pdf and so on, so a failed conversion cannot be
    // judged by the output of an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir.path() / ("case" + std::to_string(++n) + ".pdf")).string();
        std::string errors;
        ASSERT_EQ(Render(Joined(Joined({kPicture, "-o", out, "-f", "-q"}, SignArgs(signer)), c.options), &errors), 0) << errors;
        ExpectValid(out, c.openWith);
        EXPECT_TRUE(Has(Pdfsig(out, c.openWith), "Signer Certificate Common Name: Ana Signer"));
        // Chosen by the case's name, so it runs for the second row alone: the last row passes a
        // reason as well, but its name does not say so. No option gives v.Name; the expected value
        // is the certificate's common name.
        if (Has(c.name, "reason")) {
            const std::string fields = RunCommand("/usr/bin/python3 -c " + Quote(
                "import pikepdf,sys; v=pikepdf.open(sys.argv[1]).Root.AcroForm.Fields[0].V; "
                "print(str(v.Reason), str(v.Location), str(v.ContactInfo), str(v.Name))") + " " + Quote(out)).output;
            EXPECT_EQ(fields, "Approved Lisboa ana@example.org Ana Signer\n");
        }
        // PDF/A stays PDF/A once signed.
        if (*c.archivePart != '\0') {
            const CommandResult archival =
                RunCommand("/usr/bin/python3 " + Quote((CorpusDir() / ".." / "tools" / "archive-check.py").string()) + " " +
                           Quote(out) + " --part " + c.archivePart);
            EXPECT_TRUE(Has(archival.output, "0 findings")) << archival.output;
        }
    }
}

TEST(PdfSigning, TheCmsIsPadesBaselineAndCoversTheFile) {
    TempDir dir;
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer", Named("Ana Signer"));
    // On an elliptic curve while the signer uses the default key type. It did not issue the signer
    // here; the test needs a second certificate to find in the CMS.
    const CertificateFiles intermediate = MakeCertificate(dir.path(), "intermediate", Named("An Intermediate", -1, 30, "", true));
    const std::string out = (dir.path() / "signed.pdf").string();
    std::string errors;
    ASSERT_EQ(Render(Joined({kPicture, "-o", out, "-q", "--sign-chain", intermediate.certificate}, SignArgs(signer)), &errors), 0)
        << errors;
    const SignedParts parts = ReadSignature(out);
    // Stops here if the range or the DER could not be read, since the checks below would otherwise
    // work on a null CMS.
    ASSERT_FALSE(parts.cms.empty());
    CmsHolder cms(parts.cms);
    ASSERT_NE(cms.signer(), nullptr);
    // Detached over exactly the bytes the byte range names.
    BIO* content = BIO_new_mem_buf(parts.covered.data(), int(parts.covered.size()));
    // The CMS does not hold the content, so the covered bytes are supplied here. CMS_BINARY keeps
    // line ends from being rewritten before hashing, and the other flag leaves out the certificate
    // chain, as these test certificates lead to no trusted root.
    EXPECT_EQ(CMS_verify(cms.cms, nullptr, nullptr, content, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY), 1);
    BIO_free(content);
    // PAdES B-B: signing-certificate-v2, no signing time; the certificates sent along.
    EXPECT_GE(CMS_signed_get_attr_by_NID(cms.signer(), NID_id_smime_aa_signingCertificateV2, -1), 0);
    // The lookup gives the attribute's index, or a negative number when it is absent, so 0 or more
    // means present and below 0 means missing.
    EXPECT_LT(CMS_signed_get_attr_by_NID(cms.signer(), NID_pkcs9_signingTime, -1), 0);
    EXPECT_GE(CMS_signed_get_attr_by_NID(cms.signer(), NID_pkcs9_messageDigest, -1), 0);
    // A get1 call: the stack and a reference to each certificate belong to the caller, so both are
    // released. The two expected are the signer's and the one given with --sign-chain.
    STACK_OF(X509)* certificates = CMS_get1_certs(cms.cms);
    EXPECT_EQ(sk_X509_num(certificates), 2);
    sk_X509_pop_free(certificates, X509_free);
    // The widget: invisible, printed and locked, in the form and on the page.
    const std::string widget = RunCommand("/usr/bin/python3 -c " + Quote(
        "import pikepdf,sys; p=pikepdf.open(sys.argv[1]); f=p.Root.AcroForm.Fields[0]; "
        "print(int(p.Root.AcroForm.SigFlags), str(f.FT), int(f.F), [float(x) for x in f.Rect], "
        "p.pages[0].Annots[0].objgen == f.objgen)") + " " + Quote(out)).output;
    // SigFlags 3 is 1, signatures exist, plus 2, append only. The annotation flags 132 are 4,
    // print, plus 128, locked. The empty rectangle is what makes it invisible, and the last value
    // shows that page and form share one object.
    EXPECT_EQ(widget, "3 /Sig 132 [0.0, 0.0, 0.0, 0.0] True\n");
}

TEST(PdfSigning, ATamperedCopyReadsAsInvalid) {
    TempDir dir;
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer");
    const std::string out = (dir.path() / "signed.pdf").string();
    ASSERT_EQ(Render(Joined({kPicture, "-o", out, "-q"}, SignArgs(signer))), 0);
    // Valid before the change, so the failure further down can come only from the altered digit.
    ExpectValid(out);
    std::string file = Bytes(out);
    // A byte of the file's own ID, inside the signed range: the file still reads, the digest differs.
    const std::size_t at = file.rfind("/ID");
    ASSERT_NE(at, std::string::npos);
    // Goes from /ID to the opening bracket of its first string, then to the first hexadecimal
    // digit in it.
    const std::size_t digit = file.find_first_of("0123456789abcdef", file.find('<', at) + 1);
    // The new digit always differs from the old one, is still hexadecimal, and takes the same
    // room, so no offset in the file or its byte range moves.
    file[digit] = file[digit] == '0' ? '1' : '0';
    const std::string tampered = dir.Write("tampered.pdf", file);
    const std::string said = Pdfsig(tampered);
    EXPECT_FALSE(Has(said, "Signature is Valid.")) << said;
    // Either wording is accepted; what matters is that the file was read and the signature was
    // rejected.
    EXPECT_TRUE(Has(said, "Digest Mismatch") || Has(said, "Signature is Invalid")) << said;
}

TEST(PdfSigning, TimeStampedByALoopbackServer) {
    TempDir dir;
    // Declared after dir, so it is destroyed first and its thread has ended before the directory
    // it writes to goes away.
    LoopbackTsa tsa(dir);
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer");
    const std::string out = (dir.path() / "stamped.pdf").string();
    std::string errors;
    ASSERT_EQ(Render(Joined({kPicture, "-o", out, "-q", "--sign-tsa", tsa.url()}, SignArgs(signer)), &errors), 0) << errors;
    // Exactly one request: a second would mean the signature was stamped twice or a good reply was
    // thrown away.
    EXPECT_EQ(tsa.asked(), 1);
    ExpectValid(out);
    // The token is the server's, over this signature's value.
    const SignedParts parts = ReadSignature(out);
    CmsHolder cms(parts.cms);
    ASSERT_NE(cms.signer(), nullptr);
    // The token sits among the unsigned attributes because it covers the signature value, which
    // exists only once the signed part is finished.
    const int at = CMS_unsigned_get_attr_by_NID(cms.signer(), NID_id_smime_aa_timeStampToken, -1);
    ASSERT_GE(at, 0);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(cms.signer(), at), 0);
    ASSERT_EQ(value->type, V_ASN1_SEQUENCE);
    // d2i_PKCS7 moves this pointer forward as it parses, so it gets a copy of the address and the
    // attribute's own pointer stays as it was.
    const unsigned char* der = value->value.sequence->data;
    PKCS7* token = d2i_PKCS7(nullptr, &der, value->value.sequence->length);
    ASSERT_NE(token, nullptr);
    ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(cms.signer());
    unsigned char digest[32];
    unsigned int length = 0;
    // The imprint in the token must be the SHA-256 of the raw signature value, not of the document
    // or the whole CMS.
    EVP_Digest(signature->data, std::size_t(signature->length), digest, &length, EVP_sha256(), nullptr);
    TS_VERIFY_CTX* check = TS_VERIFY_CTX_new();
    X509_STORE* store = X509_STORE_new();
    // The server's own certificate is the only one in the store, so a token signed by another
    // would not verify.
    X509_STORE_load_file(store, tsa.files().certificate.c_str());
    TS_VERIFY_CTX_set_store(check, store);
    // The context takes over both the store and the imprint and frees them itself. An array on the
    // stack cannot be handed over, hence the copy on OpenSSL's heap; neither is freed separately
    // below.
    unsigned char* imprint = static_cast<unsigned char*>(OPENSSL_memdup(digest, sizeof digest));
    TS_VERIFY_CTX_set_imprint(check, imprint, sizeof digest);
    // Checks the version, the signer's signature and the imprint. The nonce and the policy are not
    // compared, as the test does not have the query at hand.
    TS_VERIFY_CTX_set_flags(check, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    EXPECT_EQ(TS_RESP_verify_token(check, token), 1);
    TS_VERIFY_CTX_free(check);
    PKCS7_free(token);
}

TEST(PdfSigning, ATimeStampServerThatDoesNotAnswerIsAnErrorInTime) {
    TempDir dir;
    SilentServer silent;
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer");
    const std::string out = (dir.path() / "never.pdf").string();
    std::string errors;
    const auto start = std::chrono::steady_clock::now();
    // Status 1, a failure while working, as opposed to the 2 that wrong options give in the next
    // test.
    EXPECT_EQ(Render(Joined({kPicture, "-o", out, "--sign-tsa", silent.url(), "--sign-tsa-timeout", "1"}, SignArgs(signer)),
                     &errors),
              1);
    // Much longer than the 1 s asked for, to leave room for a slow machine, yet short enough to
    // catch a wait that ignores the option.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(Has(errors, "did not answer within 1 s")) << errors;
    // A PDF without the stamp that was asked for must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(PdfSigning, SignerFilesAreCheckedBeforeAnyWork) {
    TempDir dir;
    const CertificateFiles signer = MakeCertificate(dir.path(), "signer");
    const CertificateFiles other = MakeCertificate(dir.path(), "other", Named("Other", -1, 30, "", true));
    const CertificateFiles locked = MakeCertificate(dir.path(), "locked", Named("Locked", -1, 30, "s3cret"));
    const CertificateFiles expired = MakeCertificate(dir.path(), "expired", Named("Expired", -30, -1));
    const std::string right = dir.Write("right.txt", "s3cret\n"), wrong = dir.Write("wrong.txt", "guess\n");
    const std::string out = (dir.path() / "out.pdf").string();
    // said is a part of the message to look for, empty where nothing particular is expected. Rows
    // with status 0 must also leave a valid signed file, the expired certificate's included, as it
    // only draws a warning without --strict.
    const struct {
        const char* name;
        std::vector<std::string> options;
        int status;
        const char* said;
    } cases[] = {
        {"a key of another certificate", {"--sign-cert", signer.certificate, "--sign-key", other.key}, 2, "does not belong to the certificate"},
        {"a certificate without its key", {"--sign-cert", signer.certificate}, 2, "--sign-cert and --sign-key go together"},
        {"a missing certificate", {"--sign-cert", dir.path() / "none.crt", "--sign-key", signer.key}, 2, "cannot read the certificate"},
        {"a key file that is a certificate", {"--sign-cert", signer.certificate, "--sign-key", signer.certificate}, 2, "cannot be read: not a PEM private key"},
        {"a locked key without its passphrase", {"--sign-cert", locked.certificate, "--sign-key", locked.key}, 2, "needs its passphrase"},
        {"a locked key, the wrong passphrase", {"--sign-cert", locked.certificate, "--sign-key", locked.key, "--sign-key-password-file", wrong}, 2, "the passphrase does not open it"},
        {"a locked key, its passphrase", {"--sign-cert", locked.certificate, "--sign-key", locked.key, "--sign-key-password-file", right}, 0, ""},
        {"an expired certificate", {"--sign-cert", expired.certificate, "--sign-key", expired.key}, 0, "the signing certificate expired on"},
        {"an expired certificate, strict", {"--sign-cert", expired.certificate, "--sign-key", expired.key, "--strict"}, 2, "--strict refuses to sign with it"},
        {"a stamp on a page the file lacks", {"--sign-cert", signer.certificate, "--sign-key", signer.key, "--sign-visible", "2,0,0,100,40"}, 2, "has 1 page"},
        {"a stamp of no size", {"--sign-cert", signer.certificate, "--sign-key", signer.key, "--sign-visible", "1,0,0,0,40"}, 2, "--sign-visible takes"},
        {"a reason without a signer", {"--sign-reason", "why"}, 2, "need --sign-cert and --sign-key"},
        {"a server that is not http", {"--sign-cert", signer.certificate, "--sign-key", signer.key, "--sign-tsa", "file:///etc/passwd"}, 2, "--sign-tsa takes an http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output path, so the file of a case that succeeded must go before the
        // next one checks that nothing was written.
        std::filesystem::remove(out);
        std::string errors;
        EXPECT_EQ(Render(Joined({kPicture, "-o", out}, c.options), &errors), c.status) << errors;
        EXPECT_TRUE(Has(errors, c.said)) << errors;
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
        // pdfsig reports the signature and the certificate separately, so the expired certificate
        // does not spoil the "Signature is Valid" line.
        if (c.status == 0) ExpectValid(out);
    }
}

TEST(PdfSigning, TheServiceSignsWithItsOwnKeyOnly) {
    TempDir dir;
    const CertificateFiles signer = MakeCertificate(dir.path(), "service", Named("The Service"));
    served::Service service(dir, {"--jobs", "1", "--sign-cert", signer.certificate, "--sign-key", signer.key});
    // A port of 0 means the service did not come up; its log then says why.
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    // Leaves time for a slow conversion. A read that runs out gives an empty result, which the
    // ASSERT_TRUE checks catch before anything is read through it.
    client.set_read_timeout(std::chrono::seconds(120));
    const std::string sample = served::Bytes(SampleDocument());
    auto signedAnswer = client.Post("/convert", served::Form(sample, "a.docx", {{"sign", "true"}, {"pages", "1"},
                                                                                {"sign-reason", "Served"}}));
    ASSERT_TRUE(signedAnswer);
    ASSERT_EQ(signedAnswer->status, 200) << signedAnswer->body;
    const std::string pdf = dir.Write("served.pdf", signedAnswer->body);
    ExpectValid(pdf);
    EXPECT_TRUE(Has(Pdfsig(pdf), "Common Name: The Service"));
    // The same service, still holding its key, gets a request without the sign field: the answer
    // has to come back unsigned, so signing is up to each request.
    auto unsignedAnswer = client.Post("/convert", served::Form(sample, "a.docx", {{"pages", "1"}}));
    ASSERT_TRUE(unsignedAnswer);
    EXPECT_EQ(unsignedAnswer->status, 200);
    EXPECT_FALSE(Has(unsignedAnswer->body, "/ETSI.CAdES.detached"));
    // Keys, certificates and servers never come with a request.
    for (const char* field : {"sign-key", "sign-cert", "sign-tsa", "sign-chain"}) {
        SCOPED_TRACE(field);
        // Sends sign=true with a real key as the field's value, so the 400 is about the field
        // itself and not a missing setting. It also puts key text into the requests, which gives
        // the log check at the end something to find.
        auto refused = client.Post("/convert", served::Form(sample, "a.docx", {{"sign", "true"}, {field, Bytes(signer.key)}}));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        EXPECT_TRUE(Has(refused->body, "signs only with the key")) << refused->body;
    }
    // The command line asks the service for it with --sign.
    const std::string fromCli = (dir.path() / "from-cli.pdf").string();
    // Passes no certificate or key, just --sign and the server's address, so the signature in the
    // file can come from the service alone.
    const CommandResult sent = RunCommand(Quote(VANTREL_BINARY) + " convert -q --sign --server http://127.0.0.1:" +
                                          std::to_string(service.port()) + " --pages 1 " +
                                          Quote(dir.Write("cli.docx", SampleDocument())) + " -o " + Quote(fromCli));
    ASSERT_EQ(sent.status, 0) << sent.output;
    ExpectValid(fromCli);
    // The key is nowhere in what the service writes.
    EXPECT_FALSE(Has(service.Log(), "PRIVATE KEY"));
}

TEST(PdfSigning, AServiceWithoutAKeyRefusesToSign) {
    TempDir dir;
    served::Service service(dir, {"--jobs", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    // The upload is not a DOCX at all. Getting the message about the missing certificate shows
    // that the refusal does not wait for the document to be read.
    auto refused = client.Post("/convert", served::Form("not read", "a.docx", {{"sign", "true"}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(Has(refused->body, "started without --sign-cert")) << refused->body;
}
