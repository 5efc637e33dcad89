// The sRGB colour profile (icc-profiles-free's sRGB.icc, zlib licence, version 2) that
// archival files name as their output intent; built in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// Its bytes (C++17 units read it too: no span).
const std::uint8_t* SrgbProfileData();
std::size_t SrgbProfileSize();

}  // namespace vantrel
