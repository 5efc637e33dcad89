// From glyph indexes back to characters: text drawn with ETO_GLYPH_INDEX names glyphs of
// its font, not characters; the font's character map, read backwards, gives them back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vantrel {

class GlyphMap {
public:
    // The characters of the glyphs of the font file (which face of a collection: 0);
    // a glyph the map has no character for becomes U+FFFD.
    std::u16string Characters(const std::string& fontFile, const char16_t* glyphs, std::size_t count);

    // One font file's character map, read backwards.
    struct FontMap {
        std::unordered_map<std::uint32_t, char32_t> characters;  // glyph: the lowest code mapping to it
    };

private:
    const FontMap& MapOf(const std::string& fontFile);
    std::unordered_map<std::string, FontMap> maps_;
};

}  // namespace vantrel
