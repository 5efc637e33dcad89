/*
 * Turns a PDF font's PostScript name into a family with bold and italic flags. A lookup tries the
 * answers already given, then a map of the faces fontconfig lists, and last what the PDF font says
 * of itself. The map is built at the first lookup the cache cannot answer and kept with the
 * object, so a face installed later is not seen. Families() reads the same cache, so its result
 * grows with the lookups made before it.
 */
#include "face_names.h"

#include <fontconfig/fontconfig.h>
#include <poppler/GfxFont.h>
#include <poppler/goo/GooString.h>

namespace vantrel {

namespace {

// A PostScript name as the engine writes it for a face it embeds as Type 1: without the
// hyphen ("NimbusRoman-Regular" becomes "NimbusRomanRegular").
std::string WithoutHyphens(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != '-') out += c;
    return out;
}

}  // namespace

const std::map<std::string, FaceName>& FaceNames::Installed() {
    if (installed_) return *installed_;
    installed_.emplace();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
        FcChar8* postscript = nullptr;
        FcChar8* family = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &postscript) != FcResultMatch ||
            FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
            continue;
        // A face that lacks either value leaves the default in place and counts as regular and
        // upright.
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
        // The strings belong to the set, so they are copied before it is destroyed below. Semibold
        // (180) is under the bold threshold (200) and does not count as bold; oblique counts as
        // italic.
        FaceName face{reinterpret_cast<const char*>(family), weight >= FC_WEIGHT_BOLD, slant != FC_SLANT_ROMAN};
        const std::string name = reinterpret_cast<const char*>(postscript);
        installed_->emplace(name, face);
        // An entry already there stays: a name without hyphens adds nothing here, and of two faces
        // sharing a name the first listed wins.
        installed_->emplace(WithoutHyphens(name), face);
    }
    if (set != nullptr) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return *installed_;
}

std::set<std::string> FaceNames::Families() const {
    std::set<std::string> families;
    for (const auto& [name, face] : cache_) families.insert(face.family);
    return families;
}

FaceName FaceNames::Lookup(const GfxFont& font) {
    const std::string postscript = font.getNameWithoutSubsetTag();
    auto found = cache_.find(postscript);
    if (found != cache_.end()) return found->second;
    FaceName face;
    // These flags last only if the face is not installed; a match below replaces them too.
    face.bold = font.isBold() || font.getWeight() >= GfxFont::W700;
    face.italic = font.isItalic();
    const std::map<std::string, FaceName>& installed = Installed();
    const auto known = postscript.empty() ? installed.end() : installed.find(postscript);
    if (known != installed.end()) {
        face = known->second;
    } else {
        // Not installed here: the PostScript name itself, which the renderer resolves
        // through fontconfig as well as it can.
        const GooString* family = font.getFamily();
        face.family = family != nullptr && family->getLength() > 0 ? family->toStr() : postscript;
        if (face.family.empty()) face.family = "Liberation Serif";
    }
    cache_.emplace(postscript, face);
    return face;
}

}  // namespace vantrel
