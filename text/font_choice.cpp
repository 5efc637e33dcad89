#include "font_choice.h"

#include <algorithm>
#include <cctype>

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool IsTrueTypeFile(const std::string& file) {
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = file.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".ttf";
}

bool IsWinAnsiCharacter(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return true;
    if (c >= 0xA0 && c <= 0xFF) return true;
    switch (c) {  // the characters Windows-1252 puts at 0x80 to 0x9F
        case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020: case 0x2021:
        case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152: case 0x017D: case 0x2018:
        case 0x2019: case 0x201C: case 0x201D: case 0x2022: case 0x2013: case 0x2014: case 0x02DC:
        case 0x2122: case 0x0161: case 0x203A: case 0x0153: case 0x017E: case 0x0178:
            return true;
        default:
            return false;
    }
}

FontChoice::FontChoice(FontLibrary& library, const std::vector<std::string>& privateFonts)
    : library_(library), privateFiles_(privateFonts) {
    std::vector<FontListEntry> own;
    for (const std::string& file : privateFonts)
        for (FontListEntry& entry : DescribeFontFile(file)) own.push_back(std::move(entry));
    fonts_ = own.empty() ? library.list() : MergedFontList(own, library.list());
}

FontChoice::~FontChoice() = default;

const ChosenFace& FontChoice::Choose(const std::string& face, bool bold, bool italic) {
    // Pictures select the same few faces over and over: each is looked up once.
    const auto key = std::make_tuple(face, bold, italic);
    auto known = chosen_.find(key);
    if (known != chosen_.end()) return known->second;
    ChosenFace chosen;
    chosen.requested = face;
    chosen.choice = ChooseFace(library_, fonts_, face, bold, italic);
    chosen.symbol = EqualsNoCase(face, "Symbol");
    chosen.pictographs = SymbolFaceNamed(face);
    return chosen_.emplace(key, std::move(chosen)).first->second;
}

char32_t FontChoice::CharacterOf(const ChosenFace& face, char32_t code) {
    // Symbol fonts keep their glyphs at F020 to F0FF. Decided by the face the picture asked
    // for, whatever style it wanted and whatever face stands in for it here.
    if (face.symbol && code > 0xF000) code -= 0xF000;
    if (face.pictographs && code == 0xF020) code = 0x20;
    if (face.symbol) return SymbolToUnicode(code);
    if (face.pictographs && code != 0x20) return SymbolFaceCharacter(*face.pictographs, code);
    return code;
}

std::string FontChoice::FileFor(const ChosenFace& face, char32_t character) {
    const std::string& file = face.choice.file;
    if (IsWinAnsiCharacter(character) || file.empty() || Covers(file, character)) return file;
    const std::string covering = Covering(character);
    return covering.empty() ? file : covering;
}

std::string FontChoice::Covering(char32_t character) {
    auto found = covering_.find(character);
    if (found != covering_.end()) return found->second;
    std::string file;
    for (const std::string& own : privateFiles_)
        if (IsTrueTypeFile(own) && Covers(own, character)) {
            file = own;
            break;
        }
    if (file.empty()) file = library_.Covering(character, "");
    return covering_.emplace(character, file).first->second;
}

double FontChoice::StandInAdvance(const ChosenFace& face, char32_t character, double size) {
    // Only a face standing in for one that is not installed has other advances than the
    // picture's; symbol faces draw other characters than their codes.
    if (!face.choice.standIn || face.symbol || face.pictographs || face.choice.file.empty()) return 0;
    // A character the face lacks is drawn by another face: its width says nothing here.
    if (!Covers(face.choice.file, character)) return 0;
    // Faces other than TrueType are drawn with Arial's stand-in on the page.
    if (!IsTrueTypeFile(face.choice.file)) return 0;
    const FaceMetrics::Face* metrics = metrics_.Get(face.choice.file);
    if (metrics == nullptr || metrics->unitsPerEm <= 0) return 0;
    return metrics_.Advance(face.choice.file, character) / metrics->unitsPerEm * size;
}

const std::string& FontChoice::stampFile() {
    if (!stampFile_) {
        std::string file = FindFontEntry(fonts_, "Arial", false, false);
        if (file.empty()) file = library_.MetricCompatible("Arial", false, false);
        stampFile_ = file;
    }
    return *stampFile_;
}
