// Playback: the record player, the drawing device and the page writer, through both
// mappings (the full GDI mapping of standalone pictures and the region mapping of
// captured ones). The document goes to a counting device, not a file, and one document
// serves many inputs so that fonts are made once.
#include "enh_metafile.h"
#include "metafile_document.h"
#include "pdf_page_writer.h"
#include "playback_dc.h"

#include <podofo/podofo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Pages and documents are costly to make: many inputs share one page (each play leaves
// the page's graphics state as it found it), and many pages one document.
constexpr int kInputsPerPage = 50;
constexpr int kPagesPerDocument = 20;

class Session {
public:
    // The writer with a page open for the next input.
    PdfPageWriter& writer() {
        if (writer_ && uses_++ < kInputsPerPage) return *writer_;
        uses_ = 1;
        if (writer_) writer_->EndPage();
        if (!writer_ || ++pages_ > kPagesPerDocument) {
            if (writer_) writer_->CloseDocument();
            writer_ = std::make_unique<PdfPageWriter>("");
            writer_->warnings = &warnings_;
            writer_->CreateDocument();
            pages_ = 1;
        }
        writer_->NewPage(0, 400, 300);
        return *writer_;
    }

private:
    WarningTally warnings_;
    std::unique_ptr<PdfPageWriter> writer_;
    int uses_ = 0;
    int pages_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PoDoFo::PdfError::EnableDebug(false);
    PoDoFo::PdfError::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    EnhMetaFilePtr emf = MetafileFromBytes(std::vector<std::uint8_t>(data, data + size));
    if (!emf) return 0;
    PdfPageWriter& writer = session.writer();
    for (bool picture : {true, false}) {
        writer.pictureMapping = picture;
        PlaybackDc dc;
        writer.SaveState();
        writer.PlayMetafile(&dc, emf.get(), RECT{0, 0, 400, 300});
        writer.RestoreState();
    }
    return 0;
}
