/*
 * Brackets the writing of a document with encryption. The path chosen first goes to the page
 * writer, and the same path comes back to the finishing step once that file is closed. Without
 * encryption both paths are equal and the second step does nothing.
 */
#include "secured_output.h"

#include "pdf_security.h"

#include <podofo/podofo.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

// With encryption on, call this once per job and keep the result: when the file exists, a second
// call gives the next name.
std::string WriterPathFor(const std::string& outputPath, const SecuritySettings& security) {
    if (!security.encrypt) return outputPath;
    const std::string derived = EncryptionTempPath(outputPath);
    std::error_code error;
    if (!std::filesystem::exists(derived, error)) return derived;
    const std::string stem = derived.substr(0, derived.size() - 4);  // without ".pdf"
    for (int n = 1;; ++n) {
        const std::string candidate = stem + "-" + std::to_string(n) + ".pdf";
        if (!std::filesystem::exists(candidate, error)) return candidate;
    }
}

std::string FinishSecuredOutput(const std::string& writerPath, const std::string& outputPath,
                                const SecuritySettings& security) {
    // With equal paths the cleanup below would delete the finished document.
    if (!security.encrypt || writerPath == outputPath) return {};
    std::string problem;
    try {
        if (!EnableLegacyCiphers()) problem = "the RC4 cipher is not available on this system";
        else
            EncryptPdfFile(writerPath.c_str(), outputPath.c_str(), security.userPassword, security.ownerPassword,
                           security.algorithm,
                           PermissionsFor(security.allowPrint, security.allowCopy, security.allowModify));
    } catch (const PoDoFo::PdfError& error) {
        problem = std::string("the encrypted file could not be written (") +
                  PoDoFo::PdfError::ErrorName(error.GetError()) + ")";
    } catch (const std::exception& error) {
        problem = std::string("the encrypted file could not be written (") + error.what() + ")";
    }
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal leaves the reported result
    // unchanged.
    std::filesystem::remove(writerPath, ignored);
    if (!problem.empty()) std::filesystem::remove(outputPath, ignored);  // no half-written target
    return problem;
}
