// The faces a document names that are neither installed nor have an installed face of
// their metrics (Carlito for Calibri), and what lays them out in their place: for the
// warning a conversion gives and the list `facts` prints.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vantrel {

class FontLibrary;

struct ReplacedFace {
    std::string face, standIn;
    std::string made;  // the family made from the stand-in for it, where the engine has one
    // "Aptos laid out in Liberation Sans (with its line heights)".
    std::string Sentence() const;
};

// Of the faces named (a font table's entries, alternatives split by ';'), those replaced.
std::vector<ReplacedFace> ReplacedFaces(const std::vector<std::string>& named, FontLibrary& fonts);
// Those of them whose stand-in sets text of the pages drawn: drawn holds the families of
// the engine's fonts (installed families, or PostScript names of faces not installed here).
std::vector<ReplacedFace> ReplacedFacesSetIn(const std::vector<std::string>& named, const std::set<std::string>& drawn,
                                             FontLibrary& fonts);

}  // namespace vantrel
