// An axial shading of the engine's PDF as triangles whose corners carry its colours: the
// clip's box cut across the axis where the colour stops changing linearly, each band two
// triangles. Private to the word folder.
#pragma once

#include "metafile_recorder.h"

#include <cstdint>
#include <optional>
#include <vector>

class GfxAxialShading;
class GfxState;

namespace vantrel {

struct AxialBands {
    std::vector<RecorderPoint> corners;  // page points
    std::vector<COLORREF> colors;        // one a corner
    std::vector<std::uint32_t> triangles;  // three corner indexes each
};

// Nothing when the shading has no axis to speak of (its ends at one place): poppler then
// paints it itself. No corners when nothing of it lies in the clip.
std::optional<AxialBands> BandsOf(GfxState& state, GfxAxialShading& shading);

}  // namespace vantrel
