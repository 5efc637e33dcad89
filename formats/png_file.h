// Reading PNG payloads (libpng) and checking JPEG ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Decodes PNG bytes into RGBA rows from the top; false (quietly) when they are no valid PNG
// or hold more than maxPixels pixels.
bool ReadPng(const std::vector<std::uint8_t>& bytes, int& width, int& height, std::vector<std::uint8_t>& rgba,
             std::uint64_t maxPixels);

// True when bytes start a baseline or progressive JPEG whose frame header names a
// non-empty picture.
bool LooksLikeJpeg(const std::vector<std::uint8_t>& bytes);

struct PictureSize {
    unsigned width = 0, height = 0;
};
// The size a JPEG's frame header or a PNG's IHDR gives (the bytes from data, size long);
// nullopt when they are neither or name an empty picture.
std::optional<PictureSize> CompressedPictureSize(const std::uint8_t* data, std::size_t size);

}  // namespace vantrel
