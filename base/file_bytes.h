// Reading a whole file into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource_limits.h"

namespace vantrel {

// Reads the regular file at path; false when it cannot be opened or read, or is no
// regular file. Refuses files larger than maxBytes so a wrong path cannot exhaust memory.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out,
                   std::uint64_t maxBytes = kMaxMetafileBytes);

}  // namespace vantrel
