// Writing pixels as a PNG file (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height RGBA pixels (rows from the top) to path; with keepAlpha false the
// file is RGB. False when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba, bool keepAlpha);

// Decodes PNG bytes into RGBA rows from the top; false (quietly) when they are no valid PNG
// or hold more than maxPixels pixels.
bool ReadPng(const std::vector<std::uint8_t>& bytes, int& width, int& height, std::vector<std::uint8_t>& rgba,
             std::uint64_t maxPixels);

// True when bytes start a baseline or progressive JPEG whose frame header names a
// non-empty picture.
bool LooksLikeJpeg(const std::vector<std::uint8_t>& bytes);
