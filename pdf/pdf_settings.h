// What a user chooses for a PDF, the same for every front end (the command line, the
// application, the service): document information, stamped lines, fonts and security.
#pragma once

#include <memory>
#include <string>

namespace vantrel {

class Signer;

struct DocumentInfo {
    // Empty fields are left empty, or (in a conversion) taken from the document.
    std::string title, subject, author, keywords, creator;
};

// The lines stamped on every page. Tokens between tildes are replaced on each page:
// ~year~ ~month~ ~date~ ~hour~ ~mintute~ ~page NO~ ~filename~.
struct StampSettings {
    std::string header, footer, watermark;
    int headerAlign = 1;  // 0 left, 1 centre, 2 right
    int footerAlign = 1;
    int watermarkPosition = 4;  // 0..8: left-top, top, right-top, left, centre, right, left-bottom, bottom, right-bottom
    double watermarkSizeMm = 4.0;
};

constexpr int kEncrypt40Bits = 1;
constexpr int kEncrypt128Bits = 2;
constexpr int kEncryptAes256 = 3;

// The standard security handler, applied while the document is written: RC4 with 40 or
// 128 bits (PDF 1.3 or 1.5), or AES with 256 bits (PDF 1.7 extension level 8).
struct SecuritySettings {
    bool encrypt = false;
    int algorithm = kEncrypt128Bits;
    bool allowPrint = false;
    bool allowCopy = false;
    bool allowModify = false;
    std::string userPassword;
    std::string ownerPassword;  // empty: a random one, so the permissions hold
};

// A signature over the finished file (PAdES B-B, or B-T when the signer has a time-stamping
// server): invisible, or a stamp with the signer's name and the date on a page.
struct SignatureSettings {
    std::shared_ptr<const Signer> signer;  // null: not signed
    std::string reason, location, contact;
    bool visible = false;
    int page = 1;                                // 1-based
    double x = 0, y = 0, width = 0, height = 0;  // points from the page's lower-left corner
};

struct PdfSettings {
    DocumentInfo info;
    StampSettings stamps;
    bool embedFonts = true;  // every font embedded (as a subset); false leaves Western text of
                                 // installed faces in simple fonts that only name them
    SecuritySettings security;
    int archivePart = 0;  // PDF/A part, 2 or 3, conformance B (PDF/A-2b, -3b); 0: none
    SignatureSettings signature;
    bool tagged = false;           // the engine's structure carried, with marked content
    bool universalAccess = false;  // PDF/UA-1 (tagged, with its claims and checks)
    bool flattenForms = false;     // form fields drawn as they look (always in PDF/A and PDF/UA)
    // Whether the engine's form fields are carried as fields: not when flattened, nor in
    // PDF/A or PDF/UA (the engine's fields show their text in faces it does not embed).
    bool carriesFormFields() const { return !flattenForms && archivePart == 0 && !universalAccess; }
};

}  // namespace vantrel
