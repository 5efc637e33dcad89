/*
 * Turns raw WMF records into the structures of the header by picking 16-bit parameter words
 * through Params, and rebuilds two larger things from them: a DIB from a Bitmap16, and an enhanced
 * metafile from comment escapes. Each reader first asks Params::Has for the words it needs and
 * only then reads them by position. Params subtracts the six bytes of size and function from the
 * record's size, so a record must have at least those, as ForEachRecord makes sure. Text and
 * Escape hold spans into the record, so its bytes must outlive them.
 */
#include "wmf_drawing_records.h"

#include "byte_writer.h"
#include "dib_layout.h"
#include "resource_limits.h"
#include "wmf_records.h"

#include <algorithm>

namespace vantrel {

namespace wmr {

ByteReader Params::From(std::size_t i) const {
    // Six bytes come before the first parameter: a 32-bit size and the 16-bit function. Word 2,
    // for example, starts at byte 10. An offset past the end gives an empty reader placed at the
    // end.
    const std::size_t offset = 6 + 2 * i;
    if (offset > record_.size()) return record_.Sub(record_.size(), 0);
    return record_.Sub(offset, record_.size() - offset);
}

std::optional<WORD> ReadWord(const ByteReader& record) {
    const Params p(record);
    if (!p.Has(1)) return std::nullopt;
    return p.Word(0);
}

std::optional<std::int16_t> ReadSigned(const ByteReader& record) {
    const Params p(record);
    if (!p.Has(1)) return std::nullopt;
    return p.Signed(0);
}

std::optional<DWORD> ReadDword(const ByteReader& record) {
    const Params p(record);
    if (!p.Has(2)) return std::nullopt;
    return p.Dword(0);
}

std::optional<POINTL> ReadPoint(const ByteReader& record) {
    const Params p(record);
    // The same two words serve for points and sizes: for a size, x holds the width and y the
    // height, which the record stores first.
    if (!p.Has(2)) return std::nullopt;
    return p.ReversedPoint(0);
}

std::optional<RECTL> ReadRect(const ByteReader& record) {
    const Params p(record);
    if (!p.Has(4)) return std::nullopt;
    return p.ReversedRect(0);
}

std::optional<ScaleExtent> ReadScaleExtent(const ByteReader& record) {
    // yDenom, yNum, xDenom, xNum.
    const Params p(record);
    if (!p.Has(4)) return std::nullopt;
    // Filled by position, so the order must follow ScaleExtent's members: xNum comes from word 3
    // and yDenom from word 0. Zero denominators are passed on, and the caller has to deal with
    // them before dividing.
    return ScaleExtent{p.Signed(3), p.Signed(2), p.Signed(1), p.Signed(0)};
}

std::optional<TextJustification> ReadTextJustification(const ByteReader& record) {
    // nBreakCount, nBreakExtra.
    const Params p(record);
    if (!p.Has(2)) return std::nullopt;
    return TextJustification{p.Signed(1), p.Signed(0)};
}

std::optional<RoundRect> ReadRoundRect(const ByteReader& record) {
    // Height, Width, Bottom, Right, Top, Left.
    const Params p(record);
    if (!p.Has(6)) return std::nullopt;
    // The corner's height is in word 0 and its width in word 1, so the two swap places here; the
    // box follows from word 2.
    return RoundRect{p.ReversedRect(2), p.Signed(1), p.Signed(0)};
}

std::optional<Arc> ReadArc(const ByteReader& record) {
    // YEnd, XEnd, YStart, XStart, Bottom, Right, Top, Left.
    const Params p(record);
    if (!p.Has(8)) return std::nullopt;
    // The words run backwards from the structure: the end point is in words 0 and 1, the start
    // point in 2 and 3, the box in 4 to 7.
    return Arc{p.ReversedRect(4), p.ReversedPoint(2), p.ReversedPoint(0)};
}

std::optional<SetPixel> ReadSetPixel(const ByteReader& record) {
    // ColorRef, Y, X.
    const Params p(record);
    if (!p.Has(4)) return std::nullopt;
    return SetPixel{p.ReversedPoint(2), p.Dword(0)};
}

std::optional<FloodFill> ReadFloodFill(const ByteReader& record, bool extended) {
    // [Mode], ColorRef, Y, X.
    const Params p(record);
    // The extended form puts its mode before everything else, which moves the other fields by one
    // word: the colour is at word 1 instead of 0, and five words are needed instead of four.
    const std::size_t base = extended ? 1 : 0;
    if (!p.Has(base + 4)) return std::nullopt;
    return FloodFill{p.ReversedPoint(base + 2), p.Dword(base), extended ? p.Word(0) : WORD{0}};
}

std::optional<std::vector<POINTS>> ReadPoly(const ByteReader& record) {
    // NumberOfPoints, then x, y pairs.
    const Params p(record);
    if (!p.Has(1)) return std::nullopt;
    const std::size_t count = p.Word(0);
    // Checked before the vector is made, so a count the record cannot back never causes an
    // allocation. A count of 0 passes and gives an empty list, which is not the same as nullopt.
    if (!p.Has(1 + 2 * count)) return std::nullopt;
    std::vector<POINTS> points(count);
    for (std::size_t i = 0; i < count; ++i) points[i] = POINTS{p.Signed(1 + 2 * i), p.Signed(2 + 2 * i)};
    return points;
}

std::optional<PolyPolygon> ReadPolyPolygon(const ByteReader& record) {
    // NumberOfPolygons, the points of each, then x, y pairs.
    const Params p(record);
    if (!p.Has(1)) return std::nullopt;
    const std::size_t polygons = p.Word(0);
    if (!p.Has(1 + polygons)) return std::nullopt;
    PolyPolygon poly;
    std::size_t total = 0;
    // The sum of the counts is what the record must hold as points. With 2 polygons of 3 and 4
    // points, total is 7, the points start at word 3, and 3 + 14 = 17 words are needed.
    for (std::size_t i = 0; i < polygons; ++i) {
        poly.counts.push_back(p.Word(1 + i));
        total += poly.counts.back();
    }
    const std::size_t first = 1 + polygons;
    // The points are sized only after this check, because the counts come from the record and may
    // add up to far more than it holds.
    if (!p.Has(first + 2 * total)) return std::nullopt;
    poly.points.resize(total);
    for (std::size_t i = 0; i < total; ++i)
        poly.points[i] = POINTS{p.Signed(first + 2 * i), p.Signed(first + 2 * i + 1)};
    return poly;
}

std::optional<Text> ReadTextOut(const ByteReader& record) {
    // StringLength, String (padded to a word), YStart, XStart.
    const Params p(record);
    if (!p.Has(1)) return std::nullopt;
    const std::size_t length = p.Word(0);
    // The length is in bytes and the string takes whole words. A length of 5 takes 3 words, so y
    // is at word 4, x at word 5, and the record needs 6 parameter words.
    const std::size_t stringWords = (length + 1) / 2;
    if (!p.Has(1 + stringWords + 2)) return std::nullopt;
    Text text;
    text.at = POINTL{p.Signed(2 + stringWords), p.Signed(1 + stringWords)};
    // The string starts at byte 8, after size, function and length. The exact length is used,
    // which leaves out the padding byte of an odd string.
    text.bytes = record.Sub(8, length).bytes();
    return text;
}

std::optional<Text> ReadExtTextOut(const ByteReader& record) {
    // Y, X, StringLength, fwOpts, [Rectangle], String (padded to a word), [Dx].
    const Params p(record);
    if (!p.Has(4)) return std::nullopt;
    Text text;
    text.at = p.ReversedPoint(0);
    const std::size_t length = p.Word(2);
    text.options = p.Word(3);
    // From here on the position is counted in bytes of the record: six of size and function, then
    // the four fixed words.
    std::size_t offset = 6 + 8;
    // The rectangle is present only when one of these options is set; otherwise the string follows
    // at once. It is stored left, top, right, bottom, unlike the reversed rectangles of the other
    // records.
    if (text.options & (ETO_OPAQUE | ETO_CLIPPED)) {
        if (!record.Fits(offset, 8)) return std::nullopt;
        text.rect = RECTL{record.I16At(offset), record.I16At(offset + 2), record.I16At(offset + 4),
                          record.I16At(offset + 6)};
        offset += 8;
    }
    if (!record.Fits(offset, length)) return std::nullopt;
    text.bytes = record.Sub(offset, length).bytes();
    // Rounds the string up to an even number of bytes: 5 becomes 6, 4 stays 4.
    offset += (length + 1) & ~std::size_t(1);
    // The advances are optional. When they are missing or cut short, dx stays empty and the text
    // is still returned, so callers must check dx before indexing it by byte.
    if (length > 0 && record.FitsArray(offset, length, 2)) {
        text.dx.resize(length);
        for (std::size_t i = 0; i < length; ++i) text.dx[i] = record.I16At(offset + 2 * i);
    }
    return text;
}

std::optional<Pen> ReadCreatePen(const ByteReader& record) {
    // Style, Width (x, y), ColorRef.
    const Params p(record);
    if (!p.Has(5)) return std::nullopt;
    return Pen{p.Word(0), p.Signed(1), p.Signed(2), p.Dword(3)};
}

std::optional<Brush> ReadCreateBrush(const ByteReader& record) {
    // Style, ColorRef, Hatch.
    const Params p(record);
    if (!p.Has(4)) return std::nullopt;
    return Brush{p.Word(0), p.Dword(1), p.Word(3)};
}

std::optional<Font> ReadCreateFont(const ByteReader& record) {
    const Params p(record);
    // Nine words cover the five metrics (10 bytes) and the eight flag bytes, so the face name
    // starts at byte 18.
    if (!p.Has(9)) return std::nullopt;
    const ByteReader bytes = p.From(0);
    Font font;
    for (std::size_t i = 0; i < font.metrics.size(); ++i) font.metrics[i] = p.Signed(i);
    for (std::size_t i = 0; i < font.flags.size(); ++i) font.flags[i] = bytes.U8At(10 + i);
    // The name ends at a zero byte, after LF_FACESIZE bytes or at the end of the record, whichever
    // comes first. A record without a name gives an empty face.
    for (std::size_t i = 18; i < 18 + LF_FACESIZE && bytes.Fits(i, 1) && bytes.U8At(i) != 0; ++i)
        font.face.push_back(bytes.U8At(i));
    return font;
}

std::optional<Palette> ReadPalette(const ByteReader& record) {
    // Start, NumberOfEntries, entries.
    const Params p(record);
    if (!p.Has(2)) return std::nullopt;
    const std::size_t count = p.Word(1);
    // Each entry is a double word, hence two words for each one after the start index and the
    // count.
    if (!p.Has(2 + 2 * count)) return std::nullopt;
    Palette palette{p.Word(0), std::vector<DWORD>(count)};
    for (std::size_t i = 0; i < count; ++i) palette.entries[i] = p.Dword(2 + 2 * i);
    return palette;
}

Region ReadCreateRegion(const ByteReader& record) {
    // nextInChain, ObjectType, ObjectCount (4 bytes), RegionSize, ScanCount, maxScan,
    // BoundingRectangle, aScans.
    const Params p(record);
    Region region;
    // Exactly four words mean the bare rectangle; the full form needs at least eleven, so the two
    // cannot be confused.
    if (p.bytes() == 8) {
        // Some writers put a bare rectangle here (bottom, right, top, left, as the
        // rectangle records have it).
        const RECTL r = p.ReversedRect(0);
        // The corners are sorted so that a rectangle given backwards still covers its area. One
        // without width or height keeps its bounds but adds no rectangle.
        const RECTL box{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                        std::max(r.top, r.bottom)};
        region.bounds = box;
        if (box.right > box.left && box.bottom > box.top) region.rects.push_back(box);
        return region;
    }
    // A record too short for the fixed part gives an empty region with zero bounds rather than
    // nullopt, so callers have no separate failure to test.
    if (!p.Has(11)) return region;
    region.bounds = RECTL{p.Signed(7), p.Signed(8), p.Signed(9), p.Signed(10)};
    const std::size_t scans = p.Word(5);
    std::size_t word = 11;
    // Each scan: Count, Top, Bottom, Count / 2 pairs of left and right, Count again.
    for (std::size_t s = 0; s < scans && p.Has(word + 3); ++s) {
        // Count is the number of coordinate words, two for each pair. A Count of 4 gives 2 pairs,
        // and the whole scan takes 3 + 4 + 1 = 8 words.
        const std::size_t pairs = p.Word(word) / 2;
        const LONG top = p.Signed(word + 1);
        const LONG bottom = p.Signed(word + 2);
        // A scan that runs past the record ends the reading, but the rectangles of the earlier
        // scans are kept.
        if (!p.Has(word + 3 + 2 * pairs + 1)) break;
        for (std::size_t k = 0; k < pairs; ++k)
            region.rects.push_back(RECTL{p.Signed(word + 3 + 2 * k), top, p.Signed(word + 4 + 2 * k), bottom});
        word += 3 + 2 * pairs + 1;
    }
    return region;
}

std::optional<RegionPaint> ReadRegionPaint(const ByteReader& record, WORD function) {
    // FILLREGION: Region, Brush. FRAMEREGION: Region, Brush, Height, Width. The others: Region.
    const Params p(record);
    // The number of words depends on the function, and the tests on it below decide which fields
    // are filled. Fields the function lacks keep their zero defaults.
    const std::size_t words = function == META_FILLREGION ? 2 : function == META_FRAMEREGION ? 4 : 1;
    if (!p.Has(words)) return std::nullopt;
    RegionPaint paint;
    paint.region = p.Word(0);
    if (words >= 2) paint.brush = p.Word(1);
    if (words >= 4) {
        paint.width = p.Signed(3);
        paint.height = p.Signed(2);
    }
    return paint;
}

std::optional<DibPatternBrush> ReadDibPatternBrush(const ByteReader& record) {
    // Style, ColorUsage, Target.
    const Params p(record);
    if (!p.Has(2)) return std::nullopt;
    return DibPatternBrush{p.Word(0), p.Word(1), p.From(2)};
}

// No length is checked here: a record without parameters gives an empty reader, which
// Bitmap16ToDib refuses.
ByteReader ReadPatternBrush(const ByteReader& record) { return Params(record).From(0); }

std::optional<PatBlt> ReadPatBlt(const ByteReader& record) {
    // Rop, Height, Width, Y, X.
    const Params p(record);
    if (!p.Has(6)) return std::nullopt;
    // Words 2 to 5 are height, width, y and x, so they are taken from the last to the first to
    // match PatBlt.
    return PatBlt{p.Dword(0), p.Signed(5), p.Signed(4), p.Signed(3), p.Signed(2)};
}

namespace {

// The destination as Height, Width, Y, X from word i.
void ReadDestination(const Params& p, std::size_t i, Blit& blit) {
    blit.cyDest = p.Signed(i);
    blit.cxDest = p.Signed(i + 1);
    blit.yDest = p.Signed(i + 2);
    blit.xDest = p.Signed(i + 3);
}

// The blits of a DIB or a Bitmap16: Rop, [SrcHeight, SrcWidth], YSrc, XSrc, [Reserved when
// there is no bitmap], the destination, the bitmap.
std::optional<Blit> ReadBitmapBlit(const ByteReader& record, WORD function, bool stretch) {
    const Params p(record);
    // A record whose size equals its parameter words plus three carries no bitmap.
    const bool noBitmap = record.size() / 2 == std::size_t((function >> 8) + 3);
    // The high byte of the function is its count of parameter words. META_DIBBITBLT is 0x0940, so
    // a record of 9 + 3 = 12 words has no bitmap, and fixed comes to 2 + 2 + 1 + 4 = 9 words. With
    // a bitmap the reserved word is absent and fixed is 8.
    const std::size_t reserved = noBitmap ? 1 : 0;
    const std::size_t source = stretch ? 4 : 2;  // words of the source
    const std::size_t fixed = 2 + source + reserved + 4;
    if (!p.Has(fixed)) return std::nullopt;
    Blit blit;
    blit.rop = p.Dword(0);
    ReadDestination(p, 2 + source + reserved, blit);
    // The source fields stay zero and bitmap stays unset, which is how the caller recognises a
    // pattern fill.
    if (noBitmap) return blit;
    if (stretch) {
        blit.cySrc = p.Signed(2);
        blit.cxSrc = p.Signed(3);
    } else {
        // The plain blits store no source size because they copy without scaling, so it equals the
        // destination's.
        blit.cxSrc = blit.cxDest;
        blit.cySrc = blit.cyDest;
    }
    // Source also serves as the index of YSrc: two words of Rop come first, and YSrc and XSrc are
    // the last two source words. That is word 2 for a plain blit and word 4 for a stretched one.
    blit.ySrc = p.Signed(source);
    blit.xSrc = p.Signed(source + 1);
    blit.bitmap16 = function == META_BITBLT || function == META_STRETCHBLT;
    blit.bitmap = p.From(fixed);
    return blit;
}

}  // namespace

std::optional<Blit> ReadBlit(const ByteReader& record, WORD function) {
    switch (function) {
        case META_DIBBITBLT:
        case META_BITBLT: return ReadBitmapBlit(record, function, false);
        case META_DIBSTRETCHBLT:
        case META_STRETCHBLT: return ReadBitmapBlit(record, function, true);
        case META_STRETCHDIB: {
            // Rop, ColorUsage, SrcHeight, SrcWidth, YSrc, XSrc, the destination, the DIB.
            const Params p(record);
            if (!p.Has(11)) return std::nullopt;
            Blit blit;
            blit.rop = p.Dword(0);
            blit.usage = p.Word(2);
            blit.cySrc = p.Signed(3);
            blit.cxSrc = p.Signed(4);
            blit.ySrc = p.Signed(5);
            blit.xSrc = p.Signed(6);
            ReadDestination(p, 7, blit);
            // Unlike in the other blits, bitmap is set here even when nothing follows the fixed
            // words; it is then an empty reader.
            blit.bitmap = p.From(11);
            return blit;
        }
        default: return std::nullopt;
    }
}

std::optional<SetDibToDevice> ReadSetDibToDevice(const ByteReader& record) {
    // ColorUsage, ScanCount, StartScan, yDib, xDib, Height, Width, yDest, xDest, DIB.
    const Params p(record);
    if (!p.Has(9)) return std::nullopt;
    // SetDibToDevice lists its members in the record's own order, y before x, so the words are
    // passed straight through.
    return SetDibToDevice{p.Word(0),   p.Word(1),   p.Word(2),   p.Signed(3), p.Signed(4), p.Signed(5),
                          p.Signed(6), p.Signed(7), p.Signed(8), p.From(9)};
}

std::optional<Escape> ReadEscape(const ByteReader& record) {
    // Function, ByteCount, data.
    const Params p(record);
    if (!p.Has(2)) return std::nullopt;
    const std::size_t count = p.Word(1);
    // The data starts at byte 10, after size, function, escape function and count. The check must
    // come before subspan, which is undefined past the end; bytes beyond the count are ignored.
    if (!record.Fits(10, count)) return std::nullopt;
    return Escape{p.Word(0), record.bytes().subspan(10, count)};
}

std::optional<std::vector<std::uint8_t>> Bitmap16ToDib(const ByteReader& bitmap, std::size_t bitsOffset) {
    if (!bitmap.Fits(0, kBitmap16FixedSize)) return std::nullopt;
    const LONG width = bitmap.I16At(2);
    const LONG height = bitmap.I16At(4);
    const std::size_t widthBytes = bitmap.U16At(6);
    const BYTE planes = bitmap.U8At(8);
    const BYTE bitsPixel = bitmap.U8At(9);
    if (width <= 0 || height <= 0 || planes != 1) return std::nullopt;
    if (bitsPixel != 1 && bitsPixel != 4 && bitsPixel != 8 && bitsPixel != 16 && bitsPixel != 24 &&
        bitsPixel != 32)
        return std::nullopt;
    // Every row must hold the pixels of the bitmap's width, and the pixels must be ones
    // the bitmap can afford: a header may claim any size, and padding what it does not
    // hold would cost gigabytes.
    if (widthBytes < (std::size_t(width) * bitsPixel + 7) / 8) return std::nullopt;
    // Multiplied in 64 bits, so the product of the two sides cannot overflow before it is
    // compared.
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels) return std::nullopt;
    // Every row must be present at its full widthBytes, since the copy loop below steps through
    // the source by that amount.
    if (!bitmap.FitsArray(bitsOffset, std::size_t(height), widthBytes)) return std::nullopt;
    // DIB rows are padded to four bytes. Ten pixels of one bit need 2 bytes in the source but a
    // stride of ((10 + 31) / 32) * 4 = 4 here.
    const std::size_t stride = ((std::size_t(width) * bitsPixel + 31) / 32) * 4;
    const std::size_t colors = bitsPixel <= 8 ? (std::size_t(1) << bitsPixel) : 0;
    ByteWriter w;
    w.U32(40);
    w.I32(width);
    w.I32(-height);  // Bitmap16 rows run top to bottom
    w.U16(1);
    w.U16(bitsPixel);
    w.U32(BI_RGB);
    w.U32(static_cast<DWORD>(stride * height));
    w.I32(0);
    w.I32(0);
    w.U32(static_cast<DWORD>(colors));
    w.U32(0);
    // The three colour bytes are equal, so their order does not matter. With 16 colours the step
    // is 255 / 15 = 17: entry 1 is 17 and entry 15 is 255.
    for (std::size_t i = 0; i < colors; ++i) {
        // Without a palette, monochrome is black and white, other depths a grey ramp.
        const BYTE level = static_cast<BYTE>(colors == 2 ? (i ? 255 : 0) : (i * 255) / (colors - 1));
        w.U8(level);
        w.U8(level);
        w.U8(level);
        w.U8(0);
    }
    for (LONG row = 0; row < height; ++row) {
        const std::size_t from = bitsOffset + std::size_t(row) * widthBytes;
        // Source rows may be shorter or longer than the stride. A short row is filled up with
        // zeros, and the excess of a long one is dropped.
        const std::size_t n = std::min(widthBytes, stride);
        w.Bytes(bitmap.data() + from, n);
        w.Zeros(stride - n);
    }
    return std::move(w.bytes());
}

std::optional<Header> ReadHeader(const ByteReader& wmf) {
    // mtType, mtHeaderSize (words), mtVersion, mtSize, mtNoObjects, mtMaxRecord, mtNoParameters.
    const WORD type = wmf.U16At(0);
    const WORD headerWords = wmf.U16At(2);
    const WORD version = wmf.U16At(4);
    if (!wmf.Fits(0, kWmfHeaderSize) || (type != 1 && type != 2) || (version != 0x0100 && version != 0x0300) ||
        headerWords < 9)
        return std::nullopt;
    // The header size is turned from words into bytes, so 9 words put the first record at byte 18.
    // The bytes must begin with this header itself; a placeable header in front would fail the
    // type test.
    return Header{std::size_t(headerWords) * 2, wmf.U16At(10)};
}

std::optional<std::vector<std::uint8_t>> ReadEmbeddedEnhancedMetafile(const ByteReader& wmf) {
    constexpr DWORD kWmfcIdentifier = 0x43464D57;  // "WMFC"
    constexpr std::size_t kChunkHeader = 34;      // from the identifier to the data
    if (!wmf.Fits(0, kWmfHeaderSize)) return std::nullopt;
    std::vector<std::uint8_t> emf;
    DWORD expectedSize = 0, chunkCount = 0, chunksSeen = 0;
    bool failed = false, whole = false;
    // A chunk: identifier, type, version, checksum, flags, the count of chunks, this one's
    // size, the size still to come, the whole metafile's size, then the data.
    auto chunk = [&](const ByteReader& c) {
        const DWORD type = c.U32At(4), records = c.U32At(18), current = c.U32At(22);
        const DWORD remaining = c.U32At(26), total = c.U32At(30);
        // The chunk must fill its escape exactly. The caller has already made sure of kChunkHeader
        // bytes, so the subtraction cannot wrap.
        if (type != 1 || current != c.size() - kChunkHeader) return false;
        if (chunksSeen == 0) {
            // The first chunk sets the total and the count that later ones must repeat. The chunks
            // lie inside the WMF, so a total larger than the file cannot be true, and refusing it
            // keeps the reserve below within bounds.
            if (total == 0 || total > wmf.size() || records == 0) return false;
            expectedSize = total;
            chunkCount = records;
            emf.reserve(total);
        } else if (total != expectedSize || records != chunkCount) {
            return false;
        }
        // Ties each chunk to its place. For 20000 bytes cut into 8192, 8192 and 3616, the sizes
        // still to come must be 11808, 3616 and 0. A lost, repeated or swapped chunk breaks the
        // sum, which is taken in 64 bits so that it cannot wrap.
        if (std::uint64_t(emf.size()) + current + remaining != expectedSize) return false;
        emf.insert(emf.end(), c.data() + kChunkHeader, c.data() + kChunkHeader + current);
        // Only the last announced chunk can complete the metafile, and only when it says that
        // nothing is left.
        if (++chunksSeen == chunkCount) whole = remaining == 0;
        return true;
    };
    ForEachRecord(wmf, std::size_t(wmf.U16At(2)) * 2, [&](WORD function, const ByteReader& record) {
        if (function != META_ESCAPE) return true;
        const auto escape = ReadEscape(record);
        // Other escapes and shorter comments are skipped without failing, so they may stand
        // between the chunks.
        if (!escape || escape->function != MFCOMMENT || escape->data.size() < kChunkHeader) return true;
        const ByteReader c(escape->data);
        if (c.U32At(0) != kWmfcIdentifier) return true;
        failed = !chunk(c);
        // Returning false ends the walk, either at the first bad chunk or once the announced
        // number has been read.
        return !failed && chunksSeen != chunkCount;
    });
    // A walk that ends before the last chunk, or finds none, leaves whole false, so a partial
    // metafile is never returned.
    if (failed || !whole) return std::nullopt;
    return emf;
}

}  // namespace wmr

}  // namespace vantrel
