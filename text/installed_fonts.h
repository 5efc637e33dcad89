// The installed fonts, named the way Windows lists them ("Liberation Sans Bold (TrueType)"),
// with their files; and the lookups the writer makes in that list.
#pragma once

#include <string>
#include <vector>

struct FontList {
    std::vector<std::string> fontNames;  // "Family Style (Format)", sorted
    std::vector<std::string> fontFiles;  // parallel to fontNames
};

// Every installed face fontconfig knows, one entry per face. Styles read "Bold",
// "Italic", "Bold Italic" (oblique counts as italic); the regular style adds nothing.
FontList LoadInstalledFonts();

// The list lookup: the first entry (in list order) containing name and the asked style
// words; otherwise the last exact match, else the last match without style words; empty
// when nothing matches. Comparison without regard to case.
std::string FindFontEntry(const FontList& list, const std::string& name, bool bold, bool italic);

// The file of an installed face that fontconfig substitutes for family as metric-compatible
// (Liberation Sans for Arial, Carlito for Calibri, ...) or the family itself when installed,
// in the asked style; empty when fontconfig would only fall back to a generic face.
std::string FindMetricCompatibleFont(const std::string& family, bool bold, bool italic);
// The file of fontconfig's best match for family in the asked style, whatever it is
// (DejaVu Sans for Verdana, DejaVu Serif for Georgia); empty when there is none.
std::string FindBestMatchFont(const std::string& family, bool bold, bool italic);

// The file of an installed face that has a glyph for the character, preferring faces
// like the given file's family; empty when no installed font covers it.
std::string FindFontCoveringCharacter(char32_t character, const std::string& preferredFamily);

// The face a GDI font request resolves to: the installed entry for the name (with the
// style words when the list has such an entry), or a metric-compatible substitute, or
// Arial's. lookupName is the name of the last list lookup, as the writer keeps it.
struct FaceChoice {
    std::string face;
    std::string file;
    std::string lookupName;
    // Neither the face nor a metric-compatible substitute is installed: another face
    // stands in, with other advances.
    bool standIn = false;
};
FaceChoice ChooseFace(const FontList& list, const std::string& face, bool bold, bool italic);

// The installed-font list of this process, read once and read again when the fonts
// this process added change.
const FontList& CurrentFontList();

// True when the font file has a glyph for the character (its character map, read once per file).
bool FontCoversCharacter(const std::string& file, char32_t character);
