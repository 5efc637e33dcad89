#include "emf_writer.h"

#include <cstring>

namespace vantrel {

void EmfWriter::Add(DWORD type, const ByteWriter& body) { Add(type, body.bytes()); }

void EmfWriter::Add(DWORD type, const std::vector<std::uint8_t>& body) {
    // Rounds up to the next multiple of 4: a 5-byte body becomes 8, giving a record size of 16
    // with the 8 bytes of type and size.
    const std::size_t padded = (body.size() + 3) & ~std::size_t(3);
    body_.U32(type);
    body_.U32(static_cast<DWORD>(8 + padded));
    body_.Bytes(body.data(), body.size());
    body_.Zeros(padded - body.size());
    ++records_;
}

void EmfWriter::PatchFloat(std::size_t offset, float value) {
    std::vector<std::uint8_t>& bytes = body_.bytes();
    if (offset > bytes.size() || bytes.size() - offset < 4) return;
    std::uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    for (int i = 0; i < 4; ++i) bytes[offset + std::size_t(i)] = static_cast<std::uint8_t>(raw >> (8 * i));
}

void EmfWriter::AddRaw(const std::vector<std::uint8_t>& bytes, DWORD recordsInBytes) {
    body_.Bytes(bytes.data(), bytes.size());
    records_ += recordsInBytes;
}

void EmfWriter::AddEof() {
    ByteWriter eof;
    eof.U32(0);   // nPalEntries
    eof.U32(16);  // offPalEntries
    // Repeats the size of this record: 8 bytes of type and size plus three 4-byte fields.
    eof.U32(20);  // nSizeLast
    Add(EMR_EOF, eof);
}

std::vector<std::uint8_t> EmfWriter::Finish() const {
    ByteWriter out;
    const DWORD descriptionOffset = kEnhMetaHeaderFullSize;
    const DWORD descriptionChars = static_cast<DWORD>(description_.size());
    DWORD headerSize = descriptionOffset + descriptionChars * 2;
    headerSize = (headerSize + 3) & ~DWORD(3);
    out.U32(EMR_HEADER);
    out.U32(headerSize);
    for (LONG v : {bounds_.left, bounds_.top, bounds_.right, bounds_.bottom}) out.I32(v);
    for (LONG v : {frame_.left, frame_.top, frame_.right, frame_.bottom}) out.I32(v);
    out.U32(ENHMETA_SIGNATURE);
    out.U32(0x10000);  // nVersion
    out.U32(static_cast<DWORD>(headerSize + body_.size()));
    // The header counts as a record too, but Add never saw it.
    out.U32(records_ + 1);
    out.U16(handles_);
    out.U16(0);
    out.U32(descriptionChars);
    out.U32(descriptionChars ? descriptionOffset : 0);
    out.U32(paletteEntries_);
    out.I32(device_.cx);
    out.I32(device_.cy);
    out.I32(millimetres_.cx);
    out.I32(millimetres_.cy);
    out.U32(0);  // cbPixelFormat
    out.U32(0);  // offPixelFormat
    out.U32(0);  // bOpenGL
    out.I32(millimetres_.cx * 1000);
    out.I32(millimetres_.cy * 1000);
    for (char16_t c : description_) out.U16(c);
    out.PadTo4();
    out.Bytes(body_.bytes().data(), body_.size());
    return std::move(out.bytes());
}

}  // namespace vantrel
