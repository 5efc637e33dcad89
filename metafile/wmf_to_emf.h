// Conversion of a Windows metafile (WMF) into an enhanced metafile: the stand-in of
// SetWinMetaFileBits. Every WMF record with an EMF counterpart is translated; text is
// converted from the selected font's character set to UTF-16.
#pragma once

#include "enh_metafile.h"

namespace vantrel {

struct ReferenceDevice;

// bytes holds a WMF starting at its 18-byte header (no placeable header). picture, when
// given with MM_ANISOTROPIC or MM_ISOTROPIC and a positive extent, sets the picture frame
// in HIMETRIC; without it the picture fills the reference device. bounds, when given,
// is the placeable header's bounding box: the logical rectangle the picture occupies.
// Returns null when the bytes do not start with a WMF header.
EnhMetaFilePtr SetWinMetaFileBits(UINT size, const BYTE* bytes, const METAFILEPICT* picture,
                                  const RECTL* bounds = nullptr);

}  // namespace vantrel
