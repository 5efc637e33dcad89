// Capture: a PDF (untrusted when a user hands one to `vantrel capture`) read by poppler and
// every page recorded by our output device into a metafile, which must always load again.
#include "engine_pdf.h"
#include "metafile_document.h"
#include "warnings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WarningTally warnings;
    try {
        EnginePdf pdf(std::vector<std::uint8_t>(data, data + size));
        const int pages = pdf.pageCount() < 4 ? pdf.pageCount() : 4;
        for (int i = 0; i < pages; ++i) {
            (void)pdf.pageSize(i);
            (void)pdf.PreparePage(i);
            if (!MetafileFromBytes(pdf.CapturePage(i, &warnings, "fuzz"))) std::abort();  // a recording we cannot read back
        }
        (void)pdf.CollectDocumentLinks();
    } catch (const PdfReadError&) {
        // Not a PDF poppler can read: refused, which is what should happen.
    }
    return 0;
}
