// Turns each EMF record into calls of the drawing device. One handler per record type;
// records that change what the playback DC keeps are played into it as well. Every count,
// offset and handle index a record holds is checked against the record and the handle
// table first: a record that does not fit is skipped.
#pragma once

#include "emf_enumerator.h"
#include "emf_record_list.h"
#include "render_device.h"
#include "warnings.h"

#include <optional>
#include <vector>

class EmfRecordPlayer : public EmfEnumerator {
public:
    EmfRecordPlayer() = default;
    void SetDevice(RenderDevice* device) { device_ = device; }
    RenderDevice* device() const { return device_; }
    // Where skipped records and cut pictures are reported, and the name they are reported
    // under; without a sink they are only skipped.
    void SetWarnings(WarningSink* warnings, std::string source) {
        warnings_ = warnings;
        source_ = std::move(source);
    }
    // True when the last Play stopped at a resource limit rather than at damaged records.
    bool stoppedAtLimit() const { return stoppedAtLimit_; }
    // How many records of the last Play draw something (lines, shapes, text, bitmaps...).
    std::uint64_t drawingRecords() const { return drawingRecords_; }

#define VANTREL_DECLARE_HANDLER(name) virtual int Handle_##name();
    EMF_PLAYER_RECORDS(VANTREL_DECLARE_HANDLER)
#undef VANTREL_DECLARE_HANDLER

protected:
    int DefaultHandler(int recordType) override;
    const HandlerMap* GetHandlerMap() const override;
    int Begin(HDC dc, const RECT* rect) override;

    const ByteReader& Record() const { return currentRecord()->bytes; }
    bool Has(std::size_t bytes) const { return Record().Fits(0, bytes) || Damaged(); }
    // Marks the current record as damaged (it is reported once it is over); returns false.
    bool Damaged() const {
        damaged_ = true;
        return false;
    }
    int BeforeRecord() override;
    int AfterRecord() override;
    // Asked after every record: true stops the picture there (a resource limit was reached).
    virtual bool StopRequested() { return false; }
    void Warn(WarningKind kind) const {
        if (warnings_ != nullptr) warnings_->Warn(kind, source_);
    }
    // Starts a handler: the device hears of the record; played-first records go into the DC.
    void Start(bool playFirst);

    // Decoding helpers; each returns nothing when the record is too short for what it reads.
    std::optional<std::vector<POINTL>> Points32(std::size_t countOffset, std::size_t pointsOffset) const;
    std::optional<std::vector<POINTS>> Points16(std::size_t countOffset, std::size_t pointsOffset) const;
    bool PolyCounts(std::size_t nPolysOffset, std::size_t pointSize, std::vector<DWORD>& counts,
                    std::size_t& pointsOffset, DWORD& total) const;
    std::optional<RegionData> Region(std::size_t sizeOffset, std::size_t dataOffset, DWORD& size) const;
    std::optional<DibSource> Bitmap(std::size_t offBmi, std::size_t offBits, bool& present) const;
    HGDIOBJ ObjectFromIndex(DWORD index, bool allowStock) const;
    void PolyText(bool wide);
    void Blit(DWORD type);
    template <typename Call>
    void BlendBlit(Call call);
    void TextEntry(bool wide, std::size_t emrText, int graphicsMode, float xScale, float yScale);

private:
    RenderDevice* device_ = nullptr;
    WarningSink* warnings_ = nullptr;
    std::string source_;
    mutable bool damaged_ = false;
    std::uint64_t records_ = 0;
    std::uint64_t drawingRecords_ = 0;
    bool stoppedAtLimit_ = false;
    static const HandlerEntry kHandlerEntries[];

public:
    static const HandlerMap kHandlerMap;
};
