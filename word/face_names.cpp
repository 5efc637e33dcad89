#include "face_names.h"

#include <fontconfig/fontconfig.h>
#include <poppler/GfxFont.h>
#include <poppler/goo/GooString.h>

namespace vantrel {

FaceName FaceNames::Lookup(const GfxFont& font) {
    const std::string postscript = font.getNameWithoutSubsetTag();
    auto found = cache_.find(postscript);
    if (found != cache_.end()) return found->second;
    FaceName face;
    face.bold = font.isBold() || font.getWeight() >= GfxFont::W700;
    face.italic = font.isItalic();
    bool installed = false;
    if (!postscript.empty()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postscript.c_str()));
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        if (set != nullptr && set->nfont > 0) {
            FcChar8* family = nullptr;
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            if (FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch) {
                face.family = reinterpret_cast<const char*>(family);
                installed = true;
            }
            FcPatternGetInteger(set->fonts[0], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(set->fonts[0], FC_SLANT, 0, &slant);
            face.bold = weight >= FC_WEIGHT_BOLD;
            face.italic = slant != FC_SLANT_ROMAN;
        }
        if (set != nullptr) FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
    if (!installed) {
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
