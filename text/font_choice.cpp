#include "font_choice.h"

#include <algorithm>
#include <cctype>

namespace vantrel {

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

namespace {

std::string ExtensionOf(const std::string& file) {
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = file.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

bool IsTrueTypeFile(const std::string& file) { return ExtensionOf(file) == ".ttf"; }

bool IsEmbeddableFontFile(const std::string& file) {
    const std::string extension = ExtensionOf(file);
    return extension == ".ttf" || extension == ".otf";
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

namespace {

// What the programs of one document may hold, all together, and how many there may be.
constexpr std::uint64_t kMaxProgramBytes = std::uint64_t(256) << 20;
constexpr std::size_t kMaxPrograms = 4096;
const std::string kProgramKey = "program:";

}  // namespace

bool FontChoice::AddProgram(const std::string& name, std::vector<std::uint8_t> bytes,
                            std::map<std::uint32_t, std::u16string> texts, const StandIn& standIn, std::string* why) {
    const std::string key = kProgramKey + name;
    if (auto known = programs_.find(key); known != programs_.end()) return known->second.program != nullptr;
    if (programs_.size() >= kMaxPrograms) {
        if (why != nullptr) *why = "the document carries more font programs than it may";
        return false;
    }
    const std::size_t size = bytes.size();
    std::shared_ptr<const FontProgram> program;
    if (programBytes_ + size > kMaxProgramBytes) {
        if (why != nullptr) *why = "the document's font programs are larger than they may be";
    } else {
        program = FontProgram::Read(std::move(bytes), why);
    }
    if (program) {
        programBytes_ += size;
        // Its cell as its own metrics give it; the width a font asks for is against half an em.
        const FontProgram::Metrics& m = program->metrics();
        FaceMetrics::Face face;
        face.unitsPerEm = m.unitsPerEm;
        face.ascent = m.ascent;
        face.descent = -m.descent;
        if (!(face.ascent + face.descent > 0)) {
            face.ascent = 0.8 * m.unitsPerEm;
            face.descent = 0.2 * m.unitsPerEm;
        }
        face.averageWidth = 0.5 * m.unitsPerEm;
        metrics_.Add(key, face);
    }
    const bool usable = program != nullptr;
    // Kept also when unusable: its glyphs' texts are drawn with the stand-in.
    programs_.emplace(key, DocumentProgram{std::move(program), std::move(texts), standIn});
    return usable;
}

std::shared_ptr<const FontProgram> FontChoice::Program(const std::string& key) const {
    auto found = programs_.find(key);
    return found != programs_.end() ? found->second.program : nullptr;
}

std::u16string FontChoice::GlyphText(const std::string& key, std::uint32_t glyph) const {
    auto found = programs_.find(key);
    if (found == programs_.end()) return {};
    auto text = found->second.texts.find(glyph);
    return text != found->second.texts.end() ? text->second : std::u16string();
}

const ChosenFace& FontChoice::Choose(const std::string& face, bool bold, bool italic) {
    // A program of the document answers to its own name only, whatever the style.
    const std::string programKey = kProgramKey + face;
    if (auto own = programs_.find(programKey); own != programs_.end()) {
        const auto asked = std::make_tuple(programKey, false, false);
        auto known = chosen_.find(asked);
        if (known != chosen_.end()) return known->second;
        ChosenFace chosen;
        if (own->second.program) {
            chosen.choice.face = face;
            chosen.choice.file = programKey;
            chosen.program = true;
        } else {
            const StandIn& standIn = own->second.standIn;
            chosen = Choose(standIn.family, standIn.bold, standIn.italic);
        }
        chosen.requested = face;
        chosen.programKey = programKey;
        return chosen_.emplace(asked, std::move(chosen)).first->second;
    }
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
        if (IsEmbeddableFontFile(own) && Covers(own, character)) {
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
    // Faces the PDF cannot embed are drawn with Arial's stand-in on the page.
    if (!IsEmbeddableFontFile(face.choice.file)) return 0;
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

}  // namespace vantrel
