/*
 * Turns the bytes of an EMF into an owned handle and answers questions from those bytes. Data from
 * memory or from a file goes through one factory, which parses the header, checks it and only then
 * takes the bytes over, so a handle it returns has a header record lying wholly within its bytes.
 * The description and the EMF+ test rely on that: one uses the stored header size as the limit of
 * its reads, the other as the position of the next record.
 */
#include "enh_metafile.h"

#include "byte_reader.h"
#include "file_bytes.h"
#include "unicode.h"

#include <algorithm>

namespace vantrel {

bool ReadEnhMetaHeader(const std::uint8_t* bytes, std::size_t size, ENHMETAHEADER& h) {
    if (size < kEnhMetaHeaderMinSize) return false;
    ByteReader r(bytes, size);
    h = ENHMETAHEADER{};
    h.iType = r.U32();
    h.nSize = r.U32();
    // A braced list evaluates its elements left to right, which these reads need; as plain
    // function arguments they could run in any order.
    h.rclBounds = {r.I32(), r.I32(), r.I32(), r.I32()};
    h.rclFrame = {r.I32(), r.I32(), r.I32(), r.I32()};
    h.dSignature = r.U32();
    h.nVersion = r.U32();
    h.nBytes = r.U32();
    h.nRecords = r.U32();
    h.nHandles = r.U16();
    h.sReserved = r.U16();
    h.nDescription = r.U32();
    h.offDescription = r.U32();
    h.nPalEntries = r.U32();
    h.szlDevice = {r.I32(), r.I32()};
    h.szlMillimeters = {r.I32(), r.I32()};
    // Fields of later header versions are there only when the record is long enough.
    const std::size_t recordSize = std::min<std::size_t>(h.nSize, size);
    // An nSize of 88 skips these reads, and the fields keep what the reset above gave them. An
    // nSize of 5000 over a 100-byte buffer counts as 100.
    if (recordSize >= 100) {
        h.cbPixelFormat = r.U32();
        h.offPixelFormat = r.U32();
        h.bOpenGL = r.U32();
    }
    if (recordSize >= kEnhMetaHeaderFullSize) h.szlMicrometers = {r.I32(), r.I32()};
    return true;
}

EnhMetaFilePtr EnhMetaFile::FromBytes(std::vector<std::uint8_t> bytes) {
    ENHMETAHEADER header;
    if (!ReadEnhMetaHeader(bytes.data(), bytes.size(), header)) return nullptr;
    if (header.iType != EMR_HEADER || header.dSignature != ENHMETA_SIGNATURE) return nullptr;
    if (header.nSize < kEnhMetaHeaderMinSize || header.nSize > bytes.size()) return nullptr;
    EnhMetaFilePtr emf(new EnhMetaFile);
    emf->header_ = header;
    emf->bytes_ = std::move(bytes);
    return emf;
}

std::string EnhMetaFile::Description() const {
    ByteReader record(bytes_.data(), header_.nSize);
    if (header_.nDescription == 0 || header_.offDescription < kEnhMetaHeaderMinSize) return {};
    if (!record.FitsArray(header_.offDescription, header_.nDescription, 2)) return {};
    std::u16string text;
    for (DWORD i = 0; i < header_.nDescription; ++i) {
        char16_t c = record.U16At(header_.offDescription + 2 * i);
        // The two strings "App" and "Pic" come out as "App/Pic": the NUL between them becomes the
        // slash, and the loop below drops those made from the closing NULs.
        text.push_back(c == 0 ? u'/' : c);  // the description holds two strings, each ended by a NUL
    }
    while (!text.empty() && text.back() == u'/') text.pop_back();
    return Utf16ToUtf8(text);
}

EnhMetaFilePtr SetEnhMetaFileBits(UINT size, const BYTE* bytes) {
    if (bytes == nullptr) return nullptr;
    return EnhMetaFile::FromBytes(std::vector<std::uint8_t>(bytes, bytes + size));
}

EnhMetaFilePtr GetEnhMetaFile(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (path == nullptr || !ReadWholeFile(path, bytes)) return nullptr;
    return EnhMetaFile::FromBytes(std::move(bytes));
}

UINT GetEnhMetaFileHeader(HENHMETAFILE handle, UINT bufferSize, ENHMETAHEADER* header) {
    if (handle == nullptr) return 0;
    const UINT available = std::min<UINT>(handle->header().nSize, kEnhMetaHeaderFullSize);
    // Without a buffer the call is a size query.
    if (header == nullptr) return available;
    *header = handle->header();
    return std::min(bufferSize, available);
}

EmfPlusKind DetectEmfPlus(HENHMETAFILE handle) {
    if (handle == nullptr) return EmfPlusKind::None;
    // The EMF+ header is the first EMF+ record, in the first comment after the file header.
    ByteReader file(handle->bytes().data(), handle->bytes().size());
    // Only the record right after the header is looked at. Its type, size and data length take 12
    // bytes, so the identifier is at 12, the EMF+ record's type at 16 and its flags at 18.
    const std::size_t offset = handle->header().nSize;
    if (!file.Fits(offset, 24)) return EmfPlusKind::None;
    constexpr DWORD kEmfPlusIdentifier = 0x2B464D45;  // "EMF+"
    constexpr WORD kEmfPlusHeaderType = 0x4001;
    if (file.U32At(offset) != EMR_GDICOMMENT || file.U32At(offset + 12) != kEmfPlusIdentifier ||
        file.U16At(offset + 16) != kEmfPlusHeaderType)
        return EmfPlusKind::None;
    const WORD flags = file.U16At(offset + 18);
    return (flags & 0x0001) ? EmfPlusKind::EmfPlusDual : EmfPlusKind::EmfPlusOnly;
}

}  // namespace vantrel
