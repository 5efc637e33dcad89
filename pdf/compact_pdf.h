// The finished PDF made smaller: its objects gathered into compressed object streams with a
// cross-reference stream (PDF 1.5), by qpdf. PoDoFo cannot write either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A PDF larger than this is left as it is: its pictures make its size, and the rewrite
// holds the file twice in memory.
constexpr std::uint64_t kMaxCompactedBytes = std::uint64_t(64) << 20;

// The unencrypted PDF in original rewritten, its streams kept as they are. Empty when it is
// too large, when qpdf finds anything to object to in it (it then stays as it is), or when
// the rewrite is no smaller. shownName names it in qpdf's messages.
std::string CompactPdf(std::string_view original, const std::string& shownName);
