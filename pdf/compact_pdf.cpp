#include "compact_pdf.h"

// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>

std::string CompactPdf(std::string_view original, const std::string& shownName) {
    if (original.size() > kMaxCompactedBytes) return {};
    std::shared_ptr<Buffer> rewritten;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(shownName.c_str(), original.data(), original.size());
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setObjectStreamMode(qpdf_o_generate);
        // Streams stay as they are: compressed ones are not compressed again.
        writer.setCompressStreams(true);
        writer.setRecompressFlate(false);
        writer.setDeterministicID(true);
        writer.write();
        if (pdf.anyWarnings()) return {};
        rewritten = writer.getBufferSharedPointer();
    } catch (const std::exception&) {
        // qpdf objects to something in the file: it stays as PoDoFo wrote it.
        return {};
    }
    if (!rewritten || rewritten->getSize() == 0 || rewritten->getSize() >= original.size()) return {};
    return std::string(reinterpret_cast<const char*>(rewritten->getBuffer()), rewritten->getSize());
}
