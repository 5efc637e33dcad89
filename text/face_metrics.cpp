/*
 * Answers questions about font measurements by file name, from metrics given beforehand or from
 * the file read through FreeType. Both Get and Advance consult the given metrics first and
 * otherwise go through Open, which loads a file on first use and caches it. Advances are cached
 * per character inside each opened file.
 */
#include "face_metrics.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

namespace vantrel {

struct FaceMetrics::Library {
    FT_Library library = nullptr;
    Library() {
        // A failed start leaves the handle null, and Open then fails for each file instead of the
        // constructor throwing.
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~Library() {
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

struct FaceMetrics::Opened {
    FT_Face face = nullptr;
    Face metrics;
    std::unordered_map<char32_t, double> advances;  // font units
    ~Opened() {
        if (face != nullptr) FT_Done_Face(face);
    }
};

FaceMetrics::FaceMetrics() : library_(std::make_unique<Library>()) {}

FaceMetrics::~FaceMetrics() {
    files_.clear();  // the faces before their library
}

FaceMetrics::Opened* FaceMetrics::Open(const std::string& file) {
    auto it = files_.find(file);
    if (it != files_.end()) return it->second->face != nullptr ? it->second.get() : nullptr;
    auto opened = std::make_unique<Opened>();
    Opened* entry = opened.get();
    // Stored before the open is tried, so a file that fails leaves an entry with a null face and
    // is not tried again. The map owns the entry through a pointer, so entry stays valid as the
    // map grows.
    files_.emplace(file, std::move(opened));
    if (library_->library == nullptr || file.empty() ||
        FT_New_Face(library_->library, file.c_str(), 0, &entry->face) != 0) {
        entry->face = nullptr;
        return nullptr;
    }
    FT_Face f = entry->face;
    Face& m = entry->metrics;
    m.unitsPerEm = f->units_per_EM > 0 ? f->units_per_EM : 1000;
    m.ascent = f->ascender;
    // FreeType gives the descender as negative below the baseline; here it is kept as a positive
    // depth.
    m.descent = -f->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
        // When both Windows values are zero, the ascender and descender read above stay in force.
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            m.ascent = os2->usWinAscent;
            m.descent = os2->usWinDescent;
        }
        if (os2->xAvgCharWidth > 0) m.averageWidth = os2->xAvgCharWidth;
    }
    // A cell without height gets one em split 80 to 20: 2048 units give 1638.4 and 409.6.
    if (m.ascent + m.descent <= 0) {
        m.ascent = m.unitsPerEm * 0.8;
        m.descent = m.unitsPerEm * 0.2;
    }
    return entry;
}

// A key given twice keeps its first metrics, as emplace does not overwrite.
void FaceMetrics::Add(const std::string& key, const Face& face) { given_.emplace(key, face); }

const FaceMetrics::Face* FaceMetrics::Get(const std::string& file) {
    if (auto given = given_.find(file); given != given_.end()) return &given->second;
    Opened* opened = Open(file);
    return opened != nullptr ? &opened->metrics : nullptr;
}

double FaceMetrics::Advance(const std::string& file, char32_t character) {
    if (given_.count(file) != 0) return 0;
    Opened* opened = Open(file);
    if (opened == nullptr) return 0;
    auto it = opened->advances.find(character);
    if (it != opened->advances.end()) return it->second;
    FT_Fixed advance = 0;
    const FT_UInt glyph = FT_Get_Char_Index(opened->face, character);
    // With FT_LOAD_NO_SCALE the advance comes in font units, so one cached value serves every text
    // size.
    if (FT_Get_Advance(opened->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
    const double units = static_cast<double>(advance);
    opened->advances.emplace(character, units);
    return units;
}

}  // namespace vantrel
