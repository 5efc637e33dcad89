#include "compact_pdf.h"

#include "errors.h"
#include "file_bytes.h"
#include "pending_output.h"

// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

bool CompactPdf(const std::string& path, const std::string& shownName) {
    std::vector<std::uint8_t> original;
    if (!ReadWholeFile(path, original, kMaxCompactedBytes)) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (!error && size > kMaxCompactedBytes) return false;
        throw OutputError("cannot read back " + shownName + ": " + PlainError(errno != 0 ? errno : EIO));
    }
    std::shared_ptr<Buffer> rewritten;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(shownName.c_str(), reinterpret_cast<const char*>(original.data()), original.size());
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setObjectStreamMode(qpdf_o_generate);
        // Streams stay as they are: compressed ones are not compressed again.
        writer.setCompressStreams(true);
        writer.setRecompressFlate(false);
        writer.setDeterministicID(true);
        writer.write();
        if (pdf.anyWarnings()) return false;
        rewritten = writer.getBufferSharedPointer();
    } catch (const std::exception&) {
        // qpdf objects to something in the file: it stays as PoDoFo wrote it.
        return false;
    }
    if (!rewritten || rewritten->getSize() == 0 || rewritten->getSize() >= original.size()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rewritten->getBuffer()), static_cast<std::streamsize>(rewritten->getSize()));
    out.close();
    if (!out) throw OutputError("cannot write " + shownName + ": " + PlainError(errno != 0 ? errno : EIO));
    return true;
}
