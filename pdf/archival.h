// What PDF/A-2b and -3b ask of a finished file beyond what every file of ours has (fonts
// embedded, no encryption, no JavaScript, no LZW): XMP metadata that says what the
// information dictionary says, with the part and conformance; an sRGB output intent;
// every annotation printed and shown, with an appearance where the part asks for one.
// Applied by the finishing pass to the document qpdf read.
#pragma once

#include <string>

class QPDF;

namespace vantrel {

// part: 2 or 3 (conformance B).
void MakeArchival(QPDF& pdf, int part);

// An information dictionary date (D:YYYYMMDDHHmmSS with an optional zone: Z, +HH'mm') as
// XMP writes one (YYYY-MM-DDThh:mm:ss+hh:mm); empty when it is none.
std::string XmpDate(const std::string& pdfDate);

}  // namespace vantrel
