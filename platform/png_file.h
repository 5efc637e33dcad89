// Writing pixels as a PNG file (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height RGBA pixels (rows from the top) to path; with keepAlpha false the
// file is RGB. False when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba, bool keepAlpha);
