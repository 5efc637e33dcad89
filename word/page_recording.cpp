/*
 * Turns one page, as poppler draws it, into metafile records: RecordPage makes a device, poppler
 * calls it for each drawing step, and the device passes these on to the recorder in page space,
 * where y grows downwards. Glyphs are first gathered into a run, and callbacks that record
 * something else write that run out before they do, so that the records keep the page's drawing
 * order. Opacity goes through one shared object, marked just before the records it applies to.
 * JPEGs pass through compressed where their colours allow it, while other pictures are decoded to
 * pixels. Limits on records and pixels end the drawing or drop a picture with a warning.
 */
#include "page_recording.h"

#include "private_comments.h"

#include "axial_bands.h"
#include "carried_fonts.h"
#include "emf_drawing_records.h"
#include "face_names.h"
#include "glyph_runs.h"
#include "metafile_recorder.h"
#include "poppler_text.h"
#include "recorded_opacity.h"
#include "resource_limits.h"
#include "unicode.h"
#include "warnings.h"

#include <poppler/Annot.h>
#include <poppler/GfxFont.h>
#include <poppler/GfxState.h>
#include <poppler/OutputDev.h>
#include <poppler/Page.h>
#include <poppler/Stream.h>
#include <poppler/UTF.h>
#include <poppler/goo/GooString.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <set>

namespace vantrel {

namespace {

// A marked-content sequence's tag and the properties carried (its actual text comes to the
// output device on its own).
MarkedContent MarkedContentOf(const char* name, Dict* properties) {
    MarkedContent marked;
    // Names and texts are cut to a fixed number of bytes, so a hostile or careless document cannot
    // make the record grow without bound.
    marked.tag = std::string(name).substr(0, kMaxMarkedName);
    if (properties == nullptr) return marked;
    const Object mcid = properties->lookup("MCID");
    // A missing, negative or non-integer MCID leaves the field at its initial value.
    if (mcid.isInt() && mcid.getInt() >= 0) marked.mcid = mcid.getInt();
    auto name_of = [properties](const char* key, std::string& out) {
        const Object value = properties->lookup(key);
        if (value.isName()) out = std::string(value.getName()).substr(0, kMaxMarkedName);
    };
    auto text_of = [properties](const char* key, std::string& out) {
        const Object value = properties->lookup(key);
        // The bytes are taken as the PDF stores them, in whichever text encoding that is; nothing
        // is converted here.
        if (value.isString()) out = value.getString()->toStr().substr(0, kMaxMarkedText);
    };
    name_of("Type", marked.type);
    name_of("Subtype", marked.subtype);
    text_of("Lang", marked.lang);
    text_of("Alt", marked.alt);
    text_of("E", marked.expansion);
    return marked;
}

// Records what poppler draws into a metafile.
class RecordingOutputDev : public OutputDev {
public:
    // The recorder, fonts, xref and warning sink are borrowed and must outlive the device.
    // warnings may be null, in which case limits still apply but silently.
    RecordingOutputDev(MetafileRecorder& recorder, FaceNames& faces, CarriedFonts& carried, XRef* xref,
                       WarningSink* warnings, std::string source)
        : recorder_(recorder), faces_(faces), carried_(carried), xref_(xref), warnings_(warnings),
          source_(std::move(source)), opacity_(recorder) {}

    // Device y grows downwards, so the CTM already yields page space as the recorder gets it. This
    // is why drawChar negates y when it works out an angle.
    bool upsideDown() override { return true; }
    // Text comes glyph by glyph through drawChar, which needs each glyph's position and code to
    // build its runs.
    bool useDrawChar() override { return true; }
    // The drawing procedures of Type 3 fonts are not run; their glyphs reach drawChar like those
    // of other fonts.
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return true; }

    void endPage() override {
        // The last run has no later callback to write it out. Spans still open are then closed, so
        // each begin recorded on the page has its end even when the page's content stops early.
        FlushText();
        for (; actualTexts_ > 0; --actualTexts_) recorder_.EndActualText();
        for (; markedSpans_ > 0; --markedSpans_) recorder_.EndMarkedContent();
        unrecordedSpans_ = 0;
    }

    // A marked-content sequence of a tagged page (BMC, or BDC with its properties inline).
    // Those past the depth kept, or once the page is full, are not recorded: always the
    // innermost ones, so an end closes what it began. A BDC naming a property list of the
    // resources reaches no output device, while its EMC does: an end with nothing open is
    // no end (the engine writes its property lists inline).
    void beginMarkedContent(const char* name, Dict* properties) override {
        FlushText();
        // Once one sequence goes unrecorded, those nested in it must too, or the ends could not be
        // matched. With two unrecorded inside a recorded one, the count is 2: the next two ends
        // bring it to 0 and only the third closes the recorded sequence.
        if (name == nullptr || *name == '\0' || unrecordedSpans_ > 0 || markedSpans_ >= kMaxSavedStates || Full()) {
            // The count stops at its largest value rather than overflowing on endlessly nested
            // input.
            if (unrecordedSpans_ < std::numeric_limits<int>::max()) ++unrecordedSpans_;
            return;
        }
        recorder_.BeginMarkedContent(MarkedContentOf(name, properties));
        ++markedSpans_;
    }
    void endMarkedContent(GfxState*) override {
        FlushText();
        // Unrecorded sequences are the innermost, so they are counted off before a recorded one is
        // closed.
        if (unrecordedSpans_ > 0) {
            --unrecordedSpans_;
        } else if (markedSpans_ > 0) {
            recorder_.EndMarkedContent();
            --markedSpans_;
        }
    }

    // A cluster the engine laid out for a run of characters (an Indic syllable whose vowel
    // sign comes first, a ligature): what it reads back as comes with it.
    void beginActualText(GfxState*, const GooString* text) override {
        FlushText();
        if (text == nullptr || actualTexts_ >= kMaxSavedStates || Full()) return;
        Unicode* ucs4 = nullptr;
        const int length = TextStringToUCS4(text->toStr(), &ucs4);
        // A code point outside the basic plane takes two UTF-16 units, so taking half the limit in
        // code points keeps the converted text within the limit in units.
        const std::string utf8 = Utf8FromUnicode(ucs4, std::min(length, int(vntr::kMaxActualText / 2)));
        // poppler allocates the array and leaves it to the caller to free, with its own allocator.
        gfree(ucs4);
        recorder_.BeginActualText(Utf8ToUtf16(utf8));
        ++actualTexts_;
    }
    void endActualText(GfxState*) override {
        FlushText();
        if (actualTexts_ == 0) return;
        recorder_.EndActualText();
        --actualTexts_;
    }

    // What is not drawn on the page: a soft mask's marks, and anything once the page is full.
    bool Hidden() { return maskGroups_ > 0 || Full(); }

    // A page with more drawing than a picture may hold stops there.
    bool Full() {
        // Once set, the mark stays for the rest of the page, so the warning is given once however
        // many callbacks ask.
        if (full_) return true;
        if (recorder_.recordCount() < kMaxPictureRecords) return false;
        full_ = true;
        if (warnings_ != nullptr) warnings_->Warn(WarningKind::LimitReached, source_);
        return true;
    }

    // Axial shadings (the engine's gradients) as shadings of the picture: triangles whose
    // corners carry the colours, rather than the bands poppler would paint.
    bool useShadedFills(int type) override { return type == 2; }
    bool axialShadedFill(GfxState* state, GfxAxialShading* shading, double, double) override {
        // Returning true tells poppler the shading is dealt with. Returning false here would make
        // it paint the bands of something that is not to be drawn.
        if (Hidden()) return true;
        FlushText();
        const std::optional<AxialBands> bands = BandsOf(*state, *shading);
        if (!bands) return false;  // poppler paints it
        // A shading with no corners has nothing to show, which is also a finished job and not a
        // reason for poppler to try.
        if (bands->corners.empty()) return true;
        opacity_.Mark(state->getFillOpacity(), state->getStrokeOpacity());
        recorder_.GradientTriangles(bands->corners, bands->colors, bands->triangles);
        return true;
    }

    // Transparency groups: their marks get the group's opacity once it is painted. A soft
    // mask's group is no drawing of the page: its marks are left out.
    void beginTransparencyGroup(GfxState*, const double*, GfxColorSpace*, bool, bool, bool forSoftMask) override {
        FlushText();
        // Each group is begun here, a soft mask's too, so that EndGroup below has its partner;
        // what becomes of the group is decided later by PaintGroup or DropGroup.
        opacity_.BeginGroup();
        // Groups nested in a mask's group are counted as well. A mask holding one group goes 1, 2,
        // 1, 0, so marks made after the inner group ends are still hidden.
        if (forSoftMask || maskGroups_ > 0) ++maskGroups_;
    }
    void endTransparencyGroup(GfxState*) override {
        FlushText();
        opacity_.EndGroup();
        // Read before the count goes down: when the mask's outermost group ends, the count is
        // still 1 here and 0 on the next line.
        maskEnded_ = maskGroups_ > 0;
        if (maskGroups_ > 0) --maskGroups_;
    }
    void paintTransparencyGroup(GfxState* state, const double*) override {
        if (maskEnded_) return;
        opacity_.PaintGroup(state->getFillOpacity());
    }
    // The group that just ended serves as a mask and is not painted, so its opacity bookkeeping is
    // dropped instead of applied.
    void setSoftMask(GfxState*, const double*, bool, Function*, GfxColor*) override { opacity_.DropGroup(); }

    void saveState(GfxState*) override {
        FlushText();
        // Saves and restores are recorded even when the page is full or a mask is being drawn, so
        // the two stay paired. The run is flushed first because it belongs to the state before the
        // change.
        recorder_.SaveDC();
    }
    void restoreState(GfxState*) override {
        FlushText();
        recorder_.RestoreDC();
    }

    void stroke(GfxState* state) override {
        if (!BeginPaint(state, state->getStrokeOpacity())) return;
        GfxRGB rgb;
        state->getStrokeRGB(&rgb);
        RecorderPen pen;
        pen.color = Rgb(rgb);
        // The path is recorded in page space, so the width has to be the transformed one; the
        // dashes below are scaled for the same reason.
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
        // A pattern whose lengths are all zero would never draw anything, so it is cleared and the
        // line is solid. An odd one such as 3 1 2 becomes 3 1 2 3 1 2.
        if (!visible || pen.dashes.size() % 2 != 0) {
            if (pen.dashes.size() % 2 != 0 && visible) {
                // An odd dash array repeats itself once to pair every on with an off.
                const std::vector<double> once = pen.dashes;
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
        // Modes 4 to 7 are modes 0 to 3 with clipping added. Keeping the low two bits treats mode
        // 4 as plain fill, and makes both 3 (invisible) and 7 (clip only) come out as 3.
        const int render = state->getRender() & 3;
        if (render == 3 || state->getFont() == nullptr || Hidden()) return;  // invisible or clip-only text
        if (state->getFillOpacity() <= 0.0) return;
        // The glyph's axes on the page.
        const double* tm = state->getTextMat();
        const double* ctm = state->getCTM();
        const double size = state->getFontSize();
        const double hs = state->getHorizScaling();
        // The text matrix times the CTM, without the translation: (xvx, xvy) is one em along the
        // baseline in page space, with the horizontal scaling, and (yvx, yvy) one em upwards from
        // it.
        const double xvx = size * hs * (tm[0] * ctm[0] + tm[1] * ctm[2]);
        const double xvy = size * hs * (tm[0] * ctm[1] + tm[1] * ctm[3]);
        const double yvx = size * (tm[2] * ctm[0] + tm[3] * ctm[2]);
        const double yvy = size * (tm[2] * ctm[1] + tm[3] * ctm[3]);
        const double em = std::hypot(yvx, yvy);
        // Written as negations so that a size that is not a number is refused too, along with
        // degenerate and absurdly large text.
        if (!(em > 0.01) || !(em < 10000)) return;
        RecorderFont font;
        const FaceName face = faces_.Lookup(*state->getFont());
        font.family = face.family;
        font.bold = face.bold;
        font.italic = face.italic;
        // The engine's own glyph, when its program comes along: drawn exactly as laid out.
        const CarriedFont& carried = carried_.Of(*state->getFont(), xref_, warnings_, source_);
        // Glyph 0 means that no carried glyph is usable, and the character is then recorded as
        // text in the looked-up face.
        std::uint32_t glyph = 0;
        if (carried.usable) {
            // In a CID font an empty table means the code is the glyph number itself; otherwise
            // the table decides, and a code past its end gives 0. In other fonts the code must be
            // in the table, where a negative entry also gives 0.
            if (carried.cid)
                glyph = carried.codeToGlyph.empty() ? code : code < carried.codeToGlyph.size() ? carried.codeToGlyph[code] : 0;
            else if (code < carried.codeToGlyph.size())
                glyph = std::uint32_t(std::max(carried.codeToGlyph[code], 0));
            // A glyph must exist in the program and fit the 16 bits in which the run stores it.
            if (glyph >= carried.glyphCount || glyph > 0xFFFF) glyph = 0;
        }
        const bool byGlyph = glyph != 0;
        if (byGlyph) {
            // The carried program already has its weight and slant, so asking for bold or italic
            // on top could change the laid out shapes.
            font.family = carried.name;
            font.bold = font.italic = false;
        }
        font.size = em;
        // y is negated because it grows downwards: text reading up the page has xvx 0 and xvy -12,
        // which gives 90 degrees. Rounding to a tenth lets glyphs of one line compare equal
        // despite small arithmetic differences.
        font.angle = std::atan2(-xvy, xvx) * 180.0 / M_PI;
        font.angle = std::round(font.angle * 10.0) / 10.0;
        // The width relative to the height, to a hundredth: an unskewed font set at 80 percent
        // horizontal scaling gives 0.8.
        font.widthScale = std::round(std::hypot(xvx, xvy) / em * 100.0) / 100.0;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        const COLORREF color = Rgb(rgb);
        double gx = 0, gy = 0;
        // x and y include the glyph's origin offset, which vertical writing uses, so it is taken
        // off before the point is placed on the page.
        state->transform(x - originX, y - originY, &gx, &gy);
        double adx = 0, ady = 0;
        state->transformDelta(dx, dy, &adx, &ady);

        const double angle = font.angle * M_PI / 180.0;
        const double ux = std::cos(angle), uy = -std::sin(angle);  // along the baseline, page space
        // Angle and width scale may be compared exactly because both were rounded above; the size
        // was not, so it gets a tolerance.
        bool continues = run_.active && run_.byGlyph == byGlyph && run_.font.family == font.family && run_.font.bold == font.bold &&
                         run_.font.italic == font.italic && std::fabs(run_.font.size - font.size) < 0.01 &&
                         run_.font.angle == font.angle && run_.font.widthScale == font.widthScale && run_.color == color &&
                         run_.opacity == state->getFillOpacity();
        if (continues) {
            // The distance from the run's start, split into a part along the baseline and a part
            // across it. The first is compared with where the pen stands, the second shows whether
            // the glyph left the line.
            const double ex = gx - run_.origin.x, ey = gy - run_.origin.y;
            const double along = ex * ux + ey * uy;
            const double across = -ex * uy + ey * ux;
            continues = ContinuesRun(along, across, run_.length, em) && run_.text.size() + run_.glyphs.size() < 2000;
            if (continues) {
                // Kerning and word gaps go into the advance of the glyph before. If the pen stands
                // at 10 and this glyph starts at 10.3, the last advance grows by 0.3 and the
                // length becomes 10.3, so advances still add up to the length.
                if (!run_.advances.empty()) run_.advances.back() += along - run_.length;
                run_.length = along;
            }
        }
        if (!continues) {
            FlushText();
            // insert reports true only for a program not yet in this picture, so each is embedded
            // once. The run that uses it is written later by FlushText, so the program comes
            // before its first glyphs.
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
            // Colour and opacity are kept with the run, since the graphics state may have changed
            // by the time it is written out.
            run_.opacity = state->getFillOpacity();
            run_.origin = {gx, gy};
            run_.length = 0;
        }
        // The advance projected on the baseline. For text reading up the page (ux 0, uy -1), a
        // step of (0, -12) gives 12.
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
            // A ligature of three characters with an advance of 9 gives three advances of 3, so
            // there is one advance for each UTF-16 unit of the text.
            run_.advances.push_back(advance / double(chars.size()));
        }
        run_.length += advance;
    }

    void drawImageMask(GfxState* state, Object*, Stream* str, int width, int height, bool invert, bool, bool) override {
        FlushText();
        if (!Affordable(width, height)) return;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        const COLORREF c = Rgb(rgb);
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        // One component of one bit: the stream unpacks each sample to a byte of 0 or 1.
        ImageStream image(str, width, 1, 1);
        image.reset();
        for (int y = 0; y < height; ++y) {
            const unsigned char* line = image.getLine();
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                // Pixels are blue, green, red, alpha, while a COLORREF has red in its low byte,
                // hence the falling shifts.
                p[0] = std::uint8_t(c >> 16);
                p[1] = std::uint8_t(c >> 8);
                p[2] = std::uint8_t(c);
                // A sample of 0 paints unless the mask is inverted. A row the stream cannot
                // deliver stays transparent.
                p[3] = line != nullptr && ((line[x] ^ (invert ? 1 : 0)) == 0) ? 255 : 0;
            }
        }
        image.close();
        Draw(state, width, height, pixels, true);
    }

    void drawImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool,
                   const int* maskColors, bool) override {
        FlushText();
        // Colour-key masking tests decoded samples and needs an alpha for each pixel, so such a
        // picture cannot pass as a JPEG.
        if (maskColors == nullptr && PassJpeg(state, str, width, height, colorMap)) return;
        std::vector<std::uint8_t> pixels;
        if (!ReadColours(str, width, height, colorMap, maskColors, pixels)) return;
        Draw(state, width, height, pixels, maskColors != nullptr, str, colorMap);
    }

    void drawMaskedImage(GfxState* state, Object*, Stream* str, int width, int height, GfxImageColorMap* colorMap, bool,
                         Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert, bool) override {
        FlushText();
        if (!Affordable(maskWidth, maskHeight)) return;
        // The mask may differ in size from the picture, so it is read whole at its own size and
        // scaled to the picture later. A sample of 0 is opaque here unless inverted, as in
        // drawImageMask.
        std::vector<std::uint8_t> alpha(std::size_t(maskWidth) * maskHeight);
        ImageStream mask(maskStr, maskWidth, 1, 1);
        mask.reset();
        for (int y = 0; y < maskHeight; ++y) {
            const unsigned char* line = mask.getLine();
            for (int x = 0; x < maskWidth; ++x)
                alpha[std::size_t(y) * maskWidth + x] = line != nullptr && ((line[x] ^ (maskInvert ? 1 : 0)) == 0) ? 255 : 0;
        }
        mask.close();
        DrawMasked(state, str, width, height, colorMap, alpha, maskWidth, maskHeight);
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
            // Rows that never arrive keep alpha 0, so a cut-off mask hides the rest of the
            // picture.
            if (line == nullptr) break;
            maskColorMap->getGrayLine(line, &alpha[std::size_t(y) * maskWidth], maskWidth);
        }
        mask.close();
        DrawMasked(state, str, width, height, colorMap, alpha, maskWidth, maskHeight);
    }

private:
    // Glyphs waiting to be written as one record. Either text or glyphs is filled, as byGlyph
    // says, and advances has one entry for each element of it.
    struct TextRun {
        bool active = false;
        RecorderFont font;
        COLORREF color = 0;
        double opacity = 1;
        RecorderPoint origin;
        double length = 0;  // from the origin to the current pen position, along the baseline
        bool byGlyph = false;  // the engine's glyphs (glyphs), or characters (text)
        std::u16string text;
        std::vector<std::uint16_t> glyphs;
        std::vector<double> advances;
    };

    // Writes out the waiting run, if there is one, and starts afresh. Callbacks call this before
    // recording anything else; otherwise the text would land after, and so on top of, what was
    // drawn later. Calling it with no run does nothing.
    void FlushText() {
        if (run_.active) opacity_.Mark(run_.opacity, run_.opacity);
        if (run_.active && !run_.text.empty()) recorder_.Text(run_.font, run_.origin, run_.text, run_.advances, run_.color);
        if (run_.active && !run_.glyphs.empty())
            recorder_.Glyphs(run_.font, run_.origin, run_.glyphs, run_.advances, run_.color);
        run_ = TextRun{};
    }

    // The square root of the area scale, one factor for lengths in every direction: a CTM scaling
    // by 2 across and 8 down gives 4.
    static double LengthScale(GfxState* state) {
        const double* m = state->getCTM();
        return std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
    }

    // Records the current path in page space without painting it; the caller follows with a
    // stroke, fill or clip. False means there was no path and nothing was recorded, so the caller
    // must not follow up.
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
                // A curve takes two control points and an end point. With four points, k = 1 uses
                // points 1, 2 and 3 and the loop ends at 4. A curve lacking its last points is
                // drawn as lines instead of reading past the end.
                if (sub->getCurve(k) && k + 2 < n) {
                    recorder_.BezierTo(at(k), at(k + 1), at(k + 2));
                    k += 3;
                } else {
                    recorder_.LineTo(at(k));
                    ++k;
                }
            }
            if (sub->isClosed()) recorder_.CloseFigure();
        }
        recorder_.EndPath();
        return true;
    }

    // Before a path is stroked or filled (at an opacity): false when nothing is to be
    // recorded; otherwise its opacity is marked and the path recorded.
    bool BeginPaint(GfxState* state, double opacity) {
        if (opacity <= 0.0 || Hidden()) return false;
        FlushText();
        opacity_.Mark(state->getFillOpacity(), state->getStrokeOpacity());
        return RecordPath(state);
    }

    void Fill(GfxState* state, bool evenOdd) {
        if (!BeginPaint(state, state->getFillOpacity())) return;
        GfxRGB rgb;
        state->getFillRGB(&rgb);
        recorder_.FillPath(Rgb(rgb), evenOdd);
    }

    // Unlike BeginPaint this does not ask Hidden, so clips are recorded in a soft mask and on a
    // full page as well, between the saves and restores that enclose them.
    void Clip(GfxState* state, bool evenOdd) {
        FlushText();
        if (RecordPath(state)) recorder_.ClipToPath(evenOdd);
    }

    // Asked before any buffer is sized by the picture's dimensions, which come from the document.
    // The product is taken in 64 bits, as two large int values could overflow.
    bool Affordable(int width, int height) {
        if (width <= 0 || height <= 0 || Hidden()) return false;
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
        // Starting from 255 makes pixels opaque, and leaves rows that a truncated stream does not
        // deliver white.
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
                // poppler packs red in bits 16 to 23 and blue in the low byte, so the bytes come
                // out blue first.
                p[0] = std::uint8_t(rgb[x]);
                p[1] = std::uint8_t(rgb[x] >> 8);
                p[2] = std::uint8_t(rgb[x] >> 16);
                if (maskColors != nullptr) {
                    bool keyed = true;
                    // maskColors holds a lowest and a highest value for each component. A pixel is
                    // transparent only if all its raw samples lie in their ranges: with 250 255
                    // for each of three components, 252 251 255 vanishes but 252 251 249 stays.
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
        // False means that the caller must decode the picture itself. No record has been made by
        // then, and the caller's reading resets the stream, so bytes already consumed do no harm.
        if (str->getKind() != strDCT || colorMap == nullptr || !Affordable(width, height)) return false;
        const GfxColorSpaceMode mode = colorMap->getColorSpace()->getMode();
        if (!(mode == csDeviceRGB || mode == csDeviceGray || mode == csCalRGB || mode == csCalGray)) return false;
        // A decode array other than 0 to 1, such as one that inverts, changes the colours after
        // decompression; the untouched JPEG would show the wrong ones.
        for (int i = 0; i < colorMap->getNumPixelComps(); ++i)
            if (colorMap->getDecodeLow(i) != 0.0 || colorMap->getDecodeHigh(i) != 1.0) return false;
        // The stream beneath the DCT filter gives the JPEG's own bytes, with any outer filters
        // already undone.
        Stream* raw = str->getNextStream();
        if (raw == nullptr) return false;
        raw->reset();
        std::vector<std::uint8_t> jpeg;
        for (int c; (c = raw->getChar()) != EOF;) {
            if (jpeg.size() >= kMaxMetafileBytes / 4) return false;
            jpeg.push_back(static_cast<std::uint8_t>(c));
        }
        // A JPEG starts with the bytes FF D8; anything else is left to the decoding path.
        if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
        pixelsUsed_ += std::uint64_t(width) * height;
        const double* m = state->getCTM();
        const double matrix[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
        opacity_.Mark(state->getFillOpacity(), state->getStrokeOpacity());
        if (alpha.empty()) {
            recorder_.ImageJpeg(width, height, jpeg, matrix);
            return true;
        }
        std::vector<std::uint8_t> scaled(std::size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            // Nearest sample, rounded down: for a mask 2 rows high and a picture of 4, rows 0 and
            // 1 take mask row 0, rows 2 and 3 take row 1. The 64-bit product cannot overflow, and
            // the result stays below maskHeight.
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
        if (!((mode == csDeviceRGB && components == 3) || (mode == csDeviceGray && components == 1))) return;
        for (int i = 0; i < components; ++i)
            if (colorMap->getDecodeLow(i) != 0.0 || colorMap->getDecodeHigh(i) != 1.0) return;
        Dict* dict = str->getDict();
        // Any decode parameters rule the picture out, as they may name a predictor; DP is the
        // short form of the key that inline images use.
        if (dict == nullptr || !dict->lookup("DecodeParms").isNull() || !dict->lookup("DP").isNull()) return;
        Stream* raw = str->getNextStream();
        if (raw == nullptr) return;
        // Compressed data larger than the pixels themselves is not worth keeping.
        const std::size_t limit = std::size_t(width) * std::size_t(height) * std::size_t(components) + 1024;
        std::vector<std::uint8_t> flate;
        // The pixels were read through this stream before, so it has to be rewound to give the
        // compressed bytes from the start.
        raw->reset();
        for (int c; (c = raw->getChar()) != EOF;) {
            if (flate.size() >= limit) return;
            flate.push_back(static_cast<std::uint8_t>(c));
        }
        recorder_.FlateColours(width, height, components, flate);
    }

    // A picture with its mask's alpha (maskWidth x maskHeight, scaled to the picture): a
    // JPEG passes through with it, other pictures are read and drawn with it.
    void DrawMasked(GfxState* state, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                    const std::vector<std::uint8_t>& alpha, int maskWidth, int maskHeight) {
        if (PassJpeg(state, str, width, height, colorMap, alpha, maskWidth, maskHeight)) return;
        std::vector<std::uint8_t> pixels;
        // No colour key is passed, so alpha is 255 throughout until ApplyAlpha replaces it with
        // the mask's.
        if (!ReadColours(str, width, height, colorMap, nullptr, pixels)) return;
        ApplyAlpha(pixels, width, height, alpha, maskWidth, maskHeight);
        Draw(state, width, height, pixels, true, str, colorMap);
    }

    static void ApplyAlpha(std::vector<std::uint8_t>& pixels, int width, int height, const std::vector<std::uint8_t>& alpha,
                           int maskWidth, int maskHeight) {
        for (int y = 0; y < height; ++y) {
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
        // The count covers the whole page, JPEGs included, and is never lowered: once over the
        // limit, later pictures drawn from pixels are dropped too, each with a warning.
        pixelsUsed_ += std::uint64_t(width) * height;
        if (pixelsUsed_ > kMaxPicturePixels) {
            if (warnings_ != nullptr) warnings_->Warn(WarningKind::LimitReached, source_);
            return;
        }
        opacity_.Mark(state->getFillOpacity(), state->getStrokeOpacity());
        // Must come directly before Image, since the compressed colours belong to the picture
        // recorded next.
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
    int markedSpans_ = 0;             // marked-content sequences recorded and not ended
    int unrecordedSpans_ = 0;         // those begun inside them and not recorded
    WarningSink* warnings_;
    std::string source_;
    TextRun run_;
    std::uint64_t pixelsUsed_ = 0;
    bool full_ = false;
    RecordedOpacity opacity_;
    int maskGroups_ = 0;     // soft masks' groups open
    bool maskEnded_ = false;  // the group that ended last was a soft mask's
};

}  // namespace

void RecordPage(Page& page, MetafileRecorder& recorder, FaceNames& faces, CarriedFonts& carried, XRef* xref,
                WarningSink* warnings, const std::string& source, bool formFields) {
    RecordingOutputDev device(recorder, faces, carried, xref, warnings, source);
    // Decides which annotations are drawn: form fields as the caller asks, and neither links,
    // notes nor their popups. It captures nothing, because poppler takes a plain function pointer;
    // formFields reaches it through the void pointer.
    auto drawn = [](Annot* annot, void* fields) {
        const Annot::AnnotSubtype type = annot->getType();
        if (type == Annot::typeWidget) return *static_cast<bool*>(fields);
        return type != Annot::typeLink && type != Annot::typeText && type != Annot::typePopup;
    };
    // At 72 dpi one device unit is one point. The slice of -1 values means the whole page. The
    // address of formFields is good for the call, as the page is drawn before it returns.
    page.displaySlice(&device, 72.0, 72.0, 0, false, true, -1, -1, -1, -1, false, nullptr, nullptr, drawn, &formFields);
}

}  // namespace vantrel
