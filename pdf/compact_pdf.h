// The finished PDF made smaller: its objects gathered into compressed object streams with a
// cross-reference stream (PDF 1.5), by qpdf. PoDoFo cannot write either.
#pragma once

#include <cstdint>
#include <string>

// A PDF larger than this is left as it is: its pictures make its size, and the rewrite
// holds the file twice in memory.
constexpr std::uint64_t kMaxCompactedBytes = std::uint64_t(64) << 20;

// Rewrites the unencrypted PDF at path in place, its streams kept as they are. False (the
// file untouched) when it is too large or qpdf finds anything to object to in it; an
// OutputError when the file cannot be read or written back.
bool CompactPdf(const std::string& path, const std::string& shownName);
