// Bounds-checked little-endian reading of untrusted bytes.
//
// Every read is checked against the end of the view. A read that would pass the end
// returns zero and sets a sticky failure flag, so a parser can read a whole structure
// and test ok() once. Nothing here ever touches a byte outside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace vantrel {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const void* data, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(data), size) {}

    std::size_t size() const { return bytes_.size(); }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // True when [offset, offset + length) lies inside the view (overflow-safe).
    bool Fits(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // True when count items of itemSize bytes starting at offset lie inside the view.
    bool FitsArray(std::size_t offset, std::size_t count, std::size_t itemSize) const {
        if (itemSize != 0 && count > SIZE_MAX / itemSize) return false;
        return Fits(offset, count * itemSize);
    }

    void Seek(std::size_t offset) {
        if (offset > bytes_.size()) {
            ok_ = false;
            pos_ = bytes_.size();
        } else {
            pos_ = offset;
        }
    }
    void Skip(std::size_t count) { Seek(count > remaining() ? bytes_.size() + 1 : pos_ + count); }

    std::uint8_t U8() { return Read<std::uint8_t>(); }
    std::uint16_t U16() { return Read<std::uint16_t>(); }
    std::uint32_t U32() { return Read<std::uint32_t>(); }
    std::int16_t I16() { return static_cast<std::int16_t>(Read<std::uint16_t>()); }
    std::int32_t I32() { return static_cast<std::int32_t>(Read<std::uint32_t>()); }
    float F32() {
        std::uint32_t raw = U32();
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

    // Random access without moving the cursor; out of range gives 0 and no failure flag.
    std::uint8_t U8At(std::size_t offset) const { return PeekAt<std::uint8_t>(offset); }
    std::uint16_t U16At(std::size_t offset) const { return PeekAt<std::uint16_t>(offset); }
    std::uint32_t U32At(std::size_t offset) const { return PeekAt<std::uint32_t>(offset); }
    std::int16_t I16At(std::size_t offset) const {
        return static_cast<std::int16_t>(PeekAt<std::uint16_t>(offset));
    }
    std::int32_t I32At(std::size_t offset) const {
        return static_cast<std::int32_t>(PeekAt<std::uint32_t>(offset));
    }

    // A view of [offset, offset + length), or an empty failed reader when it does not fit.
    ByteReader Sub(std::size_t offset, std::size_t length) const {
        if (!Fits(offset, length)) {
            ByteReader failed;
            failed.ok_ = false;
            return failed;
        }
        return ByteReader(bytes_.subspan(offset, length));
    }

    // Copies length bytes at the cursor; fails (and copies nothing) when they do not fit.
    bool CopyTo(void* out, std::size_t length) {
        if (!Fits(pos_, length)) {
            ok_ = false;
            pos_ = bytes_.size();
            return false;
        }
        if (length != 0) std::memcpy(out, bytes_.data() + pos_, length);
        pos_ += length;
        return true;
    }

private:
    template <typename T>
    T Read() {
        if (!ok_ || !Fits(pos_, sizeof(T))) {
            ok_ = false;
            pos_ = bytes_.size();
            return 0;
        }
        T value = PeekAt<T>(pos_);
        pos_ += sizeof(T);
        return value;
    }

    template <typename T>
    T PeekAt(std::size_t offset) const {
        if (!Fits(offset, sizeof(T))) return 0;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<T>(value | (static_cast<T>(bytes_[offset + i]) << (8 * i)));
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vantrel
