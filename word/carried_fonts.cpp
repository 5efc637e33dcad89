/*
 * Takes the embedded TrueType program of a PDF font out through poppler, with the glyphs its codes
 * select and the text those glyphs read back as. Of answers from fonts_, keyed by object number
 * and generation; a font met for the first time gets an entry, which Read then fills. A font that
 * Read cannot carry keeps its unusable entry, so the warning about it comes once and later calls
 * return at the lookup.
 */
#include "carried_fonts.h"

#include "font_program.h"
#include "poppler_text.h"
#include "warnings.h"

#include <poppler/GfxFont.h>
#include <poppler/fofi/FoFiTrueType.h>
#include <poppler/goo/gmem.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace vantrel {

const CarriedFont& CarriedFonts::Of(GfxFont& font, XRef* xref, WarningSink* warnings, const std::string& source) {
    const Ref id = *font.getID();
    auto known = fonts_.find({id.num, id.gen});
    if (known != fonts_.end()) return known->second;
    // Inserted before reading, so the count below includes it: the 10001st font gets a default
    // entry, neither read nor reported. The reference stays valid as the map grows.
    CarriedFont& carried = fonts_[{id.num, id.gen}];
    if (fonts_.size() > kMaxFonts) return carried;  // past any real document: today's route
    Read(font, xref, carried);
    if (!carried.usable && warnings != nullptr)
        warnings->Warn(WarningKind::FontReplaced, source, font.getNameWithoutSubsetTag());
    return carried;
}

void CarriedFonts::Read(GfxFont& font, XRef* xref, CarriedFont& carried) {
    const GfxFontType type = font.getType();
    const bool trueType = type == fontTrueType || type == fontTrueTypeOT;
    const bool cidTrueType = type == fontCIDType2 || type == fontCIDType2OT;
    Ref embedded;
    if ((!trueType && !cidTrueType) || xref == nullptr || !font.getEmbeddedFontID(&embedded)) return;
    std::optional<std::vector<unsigned char>> bytes = font.readEmbFontFile(xref);
    if (!bytes || bytes->empty() || bytes->size() > (std::size_t(64) << 20)) return;
    std::unique_ptr<FontProgram> program = FontProgram::Read(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    if (!program) return;
    // From here on carried may be partly filled when Read returns early; usable, set last, tells
    // whether the rest counts.
    carried.glyphCount = program->glyphCount();
    // What a code reads back as, and what it selects (its CID in a Type 0 font), as the
    // font's own decoding gives them.
    auto decode = [&font](const char* bytes, int length, CharCode& selected) {
        const Unicode* u = nullptr;
        int uLength = 0;
        double dx = 0, dy = 0, ox = 0, oy = 0;
        if (font.getNextChar(bytes, length, &selected, &u, &uLength, &dx, &dy, &ox, &oy) != length) return std::u16string();
        std::u16string text = u != nullptr && uLength > 0 ? Utf8ToUtf16(Utf8FromUnicode(u, uLength)) : u"";
        for (char16_t& c : text) c = BulletCharacter(c);
        return text;
    };
    if (trueType) {
        std::unique_ptr<FoFiTrueType> file = FoFiTrueType::make(bytes->data(), int(bytes->size()));
        if (!file) return;
        int* map = static_cast<Gfx8BitFont&>(font).getCodeToGIDMap(file.get());
        if (map == nullptr) return;
        carried.codeToGlyph.assign(map, map + 256);
        gfree(map);
        for (int code = 0; code < 256; ++code) {
            const int glyph = carried.codeToGlyph[std::size_t(code)];
            const char byte = static_cast<char>(code);
            CharCode selected = 0;
            // Glyph 0 is the missing-glyph shape and is skipped. emplace keeps the first text, so
            // of two codes drawing one glyph the lower decides.
            if (glyph > 0 && std::uint32_t(glyph) < carried.glyphCount)
                carried.texts.emplace(std::uint32_t(glyph), decode(&byte, 1, selected));
        }
    } else {
        auto& cidFont = static_cast<GfxCIDFont&>(font);
        carried.cid = true;
        const int* map = cidFont.getCIDToGID();
        const unsigned length = std::min(cidFont.getCIDToGIDLen(), 0x10000u);
        if (map != nullptr) carried.codeToGlyph.assign(map, map + length);
        // Every two-byte code (the form the engine's Type 0 fonts take): its CID, the
        // CID's glyph, and the code's text.
        for (unsigned code = 0; code < 0x10000; ++code) {
            // High byte first: code 0x0141 is passed as 01 41.
            const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            CharCode cid = 0;
            // decode also sets cid, so it has to run before the glyph is looked up.
            std::u16string text = decode(pair, 2, cid);
            // Without a map the CID is the glyph; a CID past the map's end gives 0 and is dropped
            // below.
            const int glyph = map == nullptr ? int(cid) : cid < length ? map[cid] : 0;
            if (glyph <= 0 || std::uint32_t(glyph) >= carried.glyphCount || text.empty()) continue;
            carried.texts.emplace(std::uint32_t(glyph), std::move(text));
        }
    }
    // Named by what it holds: the same program on every page has the same name, and two
    // programs never share one.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char b : *bytes) hash = (hash ^ b) * 1099511628211ull;
    char name[40];
    // The name fits its buffer: 3 + 16 + 1 characters, then at most 7 hex digits of size, since
    // the 64 MiB limit is 0x4000000.
    std::snprintf(name, sizeof name, "vf-%016llx-%zx", static_cast<unsigned long long>(hash), bytes->size());
    carried.name = name;
    carried.program.assign(bytes->begin(), bytes->end());
    carried.usable = true;
}

}  // namespace vantrel
