/*
 * Builds small WMF byte streams with WmfBuilder, converts them through WmfBytesToEmf and checks
 * the resulting EMF. ListRecords splits that EMF into records, and the checks read fields at byte
 * offsets counted from the start of a record, so offset 8 is the first field after the type and
 * size. WMF parameters are written in file order, which for most calls is the reverse of the GDI
 * argument order (y before x, bottom before left), while the EMF fields are checked in their own
 * order. The two corpus cases convert files on disk through WmfFileToEmf and are skipped when
 * those files are absent.
 */
#include "emf_builder.h"
#include "record_list.h"
#include "test_files.h"
#include "unicode.h"
#include "wmf_builder.h"
#include "wmf_conversion.h"
#include "wmf_records.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

std::u16string TextOf(const RecordCopy& text) {
    // EMR_EXTTEXTOUTW: emrtext.nChars at 44, offString at 48.
    std::u16string s;
    // offString is a byte offset from the start of the record and nChars counts UTF-16 units, so
    // unit i sits at offString + 2 * i.
    for (std::int32_t i = 0; i < text.I32(44); ++i) s.push_back(text.U16(text.U32(48) + 2 * i));
    return s;
}

// Reads the advance array at offDx, 32 bits for each of the nChars units. An empty result means
// the record has no array, which is how the TextOut case tells that no advances were written.
std::vector<std::int32_t> AdvancesOf(const RecordCopy& text) {
    std::vector<std::int32_t> dx;
    const std::uint32_t offDx = text.U32(72);
    if (offDx == 0) return dx;
    for (std::int32_t i = 0; i < text.I32(44); ++i) dx.push_back(text.I32(offDx + 4 * i));
    return dx;
}

TEST(WmfConversion, PlaceableHeaderGivesFrameInHimetric) {
    // One inch square: 0..1440 at 1440 units per inch is 2540 x 2540 HIMETRIC.
    const auto bytes = WmfBuilder().Record(META_RECTANGLE, {1440, 1440, 0, 0}).BuildPlaceable(0, 0, 1440, 1440, 1440);
    // The rectangle's four words are bottom, right, top, left. BuildPlaceable gets the box first
    // and the units per inch last, so 1440 units at 1440 per inch make one inch, or 25.4 mm, which
    // is 2540 hundredths of a millimetre.
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    const RECTL& frame = emf->header().rclFrame;
    EXPECT_EQ(frame.right - frame.left, 2540);
    EXPECT_EQ(frame.bottom - frame.top, 2540);

    // The placeable box becomes the window; the frame in device pixels the viewport.
    const RecordList list = ListRecords(emf.get());
    ASSERT_TRUE(list.complete);
    // Must be an ASSERT: the next line indexes the first element, which an empty list does not
    // have.
    ASSERT_FALSE(list.OfType(EMR_SETWINDOWEXTEX).empty());
    EXPECT_EQ(list.OfType(EMR_SETWINDOWEXTEX)[0].I32(8), 1440);
    EXPECT_EQ(list.OfType(EMR_SETVIEWPORTEXTEX)[0].I32(8), 96);  // one inch at 96 dpi
    EXPECT_EQ(list.OfType(EMR_SETMAPMODE)[0].I32(8), MM_ANISOTROPIC);
}

TEST(WmfConversion, AFittedPictureKeepsItsViewport) {
    // A placeable picture that sets its own viewport as if it were the device: the frame fit wins.
    const auto bytes = WmfBuilder()
                           .Record(META_SETVIEWPORTEXT, {2000, 3000})
                           .Record(META_SETVIEWPORTORG, {50, 60})
                           .Record(META_OFFSETVIEWPORTORG, {5, 5})
                           .Record(META_SCALEVIEWPORTEXT, {1, 2, 1, 2})
                           .Record(META_RECTANGLE, {1440, 1440, 0, 0})
                           .BuildPlaceable(0, 0, 1440, 1440, 1440);
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    const RecordList list = ListRecords(emf.get());
    // The count matters as much as the value. The one extent record is the frame fit's own, 96
    // wide; had the file's record come through there would be a second one with x extent 3000,
    // since its words are y then x.
    ASSERT_EQ(list.OfType(EMR_SETVIEWPORTEXTEX).size(), 1u);
    EXPECT_EQ(list.OfType(EMR_SETVIEWPORTEXTEX)[0].I32(8), 96);
    // The file both sets and offsets the viewport origin, yet one origin record remains, so
    // neither request added another.
    EXPECT_EQ(list.OfType(EMR_SETVIEWPORTORGEX).size(), 1u);
    EXPECT_TRUE(list.OfType(EMR_SCALEVIEWPORTEXTEX).empty());
}

TEST(WmfConversion, PlainWmfFillsTheReferenceDeviceAndKeepsItsWindow) {
    const auto bytes = WmfBuilder()
                           .Record(META_SETWINDOWORG, {-50, -100})
                           .Record(META_SETWINDOWEXT, {300, 400})
                           .Record(META_RECTANGLE, {200, 300, 0, 0})
                           .Build();
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    // 50800 hundredths of a millimetre are 20 inches, or 1920 pixels at 96 dpi. Without a
    // placeable header the file gives no physical size, so the frame comes from the reference
    // device.
    EXPECT_EQ(emf->header().rclFrame.right, 50800);
    const RecordList list = ListRecords(emf.get());
    const auto org = list.OfType(EMR_SETWINDOWORGEX);
    // The file sets the window origin once but two records come out: the converter writes one of
    // its own first, and the file's follows as org[1]. Being later, the file's origin is the one
    // in force when the rectangle is drawn.
    ASSERT_EQ(org.size(), 2u);
    EXPECT_EQ(org[1].I32(8), -100);  // x
    EXPECT_EQ(org[1].I32(12), -50);  // y
    const auto rect = list.OfType(EMR_RECTANGLE);
    ASSERT_EQ(rect.size(), 1u);
    // The words {200, 300, 0, 0} are bottom, right, top, left; in the EMF record they become left
    // at 8, top at 12, right at 16 and bottom at 20.
    EXPECT_EQ(rect[0].I32(8), 0);     // left
    EXPECT_EQ(rect[0].I32(16), 300);  // right
    EXPECT_EQ(rect[0].I32(20), 200);  // bottom
}

TEST(WmfConversion, ObjectsTakeTheLowestFreeSlot) {
    // Two pens, delete the first, a brush then takes slot 0: EMF index 1.
    const auto bytes = WmfBuilder(4)
                           .Record(META_CREATEPENINDIRECT, {0, 1, 0, 0, 0})
                           .Record(META_CREATEPENINDIRECT, {0, 2, 0, 0, 0})
                           .Record(META_DELETEOBJECT, {0})
                           .Record(META_CREATEBRUSHINDIRECT, {0, 0, 0, 0})
                           .Record(META_SELECTOBJECT, {0})
                           .Record(META_SELECTOBJECT, {1})
                           .Record(META_SELECTOBJECT, {3})  // free slot: no record
                           .Record(META_SELECTOBJECT, {9})  // outside the table: no record
                           .Build();
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    // Four WMF slots plus one: EMF handle index 0 stands for the metafile itself, so slot n maps
    // to index n + 1 throughout these checks.
    EXPECT_EQ(emf->header().nHandles, 5);
    const RecordList list = ListRecords(emf.get());
    const auto pens = list.OfType(EMR_CREATEPEN);
    ASSERT_EQ(pens.size(), 2u);
    EXPECT_EQ(pens[0].U32(8), 1u);
    EXPECT_EQ(pens[1].U32(8), 2u);
    ASSERT_EQ(list.OfType(EMR_DELETEOBJECT).size(), 1u);
    // Deleting slot 0 deletes EMF index 1, and the brush created next is written with that same
    // index.
    EXPECT_EQ(list.OfType(EMR_DELETEOBJECT)[0].U32(8), 1u);
    ASSERT_EQ(list.OfType(EMR_CREATEBRUSHINDIRECT).size(), 1u);
    EXPECT_EQ(list.OfType(EMR_CREATEBRUSHINDIRECT)[0].U32(8), 1u);
    const auto selects = list.OfType(EMR_SELECTOBJECT);
    // Four selections are requested and two are written. Slot 3 lies inside the four-slot table
    // but holds nothing, and slot 9 lies beyond it; neither may turn into a handle index in the
    // output.
    ASSERT_EQ(selects.size(), 2u);
    // Slot 0 now holds the brush (index 1), and slot 1 still holds the second pen (index 2): the
    // deletion does not shift later objects down.
    EXPECT_EQ(selects[0].U32(8), 1u);
    EXPECT_EQ(selects[1].U32(8), 2u);
}

TEST(WmfConversion, TextIsDecodedInTheSelectedFontsCharset) {
    // The byte strings are picked so that a wrong code page shows. Byte 0x80 is the euro sign in
    // Windows-1252 but a control character in Latin-1, and a symbol byte is added to 0xF000, so
    // 'a' (0x61) becomes U+F061.
    struct Case {
        std::uint8_t charset;
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {0, "caf\xE9 \x80", u"café €"},                        // ANSI: Windows-1252
        {204, "\xCF\xF0\xE8\xE2\xE5\xF2", u"Привет"},            // Cyrillic: Windows-1251
        {161, "\xC1\xE8\xE2", u"Αθβ"},                          // Greek: Windows-1253
        {128, "\x93\xfa\x96\x7b", u"日本"},                      // Shift-JIS, two bytes a character
        {2, "ab", u"\xF061\xF062"},                             // symbol fonts in the private-use range
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> text(c.bytes.begin(), c.bytes.end());
        std::vector<std::uint8_t> params;
        ByteWriter w;
        w.I16(10);  // y
        w.I16(20);  // x
        // The count is in bytes, not characters: the Shift-JIS sample has 4 bytes for 2
        // characters.
        w.U16(static_cast<std::uint16_t>(text.size()));
        w.U16(0);   // options: no rectangle
        w.Bytes(text.data(), text.size());
        // WMF data is laid out in 16-bit words, so an odd string needs a filler byte or the
        // advances after it would be read one byte off. The three-byte Greek sample takes this
        // branch; the filler is not part of the count.
        if (text.size() % 2) w.U8(0);
        // One advance per byte, 5, 6, 7 and so on. The values differ so that a dropped, shifted or
        // wrongly summed advance changes the result.
        for (std::size_t i = 0; i < text.size(); ++i) w.I16(static_cast<std::int16_t>(5 + i));
        const auto bytes = WmfBuilder()
                               .Raw(META_CREATEFONTINDIRECT, WmfFontParams(-12, c.charset, "Some Face"))
                               .Record(META_SELECTOBJECT, {0})
                               .Raw(META_EXTTEXTOUT, w.bytes())
                               .Build();
        const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
        ASSERT_TRUE(emf);
        const auto texts = ListRecords(emf.get()).OfType(EMR_EXTTEXTOUTW);
        ASSERT_EQ(texts.size(), 1u) << int(c.charset);
        EXPECT_EQ(TextOf(texts[0]), c.expected) << int(c.charset);
        EXPECT_EQ(texts[0].I32(36), 20);  // reference x
        EXPECT_EQ(texts[0].I32(40), 10);  // reference y
        // One advance per UTF-16 unit; a double-byte character sums its bytes' advances.
        const auto dx = AdvancesOf(texts[0]);
        // Ties the array to the decoded text rather than to the input bytes: the Shift-JIS sample
        // goes in with 4 advances and must come out with 2.
        ASSERT_EQ(dx.size(), c.expected.size());
        if (c.charset == 128) {
            EXPECT_EQ(dx, (std::vector<std::int32_t>{5 + 6, 7 + 8}));
        }
    }
}

TEST(WmfConversion, TextOutAndFontFaceName) {
    const std::string s = "Hi!";
    ByteWriter w;
    w.U16(3);
    w.Bytes(s.data(), 3);
    // Pads the three-byte string to a whole word. In this record the position comes after the
    // string, so without the filler y and x would be misread.
    w.U8(0);
    w.I16(40);  // y
    w.I16(30);  // x
    const auto bytes = WmfBuilder()
                           .Raw(META_CREATEFONTINDIRECT, WmfFontParams(-16, 0, "Times New Roman"))
                           .Record(META_SELECTOBJECT, {0})
                           .Raw(META_TEXTOUT, w.bytes())
                           .Build();
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    const RecordList list = ListRecords(emf.get());
    const auto fonts = list.OfType(EMR_EXTCREATEFONTINDIRECTW);
    ASSERT_EQ(fonts.size(), 1u);
    // The font description starts at 12, after the handle index at 8, and its first field is the
    // height. The face name lies 28 bytes further on, at 40, which the loop below reads up to its
    // terminating zero.
    EXPECT_EQ(fonts[0].I32(12), -16);
    std::u16string face;
    for (int i = 0; fonts[0].U16(40 + 2 * i) != 0; ++i) face.push_back(fonts[0].U16(40 + 2 * i));
    EXPECT_EQ(face, u"Times New Roman");
    const auto texts = list.OfType(EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(TextOf(texts[0]), u"Hi!");
    EXPECT_EQ(texts[0].I32(36), 30);
    EXPECT_EQ(texts[0].I32(40), 40);
    EXPECT_TRUE(AdvancesOf(texts[0]).empty());  // measured at playback
}

TEST(WmfConversion, ShapesLinesAndMappingRecords) {
    const auto bytes = WmfBuilder()
                           .Record(META_MOVETO, {2, 1})
                           .Record(META_LINETO, {4, 3})
                           .Record(META_POLYLINE, {3, 0, 0, 10, 0, 10, 10})
                           .Record(META_POLYPOLYGON, {2, 3, 3, 0, 0, 5, 0, 5, 5, 10, 10, 15, 10, 15, 15})
                           .Record(META_ARC, {1, 2, 3, 4, 50, 60, 10, 20})
                           .Record(META_ROUNDRECT, {8, 6, 50, 60, 10, 20})
                           .Record(META_OFFSETWINDOWORG, {5, 7})
                           .Record(META_SCALEVIEWPORTEXT, {1, 2, 3, 4})
                           .Record(META_SAVEDC, {})
                           .Record(META_RESTOREDC, {-1})
                           .Record(META_INTERSECTCLIPRECT, {40, 30, 20, 10})
                           .Build();
    // The point lists are the exception to the reversed order: after the counts, polyline and
    // polypolygon points are stored x before y. The polypolygon's words start with 2 polygons of 3
    // points each, then the 6 points.
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    const RecordList list = ListRecords(emf.get());
    ASSERT_TRUE(list.complete);
    EXPECT_EQ(list.OfType(EMR_MOVETOEX)[0].I32(8), 1);
    EXPECT_EQ(list.OfType(EMR_MOVETOEX)[0].I32(12), 2);
    EXPECT_EQ(list.OfType(EMR_LINETO)[0].I32(8), 3);
    const auto poly = list.OfType(EMR_POLYLINE16);
    ASSERT_EQ(poly.size(), 1u);
    EXPECT_EQ(poly[0].U32(24), 3u);
    // Points start at 28 and take 4 bytes each, so the third is 8 bytes in. The input points are
    // (0,0), (10,0) and (10,10).
    EXPECT_EQ(poly[0].I16(28 + 8), 10);  // third point x
    const auto polyPolygon = list.OfType(EMR_POLYPOLYGON16);
    ASSERT_EQ(polyPolygon.size(), 1u);
    EXPECT_EQ(polyPolygon[0].U32(24), 2u);  // nPolys
    EXPECT_EQ(polyPolygon[0].U32(28), 6u);  // cpts
    const auto arc = list.OfType(EMR_ARC);
    ASSERT_EQ(arc.size(), 1u);
    // The arc's words run end y, end x, start y, start x, bottom, right, top, left. Read
    // backwards, 20, 10, 60, 50 is the box in left, top, right, bottom order.
    EXPECT_EQ((std::vector<std::int32_t>{arc[0].I32(8), arc[0].I32(12), arc[0].I32(16), arc[0].I32(20)}),
              (std::vector<std::int32_t>{20, 10, 60, 50}));
    EXPECT_EQ(arc[0].I32(24), 4);  // start x
    EXPECT_EQ(arc[0].I32(28), 3);  // start y
    EXPECT_EQ(arc[0].I32(32), 2);  // end x
    EXPECT_EQ(arc[0].I32(36), 1);  // end y
    // The corner size follows the 16-byte box. Its words are stored height first, so {8, 6} means
    // a width of 6.
    EXPECT_EQ(list.OfType(EMR_ROUNDRECT)[0].I32(24), 6);  // corner width
    // An offset of the window origin is written as the new origin.
    const auto org = list.OfType(EMR_SETWINDOWORGEX);
    // The offset words {5, 7} are y then x and are added to an origin of (0, 0), giving (7, 5).
    // back() is needed because the converter's own origin record comes earlier in the list.
    EXPECT_EQ(org.back().I32(8), 7);
    EXPECT_EQ(org.back().I32(12), 5);
    const auto scale = list.OfType(EMR_SCALEVIEWPORTEXTEX);
    ASSERT_EQ(scale.size(), 1u);
    // The words {1, 2, 3, 4} are y denominator, y numerator, x denominator, x numerator, and the
    // EMF record wants exactly the reverse. With no placeable header there is no frame fit to
    // protect, so viewport scaling passes through here, unlike in the fitted picture.
    EXPECT_EQ((std::vector<std::int32_t>{scale[0].I32(8), scale[0].I32(12), scale[0].I32(16), scale[0].I32(20)}),
              (std::vector<std::int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(list.OfType(EMR_RESTOREDC)[0].I32(8), -1);
    EXPECT_EQ(list.OfType(EMR_INTERSECTCLIPRECT)[0].I32(8), 10);
}

TEST(WmfConversion, BitmapsRegionsAndPalettes) {
    // A 2 x 2 24-bit DIB.
    ByteWriter dib;
    dib.U32(40);
    dib.I32(2);
    dib.I32(2);
    dib.U16(1);
    dib.U16(24);
    // The remaining six header fields, all zero. With the 16 bytes before them they make the
    // 40-byte header that cbBmi is checked against.
    for (int i = 0; i < 6; ++i) dib.U32(0);
    // Rows of a DIB are padded to 4 bytes: 2 pixels of 3 bytes take 6, padded to 8, and two rows
    // make the 16 bytes expected in cbBits.
    for (int i = 0; i < 16; ++i) dib.U8(static_cast<std::uint8_t>(i * 10));
    ByteWriter stretch;
    stretch.U32(SRCCOPY);
    stretch.U16(0);  // DIB_RGB_COLORS
    // Source height, width, y and x, then destination height, width, y and x. So the destination
    // is 30 wide and 20 high at (6, 5).
    for (int v : {2, 2, 0, 0, 20, 30, 5, 6}) stretch.I16(static_cast<std::int16_t>(v));
    stretch.Bytes(dib.bytes().data(), dib.size());

    ByteWriter region;
    for (int v : {0, 6}) region.I16(static_cast<std::int16_t>(v));
    region.U32(0);
    for (int v : {0, 1, 0, 0, 0, 10, 10}) region.I16(static_cast<std::int16_t>(v));  // size, scans, maxScan, bounds
    // A scan is the number of x values, top, bottom, the x values as left and right pairs, then
    // the number again. Here 2 values, rows 0 to 10, columns 0 to 10.
    for (int v : {2, 0, 10, 0, 10, 2}) region.I16(static_cast<std::int16_t>(v));     // one scan: [0,10) x [0,10)

    ByteWriter palette;
    palette.U16(0);
    palette.U16(2);
    palette.U32(0x000000FF);
    palette.U32(0x0000FF00);

    // The slot numbers below depend on the order of the create records: the region takes slot 0,
    // the palette slot 1 and the bare rectangle's region slot 2. Adding or moving a create record
    // means renumbering the selections. In the PATBLT words the raster operation comes low word
    // first, so 0x21, 0xF0 is 0x00F00021, PATCOPY.
    const auto bytes = WmfBuilder(4)
                           .Raw(META_STRETCHDIB, stretch.bytes())
                           .Record(META_PATBLT, {0x21, 0xF0, 7, 8, 3, 4})
                           .Raw(META_CREATEREGION, region.bytes())
                           .Record(META_SELECTCLIPREGION, {0})
                           .Raw(META_CREATEPALETTE, palette.bytes())
                           .Record(META_SELECTPALETTE, {1})
                           .Record(META_REALIZEPALETTE, {})
                           // A bare rectangle (bottom, right, top, left) as some writers make regions.
                           .Record(META_CREATEREGION, {40, 30, 20, 10})
                           .Record(META_SELECTCLIPREGION, {2})
                           .Build();
    const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
    ASSERT_TRUE(emf);
    const RecordList list = ListRecords(emf.get());
    ASSERT_TRUE(list.complete);
    const auto blit = list.OfType(EMR_STRETCHDIBITS);
    ASSERT_EQ(blit.size(), 1u);
    // The 8 skips type and size; the second number is the field's offset in the rest of the
    // record, which opens with a 16-byte bounds box.
    EXPECT_EQ(blit[0].I32(8 + 16), 6);       // xDest
    EXPECT_EQ(blit[0].I32(8 + 20), 5);       // yDest
    EXPECT_EQ(blit[0].U32(8 + 44), 40u);     // cbBmi
    EXPECT_EQ(blit[0].U32(8 + 52), 16u);     // cbBits
    EXPECT_EQ(blit[0].I32(8 + 64), 30);      // cxDest
    const auto patblt = list.OfType(EMR_BITBLT);
    ASSERT_EQ(patblt.size(), 1u);
    EXPECT_EQ(patblt[0].U32(40), PATCOPY);
    EXPECT_EQ(patblt[0].I32(24), 4);  // xDest
    EXPECT_EQ(patblt[0].U32(84), 0u);  // no bitmap
    const auto clip = list.OfType(EMR_EXTSELECTCLIPRGN);
    ASSERT_EQ(clip.size(), 2u);
    EXPECT_EQ(clip[0].U32(12), static_cast<std::uint32_t>(RGN_COPY));
    // Region data starts at 16 with its own header, whose third field, 8 bytes in, is the
    // rectangle count.
    EXPECT_EQ(clip[0].U32(16 + 8), 1u);  // one rectangle
    EXPECT_EQ(clip[1].U32(16 + 8), 1u);  // the bare rectangle's
    ASSERT_EQ(list.OfType(EMR_CREATEPALETTE).size(), 1u);
    EXPECT_EQ(list.OfType(EMR_CREATEPALETTE)[0].U32(8), 2u);  // slot 1, the region holds slot 0
    EXPECT_EQ(list.OfType(EMR_SELECTPALETTE)[0].U32(8), 2u);
    EXPECT_EQ(list.OfType(EMR_REALIZEPALETTE).size(), 1u);
}

// A WMF that Windows made from an EMF carries the EMF in "WMFC" comment chunks: the EMF
// itself is played, whole as it was. Chunks that do not add up leave the WMF's own records.
TEST(WmfConversion, EmbeddedEnhancedMetafileIsPlayedInstead) {
    EmfBuilder inner;
    inner.Record(EMR_RECTANGLE, {1, 2, 30, 40}).Record(EMR_ELLIPSE, {5, 5, 25, 25});
    const std::vector<std::uint8_t> emf = inner.Build();
    // Makes the parameters of one escape record: the escape number, its byte count, a fixed chunk
    // header and a slice of the EMF. remaining is what is still to come after this chunk, total
    // the size of the whole EMF, so a reader can check the chunks against each other.
    auto chunk = [&](std::size_t from, std::size_t length, std::uint32_t remaining, std::uint32_t total) {
        ByteWriter w;
        w.U16(MFCOMMENT);
        // The chunk header is 34 bytes: three 32-bit values (12), the 16-bit checksum (2) and five
        // more 32-bit values (20).
        w.U16(static_cast<std::uint16_t>(34 + length));
        for (std::uint32_t v : {0x43464D57u, 1u, 0x10000u}) w.U32(v);  // "WMFC", type, version
        w.U16(0);                                                        // checksum
        for (std::uint32_t v : {0u, 2u, static_cast<std::uint32_t>(length), remaining, total}) w.U32(v);
        w.Bytes(emf.data() + from, length);
        return w.bytes();
    };
    const std::size_t half = emf.size() / 2;
    const auto total = static_cast<std::uint32_t>(emf.size());
    // Taken by subtraction rather than as half again, so the two chunks still add up if the EMF's
    // size is odd.
    const auto remainder = static_cast<std::uint32_t>(emf.size() - half);
    // Each case changes one thing in an otherwise consistent pair: the second chunk holds only 8
    // bytes, or the first announces 4 bytes more than follow.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> first, second;
        bool embeddedPlayed;
    };
    const Case cases[] = {
        {"two chunks adding up", chunk(0, half, remainder, total), chunk(half, emf.size() - half, 0, total), true},
        {"a chunk missing its tail", chunk(0, half, remainder, total), chunk(half, 8, 0, total), false},
        {"sizes that disagree", chunk(0, half, remainder + 4, total), chunk(half, emf.size() - half, 0, total), false},
    };
    for (const Case& c : cases) {
        const auto bytes = WmfBuilder()
                               .Raw(META_ESCAPE, c.first)
                               .Raw(META_ESCAPE, c.second)
                               .Record(META_LINETO, {10, 20})
                               .Build();
        const auto converted = WmfBytesToEmf(bytes.size(), bytes.data());
        ASSERT_TRUE(converted) << c.name;
        const RecordList list = ListRecords(converted.get());
        // The ellipse exists only in the embedded EMF and the line only in the WMF's own records,
        // so the two counts show which was played and that the two were never mixed.
        EXPECT_EQ(list.OfType(EMR_ELLIPSE).size(), c.embeddedPlayed ? 1u : 0u) << c.name;
        EXPECT_EQ(list.OfType(EMR_LINETO).size(), c.embeddedPlayed ? 0u : 1u) << c.name;
        if (c.embeddedPlayed) {
            EXPECT_EQ(converted->bytes(), emf) << c.name;
        }
    }
}

TEST(WmfConversion, MalformedInputIsCutOffNotOverread) {
    // Counts that point past the record, a record longer than the file, a zero-sized record.
    EXPECT_TRUE(ListRecords(WmfBytesToEmf(0, nullptr).get()).records.empty());
    const std::vector<std::uint8_t> garbage(40, 0xFF);
    // With no usable header the result is null. That differs from the inputs below, whose header
    // is good: they convert, and only the bad records are lost.
    EXPECT_FALSE(WmfBytesToEmf(garbage.size(), garbage.data()));

    // Each record but the last promises more than it holds. The polyline announces 32000 points
    // and gives one, the text 300 bytes and gives none, the DIB stops right after its 40-byte
    // header size, and the region announces 500 scans and a scan of 800 values.
    const auto hugeCounts = WmfBuilder()
                                .Record(META_POLYLINE, {32000, 1, 2})
                                .Record(META_POLYPOLYGON, {30000, 5})
                                .Record(META_TEXTOUT, {300})
                                .Record(META_CREATEPALETTE, {0, 30000})
                                .Record(META_EXTTEXTOUT, {0, 0, 5000, 6})
                                .Record(META_STRETCHDIB, {0x20, 0xCC, 0, 1, 1, 0, 0, 1, 1, 0, 0, 40, 0})
                                .Record(META_CREATEREGION, {0, 6, 0, 0, 0, 500, 0, 0, 0, 10, 10, 800})
                                .Record(META_ELLIPSE, {1, 2, 3, 4})
                                .Build();
    auto emf = WmfBytesToEmf(hugeCounts.size(), hugeCounts.data());
    ASSERT_TRUE(emf);
    RecordList list = ListRecords(emf.get());
    EXPECT_TRUE(list.complete);
    EXPECT_TRUE(list.OfType(EMR_POLYLINE16).empty());
    EXPECT_TRUE(list.OfType(EMR_EXTTEXTOUTW).empty());
    EXPECT_EQ(list.OfType(EMR_ELLIPSE).size(), 1u);  // the good record after the bad ones survives

    auto truncated = WmfBuilder().Record(META_ELLIPSE, {1, 2, 3, 4}).Build(false);
    // The size field counts 16-bit words and covers the record's own header, so this claims 131070
    // bytes. The ellipse before it must survive, while this second ellipse (0x0418) must not
    // appear, hence the count of 1 below.
    truncated.insert(truncated.end(), {0xFF, 0xFF, 0, 0, 0x18, 0x04, 1, 0});  // 65535 words, 8 bytes there
    emf = WmfBytesToEmf(truncated.size(), truncated.data());
    ASSERT_TRUE(emf);
    list = ListRecords(emf.get());
    EXPECT_TRUE(list.complete);
    EXPECT_EQ(list.OfType(EMR_ELLIPSE).size(), 1u);

    auto zeroSized = WmfBuilder().Build(false);
    // A reader that steps forward by the record size would stay on this record forever, so
    // reaching the checks at all is part of the test.
    zeroSized.insert(zeroSized.end(), {0, 0, 0, 0, 0x18, 0x04});
    emf = WmfBytesToEmf(zeroSized.size(), zeroSized.data());
    ASSERT_TRUE(emf);
    EXPECT_TRUE(ListRecords(emf.get()).complete);
}

TEST(WmfConversion, EveryCorpusWmfConverts) {
    const auto files = CorpusFiles("wmf");
    // A missing corpus is reported as skipped, so it cannot be mistaken for a pass over no files.
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const auto& path : files) {
        const auto emf = WmfFileToEmf(path.c_str());
        ASSERT_TRUE(emf) << path;
        const RecordList list = ListRecords(emf.get());
        EXPECT_TRUE(list.complete) << path;
        EXPECT_GT(list.records.size(), 7u) << path;
    }
}

TEST(WmfConversion, CorpusCharsetSampleKeepsItsText) {
    const auto path = CorpusDir() / "wmf" / "tika-testWMF_charset.wmf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus";
    const auto emf = WmfFileToEmf(path.c_str());
    ASSERT_TRUE(emf);
    std::string all;
    // The newline keeps text from neighbouring records apart in the failure message.
    for (const auto& text : ListRecords(emf.get()).OfType(EMR_EXTTEXTOUTW)) all += Utf16ToUtf8(TextOf(text)) + "\n";
    // The file holds text in several character sets; none of it may come out as U+FFFD.
    EXPECT_FALSE(all.empty());
    // These three bytes are U+FFFD in UTF-8. The search would also succeed on an empty string,
    // which is why emptiness is ruled out first.
    EXPECT_EQ(all.find("\xEF\xBF\xBD"), std::string::npos) << all;
}

}  // namespace

// Each record with all its parameters gives its EMF record; cut short by any number of
// words, it gives none (and the records after it are still read).
TEST(WmfConversion, ARecordShortOfItsParametersIsDropped) {
    struct Case {
        std::uint16_t function;
        std::vector<std::int16_t> params;
        std::uint32_t emfType;
    };
    // Each row holds exactly the words its record needs, with none spare; a spare word would let a
    // shortened record still convert and fail the test. The counts inside the rows match too: one
    // polygon of 3 points has 6 coordinates, and 0x4241 is the two text bytes "AB", low byte
    // first.
    const std::vector<Case> cases = {
        {META_MOVETO, {2, 1}, EMR_MOVETOEX},
        {META_RECTANGLE, {40, 30, 20, 10}, EMR_RECTANGLE},
        {META_ROUNDRECT, {8, 6, 50, 60, 10, 20}, EMR_ROUNDRECT},
        {META_PIE, {1, 2, 3, 4, 50, 60, 10, 20}, EMR_PIE},
        {META_SETPIXEL, {0xFF, 0, 5, 6}, EMR_SETPIXELV},
        {META_EXTFLOODFILL, {1, 0xFF, 0, 5, 6}, EMR_EXTFLOODFILL},
        {META_POLYLINE, {2, 0, 0, 5, 5}, EMR_POLYLINE16},
        {META_POLYPOLYGON, {1, 3, 0, 0, 5, 0, 5, 5}, EMR_POLYPOLYGON16},
        {META_TEXTOUT, {2, 0x4241, 10, 20}, EMR_EXTTEXTOUTW},
        {META_PATBLT, {0x21, 0xF0, 10, 10, 0, 0}, EMR_BITBLT},
        {META_SETTEXTCOLOR, {0xFF, 0}, EMR_SETTEXTCOLOR},
        {META_SETTEXTJUSTIFICATION, {2, 8}, EMR_SETTEXTJUSTIFICATION},
        {META_SCALEWINDOWEXT, {1, 2, 1, 2}, EMR_SCALEWINDOWEXTEX},
        {META_CREATEPENINDIRECT, {0, 1, 0, 0, 0}, EMR_CREATEPEN},
        {META_CREATEBRUSHINDIRECT, {0, 0, 0, 0}, EMR_CREATEBRUSHINDIRECT},
    };
    for (const Case& c : cases) {
        // Runs from no words up to and including the full list. For META_MOVETO that means 0 and 1
        // words give no record and 2 words give one.
        for (std::size_t words = 0; words <= c.params.size(); ++words) {
            // Names the function and the word count in each failure, since the same checks run for
            // many combinations.
            SCOPED_TRACE(testing::Message() << std::hex << "function 0x" << c.function << std::dec << ", " << words
                                            << " words");
            ByteWriter params;
            for (std::size_t i = 0; i < words; ++i) params.I16(c.params[i]);
            // The record is well formed in itself, only shorter, so this tests missing parameters
            // rather than a wrong size field. The line after it shows that reading resumes at the
            // right place.
            const auto bytes = WmfBuilder().Raw(c.function, params.bytes()).Record(META_LINETO, {4, 3}).Build();
            const auto emf = WmfBytesToEmf(bytes.size(), bytes.data());
            ASSERT_TRUE(emf);
            const RecordList list = ListRecords(emf.get());
            ASSERT_TRUE(list.complete);
            EXPECT_EQ(list.OfType(c.emfType).size(), words == c.params.size() ? 1u : 0u);
            EXPECT_EQ(list.OfType(EMR_LINETO).size(), 1u);
        }
    }
}
