/*
 * Builds small EMF and WMF files in memory, writes them to temporary folders and checks what a
 * MetafileDocument makes of them. Loading judges the file's kind and sets up one page; the handle
 * is asked for separately, so a damaged file can load with a valid kind and still give no handle.
 * A later load replaces the page, and a reset clears page, path and fonts. Other tests cover the
 * resolution read from a header and the fonts found beside a page.
 */
#include "emf_builder.h"
#include "page_play.h"
#include "metafile_document.h"
#include "metafile_kind.h"
#include "metafile_resolution.h"
#include "test_files.h"
#include "wmf_builder.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace vantrel;

namespace {

// The two sizes describe the reference device in the header; the resolution comes from their
// ratio, and the rectangle only gives the file a record to hold.
std::vector<std::uint8_t> EmfWithDevice(SIZEL pixels, SIZEL millimetres) {
    EmfBuilder b;
    b.writer().SetDevice(pixels, millimetres);
    return b.Record(EMR_RECTANGLE, {0, 0, 5, 5}).Build();
}

// An EMF whose first record after the header is an EMF+ header comment.
std::vector<std::uint8_t> EmfPlusFile(bool dual) {
    ByteWriter comment;
    comment.U32(28);          // DataSize
    comment.U32(0x2B464D45);  // "EMF+"
    comment.U16(0x4001);      // EmfPlusHeader
    // Bit 0 of the header's flags marks a dual file, one whose plain EMF records draw the whole
    // picture too. It is the only difference between the two files built here.
    comment.U16(dual ? 1 : 0);
    comment.U32(28);
    comment.U32(16);
    comment.U32(0xDBC01002);
    comment.U32(1);
    comment.U32(96);
    comment.U32(96);
    return EmfBuilder().Record(EMR_GDICOMMENT, comment).Build();
}

TEST(MetafileResolution, PixelsPerInchOfTheReferenceDevice) {
    const auto bytes = EmfWithDevice(SIZEL{1024, 768}, SIZEL{320, 240});
    const auto emf = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
    ASSERT_TRUE(emf);
    int dpiX = 0, dpiY = 0, width = 0, height = 0;
    // 1024 pixels over 320 mm is 1024 * 25.4 / 320 = 81.28 per inch, and 768 over 240 mm gives the
    // same, so both come out as the whole number 81.
    EXPECT_EQ(GetMetafileResolution(emf.get(), dpiX, dpiY, width, height), 1);
    EXPECT_EQ(dpiX, 81);
    EXPECT_EQ(dpiY, 81);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);

    int untouched = 42;
    // A null handle answers 0 and writes none of the four results, so one variable can stand in
    // for them all.
    EXPECT_EQ(GetMetafileResolution(nullptr, untouched, untouched, untouched, untouched), 0);
    EXPECT_EQ(untouched, 42);

    // A header claiming zero millimetres gives no division by zero.
    const auto zero = EmfWithDevice(SIZEL{1024, 768}, SIZEL{0, 0});
    const auto zeroEmf = SetEnhMetaFileBits(static_cast<UINT>(zero.size()), zero.data());
    // The call still succeeds; the resolution alone is marked unknown, by -1.
    EXPECT_EQ(GetMetafileResolution(zeroEmf.get(), dpiX, dpiY, width, height), 1);
    EXPECT_EQ(dpiX, -1);
}

TEST(MetafileDocument, LoadsOneFileAsOnePage) {
    TempDir dir;
    const std::string path = dir.Write("drd.ed", EmfBuilder().Record(EMR_RECTANGLE, {0, 0, 5, 5}).Build());
    MetafileDocument document;
    EXPECT_EQ(document.LoadFromFile(path.c_str()), kKindEmf);
    EXPECT_EQ(document.pageCount(), 1);
    // The document's path is the loaded file's with the extension changed to .bgp, in the same
    // folder. No such file is written here.
    EXPECT_EQ(document.documentPath(), (dir.path() / "drd.bgp").string());
    EXPECT_TRUE(document.modified());
    HENHMETAFILE handle = document.GetPageMetafile(0);
    ASSERT_NE(handle, nullptr);
    // The document keeps the handle and hands out the same pointer again; the caller does not free
    // it. A page index past the end gives null.
    EXPECT_EQ(document.GetPageMetafile(0), handle);  // made once
    EXPECT_EQ(document.GetPageMetafile(1), nullptr);

    // Loading again replaces the page; a reset empties the document.
    const std::string wmf = dir.Write("drd1.ed", WmfBuilder().Record(0x0418, {5, 5, 0, 0}).Build());
    EXPECT_EQ(document.LoadFromFile(wmf.c_str()), kKindWmf);
    EXPECT_EQ(document.pageCount(), 1);
    EXPECT_EQ(document.documentPath(), (dir.path() / "drd1.bgp").string());
    EXPECT_NE(document.GetPageMetafile(0), nullptr);
    document.Reset();
    EXPECT_EQ(document.pageCount(), 0);
    EXPECT_TRUE(document.documentPath().empty());
    EXPECT_FALSE(document.modified());
}

TEST(MetafileDocument, FailedCapturesAndDamagedFiles) {
    TempDir dir;
    MetafileDocument document;
    const std::string empty = dir.Write("drd.ed", std::vector<std::uint8_t>{});
    // Only the kind bits are compared, since the result may carry state bits beside them. A file
    // that cannot be opened is a state of its own, checked below.
    EXPECT_EQ(document.LoadFromFile(empty.c_str()) & kKindMask, 0);
    EXPECT_EQ(document.pageCount(), 0);
    EXPECT_EQ(document.LoadFromFile((dir.path() / "gone.ed").c_str()), kStateCannotOpen);
    EXPECT_EQ(document.pageCount(), 0);

    // Recognised by its first bytes, but the stream breaks off: accepted, yet no handle.
    EmfBuilder many;
    // The coordinates differ from record to record so that the stream does not shrink to almost
    // nothing: half of it must still unpack far enough to show an EMF header.
    for (int i = 0; i < 400; ++i) many.Record(EMR_RECTANGLE, {i * 7, i * 13, i * 31, i * 3});
    auto gz = GzipBytes(many.Build());
    gz.resize(gz.size() / 2);
    const std::string broken = dir.Write("broken.emz", gz);
    EXPECT_EQ(document.LoadFromFile(broken.c_str()), kKindGzipEmf);
    EXPECT_EQ(document.GetPageMetafile(0), nullptr);

    // An EMF header whose size runs past the file.
    auto emf = EmfBuilder().Build();
    // Bytes 4 to 7 hold the header record's size, low byte first. Setting the lower two to F0 FF
    // makes it at least 65520 bytes, far more than this file without drawing records has.
    emf[4] = 0xF0;
    emf[5] = 0xFF;
    const std::string oversized = dir.Write("oversized.emf", emf);
    EXPECT_EQ(document.LoadFromFile(oversized.c_str()), kKindEmf);
    EXPECT_EQ(document.GetPageMetafile(0), nullptr);
}

TEST(MetafileDocument, GzipPagesAndEmfPlusContent) {
    TempDir dir;
    MetafileDocument document;
    const std::string gzEmf = dir.Write("page.dat", GzipBytes(EmfBuilder().Record(EMR_ELLIPSE, {0, 0, 5, 5}).Build()));
    EXPECT_EQ(document.LoadFromFile(gzEmf.c_str()), kKindGzipEmf);
    EXPECT_NE(document.GetPageMetafile(0), nullptr);

    const std::string gzWmf = dir.Write("page.wmz", GzipBytes(WmfBuilder().BuildPlaceable(0, 0, 720, 1440, 1440)));
    // The placeable header gives a box of 720 by 1440 units at 1440 to the inch, half an inch by
    // one inch. In the frame's hundredths of a millimetre that is 1270 by 2540, as checked below.
    EXPECT_EQ(document.LoadFromFile(gzWmf.c_str()), kKindGzipWmf);
    HENHMETAFILE wmf = document.GetPageMetafile(0);
    ASSERT_NE(wmf, nullptr);
    EXPECT_EQ(wmf->header().rclFrame.right, 1270);
    EXPECT_EQ(wmf->header().rclFrame.bottom, 2540);

    const std::string only = dir.Write("only.emf", EmfPlusFile(false));
    EXPECT_EQ(document.LoadFromFile(only.c_str()), kKindEmf);
    HENHMETAFILE handle = document.GetPageMetafile(0);
    ASSERT_NE(handle, nullptr);
    // The page's own kind tells the two EMF+ forms apart, 0x11 without the dual flag and 0x21 with
    // it. It is read here after the handle has been made.
    EXPECT_EQ(document.page(0)->kind, 0x11);
    EXPECT_EQ(document.GetPageMetafile(0), handle);

    const std::string dual = dir.Write("dual.emf", EmfPlusFile(true));
    document.LoadFromFile(dual.c_str());
    ASSERT_NE(document.GetPageMetafile(0), nullptr);
    EXPECT_EQ(document.page(0)->kind, 0x21);
}

// Lists the fonts of fontconfig's current configuration: the null config selects it and the empty
// pattern matches every font. FC_FILE must be in the object set, or the listed patterns would
// carry no path. The path string belongs to its pattern, so it is compared before the set is
// destroyed.
bool FontconfigKnowsFile(const std::string& path) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    bool found = false;
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
            path == reinterpret_cast<const char*>(file))
            found = true;
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

TEST(MetafileDocument, FontsFolderBelongsToTheDocument) {
    const std::filesystem::path systemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(systemFont)) GTEST_SKIP() << "no DejaVu font installed";
    TempDir dir;
    const std::string page = dir.Write("drd.ed", EmfBuilder().Build());
    std::filesystem::create_directories(dir.path() / "Fonts");
    const auto shipped = dir.path() / "Fonts" / "Shipped.ttf";
    std::filesystem::copy_file(systemFont, shipped);
    dir.Write("Fonts/readme.txt", std::string("not a font"));
    // Three entries must be passed over: a text file, a .ttf of six bytes, too short for a font,
    // and a folder whose name ends in .ttf.
    dir.Write("Fonts/short.ttf", std::vector<std::uint8_t>{0, 1, 0, 0, 0, 20});
    std::filesystem::create_directories(dir.path() / "Fonts" / "sub.ttf");

    MetafileDocument document;
    document.LoadFromFile(page.c_str());
    ASSERT_EQ(document.fonts().size(), 1u);
    EXPECT_EQ(document.fonts()[0], shipped.string());
    // The document's text may be drawn with it; the process's fonts do not change.
    FontChoice fonts(TestFontLibrary(), document.fonts());
    // The shipped file is a copy of the installed font and has the same family name, so this also
    // shows that the document's font is preferred to the system's.
    EXPECT_EQ(fonts.Choose("DejaVu Sans", false, false).choice.file, shipped.string());
    EXPECT_FALSE(FontconfigKnowsFile(shipped.string()));
    document.Reset();
    EXPECT_TRUE(document.fonts().empty());

    // Without a Fonts folder there is none.
    TempDir plain;
    // A second temporary folder is needed, because the first still holds Fonts and would supply
    // the font again.
    const std::string other = plain.Write("drd.ed", EmfBuilder().Build());
    document.LoadFromFile(other.c_str());
    EXPECT_TRUE(document.fonts().empty());
}

}  // namespace
