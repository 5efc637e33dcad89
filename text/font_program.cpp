/*
 * Loads a font program into memory, checks that its outlines are of a kind a PDF can embed, and
 * cuts subsets from it. Read is the gate: it takes over the bytes, opens them with FreeType and
 * fills in the metrics, and returns an object only when all of that worked, so the other methods
 * can rely on an open face. Glyph lookup and advances use that FreeType face, while Subset and
 * CffTable parse the raw bytes afresh with HarfBuzz.
 */
#include "font_program.h"

#include "file_bytes.h"

#include <hb-subset.h>
#include <hb.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vantrel {

// Owns both FreeType handles of one program. Either may still be null when Read gives up halfway,
// so the destructor tests each, and it releases the face before the library that made it.
struct FontProgram::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

namespace {

// A larger program is no font a document needs (the largest CJK faces are under 40 MB).
constexpr std::size_t kMaxProgramBytes = std::size_t(64) << 20;

// The reason is optional: callers may pass null for why.
bool Fail(std::string* why, const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
}

}  // namespace

std::unique_ptr<FontProgram> FontProgram::Read(std::vector<std::uint8_t> bytes, std::string* why) {
    std::unique_ptr<FontProgram> program(new FontProgram());
    if (bytes.size() < 12 || bytes.size() > kMaxProgramBytes) {
        Fail(why, bytes.empty() ? "the font program is empty" : "the font program has an impossible size");
        return nullptr;
    }
    // FreeType reads from this buffer for as long as the face is open and makes no copy. bytes_
    // must therefore not be changed or freed before face_; its earlier declaration in the class
    // makes it outlive face_ on destruction.
    program->bytes_ = std::move(bytes);
    program->face_ = std::make_unique<Face>();
    Face& f = *program->face_;
    if (FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        Fail(why, "FreeType cannot start");
        return nullptr;
    }
    if (FT_New_Memory_Face(f.library, program->bytes_.data(), static_cast<FT_Long>(program->bytes_.size()), 0,
                           &f.face) != 0) {
        f.face = nullptr;
        Fail(why, "the font program cannot be read");
        return nullptr;
    }
    FT_Face face = f.face;
    // TrueType outlines (a 'glyf' table, which the PDF embeds as FontFile2) or CFF ones
    // (FontFile3).
    auto has = [face](FT_ULong tag) {
        // A null buffer with length 0 makes FreeType report the table's size without loading it.
        // An empty table counts as absent.
        FT_ULong length = 0;
        return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0 && length > 0;
    };
    const bool glyf = FT_IS_SFNT(face) && has(FT_MAKE_TAG('g', 'l', 'y', 'f'));
    // A font holding both tables counts as TrueType.
    program->cff_ = FT_IS_SFNT(face) && !glyf && has(FT_MAKE_TAG('C', 'F', 'F', ' '));
    if ((!glyf && !program->cff_) || face->num_glyphs <= 0 || face->num_glyphs > 65535) {
        Fail(why, "the font program has no TrueType or CFF outlines");
        return nullptr;
    }
    program->glyphCount_ = static_cast<std::uint32_t>(face->num_glyphs);
    Metrics& m = program->metrics_;
    // Advance divides by this value, so a missing or tiny em is replaced and the divisor is never
    // zero.
    m.unitsPerEm = face->units_per_EM >= 16 ? face->units_per_EM : 1000;
    m.ascent = face->ascender;
    m.descent = face->descender;
    m.box[0] = double(face->bbox.xMin);
    m.box[1] = double(face->bbox.yMin);
    m.box[2] = double(face->bbox.xMax);
    m.box[3] = double(face->bbox.yMax);
    // An estimate for fonts that do not state a cap height: an ascent of 800 gives 560.
    m.capHeight = m.ascent * 0.7;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // The cap height field exists only from version 2 of the OS/2 table on.
        if (os2->version >= 2 && os2->sCapHeight > 0) m.capHeight = os2->sCapHeight;
        if (m.ascent == 0 && m.descent == 0) {
            m.ascent = os2->sTypoAscender;
            m.descent = os2->sTypoDescender;
        }
    }
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
        // The angle is a 16.16 fixed-point number: -786432 becomes -12 degrees.
        m.italicAngle = double(post->italicAngle) / 65536.0;
        m.fixedPitch = post->isFixedPitch != 0;
    }
    m.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    const char* name = FT_Get_Postscript_Name(face);
    if (name == nullptr) name = face->family_name;
    // Keeps ASCII-style name characters and hyphens, up to 63 of them, so "My Sans_1" becomes
    // "MySans1". A null name skips the loop and falls back to "Font" below.
    for (const char* c = name; c != nullptr && *c != '\0' && m.postscriptName.size() < 63; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') m.postscriptName += *c;
    if (m.postscriptName.empty()) m.postscriptName = "Font";
    return program;
}

std::unique_ptr<FontProgram> FontProgram::ReadFile(const std::string& path, std::string* why) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, kMaxProgramBytes)) {
        Fail(why, "the font file cannot be read");
        return nullptr;
    }
    // From here on, any reason in why comes from Read.
    return Read(std::move(bytes), why);
}

FontProgram::~FontProgram() = default;

// Works on any program bytes, for example the output of Subset, without a FontProgram object. The
// blob only borrows the caller's bytes, so they must stay in place during the call.
std::optional<std::vector<std::uint8_t>> FontProgram::CffTable(const std::vector<std::uint8_t>& program) {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(program.data()), static_cast<unsigned>(program.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // Gives up only this function's reference; the face holds its own.
    hb_blob_destroy(blob);
    hb_blob_t* table = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
    unsigned length = 0;
    const char* data = hb_blob_get_data(table, &length);
    std::optional<std::vector<std::uint8_t>> cff;
    // Copied out before the table blob is released, because data points into it. A font without
    // the table yields an empty blob, and so no result.
    if (data != nullptr && length > 0) cff.emplace(data, data + length);
    hb_blob_destroy(table);
    hb_face_destroy(face);
    return cff;
}

std::uint32_t FontProgram::GlyphOf(char32_t character) const {
    return FT_Get_Char_Index(face_->face, character);
}

double FontProgram::Advance(std::uint32_t glyph) const {
    // Indexes out of range are answered here without asking FreeType.
    if (glyph >= glyphCount_) return 0;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    // Turns font units into ems: 1024 units in an em of 2048 give 0.5.
    return double(advance) / metrics_.unitsPerEm;
}

std::optional<std::vector<std::uint8_t>> FontProgram::Subset(const std::vector<std::uint32_t>& glyphs) const {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes_.data()), static_cast<unsigned>(bytes_.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* source = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    std::optional<std::vector<std::uint8_t>> result;
    if (input != nullptr) {
        hb_set_t* set = hb_subset_input_glyph_set(input);
        // Glyph 0 is what a reader shows for a missing character, so it is kept even when not
        // asked for. Asking for 5 and 9 keeps 0, 5 and 9 under those same numbers.
        hb_set_add(set, 0);
        for (std::uint32_t g : glyphs)
            if (g < glyphCount_) hb_set_add(set, g);
        // The codes of the page are the glyph indexes: they must stay where they are. Hinting
        // is kept (small sizes on screen), names are not needed.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        // These tags are added to the tables HarfBuzz drops by default.
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "mort", "kerx",
                                "DSIG", "hdmx", "LTSH", "VDMX", "gasp", "vhea", "vmtx", "vORG", "COLR", "CPAL",
                                "sbix", "CBDT", "CBLC", "EBDT", "EBLC", "EBSC", "SVG ", "STAT", "meta", "PCLT"})
            hb_set_add(drop, hb_tag_from_string(tag, 4));
        hb_face_t* subset = hb_subset_or_fail(source, input);
        if (subset != nullptr) {
            hb_blob_t* out = hb_face_reference_blob(subset);
            unsigned length = 0;
            const char* data = hb_blob_get_data(out, &length);
            // The bytes belong to the blob and are copied before it goes. If the subsetter failed
            // or wrote nothing, result stays empty.
            if (data != nullptr && length > 0) result.emplace(data, data + length);
            hb_blob_destroy(out);
            hb_face_destroy(subset);
        }
        hb_subset_input_destroy(input);
    }
    // Released on every path, including when no subset input could be created.
    hb_face_destroy(source);
    return result;
}

}  // namespace vantrel
