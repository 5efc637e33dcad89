/*
 * Turns glyph indexes back into characters by inverting the font's character map with FreeType.
 * Each font file is read once and its map kept in the object for later calls.
 */
#include "glyph_map.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

std::unordered_map<std::uint32_t, char32_t> ReverseMap(const std::string& file) {
    std::unordered_map<std::uint32_t, char32_t> map;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return map;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
        FT_UInt glyph = 0;
        // FreeType reports glyph 0 when no characters are left, so glyph 0 never enters the map
        // and later reads as U+FFFD.
        for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph))
            map.emplace(glyph, static_cast<char32_t>(code));  // the first, lowest code wins
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return map;
}

}  // namespace

std::u16string GlyphMap::Characters(const std::string& fontFile, const char16_t* glyphs, std::size_t count) {
    auto found = maps_.find(fontFile);
    // A font that cannot be opened is stored as an empty map: it is not tried again, and its
    // glyphs all become U+FFFD.
    if (found == maps_.end()) found = maps_.emplace(fontFile, ReverseMap(fontFile)).first;
    std::u16string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto it = found->second.find(glyphs[i]);
        char32_t c = it == found->second.end() ? 0xFFFD : it->second;
        if (c >= 0x10000) c = 0xFFFD;  // one code per glyph: the advances count glyphs
        text.push_back(static_cast<char16_t>(c));
    }
    return text;
}
