// Faces made for the engine where no installed face has the metrics of a face Office
// documents use: an installed open face with its vertical metrics set to those Word lays
// the other face out with, under a name of its own. Private to the word folder.
#pragma once

#include <string>

namespace vantrel {

// A family made from an installed one (its widths and glyphs) with the vertical metrics of
// a face Word lays documents out with (ascent and descent per 1000 em, no line gap), so that
// its lines are as far apart as Word sets them. The sources' licences (Liberation: SIL Open
// Font License 1.1; DejaVu: the Bitstream Vera licence) allow modified versions under other
// names; their notices are kept in the made faces.
struct MadeFamily {
    std::string family, source;
    int ascent, descent;
};

// Vantrel Office Sans (for Aptos), Vantrel Office Humanist (for Verdana) and Vantrel Office
// Interface (for Segoe UI). Their names hold no word the engine takes for a width or style
// ("Wide", "UI" and the like are cut off when it looks a family up).
extern const MadeFamily kMadeFamilies[3];

// Writes the family in its four styles into folder. False (nothing written) when its source
// is not installed in all four or cannot be read.
bool WriteMadeFamily(const MadeFamily& family, const std::string& folder);

}  // namespace vantrel
