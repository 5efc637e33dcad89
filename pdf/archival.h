// What PDF/A-2b and -3b ask of a finished file beyond what every file of ours has (fonts
// embedded, no encryption, no JavaScript, no LZW): XMP metadata that says what the
// information dictionary says, with the part and conformance; an sRGB output intent;
// every annotation printed and shown, with an appearance where the part asks for one.
// Applied by the finishing pass to the document qpdf read.
#pragma once

#include <string>

class QPDF;

namespace vantrel {

// part: 1, 2 or 3 (conformance B); universalAccess: the metadata says PDF/UA-1 too, its
// schema declared as PDF/A wants.
void MakeArchival(QPDF& pdf, int part, bool universalAccess = false);

// XMP metadata that says what the information dictionary says (entries that say nothing
// left out of both), with the PDF/A part (0: none) and PDF/UA-1 where asked.
void WriteMetadata(QPDF& pdf, int part, bool universalAccess);

// An information dictionary date (D:YYYYMMDDHHmmSS with an optional zone: Z, +HH'mm') as
// XMP writes one (YYYY-MM-DDThh:mm:ss+hh:mm); empty when it is none.
std::string XmpDate(const std::string& pdfDate);

}  // namespace vantrel
