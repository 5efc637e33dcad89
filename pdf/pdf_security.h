// Security of the output document: the standard security handler as the finishing pass
// (qpdf) applies it. A header of the pdf folder's own.
#pragma once

#include "pdf_settings.h"

#include <string>

class QPDFWriter;

namespace vantrel {

constexpr int kPermitPrint = 0x04;
constexpr int kPermitModify = 0x08;
constexpr int kPermitCopy = 0x10;
constexpr int kAllPermissions = 0xF3C;

// The permission word: every permission, less print, copy and modify where not allowed.
int PermissionsFor(bool allowPrint, bool allowCopy, bool allowModify);

// The PDF version an encrypted document is written as: 1.3 for 40 bits, 1.5 for 128
// bits, 1.7 (extension level 8) for AES-256; as a PoDoFo EPdfVersion.
int PdfVersionFor(int algorithm);

// Tells writer to encrypt as security says. An empty owner password is replaced by a
// random one, so that the permissions hold also for a reader who knows the user password.
// Passwords are UTF-8: RC4's are given in PDFDocEncoding, as readers encode what is
// typed, where they can be. Throws OutputError when no random bytes can be had.
void SetEncryption(QPDFWriter& writer, const SecuritySettings& security);

}  // namespace vantrel
