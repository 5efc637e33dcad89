// Assembles an enhanced metafile record by record. The header is written last, when
// the record count, byte count and handle count are known.
#pragma once

#include "byte_writer.h"
#include "emf_records.h"

#include <string>
#include <vector>

namespace vantrel {

class EmfWriter {
public:
    void SetBounds(const RECTL& bounds) { bounds_ = bounds; }
    void SetFrame(const RECTL& frame) { frame_ = frame; }
    void SetDevice(const SIZEL& pixels, const SIZEL& millimetres) {
        device_ = pixels;
        millimetres_ = millimetres;
    }
    void SetHandleCount(WORD handles) { handles_ = handles; }
    void SetPaletteEntryCount(DWORD entries) { paletteEntries_ = entries; }
    void SetDescription(std::u16string description) { description_ = std::move(description); }

    // Appends a record of the given type with body as everything after iType and nSize;
    // the body is padded to a multiple of 4 bytes.
    void Add(DWORD type, const ByteWriter& body);
    void Add(DWORD type, const std::vector<std::uint8_t>& body);
    // Appends bytes exactly as given (for hand-made, possibly broken records).
    void AddRaw(const std::vector<std::uint8_t>& bytes, DWORD recordsInBytes = 1);
    void AddEof();

    std::size_t recordCount() const { return records_ + 1; }
    // Where the next record's body will start among the records' bytes, and a FLOAT of a
    // record already added rewritten there (nothing when it lies past what was added).
    std::size_t nextBodyOffset() const { return body_.size() + 8; }
    void PatchFloat(std::size_t offset, float value);

    // The whole metafile: header followed by the records added so far.
    std::vector<std::uint8_t> Finish() const;

private:
    RECTL bounds_{0, 0, -1, -1};
    RECTL frame_{0, 0, -1, -1};
    SIZEL device_{0, 0};
    SIZEL millimetres_{0, 0};
    WORD handles_ = 1;
    DWORD paletteEntries_ = 0;
    std::u16string description_;
    ByteWriter body_;
    DWORD records_ = 0;
};

}  // namespace vantrel
