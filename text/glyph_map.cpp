/*
 * Turns glyph indexes back into text by reading a font's character map in reverse. Characters asks
 * MapOf for the map, which ReadMap builds with FreeType on the first request and maps_ keeps for
 * later ones. A file that cannot be opened is kept as an empty map, so its glyphs come out as
 * U+FFFD.
 */
#include "glyph_map.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vantrel {

namespace {

GlyphMap::FontMap ReadMap(const std::string& file) {
    GlyphMap::FontMap map;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return map;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
        FT_UInt glyph = 0;
        // FreeType sets glyph to 0 when the codes run out, which ends the loop.
        for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph))
        {
            map.characters.emplace(glyph, static_cast<char32_t>(code));  // the first, lowest code wins
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return map;
}

}  // namespace

const GlyphMap::FontMap& GlyphMap::MapOf(const std::string& fontFile) {
    auto found = maps_.find(fontFile);
    if (found == maps_.end()) found = maps_.emplace(fontFile, ReadMap(fontFile)).first;
    return found->second;
}

std::u16string GlyphMap::Characters(const std::string& fontFile, const char16_t* glyphs, std::size_t count) {
    const FontMap& map = MapOf(fontFile);
    std::u16string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto it = map.characters.find(glyphs[i]);
        char32_t c = it == map.characters.end() ? 0xFFFD : it->second;
        if (c >= 0x10000) c = 0xFFFD;  // one code per glyph: the advances count glyphs
        text.push_back(static_cast<char16_t>(c));
    }
    return text;
}

}  // namespace vantrel
