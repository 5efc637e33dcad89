// Security of the output document, as PoDoFo applies it (a header of the pdf folder's own:
// PoDoFo stays out of the headers others include).
#pragma once

#include "pdf_settings.h"

#include <memory>
#include <string>

namespace PoDoFo {
class PdfEncrypt;
}

constexpr int kPermitPrint = 0x04;
constexpr int kPermitModify = 0x08;
constexpr int kPermitCopy = 0x10;
constexpr int kAllPermissions = 0xF3C;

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
