// Text handed to PoDoFo: UTF-8 in-process, a PDF text string in the file.
#pragma once

#include <podofo/podofo.h>

#include <string>

// A text string of the PDF that keeps every character of the UTF-8 text (PDFDocEncoding
// when it covers the text, UTF-16 otherwise). Malformed UTF-8 sequences become U+FFFD.
PoDoFo::PdfString PdfTextString(const std::string& utf8);

// True when every character of the UTF-8 text has a code in the WinAnsi encoding.
bool IsWinAnsiText(const std::string& utf8);
bool IsWinAnsiCharacter(char32_t c);
