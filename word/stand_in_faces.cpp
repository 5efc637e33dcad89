/*
 * Builds TrueType faces whose line spacing matches that of another face: it finds an installed
 * open face through fontconfig, overwrites its vertical metrics and names, and writes it out under
 * a new family name. WriteMadeFamily drives the work for four styles: InstalledFile yields a path,
 * MadeFace parses that file into tables, patches them and reassembles them with fresh checksums,
 * and NameTable supplies the new names. Glyphs and widths pass through untouched. Nothing is
 * written until all four faces exist in memory.
 */
#include "stand_in_faces.h"

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <tuple>
#include <optional>
#include <vector>

namespace vantrel {

// The header's extern declaration, included above, gives this const array external linkage;
// without it the array would be local to this source.
const MadeFamily kMadeFamilies[3] = {
    // Word's PDFs give Aptos an ascent of 0.939 em and a descent of 0.282 em (Liberation
    // Sans: 1.149 em together), Verdana 1.005 and 0.207 (DejaVu Sans: 1.164), Segoe UI 1.079
    // and 0.210.
    {"Vantrel Office Sans", "Liberation Sans", 939, 282},
    {"Vantrel Office Humanist", "DejaVu Sans", 1005, 207},
    {"Vantrel Office Interface", "Liberation Sans", 1079, 210},
};

namespace {

using Bytes = std::vector<std::uint8_t>;


// TrueType numbers are big-endian. The readers check no bounds, so callers compare sizes first.
std::uint32_t Read32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t Read16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }
// Negative values are stored in two's complement: -578 becomes the bytes FD BE.
void Put16(Bytes& b, std::size_t at, int v) {
    b[at] = std::uint8_t((v >> 8) & 0xFF);
    b[at + 1] = std::uint8_t(v & 0xFF);
}
void Append16(Bytes& b, int v) {
    b.push_back(std::uint8_t((v >> 8) & 0xFF));
    b.push_back(std::uint8_t(v & 0xFF));
}
void Append32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t((v >> shift) & 0xFF));
}

// The installed file of the family in that style; empty when there is none.
std::string InstalledFile(const std::string& wanted, bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Applies the configured aliases and fills unset properties; FcFontMatch expects both steps to
    // have been done.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* family = nullptr;
    FcChar8* path = nullptr;
    int weight = 0, slant = 0;
    // FcFontMatch gives the nearest face, not necessarily the one asked for, so its family, weight
    // and slant are compared again. A substitute family, or a regular face offered for bold,
    // leaves the path empty.
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
        FcPatternGetInteger(match, FC_SLANT, 0, &slant) == FcResultMatch &&
        std::string(reinterpret_cast<const char*>(family)) == wanted && (weight >= FC_WEIGHT_BOLD) == bold &&
        (slant != FC_SLANT_ROMAN) == italic)
        file = reinterpret_cast<const char*>(path);
    // The path belongs to the match, so it was copied into file before this.
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// The 'name' table of the made face: its family, style, full and PostScript names for
// Macintosh Roman and Windows Unicode readers; every other record of the source's (its
// copyright, trademark and licence notices, which its licence asks to keep) as it was.
Bytes NameTable(const Bytes& source, const std::string& family, const std::string& style) {
    struct Record {
        int platform, encoding, language, id;
        Bytes text;
    };
    std::vector<Record> records;
    if (source.size() >= 6) {
        const std::size_t count = Read16(source, 2), strings = Read16(source, 4);
        // Stops at the last record that fits whole, so a truncated table loses records instead of
        // being read past its end.
        for (std::size_t i = 0; i < count && 6 + 12 * (i + 1) <= source.size(); ++i) {
            const std::size_t at = 6 + 12 * i;
            const int id = Read16(source, at + 6);
            const std::size_t length = Read16(source, at + 8), offset = strings + Read16(source, at + 10);
            // Drops the names replaced below, and the typographic and WWS family and style names
            // (16, 17, 21, 22), under which readers could still find the source's family. Records
            // whose text lies outside the table go too; offset is tested first so that the
            // subtraction cannot wrap.
            if (id == 1 || id == 2 || id == 3 || id == 4 || id == 6 || id == 16 || id == 17 || id == 21 || id == 22 ||
                offset > source.size() || length > source.size() - offset)
                continue;
            records.push_back({Read16(source, at), Read16(source, at + 2), Read16(source, at + 4), id,
                               Bytes(source.begin() + long(offset), source.begin() + long(offset + length))});
        }
    }
    // PostScript names may hold no spaces: "Vantrel Office Sans" in "Bold Italic" becomes
    // VantrelOfficeSans-BoldItalic.
    std::string postscript;
    for (char c : family + "-" + style)
        if (c != ' ') postscript += c;
    const std::pair<int, std::string> names[] = {
        {1, family}, {2, style}, {3, family + " " + style + ", modified for Vantrel"}, {4, family + " " + style}, {6, postscript}};
    for (const bool windows : {false, true}) {
        for (const auto& [id, text] : names) {
            Bytes data;
            for (unsigned char c : text) {
                // Windows names are UTF-16 big-endian, so a zero byte precedes each character.
                // This holds only while the names are plain ASCII.
                if (windows) data.push_back(0);
                data.push_back(c);
            }
            records.push_back({windows ? 3 : 1, windows ? 1 : 0, windows ? 0x409 : 0, id, std::move(data)});
        }
    }
    // Records in the order readers look them up by.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return std::tie(a.platform, a.encoding, a.language, a.id) < std::tie(b.platform, b.encoding, b.language, b.id);
    });
    Bytes table, strings;
    Append16(table, 0);
    Append16(table, int(records.size()));
    // Where the texts start: after the 6-byte header and 12 bytes per record, so at 126 for ten
    // records. Each record's offset counts from there.
    Append16(table, int(6 + 12 * records.size()));
    for (const Record& r : records) {
        Append16(table, r.platform);
        Append16(table, r.encoding);
        Append16(table, r.language);
        Append16(table, r.id);
        Append16(table, int(r.text.size()));
        Append16(table, int(strings.size()));
        strings.insert(strings.end(), r.text.begin(), r.text.end());
    }
    table.insert(table.end(), strings.begin(), strings.end());
    return table;
}

// The face of file with the metrics and names of the made face; none when file is no
// TrueType face this can read.
std::optional<Bytes> MadeFace(const std::string& file, const MadeFamily& made, const std::string& style) {
    std::ifstream in(file, std::ios::binary);
    Bytes font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file arrives here empty and is refused by its size. The version test keeps out
    // font collections and faces with CFF outlines.
    if (font.size() < 12 || font.size() > (std::size_t(16) << 20) || Read32(font, 0) != 0x00010000) return std::nullopt;
    const std::size_t count = Read16(font, 4);
    if (12 + 16 * count > font.size()) return std::nullopt;
    std::map<std::string, Bytes> tables;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 12 + 16 * i;
        const std::uint32_t offset = Read32(font, entry + 8), length = Read32(font, entry + 12);
        if (offset > font.size() || length > font.size() - offset) return std::nullopt;
        // The map keeps tags sorted, the order the new directory must have.
        tables[std::string(font.begin() + long(entry), font.begin() + long(entry) + 4)] =
            Bytes(font.begin() + long(offset), font.begin() + long(offset + length));
    }
    // Indexing creates an empty table for a missing tag, which the size check below then refuses.
    Bytes& head = tables["head"];
    Bytes& hhea = tables["hhea"];
    Bytes& os2 = tables["OS/2"];
    if (head.size() < 54 || hhea.size() < 36 || os2.size() < 78) return std::nullopt;
    const int unitsPerEm = Read16(head, 18);
    if (unitsPerEm < 16) return std::nullopt;
    // Rounds thousandths of an em to font units: at 2048 units per em, 939 gives (1923072 + 500) /
    // 1000 = 1923.
    const int ascent = (made.ascent * unitsPerEm + 500) / 1000, descent = (made.descent * unitsPerEm + 500) / 1000;
    Put16(hhea, 4, ascent);
    Put16(hhea, 6, -descent);
    Put16(hhea, 8, 0);
    Put16(os2, 68, ascent);  // typographic ascender, descender and line gap
    Put16(os2, 70, -descent);
    Put16(os2, 72, 0);
    Put16(os2, 74, ascent);  // Windows ascent and descent
    // Unlike the two signed descenders above, this one is a positive distance below the baseline.
    Put16(os2, 76, descent);
    // Sets one bit and keeps the others, which include the bold and italic flags.
    Put16(os2, 62, Read16(os2, 62) | 0x80);  // use the typographic metrics
    Put16(head, 8, 0);  // checkSumAdjustment: recomputed below
    Put16(head, 10, 0);
    tables["name"] = NameTable(tables["name"], made.family, style);

    // The file again: the directory, then each table on a four-byte boundary.
    Bytes out;
    // Binary search hints of the directory: for 18 tables power is 16 and log 4, giving 256, 4 and
    // 32.
    int power = 1, log = 0;
    while (power * 2 <= int(tables.size())) power *= 2, ++log;
    Append32(out, 0x00010000);
    Append16(out, int(tables.size()));
    Append16(out, power * 16);
    Append16(out, log);
    Append16(out, int(tables.size()) * 16 - power * 16);
    std::uint32_t offset = std::uint32_t(12 + 16 * tables.size());
    Bytes body;
    std::size_t headAt = 0;
    for (auto& [tag, table] : tables) {
        // Pads a copy, because the directory records the unpadded length while the checksum and
        // the next offset need whole four-byte words.
        Bytes padded = table;
        padded.resize((padded.size() + 3) / 4 * 4, 0);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < padded.size(); i += 4) sum += Read32(padded, i);
        out.insert(out.end(), tag.begin(), tag.end());
        Append32(out, sum);
        Append32(out, offset + std::uint32_t(body.size()));
        Append32(out, std::uint32_t(table.size()));
        if (tag == "head") headAt = offset + body.size();
        body.insert(body.end(), padded.begin(), padded.end());
    }
    out.insert(out.end(), body.begin(), body.end());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) total += Read32(out, i);
    // The format wants the finished file to sum to 0xB1B0AFBA, modulo 2^32. The field was zero
    // while summing, so the difference goes there; the head table's own directory checksum stays
    // as computed with zero.
    const std::uint32_t adjustment = 0xB1B0AFBA - total;
    for (int k = 0; k < 4; ++k) out[headAt + 8 + std::size_t(k)] = std::uint8_t((adjustment >> (24 - 8 * k)) & 0xFF);
    return out;
}

}  // namespace

// Files of the same names in folder are overwritten. The folder must exist already: opening a file
// does not create it, and the write then fails.
bool WriteMadeFamily(const MadeFamily& family, const std::string& folder) {
    const struct {
        bool bold, italic;
        const char* style;
    } styles[] = {{false, false, "Regular"}, {true, false, "Bold"}, {false, true, "Italic"}, {true, true, "Bold Italic"}};
    std::vector<std::pair<std::string, Bytes>> made;
    for (const auto& s : styles) {
        const std::string file = InstalledFile(family.source, s.bold, s.italic);
        std::optional<Bytes> face = file.empty() ? std::nullopt : MadeFace(file, family, s.style);
        // One missing style gives up the whole family, before any file is touched.
        if (!face) return false;
        std::string name = family.family + "-" + s.style + ".ttf";
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        made.emplace_back(folder + "/" + name, std::move(*face));
    }
    for (const auto& [path, face] : made) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(face.data()), std::streamsize(face.size()));
        // Flushing pushes the buffered bytes out, so that a failed write shows here and not
        // unnoticed when the stream is destroyed.
        if (!out.flush()) {
            // A full disk: what was written goes again, and the engine does without.
            for (const auto& written : made) std::remove(written.first.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace vantrel
