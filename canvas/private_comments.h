// Comments of Vantrel's own in the page pictures it records (EMR_GDICOMMENT records whose
// data starts with kVantrelComment): what GDI has no record for, carried beside the
// records it concerns. The recorder writes them; the player reads them. They are not part of
// the Windows format, which any other reader skips as comments.
#pragma once

#include "emf_record.h"
#include "marked_content.h"
#include "win_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

namespace vntr {

// The soft mask
// of the next bitmap record, a JPEG picture, which GDI has no way to give one. Its data:
// the identifier, kSoftMaskComment, width and height (DWORDs), then width x height alpha
// bytes, rows from the top.
constexpr DWORD kVantrelComment = 0x52544E56;   // "VNTR"
constexpr DWORD kSoftMaskComment = 0x4B534D53;  // "SMSK"
struct SoftMask {
    DWORD width, height;
    std::vector<BYTE> alpha;
};
// Nothing when the comment is not a soft mask of ours or does not fit its record.
std::optional<SoftMask> ReadSoftMask(const EmfRecord& record);

// A comment of ours carrying a font program the picture's text is drawn with (a face it
// brings along, as a document's private fonts are): the identifier, kFontProgramComment;
// the face name and the installed family standing in for it should the program be
// unusable (each a DWORD count, UTF-8 bytes, padded to a DWORD); a DWORD of flags
// (1 bold, 2 italic) for the stand-in; the program (a DWORD
// count, the bytes, padded); a DWORD count of glyph texts, each a DWORD glyph index, a
// DWORD count of UTF-16 units and the units, padded.
constexpr DWORD kFontProgramComment = 0x47525046;  // "FPRG"
struct FontProgramComment {
    std::string name;
    std::string standInFamily;
    bool standInBold = false, standInItalic = false;
    std::vector<BYTE> program;
    std::map<std::uint32_t, std::u16string> texts;
};
// A comment of ours with the colours of the next bitmap record as its source had them,
// Flate-compressed: the identifier, kFlateColoursComment, width, height, components (1 grey,
// 3 RGB) and a byte count (DWORDs), then the zlib bytes, padded.
constexpr DWORD kFlateColoursComment = 0x54414C46;  // "FLAT"
struct FlateColours {
    DWORD width = 0, height = 0, components = 0;
    std::vector<BYTE> bytes;
};
std::optional<FlateColours> ReadFlateColours(const EmfRecord& record);

// Comments of ours marking what a run of drawing reads back as: kActualTextComment with a
// DWORD count of UTF-16 units and the units (padded) begins it, kActualTextEndComment
// ends it.
constexpr DWORD kActualTextComment = 0x54585441;     // "ATXT"
constexpr DWORD kActualTextEndComment = 0x45585441;  // "ATXE"
constexpr std::size_t kMaxActualText = 4096;         // units
struct ActualText {
    bool begins = false;
    std::u16string text;
};
std::optional<ActualText> ReadActualText(const EmfRecord& record);

// A comment of ours with the opacity of what follows it until the next such comment (the
// engine's constant alpha and transparency groups, which GDI has no record for): the
// identifier, kOpacityComment, then the fill's and the stroke's opacity as FLOATs from 0
// to 1. The drawing it applies to: fills, strokes, text and pictures (at the fill's).
constexpr DWORD kOpacityComment = 0x4341504F;  // "OPAC"
struct Opacity {
    float fill = 1, stroke = 1;
};
// Nothing when the comment is not an opacity of ours; opacities outside 0..1 (or not
// numbers) are held to it.
std::optional<Opacity> ReadOpacity(const EmfRecord& record);

// Comments of ours around a marked-content sequence of a tagged page: kMarkedContentComment
// begins it: a DWORD of flags (1: it has an identifier), the identifier (an INT32), then
// the tag, the artifact's kind and subtype, the language, the alternate description and
// the expansion, each a DWORD count and the bytes, padded to a DWORD;
// kMarkedContentEndComment ends it.
constexpr DWORD kMarkedContentComment = 0x42434B4D;     // "MKCB"
constexpr DWORD kMarkedContentEndComment = 0x45434B4D;  // "MKCE"
struct MarkedSpan {
    bool begins = false;
    MarkedContent marked;  // of a beginning
};
// Nothing when the comment is not one of ours or does not fit its record (or its tag is
// empty, or a name or text is longer than kept).
std::optional<MarkedSpan> ReadMarkedSpan(const EmfRecord& record);

// Not a font program comment of ours: nothing. One that does not fit its record: a
// comment with an empty program (its text cannot be drawn with it).
std::optional<FontProgramComment> ReadFontProgram(const EmfRecord& record);

}  // namespace vntr

}  // namespace vantrel
