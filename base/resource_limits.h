// What one input may cost. Every limit is far beyond what real documents need; a file
// that reaches one is cut there (the picture stops, with a warning) instead of taking the
// machine's memory or time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// A metafile file, and the bytes a gzip-compressed one inflates to.
constexpr std::uint64_t kMaxMetafileBytes = std::uint64_t(256) << 20;
// One bitmap: pixels (a 600 dpi A4 scan has 35 million).
constexpr std::uint64_t kMaxBitmapPixels = 40'000'000;
// All bitmaps one picture decodes, in pixels: decoding and compressing them is the
// costly part of a page.
constexpr std::uint64_t kMaxPicturePixels = 200'000'000;
// Nested saved states (EMR_SAVEDC without EMR_RESTOREDC): a save past this is refused.
constexpr int kMaxSavedStates = 512;
// Records of one picture.
constexpr std::uint64_t kMaxPictureRecords = 5'000'000;

// Annotations read from one page of the engine's PDF (comments and what else it holds).
constexpr int kMaxNotesPerPage = 10'000;

}  // namespace vantrel
