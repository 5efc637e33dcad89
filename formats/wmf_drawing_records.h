// The records of a Windows metafile (WMF) as named structures, laid out as the WMF format
// lays them out: each Read function takes one whole record (its size and function words
// included) and gives nothing when the record is too short for the parameters its function
// has. Parameters come in the format's order (a point's y before its x, a rectangle's
// bottom first); the structures hold them in the usual one.
#pragma once

#include "byte_reader.h"
#include "dib_layout.h"
#include "win_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {

namespace wmr {

// The parameters of one record, 16-bit words after its size and function, by position.
class Params {
public:
    explicit Params(const ByteReader& record) : record_(record) {}
    bool Has(std::size_t words) const { return bytes() >= 2 * words; }
    std::int16_t Signed(std::size_t i) const { return record_.I16At(6 + 2 * i); }
    std::uint16_t Word(std::size_t i) const { return record_.U16At(6 + 2 * i); }
    DWORD Dword(std::size_t i) const { return record_.U32At(6 + 2 * i); }
    std::size_t bytes() const { return record_.size() - 6; }
    // The parameters from word i on (nothing past the record's end).
    ByteReader From(std::size_t i) const;
    // A rectangle as bottom, right, top, left from word i.
    RECTL ReversedRect(std::size_t i) const { return RECTL{Signed(i + 3), Signed(i + 2), Signed(i + 1), Signed(i)}; }
    // A point as y, x from word i.
    POINTL ReversedPoint(std::size_t i) const { return POINTL{Signed(i + 1), Signed(i)}; }
    const ByteReader& record() const { return record_; }

private:
    ByteReader record_;
};

// One word (SETBKMODE, SETMAPMODE, SELECTOBJECT, ...), signed (SETTEXTCHAREXTRA,
// RESTOREDC), or one double word (SETTEXTCOLOR, SETMAPPERFLAGS).
std::optional<WORD> ReadWord(const ByteReader& record);
std::optional<std::int16_t> ReadSigned(const ByteReader& record);
std::optional<DWORD> ReadDword(const ByteReader& record);
// MOVETO, LINETO, SETWINDOWORG and the other records of one point or one size.
std::optional<POINTL> ReadPoint(const ByteReader& record);
// RECTANGLE, ELLIPSE, EXCLUDECLIPRECT, INTERSECTCLIPRECT.
std::optional<RECTL> ReadRect(const ByteReader& record);

// SCALEWINDOWEXT, SCALEVIEWPORTEXT.
struct ScaleExtent {
    LONG xNum, xDenom, yNum, yDenom;
};
std::optional<ScaleExtent> ReadScaleExtent(const ByteReader& record);

struct TextJustification {
    LONG breakExtra, breakCount;
};
std::optional<TextJustification> ReadTextJustification(const ByteReader& record);

struct RoundRect {
    RECTL box;
    LONG width, height;  // of the corner ellipse
};
std::optional<RoundRect> ReadRoundRect(const ByteReader& record);

// ARC, PIE, CHORD: the ellipse's box and the points the radials run through.
struct Arc {
    RECTL box;
    POINTL start, end;
};
std::optional<Arc> ReadArc(const ByteReader& record);

struct SetPixel {
    POINTL point;
    COLORREF color;
};
std::optional<SetPixel> ReadSetPixel(const ByteReader& record);

// FLOODFILL (mode 0: to the border) and EXTFLOODFILL.
struct FloodFill {
    POINTL point;
    COLORREF color;
    WORD mode = 0;
};
std::optional<FloodFill> ReadFloodFill(const ByteReader& record, bool extended);

// POLYLINE, POLYGON.
std::optional<std::vector<POINTS>> ReadPoly(const ByteReader& record);
// POLYPOLYGON: the counts add up to the points.
struct PolyPolygon {
    std::vector<WORD> counts;
    std::vector<POINTS> points;
};
std::optional<PolyPolygon> ReadPolyPolygon(const ByteReader& record);

// TEXTOUT and EXTTEXTOUT: the string's bytes (in the font's character set) at a point, with
// EXTTEXTOUT's options, rectangle and advances (one a byte, when it has them).
struct Text {
    POINTL at;
    UINT options = 0;
    RECTL rect{};
    std::span<const std::uint8_t> bytes;
    std::vector<std::int16_t> dx;
};
std::optional<Text> ReadTextOut(const ByteReader& record);
std::optional<Text> ReadExtTextOut(const ByteReader& record);

// CREATEPENINDIRECT, CREATEBRUSHINDIRECT.
struct Pen {
    UINT style;
    LONG widthX, widthY;
    COLORREF color;
};
std::optional<Pen> ReadCreatePen(const ByteReader& record);
struct Brush {
    UINT style;
    COLORREF color;
    UINT hatch;
};
std::optional<Brush> ReadCreateBrush(const ByteReader& record);

// CREATEFONTINDIRECT: height, width, escapement, orientation and weight; the bytes of
// italic, underline, strike-out, character set, output precision, clip precision,
// quality, and pitch and family; the face name as ANSI bytes of its character set.
struct Font {
    std::array<LONG, 5> metrics{};
    std::array<BYTE, 8> flags{};
    std::vector<std::uint8_t> face;
    BYTE charset() const { return flags[3]; }
};
std::optional<Font> ReadCreateFont(const ByteReader& record);

// CREATEPALETTE and SETPALENTRIES: the first entry's index and the entries.
struct Palette {
    WORD start;
    std::vector<DWORD> entries;
};
std::optional<Palette> ReadPalette(const ByteReader& record);

// CREATEREGION: its bounds and the rectangles of its scans (logical units). A bare
// rectangle, as some writers put there, is the region of that rectangle.
struct Region {
    RECTL bounds{};
    std::vector<RECTL> rects;
};
Region ReadCreateRegion(const ByteReader& record);

// FILLREGION (region, brush), FRAMEREGION (region, brush, width, height), INVERTREGION,
// PAINTREGION and SELECTCLIPREGION (region).
struct RegionPaint {
    WORD region = 0;
    WORD brush = 0;
    LONG width = 0, height = 0;
};
std::optional<RegionPaint> ReadRegionPaint(const ByteReader& record, WORD function);

// DIBCREATEPATTERNBRUSH: the style, the colour usage and the pattern (a DIB, or a Bitmap16
// for BS_PATTERN).
struct DibPatternBrush {
    WORD style;
    UINT usage;
    ByteReader target;
};
std::optional<DibPatternBrush> ReadDibPatternBrush(const ByteReader& record);

struct PatBlt {
    DWORD rop;
    LONG x, y, cx, cy;
};
std::optional<PatBlt> ReadPatBlt(const ByteReader& record);

// DIBBITBLT, DIBSTRETCHBLT and STRETCHDIB (a DIB), BITBLT and STRETCHBLT (a Bitmap16 with
// its bits after its fixed part): the destination and source rectangles, the raster
// operation, and the bitmap; a record of the blits without one is a pattern fill.
struct Blit {
    LONG xDest = 0, yDest = 0, cxDest = 0, cyDest = 0;
    LONG xSrc = 0, ySrc = 0, cxSrc = 0, cySrc = 0;
    DWORD rop = 0;
    UINT usage = DIB_RGB_COLORS;
    std::optional<ByteReader> bitmap;
    bool bitmap16 = false;
};
std::optional<Blit> ReadBlit(const ByteReader& record, WORD function);

// SETDIBTODEV.
struct SetDibToDevice {
    UINT usage;
    WORD scanCount, startScan;
    LONG ySrc, xSrc, height, width, yDest, xDest;
    ByteReader dib;
};
std::optional<SetDibToDevice> ReadSetDibToDevice(const ByteReader& record);

// CREATEPATTERNBRUSH: a Bitmap16's fixed part, 18 reserved bytes, then the pattern's bits.
constexpr std::size_t kPatternBrushBitsOffset = 28;
ByteReader ReadPatternBrush(const ByteReader& record);

// ESCAPE: its function and its data.
struct Escape {
    WORD function;
    std::span<const std::uint8_t> data;
};
std::optional<Escape> ReadEscape(const ByteReader& record);

// A device-dependent Bitmap16 (Type, Width, Height, WidthBytes, Planes, BitsPixel, with its
// bits at bitsOffset) as a top-down DIB: header, colour table (black and white, or a grey
// ramp: it has no palette) and rows padded to four bytes. Nothing when it does not fit, or
// claims more pixels than a bitmap may have.
constexpr std::size_t kBitmap16FixedSize = 10;
std::optional<std::vector<std::uint8_t>> Bitmap16ToDib(const ByteReader& bitmap, std::size_t bitsOffset);

// The WMF header: its size in words and the size of its object table; nothing when the
// bytes are no WMF of a version this reads.
struct Header {
    std::size_t recordsOffset;
    std::size_t objectCount;
};
std::optional<Header> ReadHeader(const ByteReader& wmf);

// Calls visit(function, record) for each record after the header up to META_EOF; a record
// shorter than its own size and function, or longer than the file, ends the walk.
template <typename Visit>
void ForEachRecord(const ByteReader& wmf, std::size_t offset, Visit&& visit) {
    while (wmf.Fits(offset, 6)) {
        const std::uint64_t words = wmf.U32At(offset);
        const WORD function = wmf.U16At(offset + 4);
        if (function == 0 /* META_EOF */ || words < 3 || !wmf.Fits(offset, words * 2)) return;
        if (!visit(function, wmf.Sub(offset, words * 2))) return;
        offset += words * 2;
    }
}

// A WMF that Windows made from an enhanced metafile carries that metafile in comment
// escapes ("WMFC" chunks, in order). The chunks must add up to a whole EMF, exactly as
// their counts and sizes say; otherwise there is none.
std::optional<std::vector<std::uint8_t>> ReadEmbeddedEnhancedMetafile(const ByteReader& wmf);

}  // namespace wmr

}  // namespace vantrel
