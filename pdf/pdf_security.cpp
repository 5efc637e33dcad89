#include "pdf_security.h"

#include <openssl/provider.h>
#include <openssl/rand.h>
#include <podofo/podofo.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <memory>
#include <mutex>

using namespace PoDoFo;

int PermissionsFor(bool allowPrint, bool allowCopy, bool allowModify) {
    int permissions = kAllPermissions;
    if (!allowPrint) permissions -= kPermitPrint;
    if (!allowCopy) permissions -= kPermitCopy;
    if (!allowModify) permissions -= kPermitModify;
    return permissions;
}

std::string EncryptionTempPath(const std::string& outputPath) {
    const std::size_t slash = outputPath.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string folder = outputPath.substr(0, nameStart);
    std::string name = outputPath.substr(nameStart);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0)
        return folder + name.substr(0, name.size() - 4) + "_0.pdf";
    return folder + name + "_0.pdf";
}

bool EnableLegacyCiphers() {
    static std::once_flag once;
    static bool loaded = false;
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* standard = nullptr;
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
    for (unsigned char b : bytes) password += kAlphabet[b % (sizeof kAlphabet - 1)];
    return password;
}

}  // namespace

void EncryptPdfFile(const char* sourcePath, const char* targetPath, const std::string& userPassword,
                    const std::string& ownerPassword, int algorithm, int permissions) {
    EnableLegacyCiphers();
    PdfVecObjects objects;
    PdfParser parser(&objects);
    parser.ParseFile(sourcePath, true);
    const bool short40 = algorithm == kEncrypt40Bits;
    PdfWriter writer(&parser);
    const std::string owner = ownerPassword.empty() ? RandomOwnerPassword() : ownerPassword;
    std::unique_ptr<PdfEncrypt> encrypt(PdfEncrypt::CreatePdfEncrypt(
        userPassword, owner, permissions,
        short40 ? PdfEncrypt::ePdfEncryptAlgorithm_RC4V1 : PdfEncrypt::ePdfEncryptAlgorithm_RC4V2,
        short40 ? PdfEncrypt::ePdfKeyLength_40 : PdfEncrypt::ePdfKeyLength_128));
    writer.SetPdfVersion(short40 ? ePdfVersion_1_3 : ePdfVersion_1_5);
    writer.SetEncrypted(*encrypt);
    writer.Write(targetPath);
}
