// The installed family and style the engine's fonts stand for, from the PostScript names in
// its PDF (fontconfig knows them). Private to the word folder.
#pragma once

#include <map>
#include <optional>
#include <set>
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
    // The families of the fonts looked up so far.
    std::set<std::string> Families() const;

private:
    // Every installed face by its PostScript name, with and without its hyphens.
    const std::map<std::string, FaceName>& Installed();

    std::map<std::string, FaceName> cache_;
    std::optional<std::map<std::string, FaceName>> installed_;
};

}  // namespace vantrel
