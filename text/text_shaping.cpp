/*
 * Turns a UTF-16 string into glyphs in visual order, positioned in ems. Shape widens the text to
 * UTF-32, gets embedding levels from FriBidi, cuts the characters into runs of one level and one
 * face, reorders the runs and has HarfBuzz shape them one after another along a single pen.
 * Indexes into the UTF-32 string tie these stages together: runs, clusters and the text handed
 * back with glyphs all count in them. Opened fonts stay in the shaper's Faces, which Shape may add
 * to, so calls on one shaper must not overlap.
 */
#include "text_shaping.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <map>

namespace vantrel {

namespace {

bool IsRightToLeftCharacter(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

std::u32string Utf32Of(const std::u16string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate joins the next unit only when that is a low one: D83A DD00 gives
        // 0x10000 + 0xE800 + 0x100 = 0x1E900. An unpaired surrogate passes through as its own
        // value.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

struct Run {
    std::size_t start = 0, length = 0;
    FriBidiLevel level = 0;
    std::size_t face = 0;
};

}  // namespace

bool IsJoiningLetter(char16_t c) {
    // These digits lie inside the first range below, so they have to be turned away before it is
    // tested.
    if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) || (c >= 0x07C0 && c <= 0x07C9)) return false;
    return (c >= 0x0600 && c <= 0x07FF) || (c >= 0x0860 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

bool NeedsBidiShaping(const char16_t* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = text[i];
        // One unit cannot reach the ranges above 0xFFFF, so the tests after this one look at high
        // surrogates: U+10900 is stored as D802 DD00 and is caught by its first half.
        if (IsRightToLeftCharacter(unit)) return true;
        // Supplementary right-to-left scripts (Phoenician, Kharoshthi, Adlam, ...).
        if (unit >= 0xD802 && unit <= 0xD803) return true;
        if (unit == 0xD83A) return true;
    }
    return false;
}

// Owns the HarfBuzz fonts, keyed by file name. A map keeps its elements in place, so a reference
// from Open stays good while further files are added.
struct TextShaper::Faces {
    struct Face {
        hb_font_t* font = nullptr;
        unsigned unitsPerEm = 0;
    };
    std::map<std::string, Face> byFile;
    ~Faces() {
        for (auto& entry : byFile)
            if (entry.second.font != nullptr) hb_font_destroy(entry.second.font);
    }
    const Face& Open(const std::string& file) {
        auto found = byFile.find(file);
        if (found != byFile.end()) return found->second;
        Face face;
        // A file that fails leaves a Face with a null font, which is stored all the same: later
        // calls find it and do not try the file again.
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
        if (blob != nullptr) {
            hb_face_t* hbFace = hb_face_create(blob, 0);
            face.unitsPerEm = hb_face_get_upem(hbFace);
            // HarfBuzz makes a face even of bytes that are no font; such a face has no glyphs,
            // which is what this tests.
            if (hb_face_get_glyph_count(hbFace) > 0 && face.unitsPerEm > 0) {
                face.font = hb_font_create(hbFace);
                // With the scale equal to the units per em, positions come back in font units, and
                // dividing by unitsPerEm gives ems: 1024 of 2048 is 0.5.
                hb_font_set_scale(face.font, static_cast<int>(face.unitsPerEm), static_cast<int>(face.unitsPerEm));
            }
            // The font holds its own reference to the face, and the face to the blob, so both
            // local ones can go.
            hb_face_destroy(hbFace);
            hb_blob_destroy(blob);
        }
        return byFile.emplace(file, face).first->second;
    }
};

TextShaper::TextShaper() : faces_(std::make_unique<Faces>()) {}
TextShaper::~TextShaper() = default;

ShapedText TextShaper::Shape(const std::string& fontFile, const std::u16string& text, bool rightToLeft) {
    if (faces_->Open(fontFile).font == nullptr) return {};
    return Shape([&](char32_t) { return fontFile; }, text, rightToLeft);
}

ShapedText TextShaper::Shape(const FaceForCharacter& faceFor, const std::u16string& text, bool rightToLeft) {
    ShapedText shaped;
    if (text.empty()) return shaped;
    const std::u32string characters = Utf32Of(text);
    const auto length = static_cast<FriBidiStrIndex>(characters.size());

    // Embedding levels of the paragraph (rules P2 to I2 of the bidirectional algorithm).
    std::vector<FriBidiCharType> types(characters.size());
    std::vector<FriBidiBracketType> brackets(characters.size());
    std::vector<FriBidiLevel> levels(characters.size());
    const auto* codes = reinterpret_cast<const FriBidiChar*>(characters.data());
    fribidi_get_bidi_types(codes, length, types.data());
    fribidi_get_bracket_types(codes, length, types.data(), brackets.data());
    FriBidiParType direction = rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction, levels.data()) == 0)
        return shaped;

    // Runs of one level and one face, in logical order; characters no face has (or whose
    // face cannot be read) end a run and are left out.
    std::vector<Run> runs;
    std::map<std::string, std::size_t> faceIndex;
    bool open = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string file = faceFor(characters[i]);
        if (file.empty() || faces_->Open(file).font == nullptr) {
            // Closing the run keeps runs contiguous: with characters 0, 1 and 3 in one face at one
            // level and 2 in none, they are {0, 2} and {3, 1}.
            open = false;
            continue;
        }
        auto [entry, added] = faceIndex.emplace(file, shaped.fontFiles.size());
        if (added) shaped.fontFiles.push_back(file);
        if (!open || runs.back().level != levels[i] || runs.back().face != entry->second)
            runs.push_back(Run{i, 0, levels[i], entry->second});
        ++runs.back().length;
        open = true;
    }
    // Rule L2: from the highest level down to the lowest odd one, every sequence of runs
    // at that level or above is reversed.
    int highest = 0, lowestOdd = 255;
    for (const Run& run : runs) {
        highest = std::max(highest, int(run.level));
        if (run.level % 2 == 1) lowestOdd = std::min(lowestOdd, int(run.level));
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < runs.size() && runs[end].level >= level) ++end;
            std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
        }
    }

    // Each run shaped in its own direction with the whole string as context; HarfBuzz
    // gives a right-to-left run's glyphs already from left to right. Positions are in ems.
    double pen = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    for (const Run& run : runs) {
        const Faces::Face& face = faces_->Open(shaped.fontFiles[run.face]);
        const double em = face.unitsPerEm;
        hb_buffer_clear_contents(buffer);
        // Given the whole string, HarfBuzz numbers clusters from its beginning, not the run's, so
        // they index characters directly.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(characters.data()),
                            static_cast<int>(characters.size()), static_cast<unsigned>(run.start),
                            static_cast<int>(run.length));
        hb_buffer_set_direction(buffer, run.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        // Fills in only what is unset, here script and language, so the direction taken from the
        // level has to be set before it.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(face.font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        // Clusters start at the character indexes HarfBuzz names; each ends where the next
        // one (in reading order) starts.
        std::vector<std::uint32_t> starts;
        for (unsigned i = 0; i < count; ++i) starts.push_back(infos[i].cluster);
        // Right-to-left glyphs come with falling cluster numbers, and several glyphs can share
        // one, so the starts are sorted and made unique before clusterOf searches them.
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        std::vector<bool> given(starts.size(), false);
        std::vector<double> advances(starts.size(), 0);
        auto clusterOf = [&](unsigned i) {
            return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), infos[i].cluster) -
                                            starts.begin());
        };
        // Summed beforehand, because a cluster's first glyph carries the advance of all its
        // glyphs.
        for (unsigned i = 0; i < count; ++i) advances[clusterOf(i)] += positions[i].x_advance / em;
        const bool rightToLeftRun = run.level % 2 == 1;
        for (unsigned i = 0; i < count; ++i) {
            ShapedGlyph glyph{infos[i].codepoint, pen + positions[i].x_offset / em, positions[i].y_offset / em, {}, 0, 0,
                              rightToLeftRun, run.face};
            const std::size_t index = clusterOf(i);
            if (!given[index]) {
                given[index] = true;
                glyph.clusterAdvance = advances[index];
                // The cluster's left edge: its first glyph in visual order starts it.
                glyph.clusterX = pen;
                // In a run of start 4 and length 3 with clusters 4 and 6, the first takes
                // characters 4 and 5, and the second ends at 7, the run's end.
                const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : run.start + run.length;
                for (std::size_t c = infos[i].cluster; c < end && c < characters.size(); ++c) {
                    const char32_t character = characters[c];
                    if (character >= 0x10000) {
                        glyph.text.push_back(static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10)));
                        glyph.text.push_back(static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF)));
                    } else {
                        glyph.text.push_back(static_cast<char16_t>(character));
                    }
                }
            }
            shaped.glyphs.push_back(std::move(glyph));
            pen += positions[i].x_advance / em;
        }
    }
    hb_buffer_destroy(buffer);
    shaped.width = pen;
    return shaped;
}

}  // namespace vantrel
