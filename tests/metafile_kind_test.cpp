/*
 * Writes small files under telling names and checks the kind DetectFileKind gives each. Metafile
 * content, plain or inside gzip, decides first; the extension table is consulted for the rest, and
 * 0 means that neither knew the file. Albums are recognised by an entry in their ini text, and a
 * file that cannot be opened gives a state instead of a kind.
 */
#include "emf_builder.h"
#include "metafile_kind.h"
#include "test_files.h"
#include "wmf_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;

namespace {

std::vector<std::uint8_t> SmallWmf() { return WmfBuilder().Record(0x0418, {10, 10, 0, 0}).Build(); }
std::vector<std::uint8_t> SmallEmf() { return EmfBuilder().Record(EMR_RECTANGLE, {0, 0, 10, 10}).Build(); }

// The name is part of the input, since the file is written under it and its extension may decide
// the kind.
struct KindCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int kind;
};

TEST(DetectFileKind, JudgesContentBeforeExtension) {
    TempDir dir;
    // The same 30 bytes serve under three extensions and give three kinds: a PNG signature is not
    // looked at, only the name.
    const std::vector<std::uint8_t> pngLike = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D',
                                               'R',  0,   0,   0,   1,  0,  0,  0,  1, 8, 2, 0,  0,   0,   0};
    const KindCase cases[] = {
        {"plain.wmf", SmallWmf(), kKindWmf},
        {"placeable.dat", WmfBuilder().Record(0x0418, {1, 1, 0, 0}).BuildPlaceable(0, 0, 1440, 1440, 1440), kKindWmf},
        {"picture.emf", SmallEmf(), kKindEmf},
        {"emf-named.png", SmallEmf(), kKindEmf},  // content wins over the extension
        {"compressed.wmz", GzipBytes(SmallWmf()), kKindGzipWmf},
        {"compressed-placeable.gz", GzipBytes(WmfBuilder().BuildPlaceable(0, 0, 10, 10, 96)), kKindGzipWmf},
        {"compressed.anything", GzipBytes(SmallEmf()), kKindGzipEmf},
        {"IMAGE.PNG", pngLike, 0x114},
        {"photo.jpeg", pngLike, 0x104},
        {"scan.TIF", pngLike, 0x144},
        {"notes.txt", {'h', 'e', 'l', 'l', 'o'}, 0x205},
        {"short.emf", {1, 0, 0, 0, 0x6C, 0, 0, 0, 0, 0}, 0},  // 10 bytes: judged by extension only
        {"random.bin", std::vector<std::uint8_t>(64, 0x55), 0},
        {"empty.ed", {}, 0},
        {"gzip-of-text.gz", GzipBytes(std::vector<std::uint8_t>(200, 'x')), 0},
    };
    for (const KindCase& c : cases) {
        const std::string path = dir.Write(c.name, c.bytes);
        EXPECT_EQ(DetectFileKind(path.c_str(), 1), c.kind) << c.name;
    }
}

TEST(DetectFileKind, AlbumIniFileAndUnreadableFiles) {
    TempDir dir;
    // The id entry is written in lower case, after a comment line and with CRLF line ends, and
    // must still be found. The second file has the same section and key but another value, so the
    // value decides.
    const std::string album = dir.Write("pages.bgp", std::string("; album\r\n[General]\r\nid = bgp\r\n[Files]\r\nFile1=a.emf\r\n"));
    EXPECT_EQ(DetectFileKind(album.c_str(), 0), kKindAlbum);
    const std::string otherIni = dir.Write("other.ini", std::string("[General]\nID=XYZ\n"));
    EXPECT_EQ(DetectFileKind(otherIni.c_str(), 0), 0);

    EXPECT_EQ(DetectFileKind((dir.path() / "missing.emf").c_str(), 1), kStateCannotOpen);
    if (geteuid() != 0) {  // root reads every file whatever its mode
        const std::string locked = dir.Write("locked.emf", SmallEmf());
        // Mode 0 stops reading but not deletion, which depends on the folder's permissions, so the
        // temporary folder can still be cleared.
        chmod(locked.c_str(), 0);
        EXPECT_EQ(DetectFileKind(locked.c_str(), 1), kStateCannotOpen);
    }
}

TEST(DetectFileKind, ExtensionTableMatchesWithoutRegardToCase) {
    EXPECT_EQ(KindFromExtension("/x/y.Exif"), 0x154);
    EXPECT_EQ(KindFromExtension("/x/y.exi"), 0x154);
    EXPECT_EQ(KindFromExtension("/x/y.RTF"), 0x215);
    EXPECT_EQ(KindFromExtension("/x/y.bmp"), 0x124);
    EXPECT_EQ(KindFromExtension("/x/y.gif"), 0x134);
    // Metafile extensions are not in the table: such files are known by content alone, which is
    // why the ten-byte short.emf above gives 0.
    EXPECT_EQ(KindFromExtension("/x/y.emf"), 0);
    // The dot belongs to the folder's name; only the last part of the path is searched for an
    // extension.
    EXPECT_EQ(KindFromExtension("/x.png/noextension"), 0);
}

}  // namespace
