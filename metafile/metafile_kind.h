// What kind of file a path holds: the kind word of the metafile loader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// Low four bits: the file kind.
constexpr int kKindUnknown = 0;
constexpr int kKindEmf = 1;
constexpr int kKindWmf = 2;
constexpr int kKindAlbum = 3;
constexpr int kKindImage = 4;
constexpr int kKindText = 5;
constexpr int kKindGzipEmf = 6;
constexpr int kKindGzipWmf = 7;
constexpr int kKindMask = 0xF;

// Bits 4 to 11: sub-kinds. EMF pages learn their EMF+ content when first opened.
constexpr int kSubKindEmfPlusOnly = 0x10;
constexpr int kSubKindEmfPlusDual = 0x20;

// Bits 12 to 15: loading state.
constexpr int kStateNotExamined = 0x1000;
constexpr int kStateCannotOpen = 0x2000;
constexpr int kStateFailed = 0x4000;
constexpr int kStateMask = 0xF000;

// The kind word of the file at path, judged by its content and, failing that, by its
// extension. A file that cannot be opened gives kStateCannotOpen.
int DetectFileKind(const char* path, int reportErrors);
// kKindEmf or kKindWmf when the bytes start an enhanced or a Windows metafile; 0 otherwise.
int KindOfContent(const std::uint8_t* bytes, std::size_t size);

// The kind word that the extension table gives for path, 0 when it lists no match.
int KindFromExtension(const char* path);

}  // namespace vantrel
