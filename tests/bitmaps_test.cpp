#include "dib_image.h"
#include "dib_layout.h"
#include "emf_builder.h"
#include "pdf_inspection.h"
#include "gdi_lowering.h"
#include "page_play.h"
#include "png_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <iterator>

#include <fstream>
#include <podofo/podofo.h>

#include <filesystem>

using namespace vantrel;

namespace {

// A BITMAPINFOHEADER with the given size, depth and compression, then extra bytes (colours, masks).
std::vector<std::uint8_t> Info(LONG width, LONG height, WORD bits, DWORD compression, std::vector<std::uint32_t> table = {},
                               DWORD clrUsed = 0) {
    ByteWriter w;
    w.U32(40);
    w.I32(width);
    w.I32(height);
    w.U16(1);
    w.U16(bits);
    w.U32(compression);
    for (int i = 0; i < 3; ++i) w.U32(0);
    w.U32(clrUsed);
    w.U32(0);
    for (std::uint32_t t : table) w.U32(t);
    return std::move(w.bytes());
}

std::optional<DibImage> Decode(const std::vector<std::uint8_t>& info, const std::vector<std::uint8_t>& bits,
                               UINT usage = DIB_RGB_COLORS, const GdiObject* palette = nullptr) {
    return DecodeDib(ByteReader(info.data(), info.size()), ByteReader(bits.data(), bits.size()), usage,
                     palette != nullptr ? &palette->palette : nullptr);
}

TEST(DibDecoding, EveryDepthAndLayout) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> info, bits;
        std::vector<std::uint32_t> expected;  // 0xRRGGBB, rows from the top
    };
    const std::uint32_t red = 0x00FF0000, blue = 0x000000FF;  // as RGBQUAD: blue, green, red, 0
    const Case cases[] = {
        {"1 bit, bottom-up", Info(2, 2, 1, 0, {red, blue}), {0x40, 0, 0, 0, 0x80, 0, 0, 0}, {0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF}},
        {"4 bits", Info(2, 1, 4, 0, {red, blue}, 2), {0x10, 0, 0, 0}, {0x0000FF, 0xFF0000}},
        {"8 bits, top-down", Info(1, -2, 8, 0, {red, blue}, 2), {1, 0, 0, 0, 0, 0, 0, 0}, {0x0000FF, 0xFF0000}},
        {"8 bits, a table shorter than 256 entries and no count", Info(3, 1, 8, 0, {red, blue}), {1, 0, 7, 0},
         {0x0000FF, 0xFF0000, 0x000000}},
        {"16 bits 5-5-5", Info(1, 1, 16, 0), {0x00, 0x7C, 0, 0}, {0xFF0000}},
        {"16 bits 5-6-5 bit fields", Info(1, 1, 16, 3, {0xF800, 0x07E0, 0x001F}), {0xE0, 0x07, 0, 0}, {0x00FF00}},
        {"24 bits", Info(1, 1, 24, 0), {0x11, 0x22, 0x33, 0}, {0x332211}},
        {"32 bits", Info(1, 1, 32, 0), {0x11, 0x22, 0x33, 0x00}, {0x332211}},
        {"RLE8", Info(3, 1, 8, 1, {red, blue}, 2), {2, 1, 0, 1}, {0x0000FF, 0x0000FF, 0x000000}},
        {"RLE4", Info(4, 1, 4, 2, {red, blue}, 2), {4, 0x01, 0, 1}, {0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF}},
    };
    for (const Case& c : cases) {
        const auto image = Decode(c.info, c.bits);
        ASSERT_TRUE(image) << c.name;
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) pixels.push_back(image->Pixel(x, y));
        EXPECT_EQ(pixels, c.expected) << c.name;
    }
}

TEST(DibDecoding, CoreHeadersPaletteIndexesAndBrokenBitmaps) {
    ByteWriter core;  // BITMAPCOREHEADER with a two-entry RGBTRIPLE table
    core.U32(12);
    core.U16(1);
    core.U16(1);
    core.U16(1);
    core.U16(1);
    for (int b : {0, 0, 0, 0xFF, 0xFF, 0xFF}) core.U8(static_cast<std::uint8_t>(b));
    auto image = Decode(core.bytes(), {0x80, 0, 0, 0});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Pixel(0, 0), 0xFFFFFFu);

    GdiObject palette;
    palette.type = OBJ_PAL;
    palette.palette = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x12, 0x34, 0x56, 0}};
    ByteWriter indexes;
    indexes.U16(2);
    indexes.U16(0);
    auto info = Info(1, 1, 1, 0);
    info.insert(info.end(), indexes.bytes().begin(), indexes.bytes().end());
    image = Decode(info, {0, 0, 0, 0}, DIB_PAL_COLORS, &palette);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Pixel(0, 0), 0x123456u);

    EXPECT_FALSE(Decode(Info(4, 4, 24, 0), {1, 2, 3}));                    // bits shorter than the picture
    EXPECT_FALSE(Decode(Info(100000, 100000, 24, 0), {}));                 // absurd size
    EXPECT_FALSE(Decode(Info(1, 1, 8, 0, {}, 70000), {0, 0, 0, 0}));       // colour table beyond the header
    EXPECT_FALSE(Decode(std::vector<std::uint8_t>{40, 0, 0}, {}));         // header cut short
    EXPECT_FALSE(Decode(Info(1, 1, 7, 0), {0, 0, 0, 0}));                  // no such depth
    // RLE data that runs off the picture and ends early is drawn as far as it goes.
    image = Decode(Info(2, 2, 8, 1, {0x00FF0000}, 1), {200, 0, 0, 2, 50, 50, 0});
    EXPECT_TRUE(image);
}

TEST(DibDecoding, EmbeddedPngAndJpegPayloads) {
    // A PNG payload is decoded (so a damaged one is refused); a JPEG one is checked and passed on.
    auto info = Info(4, 2, 0, 5 /* BI_PNG */);
    auto image = Decode(info, SolidPng(4, 2, 10, 20, 30));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->Pixel(3, 1), 0x0A141Eu);
    auto broken = SolidPng(4, 2, 10, 20, 30);
    broken.resize(broken.size() - 20);
    EXPECT_FALSE(Decode(info, broken));
    EXPECT_FALSE(Decode(info, std::vector<std::uint8_t>(40, 0x89)));
    // A damaged end chunk after complete pixels (as some writers leave it) still shows.
    auto badEnd = SolidPng(4, 2, 10, 20, 30);
    badEnd.erase(badEnd.end() - 12);
    image = Decode(info, badEnd);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Pixel(0, 0), 0x0A141Eu);

    const std::vector<std::uint8_t> jpegHeader = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46,  // SOI, APP0
                                                  0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03,  // SOF0 2 x 3
                                                  0x01, 0x01, 0x11, 0x00};
    EXPECT_TRUE(LooksLikeJpeg(jpegHeader));
    auto zeroSized = jpegHeader;
    zeroSized[13] = zeroSized[14] = 0;
    EXPECT_FALSE(LooksLikeJpeg(zeroSized));
    EXPECT_FALSE(LooksLikeJpeg({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}));  // scan before any frame
    EXPECT_FALSE(LooksLikeJpeg({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF}));  // segment longer than the data
    image = Decode(Info(3, 2, 0, 4 /* BI_JPEG */), jpegHeader);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->encodedType, "jpg");
}

TEST(CornerTest, KeyColourFromThreeEqualCorners) {
    auto image = [](std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br) {
        DibImage i;
        i.width = 2;
        i.height = 2;
        i.rgba.assign(16, 255);
        auto set = [&](int x, int y, std::uint32_t c) {
            const std::size_t at = (std::size_t(y) * 2 + x) * 4;
            i.rgba[at] = BYTE(c >> 16);
            i.rgba[at + 1] = BYTE(c >> 8);
            i.rgba[at + 2] = BYTE(c);
        };
        set(0, 0, tl);
        set(1, 0, tr);
        set(0, 1, bl);
        set(1, 1, br);
        return i;
    };
    const std::uint32_t a = 0x102030, b = 0x405060;
    EXPECT_EQ(CornerKeyColor(image(a, a, a, b)), RGB(0x10, 0x20, 0x30));  // TL, TR, BL
    EXPECT_EQ(CornerKeyColor(image(b, a, a, a)), RGB(0x10, 0x20, 0x30));  // TR, BL, BR
    EXPECT_EQ(CornerKeyColor(image(a, a, b, a)), RGB(0x10, 0x20, 0x30));  // TL, TR, BR
    EXPECT_EQ(CornerKeyColor(image(a, b, a, a)), RGB(0x10, 0x20, 0x30));  // BL, TL, BR
    EXPECT_EQ(CornerKeyColor(image(a, b, b, a)), std::nullopt);           // two and two
}

// EMR_STRETCHDIBITS / EMR_TRANSPARENTBLT / EMR_ALPHABLEND bodies with a 2 x 2 24-bit bitmap.
std::vector<std::uint8_t> Pixels2x2(std::uint32_t corner, std::uint32_t centre) {
    ByteWriter w;
    for (std::uint32_t c : {corner, corner, centre, corner}) {
        w.U8(BYTE(c));
        w.U8(BYTE(c >> 8));
        w.U8(BYTE(c >> 16));
    }
    // rows of 6 bytes padded to 8
    std::vector<std::uint8_t> bits = {w.bytes()[0], w.bytes()[1], w.bytes()[2], w.bytes()[3], w.bytes()[4], w.bytes()[5], 0, 0,
                                      w.bytes()[6], w.bytes()[7], w.bytes()[8], w.bytes()[9], w.bytes()[10], w.bytes()[11], 0, 0};
    return bits;
}

ByteWriter StretchDibits(LONG x, LONG y, LONG cx, LONG cy, DWORD rop, const std::vector<std::uint8_t>& bits) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);
    w.I32(x);
    w.I32(y);
    w.I32(0);
    w.I32(0);
    w.I32(2);
    w.I32(2);
    w.U32(80);
    w.U32(40);
    w.U32(120);
    w.U32(static_cast<DWORD>(bits.size()));
    w.U32(0);
    w.U32(rop);
    w.I32(cx);
    w.I32(cy);
    const auto info = Info(2, 2, 24, 0);
    w.Bytes(info.data(), info.size());
    w.Bytes(bits.data(), bits.size());
    return w;
}

ByteWriter BlendBlit(LONG x, LONG y, LONG cx, LONG cy, DWORD ropOrColour, const std::vector<std::uint8_t>& bits) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);
    for (LONG v : {x, y, cx, cy}) w.I32(v);
    w.U32(ropOrColour);
    w.I32(0);
    w.I32(0);
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) w.F32(f);
    w.U32(0);
    w.U32(0);
    w.U32(108);
    w.U32(40);
    w.U32(148);
    w.U32(static_cast<DWORD>(bits.size()));
    w.I32(2);
    w.I32(2);
    const auto info = Info(2, 2, 24, 0);
    w.Bytes(info.data(), info.size());
    w.Bytes(bits.data(), bits.size());
    return w;
}

class ImagePageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "images.pdf").string();
    EmfBuilder builder;
    // On a 600 x 800 page, a logical unit a point.
    std::vector<std::string> Play() {
        PlayAndClose(path, builder);
        return PageOperators(path, 0);
    }
    // The image XObjects of the page: whether each has a colour-key mask or a soft mask.
    std::vector<std::string> ImageMasks() {
        PoDoFo::PdfMemDocument document(path.c_str());
        std::vector<std::string> masks;
        for (auto* object : document.GetObjects()) {
            if (!object->IsDictionary()) continue;
            const auto& d = object->GetDictionary();
            const auto* subtype = d.GetKey("Subtype");
            if (subtype == nullptr || !subtype->IsName() || subtype->GetName().GetName() != "Image" || d.HasKey("SMaskInData"))
                continue;
            if (d.HasKey("Mask"))
                masks.push_back("key");
            else if (d.HasKey("SMask"))
                masks.push_back("soft");
            else if (!(d.HasKey("ImageMask")))
                masks.push_back("none");
        }
        return masks;
    }
};

TEST_F(ImagePageTest, PlacementThroughTheMapping) {
    // The window doubles x and halves y: X = 10·2, Y = 20·0.5, W = 2·100, H = 0.5·50;
    // PDF y = 800 − 10 − 25.
    builder.Record(EMR_SETMAPMODE, {8 /* MM_ANISOTROPIC */})
        .Record(EMR_SETWINDOWEXTEX, {100, 200})
        .Record(EMR_SETVIEWPORTEXTEX, {200, 100})
        .Record(EMR_STRETCHDIBITS, StretchDibits(10, 20, 100, 50, SRCCOPY, Pixels2x2(0xFFFFFF, 0xFF0000)));
    const auto ops = Play();
    EXPECT_GE(FindOperator(ops, "200 0 0 25 20 765 cm"), 0) << ::testing::PrintToString(ops);
    EXPECT_EQ(ImageMasks(), (std::vector<std::string>{"none"}));
}

TEST_F(ImagePageTest, TransparentAlphaAndOtherRasterOperations) {
    // TransparentBlt keys on its own colour, not on the corners; AlphaBlend is placed opaque;
    // an unusual raster operation keys on the corner colour.
    builder.Record(EMR_TRANSPARENTBLT, BlendBlit(0, 0, 10, 10, 0x0000FF, Pixels2x2(0xFFFFFF, 0xFF0000)))
        .Record(EMR_ALPHABLEND, BlendBlit(20, 0, 10, 10, 0x00FF0000 | 128 << 16, Pixels2x2(0xFFFFFF, 0xFF0000)))
        .Record(EMR_STRETCHDIBITS, StretchDibits(40, 0, 10, 10, 0x008800C6 /* SRCAND */, Pixels2x2(0x00FF00, 0x000000)))
        .Record(EMR_STRETCHDIBITS, StretchDibits(60, 0, 10, 10, 0x00FF0062 /* WHITENESS */, Pixels2x2(0, 0)));
    const auto ops = Play();
    int placed = 0;
    for (const auto& op : ops)
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " Do") == 0) ++placed;
    EXPECT_EQ(placed, 3);  // WHITENESS paints nothing on the page
    PoDoFo::PdfMemDocument document(path.c_str());
    std::vector<std::vector<std::int64_t>> keys;
    for (auto* object : document.GetObjects()) {
        if (object->IsDictionary() && object->GetDictionary().HasKey("Mask")) {
            std::vector<std::int64_t> key;
            for (const auto& v : object->GetDictionary().GetKey("Mask")->GetArray()) key.push_back(v.GetNumber());
            keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    // TransparentBlt: red (0x0000FF as COLORREF); SRCAND: the green corners.
    EXPECT_EQ(keys, (std::vector<std::vector<std::int64_t>>{{0, 0, 255, 255, 0, 0}, {255, 255, 0, 0, 0, 0}}));
}

// A picture drawn many times, on one page and on the next, is stored once; a different
// picture, or the same pixels with another key colour, is an image of its own.
TEST_F(ImagePageTest, APictureDrawnManyTimesIsStoredOnce) {
    builder.InPoints();
    for (int i = 0; i < 5; ++i)
        builder.Record(EMR_STRETCHDIBITS, StretchDibits(10 + 20 * i, 10, 10, 10, SRCCOPY, Pixels2x2(0xFFFFFF, 0xFF0000)));
    builder.Record(EMR_STRETCHDIBITS, StretchDibits(10, 40, 10, 10, SRCCOPY, Pixels2x2(0xFFFFFF, 0x00FF00)))
        .Record(EMR_TRANSPARENTBLT, BlendBlit(10, 60, 10, 10, 0x0000FF, Pixels2x2(0xFFFFFF, 0xFF0000)))
        .Record(EMR_TRANSPARENTBLT, BlendBlit(30, 60, 10, 10, 0x0000FF, Pixels2x2(0xFFFFFF, 0xFF0000)));
    const EnhMetaFilePtr picture = EnhMetaFile::FromBytes(builder.Build());
    ASSERT_TRUE(picture);
    {
        TestDocument document(path);
        document.Play(document.AddPage(), *picture);
        document.Play(document.AddPage(), *picture);
        document.Close();
    }
    for (int page = 0; page < 2; ++page) {
        int placed = 0;
        for (const auto& op : PageOperators(path, page))
            if (op.size() > 3 && op.compare(op.size() - 3, 3, " Do") == 0) ++placed;
        EXPECT_EQ(placed, 8) << "page " << page;
    }
    // The red picture, the green one, the red one keyed on red.
    EXPECT_EQ(ImageMasks(), (std::vector<std::string>{"none", "none", "key"}));
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

// A JPEG picture with a soft mask is stored with its mask; the same JPEG with another mask
// is another image, with the same mask the same one.
TEST_F(ImagePageTest, JpegPicturesWithMasksAreStoredByBoth) {
    std::ifstream in(std::string(VANTREL_TEST_DOCUMENTS) + "/two-colours.jpg", std::ios::binary);
    DibImage jpeg;
    jpeg.width = 16;
    jpeg.height = 8;
    jpeg.encoded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    jpeg.encodedType = "jpg";
    ASSERT_GT(jpeg.encoded.size(), 100u);
    DibImage half = jpeg, opaque = jpeg;
    half.sourceAlpha.assign(16 * 8, 128);
    opaque.sourceAlpha.assign(16 * 8, 255);
    {
        TestDocument document(path);
        PdfPage& page = document.AddPage();
        page.DrawImage(ImageBox{10, 10, 16, 8, {}}, half, std::nullopt, true);
        page.DrawImage(ImageBox{40, 10, 16, 8, {}}, opaque, std::nullopt, true);
        page.DrawImage(ImageBox{70, 10, 16, 8, {}}, half, std::nullopt, true);
        page.DrawImage(ImageBox{100, 10, 16, 8, {}}, jpeg, std::nullopt, false);
        document.Close();
    }
    // Two JPEG images with their soft masks (masks are images without one) and the plain one.
    std::vector<std::string> masks = ImageMasks();
    std::sort(masks.begin(), masks.end());
    EXPECT_EQ(masks, (std::vector<std::string>{"none", "none", "none", "soft", "soft"}));
    const std::string list = RunCommand("pdfimages -list " + Quote(path)).output;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2 + 4 + 3) << list;  // heading, 4 placements, 3 masks
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

TEST_F(ImagePageTest, MaskBltWithAMaskPlacesAnImageWithTransparency) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);
    for (int v : {0, 0, 20, 20}) w.I32(v);
    w.U32(0xCCAA0029);  // quaternary raster operation
    w.I32(0);
    w.I32(0);
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) w.F32(f);
    w.U32(0);
    w.U32(0);
    for (DWORD v : {128u, 40u, 168u, 16u}) w.U32(v);  // source bitmap
    w.I32(0);
    w.I32(0);
    w.U32(0);
    for (DWORD v : {184u, 48u, 232u, 8u}) w.U32(v);  // mask bitmap
    const auto info = Info(2, 2, 24, 0);
    w.Bytes(info.data(), info.size());
    const auto bits = Pixels2x2(0xFFFFFF, 0xFF0000);
    w.Bytes(bits.data(), bits.size());
    const auto maskInfo = Info(2, 2, 1, 0, {0, 0xFFFFFF});
    w.Bytes(maskInfo.data(), maskInfo.size());
    for (int b : {0x80, 0, 0, 0, 0x40, 0, 0, 0}) w.U8(static_cast<std::uint8_t>(b));
    builder.Record(EMR_MASKBLT, w);
    Play();
    // The picture with a soft mask, and the soft mask itself, a grey image.
    auto masks = ImageMasks();
    std::sort(masks.begin(), masks.end());
    EXPECT_EQ(masks, (std::vector<std::string>{"none", "soft"}));
}

}  // namespace
