// The page space of a device context: its mapping mode and the window and viewport that map
// logical units onto device units, with GDI's rules for changing them. A value: whatever
// follows a metafile's mapping (a player's DC, a translator writing records for one) keeps
// one and saves copies.
#pragma once

#include "affine.h"
#include "win_types.h"

namespace vantrel {

struct DcMapping {
    int mapMode = MM_TEXT;
    POINTL windowOrg;
    SIZEL windowExt{1, 1};
    POINTL viewportOrg;
    SIZEL viewportExt{1, 1};

    // SetMapMode on a device of these pixels and millimetres: a fixed mode (MM_LOMETRIC ...)
    // measures in its millimetres; an unknown mode is MM_TEXT.
    void SetMapMode(int mode, const SIZEL& devicePixels, const SIZEL& deviceMillimetres);
    bool Scalable() const { return mapMode == MM_ISOTROPIC || mapMode == MM_ANISOTROPIC; }
    // SetWindowExtEx and SetViewportExtEx: refused (false, nothing changed) outside the two
    // scalable modes and for a zero extent.
    bool SetExtent(bool window, const SIZEL& extent);
    // ScaleWindowExtEx and ScaleViewportExtEx: the extent times num / denom on each axis;
    // refused as SetExtent is, and for a zero denominator or a result of zero.
    bool ScaleExtent(bool window, LONG xNum, LONG xDenom, LONG yNum, LONG yDenom);
    // Page space to device space: the window onto the viewport, exact in double precision.
    Affine PageToDevice() const;

private:
    void FixIsotropic();
};

}  // namespace vantrel
