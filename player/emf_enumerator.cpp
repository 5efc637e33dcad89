/*
 * Walks an enhanced metafile by letting EnumEnhMetaFile call back once for each record. Play runs
 * Begin, takes the handle count from the header, walks the records and finishes with End. Each
 * callback goes through DispatchRecord, which runs BeforeRecord, the handler of the record's type
 * and AfterRecord, and a nonzero result from one of them ends the walk. The current record and
 * handle table are kept as members for the length of the walk, so handlers and PlayCurrentRecord
 * need no arguments for them.
 */
#include "emf_enumerator.h"

const HandlerEntry EmfEnumerator::kHandlerEntries[] = {
    {EMR_HEADER, AsRecordHandler(&EmfEnumerator::OnHeader)},
    {-1, nullptr},
};
const HandlerMap EmfEnumerator::kHandlerMap = {&RecordDispatcher::kHandlerMap, kHandlerEntries};

const HandlerMap* EmfEnumerator::GetHandlerMap() const { return &kHandlerMap; }

int EmfEnumerator::Play(HDC dc, HENHMETAFILE emf, const RECT* rect) {
    const int begun = Begin(dc, rect);
    if (begun != 0) return begun;
    ENHMETAHEADER header;
    if (GetEnhMetaFileHeader(emf, kEnhMetaHeaderFullSize, &header) == 0) return kPlayHeaderUnreadable;
    handleCount_ = header.nHandles;
    const BOOL ok = EnumEnhMetaFile(dc, emf, &EmfEnumerator::RecordCallback, this, rect);
    // The table and the record belonged to the walk, which is over.
    handleTable_ = nullptr;
    currentRecord_ = nullptr;
    End();
    return ok ? kPlayDone : kPlayStopped;
}

int EmfEnumerator::RecordCallback(HDC, HANDLETABLE* table, const EmfRecord* record, int, void* self) {
    // Handlers return 0 to go on, while the enumeration goes on for nonzero, so the result is
    // turned round here.
    return static_cast<EmfEnumerator*>(self)->DispatchRecord(record, table) == 0 ? 1 : 0;
}

int EmfEnumerator::DispatchRecord(const EmfRecord* record, HANDLETABLE* table) {
    currentRecord_ = record;
    handleTable_ = table;
    int result = BeforeRecord();
    if (result != 0) return result;
    // Record types are 32-bit unsigned in the file; values past INT_MAX arrive negative
    // and so reach DefaultHandler like every other unregistered type.
    result = Dispatch(static_cast<int>(record->iType));
    if (result != 0) return result;
    return AfterRecord();
}

BOOL EmfEnumerator::PlayCurrentRecord() {
    // Outside a walk both pointers are null, and a call then plays nothing and returns 0.
    if (currentRecord_ == nullptr || handleTable_ == nullptr) return 0;
    return PlayEnhMetaFileRecord(playbackDc_, handleTable_, currentRecord_, handleCount_);
}

int EmfEnumerator::DefaultHandler(int) {
    PlayCurrentRecord();
    return 0;
}

DWORD EmfEnumerator::CurrentRecordSize() const { return currentRecord_ ? currentRecord_->nSize : 0; }

int EmfEnumerator::Begin(HDC dc, const RECT* rect) {
    if (!BuildHandlerTable()) return kPlayStopped;
    playbackDc_ = dc;
    outputRect_ = rect;
    handleTable_ = nullptr;
    handleCount_ = 0;
    currentRecord_ = nullptr;
    return 0;
}

void EmfEnumerator::End() {}
int EmfEnumerator::BeforeRecord() { return 0; }
int EmfEnumerator::AfterRecord() { return 0; }
int EmfEnumerator::OnHeader() { return 0; }
