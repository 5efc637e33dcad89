// The fonts of one document: the installed faces (a FontLibrary shared by the run) and the
// faces the document brings along, which only it sees. Resolves each font request of a
// picture to a face, says what the codes of symbol faces show and which face draws a
// character the chosen face lacks, and measures text. It keeps what it has looked up;
// one document's play uses it at a time.
#pragma once

#include "face_metrics.h"
#include "font_program.h"
#include "glyph_map.h"
#include "installed_fonts.h"
#include "symbol_fonts.h"
#include "text_shaping.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vantrel {

// A face request of a picture, resolved.
struct ChosenFace {
    std::string requested;  // the face the picture asked for, before any substitution
    FaceChoice choice;      // what draws it
    bool symbol = false;    // the Symbol font: its codes are its own encoding
    std::optional<SymbolFace> pictographs;  // Wingdings, Webdings: codes show pictographs
    // A face the picture brought along (FontChoice::AddProgram): its key, whose glyph
    // texts give what its glyph indexes read back as; program is true when the program
    // itself draws them (choice.file is then the key), false when it could not be used and
    // an installed face draws their characters instead.
    std::string programKey;
    bool program = false;
};

class FontChoice {
public:
    // privateFonts: font files of the document itself (read here, installed nowhere).
    FontChoice(FontLibrary& library, const std::vector<std::string>& privateFonts = {});
    ~FontChoice();
    FontChoice(const FontChoice&) = delete;
    FontChoice& operator=(const FontChoice&) = delete;

    FontLibrary& library() { return library_; }
    // The installed faces and the document's own, as one list.
    const FontList& fonts() const { return fonts_; }

    // A font program a picture brings along (the engine's subsets of the faces it laid the
    // page out with), known by the face name the picture gives it, its glyphs reading back
    // as the texts given; stand-in names the installed face (family, bold, italic) that
    // draws those texts when the program cannot be used. False, with the reason in why,
    // when the program cannot be used or the document has taken on as many programs as it
    // may; a name taken keeps its first program.
    struct StandIn {
        std::string family;
        bool bold = false, italic = false;
    };
    bool AddProgram(const std::string& name, std::vector<std::uint8_t> bytes,
                    std::map<std::uint32_t, std::u16string> texts, const StandIn& standIn, std::string* why = nullptr);
    // The program a face resolves to (the key in ChosenFace::choice.file); null for a face
    // that is a font file.
    std::shared_ptr<const FontProgram> Program(const std::string& key) const;
    // The text a glyph of a program reads back as; empty when none is known.
    std::u16string GlyphText(const std::string& key, std::uint32_t glyph) const;

    // The face a picture's font request (face name, weight above 500, italic) resolves to.
    const ChosenFace& Choose(const std::string& face, bool bold, bool italic);

    // The character a code of the face shows, as a reader should get it back: Symbol's
    // codes become Greek letters and signs, Wingdings' and Webdings' their pictographs;
    // 0 for a code that shows nothing.
    static char32_t CharacterOf(const ChosenFace& face, char32_t code);

    // The font file that draws the character for the face: the face's own; for a
    // character outside WinAnsi it lacks, a face of the document or an installed face
    // that has it.
    std::string FileFor(const ChosenFace& face, char32_t character);
    // A face that has the character: the document's own faces first, then the installed
    // ones; empty when none has it.
    std::string Covering(char32_t character);
    // True when the font file has a glyph for the character.
    bool Covers(const std::string& file, char32_t character) { return library_.Covers(file, character); }

    // The advance of a character in the face's file at size points, when that face stands
    // in for one that is not installed (its advances differ from the picture's); 0
    // otherwise, and for characters it lacks.
    double StandInAdvance(const ChosenFace& face, char32_t character, double size);

    // The metrics text measurement reads (ascent, descent, advances) of font files.
    FaceMetrics& metrics() { return metrics_; }
    // The characters glyph indexes of a font file show (text of ETO_GLYPH_INDEX).
    GlyphMap& glyphMap() { return glyphMap_; }
    // Shapes the text of right-to-left scripts.
    TextShaper& shaper() { return shaper_; }

    // The file of the face stamped lines start from (Arial, or what stands in for it).
    const std::string& stampFile();

private:
    struct DocumentProgram {
        std::shared_ptr<const FontProgram> program;  // null: unusable, the stand-in draws
        std::map<std::uint32_t, std::u16string> texts;
        StandIn standIn;
    };
    std::map<std::string, DocumentProgram> programs_;  // by key
    std::uint64_t programBytes_ = 0;

    FontLibrary& library_;
    std::vector<std::string> privateFiles_;
    FontList fonts_;
    std::map<std::tuple<std::string, bool, bool>, ChosenFace> chosen_;
    std::map<char32_t, std::string> covering_;
    std::optional<std::string> stampFile_;
    FaceMetrics metrics_;
    GlyphMap glyphMap_;
    TextShaper shaper_;
};

// True when the character has a code in the WinAnsi encoding.
bool IsWinAnsiCharacter(char32_t c);

// Whether the font file is a TrueType font (.ttf), the kind PoDoFo names as a simple font.
bool IsTrueTypeFile(const std::string& file);
// Whether the font file is a TrueType or OpenType font (.ttf, .otf), the kinds the PDF
// writer embeds.
bool IsEmbeddableFontFile(const std::string& file);

}  // namespace vantrel
