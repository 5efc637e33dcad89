/*
 * Loads a signing certificate, its key and an optional chain from PEM files, and makes detached
 * CMS signatures over SHA-256 digests with them. Load checks everything that can fail early,
 * ending with a trial signature that also measures the room to reserve; after it the Signer is
 * handed out as const. Sign and the trial share Impl::Make, which builds the signed attributes,
 * signs their DER encoding itself and, if asked, adds a time-stamp token over the signature. Wrong
 * input files are reported as UsageError, failures while signing as OutputError.
 */
#include "pdf_signer.h"

#include "command_line.h"
#include "openssl_handles.h"
#include "pending_output.h"
#include "time_stamp_client.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <vector>

namespace vantrel {

namespace {

using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using MdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// OpenSSL's last error in words, and its queue emptied.
std::string LibraryError() {
    // Takes the earliest queued error, usually the nearest to the cause, and drops the rest so
    // that a later failure is not reported with a stale message. A zero code means the queue was
    // empty.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A PEM file's bytes, bounded: certificates and keys are small.
BioPtr ReadPem(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read the " + what + " " + path);
    // The buffer has the full 1 MiB from the start and is cut to what was read.
    std::string bytes(std::size_t(1) << 20, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(in.gcount()));
    // A file of exactly 1 MiB passes, since peek then meets the end; one byte more is refused.
    // After a shorter read the stream has already failed, and peek gives end of file as well.
    if (in.peek() != std::char_traits<char>::eof()) throw UsageError("the " + what + " " + path + " is larger than 1 MiB");
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || BIO_write(bio.get(), bytes.data(), int(bytes.size())) != int(bytes.size()))
        throw UsageError("cannot read the " + what + " " + path + ": out of memory");
    // The memory BIO holds its own copy by now, so this one, which may be a private key, is
    // overwritten before it is released.
    std::fill(bytes.begin(), bytes.end(), '\0');
    return bio;
}

// OpenSSL allocates the UTF-8 buffer, so it is freed here after copying. A string that cannot be
// converted gives an empty result, which SubjectName takes as having no common name.
std::string Utf8Of(const ASN1_STRING* text) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, text);
    if (length < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), std::size_t(length));
    OPENSSL_free(utf8);
    return out;
}

// Tries the first common name, then the whole subject on one line, then fixed words, so the result
// is never empty.
std::string SubjectName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        const std::string name = Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        if (!name.empty()) return name;
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, std::size_t(length)) : std::string("an unnamed signer");
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1) return "an unreadable date";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// OpenSSL calls this when the PEM key is encrypted; without a callback it would prompt on the
// terminal. The passphrase is copied without a closing zero, as the returned length marks its end.
// One that does not fit is refused with -1 rather than cut short, which makes reading the key
// fail.
int PassphraseFrom(char* buffer, int size, int, void* passphrase) {
    const std::string& given = *static_cast<const std::string*>(passphrase);
    if (given.size() > std::size_t(size)) return -1;
    std::copy(given.begin(), given.end(), buffer);
    return int(given.size());
}

// The signed attributes' DER as signing sees it: a SET OF in DER order (RFC 5652 5.4).
std::string SignedAttributesDer(CMS_SignerInfo* signer) {
    // Each attribute is encoded on its own, then the encodings are sorted and joined behind a SET
    // header. The signature is made over exactly these bytes, and a verifier rebuilds them from
    // the attributes, so a different order or length form would make it fail.
    std::vector<std::string> each;
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(signer, i), &der);
        if (length <= 0) throw OutputError("cannot sign: " + LibraryError());
        each.emplace_back(reinterpret_cast<char*>(der), std::size_t(length));
        OPENSSL_free(der);
    }
    // DER orders a SET OF by its elements' encodings, the shorter padded with zero bytes.
    std::sort(each.begin(), each.end(), [](const std::string& a, const std::string& b) {
        // std::string compares bytes as unsigned values, which the DER order relies on for bytes
        // from 0x80 up.
        const std::size_t n = std::max(a.size(), b.size());
        return std::string(a).append(n - a.size(), '\0') < std::string(b).append(n - b.size(), '\0');
    });
    std::string body;
    for (const std::string& one : each) body += one;
    std::string header(1, '\x31');
    // Below 128 the length is a single byte: a body of 100 bytes starts 31 64.
    if (body.size() < 0x80) {
        header += char(body.size());
    } else {
        // Longer bodies give the count of length bytes, then the length with its high byte first:
        // 300 is 0x012C, so the header is 31 82 01 2C.
        std::string length;
        for (std::size_t n = body.size(); n > 0; n >>= 8) length.insert(length.begin(), char(n & 0xFF));
        header += char(0x80 | length.size());
        header += length;
    }
    return header + body;
}

}  // namespace

// Filled once by Load and only read afterwards. The smart pointers own the OpenSSL objects; Make
// lends them to each CMS it builds.
struct Signer::Impl {
    X509Ptr certificate;
    KeyPtr key;
    std::vector<X509Ptr> chain;
    std::string name;
    std::string timeStampUrl;
    int timeStampSeconds = 30;
    std::size_t reserve = 0;

    // The CMS over digest; with the server's token when stamp is set.
    std::string Make(const Sha256Digest& digest, bool stamp) const;
};

Signer::Signer() : impl_(std::make_unique<Impl>()) {}
Signer::~Signer() = default;

std::shared_ptr<const Signer> Signer::Load(const SignerFiles& files) {
    std::shared_ptr<Signer> signer(new Signer());
    Impl& d = *signer->impl_;
    {
        BioPtr pem = ReadPem(files.certificate, "certificate");
        d.certificate.reset(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
        if (!d.certificate) throw UsageError("the certificate " + files.certificate + " holds no PEM certificate");
    }
    // A copy of its own, because the callback needs a pointer to it and it is overwritten once the
    // key is read.
    std::string passphrase = files.keyPassphrase;
    {
        BioPtr pem = ReadPem(files.key, "key");
        d.key.reset(PEM_read_bio_PrivateKey(pem.get(), nullptr, PassphraseFrom, &passphrase));
        std::fill(passphrase.begin(), passphrase.end(), '\0');
        // Cleared on success too, as the PEM reader may leave entries behind that LibraryError
        // would later report.
        ERR_clear_error();
        if (!d.key)
            throw UsageError("the key " + files.key + " cannot be read: not a PEM private key, or " +
                             (files.keyPassphrase.empty() ? "it needs its passphrase (--sign-key-password-file)"
                                                            : "the passphrase does not open it"));
    }
    // Compares the certificate's public key with the key's. A mismatch would otherwise still
    // produce signatures, but none that verify.
    if (X509_check_private_key(d.certificate.get(), d.key.get()) != 1) {
        ERR_clear_error();
        throw UsageError("the key " + files.key + " does not belong to the certificate " + files.certificate);
    }
    if (!files.chain.empty()) {
        BioPtr pem = ReadPem(files.chain, "certificate chain");
        while (X509* next = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) d.chain.emplace_back(next);
        // The loop ends when no further certificate is found, which OpenSSL queues as an error
        // although it is the normal end.
        ERR_clear_error();
        if (d.chain.empty()) throw UsageError("the certificate chain " + files.chain + " holds no PEM certificate");
    }
    d.name = SubjectName(d.certificate.get());
    d.timeStampUrl = files.timeStampUrl;
    d.timeStampSeconds = files.timeStampSeconds;
    if (!d.timeStampUrl.empty()) CheckTimeStampUrl(d.timeStampUrl);
    // A trial signature shows the key signs and how much room a signature takes; a token
    // (a CMS of the server's, its certificates often with it) gets room of its own.
    try {
        // The digest's value does not matter here, only its length. Stamping is off, so loading
        // never contacts the server. A trial of 2000 bytes reserves 3024, or 19408 with a
        // time-stamp server; the spare 1024 also covers signatures whose length varies from one to
        // the next.
        d.reserve = d.Make(Sha256Digest{}, false).size() + 1024 + (d.timeStampUrl.empty() ? 0 : 16384);
    } catch (const Error& error) {
        throw UsageError("the key " + files.key + " cannot sign: " + error.what());
    }
    return signer;
}

const std::string& Signer::name() const { return impl_->name; }
bool Signer::timeStamped() const { return !impl_->timeStampUrl.empty(); }
std::size_t Signer::reserve() const { return impl_->reserve; }

// An empty result means the certificate is valid now. X509_cmp_current_time returns 0 for a date
// it cannot read, and both comparisons include 0, so such a date counts as a problem. Load does
// not call this, which leaves the decision to the caller.
std::string Signer::validityProblem() const {
    const ASN1_TIME* notBefore = X509_get0_notBefore(impl_->certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(impl_->certificate.get());
    if (X509_cmp_current_time(notAfter) <= 0) return "the signing certificate expired on " + TimeText(notAfter);
    if (X509_cmp_current_time(notBefore) >= 0) return "the signing certificate is valid only from " + TimeText(notBefore);
    return {};
}

std::string Signer::Sign(const Sha256Digest& digest) const { return impl_->Make(digest, !impl_->timeStampUrl.empty()); }

// The order of steps is fixed: signed attributes first, then the signature over them, then the
// token over the signature, then the encoding of the whole.
std::string Signer::Impl::Make(const Sha256Digest& digest, bool stamp) const {
    // CMS_PARTIAL keeps the structure open, so that attributes and signature can be filled in
    // below. CMS_DETACHED leaves the content out, CMS_BINARY prevents text conversion of it, and
    // CMS_NOSMIMECAP omits an attribute that has no use here.
    const unsigned flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    // CAdES: the signing-certificate-v2 attribute (SHA-256 of the certificate, its issuer and serial).
    CMS_SignerInfo* signer =
        cms ? CMS_add1_signer(cms.get(), certificate.get(), key.get(), EVP_sha256(), flags | CMS_CADES) : nullptr;
    // The signer info belongs to the CMS and must not be freed separately. The signer's
    // certificate was added along with it, so only the chain remains to be added.
    if (signer == nullptr) throw OutputError("cannot sign: " + LibraryError());
    for (const X509Ptr& extra : chain)
        if (CMS_add1_cert(cms.get(), extra.get()) != 1) throw OutputError("cannot sign: " + LibraryError());
    // The digest comes from the caller and goes in directly, which is why CMS_sign was given no
    // data. Both attributes must be present before the encoding is taken, as the signature covers
    // only what is there at that moment.
    if (CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                    int(digest.size())) != 1)
        throw OutputError("cannot sign: " + LibraryError());
    // Signed here rather than by OpenSSL, which would add a signing time PAdES forbids.
    const std::string attributes = SignedAttributesDer(signer);
    MdCtxPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // This first call has no output buffer and only reports the largest size. EVP_DigestSign
    // hashes its input itself, so it is given the attributes' full encoding, not a digest.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(attributes.data()),
                       attributes.size()) != 1)
        throw OutputError("cannot sign: " + LibraryError());
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(attributes.data()), attributes.size()) != 1)
        throw OutputError("cannot sign: " + LibraryError());
    // The second call sets the real length, which may be smaller: an ECDSA signature on P-256 has
    // up to 72 bytes but often 70 or 71. Leftover zero bytes would become part of the signature.
    signature.resize(length);
    if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(signer), signature.data(), int(signature.size())) != 1)
        throw OutputError("cannot sign: " + LibraryError());
    if (stamp) {
        // The token vouches for the signature's bytes, so it can be requested only now. It is
        // added as an unsigned attribute, because a change to the signed ones would invalidate the
        // signature.
        const std::string token = AskTimeStamp(timeStampUrl, timeStampSeconds, signature);
        if (CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                          int(token.size())) != 1)
            throw OutputError("cannot add the time stamp: " + LibraryError());
    }
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the output, which is copied and then freed
    // here.
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0) throw OutputError("cannot sign: " + LibraryError());
    std::string out(reinterpret_cast<char*>(der), std::size_t(size));
    OPENSSL_free(der);
    return out;
}

}  // namespace vantrel
