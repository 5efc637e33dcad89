// Security of the output document: the standard security handler, applied while the
// document is written (RC4 with 40 or 128 bits, or AES with 256 bits).
#pragma once

#include <memory>
#include <string>

namespace PoDoFo {
class PdfEncrypt;
}

constexpr int kEncrypt40Bits = 1;
constexpr int kEncrypt128Bits = 2;
constexpr int kEncryptAes256 = 3;

constexpr int kPermitPrint = 0x04;
constexpr int kPermitModify = 0x08;
constexpr int kPermitCopy = 0x10;
constexpr int kAllPermissions = 0xF3C;

struct SecuritySettings {
    bool encrypt = false;
    int algorithm = kEncrypt128Bits;
    bool allowPrint = false;
    bool allowCopy = false;
    bool allowModify = false;
    std::string userPassword;
    std::string ownerPassword;
};

// The permission word: every permission, less print, copy and modify where not allowed.
int PermissionsFor(bool allowPrint, bool allowCopy, bool allowModify);

// Makes the RC4 cipher of OpenSSL 3 available (it lives in the "legacy" provider).
// Safe to call more than once; false when the provider cannot be loaded.
bool EnableLegacyCiphers();

// The PDF version an encrypted document is written as: 1.3 for 40 bits, 1.5 for 128
// bits, 1.7 (extension level 8) for AES-256.
int PdfVersionFor(int algorithm);

// The security handler for the settings. An empty owner password is replaced by a random
// one, so that the permissions hold also for a reader who knows the user password.
// Throws PoDoFo::PdfError when the cipher is not available.
std::unique_ptr<PoDoFo::PdfEncrypt> MakeEncrypt(const SecuritySettings& security);
