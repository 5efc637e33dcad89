// The signature of a finished file, as the finishing pass makes it: a signature field whose
// dictionary holds room for the CMS, written with the rest of the file; then the written
// file read back, its signature's place found by reading the dictionary where the
// cross-reference table puts it, the bytes around that place signed and the file passed on
// with the signature in its room. A header of the pdf folder's own.
#pragma once

#include "signature_plan.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace vantrel {

class OutputSink;
class ScratchOutput;

// Adds the field to pdf (its widget on the plan's page, the form's fields and flags): the
// signature dictionary, with a placeholder byte range and room for the signer's CMS.
QPDFObjectHandle AddSignatureField(QPDF& pdf, const SignaturePlan& plan);

// written is the whole file, its signature dictionary (as AddSignatureField made it) at
// offset: signs it and writes it to sink. Throws OutputError naming shownName.
void SignWrittenFile(ScratchOutput& written, qpdf_offset_t offset, const Signer& signer, OutputSink& sink,
                     const std::string& shownName);

}  // namespace vantrel
