#include "replaced_faces.h"

#include "installed_fonts.h"
#include "office_process.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vantrel {

namespace {

// A family name as a PDF's font names write it: no blanks or hyphens, any case.
std::string Squeezed(const std::string& family) {
    std::string out;
    for (const char c : family)
        if (c != ' ' && c != '-') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string ReplacedFace::Sentence() const {
    return face + " laid out in " + standIn + (made.empty() ? "" : " (with its line heights)");
}

std::vector<ReplacedFace> ReplacedFaces(const std::vector<std::string>& named, FontLibrary& fonts) {
    std::vector<ReplacedFace> replaced;
    for (const std::string& listed : named) {
        // A name may list alternatives ("Liberation Serif;Times New Roman"). One installed,
        // or with a face of its metrics installed (Carlito for Calibri), breaks lines as
        // the face would.
        std::vector<std::string> alternatives;
        for (std::size_t at = 0; at <= listed.size();) {
            const std::size_t semicolon = std::min(listed.find(';', at), listed.size());
            if (semicolon > at) alternatives.push_back(listed.substr(at, semicolon - at));
            at = semicolon + 1;
        }
        // A style in the name ("Times New Roman Bold") is the family's.
        for (std::string& face : alternatives)
            for (const char* style : {" Bold Italic", " Bold", " Italic"})
                if (face.size() > std::strlen(style) && face.compare(face.size() - std::strlen(style), std::string::npos, style) == 0) {
                    face.resize(face.size() - std::strlen(style));
                    break;
                }
        if (alternatives.empty() ||
            std::any_of(alternatives.begin(), alternatives.end(),
                        [&fonts](const std::string& face) { return !fonts.MetricCompatible(face, false, false).empty(); }))
            continue;
        const std::string& face = alternatives.front();
        const StandInFace tabled = StandInFaceFor(face);
        ReplacedFace entry{face, tabled.installed, tabled.made};
        if (entry.standIn.empty()) entry.standIn = IdentifyFontFile(fonts.BestMatch(face, false, false)).family;
        if (entry.standIn.empty()) entry.standIn = "a face of the engine's choosing";
        replaced.push_back(std::move(entry));
    }
    return replaced;
}

std::vector<ReplacedFace> ReplacedFacesSetIn(const std::vector<std::string>& named, const std::set<std::string>& drawn,
                                             FontLibrary& fonts) {
    // A face not installed here comes by its PostScript name: "VantrelOfficeSans-Regular".
    std::set<std::string> setIn;
    for (const std::string& family : drawn) setIn.insert(Squeezed(family.substr(0, family.find('-'))));
    std::vector<ReplacedFace> replaced;
    for (ReplacedFace& face : ReplacedFaces(named, fonts))
        if (setIn.count(Squeezed(face.standIn)) > 0 || (!face.made.empty() && setIn.count(Squeezed(face.made)) > 0))
            replaced.push_back(std::move(face));
    return replaced;
}

}  // namespace vantrel
