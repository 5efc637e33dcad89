#include "pdf_page_writer.h"

#include "pdf_text.h"

using namespace PoDoFo;

double gRegionScaleX = 1.0;
double gRegionScaleY = 1.0;

namespace {
constexpr const char* kProducer = "Vantrel " VANTREL_VERSION;
}  // namespace

PdfPageWriter::PdfPageWriter(std::string path) : outputPath(std::move(path)) {
    gRegionScaleX = 1.0;
    gRegionScaleY = 1.0;
    LoadFontList();
}

PdfPageWriter::~PdfPageWriter() {
    // A page still open (an error broke off the conversion) is closed before the painter goes.
    if (painter.HasPage()) {
        try {
            painter.FinishPage();
        } catch (const PdfError&) {
        }
    }
}

PdfStreamedDocument* PdfPageWriter::CreateDocument() {
    document = std::make_unique<PdfStreamedDocument>(outputPath.c_str(), ePdfVersion_1_6, nullptr,
                                                     ePdfWriteMode_Compact);
    document->GetInfo()->SetProducer(PdfString(kProducer));
    return document.get();
}

void PdfPageWriter::NewPage(int, double width, double height) {
    pageWidth = width;
    pageHeight = height;
    // Pages come from the last to the first: each goes before all pages made so far.
    currentPage = document->GetPagesTree()->InsertPage(PdfRect(0, 0, width, height), 0);
    painter.SetPage(currentPage);
    referenceDC = std::make_unique<PlaybackDc>();
}

void PdfPageWriter::EndPage() {
    referenceDC.reset();
    painter.FinishPage();
}

void PdfPageWriter::CloseDocument() {
    WriteOutlines();
    document->Close();
}

void PdfPageWriter::SetDocumentInfo(const std::string& creator, const std::string& author, const std::string& title,
                                    const std::string& subject, const std::string& keywords) {
    PdfInfo* info = document->GetInfo();
    info->SetCreator(PdfTextString(creator));
    info->SetAuthor(PdfTextString(author));
    info->SetTitle(PdfTextString(title));
    info->SetSubject(PdfTextString(subject));
    info->SetKeywords(PdfTextString(keywords));
}
