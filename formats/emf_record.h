// One record of an enhanced metafile as the record walk hands it out: its type, its
// size and a bounds-checked view of its nSize bytes (header included).
#pragma once

#include "byte_reader.h"
#include "win_types.h"

namespace vantrel {

struct EmfRecord {
    DWORD iType = 0;
    DWORD nSize = 0;
    ByteReader bytes;  // the whole record, offsets as in the format (iType at 0)
};

}  // namespace vantrel
