// Layout: an engine's PDF (the engine reads untrusted documents: its PDF is untrusted too)
// read again for its structure tree and form fields and carried onto a document of ours,
// written to nowhere. Whatever it holds, the result is a file or an OutputError.
#include "font_choice.h"
#include "installed_fonts.h"
#include "output_sink.h"
#include "pdf_document.h"
#include "pdf_page.h"
#include "pending_output.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a file no one else sees.
    const int fd = memfd_create("layout", 0);
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    static FontLibrary library;
    FontChoice fonts(library);
    NullOutput sink;
    PdfDocument::Options options;
    options.universalAccess = true;
    options.formFields = true;
    try {
        PdfDocument document(sink, options, fonts, nullptr);
        // Four pages holding identifiers 0 to 9; the engine's first four pages drawn onto them.
        for (int p = 0; p < 4; ++p) {
            PdfPage& page = document.AddPage(300, 300, "fuzz");
            for (int mcid = 0; mcid < 10; ++mcid) {
                page.BeginMarkedContent(MarkedContent{"P", mcid, "", "", "", "", ""});
                page.EndMarkedContent();
            }
        }
        std::vector<int> map(64, -1);
        for (int p = 0; p < 4; ++p) map[std::size_t(p)] = p;
        document.AddLayout("/proc/self/fd/" + std::to_string(fd), map);
        document.Close();
    } catch (const OutputError&) {
        // Not a PDF qpdf can read, or one whose structure cannot be carried: refused.
    }
    close(fd);
    return 0;
}
