// Reading gzip-compressed metafile files.
#pragma once

#include "resource_limits.h"

#include <cstdint>
#include <vector>

namespace vantrel {

// Decompresses the whole gzip file at path into out; 1 when the stream was read to its
// end, 0 when it cannot be opened, is not a regular file holding gzip data, breaks off
// or inflates to more than maxBytes (reading stops there).
int ReadGzipFile(const char* path, std::vector<std::uint8_t>& out,
                 std::uint64_t maxBytes = kMaxMetafileBytes);

// Decompresses the first count bytes of the gzip file at path; true when at least some
// bytes came out (fewer than count for a short stream).
bool ReadGzipPrefix(const char* path, std::size_t count, std::vector<std::uint8_t>& out);

// Inflates gzip data held in memory; the same rules as ReadGzipFile.
int InflateGzip(const std::vector<std::uint8_t>& gzip, std::vector<std::uint8_t>& out,
                std::uint64_t maxBytes = kMaxMetafileBytes);

}  // namespace vantrel
