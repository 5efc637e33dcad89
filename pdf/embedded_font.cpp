#include "embedded_font.h"

#include <algorithm>

#include <openssl/sha.h>

#include <cmath>

namespace vantrel {

using namespace PoDoFo;

namespace {

// Filled from the last digit back, so short values keep leading zeros: 0x2A gives 002A. Bits above
// the low sixteen are dropped.
std::string Hex4(std::uint32_t v) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[std::size_t(i)] = kHex[v & 15];
    return s;
}

// A ToUnicode character map (the format's CMap syntax), one entry per glyph that reads back.
std::string ToUnicodeMap(const std::map<std::uint32_t, std::u16string>& used) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, const std::u16string*>> entries;
    // Glyphs without text get no entry. The pointers stay valid because the map is not changed
    // here.
    for (const auto& [glyph, text] : used)
        if (!text.empty() && text.size() <= 64) entries.emplace_back(glyph, &text);
    // A bfchar block may hold at most 100 entries, so 250 glyphs become blocks of 100, 100 and 50.
    for (std::size_t start = 0; start < entries.size(); start += 100) {
        const std::size_t end = std::min(entries.size(), start + 100);
        cmap += std::to_string(end - start) + " beginbfchar\n";
        for (std::size_t i = start; i < end; ++i) {
            cmap += '<' + Hex4(entries[i].first) + "> <";
            // A character beyond 16 bits is written as its surrogate pair, eight digits in a row:
            // U+1F600 becomes D83DDE00.
            for (char16_t unit : *entries[i].second) cmap += Hex4(unit);
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// The six capital letters that mark a subset's name, from the glyphs it holds.
std::string SubsetTag(const std::string& name, const std::map<std::uint32_t, std::u16string>& used) {
    // Hashing the name and the ordered glyph indexes gives the same tag for the same subset on
    // every run; the glyphs' texts do not count. A digest byte of 29 gives 29 % 26 = 3, the letter
    // D.
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, name.data(), name.size());
    for (const auto& entry : used) SHA256_Update(&context, &entry.first, sizeof entry.first);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &context);
    std::string tag;
    for (int i = 0; i < 6; ++i) tag += static_cast<char>('A' + digest[i] % 26);
    return tag;
}

}  // namespace

EmbeddedFont::EmbeddedFont(std::shared_ptr<const FontProgram> program, PdfVecObjects& objects, const std::string& name)
    : program_(std::move(program)), identifier_(name), font_(objects.CreateObject("Font")) {}

namespace {

// What a ToUnicode map may say: no NUL, and no byte order mark either way round (PDF/A and
// PDF/UA readers refuse them as text).
std::u16string Mappable(const std::u16string& text) {
    std::u16string kept;
    for (const char16_t unit : text)
        if (unit != 0 && unit != 0xFEFF && unit != 0xFFFE) kept += unit;
    return kept;
}

}  // namespace

bool EmbeddedFont::Use(std::uint32_t glyph, const std::u16string& text) {
    const std::u16string mapped = Mappable(text);
    auto [entry, added] = used_.emplace(glyph, mapped);
    // Used so far only where other text stood for it: its own text now.
    if (!added && entry->second.empty()) entry->second = mapped;
    return entry->second == text;
}

long EmbeddedFont::Width(std::uint32_t glyph) const { return std::lround(program_->Advance(glyph) * 1000.0); }

void EmbeddedFont::Finish(PdfVecObjects& objects) {
    if (finished_) return;
    finished_ = true;
    const FontProgram::Metrics& m = program_->metrics();
    const double scale = 1000.0 / m.unitsPerEm;
    const std::string baseName = SubsetTag(m.postscriptName, used_) + "+" + m.postscriptName;

    std::vector<std::uint32_t> glyphs;
    for (const auto& entry : used_) glyphs.push_back(entry.first);
    std::optional<std::vector<std::uint8_t>> subset = program_->Subset(glyphs);

    PdfObject* descriptor = objects.CreateObject("FontDescriptor");
    PdfDictionary& d = descriptor->GetDictionary();
    d.AddKey("FontName", PdfName(baseName));
    // Symbolic: the glyphs are chosen by index, not by a standard character set.
    d.AddKey("Flags", PdfVariant(static_cast<pdf_int64>(4 | (m.fixedPitch ? 1 : 0) | (m.italic ? 64 : 0))));
    PdfArray box;
    for (double v : m.box) box.push_back(PdfVariant(static_cast<pdf_int64>(std::lround(v * scale))));
    d.AddKey("FontBBox", box);
    d.AddKey("ItalicAngle", PdfVariant(static_cast<pdf_int64>(std::lround(m.italicAngle))));
    d.AddKey("Ascent", PdfVariant(static_cast<pdf_int64>(std::lround(m.ascent * scale))));
    d.AddKey("Descent", PdfVariant(static_cast<pdf_int64>(std::lround(m.descent * scale))));
    d.AddKey("CapHeight", PdfVariant(static_cast<pdf_int64>(std::lround(m.capHeight * scale))));
    d.AddKey("StemV", PdfVariant(static_cast<pdf_int64>(80)));
    // CFF outlines go in as the bare CFF program (FontFile3, CIDFontType0C: readers take
    // the CIDs of a CFF that is not CID-keyed as its glyph indexes), TrueType ones whole.
    const bool cff = program_->cff();
    if (subset && cff) subset = FontProgram::CffTable(*subset);
    if (subset) {
        PdfObject* file = objects.CreateObject();
        if (cff)
            file->GetDictionary().AddKey("Subtype", PdfName("CIDFontType0C"));
        else
            file->GetDictionary().AddKey("Length1", PdfVariant(static_cast<pdf_int64>(subset->size())));
        file->GetStream()->Set(reinterpret_cast<const char*>(subset->data()), static_cast<pdf_long>(subset->size()));
        d.AddKey(cff ? "FontFile3" : "FontFile2", file->Reference());
        // The CIDs the subset holds (its glyphs keep their indexes, which are the CIDs; the
        // missing glyph too), a bit each from the high bit of the first byte, as PDF/A-1
        // asks of every subset.
        const std::uint32_t last = glyphs.empty() ? 0 : *std::max_element(glyphs.begin(), glyphs.end());
        std::string bits(last / 8 + 1, '\0');
        bits[0] = char(0x80);
        for (const std::uint32_t glyph : glyphs) bits[glyph / 8] = char(bits[glyph / 8] | (0x80 >> (glyph % 8)));
        PdfObject* cidSet = objects.CreateObject();
        cidSet->GetStream()->Set(bits.data(), static_cast<pdf_long>(bits.size()));
        d.AddKey("CIDSet", cidSet->Reference());
    }

    // Widths, in runs of consecutive glyphs.
    PdfArray widths;
    for (auto it = used_.begin(); it != used_.end();) {
        const std::uint32_t first = it->first;
        PdfArray run;
        std::uint32_t next = first;
        while (it != used_.end() && it->first == next) {
            run.push_back(PdfVariant(static_cast<pdf_int64>(Width(it->first))));
            ++it;
            ++next;
        }
        widths.push_back(PdfVariant(static_cast<pdf_int64>(first)));
        widths.push_back(run);
    }

    PdfObject* descendant = objects.CreateObject("Font");
    PdfDictionary& c = descendant->GetDictionary();
    c.AddKey("Subtype", PdfName(cff ? "CIDFontType0" : "CIDFontType2"));
    c.AddKey("BaseFont", PdfName(baseName));
    PdfDictionary system;
    system.AddKey("Registry", PdfString("Adobe"));
    system.AddKey("Ordering", PdfString("Identity"));
    system.AddKey("Supplement", PdfVariant(static_cast<pdf_int64>(0)));
    c.AddKey("CIDSystemInfo", system);
    c.AddKey("FontDescriptor", descriptor->Reference());
    c.AddKey("DW", PdfVariant(static_cast<pdf_int64>(1000)));
    c.AddKey("W", widths);
    if (!cff) c.AddKey("CIDToGIDMap", PdfName("Identity"));

    PdfObject* toUnicode = objects.CreateObject();
    const std::string cmap = ToUnicodeMap(used_);
    toUnicode->GetStream()->Set(cmap.data(), static_cast<pdf_long>(cmap.size()));

    PdfDictionary& f = font_->GetDictionary();
    f.AddKey("Subtype", PdfName("Type0"));
    f.AddKey("BaseFont", PdfName(baseName));
    f.AddKey("Encoding", PdfName("Identity-H"));
    PdfArray descendants;
    descendants.push_back(descendant->Reference());
    f.AddKey("DescendantFonts", descendants);
    f.AddKey("ToUnicode", toUnicode->Reference());
}

}  // namespace vantrel
