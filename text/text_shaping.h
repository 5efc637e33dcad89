// Text of right-to-left scripts as GDI shows it: put in visual order by the Unicode
// bidirectional algorithm (FriBidi) and shaped by the face's own rules (HarfBuzz), so
// that Arabic letters join and Hebrew reads from the right.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// Whether a string needs the bidirectional algorithm or shaping: it has a character of a
// right-to-left script (Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation forms).
bool NeedsBidiShaping(const char16_t* text, std::size_t count);

// Whether a character belongs to a script whose letters join (Arabic, Syriac, N'Ko): its
// glyphs take their forms from their neighbours. Digits are not counted.
bool IsJoiningLetter(char16_t c);

struct ShapedGlyph {
    std::uint32_t glyph = 0;  // glyph index in the face
    double x = 0, y = 0;      // from the run's start along and up from the baseline, in ems
    // The characters the glyph shows: a cluster's text goes with its first glyph (a ligature
    // carries several characters, in reading order), further glyphs of the cluster (marks)
    // carry none. The cluster's left edge and advance (ems) and its direction come with
    // the text.
    std::u16string text;
    double clusterX = 0, clusterAdvance = 0;
    bool rightToLeft = false;
    std::size_t face = 0;  // index into ShapedText::fontFiles
};

struct ShapedText {
    std::vector<ShapedGlyph> glyphs;  // visual order, left to right
    double width = 0;                 // advance of the whole run, in ems
    std::vector<std::string> fontFiles;  // the faces the glyphs are of
};

// The font file that draws a character; empty when no face has it.
using FaceForCharacter = std::function<std::string(char32_t)>;

// Shapes strings with the faces of font files, keeping each face open for the next string.
class TextShaper {
public:
    TextShaper();
    ~TextShaper();
    TextShaper(const TextShaper&) = delete;
    TextShaper& operator=(const TextShaper&) = delete;

    // The glyphs of text in the font file (its first face), in visual order. rightToLeft
    // makes the paragraph direction right to left (ETO_RTLREADING); otherwise the text's
    // first strong character decides, left to right when it has none. Empty when the file
    // cannot be read as a font.
    ShapedText Shape(const std::string& fontFile, const std::u16string& text, bool rightToLeft);
    // The same for a line whose characters are drawn by several faces: the line is cut
    // into runs of one face and one direction, each shaped with its face, in visual order.
    // Characters no face has are left out.
    ShapedText Shape(const FaceForCharacter& faceFor, const std::u16string& text, bool rightToLeft);

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

}  // namespace vantrel
