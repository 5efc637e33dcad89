#include "pdf_page_writer.h"

#include "pdf_text.h"
#include "pending_output.h"

#include <cerrno>
#include <fstream>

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
    // The document may still write to its devices: it goes first.
    document.reset();
    fileDevice_.reset();
}

PdfStreamedDocument* PdfPageWriter::CreateDocument() {
    // The file is written through a stream of ours, so that a failed write (a full disk)
    // is seen: the library does not check.
    // Without a path the document goes nowhere (it is only counted): for measuring and
    // fuzzing the drawing without any file.
    if (outputPath.empty()) {
        fileDevice_ = std::make_unique<PdfOutputDevice>();
    } else {
        file_ = std::make_unique<std::ofstream>(outputPath, std::ios::binary | std::ios::trunc);
        if (!*file_) throw OutputError("cannot write " + outputName() + ": " + PlainError(errno));
        fileDevice_ = std::make_unique<PdfOutputDevice>(file_.get());
    }
    if (!security.encrypt) {
        document = std::make_unique<PdfStreamedDocument>(fileDevice_.get(), ePdfVersion_1_6, nullptr,
                                                         ePdfWriteMode_Compact);
    } else if (security.algorithm != kEncryptAes256) {
        // Encrypted as it is written: no unencrypted copy of the document ever exists.
        // The document takes its own copy of the security handler.
        const std::unique_ptr<PdfEncrypt> encrypt = MakeEncrypt(security);
        document = std::make_unique<PdfStreamedDocument>(
            fileDevice_.get(), static_cast<EPdfVersion>(PdfVersionFor(security.algorithm)), encrypt.get(),
            ePdfWriteMode_Compact);
    } else {
        // PoDoFo encrypts AES streams only when it writes a whole document, not while it
        // streams one: the document is made in memory and encrypted into the file when it
        // closes. It never reaches the disk unencrypted either.
        MakeEncrypt(security);  // fails now, before any page, when it cannot be made
        memoryBuffer_ = std::make_unique<PdfRefCountedBuffer>();
        memoryDevice_ = std::make_unique<PdfOutputDevice>(memoryBuffer_.get());
        document = std::make_unique<PdfStreamedDocument>(memoryDevice_.get(), ePdfVersion_1_7, nullptr,
                                                         ePdfWriteMode_Compact);
    }
    document->GetInfo()->SetProducer(PdfString(kProducer));
    return document.get();
}

void PdfPageWriter::WriteEncryptedFromMemory() {
    PdfVecObjects objects;
    PdfParser parser(&objects);
    parser.ParseFile(memoryBuffer_->GetBuffer(), static_cast<long>(memoryDevice_->GetLength()), false);
    // AES-256 (revision 6) is Adobe's extension level 8 of PDF 1.7.
    const PdfObject* root = parser.GetTrailer()->GetDictionary().GetKey("Root");
    PdfObject* catalog = root != nullptr && root->IsReference() ? objects.GetObject(root->GetReference()) : nullptr;
    if (catalog != nullptr && catalog->IsDictionary()) {
        PdfDictionary adobe;
        adobe.AddKey("BaseVersion", PdfName("1.7"));
        adobe.AddKey("ExtensionLevel", static_cast<pdf_int64>(8));
        PdfDictionary extensions;
        extensions.AddKey("ADBE", adobe);
        catalog->GetDictionary().AddKey("Extensions", extensions);
    }
    const std::unique_ptr<PdfEncrypt> encrypt = MakeEncrypt(security);
    PdfWriter writer(&parser);
    writer.SetPdfVersion(ePdfVersion_1_7);
    writer.SetWriteMode(ePdfWriteMode_Compact);
    writer.SetEncrypted(*encrypt);
    writer.Write(fileDevice_.get());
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
    clip_.reset();
    CloseClipScope();
    referenceDC.reset();
    painter.FinishPage();
}

void PdfPageWriter::CloseDocument() {
    WriteOutlines();
    WriteJumpsAndHeadings();
    document->Close();
    if (memoryDevice_) WriteEncryptedFromMemory();
    fileDevice_->Flush();
    if (!file_) return;
    file_->close();
    if (!*file_) throw OutputError("cannot write " + outputName() + ": " + PlainError(errno != 0 ? errno : EIO));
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
