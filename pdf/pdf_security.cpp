/*
 * Turns the three permission choices into a permission word, and applies a SecuritySettings to a
 * qpdf writer or picks the PDF version that goes with its algorithm. SetEncryption settles the
 * owner password first, then branches by algorithm, passing RC4 passwords through an encoding step
 * and AES-256 passwords as they are. PdfVersionFor and SetEncryption branch on the same algorithm
 * numbers and must be changed together.
 */
#include "pdf_security.h"

#include "pending_output.h"

// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0
#include <openssl/rand.h>
#include <podofo/podofo.h>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

namespace vantrel {

// Subtracting works as clearing a bit only because kAllPermissions contains each of the three bits
// and each is taken off at most once. With nothing allowed, 0xF3C less 0x04, 0x10 and 0x08 leaves
// 0xF20.
int PermissionsFor(bool allowPrint, bool allowCopy, bool allowModify) {
    int permissions = kAllPermissions;
    if (!allowPrint) permissions -= kPermitPrint;
    if (!allowCopy) permissions -= kPermitCopy;
    if (!allowModify) permissions -= kPermitModify;
    return permissions;
}

namespace {

std::string RandomOwnerPassword() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw OutputError("no random bytes for the owner password");
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string password;
    // One character per random byte, so 24 in all. The -1 keeps the array's closing zero byte out
    // of the 62 choices.
    for (unsigned char b : bytes) password += kAlphabet[b % (sizeof kAlphabet - 1)];
    return password;
}

// A password as RC4's handler takes it: in PDFDocEncoding when every character has a code
// there, as it is otherwise.
std::string Rc4Password(const std::string& utf8) {
    std::string encoded;
    return QUtil::utf8_to_pdf_doc(utf8, encoded) ? encoded : utf8;
}

}  // namespace

// An algorithm other than the two RC4 ones gets 1.7, just as SetEncryption's default case gives it
// AES-256.
int PdfVersionFor(int algorithm) {
    switch (algorithm) {
        case kEncrypt40Bits: return PoDoFo::ePdfVersion_1_3;
        case kEncrypt128Bits: return PoDoFo::ePdfVersion_1_5;
        default: return PoDoFo::ePdfVersion_1_7;
    }
}

void SetEncryption(QPDFWriter& writer, const SecuritySettings& security) {
    const std::string owner = security.ownerPassword.empty() ? RandomOwnerPassword() : security.ownerPassword;
    // Every permission but those not allowed: annotations, forms, assembly and reading for
    // accessibility stay allowed.
    const qpdf_r3_print_e print = security.allowPrint ? qpdf_r3p_full : qpdf_r3p_none;
    switch (security.algorithm) {
        case kEncrypt40Bits:
            // The flags go by position and the order differs between the calls: here print,
            // modify, copy, annotate.
            writer.setR2EncryptionParametersInsecure(Rc4Password(security.userPassword).c_str(),
                                                     Rc4Password(owner).c_str(), security.allowPrint,
                                                     security.allowModify, security.allowCopy, true);
            break;
        case kEncrypt128Bits:
            // The order here is accessibility, copy, assembly, annotating, form filling, other
            // changes, print.
            writer.setR3EncryptionParametersInsecure(Rc4Password(security.userPassword).c_str(),
                                                     Rc4Password(owner).c_str(), true, security.allowCopy, true, true,
                                                     true, security.allowModify, print);
            break;
        default:
            // Passwords stay in UTF-8 for this revision. The last flag encrypts the metadata too.
            writer.setR6EncryptionParameters(security.userPassword.c_str(), owner.c_str(), true, security.allowCopy, true,
                                             true, true, security.allowModify, print, true);
            break;
    }
}

}  // namespace vantrel
