/*
 * Walks the records of a metafile in file order and hands each to a callback, which can apply it
 * to the DC through PlayEnhMetaFileRecord. The handle table belongs to one walk.
 */
#include "enum_enh_metafile.h"

namespace vantrel {

BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE emf, ENHMFENUMPROC proc, void* context, const RECT*) {
    if (emf == nullptr || proc == nullptr) return 0;
    const ByteReader file(emf->bytes().data(), emf->bytes().size());
    const UINT handleCount = emf->header().nHandles == 0 ? 1u : emf->header().nHandles;
    HANDLETABLE table;
    table.objectHandle.resize(handleCount);

    if (dc != nullptr) dc->SetMetafileDevice(emf->header().szlDevice, emf->header().szlMillimeters);
    BOOL result = 0;
    std::size_t offset = 0;
    while (true) {
        if (!file.Fits(offset, 8)) break;  // the file ends before EMR_EOF
        EmfRecord record;
        record.iType = file.U32At(offset);
        record.nSize = file.U32At(offset + 4);
        // A size of 0 would keep offset where it is and the loop would never end; the least
        // accepted step is 8 bytes.
        if (record.nSize < 8 || record.nSize % 4 != 0 || !file.Fits(offset, record.nSize)) break;
        record.bytes = file.Sub(offset, record.nSize);
        if (proc(dc, &table, &record, static_cast<int>(handleCount), context) == 0) break;
        if (record.iType == EMR_EOF) {
            result = 1;
            break;
        }
        offset += record.nSize;
    }
    // Runs on each way out of the loop, while table still owns the objects the DC may have
    // selected.
    if (dc != nullptr) dc->EndEnumeration();
    return result;
}

BOOL PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const EmfRecord* record, UINT handleCount) {
    if (dc == nullptr || table == nullptr || record == nullptr) return 0;
    return dc->Play(*table, *record, handleCount) ? 1 : 0;
}

}  // namespace vantrel
