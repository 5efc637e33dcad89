// Our enhanced-metafile handle: the bytes of one EMF, owned, with its header read and
// checked when the handle is made. Stands in for the HENHMETAFILE of the Windows API.
#pragma once

#include "emf_records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class EnhMetaFile {
public:
    // Makes a handle from the bytes, or null when they do not start with a usable
    // EMR_HEADER (type 1, the " EMF" signature, a header size that fits the bytes).
    static std::unique_ptr<EnhMetaFile> FromBytes(std::vector<std::uint8_t> bytes);

    const ENHMETAHEADER& header() const { return header_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // The header's description string (UTF-16 in the file), as UTF-8; empty when absent
    // or when its offset and length do not lie inside the header record.
    std::string Description() const;

private:
    EnhMetaFile() = default;
    std::vector<std::uint8_t> bytes_;
    ENHMETAHEADER header_;
};

// Non-owning handle as the rest of the program passes it around.
using HENHMETAFILE = const EnhMetaFile*;
using EnhMetaFilePtr = std::unique_ptr<EnhMetaFile>;

// Windows API stand-ins.
EnhMetaFilePtr SetEnhMetaFileBits(UINT size, const BYTE* bytes);
EnhMetaFilePtr GetEnhMetaFile(const char* path);
// Copies up to bufferSize bytes of the header into *header (zero-filling what the file's
// header lacks) and returns the number of header bytes copied; 0 without a handle.
UINT GetEnhMetaFileHeader(HENHMETAFILE handle, UINT bufferSize, ENHMETAHEADER* header);

// Reads a header from the start of bytes without judging it; false when fewer than
// kEnhMetaHeaderMinSize bytes are there.
bool ReadEnhMetaHeader(const std::uint8_t* bytes, std::size_t size, ENHMETAHEADER& header);

// EMF+ content: what the comment records of the file say about it.
enum class EmfPlusKind { None, EmfPlusOnly, EmfPlusDual };
EmfPlusKind DetectEmfPlus(HENHMETAFILE handle);

}  // namespace vantrel
