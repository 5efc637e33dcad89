// The graphics state the drawing device keeps, GDI-like, and one saved copy of it.
#pragma once

#include "affine.h"
#include "dib_image.h"
#include "playback_dc.h"
#include "surface_path.h"
#include "win_types.h"

#include <memory>
#include <string>
#include <vector>

class PdfPageWriter;
struct ClipArea;  // the clip as polygons in page space

// Quality settings of the reference surface, copied in by the page writer.
struct RenderOptions {
    int textRenderingHint = 4;
    int textContrast = 2;
    int smoothingMode = 2;
    int interpolationMode = 7;
    int pixelOffsetMode = 2;
    COLORREF paperColor = 0xFFFFFF;
    int colorFlags = 2;
    int invert = 0;
    int pageUnitFlag = 0;
    float pageScale = 1.0f;
    int fillBackground = 0;
};

// What the reference-surface objects amount to here: whether they exist, and what the
// pen and brush were made from (the brush is rebuilt when the colours it uses change).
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
    std::string faceName;
    LONG height = 0;
    int decorations = 0;  // 1 underline, 2 strike-out
};

// What the device keeps of a saved DC besides what the DC keeps itself: the pen, brush and
// font as the page uses them, the path, and the clip.
struct SavedDeviceState {
    std::shared_ptr<SurfacePen> pen;
    std::shared_ptr<SurfaceBrush> brush;
    std::shared_ptr<SurfaceFont> font;
    std::shared_ptr<SurfacePath> path;
    std::shared_ptr<const ClipArea> clip;
    std::shared_ptr<const ClipArea> metaClip;
};

// The device's side of the graphics state. The GDI attributes themselves (mapping, world
// transform, current position, colours, modes, text alignment, arc direction, fill mode,
// miter limit) live in the playback DC, which every record updates, and are read from it.
struct DeviceState {
    int currentRecordType = -1;
    int previousRecordType = -1;
    PdfPageWriter* pageWriter = nullptr;
    bool pdfOutput = false;
    double outputScale = 1.0;
    COLORREF brushColor = 0;
    COLORREF penColor = 0;
    int penWidth = 0;
    std::string fontFaceName;
    int fontHeight = 0;
    HDC stateDc = nullptr;  // never null: the device's own DC until a playback brings one
    bool monochrome = false;
    std::vector<SavedDeviceState> savedStates;
    bool hasSurface = false;
    std::shared_ptr<SurfacePen> pen;
    std::shared_ptr<SurfaceBrush> brush;
    std::shared_ptr<SurfaceFont> font;
    std::shared_ptr<SurfacePath> path;
    std::shared_ptr<const ClipArea> clip;      // null: nothing clipped
    std::shared_ptr<const ClipArea> metaClip;  // the meta region of SetMetaRgn; null: none
    RenderOptions renderOptions;

    const DcAttributes& dc() const { return stateDc->attributes(); }
};
