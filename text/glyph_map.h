// From glyph indexes back to characters: text drawn with ETO_GLYPH_INDEX names glyphs of
// its font, not characters; the font's character map, read backwards, gives them back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class GlyphMap {
public:
    // The characters of the glyphs of the font file (which face of a collection: 0);
    // a glyph the map has no character for becomes U+FFFD.
    std::u16string Characters(const std::string& fontFile, const char16_t* glyphs, std::size_t count);
    // The glyph of a character beyond the Basic Multilingual Plane (U+10000 and up) in the
    // font file; 0 when the font has none.
    std::uint32_t SupplementaryGlyph(const std::string& fontFile, char32_t character);

    // One font file's character map, both ways.
    struct FontMap {
        std::unordered_map<std::uint32_t, char32_t> characters;  // glyph: the lowest code mapping to it
        std::unordered_map<char32_t, std::uint32_t> supplementary;  // character >= U+10000: its glyph
    };

private:
    const FontMap& MapOf(const std::string& fontFile);
    std::unordered_map<std::string, FontMap> maps_;
};
