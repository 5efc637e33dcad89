// Playback: the record player, the drawing device and the page writer, through both
// mappings (the full GDI mapping of standalone pictures and the region mapping of
// captured ones). The document goes to a counting device, not a file, and one document
// serves many inputs so that fonts are made once.
#include "enh_metafile.h"
#include "metafile_document.h"
#include "pdf_page_writer.h"

#include <podofo/podofo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kInputsPerDocument = 200;

class Session {
public:
    PdfPageWriter& writer() {
        if (!writer_ || ++uses_ > kInputsPerDocument) {
            if (writer_) writer_->CloseDocument();
            writer_ = std::make_unique<PdfPageWriter>("");
            writer_->warnings = &warnings_;
            writer_->CreateDocument();
            uses_ = 0;
        }
        return *writer_;
    }

private:
    WarningTally warnings_;
    std::unique_ptr<PdfPageWriter> writer_;
    int uses_ = 0;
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
        writer.NewPage(0, 400, 300);
        writer.SaveState();
        writer.PlayMetafile(writer.referenceDC.get(), emf.get(), RECT{0, 0, 400, 300});
        writer.RestoreState();
        writer.EndPage();
    }
    return 0;
}
