// The installed family and style the engine's fonts stand for, from the PostScript names in
// its PDF (fontconfig knows them). Private to the word folder.
#pragma once

#include <map>
#include <string>

class GfxFont;

namespace vantrel {

struct FaceName {
    std::string family;
    bool bold = false, italic = false;
};

// A font's family and style as installed, from the PostScript name in the PDF.
class FaceNames {
public:
    FaceName Lookup(const GfxFont& font);

private:
    std::map<std::string, FaceName> cache_;
};

}  // namespace vantrel
