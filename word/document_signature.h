// What a document file is, judged by its own bytes rather than its name: the engine opens
// almost anything (an empty file, text, random bytes) as an empty text document.
#pragma once

#include <string>

namespace vantrel {

enum class DocumentFormat {
    Unknown,     // none of the formats below
    Empty,       // a file of no bytes
    WordBinary,  // compound file (.doc of Word 6 to 2003, or an encrypted .docx), or an older Word's file
    WordXml,     // ZIP package with a word/ part (.docx, .docm, .dotx)
    Word2003Xml, // Word 2003 XML (one XML file)
    FlatOpc,     // a Word package written out as one XML file (Flat OPC): the engine cannot open it
    Rtf,
    OpenDocumentText,  // .odt, or its one-file form (.fodt)
};

// Whether path is an Office document encrypted with a password: a compound file holding
// the encrypted package of a .docx (an "EncryptedPackage" stream). Reads at most the
// first 64 MiB.
bool IsEncryptedPackage(const std::string& path);

// Reads the start (and, for ZIP packages, the part names) of path. Throws nothing; a file
// that cannot be read is Unknown.
DocumentFormat SniffDocumentFormat(const std::string& path);

// Why a file of this format cannot be given to the engine, in words that follow its name
// ("is empty", "is not a Word document"); empty when the engine opens it.
std::string FormatProblem(DocumentFormat format);

// What a document file is, looked at once before a conversion: its format, or why it cannot
// be converted (it cannot be read, or is of a format the engine does not open).
struct DocumentCheck {
    DocumentFormat format = DocumentFormat::Unknown;
    std::string problem;  // in words that follow the file's name; empty when it can be converted
};
DocumentCheck CheckDocument(const std::string& path);

}  // namespace vantrel
