/*
 * Finds the font file for a requested name and style, using a list of installed faces and
 * fontconfig's own matching. FontLibrary loads one configuration, lists its fonts in the
 * constructor, and answers later lookups under a mutex from caches filled on demand. ChooseFace
 * ties the parts together: it tries the list, then the request read as a PostScript name, then a
 * metric-compatible face, then the best match, and last Arial. List names end in a format tag
 * written by FormatOf, which FindFontEntry uses to pass over other formats.
 */
#include "installed_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace vantrel {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

// Copies the string out, because fontconfig's pointer belongs to the pattern and ends with it. A
// missing value gives an empty string.
std::string GetString(FcPattern* pattern, const char* object, int index = 0) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

// The style words of a face as the Windows list writes them: a width word when the face
// has one, then "Bold" and "Italic" (oblique counts as italic).
std::string StyleWords(FcPattern* pattern, const std::string& family) {
    // These defaults stand when the pattern lacks a property, because a failed get leaves its
    // variable untouched.
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
    FcPatternGetInteger(pattern, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
    FcPatternGetInteger(pattern, FC_WIDTH, 0, &width);
    std::string words;
    auto add = [&](const char* word) {
        if (!words.empty()) words += ' ';
        words += word;
    };
    // A family that already says it is narrow gets no second width word: "Liberation Sans Narrow"
    // does not become "Liberation Sans Narrow Narrow".
    if (width < FC_WIDTH_NORMAL && Lower(family).find("narrow") == std::string::npos &&
        Lower(family).find("condensed") == std::string::npos)
        add("Narrow");
    if (weight >= FC_WEIGHT_BOLD) add("Bold");
    if (slant != FC_SLANT_ROMAN) add("Italic");
    return words;
}

// FindFontEntry looks for the TrueType and OpenType tags in lower case, so the wording in both
// places must stay in step.
std::string FormatOf(const std::string& file) {
    const std::string lower = Lower(file);
    auto ends = [&](const char* e) {
        const std::string s(e);
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".ttf") || ends(".ttc")) return "(TrueType)";
    if (ends(".otf")) return "(OpenType)";
    if (ends(".pfb") || ends(".pfa") || ends(".t1")) return "(Type 1)";
    return "(Other)";
}

std::string MatchFont(FcConfig* config, const std::string& family, bool bold, bool italic, bool metricCompatibleOnly);
std::string MatchCovering(FcConfig* config, char32_t character, const std::string& preferredFamily);

}  // namespace

namespace {

FontList ListFonts(FcConfig* config) {
    FontList list;
    PatternPtr pattern(FcPatternCreate());
    // The listed patterns carry only the properties named here, so whatever GetString and
    // StyleWords read from them below must be in this set.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern.get(), objects);
    FcObjectSetDestroy(objects);
    if (fonts == nullptr) return list;
    std::map<std::string, std::string> entries;  // sorted, one per name
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        const std::string family = GetString(font, FC_FAMILY);
        const std::string file = GetString(font, FC_FILE);
        if (family.empty() || file.empty()) continue;
        const std::string style = StyleWords(font, family);
        const std::string name = family + (style.empty() ? "" : " " + style) + " " + FormatOf(file);
        entries.emplace(name, file);
    }
    FcFontSetDestroy(fonts);
    for (const auto& [name, file] : entries) {
        list.fontNames.push_back(name);
        list.fontFiles.push_back(file);
    }
    return list;
}

}  // namespace

// One pass looks for a face in the asked style and remembers two fallbacks on the way. A styled
// request returns at its first hit; a request without bold or italic runs through the whole list
// and is settled after the loop.
std::string FindFontEntry(const FontList& list, const std::string& name, bool bold, bool italic) {
    const std::string lower = Lower(name);
    std::ptrdiff_t plain = -1, exact = -1;
    for (std::size_t i = 0; i < list.fontNames.size(); ++i) {
        std::string e = Lower(list.fontNames[i]);
        if (e.find(lower) == std::string::npos) continue;
        // Only faces the PDF can embed: a Type 1 file of a family is passed over for its
        // OpenType twin.
        const std::size_t format = std::min(e.find("(truetype)"), e.find("(opentype)"));
        // npos is the largest size value, so the smaller position is the tag that is present, and
        // npos is left only when neither is.
        if (format == std::string::npos) continue;
        // "arial bold (truetype)" becomes "arial bold", so the exact comparison below sees the
        // name without its tag.
        e = Trim(e.substr(0, format));
        const bool hasBold = e.find("bold") != std::string::npos;
        const bool hasItalic = e.find("italic") != std::string::npos;
        if (!hasBold && !hasItalic) plain = static_cast<std::ptrdiff_t>(i);
        if (e == lower) exact = static_cast<std::ptrdiff_t>(i);
        if (bold && italic) {
            if (hasBold && hasItalic) return list.fontFiles[i];
        } else if (bold) {
            if (hasBold) return list.fontFiles[i];
        } else if (italic) {
            if (hasItalic) return list.fontFiles[i];
        }
    }
    // An exact name beats a longer one that merely contains it: for "Arial" in a list of "Arial
    // (TrueType)" and "Arial Narrow (TrueType)", exact ends at 0 and plain at 1, and Arial's file
    // is returned. A styled request that found no styled face ends here too.
    if (exact >= 0) return list.fontFiles[exact];
    if (plain >= 0) return list.fontFiles[plain];
    return {};
}

namespace {

std::string MatchFont(FcConfig* config, const std::string& family, bool bold, bool italic, bool metricCompatibleOnly) {
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    // The families fontconfig binds strongly are the one asked for and its metric-compatible
    // aliases; what it adds weakly afterwards (DejaVu Sans, sans-serif...) is only a fallback.
    std::vector<std::string> strong;
    FcValue value;
    FcValueBinding binding;
    // The aliases enter the pattern through FcConfigSubstitute, so this loop has to come after it.
    // The strings belong to the pattern; Lower's copies are what is kept.
    for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type == FcTypeString && binding != FcValueBindingWeak)
            strong.push_back(Lower(reinterpret_cast<const char*>(value.u.s)));
    }
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result));
    if (!match) return {};
    const std::string matched = Lower(GetString(match.get(), FC_FAMILY));
    // fontconfig returns its nearest face even when that is unrelated, so the family has to be
    // checked. For Arial, Liberation Sans passes if it was bound strongly, while a weakly added
    // DejaVu Sans is refused.
    if (metricCompatibleOnly && std::find(strong.begin(), strong.end(), matched) == strong.end()) return {};
    return GetString(match.get(), FC_FILE);
}

}  // namespace

namespace {

std::string MatchCovering(FcConfig* config, char32_t character, const std::string& preferredFamily) {
    PatternPtr pattern(FcPatternCreate());
    if (!preferredFamily.empty())
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(preferredFamily.c_str()));
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, character);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset);
    FcCharSetDestroy(charset);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result));
    if (!match) return {};
    FcCharSet* covered = nullptr;
    // The match is only the nearest face, not a promise of coverage, so the character is looked up
    // in the face's own set.
    if (FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &covered) != FcResultMatch ||
        !FcCharSetHasChar(covered, character))
        return {};
    const std::string file = GetString(match.get(), FC_FILE);
    // Only TrueType and OpenType faces can be embedded with an identity encoding.
    const std::string lower = Lower(file);
    // The length test comes first because size() - 4 would wrap round for a shorter path.
    // Collections (.ttc) have neither ending and give no file.
    auto ends = [&](const char* e) { return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, e) == 0; };
    if (!ends(".ttf") && !ends(".otf")) return {};
    return file;
}

}  // namespace

namespace {

// A face named as PostScript names it ("Arial-BoldMT", "TimesNewRomanPS-ItalicMT",
// "LiberationSerif", "NimbusRomanRegular"): its family with the words spaced, and the style
// its name carries. Nothing when the name is no such name.
struct PostScriptFace {
    std::string family;
    bool bold = false;
    bool italic = false;
};

// "TimesNewRomanPS-BoldItalicMT" splits at the dash, loses PS on the left and MT on the right, and
// comes back as "Times New Roman" with bold and italic both set.
std::optional<PostScriptFace> SplitPostScriptName(const std::string& name) {
    if (name.find(' ') != std::string::npos || name.size() < 4) return std::nullopt;
    std::string base = name, style;
    if (const std::size_t dash = name.find('-'); dash != std::string::npos) {
        base = name.substr(0, dash);
        style = name.substr(dash + 1);
    }
    auto strip = [](std::string& s, const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        if (s.size() > n && s.compare(s.size() - n, n, suffix) == 0) s.resize(s.size() - n);
    };
    // MT has to go before PS because names can end in both: "TimesNewRomanPSMT" loses MT, then PS.
    // The other way round, PS would stay in the family.
    for (const char* suffix : {"MT", "PS"}) {
        strip(style, suffix);
        strip(base, suffix);
    }
    // Style words at the end of a name without a dash.
    for (const char* word : {"BoldItalic", "BoldOblique", "Regular", "Bold", "Italic", "Oblique"}) {
        const std::size_t n = std::strlen(word);
        // The combined words are tried first; with "Italic" ahead of them, a name ending in
        // "BoldItalic" would keep "Bold" in its family. The size test leaves at least three
        // characters of family.
        if (style.empty() && base.size() > n + 2 && base.compare(base.size() - n, n, word) == 0) {
            style = word;
            base.resize(base.size() - n);
            break;
        }
    }
    PostScriptFace face;
    face.bold = style.find("Bold") != std::string::npos;
    face.italic = style.find("Italic") != std::string::npos || style.find("Oblique") != std::string::npos;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const bool upper = std::isupper(static_cast<unsigned char>(base[i])) != 0;
        // A space goes in only where a capital follows a character that is not one: "NimbusRoman"
        // becomes "Nimbus Roman", while "MSGothic" stays whole.
        if (i > 0 && upper && !std::isupper(static_cast<unsigned char>(base[i - 1]))) face.family += ' ';
        face.family += base[i];
    }
    if (face.family == name) return std::nullopt;  // nothing learnt from the name
    return face;
}

}  // namespace

// bold and italic are this function's own copies. A PostScript name can switch them on, and the
// later steps then search in the style the name carries.
FaceChoice ChooseFace(FontLibrary& library, const FontList& list, const std::string& requested, bool bold, bool italic) {
    FaceChoice choice;
    // SimSun by its Chinese name, in GB2312 as Windows passes it or in UTF-8.
    const bool simSun = requested == "\xCB\xCE\xCC\xE5" || requested == "\xE5\xAE\x8B\xE4\xBD\x93";
    std::string name = simSun ? "simhei" : requested;
    // An empty name would be found inside each list entry, so it has to be replaced before the
    // lookup.
    if (name.empty()) name = "Arial";
    choice.lookupName = name;
    std::string file = FindFontEntry(list, name, bold, italic);
    if (file.empty()) {
        // A PostScript-style name: the family and style it stands for.
        if (const auto face = SplitPostScriptName(name)) {
            const bool b = bold || face->bold, i = italic || face->italic;
            std::string found = FindFontEntry(list, face->family, b, i);
            if (found.empty()) found = library.MetricCompatible(face->family, b, i);
            // Name and style change only together with a found file; otherwise the fallbacks below
            // still work from the request as it came.
            if (!found.empty()) {
                name = face->family;
                bold = b;
                italic = i;
                file = found;
            }
        }
    }
    if (file.empty()) {
        // Not installed under that name: a metric-compatible face fontconfig substitutes
        // (Liberation Sans for Arial...) keeps the page's metrics; otherwise Arial's.
        file = library.MetricCompatible(name, bold, italic);
        if (file.empty() && name != "Arial") {
            // Neither installed nor with a metric twin: fontconfig's best match stands in,
            // its glyphs fitted to the picture's advances when drawn.
            file = library.BestMatch(name, bold, italic);
            choice.standIn = !file.empty();
        }
        if (file.empty()) {
            choice.standIn = name != "Arial";
            name = "Arial";
            choice.lookupName = name;
            file = FindFontEntry(list, "Arial", bold, italic);
            if (file.empty()) file = library.MetricCompatible("Arial", bold, italic);
        }
    }
    const std::string saved = name;
    if (bold) name += " Bold";
    if (italic) name += " Italic";
    choice.lookupName = name;
    // Looks again under the styled name, its words in the order StyleWords writes them. For
    // "Arial-BoldMT", name is now "Arial" and bold is set, so "Arial Bold" is looked up. If the
    // list has it, face takes that name; if not, face goes back to "Arial" while lookupName keeps
    // "Arial Bold".
    const std::string styled = FindFontEntry(list, name, bold, italic);
    if (styled.empty())
        name = saved;
    else
        file = styled;
    // After a fontconfig substitute, face still holds the name that was looked up, while file
    // belongs to the substitute.
    choice.face = name;
    choice.file = file;
    return choice;
}

// The library's state: its own fontconfig configuration (nothing of it is shared with
// other libraries or the process), the list, and the answers so far.
struct FontLibrary::Impl {
    FcConfig* config = nullptr;
    FontList list;
    std::mutex mutex;  // fontconfig's lookups and the caches below
    std::map<std::tuple<std::string, bool, bool, bool>, std::string> matches;
    std::map<std::pair<char32_t, std::string>, std::string> covering;
    std::map<std::string, FcCharSet*> charsets;  // by file; null for a file fontconfig cannot read

    ~Impl() {
        for (auto& [file, charset] : charsets)
            if (charset != nullptr) FcCharSetDestroy(charset);
        if (config != nullptr) FcConfigDestroy(config);
    }

    // Serves both MetricCompatible and BestMatch. The flag is part of the key because one family
    // can have a best match and yet no metric-compatible face.
    std::string Match(const std::string& family, bool bold, bool italic, bool metricCompatibleOnly) {
        if (family.empty()) return {};
        std::lock_guard lock(mutex);
        // A match costs fontconfig a walk over every installed face: each answer is kept.
        const auto key = std::make_tuple(family, bold, italic, metricCompatibleOnly);
        if (auto it = matches.find(key); it != matches.end()) return it->second;
        // An empty answer is kept as well, so a family without a match is not searched for again.
        // The reference holds because map entries do not move and the mutex stays locked.
        std::string& answer = matches[key];
        answer = MatchFont(config, family, bold, italic, metricCompatibleOnly);
        return answer;
    }
};

FontLibrary::FontLibrary() : impl_(std::make_unique<Impl>()) {
    // The list is filled here and not changed later, which is why list() can hand it out without
    // the lock. It stays empty when the configuration cannot be loaded.
    impl_->config = FcInitLoadConfigAndFonts();
    if (impl_->config != nullptr) impl_->list = ListFonts(impl_->config);
}

FontLibrary::~FontLibrary() = default;

const FontList& FontLibrary::list() const { return impl_->list; }

std::string FontLibrary::MetricCompatible(const std::string& family, bool bold, bool italic) {
    return impl_->Match(family, bold, italic, true);
}

std::string FontLibrary::BestMatch(const std::string& family, bool bold, bool italic) {
    return impl_->Match(family, bold, italic, false);
}

std::string FontLibrary::Covering(char32_t character, const std::string& preferredFamily) {
    std::lock_guard lock(impl_->mutex);
    const auto key = std::make_pair(character, preferredFamily);
    if (auto it = impl_->covering.find(key); it != impl_->covering.end()) return it->second;
    std::string& answer = impl_->covering[key];
    answer = MatchCovering(impl_->config, character, preferredFamily);
    return answer;
}

// Only the file's first face is queried (index 0), so for a collection the answer speaks for that
// face alone.
bool FontLibrary::Covers(const std::string& file, char32_t character) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->charsets.find(file);
    if (it == impl_->charsets.end()) {
        int count = 0;
        FcPattern* query = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
        FcCharSet* charset = nullptr;
        if (query != nullptr) {
            FcCharSet* found = nullptr;
            // The found set belongs to the query and goes with it, so the cache needs a reference
            // of its own, which ~Impl gives back.
            if (FcPatternGetCharSet(query, FC_CHARSET, 0, &found) == FcResultMatch) charset = FcCharSetCopy(found);
            FcPatternDestroy(query);
        }
        // A null is stored too, which spares a second query of the same file; the test below then
        // answers false.
        it = impl_->charsets.emplace(file, charset).first;
    }
    return it->second != nullptr && FcCharSetHasChar(it->second, character);
}

FaceIdentity IdentifyFontFile(const std::string& file) {
    FaceIdentity identity;
    int count = 0;
    FcPattern* query = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
    if (query == nullptr) return identity;
    identity.family = GetString(query, FC_FAMILY);
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(query, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(query, FC_SLANT, 0, &slant);
    // The same thresholds as in StyleWords, so a face called "Bold" or "Italic" in the list is
    // identified that way here too.
    identity.bold = weight >= FC_WEIGHT_BOLD;
    identity.italic = slant != FC_SLANT_ROMAN;
    FcPatternDestroy(query);
    return identity;
}

std::vector<FontListEntry> DescribeFontFile(const std::string& file) {
    std::vector<FontListEntry> entries;
    int count = 0;
    // The number of faces is known only after the first query, so max lets the loop start while
    // count is still 0. For a collection of three faces the first query sets count to 3, and
    // indexes 1 and 2 follow.
    for (int index = 0; index < std::max(count, 1); ++index) {
        FcPattern* query = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), index, nullptr, &count);
        if (query == nullptr) break;
        const std::string family = GetString(query, FC_FAMILY);
        if (!family.empty()) {
            const std::string style = StyleWords(query, family);
            entries.push_back(FontListEntry{family + (style.empty() ? "" : " " + style) + " " + FormatOf(file), file});
        }
        FcPatternDestroy(query);
    }
    return entries;
}

FontList MergedFontList(const std::vector<FontListEntry>& first, const FontList& list) {
    std::map<std::string, std::string> entries;  // sorted, one per name: the first given wins
    for (const FontListEntry& entry : first) entries.emplace(entry.name, entry.file);
    // Goes only as far as the shorter vector, so a name without a file is left out.
    for (std::size_t i = 0; i < list.fontNames.size() && i < list.fontFiles.size(); ++i)
        entries.emplace(list.fontNames[i], list.fontFiles[i]);
    FontList merged;
    for (const auto& [name, file] : entries) {
        merged.fontNames.push_back(name);
        merged.fontFiles.push_back(file);
    }
    return merged;
}

}  // namespace vantrel
