// Little-endian byte assembly for the records we write ourselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vantrel {

// Builds a binary record by appending to one growing byte vector, low byte first whatever the
// machine's own order. A length or offset not yet known can be written as a placeholder and filled
// in later with PatchU32.
class ByteWriter {
public:
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) { Put(v, 2); }
    void U32(std::uint32_t v) { Put(v, 4); }
    void I16(std::int16_t v) { Put(static_cast<std::uint16_t>(v), 2); }
    void I32(std::int32_t v) { Put(static_cast<std::uint32_t>(v), 4); }
    // Copies the float's bit pattern; a cast would convert its value instead.
    void F32(float v) {
        std::uint32_t raw;
        std::memcpy(&raw, &v, 4);
        U32(raw);
    }
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    // Pads by the size of the whole buffer: 5 bytes become 8, and 8 stay 8.
    void PadTo4() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    // Overwrites without growing the buffer, so offset + 4 must not exceed size(); nothing checks
    // this.
    void PatchU32(std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

private:
    void Put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vantrel
