// The output file of a job with security on: the document is written unencrypted under
// a temporary name beside the target, then encrypted into the target; the temporary file
// never outlives the job.
#pragma once

#include <string>

struct SecuritySettings {
    bool encrypt = false;
    int algorithm = 2;  // kEncrypt40Bits or kEncrypt128Bits
    bool allowPrint = false;
    bool allowCopy = false;
    bool allowModify = false;
    std::string userPassword;
    std::string ownerPassword;
};

// The path the page writer writes to: the output path itself without encryption;
// otherwise the temporary name derived from it, moved on ("_0-1.pdf", ...) when a file
// of that name already exists, so that no file of the user's is overwritten.
std::string WriterPathFor(const std::string& outputPath, const SecuritySettings& security);

// After the writer has closed writerPath: with encryption on, encrypts it into
// outputPath and removes writerPath whether that worked or not. Returns an empty
// string on success, otherwise what went wrong in plain words (passwords never appear).
std::string FinishSecuredOutput(const std::string& writerPath, const std::string& outputPath,
                                const SecuritySettings& security);
