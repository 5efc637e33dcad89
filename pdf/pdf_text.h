// Text handed to PoDoFo: UTF-8 in-process, a PDF text string in the file.
#pragma once

#include <podofo/podofo.h>

#include <string>

namespace vantrel {

// A text string of the PDF that keeps every character of the UTF-8 text (PDFDocEncoding
// when it covers the text, UTF-16 otherwise). Malformed UTF-8 sequences become U+FFFD.
PoDoFo::PdfString PdfTextString(const std::string& utf8);

// True when every character of the UTF-8 text has a code in the WinAnsi encoding.
bool IsWinAnsiText(const std::string& utf8);

// The URI of a link as the format wants it: 7-bit ASCII. Every byte of the UTF-8 text that
// is not printable ASCII (non-ASCII characters, blanks, control characters) is
// percent-encoded, as an IRI becomes a URI; escapes already there are kept.
std::string AsciiUri(const std::string& utf8);

}  // namespace vantrel
