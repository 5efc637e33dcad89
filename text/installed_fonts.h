// The installed fonts, named the way Windows lists them ("Liberation Sans Bold (TrueType)"),
// with their files; and the lookups made in them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

struct FontList {
    std::vector<std::string> fontNames;  // "Family Style (Format)", sorted
    std::vector<std::string> fontFiles;  // parallel to fontNames
};

struct FontListEntry {
    std::string name;  // as in FontList
    std::string file;
};

// The fonts installed on this machine as fontconfig knows them, read once, with the
// lookups fontconfig answers in them. One library serves every document of a run, on any
// thread: it has a fontconfig configuration of its own, and its answers are kept under
// its own lock. Fonts a document brings along are not added here (see FontChoice).
class FontLibrary {
public:
    FontLibrary();
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // Every installed face, one entry per face. Styles read "Bold", "Italic", "Bold
    // Italic" (oblique counts as italic); the regular style adds nothing.
    const FontList& list() const;

    // The file of an installed face that fontconfig substitutes for family as
    // metric-compatible (Liberation Sans for Arial, Carlito for Calibri, ...) or the family
    // itself when installed, in the asked style; empty when fontconfig would only fall
    // back to a generic face.
    std::string MetricCompatible(const std::string& family, bool bold, bool italic);
    // The file of fontconfig's best match for family in the asked style, whatever it is
    // (DejaVu Sans for Verdana, DejaVu Serif for Georgia); empty when there is none.
    std::string BestMatch(const std::string& family, bool bold, bool italic);
    // The file of an installed TrueType face that has a glyph for the character,
    // preferring faces of the given family; empty when no installed font covers it.
    std::string Covering(char32_t character, const std::string& preferredFamily);
    // True when the font file has a glyph for the character (its character map, read
    // once per file).
    bool Covers(const std::string& file, char32_t character);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a font file's first face calls itself: its family and style, as fontconfig reads
// them; an empty family when it cannot read the file.
struct FaceIdentity {
    std::string family;
    bool bold = false, italic = false;
};
FaceIdentity IdentifyFontFile(const std::string& file);

// The entries a font file adds to a list (one per face of a collection); none when
// fontconfig cannot read it.
std::vector<FontListEntry> DescribeFontFile(const std::string& file);

// A list of the given entries and the list's, sorted; where both name a face, the given
// entry wins.
FontList MergedFontList(const std::vector<FontListEntry>& first, const FontList& list);

// The list lookup: the first entry (in list order) containing name and the asked style
// words; otherwise the last exact match, else the last match without style words; empty
// when nothing matches. Comparison without regard to case.
std::string FindFontEntry(const FontList& list, const std::string& name, bool bold, bool italic);

// The face a GDI font request resolves to: the entry of the list for the name (with the
// style words when the list has such an entry), or a metric-compatible substitute, or
// Arial's. lookupName is the name of the last list lookup.
struct FaceChoice {
    std::string face;
    std::string file;
    std::string lookupName;
    // Neither the face nor a metric-compatible substitute is installed: another face
    // stands in, with other advances.
    bool standIn = false;
};
FaceChoice ChooseFace(FontLibrary& library, const FontList& list, const std::string& face, bool bold, bool italic);

}  // namespace vantrel
