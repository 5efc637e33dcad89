// A page to draw on. Whoever plays a picture (the metafile player, stamps, tests) hands it
// finished geometry in page space: points, origin at the top-left corner of the page, y
// running down; colours as COLORREF. The canvas keeps no drawing state of its own beyond
// the clip: every call says everything it needs.
#pragma once

#include "affine.h"
#include "marked_content.h"
#include "page_path.h"
#include "win_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct DibImage;
struct ShapedText;

// Glyphs of one text record, each placed by whoever lays the text out, in one or more
// faces (a character a face lacks is drawn by another that has it).
struct GlyphRun {
    struct Glyph {
        char32_t character = 0;  // what it shows and reads back as
        double x = 0, y = 0;     // the glyph's origin on the baseline, page space
        std::uint16_t face = 0;  // index into faces
        // A glyph the picture chose itself (a laid-out page): the face's glyph index, and the
        // text it reads back as (several characters for a ligature; none for a part of one).
        // character is then unused.
        std::optional<std::uint32_t> index;
        std::u16string text;
    };
    std::vector<std::string> faces;  // font files, or programs of the document (FontChoice)
    std::vector<Glyph> glyphs;
    double size = 12;               // points
    double horizontalScale = 1.0;   // glyphs widened (or narrowed) by this
    double angle = 0;               // degrees, counter-clockwise on the page
    COLORREF color = 0;
    std::uint8_t alpha = 255;  // constant opacity
    // The glyphs share one text object; blanks are written too (they separate words when
    // the text is read back).
};

// Glyphs shaped from a string (HarfBuzz): glyph indexes of their faces, in visual order,
// spread along the baseline from start in the direction (ux, uy). They read back as the
// string, in reading order.
struct ShapedRun {
    const ShapedText* text = nullptr;
    double size = 12;     // points
    double spread = 1.0;  // the shaped advances widened by this
    double startX = 0, startY = 0;
    double ux = 1, uy = 0;
    COLORREF color = 0;
    std::uint8_t alpha = 255;  // constant opacity
};

// Where an image goes: its box on the page; for a turned or skewed image also the map of
// its unit square (top-left corner at 0, 0, y down) onto the page, the box then being the
// bounding box of its corners.
struct ImageBox {
    double x = 0, y = 0, width = 0, height = 0;
    std::optional<Affine> turned;
    std::uint8_t alpha = 255;  // constant opacity of the picture
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // A shape: its outline stroked and/or filled (either may be null); evenOdd chooses the
    // even-odd fill rule over the non-zero one.
    virtual void PaintPath(const PagePath& path, const StrokeStyle* stroke, const FillStyle* fill, bool evenOdd) = 0;
    // The colours under an area inverted.
    virtual void InvertPath(const PagePath& path) = 0;
    // An area filled with a colour gradient.
    virtual void ShadePath(const PagePath& path, const Shading& shading) = 0;
    // Decoded pixels (or a JPEG payload) placed in the box; key, when given, is a colour
    // that stays transparent; keepAlpha gives the picture its alpha as a soft mask.
    virtual void DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                           bool keepAlpha) = 0;
    virtual void DrawGlyphs(const GlyphRun& run) = 0;
    virtual void DrawShaped(const ShapedRun& run) = 0;
    // The clip of what follows (null: none); an empty path shows nothing.
    virtual void SetClip(std::shared_ptr<const PagePath> clip) = 0;
    // What is drawn until the matching EndActualText reads back as text (UTF-16), whatever
    // its glyphs' own texts: a cluster of glyphs laid out for one run of characters (an
    // Indic syllable, whose vowel sign is drawn before its consonant). Spans nest.
    virtual void BeginActualText(const std::u16string& text) = 0;
    virtual void EndActualText() = 0;
    // What is drawn until the matching EndMarkedContent is a marked-content sequence of a
    // tagged page (a part of a structure element, or an artifact). Sequences nest; a canvas
    // that writes no tags draws on as if they were not there.
    virtual void BeginMarkedContent(const MarkedContent& marked) = 0;
    virtual void EndMarkedContent() = 0;
    // A link to an address outside the document over a rectangle of the page.
    virtual void AddLink(double left, double top, double right, double bottom, const std::string& uri) = 0;

    // How many painting operations reached the page so far (a picture that painted
    // nothing is reported).
    virtual std::uint64_t paintCount() const = 0;
    // Whether text that is a whole address should become a link (standalone pictures do;
    // a converted document takes its links from the engine).
    virtual bool linksFromText() const { return false; }
};

}  // namespace vantrel
