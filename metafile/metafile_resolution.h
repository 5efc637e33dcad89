// The reference resolution of an enhanced metafile: the pixels per inch of the device it
// was recorded on.
#pragma once

#include "enh_metafile.h"

namespace vantrel {

// dpiX = szlDevice.cx * 254 / (szlMillimeters.cx * 10), rounded (likewise y); the device
// size in pixels as recorded. Returns 1, or 0 (outputs unchanged) without a handle.
int GetMetafileResolution(HENHMETAFILE handle, int& dpiX, int& dpiY, int& deviceWidth, int& deviceHeight);

}  // namespace vantrel
