// Walks the records of one enhanced metafile and hands each to the handler of its type.
// Records without a handler are played into the playback DC unchanged, so the DC always
// follows the metafile.
#pragma once

#include "enh_metafile.h"
#include "enum_enh_metafile.h"
#include "record_dispatcher.h"

// Results of Play.
constexpr int kPlayDone = 0;
constexpr int kPlayHeaderUnreadable = 3;
constexpr int kPlayStopped = 5;
constexpr int kPlayNoDevice = 17;

class EmfEnumerator : public RecordDispatcher {
public:
    ~EmfEnumerator() override = default;

    // Plays the whole metafile into dc, placing its frame into rect.
    int Play(HDC dc, HENHMETAFILE emf, const RECT* rect);

    // Keeps the playback DC in step with the current record.
    BOOL PlayCurrentRecord();

protected:
    int DefaultHandler(int recordType) override;
    virtual DWORD CurrentRecordSize() const;
    const HandlerMap* GetHandlerMap() const override;
    virtual int Begin(HDC dc, const RECT* rect);
    virtual void End();
    virtual int BeforeRecord();
    virtual int AfterRecord();
    virtual int OnHeader();

    const EmfRecord* currentRecord() const { return currentRecord_; }
    HDC playbackDc() const { return playbackDc_; }
    const RECT* outputRect() const { return outputRect_; }
    HANDLETABLE* handleTable() const { return handleTable_; }
    UINT handleCount() const { return handleCount_; }

private:
    static int RecordCallback(HDC dc, HANDLETABLE* table, const EmfRecord* record, int objectCount, void* self);
    int DispatchRecord(const EmfRecord* record, HANDLETABLE* table);

    const EmfRecord* currentRecord_ = nullptr;
    HDC playbackDc_ = nullptr;
    const RECT* outputRect_ = nullptr;
    HANDLETABLE* handleTable_ = nullptr;
    UINT handleCount_ = 0;

    static const HandlerEntry kHandlerEntries[];

public:
    static const HandlerMap kHandlerMap;
};
