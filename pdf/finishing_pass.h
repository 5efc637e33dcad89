// The finishing pass: the PDF as PoDoFo made it (unencrypted, in a ScratchOutput) written
// out once, by qpdf: its objects gathered into compressed object streams with a
// cross-reference stream (unencrypted files; PoDoFo can write neither), encrypted as the
// security settings say (RC4 with 40 or 128 bits, AES-256), streams kept as they are. qpdf
// reads the scratch where it lies, in memory or in its enciphered file, so a large document
// costs no more memory than a small one.
#pragma once

#include "pdf_settings.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

class EngineLayouts;
using MarkedIdentifiers = std::vector<std::set<std::int32_t>>;
class OutputSink;
class ScratchOutput;
struct SignaturePlan;

// What the finishing pass makes of the file besides writing it.
struct FinishingPlan {
    SecuritySettings security;
    int archivePart = 0;                      // PDF/A part (1, 2 or 3; conformance B), 0: none
    const SignaturePlan* signature = nullptr;  // null: not signed
    EngineLayouts* layouts = nullptr;         // the engine's structure and form to carry (null: none)
    const MarkedIdentifiers* written = nullptr;  // the marked-content identifiers of our pages
    bool tagged = false;                       // the file is tagged (its structure carried)
    bool universalAccess = false;              // PDF/UA-1's claims (tagged)
};

// Writes the finished file to sink (not committed). An unencrypted file that qpdf finds
// anything to object to in, or that its rewrite does not make smaller, goes out as PoDoFo
// made it; so does one too large to be held in memory (its pictures make its size, and its
// rewrite would be held whole). An archival one (PDF/A; never encrypted) always goes
// through qpdf: XMP metadata that says what the information dictionary says, an sRGB
// output intent, every annotation printed, PDF 1.4 for part 1 and 1.7 for the others. So
// does a tagged one (its structure carried; with universalAccess the metadata says PDF/UA-1)
// and a signed one: written whole first, then signed (after encryption, as the format
// wants) on its way to the sink. Throws OutputError naming shownName.
void FinishPdf(ScratchOutput& made, const FinishingPlan& plan, OutputSink& sink, const std::string& shownName);

}  // namespace vantrel
