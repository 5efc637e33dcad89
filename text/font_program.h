// A font program with TrueType or CFF outlines (an OpenType face), held in memory: an
// installed face's file, or a program a document brings along (the engine's subsets). What a PDF needs to embed a subset of it:
// its glyphs by character, their advances, the face's metrics, and the subset itself
// (made by HarfBuzz's subsetter, each glyph keeping its index).
// One thread uses a program at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class FontProgram {
public:
    struct Metrics {
        double unitsPerEm = 1000;
        double ascent = 800, descent = -200, capHeight = 700;  // font units, descent below 0
        double box[4] = {0, -200, 1000, 800};                   // xMin yMin xMax yMax, font units
        double italicAngle = 0;
        bool fixedPitch = false, italic = false;
        std::string postscriptName;  // letters and digits only; "Font" when the face has none
    };

    // The program of the bytes (the first face of a collection); null, with the reason in
    // why, when they are not an OpenType or TrueType font with TrueType or CFF outlines
    // FreeType can read.
    static std::unique_ptr<FontProgram> Read(std::vector<std::uint8_t> bytes, std::string* why = nullptr);
    static std::unique_ptr<FontProgram> ReadFile(const std::string& path, std::string* why = nullptr);
    ~FontProgram();
    FontProgram(const FontProgram&) = delete;
    FontProgram& operator=(const FontProgram&) = delete;

    const Metrics& metrics() const { return metrics_; }
    // Whether the outlines are CFF ('CFF ' table) rather than TrueType ('glyf').
    bool cff() const { return cff_; }
    // The CFF table of a program with CFF outlines (as a PDF embeds it); nothing otherwise.
    static std::optional<std::vector<std::uint8_t>> CffTable(const std::vector<std::uint8_t>& program);
    std::uint32_t glyphCount() const { return glyphCount_; }
    // The glyph the face's character map gives the character; 0 (the missing glyph) when none.
    std::uint32_t GlyphOf(char32_t character) const;
    // The glyph's advance in ems (0 for a glyph the face does not have).
    double Advance(std::uint32_t glyph) const;
    // The program reduced to the glyphs given (and the missing glyph), each at the index
    // it has here; tables a PDF reader has no use for (layout, kerning, signatures) left
    // out. Nothing when the subsetter refuses the program.
    std::optional<std::vector<std::uint8_t>> Subset(const std::vector<std::uint32_t>& glyphs) const;

private:
    FontProgram() = default;
    struct Face;
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<Face> face_;
    Metrics metrics_;
    std::uint32_t glyphCount_ = 0;
    bool cff_ = false;
};

}  // namespace vantrel
