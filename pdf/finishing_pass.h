// The finishing pass: the PDF as PoDoFo made it (unencrypted, in a ScratchOutput) written
// out once, by qpdf: its objects gathered into compressed object streams with a
// cross-reference stream (unencrypted files; PoDoFo can write neither), encrypted as the
// security settings say (RC4 with 40 or 128 bits, AES-256), streams kept as they are. qpdf
// reads the scratch where it lies, in memory or in its enciphered file, so a large document
// costs no more memory than a small one.
#pragma once

#include "pdf_settings.h"

#include <string>

namespace vantrel {

class OutputSink;
class ScratchOutput;
struct SignaturePlan;

// Writes the finished file to sink (not committed). An unencrypted file that qpdf finds
// anything to object to in, or that its rewrite does not make smaller, goes out as PoDoFo
// made it; so does one too large to be held in memory (its pictures make its size, and its
// rewrite would be held whole). An archival one (archivePart 2 or 3: PDF/A-2b, -3b; never
// encrypted) always goes through qpdf: XMP metadata that says what the information
// dictionary says, an sRGB output intent, every annotation printed, PDF 1.7. So does a
// signed one (signature not null): written whole first, then signed (after encryption,
// as the format wants) on its way to the sink. Throws OutputError naming shownName.
void FinishPdf(ScratchOutput& made, const SecuritySettings& security, int archivePart, const SignaturePlan* signature,
               OutputSink& sink, const std::string& shownName);

}  // namespace vantrel
