/*
 * Opens a PDF from a path or from memory and answers for its pages by 0-based index. Both
 * constructors set poppler up before they touch the document, and throw PdfReadError if it does
 * not open. CapturePage plays a page into a recorder of the page's size, using face and font state
 * in the Impl that is shared by all captures; DrawnFamilies answers from it. SetFormFieldsDrawn
 * must come before the captures it is meant for.
 */
#include "engine_pdf_internals.h"

#include "metafile_recorder.h"
#include "page_recording.h"

#include <poppler/Error.h>
#include <poppler/GlobalParams.h>
#include <poppler/Stream.h>
#include <poppler/goo/GooString.h>

#include <mutex>

namespace vantrel {

namespace {

// poppler needs its global parameters once per process; its error messages about the
// files it reads are not ours to print.
void InitPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback([](ErrorCategory, Goffset, const char*) {});
    });
}

}  // namespace

EnginePdf::EnginePdf(const std::string& path) : impl_(std::make_unique<Impl>()) {
    InitPoppler();
    impl_->doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!impl_->doc->isOk()) {
        const int code = impl_->doc->getErrorCode();
        throw PdfReadError(code == errEncrypted ? "is protected by a password" : "is not a readable PDF");
    }
}

EnginePdf::EnginePdf(std::vector<std::uint8_t> bytes) : impl_(std::make_unique<Impl>()) {
    InitPoppler();
    impl_->bytes = std::move(bytes);
    Object none;
    // MemStream reads the buffer in place rather than copying it, which is why the bytes are moved
    // into the Impl first: they must stay there unchanged as long as doc does. PDFDoc takes over
    // the stream.
    auto* stream = new MemStream(reinterpret_cast<char*>(impl_->bytes.data()), 0, Goffset(impl_->bytes.size()), std::move(none));
    impl_->doc = std::make_unique<PDFDoc>(stream);
    if (!impl_->doc->isOk()) {
        const int code = impl_->doc->getErrorCode();
        throw PdfReadError(code == errEncrypted ? "is protected by a password" : "is not a readable PDF");
    }
}

// Defined here because Impl is incomplete in the header, where unique_ptr could not delete it.
EnginePdf::~EnginePdf() = default;

int EnginePdf::pageCount() const { return impl_->doc->getNumPages(); }

PdfPageSize EnginePdf::pageSize(int index) const {
    Page* page = impl_->PageAt(index);
    PdfPageSize size{page->getCropWidth(), page->getCropHeight()};
    // A quarter turn either way swaps the sides: a 612 by 792 page with a rotation of 90 or 270 is
    // shown 792 by 612.
    if (page->getRotate() % 180 != 0) std::swap(size.width, size.height);
    return size;
}

void EnginePdf::SetFormFieldsDrawn(bool drawn) { impl_->formFieldsDrawn = drawn; }
bool EnginePdf::formFieldsDrawn() const { return impl_->formFieldsDrawn; }

std::set<std::string> EnginePdf::DrawnFamilies() const { return impl_->faces.Families(); }

std::vector<std::uint8_t> EnginePdf::CapturePage(int index, WarningSink* warnings, const std::string& source) {
    Page* page = impl_->PageAt(index);
    const PdfPageSize size = pageSize(index);
    MetafileRecorder recorder(size.width, size.height);
    RecordPage(*page, recorder, impl_->faces, impl_->carried, impl_->doc->getXRef(), warnings, source,
               impl_->formFieldsDrawn);
    return recorder.Finish();
}

}  // namespace vantrel
