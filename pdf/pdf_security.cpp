/*
 * Turns security settings into a PoDoFo encryption handler and picks the PDF version that goes
 * with the algorithm. MakeEncrypt is the centre: it makes sure the ciphers are loaded, settles the
 * owner password, packs the permissions and then creates the handler. The loaded OpenSSL providers
 * are the state kept between calls.
 */
#include "pdf_security.h"

#include <openssl/provider.h>
#include <openssl/rand.h>
#include <podofo/podofo.h>

#include <cstdlib>
#include <memory>
#include <mutex>

using namespace PoDoFo;

int PermissionsFor(bool allowPrint, bool allowCopy, bool allowModify) {
    // Starts from everything allowed and takes away what is refused; subtraction clears a flag
    // correctly only while kAllPermissions contains it as a bit of its own.
    int permissions = kAllPermissions;
    if (!allowPrint) permissions -= kPermitPrint;
    if (!allowCopy) permissions -= kPermitCopy;
    if (!allowModify) permissions -= kPermitModify;
    return permissions;
}

bool EnableLegacyCiphers() {
    static std::once_flag once;
    static bool loaded = false;
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* standard = nullptr;
    // Runs once per process, even with several threads; a failed load is remembered and not tried
    // again.
    std::call_once(once, [] {
        // Loading "legacy" alone would hide the default algorithms; both are needed.
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        standard = OSSL_PROVIDER_load(nullptr, "default");
        loaded = legacy != nullptr && standard != nullptr;
        std::atexit([] {
            if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
            if (standard != nullptr) OSSL_PROVIDER_unload(standard);
        });
    });
    return loaded;
}

namespace {

std::string RandomOwnerPassword() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "no random bytes");
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string password;
    // The -1 leaves out the terminating zero, so the index stays within 0 to 61: byte 200 gives
    // 200 % 62 = 14, the letter O.
    for (unsigned char b : bytes) password += kAlphabet[b % (sizeof kAlphabet - 1)];
    return password;
}

}  // namespace

int PdfVersionFor(int algorithm) {
    switch (algorithm) {
        case kEncrypt40Bits: return ePdfVersion_1_3;
        case kEncrypt128Bits: return ePdfVersion_1_5;
        default: return ePdfVersion_1_7;
    }
}

std::unique_ptr<PdfEncrypt> MakeEncrypt(const SecuritySettings& security) {
    // AES-256 skips the legacy provider, so it still works where that provider cannot be loaded.
    if (security.algorithm != kEncryptAes256 && !EnableLegacyCiphers())
        PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "the RC4 cipher is not available");
    // An empty owner password is replaced by a new random one on each call, which the caller is
    // not told.
    const std::string owner = security.ownerPassword.empty() ? RandomOwnerPassword() : security.ownerPassword;
    const int permissions = PermissionsFor(security.allowPrint, security.allowCopy, security.allowModify);
    switch (security.algorithm) {
        case kEncrypt40Bits:
            return std::unique_ptr<PdfEncrypt>(PdfEncrypt::CreatePdfEncrypt(
                security.userPassword, owner, permissions, PdfEncrypt::ePdfEncryptAlgorithm_RC4V1,
                PdfEncrypt::ePdfKeyLength_40));
        case kEncrypt128Bits:
            return std::unique_ptr<PdfEncrypt>(PdfEncrypt::CreatePdfEncrypt(
                security.userPassword, owner, permissions, PdfEncrypt::ePdfEncryptAlgorithm_RC4V2,
                PdfEncrypt::ePdfKeyLength_128));
        default:
            return std::unique_ptr<PdfEncrypt>(PdfEncrypt::CreatePdfEncrypt(
                security.userPassword, owner, permissions, PdfEncrypt::ePdfEncryptAlgorithm_AESV3R6,
                PdfEncrypt::ePdfKeyLength_256));
    }
}
