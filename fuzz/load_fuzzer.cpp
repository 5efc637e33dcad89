// Loading: kind detection, gzip, WMF conversion and the EMF record walk with the
// playback DC, all in memory.
#include "enh_metafile.h"
#include "enum_enh_metafile.h"
#include "metafile_document.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    EnhMetaFilePtr emf = MetafileFromBytes(std::vector<std::uint8_t>(data, data + size));
    if (!emf) return 0;
    DetectEmfPlus(emf.get());
    PlaybackDc dc;
    auto play = [](HDC target, HANDLETABLE* table, const EmfRecord* record, int count, void*) {
        PlayEnhMetaFileRecord(target, table, record, static_cast<UINT>(count));
        return 1;
    };
    EnumEnhMetaFile(&dc, emf.get(), play, nullptr, nullptr);
    return 0;
}
