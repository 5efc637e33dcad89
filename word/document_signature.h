// What a document file is, judged by its own bytes rather than its name: the engine opens
// almost anything (an empty file, text, random bytes) as an empty text document.
#pragma once

#include <string>

enum class DocumentFormat {
    Unknown,     // none of the formats below
    Empty,       // a file of no bytes
    WordBinary,  // compound file (.doc, or an encrypted .docx)
    WordXml,     // ZIP package with a word/ part (.docx, .docm, .dotx)
    Rtf,
    OpenDocumentText,
};

// Whether path is an Office document encrypted with a password: a compound file holding
// the encrypted package of a .docx (an "EncryptedPackage" stream). Reads at most the
// first 64 MiB.
bool IsEncryptedPackage(const std::string& path);

// Reads the start (and, for ZIP packages, the part names) of path. Throws nothing; a file
// that cannot be read is Unknown.
DocumentFormat SniffDocumentFormat(const std::string& path);
