// Playback: the record player, the GDI lowering and the PDF page. The document goes to a
// counting device, not a file, and one document serves many inputs so that fonts are
// made once.
#include "enh_metafile.h"
#include "font_choice.h"
#include "metafile_document.h"
#include "metafile_player.h"
#include "pdf_document.h"
#include "pdf_page.h"
#include "render_context.h"
#include "warnings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace vantrel;

namespace {

// Pages and documents are costly to make: many inputs share one page (a picture leaves
// the page's graphics state as it found it), and many pages one document.
constexpr int kInputsPerPage = 50;
constexpr int kPagesPerDocument = 20;

class Session {
public:
    // The page for the next input.
    PdfPage& page() {
        if (page_ != nullptr && uses_++ < kInputsPerPage) return *page_;
        uses_ = 1;
        if (!document_ || ++pages_ > kPagesPerDocument) {
            if (document_) document_->Close();
            document_ = std::make_unique<PdfDocument>("", PdfDocument::Options{}, fonts_, &warnings_);
            pages_ = 1;
        }
        page_ = &document_->AddPage(400, 300, "fuzz");
        page_->SetLinksFromText(true);
        return *page_;
    }
    const RenderContext& context() const { return context_; }

private:
    FontLibrary library_;
    FontChoice fonts_{library_};
    WarningTally warnings_;
    RenderContext context_{fonts_, &warnings_, Where{"fuzz", 0, -1}};
    std::unique_ptr<PdfDocument> document_;
    PdfPage* page_ = nullptr;
    int uses_ = 0;
    int pages_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    EnhMetaFilePtr emf = MetafileFromBytes(std::vector<std::uint8_t>(data, data + size));
    if (!emf) return 0;
    PlayPicture(*emf, session.page(), session.context());
    return 0;
}
