// Plays an enhanced metafile onto a canvas: every record through the playback DC (the one
// graphics state of the play), the drawing records lowered into paths, images and text on
// the page. Every count, offset and handle index a record holds is checked against the
// record and the handle table first: a record that does not fit is skipped and reported.
#pragma once

#include <cstdint>

namespace vantrel {

class Canvas;
class EnhMetaFile;
class PictureBudget;
struct RenderContext;

struct PlayResult {
    bool complete = true;          // the records ran to EMR_EOF
    bool stoppedAtLimit = false;   // a resource limit cut the picture there
    std::uint64_t drawingRecords = 0;  // records that draw something
    std::uint64_t painted = 0;     // painting operations that reached the canvas
    std::int64_t endOffset = -1;   // where the last record played ends: where a broken walk broke
};

// The picture's frame is the canvas's page, in points (its reference device's pixels
// through its millimetres; a frame that misses the drawing is moved onto its bounds).
PlayResult PlayPicture(const EnhMetaFile& picture, Canvas& canvas, const RenderContext& context);
// The same within a budget shared with the pictures around it (a picture inside a picture).
PlayResult PlayPicture(const EnhMetaFile& picture, Canvas& canvas, const RenderContext& context, PictureBudget& budget);

}  // namespace vantrel
