// Plays EMF+ records (GDI+ drawing carried in EMR_COMMENT records) onto the canvas the GDI
// records go to. GDI+ keeps its own state: objects defined into a table of 64 slots, a
// world transform, a page unit and scale (to the device's pixels at the header's
// resolution), saved states and containers, and a clip. Device pixels reach the page
// through the picture's mapping, as GDI's do. Colours keep their alpha as constant
// opacity; linear gradients become axial shadings, those of several stops and path
// gradients meshes of triangles. A metafile an image object holds is played into its
// place (a picture inside the picture, within the same budget).
//
// A picture whose EMF+ header was read is drawn by its EMF+ records: the GDI records
// beside them (a dual picture's fallback) are skipped, except between GetDC and the next
// EMF+ record, where GDI+ lets GDI draw.
#pragma once

#include "emf_record.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class Canvas;
class PictureBudget;
class PictureMapping;
struct RenderContext;

class EmfPlusPlayer {
public:
    // budget: what the picture (and the pictures holding it) may still play and decode;
    // metafiles of image objects play within it.
    EmfPlusPlayer(Canvas& canvas, const RenderContext& context, const PictureMapping& mapping, PictureBudget& budget);
    ~EmfPlusPlayer();
    EmfPlusPlayer(const EmfPlusPlayer&) = delete;
    EmfPlusPlayer& operator=(const EmfPlusPlayer&) = delete;

    // An EMR_COMMENT record at offset: its EMF+ records played. False when it is no EMF+
    // comment (nothing was done).
    bool Comment(const EmfRecord& record, std::int64_t offset);

    // Looks at a picture's comments in order: whether their EMF+ records can all be drawn
    // (a dual picture with one that cannot is drawn from its GDI records instead).
    class Probe {
    public:
        // True for comments that are not EMF+.
        bool CanDraw(const EmfRecord& record);
        // Whether a record looked at so far draws something (a fill, a line, text, an image).
        bool draws() const { return draws_; }

    private:
        int pieceOf_ = -1;  // the slot of an object coming in pieces
        bool draws_ = false;
    };

    // EMF+ draws the picture: its header was read.
    bool active() const;
    // GDI records draw now (after an EMF+ GetDC, until the next EMF+ record).
    bool gdiDraws() const;
    // The GDI records drew (and may have set their own clip): the EMF+ clip is handed to
    // the canvas again before the next EMF+ drawing.
    void GdiDrew();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
