// Where a picture's logical coordinates land on the page: the picture's whole GDI mapping
// (world transform, window to viewport) to device pixels, then the reference device's
// pixels to points, the frame's corner at the page's corner.
#pragma once

#include "affine.h"
#include "playback_dc.h"
#include "win_types.h"

#include <vector>

namespace vantrel {

class FontChoice;

// Where the characters of one string go on the page.
struct TextLayout {
    struct Glyph {
        double x, y;        // page points, the glyph's origin on the baseline
        double cellHeight;  // page points
        double angle;       // degrees, counter-clockwise on the page
    };
    std::vector<Glyph> glyphs;
    // The string's box on the page (links are made over it).
    double left = 0, top = 0, right = 0, bottom = 0;
    POINTL currentPosition{};
    bool updatesPosition = true;
    // The baseline from the first glyph to the end of the last one's advance (page
    // points), where underline and strike-out run.
    double baselineStartX = 0, baselineStartY = 0, baselineEndX = 0, baselineEndY = 0;
};

class PictureMapping {
public:
    // frame is the metafile's rclFrame (0.01 mm), bounds its rclBounds (device pixels);
    // devicePixels and deviceMillimetres its reference device. When the drawing lies
    // mostly outside the frame (writers that put the frame at 0, 0 whatever their
    // origin), the frame is moved onto the drawing's bounds.
    PictureMapping(const RECTL& frame, const RECTL& bounds, const SIZEL& devicePixels, const SIZEL& deviceMillimetres);

    // The DC's mapping changed: logical units follow it from here on.
    void Update(const PlaybackDc& dc);

    void Map(double x, double y, double& outX, double& outY) const { logicalToPage_.Apply(x, y, outX, outY); }
    // A point in device units (regions of clipping and region records).
    void MapDevice(double x, double y, double& outX, double& outY) const { deviceToPage_.Apply(x, y, outX, outY); }
    // The scale of a logical length on the page (font heights, glyph advances).
    double LengthScale() const;
    // A pen's width on the page: its logical width, or one device pixel for width 0.
    double PenWidth(double logicalWidth) const;
    // One device pixel on the page (hatches and pattern tiles are in device pixels).
    double DevicePixel() const;
    // Device pixels to the page, and logical units to the page.
    const Affine& deviceToPage() const { return deviceToPage_; }
    const Affine& logicalToPage() const { return logicalToPage_; }
    // The page rectangle of a box in logical units (its mapped corners' bounding box).
    void MapBox(const RECTL& box, double& x, double& y, double& width, double& height) const;

    // Places the characters of one string drawn at (x, y) with the given advances,
    // alignment and escapement included, as the DC has them.
    TextLayout LayOutText(FontChoice& fonts, const PlaybackDc& dc, LONG x, LONG y, const std::vector<INT>& advances) const;

private:
    Affine deviceToPage_;
    Affine logicalToPage_;
};

}  // namespace vantrel
