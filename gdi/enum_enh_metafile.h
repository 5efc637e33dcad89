// The record walk over an enhanced metafile: the stand-in of EnumEnhMetaFile and
// PlayEnhMetaFileRecord. The walk checks every record header against the bytes of the
// file before handing the record out.
#pragma once

#include "enh_metafile.h"
#include "playback_dc.h"

namespace vantrel {

// Called once per record; a return of 0 stops the walk.
using ENHMFENUMPROC = int (*)(HDC dc, HANDLETABLE* table, const EmfRecord* record, int objectCount,
                              void* context);

// Walks the records of emf from the header to EMR_EOF, calling proc for each with a
// handle table of header.nHandles slots. Returns nonzero when every record was handed
// out; 0 when proc stopped the walk, or when a record is shorter than its own header,
// is not a multiple of four bytes, runs past the end of the file, or the file ends
// before EMR_EOF.
BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE emf, ENHMFENUMPROC proc, void* context, const RECT* rect);

// Applies one record to the DC and the handle table (object creation, selection,
// deletion, saved states).
BOOL PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const EmfRecord* record, UINT handleCount);

}  // namespace vantrel
