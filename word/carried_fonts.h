// The font programs of the engine's PDF that travel into the page pictures. Private to the
// word folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class GfxFont;
class XRef;

namespace vantrel {

class WarningSink;

// A font program of the engine's PDF carried into the pictures: the subset the engine made
// of a face, the glyph each code draws, and the text each glyph reads back as.
struct CarriedFont {
    bool usable = false;
    std::string name;                  // the face name the pictures give it
    std::vector<std::uint8_t> program;
    bool cid = false;                  // codes are CIDs (a Type 0 font); else one byte each
    std::vector<int> codeToGlyph;      // by code, or by CID (empty: the CID is the glyph)
    std::uint32_t glyphCount = 0;
    std::map<std::uint32_t, std::u16string> texts;  // glyph: what it reads back as
};

// The engine's fonts, each looked at once per document: an embedded TrueType program
// (the engine embeds every face it lays out with as one) is carried; a font that is not
// embedded, a Type 3 font or a program that cannot be read is not, and is reported.
class CarriedFonts {
public:
    const CarriedFont& Of(GfxFont& font, XRef* xref, WarningSink* warnings, const std::string& source);

private:
    static constexpr std::size_t kMaxFonts = 10000;

    static void Read(GfxFont& font, XRef* xref, CarriedFont& carried);

    std::map<std::pair<int, int>, CarriedFont> fonts_;
};

}  // namespace vantrel
