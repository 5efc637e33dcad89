// The fields of one EMF record read in the order the format lays them out, from the first
// field after the record's type and size. A field past the end of the record reads as 0 and
// fails the reader (ok() turns false, and stays so); arrays are checked before anything is
// made. For the readers of records (formats/emf_drawing_records, and the readers of our own
// comments beside the recorder).
#pragma once

#include "byte_reader.h"
#include "emf_drawing_records.h"
#include "emf_record.h"
#include "win_types.h"

#include <optional>
#include <vector>

namespace vantrel {

namespace emr {

class Fields {
public:
    explicit Fields(const EmfRecord& record) : record_(record.bytes), reader_(record.bytes) { reader_.Skip(8); }

    bool ok() const { return ok_ && reader_.ok(); }
    void Fail() { ok_ = false; }
    const ByteReader& record() const { return record_; }

    DWORD U32() { return reader_.U32(); }
    INT I32() { return reader_.I32(); }
    WORD U16() { return reader_.U16(); }
    BYTE U8() { return reader_.U8(); }
    FLOAT F32() { return reader_.F32(); }
    RECTL Rect() {
        RECTL r;
        r.left = I32();
        r.top = I32();
        r.right = I32();
        r.bottom = I32();
        return r;
    }
    POINTL Point() {
        POINTL p;
        p.x = I32();
        p.y = I32();
        return p;
    }
    SIZEL Size() {
        SIZEL s;
        s.cx = I32();
        s.cy = I32();
        return s;
    }
    XFORM Xform() {
        XFORM x;
        x.eM11 = F32();
        x.eM12 = F32();
        x.eM21 = F32();
        x.eM22 = F32();
        x.eDx = F32();
        x.eDy = F32();
        return x;
    }
    // count points at the cursor: POINTL, or POINTS widened.
    std::vector<POINTL> Points(DWORD count, bool compact) {
        const std::size_t size = compact ? 4 : 8;
        if (!reader_.ok() || !reader_.FitsArray(reader_.position(), count, size)) {
            Fail();
            return {};
        }
        std::vector<POINTL> points(count);
        for (POINTL& p : points) {
            if (compact) {
                p.x = reader_.I16();
                p.y = reader_.I16();
            } else {
                p.x = reader_.I32();
                p.y = reader_.I32();
            }
        }
        return points;
    }
    std::vector<DWORD> Values(DWORD count) {
        if (!reader_.ok() || !reader_.FitsArray(reader_.position(), count, 4)) {
            Fail();
            return {};
        }
        std::vector<DWORD> values(count);
        for (DWORD& v : values) v = reader_.U32();
        return values;
    }
    std::vector<BYTE> Bytes(std::size_t count) {
        std::vector<BYTE> bytes;
        if (!reader_.ok() || !reader_.Fits(reader_.position(), count)) {
            Fail();
            return bytes;
        }
        bytes.resize(count);
        reader_.CopyTo(bytes.data(), count);
        return bytes;
    }

    // A bitmap the record points to with offBmi, cbBmi, offBits, cbBits (read here); none
    // when either offset is 0. One that lies outside the record fails the reader.
    std::optional<Bitmap> BitmapFields(UINT usage) {
        const DWORD offBmi = U32(), cbBmi = U32(), offBits = U32(), cbBits = U32();
        return BitmapAt(offBmi, cbBmi, offBits, cbBits, usage);
    }
    std::optional<Bitmap> BitmapAt(DWORD offBmi, DWORD cbBmi, DWORD offBits, DWORD cbBits, UINT usage) {
        if (!ok() || offBmi == 0 || offBits == 0) return std::nullopt;
        if (cbBmi < 12 || !record_.Fits(offBmi, cbBmi) || !record_.Fits(offBits, cbBits)) {
            Fail();
            return std::nullopt;
        }
        return Bitmap{record_.Sub(offBmi, cbBmi), record_.Sub(offBits, cbBits), usage};
    }

    // A pattern's BITMAPINFO and bits, pointed to by offBmi, cbBmi, offBits, cbBits (read
    // here), copied one after the other; empty when either lies outside the record (the
    // object is still made: it paints with its colour).
    std::vector<BYTE> PatternFields() {
        const DWORD offBmi = U32(), cbBmi = U32(), offBits = U32(), cbBits = U32();
        std::vector<BYTE> out;
        if (cbBmi == 0 || !record_.Fits(offBmi, cbBmi) || !record_.Fits(offBits, cbBits)) return out;
        out.assign(record_.data() + offBmi, record_.data() + offBmi + cbBmi);
        out.insert(out.end(), record_.data() + offBits, record_.data() + offBits + cbBits);
        return out;
    }
    PALETTEENTRY PaletteEntry() {
        PALETTEENTRY e;
        e.peRed = U8();
        e.peGreen = U8();
        e.peBlue = U8();
        e.peFlags = U8();
        return e;
    }
    std::vector<PALETTEENTRY> PaletteEntries(DWORD count) {
        if (!reader_.ok() || !reader_.FitsArray(reader_.position(), count, 4)) {
            Fail();
            return {};
        }
        std::vector<PALETTEENTRY> entries(count);
        for (PALETTEENTRY& e : entries) e = PaletteEntry();
        return entries;
    }

    // Region data of size bytes at the cursor: an RGNDATAHEADER (dwSize, iType, nCount,
    // nRgnSize, rclBounds) and nCount rectangles, all inside size.
    std::optional<Region> RegionData(DWORD size) {
        if (!ok()) return std::nullopt;
        if (size < 32 || !reader_.Fits(reader_.position(), size)) {
            Fail();
            return std::nullopt;
        }
        Fields data(*this);
        data.U32();  // dwSize
        data.U32();  // iType
        const DWORD count = data.U32();
        data.U32();  // nRgnSize
        Region region;
        region.bounds = data.Rect();
        if (std::uint64_t(count) * 16 + 32 > size) {
            Fail();
            return std::nullopt;
        }
        region.rects.resize(count);
        for (RECTL& r : region.rects) r = data.Rect();
        if (!data.ok()) {
            Fail();
            return std::nullopt;
        }
        return region;
    }

private:
    ByteReader record_;
    ByteReader reader_;
    bool ok_ = true;
};

// The value read, when every field of it was there.
template <typename T>
std::optional<T> Checked(const Fields& fields, T value) {
    if (!fields.ok()) return std::nullopt;
    return value;
}

}  // namespace emr

}  // namespace vantrel
