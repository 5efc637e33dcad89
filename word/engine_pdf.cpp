/*
 * Reads a PDF through poppler, turns pages into metafiles, and lifts links, notes and outline
 * headings out as plain data. CapturePage replays a page into RecordingOutputDev, whose callbacks
 * become MetafileRecorder calls; characters gather into a run that is flushed before anything else
 * is recorded, so the drawing order holds. Font lookups, font programs and the outline are kept in
 * Impl for the whole document, while the limits on records and pixels count per captured page.
 * Positions handed out are in points from the top left of the crop box, y down, whereas PDF's y
 * goes up. Page indexes are 0-based here and 1-based in poppler.
 */
#include "engine_pdf.h"

#include "emf_drawing_records.h"
#include "font_program.h"
#include "metafile_recorder.h"
#include "resource_limits.h"
#include "unicode.h"
#include "warnings.h"

#include <poppler/Annot.h>
#include <poppler/Catalog.h>
#include <poppler/Error.h>
#include <poppler/GfxFont.h>
#include <poppler/GfxState.h>
#include <poppler/GlobalParams.h>
#include <poppler/Link.h>
#include <poppler/Outline.h>
#include <poppler/OutputDev.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>
#include <poppler/Stream.h>
#include <poppler/UTF.h>
#include <poppler/fofi/FoFiTrueType.h>
#include <poppler/goo/GooString.h>
#include <poppler/goo/gmem.h>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace {

// poppler needs its global parameters once per process; its error messages about the
// files it reads are not ours to print.
void InitPoppler() {
    // Both constructors come through here. A second run would replace globalParams, destroying the
    // object that documents already open are using; call_once also makes a concurrent caller wait
    // until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback([](ErrorCategory, Goffset, const char*) {});
    });
}

// COLORREF keeps red in its low byte: red 0x12, green 0x34 and blue 0x56 give 0x563412.
COLORREF Rgb(const GfxRGB& c) {
    return COLORREF(colToByte(c.r)) | (COLORREF(colToByte(c.g)) << 8) | (COLORREF(colToByte(c.b)) << 16);
}

// Code points go through UTF-16 to UTF-8. Lone surrogates and values above 0x10FFFF are dropped,
// so the result can be empty even when length is not 0.
std::string Utf8FromUnicode(const Unicode* u, int length) {
    std::u16string text;
    for (int i = 0; i < length; ++i) {
        const Unicode c = u[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
            // 0x200, give 0xDE00.
            text += char16_t(0xD800 + ((c - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c < 0xD800 || (c >= 0xE000 && c < 0x10000)) {
            text += char16_t(c);
        }
    }
    return Utf16ToUtf8(text);
}

// Word's bullets from the Symbol and Wingdings fonts reach the engine's PDF as their
// private-use codes (U+F0B7 and so on), which no installed face draws: the characters
// they show.
char16_t BulletCharacter(char16_t c) {
    // One unit in and one unit out, so callers can rewrite a string in place without upsetting its
    // length. Private-use codes not listed come back unchanged.
    switch (c) {
        case 0xF0B7: return 0x2022;  // Symbol bullet
        case 0xF02D: return 0x2212;  // Symbol minus
        case 0xF0A7: return 0x25AA;  // Wingdings small square
        case 0xF0D8: return 0x27A2;  // Wingdings arrowhead
        case 0xF076: return 0x2756;  // Wingdings diamond of four
        case 0xF0FC: return 0x2713;  // Wingdings check mark
        case 0xF071: return 0x2751;  // Wingdings shadowed box
        case 0xF06E: return 0x25A0;  // Wingdings black square
        case 0xF06C: return 0x25CF;  // Wingdings black circle
        case 0xF0A8: return 0x25FB;  // Wingdings white square
        default: return c;
    }
}

struct FaceName {
    std::string family;
    bool bold = false, italic = false;
};

// A font's family and style as installed, from the PostScript name in the PDF.
class FaceNames {
public:
    // The cache key leaves out the subset tag, so two subsets of one face (ABCDEF+Name and
    // GHIJKL+Name) share an entry and fontconfig is asked once for both.
    FaceName Lookup(const GfxFont& font) {
        const std::string postscript = font.getNameWithoutSubsetTag();
        auto found = cache_.find(postscript);
        if (found != cache_.end()) return found->second;
        FaceName face;
        // The PDF's own idea of the style, which stands only when fontconfig lists no face of this
        // name.
        face.bold = font.isBold() || font.getWeight() >= GfxFont::W700;
        face.italic = font.isItalic();
        bool installed = false;
        if (!postscript.empty()) {
            FcPattern* pattern = FcPatternCreate();
            // FcFontList returns faces that match the pattern and, unlike FcFontMatch, never puts
            // a similar one in their place, so an empty list means the face is not installed.
            FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postscript.c_str()));
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
            FcFontSet* set = FcFontList(nullptr, pattern, objects);
            if (set != nullptr && set->nfont > 0) {
                FcChar8* family = nullptr;
                // Values that stay when the listed face states no weight or slant.
                int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
                if (FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch) {
                    // The string belongs to the font set, so it is copied before FcFontSetDestroy.
                    face.family = reinterpret_cast<const char*>(family);
                    installed = true;
                }
                FcPatternGetInteger(set->fonts[0], FC_WEIGHT, 0, &weight);
                FcPatternGetInteger(set->fonts[0], FC_SLANT, 0, &slant);
                // The installed face overrides the PDF's flags. A semibold face (180) lies below
                // FC_WEIGHT_BOLD (200) and counts as regular; an oblique one counts as italic.
                face.bold = weight >= FC_WEIGHT_BOLD;
                face.italic = slant != FC_SLANT_ROMAN;
            }
            if (set != nullptr) FcFontSetDestroy(set);
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
        }
        if (!installed) {
            // Not installed here: the PostScript name itself, which the renderer resolves
            // through fontconfig as well as it can.
            const GooString* family = font.getFamily();
            face.family = family != nullptr && family->getLength() > 0 ? family->toStr() : postscript;
            // With neither a family nor a PostScript name to go by, a fixed family keeps the
            // pictures from naming an empty one.
            if (face.family.empty()) face.family = "Liberation Serif";
        }
        cache_.emplace(postscript, face);
        return face;
    }

private:
    std::map<std::string, FaceName> cache_;
};

// A font program of the engine's PDF carried into the pictures: the subset the engine made
// of a face, the glyph each code draws, and the text each glyph reads back as.
struct CarriedFont {
    bool usable = false;
    std::string name;                  // the face name the pictures give it
    std::vector<std::uint8_t> program;
    bool cid = false;                  // codes are CIDs (a Type 0 font); else one byte each
    std::vector<int> codeToGlyph;      // by code, or by CID (empty: the CID is the glyph)
    // A glyph number at or above this is outside the program; drawChar then falls back to drawing
    // characters.
    std::uint32_t glyphCount = 0;
    // Glyph 0, the missing glyph, has no entry. Where several codes draw one glyph, the first code
    // to add a text wins, since emplace does not overwrite.
    std::map<std::uint32_t, std::u16string> texts;  // glyph: what it reads back as
};

// The engine's fonts, each looked at once per document: an embedded TrueType program
// (the engine embeds every face it lays out with as one) is carried; a font that is not
// embedded, a Type 3 font or a program that cannot be read is not, and is reported.
class CarriedFonts {
public:
    const CarriedFont& Of(GfxFont& font, XRef* xref, WarningSink* warnings, const std::string& source) {
        const Ref id = *font.getID();
        auto known = fonts_.find({id.num, id.gen});
        if (known != fonts_.end()) return known->second;
        // The entry is made before the program is read, so a font that fails is remembered as
        // unusable, and is neither read nor reported again on later pages.
        CarriedFont& carried = fonts_[{id.num, id.gen}];
        // The size already counts the entry just made: 10000 fonts are read, and the next stays
        // unusable, so its text is drawn as characters in a named face.
        if (fonts_.size() > kMaxFonts) return carried;  // past any real document: today's route
        Read(font, xref, carried);
        if (!carried.usable && warnings != nullptr)
            warnings->Warn(WarningKind::FontReplaced, source, font.getNameWithoutSubsetTag());
        return carried;
    }

private:
    static constexpr std::size_t kMaxFonts = 10000;

    // Fills carried step by step and returns at the first thing it cannot use. usable is set last,
    // so a half-filled entry never counts as carried.
    static void Read(GfxFont& font, XRef* xref, CarriedFont& carried) {
        const GfxFontType type = font.getType();
        const bool trueType = type == fontTrueType || type == fontTrueTypeOT;
        const bool cidTrueType = type == fontCIDType2 || type == fontCIDType2OT;
        Ref embedded;
        if ((!trueType && !cidTrueType) || xref == nullptr || !font.getEmbeddedFontID(&embedded)) return;
        std::optional<std::vector<unsigned char>> bytes = font.readEmbFontFile(xref);
        // The limit is 64 MiB for one program.
        if (!bytes || bytes->empty() || bytes->size() > (std::size_t(64) << 20)) return;
        // The parser gets a copy, because the bytes are needed again below for the code map, the
        // name and the carried program.
        std::unique_ptr<FontProgram> program = FontProgram::Read(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
        if (!program) return;
        carried.glyphCount = program->glyphCount();
        // What a code reads back as, and what it selects (its CID in a Type 0 font), as the
        // font's own decoding gives them.
        auto decode = [&font](const char* bytes, int length, CharCode& selected) {
            const Unicode* u = nullptr;
            int uLength = 0;
            double dx = 0, dy = 0, ox = 0, oy = 0;
            // If the font consumed another number of bytes than it was given, it read a different
            // code, so the text does not belong to this one.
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
            // The map has an entry for each of the 256 one-byte codes. It is copied and then
            // released with gfree, as it came from poppler's allocator.
            carried.codeToGlyph.assign(map, map + 256);
            gfree(map);
            for (int code = 0; code < 256; ++code) {
                const int glyph = carried.codeToGlyph[std::size_t(code)];
                const char byte = static_cast<char>(code);
                CharCode selected = 0;
                // Glyph 0 is what a font shows for a code it lacks, so it gets no text: otherwise
                // every unmapped code would compete to name it.
                if (glyph > 0 && std::uint32_t(glyph) < carried.glyphCount)
                    carried.texts.emplace(std::uint32_t(glyph), decode(&byte, 1, selected));
            }
        } else {
            auto& cidFont = static_cast<GfxCIDFont&>(font);
            carried.cid = true;
            const int* map = cidFont.getCIDToGID();
            // Two-byte codes select CIDs below 0x10000, so table entries past that are not kept.
            const unsigned length = std::min(cidFont.getCIDToGIDLen(), 0x10000u);
            if (map != nullptr) carried.codeToGlyph.assign(map, map + length);
            // Every two-byte code (the form the engine's Type 0 fonts take): its CID, the
            // CID's glyph, and the code's text.
            for (unsigned code = 0; code < 0x10000; ++code) {
                // High byte first: code 0x0141 is passed as the bytes 01 41.
                const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                CharCode cid = 0;
                std::u16string text = decode(pair, 2, cid);
                // Without a map CID 65 is glyph 65. With a map of 50 entries CID 65 lies past the
                // end and gives 0, which the next line skips.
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
        // The program's length in hex follows the hash, so programs of different length get
        // different names even if their hashes agree. A program of 4096 bytes has a name ending in
        // "-1000". The longest name here is well within 40 characters.
        std::snprintf(name, sizeof name, "vf-%016llx-%zx", static_cast<unsigned long long>(hash), bytes->size());
        carried.name = name;
        carried.program.assign(bytes->begin(), bytes->end());
        carried.usable = true;
    }

    // Keyed by object number and generation. Of hands out references into this map, which stay
    // valid while later fonts are added because std::map does not move its nodes.
    std::map<std::pair<int, int>, CarriedFont> fonts_;
};

// Records what poppler draws into a metafile.
class RecordingOutputDev : public OutputDev {
public:
    // One device serves one picture: the limits and the set of embedded programs start from
    // nothing. The recorder and the two caches are held by reference and must outlive it; the
    // caches are shared with the document's other pages.
    RecordingOutputDev(MetafileRecorder& recorder, FaceNames& faces, CarriedFonts& carried, XRef* xref,
                       WarningSink* warnings, std::string source)
        : recorder_(recorder), faces_(faces), carried_(carried), xref_(xref), warnings_(warnings),
          source_(std::move(source)) {}

    // Makes poppler's device space run downwards, so transformed points need no flipping. It is
    // also why drawChar negates the y part when it works out angles.
    bool upsideDown() override { return true; }
    bool useDrawChar() override { return true; }
    // Type 3 glyph procedures are not run as drawing; such text arrives at drawChar like any
    // other.
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return true; }

    // Writes the run still pending and closes the spans the page left open, so that the recorder
    // gets an end for each span it began.
    void endPage() override {
        FlushText();
        for (; actualTexts_ > 0; --actualTexts_) recorder_.EndActualText();
    }

    // A cluster the engine laid out for a run of characters (an Indic syllable whose vowel
    // sign comes first, a ligature): what it reads back as comes with it.
    void beginActualText(GfxState*, const GooString* text) override {
        // Without this the text before the span would be recorded inside it.
        FlushText();
        if (text == nullptr || actualTexts_ >= kMaxSavedStates || Full()) return;
        Unicode* ucs4 = nullptr;
        const int length = TextStringToUCS4(text->toStr(), &ucs4);
        // A code point can take two UTF-16 units, so half of kMaxActualText code points make at
        // most kMaxActualText units.
        const std::string utf8 = Utf8FromUnicode(ucs4, std::min(length, int(emr::kMaxActualText / 2)));
        gfree(ucs4);
        recorder_.BeginActualText(Utf8ToUtf16(utf8));
        ++actualTexts_;
    }
    void endActualText(GfxState*) override {
        FlushText();
        // An end with no counted begin is dropped, so the recorder never gets more ends than
        // begins.
        if (actualTexts_ == 0) return;
        recorder_.EndActualText();
        --actualTexts_;
    }

    // A page with more drawing than a picture may hold stops there.
    bool Full() {
        // full_ stays set, so the warning comes once per picture. Saving, restoring and clipping
        // do not ask Full, which keeps SaveDC and RestoreDC paired after the drawing has stopped.
        if (full_) return true;
        if (recorder_.recordCount() < kMaxPictureRecords) return false;
        full_ = true;
        if (warnings_ != nullptr) warnings_->Warn(WarningKind::LimitReached, source_);
        return true;
    }

    void saveState(GfxState*) override {
        // The pending run was drawn before the save, so it is recorded ahead of SaveDC.
        FlushText();
        recorder_.SaveDC();
    }
    void restoreState(GfxState*) override {
        // The run belongs to the state being left: written after RestoreDC, it would fall under
        // the outer clip.
        FlushText();
        recorder_.RestoreDC();
    }

    void stroke(GfxState* state) override {
        // Tested before the flush, so an invisible stroke does not cut a line of text into two
        // runs.
        if (state->getStrokeOpacity() <= 0.0 || Full()) return;
        FlushText();
        // False means an empty path and nothing recorded, so there is nothing for StrokePath to
        // use.
        if (!RecordPath(state)) return;
        GfxRGB rgb;
        state->getStrokeRGB(&rgb);
        RecorderPen pen;
        pen.color = Rgb(rgb);
        // This width already has the CTM applied. The dash lengths are still in user space and are
        // scaled below.
        pen.width = state->getTransformedLineWidth();
        pen.cap = state->getLineCap();
        pen.join = state->getLineJoin();
        pen.miterLimit = state->getMiterLimit();
        double start = 0;
        const std::vector<double>& dashes = state->getLineDash(&start);
        const double scale = LengthScale(state);
        bool visible = false;
        for (double d : dashes) {
            pen.dashes.push_back(d * scale);
            visible = visible || d > 0;
        }
        // Dashes [3 2] are left alone. [2 1 3] becomes 2 1 3 2 1 3. An empty array, or one of
        // zeros only, is cleared, which makes the line solid.
        if (!visible || pen.dashes.size() % 2 != 0) {
            if (pen.dashes.size() % 2 != 0 && visible) {
                // An odd dash array repeats itself once to pair every on with an off.
                const std::vector<double> once = pen.dashes;
                // The copy is needed: insert may not take its range from the vector it is growing.
                pen.dashes.insert(pen.dashes.end(), once.begin(), once.end());
            } else {
                pen.dashes.clear();
            }
        }
        recorder_.StrokePath(pen);
    }
    void fill(GfxState* state) override { Fill(state, false); }
    void eoFill(GfxState* state) override { Fill(state, true); }

    void clip(GfxState* state) override { Clip(state, false); }
    void eoClip(GfxState* state) override { Clip(state, true); }

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                  CharCode code, int, const Unicode* u, int uLen) override {
        // The low two bits hold how text is painted. Mode 3 (invisible) and mode 7 (clip only, 7 &
        // 3 = 3) both give 3, paint nothing and are left out.
        const int render = state->getRender() & 3;
        if (render == 3 || state->getFont() == nullptr || Full()) return;  // invisible or clip-only text
        if (state->getFillOpacity() <= 0.0) return;
        // The glyph's axes on the page.
        const double* tm = state->getTextMat();
        const double* ctm = state->getCTM();
        const double size = state->getFontSize();
        const double hs = state->getHorizScaling();
        // The vectors xv and yv are one em along the baseline and one em up, in page space: font
        // size, text matrix and CTM multiplied, with horizontal scaling in xv alone. Size 12 with
        // an identity text matrix and a CTM that only flips y gives xv = (12, 0) and yv = (0,
        // -12).
        const double xvx = size * hs * (tm[0] * ctm[0] + tm[1] * ctm[2]);
        const double xvy = size * hs * (tm[0] * ctm[1] + tm[1] * ctm[3]);
        const double yvx = size * (tm[2] * ctm[0] + tm[3] * ctm[2]);
        const double yvy = size * (tm[2] * ctm[1] + tm[3] * ctm[3]);
        // The size is measured on the upright axis, so horizontal scaling does not change it; that
        // goes into widthScale.
        const double em = std::hypot(yvx, yvy);
        // Written as negations so that a NaN from a broken matrix is refused too. em is a divisor
        // below and must not be zero.
        if (!(em > 0.01) || !(em < 10000)) return;
        RecorderFont font;
        const FaceName face = faces_.Lookup(*state->getFont());
        font.family = face.family;
        font.bold = face.bold;
        font.italic = face.italic;
        // The engine's own glyph, when its program comes along: drawn exactly as laid out.
        const CarriedFont& carried = carried_.Of(*state->getFont(), xref_, warnings_, source_);
        // 0 means no glyph of the engine's: the font is not carried, the code has no entry, or the
        // glyph lies outside the program. The characters are then drawn in the named face.
        std::uint32_t glyph = 0;
        if (carried.usable) {
            if (carried.cid)
                glyph = carried.codeToGlyph.empty() ? code : code < carried.codeToGlyph.size() ? carried.codeToGlyph[code] : 0;
            else if (code < carried.codeToGlyph.size())
                glyph = std::uint32_t(std::max(carried.codeToGlyph[code], 0));
            // A negative entry of a CID map has become a huge unsigned number and is refused here
            // along with those past the end. The run stores 16-bit glyph numbers, hence the second
            // test.
            if (glyph >= carried.glyphCount || glyph > 0xFFFF) glyph = 0;
        }
        const bool byGlyph = glyph != 0;
        if (byGlyph) {
            font.family = carried.name;
            // The carried name stands for one exact program, bold or italic as it is, so the style
            // flags have nothing left to choose.
            font.bold = font.italic = false;
        }
        font.size = em;
        // Counter-clockwise degrees. Page y runs down, so text climbing the page has xv = (0, -12)
        // and atan2(12, 0) gives 90.
        font.angle = std::atan2(-xvy, xvx) * 180.0 / M_PI;
        // Angle and widthScale are compared exactly when runs are joined; rounding both keeps
        // arithmetic noise from splitting a line of text.
        font.angle = std::round(font.angle * 10.0) / 10.0;
        // Size 10 at 80 percent horizontal scaling has an xv of length 8, which gives 0.8.
        font.widthScale = std::round(std::hypot(xvx, xvy) / em * 100.0) / 100.0;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        const COLORREF color = Rgb(rgb);
        double gx = 0, gy = 0;
        state->transform(x - originX, y - originY, &gx, &gy);
        double adx = 0, ady = 0;
        state->transformDelta(dx, dy, &adx, &ady);

        const double angle = font.angle * M_PI / 180.0;
        // A unit vector along the baseline. The sine is negated because y runs down: at 90 degrees
        // it is (0, -1), up the page.
        const double ux = std::cos(angle), uy = -std::sin(angle);  // along the baseline, page space
        // A run is recorded with one font, size, angle, width and colour, so a glyph may join it
        // only if all of these agree and it is of the same kind, glyph number or character.
        bool continues = run_.active && run_.byGlyph == byGlyph && run_.font.family == font.family && run_.font.bold == font.bold &&
                         run_.font.italic == font.italic && std::fabs(run_.font.size - font.size) < 0.01 &&
                         run_.font.angle == font.angle && run_.font.widthScale == font.widthScale && run_.color == color;
        if (continues) {
            const double ex = gx - run_.origin.x, ey = gy - run_.origin.y;
            // The new glyph's offset from the run's origin, split into its part on the baseline
            // and its distance from it. A run that began at (100, 200) at angle 0 sees a glyph at
            // (130, 200) as along 30, across 0.
            const double along = ex * ux + ey * uy;
            const double across = -ex * uy + ey * ux;
            // The same baseline, and not behind the previous glyph.
            continues = std::fabs(across) < 0.05 && along >= run_.length - 0.05 && along < run_.length + 4 * em &&
                        run_.text.size() + run_.glyphs.size() < 2000;
            if (continues) {
                // Kerning and spacing go into the previous advance, so that the advances still add
                // up to the pen position. With length 30 and the next glyph at 32.5, the last
                // advance grows by 2.5.
                if (!run_.advances.empty()) run_.advances.back() += along - run_.length;
                run_.length = along;
            }
        }
        if (!continues) {
            FlushText();
            if (byGlyph && embedded_.insert(carried.name).second) {
                RecorderFont standIn;
                standIn.family = face.family;
                standIn.bold = face.bold;
                standIn.italic = face.italic;
                recorder_.EmbedFontProgram(carried.name, standIn, carried.program, carried.texts);
            }
            run_.active = true;
            run_.byGlyph = byGlyph;
            run_.font = font;
            run_.color = color;
            run_.origin = {gx, gy};
            run_.length = 0;
        }
        // Projected on the same rounded baseline as along, so that the next glyph's position can
        // be compared with the length built up here.
        const double advance = adx * ux + ady * uy;
        if (byGlyph) {
            run_.glyphs.push_back(static_cast<std::uint16_t>(glyph));
            run_.advances.push_back(advance);
            run_.length += advance;
            return;
        }
        std::u16string chars = Utf8ToUtf16(Utf8FromUnicode(u, uLen));
        if (chars.empty()) chars.assign(1, u' ');  // a glyph without text still takes its place
        for (char16_t& c : chars) c = BulletCharacter(c);
        // A ligature's advance is shared by its characters, so each keeps a place of its own.
        for (std::size_t i = 0; i < chars.size(); ++i) {
            run_.text += chars[i];
            // An fi ligature with an advance of 11 adds two entries of 5.5. A character outside
            // the basic plane shares its advance between its two surrogates, so text and advances
            // keep one entry per UTF-16 unit.
            run_.advances.push_back(advance / double(chars.size()));
        }
        run_.length += advance;
    }

    // A stencil of one-bit samples painted in the fill colour: each pixel gets the same colour,
    // and only its alpha says whether it shows.
    void drawImageMask(GfxState* state, Object*, Stream* str, int width, int height, bool invert, bool, bool) override {
        FlushText();
        // Comes before the allocation, which is sized by the numbers in the PDF.
        if (!Affordable(width, height)) return;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        const COLORREF c = Rgb(rgb);
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        ImageStream image(str, width, 1, 1);
        image.reset();
        for (int y = 0; y < height; ++y) {
            const unsigned char* line = image.getLine();
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                // Pixels are stored blue, green, red, alpha, the reverse of COLORREF, whose top
                // colour byte is blue.
                p[0] = std::uint8_t(c >> 16);
                p[1] = std::uint8_t(c >> 8);
                p[2] = std::uint8_t(c);
                // Sample 0 paints and sample 1 leaves the page alone; invert swaps the two. A row
                // that cannot be read is transparent.
                p[3] = line != nullptr && ((line[x] ^ (invert ? 1 : 0)) == 0) ? 255 : 0;
            }
        }
        image.close();
        Draw(state, width, height, pixels, true);
    }

    void drawImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool,
                   const int* maskColors, bool) override {
        FlushText();
        // A colour key is tested against decoded samples, so a picture that has one cannot be
        // passed on compressed. PassJpeg may have read part of the stream before refusing;
        // ReadColours resets it before decoding.
        if (maskColors == nullptr && PassJpeg(state, str, width, height, colorMap)) return;
        std::vector<std::uint8_t> pixels;
        if (!ReadColours(str, width, height, colorMap, maskColors, pixels)) return;
        Draw(state, width, height, pixels, maskColors != nullptr, str, colorMap);
    }

    void drawMaskedImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool,
                         Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert, bool) override {
        FlushText();
        // Only the mask's size is tested here. The picture may have another size, which PassJpeg
        // and ReadColours test themselves.
        if (!Affordable(maskWidth, maskHeight)) return;
        std::vector<std::uint8_t> alpha(std::size_t(maskWidth) * maskHeight);
        ImageStream mask(maskStr, maskWidth, 1, 1);
        mask.reset();
        for (int y = 0; y < maskHeight; ++y) {
            const unsigned char* line = mask.getLine();
            for (int x = 0; x < maskWidth; ++x)
                alpha[std::size_t(y) * maskWidth + x] = line != nullptr && ((line[x] ^ (maskInvert ? 1 : 0)) == 0) ? 255 : 0;
        }
        mask.close();
        if (PassJpeg(state, str, width, height, colorMap, alpha, maskWidth, maskHeight)) return;
        std::vector<std::uint8_t> pixels;
        if (!ReadColours(str, width, height, colorMap, nullptr, pixels)) return;
        // The mask is fitted to the picture, not the picture to the mask, so a finer mask loses
        // detail.
        ApplyAlpha(pixels, width, height, alpha, maskWidth, maskHeight);
        Draw(state, width, height, pixels, true, str, colorMap);
    }

    void drawSoftMaskedImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                             bool, Stream* maskStr, int maskWidth, int maskHeight, GfxImageColorMap* maskColorMap,
                             bool) override {
        FlushText();
        if (!Affordable(maskWidth, maskHeight) || maskColorMap == nullptr) return;
        std::vector<std::uint8_t> alpha(std::size_t(maskWidth) * maskHeight);
        ImageStream mask(maskStr, maskWidth, maskColorMap->getNumPixelComps(), maskColorMap->getBits());
        mask.reset();
        for (int y = 0; y < maskHeight; ++y) {
            unsigned char* line = mask.getLine();
            // Rows not reached keep the alpha of 0 the vector was made with, so that part of the
            // picture is transparent.
            if (line == nullptr) break;
            // The mask's own colour map turns samples of its bit depth and decode range into 0 to
            // 255, used directly as alpha.
            maskColorMap->getGrayLine(line, &alpha[std::size_t(y) * maskWidth], maskWidth);
        }
        mask.close();
        if (PassJpeg(state, str, width, height, colorMap, alpha, maskWidth, maskHeight)) return;
        std::vector<std::uint8_t> pixels;
        if (!ReadColours(str, width, height, colorMap, nullptr, pixels)) return;
        ApplyAlpha(pixels, width, height, alpha, maskWidth, maskHeight);
        Draw(state, width, height, pixels, true, str, colorMap);
    }

private:
    // Characters waiting to be recorded as one piece. byGlyph says which of glyphs and text is
    // filled, the other being empty; advances has one entry for each of their units and adds up to
    // length.
    struct TextRun {
        bool active = false;
        RecorderFont font;
        COLORREF color = 0;
        RecorderPoint origin;
        double length = 0;  // from the origin to the current pen position, along the baseline
        bool byGlyph = false;  // the engine's glyphs (glyphs), or characters (text)
        std::u16string text;
        std::vector<std::uint16_t> glyphs;
        std::vector<double> advances;
    };

    // Records the pending run, if there is one, and empties it; calling it again does nothing.
    // Whatever records something other than text calls it first, or the text would land on top of
    // drawing that came after it.
    void FlushText() {
        if (run_.active && !run_.text.empty()) recorder_.Text(run_.font, run_.origin, run_.text, run_.advances, run_.color);
        if (run_.active && !run_.glyphs.empty())
            recorder_.Glyphs(run_.font, run_.origin, run_.glyphs, run_.advances, run_.color);
        run_ = TextRun{};
    }

    // The square root of the area scale, a mean where the axes differ: scales of 2 and 8 give 4.
    static double LengthScale(GfxState* state) {
        const double* m = state->getCTM();
        return std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
    }

    // Records the current path in page space, and returns false with nothing recorded if it has no
    // subpaths. After true the caller must use the path with StrokePath, FillPath or ClipToPath.
    bool RecordPath(GfxState* state) {
        const GfxPath* path = state->getPath();
        if (path == nullptr || path->getNumSubpaths() == 0) return false;
        recorder_.BeginPath();
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            const GfxSubpath* sub = path->getSubpath(i);
            const int n = sub->getNumPoints();
            if (n <= 0) continue;
            auto at = [&](int k) {
                RecorderPoint p;
                state->transform(sub->getX(k), sub->getY(k), &p.x, &p.y);
                return p;
            };
            recorder_.MoveTo(at(0));
            for (int k = 1; k < n;) {
                // A curve takes three points, two controls and an end; a curve flag with fewer
                // than three left is drawn as lines. Five points with the curve flag at 2 give
                // LineTo(1), then BezierTo(2, 3, 4).
                if (sub->getCurve(k) && k + 2 < n) {
                    recorder_.BezierTo(at(k), at(k + 1), at(k + 2));
                    k += 3;
                } else {
                    recorder_.LineTo(at(k));
                    ++k;
                }
            }
            // Closing the figure joins its last line to its first, where two ends that merely meet
            // would get caps.
            if (sub->isClosed()) recorder_.CloseFigure();
        }
        recorder_.EndPath();
        return true;
    }

    void Fill(GfxState* state, bool evenOdd) {
        if (state->getFillOpacity() <= 0.0 || Full()) return;
        FlushText();
        if (!RecordPath(state)) return;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        recorder_.FillPath(Rgb(rgb), evenOdd);
    }

    void Clip(GfxState* state, bool evenOdd) {
        // Text gathered so far was drawn before this clip took effect and must not be cut by it.
        FlushText();
        if (RecordPath(state)) recorder_.ClipToPath(evenOdd);
    }

    bool Affordable(int width, int height) {
        if (width <= 0 || height <= 0 || Full()) return false;
        // Multiplied in 64 bits: 70000 x 70000 is 4900000000, too much for 32. This limits one
        // bitmap; Draw limits the sum over the picture.
        if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels) {
            if (warnings_ != nullptr) warnings_->Warn(WarningKind::PictureDropped, source_);
            return false;
        }
        return true;
    }

    bool ReadColours(Stream* str, int width, int height, GfxImageColorMap* colorMap, const int* maskColors,
                     std::vector<std::uint8_t>& pixels) {
        if (!Affordable(width, height) || colorMap == nullptr || !colorMap->isOk()) return false;
        const int comps = colorMap->getNumPixelComps();
        // Starts as opaque white, so rows missing from a stream that ends early stay white.
        pixels.assign(std::size_t(width) * height * 4, 255);
        std::vector<unsigned int> rgb(static_cast<std::size_t>(width));
        ImageStream image(str, width, comps, colorMap->getBits());
        image.reset();
        for (int y = 0; y < height; ++y) {
            unsigned char* line = image.getLine();
            if (line == nullptr) break;
            colorMap->getRGBLine(line, rgb.data(), width);
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                // getRGBLine packs red, green and blue from high to low: 0x123456 is stored as 56
                // 34 12, blue first.
                p[0] = std::uint8_t(rgb[x]);
                p[1] = std::uint8_t(rgb[x] >> 8);
                p[2] = std::uint8_t(rgb[x] >> 16);
                if (maskColors != nullptr) {
                    // maskColors holds a lowest and a highest value per component, and a pixel is
                    // transparent only if every component is within its pair. With 250 to 255 for
                    // all three, (252, 251, 255) vanishes and (252, 251, 200) stays.
                    bool keyed = true;
                    for (int k = 0; k < comps && keyed; ++k) {
                        const int v = line[std::size_t(x) * comps + k];
                        keyed = v >= maskColors[2 * k] && v <= maskColors[2 * k + 1];
                    }
                    p[3] = keyed ? 0 : 255;
                }
            }
        }
        image.close();
        return true;
    }

    // A JPEG picture in gray or RGB reaches the page as it is: decoding it here would only
    // make the PDF larger. A mask (alpha of maskWidth x maskHeight, when given) goes with it,
    // scaled to the picture's pixels.
    bool PassJpeg(GfxState* state, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                  const std::vector<std::uint8_t>& alpha = {}, int maskWidth = 0, int maskHeight = 0) {
        // False means the caller should decode the picture itself; nothing has been recorded by
        // then.
        if (str->getKind() != strDCT || colorMap == nullptr || !Affordable(width, height)) return false;
        const GfxColorSpaceMode mode = colorMap->getColorSpace()->getMode();
        // Samples in other spaces, such as CMYK or Indexed, need conversion and so take the
        // decoding route.
        if (!(mode == csDeviceRGB || mode == csDeviceGray || mode == csCalRGB || mode == csCalGray)) return false;
        // A decode range other than 0 to 1 alters the colours, and the JPEG's bytes would not
        // carry that along.
        for (int i = 0; i < colorMap->getNumPixelComps(); ++i)
            if (colorMap->getDecodeLow(i) != 0.0 || colorMap->getDecodeHigh(i) != 1.0) return false;
        // The stream beneath the JPEG decoder: it yields the still compressed bytes, with any
        // outer filters already undone.
        Stream* raw = str->getNextStream();
        if (raw == nullptr) return false;
        raw->reset();
        std::vector<std::uint8_t> jpeg;
        for (int c; (c = raw->getChar()) != EOF;) {
            if (jpeg.size() >= kMaxMetafileBytes / 4) return false;
            jpeg.push_back(static_cast<std::uint8_t>(c));
        }
        // FF D8 is the marker that opens a JPEG file.
        if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
        // A passed JPEG adds to the sum that Draw tests against the picture's limit.
        pixelsUsed_ += std::uint64_t(width) * height;
        const double* m = state->getCTM();
        // A PDF image fills the unit square of user space, so the CTM alone gives its place, size
        // and turn.
        const double matrix[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
        if (alpha.empty()) {
            recorder_.ImageJpeg(width, height, jpeg, matrix);
            return true;
        }
        std::vector<std::uint8_t> scaled(std::size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            // Takes the nearest mask row at or before: a mask of 2 rows over a picture of 4 is
            // read as rows 0, 0, 1, 1. The result stays below maskHeight, and the 64-bit product
            // cannot overflow.
            const int my = int(std::int64_t(y) * maskHeight / height);
            for (int x = 0; x < width; ++x)
                scaled[std::size_t(y) * width + x] = alpha[std::size_t(my) * maskWidth + int(std::int64_t(x) * maskWidth / width)];
        }
        recorder_.ImageJpeg(width, height, jpeg, scaled, matrix);
        return true;
    }

    // A Flate-compressed picture of 8-bit grey or RGB without a predictor: its compressed
    // bytes go with the picture that follows, so that our PDF stores them as they are.
    void PassFlate(Stream* str, int width, int height, GfxImageColorMap* colorMap) {
        if (str->getKind() != strFlate || colorMap == nullptr || colorMap->getBits() != 8) return;
        const GfxColorSpaceMode mode = colorMap->getColorSpace()->getMode();
        const int components = colorMap->getNumPixelComps();
        // Only in these spaces are the stored samples already the final colours; anything else
        // needs the colour map.
        if (!((mode == csDeviceRGB && components == 3) || (mode == csDeviceGray && components == 1))) return;
        for (int i = 0; i < components; ++i)
            if (colorMap->getDecodeLow(i) != 0.0 || colorMap->getDecodeHigh(i) != 1.0) return;
        Dict* dict = str->getDict();
        // Any decode parameters refuse the picture, whether or not they name a predictor. DP is
        // the short key used by inline images.
        if (dict == nullptr || !dict->lookup("DecodeParms").isNull() || !dict->lookup("DP").isNull()) return;
        Stream* raw = str->getNextStream();
        if (raw == nullptr) return;
        // Compressed data larger than the pixels themselves is not worth keeping.
        const std::size_t limit = std::size_t(width) * std::size_t(height) * std::size_t(components) + 1024;
        std::vector<std::uint8_t> flate;
        // The decoder has already read this stream to make the pixels, so it is started again from
        // the beginning.
        raw->reset();
        for (int c; (c = raw->getChar()) != EOF;) {
            if (flate.size() >= limit) return;
            flate.push_back(static_cast<std::uint8_t>(c));
        }
        recorder_.FlateColours(width, height, components, flate);
    }

    static void ApplyAlpha(std::vector<std::uint8_t>& pixels, int width, int height, const std::vector<std::uint8_t>& alpha,
                           int maskWidth, int maskHeight) {
        for (int y = 0; y < height; ++y) {
            // The same mapping as in PassJpeg. A mask finer than the picture is thinned out: 6
            // rows over 2 are read as rows 0 and 3.
            const int my = int(std::int64_t(y) * maskHeight / height);
            for (int x = 0; x < width; ++x) {
                const int mx = int(std::int64_t(x) * maskWidth / width);
                pixels[(std::size_t(y) * width + x) * 4 + 3] = alpha[std::size_t(my) * maskWidth + mx];
            }
        }
    }

    // The pixels placed by the CTM; source (with its colour map), when given, is the image
    // stream they came from, whose compressed colours may go along.
    void Draw(GfxState* state, int width, int height, const std::vector<std::uint8_t>& pixels, bool hasAlpha,
              Stream* source = nullptr, GfxImageColorMap* colorMap = nullptr) {
        // Counted before the test, and the sum never goes down: the picture that crosses the limit
        // is left out, and so is each later one that comes through Draw.
        pixelsUsed_ += std::uint64_t(width) * height;
        if (pixelsUsed_ > kMaxPicturePixels) {
            if (warnings_ != nullptr) warnings_->Warn(WarningKind::LimitReached, source_);
            return;
        }
        // Comes after the limit test and directly before Image, so that compressed colours are
        // never recorded without the picture they belong to.
        if (source != nullptr) PassFlate(source, width, height, colorMap);
        const double* m = state->getCTM();
        const double matrix[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
        recorder_.Image(width, height, pixels, hasAlpha, matrix);
    }

    MetafileRecorder& recorder_;
    FaceNames& faces_;
    CarriedFonts& carried_;
    XRef* xref_;
    std::set<std::string> embedded_;  // the programs this picture carries so far
    int actualTexts_ = 0;             // spans begun and not ended
    WarningSink* warnings_;
    std::string source_;
    TextRun run_;
    std::uint64_t pixelsUsed_ = 0;
    bool full_ = false;
};

std::string TitleOf(const OutlineItem& item) {
    return Utf8FromUnicode(item.getTitle(), item.getTitleLength());
}

}  // namespace

struct EnginePdf::Impl {
    // Members are destroyed in reverse order, so standing above doc is what keeps the buffer alive
    // while the document's stream still points into it.
    std::vector<std::uint8_t> bytes;  // the PDF when read from memory; outlives doc
    std::unique_ptr<PDFDoc> doc;
    std::vector<OutlineHeading> outline;
    // A flag of its own, because an empty outline is a valid result and would otherwise be read
    // again at each call.
    bool outlineRead = false;

    std::vector<PageLink> LinksOf(int index);
    // Both caches live as long as the document, so each font is resolved once for all pages.
    // carried is keyed by object numbers, which mean nothing in another PDF.
    FaceNames faces;
    CarriedFonts carried;

    // The one place where a 0-based index becomes poppler's 1-based page number. It never returns
    // null: a bad index or an unreadable page throws PdfReadError. The messages count from 1, so
    // index 0 is called page 1.
    Page* PageAt(int index) const {
        if (index < 0 || index >= doc->getNumPages()) throw PdfReadError("no page " + std::to_string(index + 1));
        Page* page = doc->getPage(index + 1);
        if (page == nullptr) throw PdfReadError("page " + std::to_string(index + 1) + " cannot be read");
        return page;
    }

    // A destination as (0-based page, y from the top), or page -1.
    std::pair<int, double> Resolve(const LinkDest* dest) const {
        if (dest == nullptr || !dest->isOk()) return {-1, -1};
        // findPage gives 0 for a reference that is not a page, and the range test below turns that
        // into no destination.
        const int number = dest->isPageRef() ? doc->findPage(dest->getPageRef()) : dest->getPageNum();
        if (number < 1 || number > doc->getNumPages()) return {-1, -1};
        double top = -1;
        // Only this kind of destination is read for a height, and only if it sets one; the others
        // lead to the page as a whole.
        if (dest->getKind() == destXYZ && dest->getChangeTop()) {
            const PDFRectangle* box = doc->getPage(number)->getCropBox();
            // With the crop box's top at 792 a destination at 700 gives 92. One above the box is
            // brought down to 0.
            top = std::max(0.0, box->y2 - dest->getTop());
        }
        return {number - 1, top};
    }

    // Follows jumps inside this document only; other actions give page -1. A destination is either
    // written in the action or named, and a name that is not found gives null, which Resolve
    // accepts.
    std::pair<int, double> ResolveAction(const LinkAction* action) const {
        if (action == nullptr || action->getKind() != actionGoTo) return {-1, -1};
        const auto* go = static_cast<const LinkGoTo*>(action);
        if (go->getDest() != nullptr) return Resolve(go->getDest());
        if (go->getNamedDest() != nullptr) {
            std::unique_ptr<LinkDest> named = doc->findDest(go->getNamedDest());
            return Resolve(named.get());
        }
        return {-1, -1};
    }

    // Adds each heading before its children, so the list keeps the outline's order and level tells
    // the nesting, 1 being the top.
    void Walk(const std::vector<OutlineItem*>* items, int level, std::vector<OutlineHeading>& out) {
        // The limits on depth here and on the count below bound the work on an outline nested
        // without end.
        if (items == nullptr || level > 32) return;
        for (OutlineItem* item : *items) {
            if (item == nullptr || out.size() > 100000) continue;
            OutlineHeading heading;
            heading.title = TitleOf(*item);
            heading.level = level;
            const auto [page, top] = ResolveAction(item->getAction());
            // A heading whose target cannot be resolved is kept with page -1, so its children
            // still have their parent in the list.
            heading.page = page;
            heading.top = top;
            out.push_back(std::move(heading));
            // poppler reads an item's children when it is opened; before that getKids has none to
            // give.
            item->open();
            Walk(item->getKids(), level + 1, out);
        }
    }
};

EnginePdf::EnginePdf(const std::string& path) : impl_(std::make_unique<Impl>()) {
    // Must precede the PDFDoc, which relies on globalParams while it reads the file.
    InitPoppler();
    impl_->doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    // PDFDoc reports a failed read through isOk instead of throwing. It is tested here, so an
    // EnginePdf that exists holds a document that could be opened.
    if (!impl_->doc->isOk()) {
        const int code = impl_->doc->getErrorCode();
        throw PdfReadError(code == errEncrypted ? "is protected by a password" : "is not a readable PDF");
    }
}

EnginePdf::EnginePdf(std::vector<std::uint8_t> bytes) : impl_(std::make_unique<Impl>()) {
    InitPoppler();
    // Moved into Impl before the stream is made: MemStream keeps a pointer to the buffer without
    // copying, so the buffer may not be changed or resized from here on.
    impl_->bytes = std::move(bytes);
    Object none;
    // Not leaked: PDFDoc takes over the stream and deletes it. The null object stands where a
    // stream's dictionary would be.
    auto* stream = new MemStream(reinterpret_cast<char*>(impl_->bytes.data()), 0, Goffset(impl_->bytes.size()), std::move(none));
    impl_->doc = std::make_unique<PDFDoc>(stream);
    if (!impl_->doc->isOk()) {
        const int code = impl_->doc->getErrorCode();
        throw PdfReadError(code == errEncrypted ? "is protected by a password" : "is not a readable PDF");
    }
}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
EnginePdf::~EnginePdf() = default;

int EnginePdf::pageCount() const { return impl_->doc->getNumPages(); }

PdfPageSize EnginePdf::pageSize(int index) const {
    Page* page = impl_->PageAt(index);
    PdfPageSize size{page->getCropWidth(), page->getCropHeight()};
    // The size as the page is shown: 612 x 792 turned by 90 or 270 degrees is 792 x 612, while 180
    // changes nothing.
    if (page->getRotate() % 180 != 0) std::swap(size.width, size.height);
    return size;
}

// Draws one page into a new recorder of the page's shown size and returns the finished metafile.
// An index out of range throws PdfReadError before anything is recorded.
std::vector<std::uint8_t> EnginePdf::CapturePage(int index, WarningSink* warnings, const std::string& source) {
    Page* page = impl_->PageAt(index);
    const PdfPageSize size = pageSize(index);
    MetafileRecorder recorder(size.width, size.height);
    RecordingOutputDev device(recorder, impl_->faces, impl_->carried, impl_->doc->getXRef(), warnings, source);
    // 72 dpi: poppler's device space is then the page in points, y down. Links and notes
    // stay annotations of the page; only what is drawn of other annotations is recorded.
    auto drawn = [](Annot* annot, void*) {
        const Annot::AnnotSubtype type = annot->getType();
        return type != Annot::typeLink && type != Annot::typeText && type != Annot::typePopup;
    };
    // Rotation 0 adds nothing to the page's own turn, the crop box is used because pageSize
    // measures it, and a slice of -1 means the whole page. poppler calls endPage before this
    // returns, so the last run of text is recorded by the time of Finish.
    page->displaySlice(&device, 72.0, 72.0, 0, false, true, -1, -1, -1, -1, false, nullptr, nullptr, drawn, nullptr);
    return recorder.Finish();
}

// Returns web links and jumps inside the document together. uri tells them apart: it is empty for
// a jump, and both callers sort by that.
std::vector<PageLink> EnginePdf::Impl::LinksOf(int index) {
    Page* page = PageAt(index);
    std::vector<PageLink> out;
    std::unique_ptr<Links> links = page->getLinks();
    if (!links) return out;
    const PDFRectangle* box = page->getCropBox();
    for (AnnotLink* link : links->getLinks()) {
        if (link == nullptr) continue;
        PageLink l;
        l.page = index;
        double x1, y1, x2, y2;
        link->getRect(&x1, &y1, &x2, &y2);
        // The corners can come in any order, hence min and max. In a crop box from 0 to 792, a
        // link between y 700 and 720 gets top 72 and bottom 92.
        l.left = std::min(x1, x2) - box->x1;
        l.right = std::max(x1, x2) - box->x1;
        l.top = box->y2 - std::max(y1, y2);
        l.bottom = box->y2 - std::min(y1, y2);
        const LinkAction* action = link->getAction();
        if (action == nullptr) continue;
        if (action->getKind() == actionURI) {
            l.uri = static_cast<const LinkURI*>(action)->getURI();
            // A web link without an address is dropped, since an empty uri marks a jump inside the
            // document.
            if (l.uri.empty()) continue;
        } else {
            const auto [target, top] = ResolveAction(action);
            // Leaves out actions that are not jumps in this document and jumps whose target cannot
            // be found.
            if (target < 0) continue;
            l.targetPage = target;
            l.targetTop = top;
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<OutlineHeading> EnginePdf::Outline() {
    // Read at the first call and kept; callers get a copy. In this method the plain name Outline
    // means the method itself, so poppler's class is written with a leading ::.
    if (!impl_->outlineRead) {
        ::Outline* outline = impl_->doc->getOutline();
        if (outline != nullptr) impl_->Walk(outline->getItems(), 1, impl_->outline);
        impl_->outlineRead = true;
    }
    return impl_->outline;
}

namespace {

// A PDF date string ("D:YYYYMMDDHHmmSS" and an optional zone) whose fields are in range;
// empty otherwise (the engine writes "D:00000000000000Z" for comments without a date).
std::string ValidPdfDate(const GooString* date) {
    if (date == nullptr) return {};
    const std::string s = date->toStr();
    // 16 characters are "D:" and fourteen digits. The shorter forms PDF allows, such as a year
    // alone, come back empty too.
    if (s.size() < 16 || s.compare(0, 2, "D:") != 0) return {};
    // Must come before the fields are read, because std::stoi throws on text that is not a number.
    for (std::size_t i = 2; i < 16; ++i)
        if (s[i] < '0' || s[i] > '9') return {};
    auto field = [&](std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); };
    const int year = field(2, 4), month = field(6, 2), day = field(8, 2), hour = field(10, 2), minute = field(12, 2),
              second = field(14, 2);
    // The day is tested against 31 whatever the month. The zone after the digits is tested only
    // for its characters, not its form.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return {};
    for (const char c : s.substr(16))
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == 'Z' || c == '+' || c == '-' || c == '\'')) return {};
    return s;
}

// A text string of the PDF (PDFDocEncoding or UTF-16) as UTF-8.
std::string TextOf(const GooString* text) {
    if (text == nullptr) return {};
    Unicode* characters = nullptr;
    // Allocates the characters, which are released with gfree once they have been converted.
    const int count = TextStringToUCS4(text->toStr(), &characters);
    std::string utf8 = Utf8FromUnicode(characters, count);
    gfree(characters);
    return utf8;
}

}  // namespace

// The counterpart of CapturePage: returns what belongs beside the picture. Web links and notes are
// the annotations the picture leaves out; the kinds named in otherAnnotations are the ones it
// draws. Jumps inside the document are left to CollectDocumentLinks.
PreparedPage EnginePdf::PreparePage(int index) {
    PreparedPage prepared;
    for (PageLink& link : impl_->LinksOf(index))
        if (!link.uri.empty()) prepared.links.push_back(std::move(link));
    Page* page = impl_->PageAt(index);
    const PDFRectangle* box = page->getCropBox();
    Annots* annots = page->getAnnots();
    // Gives the reference below something to bind to when the page has no annotations.
    const std::vector<Annot*> none;
    const std::vector<Annot*>& all = annots != nullptr ? annots->getAnnots() : none;
    // The limit counts annotations of every kind looked at, not only the notes among them.
    for (std::size_t i = 0; i < all.size() && i < std::size_t(kMaxNotesPerPage); ++i) {
        Annot* annot = all[i];
        if (annot == nullptr) continue;
        switch (annot->getType()) {
            case Annot::typeLink:
            case Annot::typePopup:
                // Links were collected above through LinksOf, and a popup is only the window
                // belonging to another annotation.
                break;
            case Annot::typeText: {
                auto* note = static_cast<AnnotText*>(annot);
                PageNote n;
                double x1, y1, x2, y2;
                note->getRect(&x1, &y1, &x2, &y2);
                n.left = std::min(x1, x2) - box->x1;
                n.right = std::max(x1, x2) - box->x1;
                n.top = box->y2 - std::max(y1, y2);
                n.bottom = box->y2 - std::min(y1, y2);
                n.text = TextOf(note->getContents());
                n.author = TextOf(note->getLabel());
                n.modified = ValidPdfDate(note->getModified());
                if (note->getIcon() != nullptr) n.icon = note->getIcon()->toStr();
                n.open = note->getOpen();
                // Only an RGB colour is taken over; a note in gray or CMYK, or with no colour,
                // keeps the defaults of PageNote.
                if (const AnnotColor* color = note->getColor();
                    color != nullptr && color->getSpace() == AnnotColor::colorRGB) {
                    n.colored = true;
                    n.red = color->getValues()[0];
                    n.green = color->getValues()[1];
                    n.blue = color->getValues()[2];
                }
                prepared.notes.push_back(std::move(n));
                break;
            }
            default: {
                // The looked-up object owns the name: it is kept while the name is copied.
                std::string kind = "unknown";
                if (annot->getAnnotObj().isDict()) {
                    const Object subtype = annot->getAnnotObj().dictLookup("Subtype");
                    if (subtype.isName()) kind = subtype.getName();
                }
                prepared.otherAnnotations.push_back(std::move(kind));
            }
        }
    }
    // A heading without a target has page -1 and matches no page, since PageAt has already refused
    // negative indexes.
    for (const OutlineHeading& heading : Outline())
        if (heading.page == index) prepared.headings.push_back(heading);
    return prepared;
}

// Goes through all pages for the jumps that PreparePage leaves out: each link from LinksOf ends up
// in one of the two, depending on whether its uri is empty. A page that cannot be read throws and
// ends the whole collection.
std::vector<PageLink> EnginePdf::CollectDocumentLinks() {
    std::vector<PageLink> internal;
    for (int i = 0; i < pageCount(); ++i)
        for (PageLink& link : impl_->LinksOf(i))
            if (link.uri.empty()) internal.push_back(std::move(link));
    return internal;
}
