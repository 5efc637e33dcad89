// Encryption of a finished PDF with the standard security handler (RC4, 40 or 128 bits).
#pragma once

#include <string>

constexpr int kEncrypt40Bits = 1;
constexpr int kEncrypt128Bits = 2;

constexpr int kPermitPrint = 0x04;
constexpr int kPermitModify = 0x08;
constexpr int kPermitCopy = 0x10;
constexpr int kAllPermissions = 0xF3C;

// The permission word: every permission, less print, copy and modify where not allowed.
int PermissionsFor(bool allowPrint, bool allowCopy, bool allowModify);

// Where the unencrypted document is written before encryption: the output path with
// the ".pdf" of its file name (any case) replaced by "_0.pdf", or "_0.pdf" appended
// when it has none. The folder part is left exactly as given.
std::string EncryptionTempPath(const std::string& outputPath);

// Makes the RC4 cipher of OpenSSL 3 available (it lives in the "legacy" provider).
// Safe to call more than once; false when the provider cannot be loaded.
bool EnableLegacyCiphers();

// Reads sourcePath and writes targetPath encrypted: 40 bits gives PDF 1.3, 128 bits
// PDF 1.5. An empty owner password is replaced by a random one, so that the permissions
// hold also for a reader who knows the user password. Throws PoDoFo::PdfError on failure.
void EncryptPdfFile(const char* sourcePath, const char* targetPath, const std::string& userPassword,
                    const std::string& ownerPassword, int algorithm, int permissions);
