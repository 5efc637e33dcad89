#include "text_extents.h"

#include "application_fonts.h"
#include "installed_fonts.h"
#include "unicode.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

namespace {

// FreeType faces by file, opened once for the life of the process, with the advances
// measured so far; a page with thousands of strings opens no file twice.
class FaceCache {
public:
    struct Face {
        FT_Face face = nullptr;
        double unitsPerEm = 1000;
        double ascent = 800;   // font units, Windows metrics where the font has them
        double descent = 200;
        double averageWidth = 500;
        std::unordered_map<char32_t, double> advances;  // font units
    };

    static FaceCache& Instance() {
        static FaceCache cache;
        return cache;
    }
    ~FaceCache() {
        for (auto& [file, face] : faces_)
            if (face.face != nullptr) FT_Done_Face(face.face);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }

    std::mutex mutex;

    Face* Get(const std::string& file) {
        auto it = faces_.find(file);
        if (it != faces_.end()) return it->second.face != nullptr ? &it->second : nullptr;
        Face& entry = faces_[file];
        if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) return nullptr;
        if (file.empty() || FT_New_Face(library_, file.c_str(), 0, &entry.face) != 0) {
            entry.face = nullptr;
            return nullptr;
        }
        FT_Face f = entry.face;
        entry.unitsPerEm = f->units_per_EM > 0 ? f->units_per_EM : 1000;
        entry.ascent = f->ascender;
        entry.descent = -f->descender;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
            if (os2->usWinAscent + os2->usWinDescent > 0) {
                entry.ascent = os2->usWinAscent;
                entry.descent = os2->usWinDescent;
            }
            if (os2->xAvgCharWidth > 0) entry.averageWidth = os2->xAvgCharWidth;
        }
        if (entry.ascent + entry.descent <= 0) {
            entry.ascent = entry.unitsPerEm * 0.8;
            entry.descent = entry.unitsPerEm * 0.2;
        }
        return &entry;
    }

    double Advance(Face& face, char32_t c) {
        auto it = face.advances.find(c);
        if (it != face.advances.end()) return it->second;
        FT_Fixed advance = 0;
        const FT_UInt glyph = FT_Get_Char_Index(face.face, c);
        if (FT_Get_Advance(face.face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
        const double units = static_cast<double>(advance);
        face.advances.emplace(c, units);
        return units;
    }

private:
    FT_Library library_ = nullptr;
    std::map<std::string, Face> faces_;
};

std::string FaceName(const LOGFONTW& font) {
    std::u16string face;
    for (int i = 0; i < LF_FACESIZE && font.lfFaceName[i] != 0; ++i) face.push_back(font.lfFaceName[i]);
    return Utf16ToUtf8(face);
}

// The face a logical font measures with, and its em size in the font's logical units.
FaceCache::Face* Resolve(FaceCache& cache, const LOGFONTW& font, double& em, double& xScale) {
    // Text is measured string by string and glyph by glyph: the face a logical font
    // resolves to is looked up once, until the fonts of this process change.
    static std::map<std::tuple<std::string, bool, bool>, std::string> files;
    static int generation = -1;
    if (generation != ApplicationFontGeneration()) {
        files.clear();
        generation = ApplicationFontGeneration();
    }
    const auto key = std::make_tuple(FaceName(font), font.lfWeight > 500, font.lfItalic != 0);
    auto it = files.find(key);
    if (it == files.end())
        it = files.emplace(key, ChooseFace(CurrentFontList(), std::get<0>(key), std::get<1>(key), std::get<2>(key)).file).first;
    FaceCache::Face* face = cache.Get(it->second);
    if (face == nullptr) return nullptr;
    const double cell = face->ascent + face->descent;
    if (font.lfHeight < 0)
        em = -double(font.lfHeight);  // character height: the em square
    else if (font.lfHeight > 0)
        em = double(font.lfHeight) * face->unitsPerEm / cell;  // cell height
    else
        em = 12.0;  // GDI's default size
    // A width asked for stretches the text against the face's average character width.
    xScale = 1.0;
    if (font.lfWidth > 0 && face->averageWidth > 0)
        xScale = double(font.lfWidth) / (face->averageWidth * em / face->unitsPerEm);
    return face;
}

}  // namespace

bool GetTextExtentExPointW(HDC dc, const WCHAR* text, int count, std::vector<INT>& cumulative) {
    cumulative.clear();
    if (dc == nullptr || text == nullptr || count <= 0 || dc->selectedFont() == nullptr) return false;
    FaceCache& cache = FaceCache::Instance();
    std::lock_guard lock(cache.mutex);
    double em = 0, xScale = 1;
    FaceCache::Face* face = Resolve(cache, dc->selectedFont()->font, em, xScale);
    if (face == nullptr) return false;
    const double scale = em / face->unitsPerEm * xScale;
    double total = 0;
    for (int i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A surrogate pair: the whole advance on the first unit, none on the second.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            total += cache.Advance(*face, c) * scale;
            cumulative.push_back(ClampToLong(std::round(total)));
            cumulative.push_back(ClampToLong(std::round(total)));
            ++i;
            continue;
        }
        total += cache.Advance(*face, c) * scale;
        cumulative.push_back(ClampToLong(std::round(total)));
    }
    return true;
}

bool GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZEL& size) {
    size = SIZEL{0, 0};
    if (dc == nullptr || dc->selectedFont() == nullptr) return false;
    FontCellMetrics metrics;
    if (!MeasureFontCell(dc->selectedFont()->font, metrics)) return false;
    size.cy = ClampToLong(std::round(metrics.ascent + metrics.descent));
    if (count <= 0) return true;
    std::vector<INT> cumulative;
    if (!GetTextExtentExPointW(dc, text, count, cumulative)) return false;
    size.cx = cumulative.back();
    return true;
}

bool MeasureFontCell(const LOGFONTW& font, FontCellMetrics& metrics) {
    FaceCache& cache = FaceCache::Instance();
    std::lock_guard lock(cache.mutex);
    double em = 0, xScale = 1;
    FaceCache::Face* face = Resolve(cache, font, em, xScale);
    if (face == nullptr) return false;
    metrics.ascent = face->ascent * em / face->unitsPerEm;
    metrics.descent = face->descent * em / face->unitsPerEm;
    return true;
}
