// How the device turns logical coordinates into page points. Two implementations:
//  - RegionPageMapping: the conversion's region mapping for captured page pictures,
//    (regionOrigin + x·sx)·s with the region fit at the window extent;
//  - PictureMapping: a standalone metafile drawn as a page of its own, through the full
//    GDI mapping (world transform, window to viewport, device units to points).
#pragma once

#include "affine.h"
#include "win_types.h"

#include <vector>

class PdfPageWriter;
class PdfRenderDevice;
struct DeviceState;

// Where the characters of one string go on the page, and what link detection learns of it.
struct TextLayout {
    struct Glyph {
        double x, y, cellHeight;  // page points, baseline reference point
        double angle;             // degrees, counter-clockwise on the page
    };
    std::vector<Glyph> glyphs;
    // The string's start, extent and scale as link detection takes them: the fragment
    // rectangle is (x0·scale, pageHeight − y0·scale, width·scale, height·scale).
    double x0 = 0, y0 = 0, width = 0, height = 0, scale = 1;
    POINTL currentPosition{};
    bool updatesPosition = true;
    // The baseline from the first glyph to the end of the last one's advance (page
    // points), where underline and strike-out run.
    double baselineStartX = 0, baselineStartY = 0, baselineEndX = 0, baselineEndY = 0;
};

class PageMapping {
public:
    virtual ~PageMapping() = default;

    // The point variants the drawing operations use.
    virtual void MapRounded(double x, double y, double& outX, double& outY) const = 0;
    virtual void MapExact(double x, double y, double& outX, double& outY) const = 0;
    virtual void MapTruncated(double x, double y, double& outX, double& outY) const = 0;

    // A point in device units (regions of clipping and region records).
    virtual void MapDevice(double x, double y, double& outX, double& outY) const { MapExact(x, y, outX, outY); }

    // A pen width in logical units as the device hands it to the page writer.
    virtual double PenWidth(double logicalWidth) const = 0;

    // The window extent changed (after the device state took it in).
    virtual void OnWindowExtent(LONG cx, LONG cy) = 0;
    // Any other mapping record changed the mapping.
    virtual void OnMappingChanged() {}

    // The PDF-space rectangle (x, y, width, height) spanned by two page points.
    static void PdfRectangle(double x1, double y1, double x2, double y2, double pageHeight, double& x, double& y,
                             double& width, double& height);

    // The scale of a logical length on the page (font heights, glyph advances).
    virtual double LengthScale() const = 0;

    // The page rectangle (x, y, width, height; page space) of a destination box of a blit.
    virtual void MapImageRect(const RECTL& box, double& x, double& y, double& width, double& height) const = 0;

    // Places the characters of one string drawn at (x, y) with the given advances.
    virtual TextLayout LayOutText(LONG x, LONG y, const WCHAR* text, UINT count, const INT* advances,
                                  const DeviceState& state) const = 0;
};

class RegionPageMapping : public PageMapping {
public:
    RegionPageMapping(PdfPageWriter& writer, PdfRenderDevice& device) : writer_(writer), device_(device) {}

    void MapRounded(double x, double y, double& outX, double& outY) const override;
    void MapExact(double x, double y, double& outX, double& outY) const override;
    void MapTruncated(double x, double y, double& outX, double& outY) const override;
    double PenWidth(double logicalWidth) const override { return logicalWidth; }
    void OnWindowExtent(LONG cx, LONG cy) override;
    double LengthScale() const override;
    TextLayout LayOutText(LONG x, LONG y, const WCHAR* text, UINT count, const INT* advances,
                          const DeviceState& state) const override;
    void MapImageRect(const RECTL& box, double& x, double& y, double& width, double& height) const override;

private:
    PdfPageWriter& writer_;
    PdfRenderDevice& device_;
};

class PictureMapping : public PageMapping {
public:
    // frame is the metafile's rclFrame (0.01 mm), bounds its rclBounds (device pixels);
    // devicePixels and deviceMillimetres its reference device. The page is the frame in
    // points, its top-left the frame's; when the drawing lies mostly outside the frame
    // (writers that put the frame at 0, 0 whatever their origin), the frame is moved onto
    // the drawing's bounds.
    PictureMapping(PdfPageWriter& writer, PdfRenderDevice& device, const RECTL& frame, const RECTL& bounds,
                   const SIZEL& devicePixels, const SIZEL& deviceMillimetres);

    void MapRounded(double x, double y, double& outX, double& outY) const override { MapExact(x, y, outX, outY); }
    void MapExact(double x, double y, double& outX, double& outY) const override;
    void MapTruncated(double x, double y, double& outX, double& outY) const override { MapExact(x, y, outX, outY); }
    void MapDevice(double x, double y, double& outX, double& outY) const override { deviceToPage_.Apply(x, y, outX, outY); }
    double PenWidth(double logicalWidth) const override;
    void OnWindowExtent(LONG, LONG) override { OnMappingChanged(); }
    void OnMappingChanged() override;
    double LengthScale() const override;
    TextLayout LayOutText(LONG x, LONG y, const WCHAR* text, UINT count, const INT* advances,
                          const DeviceState& state) const override;
    void MapImageRect(const RECTL& box, double& x, double& y, double& width, double& height) const override;

private:
    PdfPageWriter& writer_;
    PdfRenderDevice& device_;
    Affine deviceToPage_;
    Affine logicalToPage_;
};
