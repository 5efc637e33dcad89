// What GdiLowering keeps of the graphics state besides what the playback DC keeps: the
// selected objects as the page uses them, the path and the clip (saved with the DC's state).
// Private to the player's own source files.
#pragma once

#include "dib_image.h"
#include "gdi_lowering.h"
#include "surface_path.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

struct ChosenFace;

struct SurfacePen {
    int dashStyle = 0;  // 0 solid ... 4 dash-dot-dot, 5 custom, 6 alternate (every other pixel)
    double width = 0;   // logical units; 0 for a cosmetic pen (one device pixel)
    COLORREF color = 0;
    bool geometric = false;     // extended geometric pen: caps, joins and dashes scale with it
    bool insideFrame = false;   // PS_INSIDEFRAME: closed shapes are drawn inside their box
    int endCap = 0;             // PS_ENDCAP_* bits (0x000 round, 0x100 square, 0x200 flat)
    int join = 0;               // PS_JOIN_* bits (0x0000 round, 0x1000 bevel, 0x2000 miter)
    std::vector<DWORD> userStyle;  // PS_USERSTYLE entries as the record gives them
};

struct SurfaceBrush {
    // What the GDI brush was made of, copied: the record that created the brush may delete
    // or replace it while it stays selected here. Hatches take the DC's background colour
    // and mode when they are painted.
    LOGBRUSH source{};
    bool monochromePattern = false;
    UINT style = 0;
    COLORREF color = 0;
    // Pattern brushes: the tile as decoded; a monochrome one takes the DC's text colour for
    // its 0 bits and its background colour for its 1 bits, tinted when painted.
    std::shared_ptr<const DibImage> tile;
    mutable std::shared_ptr<const DibImage> tinted;
    mutable COLORREF tintedText = 0, tintedBackground = 0;
};

struct SurfaceFont {
    const ChosenFace* face = nullptr;  // owned by the document's font choice
    int decorations = 0;               // 1 underline, 2 strike-out
};

struct GdiLowering::State : DcCompanion {
    std::shared_ptr<SurfacePen> pen;      // null: nothing is stroked
    std::shared_ptr<SurfaceBrush> brush;  // null: nothing is filled
    std::shared_ptr<SurfaceFont> font;
    std::shared_ptr<SurfacePath> path;    // the open path bracket, or null
    std::shared_ptr<const ClipArea> clip;      // null: nothing clipped
    std::shared_ptr<const ClipArea> metaClip;  // the meta region of SetMetaRgn; null: none
};

// The em of a font's glyphs in its cell: what GDI's cell height is to the glyph size.
constexpr double kEmPerCell = 0.85;

}  // namespace vantrel
