#include "emf_builder.h"
#include "enum_enh_metafile.h"
#include "recording_canvas.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;

namespace {

struct WalkResult {
    BOOL ok = 0;
    std::vector<DWORD> types;
    std::vector<BOOL> played;
    std::vector<COLORREF> penColor;  // colour of the selected pen after each record
};

WalkResult Walk(const std::vector<std::uint8_t>& bytes) {
    WalkResult result;
    auto emf = EnhMetaFile::FromBytes(bytes);
    if (!emf) return result;
    PlaybackDc dc;
    struct Context {
        WalkResult* result;
        UINT handles;
    } context{&result, emf->header().nHandles};
    auto callback = [](HDC walkDc, HANDLETABLE* table, const EmfRecord* record, int, void* p) {
        auto* c = static_cast<Context*>(p);
        c->result->types.push_back(record->iType);
        c->result->played.push_back(PlayEnhMetaFileRecord(walkDc, table, record, c->handles));
        c->result->penColor.push_back(walkDc->selectedPen()->pen.lopnColor);
        return 1;
    };
    result.ok = EnumEnhMetaFile(&dc, emf.get(), callback, &context, nullptr);
    return result;
}

TEST(RecordWalk, BrokenRecordHeadersEndTheWalkAsFailed) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> raw;  // appended after one good record
        bool eof;
    };
    const Case cases[] = {
        {"zero-sized record", {EMR_RECTANGLE, 0}, true},
        {"record smaller than its header", {EMR_RECTANGLE, 4}, true},
        {"size not a multiple of four", {EMR_RECTANGLE, 10, 0, 0}, true},
        {"record larger than the file", {EMR_RECTANGLE, 0x7FFFFFF0, 0, 0, 0, 0}, true},
        {"size wraps around", {EMR_RECTANGLE, 0xFFFFFFFC, 0, 0}, true},
        {"file ends before EMR_EOF", {}, false},
        {"file ends inside a record header", {EMR_RECTANGLE}, false},
    };
    for (const Case& c : cases) {
        EmfBuilder builder;
        builder.Record(EMR_ELLIPSE, {0, 0, 1, 1});
        if (!c.raw.empty()) {
            ByteWriter w;
            for (std::uint32_t v : c.raw) w.U32(v);
            builder.writer().AddRaw(w.bytes());
        }
        const WalkResult result = Walk(builder.Build(c.eof));
        EXPECT_EQ(result.ok, 0) << c.name;
        // The good records before the broken one were handed out.
        ASSERT_GE(result.types.size(), 2u) << c.name;
        EXPECT_EQ(result.types[1], DWORD(EMR_ELLIPSE)) << c.name;
        EXPECT_EQ(result.types.back(), DWORD(EMR_ELLIPSE)) << c.name;
    }
}

TEST(RecordWalk, ObjectRecordsOutsideTheTableOrTheRecordAreSkipped) {
    EmfBuilder builder;
    builder.Handles(3)
        .Record(EMR_CREATEPEN, {1, 0, 1, 0, 0x0000FF})         // red pen in slot 1
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_CREATEPEN, {7, 0, 1, 0, 0x00FF00})         // slot past the table
        .Record(EMR_SELECTOBJECT, {7})
        .Record(EMR_SELECTOBJECT, {0})                         // slot 0 is the metafile itself
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | 99)})  // no such stock object
        .Record(EMR_CREATEPALETTE, {2, std::int32_t(0xFFFF0300u)})            // 65535 entries claimed, none there
        .Record(EMR_EXTCREATEPEN, {2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x40000000})  // huge style count
        .Record(EMR_CREATEPEN, {2})                            // record too short for a LOGPEN
        .Record(EMR_RESTOREDC, {-1000})
        .Record(EMR_DELETEOBJECT, {1})                         // deleting the selected pen
        .Record(EMR_SELECTOBJECT, {1});                        // now a free slot
    const WalkResult result = Walk(builder.Build());
    EXPECT_NE(result.ok, 0);
    const std::vector<BOOL> played = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(result.played, played);
    ASSERT_EQ(result.penColor.size(), played.size());
    EXPECT_EQ(result.penColor[2], 0x0000FFu);   // the red pen is selected
    EXPECT_EQ(result.penColor[10], 0x0000FFu);  // and stays so through the bad records
    EXPECT_EQ(result.penColor[11], 0u);         // after deletion: the stock black pen
}

TEST(RecordWalk, StockObjectsAndSavedSelections) {
    EmfBuilder builder;
    builder.Handles(2)
        .Record(EMR_CREATEPEN, {1, 0, 1, 0, 0x123456})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SAVEDC)
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | WHITE_PEN)})
        .Record(EMR_RESTOREDC, {-1});
    const WalkResult result = Walk(builder.Build());
    ASSERT_NE(result.ok, 0);
    EXPECT_EQ(result.penColor[4], 0xFFFFFFu);  // the stock white pen
    EXPECT_EQ(result.penColor[5], 0x123456u);  // restored
}

TEST(RecordWalk, PlayReportsFailedWalk) {
    EmfBuilder builder;
    builder.Record(EMR_ELLIPSE, {0, 0, 1, 1}).Raw({EMR_RECTANGLE, 0});
    const auto bytes = builder.Build();
    const auto emf = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
    ASSERT_TRUE(emf);
    RecordingCanvas canvas;
    WarningTally warnings;
    FontChoice fonts(TestFontLibrary());
    const PlayResult result = PlayPicture(*emf, canvas, RenderContext{fonts, &warnings, "walk"});
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(canvas.paints.size(), 1u) << "the ellipse before the damage, in the default pen and brush";
    EXPECT_EQ(warnings.count(WarningKind::DamagedPicture), 1u);
}

TEST(RecordWalk, HeaderChecks) {
    auto bytes = EmfBuilder().Build();
    EXPECT_TRUE(EnhMetaFile::FromBytes(bytes));
    auto badSignature = bytes;
    badSignature[40] = 'X';
    EXPECT_FALSE(EnhMetaFile::FromBytes(badSignature));
    auto notHeader = bytes;
    notHeader[0] = 2;
    EXPECT_FALSE(EnhMetaFile::FromBytes(notHeader));
    EXPECT_FALSE(EnhMetaFile::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 60)));
    auto shortHeader = bytes;
    shortHeader[4] = 40;  // nSize below the smallest header
    EXPECT_FALSE(EnhMetaFile::FromBytes(shortHeader));
    // A description whose offset points outside the header is ignored, not read.
    auto description = bytes;
    description[64] = 200;                 // nDescription
    description[68] = 0xF0;                // offDescription
    const auto emf = EnhMetaFile::FromBytes(description);
    ASSERT_TRUE(emf);
    EXPECT_EQ(emf->Description(), "");
}

// The DC is the one mapping of a play: map modes, window and viewport, their scaling, and
// the world transform, as GDI combines them.
TEST(PlaybackDcMapping, RecordsGiveGdisMapping) {
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
        double x, y, deviceX, deviceY;  // a logical point and where it lands in device units
    };
    const Case cases[] = {
        {"text mode: the window origin moves the picture, scaling the extents does nothing",
         [](EmfBuilder& b) { b.Record(EMR_SETWINDOWORGEX, {5, 7}).Record(EMR_SCALEWINDOWEXTEX, {2, 1, 2, 1}); }, 10, 14, 5,
         7},
        {"anisotropic window and viewport",
         [](EmfBuilder& b) {
             b.Record(EMR_SETMAPMODE, {MM_ANISOTROPIC})
                 .Record(EMR_SETWINDOWEXTEX, {200, 100})
                 .Record(EMR_SETVIEWPORTEXTEX, {400, 50})
                 .Record(EMR_SETVIEWPORTORGEX, {10, 20});
         },
         100, 100, 210, 70},
        {"world transform, then an unknown modify mode changes nothing",
         [](EmfBuilder& b) {
             b.Record(EMR_SETWORLDTRANSFORM, {0x40000000, 0, 0, 0x40000000, 0, 0})  // scale 2.0f
                 .Record(EMR_MODIFYWORLDTRANSFORM, {0x40000000, 0, 0, 0x40000000, 0, 0, 4});
         },
         3, 4, 6, 8},
        {"isotropic: one scale for both axes",
         [](EmfBuilder& b) {
             b.Record(EMR_SETMAPMODE, {MM_ISOTROPIC})
                 .Record(EMR_SETWINDOWEXTEX, {100, 100})
                 .Record(EMR_SETVIEWPORTEXTEX, {200, 100});
         },
         100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        EmfBuilder builder;
        c.records(builder);
        auto emf = EnhMetaFile::FromBytes(builder.Build());
        PlaybackDc dc;
        Affine mapping;  // as it stands at the end of the picture (the walk resets the DC)
        auto play = [](HDC d, HANDLETABLE* table, const EmfRecord* record, int count, void* out) {
            PlayEnhMetaFileRecord(d, table, record, static_cast<UINT>(count));
            if (record->iType == EMR_EOF) *static_cast<Affine*>(out) = d->LogicalToDevice();
            return 1;
        };
        ASSERT_TRUE(EnumEnhMetaFile(&dc, emf.get(), play, &mapping, nullptr)) << c.name;
        double x, y;
        mapping.Apply(c.x, c.y, x, y);
        EXPECT_NEAR(x, c.deviceX, 1e-6) << c.name;
        EXPECT_NEAR(y, c.deviceY, 1e-6) << c.name;
    }
}

}  // namespace
