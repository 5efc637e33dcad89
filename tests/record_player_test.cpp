// The records a player draws from, read as their structures (formats), and played onto a
// canvas that keeps what it is given.
#include "emf_builder.h"
#include "private_comments.h"
#include "emf_drawing_records.h"
#include "emf_records.h"
#include "emf_text_records.h"
#include "gdi_objects.h"
#include "metafile_recorder.h"
#include "file_bytes.h"
#include "recording_canvas.h"
#include "test_fonts.h"
#include "warnings.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// One record of a built metafile (the first of its type), as the walk hands it out.
class OneRecord {
public:
    // A record is a type DWORD, a size DWORD and the body. The size counts its own 8-byte header,
    // so a body of four 32-bit values gives 24. Nothing is checked or padded here, which lets the
    // tests build records that are cut short or hold false counts.
    OneRecord(DWORD type, const ByteWriter& body) {
        ByteWriter w;
        w.U32(type);
        w.U32(static_cast<DWORD>(8 + body.size()));
        w.Bytes(body.bytes().data(), body.size());
        bytes_ = w.bytes();
    }
    // Shorthand for bodies made only of 32-bit fields. It builds the body and then assigns from a
    // temporary made by the other constructor, so both forms lay out the header in one place.
    OneRecord(DWORD type, std::initializer_list<std::int32_t> values) {
        ByteWriter body;
        for (std::int32_t v : values) body.I32(v);
        *this = OneRecord(type, body);
    }
    // The reader is given a pointer into bytes_, so keep this object alive while the record is in
    // use. A temporary passed straight to a Read function lives until the end of that full
    // expression, which is enough. The reader starts at the header, so offsets stored in a body
    // count from the record's first byte.
    EmfRecord record() const {
        return EmfRecord{type(), static_cast<DWORD>(bytes_.size()), ByteReader(bytes_.data(), bytes_.size())};
    }
    // Implicit on purpose of use: the tests pass a OneRecord directly where a Read function takes
    // an EmfRecord.
    operator EmfRecord() const { return record(); }

private:
    // Puts the type back together from the first four bytes, lowest byte first, as they stand in
    // the record. Both constructors write at least the 8-byte header, so these indexes exist.
    DWORD type() const { return DWORD(bytes_[0]) | DWORD(bytes_[1]) << 8 | DWORD(bytes_[2]) << 16 | DWORD(bytes_[3]) << 24; }
    std::vector<std::uint8_t> bytes_;
};

// C++ does not allow a bare braced list as the right operand of ==, so the callers spell out
// std::initializer_list<LONG>. The order is left, top, right, bottom.
bool operator==(const RECTL& r, std::initializer_list<LONG> v) {
    const std::vector<LONG> values(v);
    // The length is tested first, so a list that does not hold four values compares unequal before
    // anything is indexed.
    return values.size() == 4 && r.left == values[0] && r.top == values[1] && r.right == values[2] && r.bottom == values[3];
}

// An EMR_BITBLT / EMR_STRETCHBLT body with or without a 1 x 1 24-bit bitmap.
ByteWriter Blit(bool withBitmap, bool stretch, DWORD rop) {
    // The fields follow the order of the EMR_BITBLT structure, and a stretch adds the two source
    // extents at the end of the fixed part. The destination and source are stored as a corner plus
    // a size, not as two corners.
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);  // bounds
    for (int v : {10, 20, 30, 40}) w.I32(v);  // xDest, yDest, cxDest, cyDest
    w.U32(rop);
    w.I32(5);  // xSrc
    w.I32(6);  // ySrc
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) w.F32(f);
    w.U32(0);  // crBkColorSrc
    w.U32(0);  // iUsageSrc
    // Length of the fixed part including the 8-byte record header: 92 bytes of fields make 100,
    // and cxSrc and cySrc bring it to 108. The bitmap header starts right there, because the
    // offsets count from the start of the record.
    const DWORD fixed = stretch ? 108 : 100;
    // Four fields: the header's offset and size, then the offset and size of the pixels. For a
    // plain BITBLT these are 100, 40, 140 and 4. Without a bitmap all four are zero, which is how
    // a record says it has none.
    w.U32(withBitmap ? fixed : 0);
    w.U32(withBitmap ? 40 : 0);
    w.U32(withBitmap ? fixed + 40 : 0);
    w.U32(withBitmap ? 4 : 0);
    if (stretch) {
        w.I32(7);  // cxSrc
        w.I32(8);  // cySrc
    }
    // A 40-byte header (three 32-bit fields, two 16-bit ones, six zero DWORDs) and one row of
    // pixels. One 24-bit pixel takes 3 bytes, and DIB rows are padded to 4, so a single DWORD is
    // the whole image.
    if (withBitmap) {
        w.U32(40);
        w.I32(1);
        w.I32(1);
        w.U16(1);
        w.U16(24);
        for (int i = 0; i < 6; ++i) w.U32(0);
        w.U32(0x00FF00FF);
    }
    return w;
}

// Builds the body of an EXTTEXTOUT record with one string. With wide false each character is cut
// to its low byte, so u"\xE9" becomes the byte 0xE9. An empty dx writes no advances and leaves
// their offset at zero.
ByteWriter TextBody(const std::u16string& text, int graphicsMode, const std::vector<int>& dx, bool wide = true) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);
    w.I32(graphicsMode);
    w.F32(2.0f);
    w.F32(3.0f);
    w.I32(100);  // ptlReference
    w.I32(200);
    w.U32(static_cast<DWORD>(text.size()));
    // The string follows the fixed part at once: 68 bytes of fields plus the 8-byte header. This
    // field sits at byte 40 of the body, which is where the damaged-text tests patch it.
    w.U32(76);  // offString
    w.U32(0);   // fOptions
    for (int v : {0, 0, 0, 0}) w.I32(v);
    // The advances must start on a 4-byte boundary, so the string's size is rounded up. For u"abc"
    // the 6 bytes become 8 and the advances would start at 76 + 8 = 84.
    const std::size_t stringBytes = ((wide ? text.size() * 2 : text.size()) + 3) & ~std::size_t(3);
    w.U32(dx.empty() ? 0 : static_cast<DWORD>(76 + stringBytes));
    for (char16_t c : text) {
        if (wide)
            w.U16(c);
        else
            w.U8(static_cast<std::uint8_t>(c));
    }
    // Must agree with the rounding above. After u"abc" the body is 68 + 6 = 74 bytes and is padded
    // to 76, which is byte 84 of the record.
    w.PadTo4();
    for (int d : dx) w.I32(d);
    return w;
}

// Body of an EMR_SMALLTEXTOUT, which holds its characters inline with no offset to them. For wide
// text the caller passes UTF-16 bytes, low byte first, already packed in the string.
ByteWriter SmallText(UINT options, const std::string& chars16or8, bool wide) {
    ByteWriter w;
    w.I32(30);
    w.I32(40);
    // The field counts characters, not bytes: the 4 bytes of "h\0i\0" are 2 characters, and the 2
    // bytes of "ok" are 2 as well.
    w.I32(wide ? static_cast<int>(chars16or8.size() / 2) : static_cast<int>(chars16or8.size()));
    w.U32(options);
    w.I32(GM_COMPATIBLE);
    w.F32(1.0f);
    w.F32(1.0f);
    // The rectangle is absent from the record, not zeroed, when ETO_NO_RECT is set, so the
    // characters then start 16 bytes earlier. A reader that ignored the flag would take text for
    // bounds.
    if (!(options & ETO_NO_RECT))
        for (int v : {1, 2, 3, 4}) w.I32(v);
    w.Bytes(chars16or8.data(), chars16or8.size());
    return w;
}

// The four leading zeros in the poly records are the bounds. The last argument of ReadPoly and
// ReadPolyPoly says whether the points are stored as 16-bit pairs, and both widths must come out
// as the same POINTL values.
TEST(DrawingRecords, ShapesReadAsTheirFields) {
    const auto poly = emr::ReadPoly(OneRecord(EMR_POLYLINE, {0, 0, 0, 0, 2, 1, 2, 3, 4}), false);
    ASSERT_TRUE(poly);
    EXPECT_EQ(poly->points, (std::vector<POINTL>{{1, 2}, {3, 4}}));
    ByteWriter compact;
    // In the 16-bit form the bounds and the count stay 32-bit and just the points shrink. The
    // negative coordinates check that widening keeps the sign: -1 must not turn into 65535.
    for (int v : {0, 0, 0, 0, 2}) compact.I32(v);
    for (int v : {-1, 2, 3, -4}) compact.I16(static_cast<std::int16_t>(v));
    const auto widened = emr::ReadPoly(OneRecord(EMR_POLYLINE16, compact), true);
    ASSERT_TRUE(widened);
    EXPECT_EQ(widened->points, (std::vector<POINTL>{{-1, 2}, {3, -4}}));
    const auto box = emr::ReadBox(OneRecord(EMR_RECTANGLE, {1, 2, 3, 4}));
    ASSERT_TRUE(box);
    EXPECT_TRUE(*box == (std::initializer_list<LONG>{1, 2, 3, 4}));
    const auto round = emr::ReadRoundRect(OneRecord(EMR_ROUNDRECT, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->corner, (SIZEL{5, 6}));
    const auto arc = emr::ReadArc(OneRecord(EMR_ARC, {0, 0, 10, 10, 1, 2, 3, 4}));
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->start, (POINTL{1, 2}));
    EXPECT_EQ(arc->end, (POINTL{3, 4}));
    // After the bounds come the number of polygons (2), the total of points (3) and the count for
    // each polygon (1 and 2). The points follow in one run, and 1 + 2 has to equal the total.
    const auto polyPoly = emr::ReadPolyPoly(OneRecord(EMR_POLYPOLYGON, {0, 0, 0, 0, 2, 3, 1, 2, 0, 0, 1, 1, 2, 2}), false);
    ASSERT_TRUE(polyPoly);
    EXPECT_EQ(polyPoly->counts, (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(polyPoly->points.size(), 3u);
}

TEST(DrawingRecords, BlitsReadAsOneStructure) {
    const auto plain = emr::ReadBlit(OneRecord(EMR_BITBLT, Blit(false, false, PATCOPY)));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->bitmap) << "no bitmap: a pattern fill";
    // The record stores a corner and a size, and the reader returns edges: 10 + 30 = 40 and 20 +
    // 40 = 60.
    EXPECT_TRUE(plain->destination == (std::initializer_list<LONG>{10, 20, 40, 60}));
    EXPECT_EQ(plain->operation, PATCOPY);
    const auto bitblt = emr::ReadBlit(OneRecord(EMR_BITBLT, Blit(true, false, SRCCOPY)));
    ASSERT_TRUE(bitblt);
    ASSERT_TRUE(bitblt->bitmap);
    EXPECT_EQ(bitblt->bitmap->info.size(), 40u);
    // BITBLT has no source extents, so the destination's 30 x 40 is applied at the source corner:
    // 5 + 30 = 35 and 6 + 40 = 46.
    EXPECT_TRUE(bitblt->source == (std::initializer_list<LONG>{5, 6, 35, 46})) << "BITBLT copies as much as it draws";
    const auto stretch = emr::ReadBlit(OneRecord(EMR_STRETCHBLT, Blit(true, true, SRCCOPY)));
    ASSERT_TRUE(stretch);
    // Here the record's own 7 x 8 source size is used: 5 + 7 = 12 and 6 + 8 = 14.
    EXPECT_TRUE(stretch->source == (std::initializer_list<LONG>{5, 6, 12, 14}));
    // SetDIBitsToDevice draws with the source size, StretchDIBits with its own.
    const auto dibits = emr::ReadBlit(OneRecord(EMR_SETDIBITSTODEVICE, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(dibits);
    // The size 5 x 6 follows the source corner (3, 4) in the record and also serves the
    // destination: 1 + 5 = 6 and 2 + 6 = 8.
    EXPECT_TRUE(dibits->destination == (std::initializer_list<LONG>{1, 2, 6, 8}));
    const auto stretchDib =
        emr::ReadBlit(OneRecord(EMR_STRETCHDIBITS, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0x00CC0020, 9, 10}));
    ASSERT_TRUE(stretchDib);
    // The destination size 9 x 10 is at the very end of this record, after the raster operation: 1
    // + 9 = 10 and 2 + 10 = 12. Using the source size instead would give 6 and 8.
    EXPECT_TRUE(stretchDib->destination == (std::initializer_list<LONG>{1, 2, 10, 12}));
    EXPECT_EQ(stretchDib->operation, 0x00CC0020u);
    // A bitmap pointed to outside the record: the record is damaged.
    ByteWriter outside = Blit(true, false, SRCCOPY);
    // PatchU32 counts from the start of the body, so byte 76 is byte 84 of the record, the first
    // of the four bitmap fields. The size beside it still says 40, so the refusal has to come from
    // the offset.
    outside.PatchU32(76, 0x7FFFFFF0);  // offBmiSrc
    EXPECT_FALSE(emr::ReadBlit(OneRecord(EMR_BITBLT, outside)));
}

TEST(DrawingRecords, TextReadsWithItsAdvancesAndLayouts) {
    const auto wide = emr::ReadTextOut(OneRecord(EMR_EXTTEXTOUTW, TextBody(u"ab", GM_COMPATIBLE, {10, 12})));
    ASSERT_TRUE(wide);
    ASSERT_EQ(wide->texts.size(), 1u);
    EXPECT_EQ(wide->texts[0].characters, u"ab");
    EXPECT_EQ(wide->texts[0].advances, (std::vector<INT>{10, 12}));
    EXPECT_EQ(wide->texts[0].reference, (POINTL{100, 200}));
    EXPECT_EQ(wide->exScale, 2.0f);
    // An 8-bit string comes back as raw bytes with wide set to false. It is not decoded at this
    // stage, so the byte 0xE9 must arrive as it was stored.
    const auto narrow = emr::ReadTextOut(OneRecord(EMR_EXTTEXTOUTA, TextBody(u"caf\xE9", GM_COMPATIBLE, {}, false)));
    ASSERT_TRUE(narrow);
    EXPECT_FALSE(narrow->texts[0].wide);
    EXPECT_EQ(narrow->texts[0].bytes, (std::vector<BYTE>{'c', 'a', 'f', 0xE9}));
    EXPECT_TRUE(narrow->texts[0].advances.empty()) << "none given: measured when played";
    // EMR_SMALLTEXTOUT: the bounds unless ETO_NO_RECT, 8-bit characters with ETO_SMALL_CHARS.
    struct Small {
        // The options as written in the record; passed, below, holds what the reader must report.
        // The two flags that describe the small record's own layout are gone from it, and
        // ETO_CLIPPED stays just when there is a rectangle to clip to.
        UINT options;
        // Given an explicit length for wide text, because the bytes hold zeros and a plain literal
        // would end at the first one.
        std::string chars;
        bool wide;
        std::u16string characters;
        UINT passed;
        bool rectangle;
    } smalls[] = {
        {ETO_NO_RECT, std::string("h\0i\0", 4), true, u"hi", 0, false},
        {ETO_SMALL_CHARS | ETO_CLIPPED, "ok", false, u"", ETO_CLIPPED, true},
        {ETO_NO_RECT | ETO_SMALL_CHARS | ETO_CLIPPED, "no", false, u"", 0, false},  // nothing to clip to
        {0, std::string("w\0e\0", 4), true, u"we", 0, true},
    };
    for (const Small& c : smalls) {
        const auto small = emr::ReadTextOut(OneRecord(EMR_SMALLTEXTOUT, SmallText(c.options, c.chars, c.wide)));
        ASSERT_TRUE(small) << c.chars;
        const emr::Text& t = small->texts.at(0);
        EXPECT_EQ(t.reference, (POINTL{30, 40}));
        EXPECT_EQ(t.options, c.passed) << c.chars;
        EXPECT_EQ(t.length(), 2u);
        // For 8-bit cases the text is not in characters, so there is nothing to compare. The
        // length check above covers both forms, since length() is 2 for each of them.
        if (c.wide) {
            EXPECT_EQ(t.characters, c.characters);
        }
        // Compares two truth values: the bounds 1, 2, 3, 4 must be there when the record carried
        // them and must not appear when it did not.
        EXPECT_EQ(t.rectangle == (std::initializer_list<LONG>{1, 2, 3, 4}), c.rectangle) << c.chars;
    }
}

TEST(DrawingRecords, DamagedRecordsReadAsNothing) {
    ByteWriter badText = TextBody(u"abc", GM_COMPATIBLE, {});
    badText.PatchU32(40, 0x7FFFFFF0);  // offString far outside the record
    ByteWriter badGradient;
    // After the bounds come the vertex count, the rectangle count and the mode. The four zeros
    // after that are the single 16-byte vertex, so 0 is the one valid index. The record is long
    // enough throughout; what is wrong is the reference.
    for (int v : {0, 0, 0, 0, 1, 1, 0}) badGradient.I32(v);  // one vertex, one rectangle, mode H
    for (int v : {0, 0, 0, 0}) badGradient.I32(v);
    badGradient.U32(0);
    badGradient.U32(5);  // vertex index 5 does not exist
    // 0x10000000 points of 8 bytes would need 2 GB, and the record has 8 bytes of them. The count
    // has to be checked against what is left before memory is reserved for it.
    EXPECT_FALSE(emr::ReadPoly(OneRecord(EMR_POLYLINE, {0, 0, 0, 0, 0x10000000, 1, 2}), false)) << "huge count";
    // The polygons claim 1 + 1 = 2 points while the total says 3. All the data is present, so the
    // length checks alone would let this record through.
    EXPECT_FALSE(emr::ReadPolyPoly(OneRecord(EMR_POLYPOLYGON, {0, 0, 0, 0, 2, 3, 1, 1, 0, 0, 1, 1, 2, 2}), false))
        << "counts that do not add up";
    EXPECT_FALSE(emr::ReadTextOut(OneRecord(EMR_EXTTEXTOUTW, badText)));
    EXPECT_FALSE(emr::ReadGradientFill(OneRecord(EMR_GRADIENTFILL, badGradient)));
    // The region data is exactly its 32-byte header, which announces one rectangle of 16 bytes
    // that does not follow.
    EXPECT_FALSE(emr::ReadRegionPaint(OneRecord(EMR_FILLRGN, {0, 0, 0, 0, 32, 1, 32, 1, 1, 16, 0, 0, 0, 0})))
        << "a region of one rectangle in 32 bytes";
    EXPECT_FALSE(emr::ReadBox(OneRecord(EMR_RECTANGLE, {1})));
}

// Plays a built picture on a recording canvas.
// The object and state records as named structures: the fields where the format puts
// them, and nothing from a record too short for them or whose arrays overrun it.
TEST(StateRecords, FieldsAndRefusals) {
    // A LOGPEN's width is a point, so the record has two values for it (2 and 0) before the
    // colour. Dropping the last value, as one of the refusals below does, leaves the pen without
    // its colour.
    const auto pen = emr::ReadCreatePen(OneRecord(EMR_CREATEPEN, {3, 5, 2, 0, 0x123456}));
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->index, 3u);
    EXPECT_EQ(pen->pen.lopnStyle, 5u);
    EXPECT_EQ(pen->pen.lopnWidth.x, 2);
    EXPECT_EQ(pen->pen.lopnColor, 0x123456u);

    // ihPen, the four bitmap fields (none), style, width, brush style, colour, hatch, two entries.
    const auto ext = emr::ReadExtCreatePen(OneRecord(EMR_EXTCREATEPEN, {4, 0, 0, 0, 0, 0x2200, 7, 0, 0xFF, 0, 2, 6, 3}));
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->width, 7u);
    EXPECT_EQ(ext->brush.lbColor, 0xFFu);
    EXPECT_EQ(ext->styleEntries, (std::vector<DWORD>{6, 3}));
    EXPECT_TRUE(ext->pattern.empty());

    const auto font = emr::ReadCreateFont(OneRecord(EMR_EXTCREATEFONTINDIRECTW, FontRecord(2, -13, u"Arial", 900, 700, true)));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->index, 2u);
    EXPECT_EQ(font->font.lfHeight, -13);
    EXPECT_EQ(font->font.lfEscapement, 900);
    EXPECT_EQ(font->font.lfWeight, 700);
    EXPECT_EQ(font->font.lfItalic, 1);
    EXPECT_EQ(std::u16string(font->font.lfFaceName), u"Arial");

    // ihPal, version 0x300 and two entries (low word, high word), then the entries.
    const auto palette = emr::ReadCreatePalette(OneRecord(EMR_CREATEPALETTE, {5, 0x300 | 2 << 16, 0x00030201, 0x00060504}));
    ASSERT_TRUE(palette);
    ASSERT_EQ(palette->entries.size(), 2u);
    // The entry 0x00060504 is stored as the bytes 04 05 06 00, so red is 4, green 5 and blue 6.
    EXPECT_EQ(palette->entries[1].peRed, 4);
    EXPECT_EQ(palette->entries[1].peBlue, 6);

    // The body is written as integers, so the floats are given by their bit patterns: 0x3F800000
    // is 1.0 and 0x41200000 is 10.0. That makes an identity matrix moved 10 to the right, followed
    // by the mode.
    const auto modify = emr::ReadModifyWorldTransform(
        OneRecord(EMR_MODIFYWORLDTRANSFORM, {0x3F800000, 0, 0, 0x3F800000, 0x41200000, 0, 4}));
    ASSERT_TRUE(modify);
    EXPECT_EQ(modify->xform.eDx, 10.0f);
    EXPECT_EQ(modify->mode, 4u);

    EXPECT_FALSE(emr::ReadCreatePen(OneRecord(EMR_CREATEPEN, {3, 5, 2, 0})));
    EXPECT_FALSE(emr::ReadExtCreatePen(OneRecord(EMR_EXTCREATEPEN, {4, 0, 0, 0, 0, 0x2200, 7, 0, 0xFF, 0, 3, 6, 3})))
        << "three style entries, two there";
    // The refusals from here on are too short in one of two ways: a count asks for more than
    // follows (nine palette entries with one there), or a fixed field is missing (three of the
    // four values of a scale record).
    EXPECT_FALSE(emr::ReadCreatePalette(OneRecord(EMR_CREATEPALETTE, {5, 0x300 | 9 << 16, 0})));
    EXPECT_FALSE(emr::ReadSetPaletteEntries(OneRecord(EMR_SETPALETTEENTRIES, {5, 0, 0x10000000})));
    EXPECT_FALSE(emr::ReadCreateFont(OneRecord(EMR_EXTCREATEFONTINDIRECTW, {2, -13, 0, 0})));
    EXPECT_FALSE(emr::ReadScaleExtent(OneRecord(EMR_SCALEWINDOWEXTEX, {1, 2, 3})));
    EXPECT_FALSE(emr::ReadSize(OneRecord(EMR_SETWINDOWEXTEX, {1})));
}

// Our soft-mask comment: read when it is ours and whole; other programs' comments and
// masks that claim more than their record holds are nothing.
TEST(StateRecords, SoftMaskComments) {
    // Builds a mask comment whose size field covers the four 32-bit fields (16 bytes) and the
    // alpha bytes. The alpha bytes are 0, 40, 80 and so on, so a wrong starting point or order
    // shows in the comparison.
    auto comment = [](DWORD id, DWORD kind, DWORD width, DWORD height, std::size_t bytes, DWORD claimed = 0) {
        ByteWriter w;
        w.U32(claimed != 0 ? claimed : static_cast<DWORD>(16 + bytes));
        w.U32(id);
        w.U32(kind);
        w.U32(width);
        w.U32(height);
        for (std::size_t i = 0; i < bytes; ++i) w.U8(static_cast<std::uint8_t>(i * 40));
        w.PadTo4();
        return OneRecord(EMR_GDICOMMENT, w);
    };
    // One alpha byte per pixel, with rows not padded: 3 x 2 pixels need exactly 6 bytes.
    const auto mask = vntr::ReadSoftMask(comment(vntr::kVantrelComment, vntr::kSoftMaskComment, 3, 2, 6));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width, 3u);
    EXPECT_EQ(mask->alpha, (std::vector<BYTE>{0, 40, 80, 120, 160, 200}));
    EXPECT_FALSE(vntr::ReadSoftMask(comment(0x2B464D45 /* EMF+ */, vntr::kSoftMaskComment, 3, 2, 6)));
    EXPECT_FALSE(vntr::ReadSoftMask(comment(vntr::kVantrelComment, 1, 3, 2, 6)));
    EXPECT_FALSE(vntr::ReadSoftMask(comment(vntr::kVantrelComment, vntr::kSoftMaskComment, 3, 2, 4))) << "short";
    // 0x10000 x 0x10000 is 2 to the power 32, which a 32-bit product would wrap to 0. Such a mask
    // would then seem to fit in any record, so the size has to be worked out in a wider type or by
    // division.
    EXPECT_FALSE(vntr::ReadSoftMask(comment(vntr::kVantrelComment, vntr::kSoftMaskComment, 0x10000, 0x10000, 6)))
        << "four billion pixels claimed";
    // Zero pixels and zero bytes agree with each other, so a comparison of sizes would accept
    // this. An empty mask has to be refused on its own account.
    EXPECT_FALSE(vntr::ReadSoftMask(comment(vntr::kVantrelComment, vntr::kSoftMaskComment, 0, 2, 0)));
}

// Googletest makes a new fixture for each test, so the calls, warnings and records of one test do
// not reach the next. A test fills builder, calls Play() once and then looks at what canvas and
// warnings have kept.
class PlayerTest : public ::testing::Test {
protected:
    RecordingCanvas canvas;
    WarningTally warnings;
    EmfBuilder builder;
    PlayResult Play() { return PlayOn(canvas, builder, &warnings); }
};

TEST_F(PlayerTest, RecordsReachTheCanvasInOrder) {
    // Slots 1 and 2 receive the pen and the brush, and SELECTOBJECT refers to them by those
    // numbers. Colours are COLORREF values with red in the low byte, so 0x0000FF is red and
    // 0x00FF00 is green.
    builder.Handles(4)
        .Record(EMR_CREATEPEN, {1, 0, 1, 0, 0x0000FF})
        .Record(EMR_CREATEBRUSHINDIRECT, {2, 0, 0x00FF00, 0})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_POLYLINE, {0, 0, 0, 0, 2, 1, 2, 3, 4})
        .Record(EMR_RECTANGLE, {10, 20, 30, 40})
        .Record(EMR_INTERSECTCLIPRECT, {0, 0, 100, 100})
        .Record(EMR_SETLAYOUT, {1})       // dropped: draws nothing, stops nothing
        .Record(EMR_EXTESCAPE, {0, 0})
        .Raw({69, 8}).Raw({200, 8})       // types without a meaning here
        .Record(EMR_ELLIPSE, {0, 0, 10, 10});
    const PlayResult result = Play();
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.drawingRecords, 3u);
    // Three shapes give the three paths. The first clip comes from INTERSECTCLIPRECT, between the
    // rectangle and the ellipse, and the last one is the reset when the picture ends. The records
    // without an effect here must leave no call at all.
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"path", "path", "clip", "path", "clip"}));
    ASSERT_EQ(canvas.paints.size(), 3u);
    EXPECT_TRUE(canvas.paints[0].stroke && !canvas.paints[0].fill) << "a polyline is stroked only";
    EXPECT_EQ(canvas.paints[0].stroke->color, 0x0000FFu);
    ASSERT_TRUE(canvas.paints[1].fill && canvas.paints[1].stroke);
    EXPECT_EQ(canvas.paints[1].fill->color, 0x00FF00u);
    EXPECT_EQ(canvas.paints[1].path.coordinates()[0], 10);
    EXPECT_EQ(canvas.paints[1].path.coordinates()[1], 20);
    EXPECT_EQ(canvas.clips.back(), nullptr) << "the picture's clip ends with it";
    // Unknown types and records that are dropped on purpose do not count as damage, so they must
    // not raise a warning.
    EXPECT_EQ(warnings.total(), 0u);
}

TEST_F(PlayerTest, ObjectsAreSelectedByTheirType) {
    // A palette body by hand, because its version and count are 16-bit fields: slot 3, version
    // 0x300, one entry. It puts a third kind of object into the table.
    ByteWriter palette;
    palette.U32(3);
    palette.U16(0x300);
    palette.U16(1);
    palette.U32(0xFF);
    // SELECTOBJECT does not say what kind of object it selects; the object in the slot decides.
    // The high bit 0x80000000 marks a stock object, which needs no slot. The pen and brush chosen
    // first must survive the selection of the palette and of the empty slot 4.
    builder.Handles(5)
        .Record(EMR_CREATEPEN, {1, 0, 1, 0, 0xFF})
        .Record(EMR_CREATEBRUSHINDIRECT, {2, 0, 0xFF00, 0})
        .Record(EMR_CREATEPALETTE, palette)
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_SELECTOBJECT, {3})  // a palette: the pen and brush stay
        .Record(EMR_SELECTOBJECT, {4})  // a free slot: nothing changes
        .Record(EMR_RECTANGLE, {0, 0, 10, 10})
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_PEN)})
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_BRUSH)})
        .Record(EMR_RECTANGLE, {0, 0, 10, 10});  // neither stroked nor filled: nothing
    Play();
    // The second rectangle has neither pen nor brush and must not reach the canvas, so there is
    // one paint and not an empty second one.
    ASSERT_EQ(canvas.paints.size(), 1u);
    ASSERT_TRUE(canvas.paints[0].stroke && canvas.paints[0].fill);
    EXPECT_EQ(canvas.paints[0].stroke->color, 0xFFu);
    EXPECT_EQ(canvas.paints[0].fill->color, 0xFF00u);
}

TEST_F(PlayerTest, PatternBrushesFillWithTheirTiles) {
    // A 1 x 1 one-bit DIB: header, two colours, one row of four bytes.
    ByteWriter dib;
    // The 40-byte header and the two colours (black, then white) make the 48 bytes given as cbBmi
    // below. The single row of pixels is padded to 4 bytes.
    dib.U32(40);
    dib.I32(1);
    dib.I32(1);
    dib.U16(1);
    dib.U16(1);
    for (int i = 0; i < 6; ++i) dib.U32(0);
    dib.U32(0);
    dib.U32(0xFFFFFF);
    // The leftmost pixel of a one-bit row is the top bit of its first byte, so 0x80 sets the
    // tile's one pixel to 1.
    dib.U32(0x80);
    // Both brush records share this layout, so one tile serves for both and any difference in the
    // result comes from the record type. The bitmap starts at 8 + 6 x 4 = 32, and its bits at 32 +
    // 48 = 80.
    auto brushRecord = [&](DWORD slot) {
        ByteWriter w;
        w.U32(slot);
        w.U32(0);             // iUsage
        w.U32(32);            // offBmi
        w.U32(48);            // cbBmi
        w.U32(80);            // offBits
        w.U32(4);             // cbBits
        w.Bytes(dib.bytes().data(), dib.size());
        return w;
    };
    // The text and background colours are set after both brushes have been created. The monochrome
    // brush must therefore take its colours later than its creation, or it would miss the green
    // expected below. The null pen leaves the rectangles with a fill alone.
    builder.Handles(3)
        .Record(EMR_CREATEMONOBRUSH, brushRecord(1))
        .Record(EMR_CREATEDIBPATTERNBRUSHPT, brushRecord(2))
        .Record(EMR_SETTEXTCOLOR, {0x0000FF})
        .Record(EMR_SETBKCOLOR, {0x00FF00})
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_PEN)})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_RECTANGLE, {0, 0, 10, 10})
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_RECTANGLE, {0, 0, 10, 10});
    Play();
    ASSERT_EQ(canvas.paints.size(), 2u);
    // The monochrome brush takes the text colour for its 0 bits and the background colour
    // for its 1 bits; the pattern brush keeps its own colours.
    for (const RecordingCanvas::Paint& paint : canvas.paints) {
        ASSERT_TRUE(paint.fill);
        ASSERT_NE(paint.fill->pattern, nullptr);
        EXPECT_EQ(paint.fill->pattern->width, 1);
    }
    EXPECT_EQ(canvas.paints[0].fill->pattern->Pixel(0, 0), 0x00FF00u);  // a 1 bit: the background (green)
    EXPECT_EQ(canvas.paints[1].fill->pattern->Pixel(0, 0), 0xFFFFFFu);  // the tile's own white
}

// A recorded page's JPEG picture with a soft mask reaches the canvas as its JPEG bytes with
// the mask as alpha; the mask is for that picture only.
TEST(PlayerSoftMask, JpegPicturesKeepTheirMask) {
    // SOI, APP0, SOF0 of 3 x 2 pixels: enough for the decoder to pass the bytes on.
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC0, 0x00,
                                            0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01, 0x01, 0x11, 0x00};
    // One byte for each of the 3 x 2 pixels, all different, so a mask that is shifted or flipped
    // is noticed.
    const std::vector<std::uint8_t> alpha = {0, 50, 100, 150, 200, 250};
    // Maps the unit square onto the page, with y growing downwards. The picture is 30 wide from x
    // = 10, and its height of -20 runs up from y = 40, which puts the top edge at 20. The box
    // checks at the end rely on this.
    const double matrix[6] = {30, 0, 0, -20, 10, 40};
    MetafileRecorder recorder(200, 100);
    recorder.ImageJpeg(3, 2, jpeg, alpha, matrix);
    recorder.ImageJpeg(3, 2, jpeg, matrix);
    recorder.ImageJpeg(3, 2, jpeg, std::vector<std::uint8_t>(4, 0), matrix);  // a mask too small: none
    const EnhMetaFilePtr picture = EnhMetaFile::FromBytes(recorder.Finish());
    ASSERT_TRUE(picture);
    // Adds the alpha of each picture to what the base canvas keeps. The base is called first, so
    // alphas and images grow together and the same index means the same picture.
    struct Seen : RecordingCanvas {
        std::vector<std::vector<std::uint8_t>> alphas;
        void DrawImage(const ImageBox& box, const DibImage& image, const std::optional<COLORREF>& key,
                       bool keepAlpha) override {
            RecordingCanvas::DrawImage(box, image, key, keepAlpha);
            // An empty entry stands for a picture drawn without alpha. This is how the second
            // picture proves that the first one's mask was not carried over.
            alphas.push_back(keepAlpha ? image.sourceAlpha : std::vector<std::uint8_t>{});
            // The bytes are written out again because a local class cannot use the automatic
            // variables of the function around it, such as jpeg. Change both lists together.
            EXPECT_EQ(image.encoded, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF,
                                                                0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01,
                                                                0x01, 0x11, 0x00}));
        }
    } canvas;
    FontChoice fonts(TestFontLibrary());
    PlayPicture(*picture, canvas, RenderContext{fonts, nullptr, "page"});
    ASSERT_EQ(canvas.alphas.size(), 2u) << "the recorder refuses the third: its mask is too small";
    EXPECT_EQ(canvas.alphas[0], alpha);
    EXPECT_TRUE(canvas.alphas[1].empty());
    EXPECT_NEAR(canvas.images[0].box.x, 10, 0.1);
    EXPECT_NEAR(canvas.images[0].box.y, 20, 0.1);
}

// A font program a recorded page carries comes back as glyphs of that program, each where
// the page put it and reading back as the text the program gives it; actual-text spans
// reach the canvas balanced. A program that cannot be used, or a comment that lies about
// its sizes, is reported and its glyphs' texts are drawn with the stand-in face.
TEST(PlayerFontPrograms, GlyphsOfCarriedProgramsOrTheirTexts) {
    std::vector<std::uint8_t> program;
    // A real font file, read whole with a limit of 64 MB. The assertion stops the test here, since
    // the usable case below means nothing without the program.
    ASSERT_TRUE(ReadWholeFile(TestFontLibrary().MetricCompatible("Arial", false, false), program, 64 << 20));
    // Maps glyph indexes of that program to text. Glyph 500 stands for two characters, which tests
    // that one glyph can carry a longer text and that the text can be split when the program is
    // not usable.
    const std::map<std::uint32_t, std::u16string> texts = {{43, u"H"}, {72, u"i"}, {500, u"fi"}};
    RecorderFont standIn;
    standIn.family = "Liberation Serif";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> program;
        bool usable;
    } cases[] = {
        {"a TrueType program", program, true},
        {"a damaged program", std::vector<std::uint8_t>(3000, 0x41), false},
        {"no program", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetafileRecorder recorder(300, 200);
        // The name is a digest of the bytes: two documents' programs never share one.
        const std::string name = std::string("vf-test-") + std::to_string(c.program.size());
        RecorderFont font;
        font.family = name;
        font.size = 20;
        recorder.BeginActualText(u"Hi");
        recorder.EmbedFontProgram(name, standIn, c.program, texts);
        // The three glyphs have the advances 15, 6 and 12. Starting at x = 10 they land at 10, 25
        // and 31, which is checked below.
        recorder.Glyphs(font, RecorderPoint{10, 50}, {43, 72, 500}, {15, 6, 12}, 0x0000FF);
        recorder.EndActualText();
        // Left open on purpose. The canvas must still see as many ends as beginnings, two of each.
        recorder.BeginActualText(u"left open");
        const EnhMetaFilePtr picture = EnhMetaFile::FromBytes(recorder.Finish());
        ASSERT_TRUE(picture);
        RecordingCanvas canvas;
        FontChoice fonts(TestFontLibrary());
        WarningTally warnings;
        PlayPicture(*picture, canvas, RenderContext{fonts, &warnings, "page"});
        // One warning for the replaced font, not one for each of the three glyphs.
        EXPECT_EQ(warnings.count(WarningKind::FontReplaced), c.usable ? 0u : 1u);
        EXPECT_EQ(std::count(canvas.calls.begin(), canvas.calls.end(), "actual text"), 2);
        EXPECT_EQ(std::count(canvas.calls.begin(), canvas.calls.end(), "end actual text"), 2) << "the open one ended";
        // Has to stop the test when nothing was drawn, because front() on an empty list is
        // undefined.
        ASSERT_FALSE(canvas.glyphs.empty());
        const GlyphRun& run = canvas.glyphs.front();
        if (c.usable) {
            ASSERT_EQ(run.glyphs.size(), 3u);
            EXPECT_EQ(run.faces, std::vector<std::string>{"program:" + name});
            EXPECT_EQ(run.glyphs[2].index, 500u);
            EXPECT_EQ(run.glyphs[2].text, u"fi");
            EXPECT_NEAR(run.glyphs[1].x, 25, 0.1);
            EXPECT_NEAR(run.glyphs[2].x, 31, 0.1);
            EXPECT_NEAR(run.size, 20, 0.1);
        } else {
            // The texts, "f" and "i" sharing the ligature's advance, in the stand-in face.
            EXPECT_EQ(canvas.Characters(), U"Hifi");
            // A glyph drawn from its text carries no index, since the indexes 43, 72 and 500
            // belong to the program that could not be used.
            EXPECT_FALSE(run.glyphs.front().index);
            EXPECT_NE(run.faces.front().find("LiberationSerif"), std::string::npos) << run.faces.front();
        }
    }
}

// Our font program and actual-text comments: read when ours and whole; counts that claim
// more than the record holds give a comment without a program (reported when played).
TEST(StateRecords, FontProgramAndActualTextComments) {
    // Writes the counts just as they are given but caps the data behind them at 8 name bytes, 16
    // program bytes, 2 texts and 2 units. Small arguments thus make a whole comment and huge ones
    // make a false claim in a short record, without the test itself needing the memory.
    auto program = [](DWORD nameBytes, DWORD programBytes, DWORD textCount, DWORD units) {
        ByteWriter w;
        w.U32(0);
        w.U32(vntr::kVantrelComment);
        w.U32(vntr::kFontProgramComment);
        w.U32(nameBytes);
        for (DWORD i = 0; i < std::min<DWORD>(nameBytes, 8); ++i) w.U8('a');
        w.PadTo4();
        w.U32(0);  // no stand-in family
        w.U32(3);  // bold italic
        w.U32(programBytes);
        for (DWORD i = 0; i < std::min<DWORD>(programBytes, 16); ++i) w.U8(0x11);
        w.PadTo4();
        w.U32(textCount);
        for (DWORD i = 0; i < std::min<DWORD>(textCount, 2); ++i) {
            w.U32(7 + i);
            w.U32(units);
            for (DWORD k = 0; k < std::min<DWORD>(units, 2); ++k) w.U16(u'x');
            w.PadTo4();
        }
        // The first field is the size of what follows it, so it is filled in at the end and leaves
        // out its own 4 bytes.
        w.PatchU32(0, static_cast<std::uint32_t>(w.size() - 4));
        return OneRecord(EMR_GDICOMMENT, w);
    };
    const auto whole = vntr::ReadFontProgram(program(8, 16, 2, 2));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->name, "aaaaaaaa");
    EXPECT_TRUE(whole->standInBold && whole->standInItalic);
    EXPECT_EQ(whole->program.size(), 16u);
    // The texts are keyed by glyph index, written as 7 + i, so the second of them is found under
    // 8.
    EXPECT_EQ(whole->texts.at(8), u"xx");
    // The numbers are chosen near the limits of 32 bits. The name starts at byte 24, and 24 +
    // 0xFFFFFFF0 wraps round to 8; 0x40000000 texts of at least 8 bytes each wrap to 0. A check
    // made by adding or multiplying in 32 bits would accept both.
    const struct {
        const char* lie;
        OneRecord record;
    } lies[] = {
        {"a name of four billion bytes", program(0xFFFFFFF0u, 16, 2, 2)},
        {"a program past the record", program(8, 0x7FFFFFFF, 2, 2)},
        {"more texts than the record holds", program(8, 16, 0x40000000, 2)},
        {"a text of a million units", program(8, 16, 2, 1000000)},
    };
    for (const auto& l : lies) {
        const auto read = vntr::ReadFontProgram(l.record);
        // The comment must still be read, with no program in it. A missing result would look like
        // someone else's comment and leave nothing to report.
        ASSERT_TRUE(read) << l.lie;
        EXPECT_TRUE(read->program.empty()) << l.lie;
    }

    ByteWriter begin;
    // 16 bytes follow this field: three 32-bit fields and two UTF-16 units of 2 bytes.
    begin.U32(16);
    begin.U32(vntr::kVantrelComment);
    begin.U32(vntr::kActualTextComment);
    begin.U32(2);
    begin.U16(u'o');
    begin.U16(u'k');
    const auto span = vntr::ReadActualText(OneRecord(EMR_GDICOMMENT, begin));
    ASSERT_TRUE(span);
    EXPECT_TRUE(span->begins);
    EXPECT_EQ(span->text, u"ok");
    ByteWriter claims;
    // Three fields, 12 bytes, follow, while the text claims 5000 units. Unlike a font program, a
    // damaged actual-text comment gives no result at all.
    claims.U32(16);
    claims.U32(vntr::kVantrelComment);
    claims.U32(vntr::kActualTextComment);
    claims.U32(5000);
    EXPECT_FALSE(vntr::ReadActualText(OneRecord(EMR_GDICOMMENT, claims)));
}

TEST_F(PlayerTest, BlitsWithAndWithoutBitmaps) {
    // Blit() serves for ALPHABLEND too, in its stretch form. Without a bitmap the raster operation
    // decides for a BITBLT: PATCOPY needs just the brush, so it turns into a filled path. An alpha
    // blend has nothing to draw without a source.
    builder.Handles(2)
        .Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0xFF0000, 0})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_BITBLT, Blit(false, false, PATCOPY))  // the brush over the destination
        .Record(EMR_BITBLT, Blit(true, false, SRCCOPY))
        .Record(EMR_STRETCHBLT, Blit(true, true, SRCCOPY))
        .Record(EMR_ALPHABLEND, Blit(false, true, 0x00FF0000));  // no bitmap: nothing
    Play();
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"path", "image", "image", "clip"}));
    ASSERT_EQ(canvas.images.size(), 2u);
    // The canvas receives a corner and a size again, so the reader's edges 10, 20, 40, 60 come
    // back as 10, 20, 30, 40.
    EXPECT_EQ(canvas.images[0].box.x, 10);
    EXPECT_EQ(canvas.images[0].box.y, 20);
    EXPECT_EQ(canvas.images[0].box.width, 30);
    EXPECT_EQ(canvas.images[0].box.height, 40);
    EXPECT_EQ(canvas.paints.at(0).fill->color, 0xFF0000u);
}

TEST_F(PlayerTest, TextReachesTheCanvasAsGlyphs) {
    // With baseline alignment the reference point (100, 200) is the origin of the first glyph, so
    // it can be compared without knowing the font's ascent. The records cover both graphics modes,
    // given and missing advances, wide and 8-bit text, and an empty string.
    builder.Handles(2)
        .Record(EMR_EXTCREATEFONTINDIRECTW, FontRecord(1, 20, u"Arial"))  // a cell 20 high
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SETTEXTALIGN, {24 /* TA_BASELINE */})
        .Record(EMR_EXTTEXTOUTW, TextBody(u"ab", GM_COMPATIBLE, {10, 12}))
        .Record(EMR_EXTTEXTOUTW, TextBody(u"xy", GM_ADVANCED, {7, 0}))
        .Record(EMR_EXTTEXTOUTA, TextBody(u"caf\xE9", GM_COMPATIBLE, {}, false))
        .Record(EMR_EXTTEXTOUTA, TextBody(u"", GM_COMPATIBLE, {}, false));  // nothing at all
    Play();
    EXPECT_EQ(canvas.Characters(), U"abxycaf\u00E9");
    // Three strings with characters, three runs; the empty one must not leave a run without
    // glyphs.
    ASSERT_EQ(canvas.glyphs.size(), 3u);
    EXPECT_EQ(canvas.glyphs[0].glyphs[0].x, 100);
    EXPECT_EQ(canvas.glyphs[0].glyphs[0].y, 200);
    // 100 plus the first advance of 10. The record's scale factors of 2 and 3 do not stretch the
    // advances.
    EXPECT_EQ(canvas.glyphs[0].glyphs[1].x, 110);
    // A positive font height means the whole cell, with ascent and descent, so the em size is
    // smaller: about 17 for a cell of 20.
    EXPECT_NEAR(canvas.glyphs[0].size, 20 * 0.85, 0.5);
    EXPECT_NE(canvas.glyphs[0].faces.at(0).find("LiberationSans"), std::string::npos) << "Arial's metric twin";
    EXPECT_EQ(canvas.glyphs[1].glyphs[1].x, 107);
    // Measured with the selected font: each advance of the 8-bit string is positive.
    for (std::size_t i = 1; i < canvas.glyphs[2].glyphs.size(); ++i)
        EXPECT_GT(canvas.glyphs[2].glyphs[i].x, canvas.glyphs[2].glyphs[i - 1].x);
}

TEST_F(PlayerTest, DamagedRecordsAreSkippedAndReported) {
    ByteWriter badText = TextBody(u"abc", GM_COMPATIBLE, {});
    badText.PatchU32(40, 0x7FFFFFF0);  // offString far outside the record
    // Four damaged records stand between good ones. The brush chosen before them and the ellipse
    // after them show that a bad record costs nothing but itself.
    builder.Handles(2)
        .Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0xFF0000, 0})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_POLYLINE, {0, 0, 0, 0, 0x10000000, 1, 2})  // huge count
        .Record(EMR_EXTTEXTOUTW, badText)
        .Record(EMR_FILLRGN, {0, 0, 0, 0, 32, std::int32_t(0x80000000u | WHITE_BRUSH), 32, 1, 1, 16, 0, 0, 0, 0})  // one rectangle, no room for it
        .Record(EMR_RECTANGLE, {1})  // too short
        .Record(EMR_ELLIPSE, {1, 2, 3, 4});
    const PlayResult result = Play();
    EXPECT_TRUE(result.complete) << "the walk goes on after them";
    EXPECT_EQ(canvas.paints.size(), 1u) << "only the ellipse";
    EXPECT_EQ(warnings.total(), 4u);
    // Each warning names the picture and the byte where its record starts, in order.
    ASSERT_EQ(warnings.records().size(), 4u);
    // Each offset has to be greater than the one before, so four warnings pointing at the same
    // record, or out of order, would fail. Starting at 0 also rules out an offset that was not
    // filled in.
    std::int64_t previous = 0;
    for (const Warning& w : warnings.records()) {
        EXPECT_EQ(w.kind, WarningKind::DamagedRecord);
        EXPECT_EQ(w.where.file, "test");
        EXPECT_GT(w.where.offset, previous);
        EXPECT_EQ(w.where.offset % 4, 0);
        previous = w.where.offset;
    }
    // The header (108 bytes), two object records of 24 and 20 bytes: the polyline is next.
    EXPECT_EQ(warnings.records().front().where.offset, 108 + 24 + 12);
}

}  // namespace
