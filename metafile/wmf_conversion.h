// Turning Windows-metafile files and bytes (with or without the placeable header) into
// enhanced metafiles.
#pragma once

#include "enh_metafile.h"

namespace vantrel {

// Converts a WMF; a placeable header sets the picture frame from its bounding box and
// units per inch (HIMETRIC = extent * 2540 / unitsPerInch). Null when the bytes are no WMF.
EnhMetaFilePtr WmfBytesToEmf(std::size_t size, const void* bytes);
EnhMetaFilePtr WmfFileToEmf(const char* path);

}  // namespace vantrel
