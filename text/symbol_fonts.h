// Pictograph faces that put their symbols on Latin codes (Wingdings, Webdings): which
// Unicode character each code shows, so the symbol can be drawn by a face that has it and
// the text reads back as the symbol, not as the Latin letter of the same code.
#pragma once

#include <optional>
#include <string_view>

namespace vantrel {

enum class SymbolFace { Wingdings, Webdings };

// The pictograph face a font name is (case does not matter); none for other faces.
std::optional<SymbolFace> SymbolFaceNamed(std::string_view face);

// The character code (0x20 to 0xFF, or the same in the private-use row F020 to F0FF that
// Windows gives symbol fonts) shows in the face; 0 when Unicode has no such character or
// the code is outside the face's range.
char32_t SymbolFaceCharacter(SymbolFace face, char32_t code);

// The character a code of the Symbol font (0x20 to 0xFF) stands for: Greek letters,
// mathematical signs, arrows; the code itself when the encoding has nothing there.
char32_t SymbolToUnicode(char32_t code);

}  // namespace vantrel
