#include "emf_builder.h"
#include "emf_record_player.h"
#include "mock_render_device.h"

#include <gtest/gtest.h>

namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::IsNull;
using ::testing::NiceMock;
using ::testing::NotNull;
using ::testing::Pointee;
using ::testing::StrictMock;

// Plays the metafile into a mock device; the test sets its expectations first.
class RecordPlayerTest : public ::testing::Test {
protected:
    NiceMock<MockRenderDevice> device;
    PlaybackDc dc;
    EmfBuilder builder;

    int Play() {
        const auto bytes = builder.Build();
        auto emf = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
        EmfRecordPlayer player;
        player.SetDevice(&device);
        return player.Play(&dc, emf.get(), nullptr);
    }
};

MATCHER_P4(IsRect, l, t, r, b, "") { return arg != nullptr && arg->left == l && arg->top == t && arg->right == r && arg->bottom == b; }
MATCHER_P2(IsPoint, x, y, "") { return arg != nullptr && arg->x == x && arg->y == y; }

std::vector<POINTL> PointsOf(const POINTL* p, DWORD n) { return std::vector<POINTL>(p, p + n); }

TEST_F(RecordPlayerTest, RecordsReachTheirDeviceOperations) {
    builder.Record(EMR_POLYLINE, {0, 0, 0, 0, 2, 1, 2, 3, 4})
        .Record(EMR_LINETO, {7, 8})
        .Record(EMR_RECTANGLE, {1, 2, 3, 4})
        .Record(EMR_ROUNDRECT, {1, 2, 3, 4, 5, 6})
        .Record(EMR_ARC, {0, 0, 10, 10, 1, 2, 3, 4})
        .Record(EMR_SETTEXTCOLOR, {0x123456})
        .Record(EMR_SETBKMODE, {1})
        .Record(EMR_SETPOLYFILLMODE, {2})
        .Record(EMR_SETTEXTALIGN, {24})
        .Record(EMR_INTERSECTCLIPRECT, {10, 20, 110, 220})
        .Record(EMR_MOVETOEX, {5, 6})
        .Record(EMR_BEGINPATH)
        .Record(EMR_FILLPATH, {0, 0, 0, 0})
        .Record(EMR_STROKEANDFILLPATH, {0, 0, 0, 0})
        .Record(EMR_STROKEPATH, {0, 0, 0, 0})
        .Record(EMR_SELECTCLIPPATH, {RGN_AND})
        .Record(EMR_SETMAPMODE, {MM_ANISOTROPIC})
        .Record(EMR_SETWINDOWEXTEX, {200, 100})
        .Record(EMR_SCALEWINDOWEXTEX, {1, 2, 3, 4})
        .Record(EMR_RESTOREDC, {-1});
    InSequence order;
    EXPECT_CALL(device, BeginPlayback(&dc, &dc));
    EXPECT_CALL(device, Polyline(_, 2)).WillOnce(Invoke([](const POINTL* p, DWORD n) {
        EXPECT_EQ(PointsOf(p, n), (std::vector<POINTL>{{1, 2}, {3, 4}}));
    }));
    EXPECT_CALL(device, PolylineTo(IsPoint(7, 8), 1));
    EXPECT_CALL(device, Rectangle(IsRect(1, 2, 3, 4)));
    EXPECT_CALL(device, RoundRect(IsRect(1, 2, 3, 4), 5, 6));
    EXPECT_CALL(device, Arc(IsRect(0, 0, 10, 10), IsPoint(1, 2), IsPoint(3, 4)));
    EXPECT_CALL(device, SetTextColor(0x123456u));
    EXPECT_CALL(device, SetBkMode(1));
    EXPECT_CALL(device, SetPolyFillMode(2));
    EXPECT_CALL(device, SetTextAlign(24u));
    EXPECT_CALL(device, IntersectClipRect(IsRect(10, 20, 110, 220)));
    EXPECT_CALL(device, MoveToEx(IsPoint(5, 6)));
    EXPECT_CALL(device, BeginPath());
    EXPECT_CALL(device, ApplyPath(2u, RGN_COPY));
    EXPECT_CALL(device, ApplyPath(3u, RGN_COPY));
    EXPECT_CALL(device, ApplyPath(1u, RGN_COPY));
    EXPECT_CALL(device, ApplyPath(16u, RGN_AND));
    EXPECT_CALL(device, SetMapMode(MM_ANISOTROPIC));
    // Played into the DC first: the DC has the extent when the device hears of it.
    EXPECT_CALL(device, SetWindowExtEx(200, 100)).WillOnce(Invoke([this](LONG, LONG) {
        EXPECT_EQ(dc.attributes().windowExt, (SIZEL{200, 100}));
    }));
    EXPECT_CALL(device, ScaleWindowExtEx(1, 2, 3, 4));
    EXPECT_CALL(device, RestoreDC(-1));
    EXPECT_CALL(device, EndPlayback());
    EXPECT_EQ(Play(), kPlayDone);
}

TEST_F(RecordPlayerTest, EveryRecordStartsWithBeginRecordAndDroppedRecordsStopThere) {
    builder.Record(EMR_SETLAYOUT, {1}).Record(EMR_EXTESCAPE, {0, 0}).Record(EMR_SETMAPPERFLAGS, {1}).Raw({69, 8}).Raw({200, 8});
    StrictMock<MockRenderDevice> strict;
    {
        InSequence order;
        EXPECT_CALL(strict, BeginRecord(EMR_HEADER));
        EXPECT_CALL(strict, BeginPlayback(_, _));
        EXPECT_CALL(strict, BeginRecord(EMR_SETLAYOUT));
        EXPECT_CALL(strict, BeginRecord(EMR_EXTESCAPE));
        EXPECT_CALL(strict, BeginRecord(EMR_SETMAPPERFLAGS));
        // Types 69 and 200 have no handler: played into the DC, the device hears nothing.
        EXPECT_CALL(strict, BeginRecord(EMR_EOF));
        EXPECT_CALL(strict, EndPlayback());
    }
    const auto bytes = builder.Build();
    auto emf = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
    EmfRecordPlayer player;
    player.SetDevice(&strict);
    EXPECT_EQ(player.Play(&dc, emf.get(), nullptr), kPlayDone);

    EmfRecordPlayer noDevice;
    EXPECT_EQ(noDevice.Play(&dc, emf.get(), nullptr), kPlayNoDevice);
}

TEST_F(RecordPlayerTest, SelectObjectByObjectType) {
    ByteWriter palette;
    palette.U32(3);
    palette.U16(0x300);
    palette.U16(1);
    palette.U32(0xFF);
    builder.Handles(5)
        .Record(EMR_CREATEPEN, {1, 0, 1, 0, 0xFF})
        .Record(EMR_CREATEBRUSHINDIRECT, {2, 0, 0xFF00, 0})
        .Record(EMR_CREATEPALETTE, palette)
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SELECTOBJECT, {2})
        .Record(EMR_SELECTOBJECT, {3})  // a palette: no device call
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | BLACK_PEN)})
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | SYSTEM_FONT)})
        .Record(EMR_SELECTOBJECT, {4});  // a free slot: no device call
    InSequence order;
    EXPECT_CALL(device, SelectPen(Pointee(Field(&GdiObject::type, OBJ_PEN))));
    EXPECT_CALL(device, SelectBrush(Pointee(Field(&GdiObject::type, OBJ_BRUSH))));
    EXPECT_CALL(device, SelectPen(GetStockObject(BLACK_PEN)));
    EXPECT_CALL(device, SelectFont(GetStockObject(SYSTEM_FONT)));
    EXPECT_CALL(device, SelectBrush(_)).Times(0);
    Play();
}

TEST_F(RecordPlayerTest, PatternBrushRecordsBuildTheirBrushes) {
    // A 1 x 1 one-bit DIB: header, two colours, one row of four bytes.
    ByteWriter dib;
    dib.U32(40);
    dib.I32(1);
    dib.I32(1);
    dib.U16(1);
    dib.U16(1);
    for (int i = 0; i < 6; ++i) dib.U32(0);
    dib.U32(0);
    dib.U32(0xFFFFFF);
    dib.U32(0x80);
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
    builder.Handles(3)
        .Record(EMR_CREATEMONOBRUSH, brushRecord(1))
        .Record(EMR_CREATEDIBPATTERNBRUSHPT, brushRecord(2))
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SELECTOBJECT, {2});
    InSequence order;
    EXPECT_CALL(device, SelectBrush(Pointee(AllOf(Field(&GdiObject::monochromePattern, true),
                                                  Field(&GdiObject::pattern, ::testing::SizeIs(52))))));
    EXPECT_CALL(device, SelectBrush(Pointee(Field(&GdiObject::monochromePattern, false))));
    Play();
}

// An EMR_BITBLT / EMR_STRETCHBLT body with or without a 1 x 1 24-bit bitmap.
ByteWriter Blit(bool withBitmap, bool stretch, DWORD rop) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);  // bounds
    for (int v : {10, 20, 30, 40}) w.I32(v);  // xDest, yDest, cxDest, cyDest
    w.U32(rop);
    w.I32(5);  // xSrc
    w.I32(6);  // ySrc
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) w.F32(f);
    w.U32(0);  // crBkColorSrc
    w.U32(0);  // iUsageSrc
    const DWORD fixed = stretch ? 108 : 100;
    w.U32(withBitmap ? fixed : 0);
    w.U32(withBitmap ? 40 : 0);
    w.U32(withBitmap ? fixed + 40 : 0);
    w.U32(withBitmap ? 4 : 0);
    if (stretch) {
        w.I32(7);  // cxSrc
        w.I32(8);  // cySrc
    }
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

TEST_F(RecordPlayerTest, BlitRules) {
    builder.Record(EMR_BITBLT, Blit(false, false, PATCOPY))
        .Record(EMR_BITBLT, Blit(true, false, SRCCOPY))
        .Record(EMR_STRETCHBLT, Blit(true, true, SRCCOPY))
        .Record(EMR_ALPHABLEND, Blit(false, true, 0x00FF0000))  // no bitmap: no call at all
        .Record(EMR_SETDIBITSTODEVICE, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0})
        .Record(EMR_STRETCHDIBITS, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0x00CC0020, 9, 10});
    InSequence order;
    EXPECT_CALL(device, PatBlt(IsRect(10, 20, 40, 60), PATCOPY, NotNull()));
    EXPECT_CALL(device, StretchDIBits(IsRect(10, 20, 40, 60), IsRect(5, 6, 35, 46), _, 0u, SRCCOPY, NotNull()));
    EXPECT_CALL(device, StretchDIBits(IsRect(10, 20, 40, 60), IsRect(5, 6, 12, 14), _, 0u, SRCCOPY, NotNull()));
    // Without a bitmap: SetDIBitsToDevice fills with the source size, StretchDIBits with its own.
    EXPECT_CALL(device, PatBlt(IsRect(1, 2, 6, 8), SRCCOPY, IsNull()));
    EXPECT_CALL(device, PatBlt(IsRect(1, 2, 10, 12), 0x00CC0020u, IsNull()));
    EXPECT_CALL(device, AlphaBlend(_, _, _, _, _, _, _)).Times(0);
    Play();
}

ByteWriter TextRecord(const std::u16string& text, int graphicsMode, const std::vector<int>& dx, bool wide = true) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);
    w.I32(graphicsMode);
    w.F32(2.0f);
    w.F32(3.0f);
    w.I32(100);  // ptlReference
    w.I32(200);
    w.U32(static_cast<DWORD>(text.size()));
    w.U32(76);  // offString
    w.U32(0);   // fOptions
    for (int v : {0, 0, 0, 0}) w.I32(v);
    const std::size_t stringBytes = ((wide ? text.size() * 2 : text.size()) + 3) & ~std::size_t(3);
    w.U32(dx.empty() ? 0 : static_cast<DWORD>(76 + stringBytes));
    for (char16_t c : text) {
        if (wide)
            w.U16(c);
        else
            w.U8(static_cast<std::uint8_t>(c));
    }
    w.PadTo4();
    for (int d : dx) w.I32(d);
    return w;
}

TEST_F(RecordPlayerTest, TextRecordsGiveTextAndAdvances) {
    builder.Record(EMR_EXTTEXTOUTW, TextRecord(u"ab", GM_COMPATIBLE, {10, 12}))
        .Record(EMR_EXTTEXTOUTW, TextRecord(u"xy", GM_ADVANCED, {7, 0}))
        .Record(EMR_EXTTEXTOUTA, TextRecord(u"caf\xE9", GM_COMPATIBLE, {}, false))
        .Record(EMR_EXTTEXTOUTA, TextRecord(u"", GM_COMPATIBLE, {}, false));  // nothing at all
    InSequence order;
    EXPECT_CALL(device, ExtTextOut(100, 200, 0u, _, _, 2u, _, 2.0f, 3.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR* text, UINT n, const INT* dx, FLOAT, FLOAT) {
            EXPECT_EQ(std::u16string(text, n), u"ab");
            EXPECT_EQ(std::vector<INT>(dx, dx + n), (std::vector<INT>{10, 12}));
        }));
    // GM_ADVANCED: scales 1; a last advance of 0 is measured, the others kept.
    EXPECT_CALL(device, ExtTextOut(100, 200, 0u, _, _, 2u, _, 1.0f, 1.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR*, UINT n, const INT* dx, FLOAT, FLOAT) {
            EXPECT_EQ(dx[0], 7);
            EXPECT_GT(dx[1], 0);
            (void)n;
        }));
    EXPECT_CALL(device, ExtTextOut(100, 200, 0u, _, _, 4u, _, 2.0f, 3.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR* text, UINT n, const INT* dx, FLOAT, FLOAT) {
            EXPECT_EQ(std::u16string(text, n), u"café");
            for (UINT i = 0; i < n; ++i) EXPECT_GT(dx[i], 0);  // measured with the selected font
        }));
    Play();
}

ByteWriter SmallText(UINT options, const std::string& chars16or8, bool wide) {
    ByteWriter w;
    w.I32(30);
    w.I32(40);
    w.I32(wide ? static_cast<int>(chars16or8.size() / 2) : static_cast<int>(chars16or8.size()));
    w.U32(options);
    w.I32(GM_COMPATIBLE);
    w.F32(1.0f);
    w.F32(1.0f);
    if (!(options & ETO_NO_RECT))
        for (int v : {1, 2, 3, 4}) w.I32(v);
    w.Bytes(chars16or8.data(), chars16or8.size());
    return w;
}

// The layouts of EMR_SMALLTEXTOUT: the bounds unless ETO_NO_RECT, 8-bit characters with
// ETO_SMALL_CHARS and 16-bit ones otherwise.
TEST_F(RecordPlayerTest, SmallTextOutLayouts) {
    builder.Record(EMR_SMALLTEXTOUT, SmallText(ETO_NO_RECT, std::string("h\0i\0", 4), true))
        .Record(EMR_SMALLTEXTOUT, SmallText(ETO_SMALL_CHARS | ETO_CLIPPED, "ok", false))
        .Record(EMR_SMALLTEXTOUT, SmallText(ETO_NO_RECT | ETO_SMALL_CHARS | ETO_CLIPPED, "no", false))
        .Record(EMR_SMALLTEXTOUT, SmallText(0, std::string("w\0e\0", 4), true));
    InSequence order;
    EXPECT_CALL(device, ExtTextOut(30, 40, 0u, IsRect(0, 0, 0, 0), _, 2u, NotNull(), 1.0f, 1.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR* t, UINT n, const INT*, FLOAT, FLOAT) {
            EXPECT_EQ(std::u16string(t, n), u"hi");
        }));
    EXPECT_CALL(device, ExtTextOut(30, 40, UINT(ETO_CLIPPED), IsRect(1, 2, 3, 4), _, 2u, NotNull(), 1.0f, 1.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR* t, UINT n, const INT*, FLOAT, FLOAT) {
            EXPECT_EQ(std::u16string(t, n), u"ok");
        }));
    // Without a rectangle there is nothing to clip to.
    EXPECT_CALL(device, ExtTextOut(30, 40, 0u, IsRect(0, 0, 0, 0), _, 2u, NotNull(), 1.0f, 1.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR* t, UINT n, const INT*, FLOAT, FLOAT) {
            EXPECT_EQ(std::u16string(t, n), u"no");
        }));
    EXPECT_CALL(device, ExtTextOut(30, 40, 0u, IsRect(1, 2, 3, 4), _, 2u, NotNull(), 1.0f, 1.0f))
        .WillOnce(Invoke([](LONG, LONG, UINT, const RECTL*, const WCHAR* t, UINT n, const INT*, FLOAT, FLOAT) {
            EXPECT_EQ(std::u16string(t, n), u"we");
        }));
    Play();
}

TEST_F(RecordPlayerTest, MalformedRecordsAreSkipped) {
    ByteWriter badPolyPolygon;  // counts that do not add up to cptl
    for (int v : {0, 0, 0, 0, 2, 3, 1, 1}) badPolyPolygon.I32(v);
    for (int v : {0, 0, 1, 1, 2, 2}) badPolyPolygon.I32(v);
    ByteWriter badText = TextRecord(u"abc", GM_COMPATIBLE, {});
    badText.PatchU32(40, 0x7FFFFFF0);  // offString (record offset 48) far outside the record
    ByteWriter badGradient;
    for (int v : {0, 0, 0, 0, 1, 1, 0}) badGradient.I32(v);  // one vertex, one rectangle, mode H
    for (int v : {0, 0, 0, 0}) badGradient.I32(v);
    badGradient.U32(0);
    badGradient.U32(5);  // vertex index 5 does not exist
    builder.Handles(2)
        .Record(EMR_POLYLINE, {0, 0, 0, 0, 0x10000000, 1, 2})  // huge count
        .Record(EMR_POLYPOLYGON, badPolyPolygon)
        .Record(EMR_EXTTEXTOUTW, badText)
        .Record(EMR_GRADIENTFILL, badGradient)
        .Record(EMR_FILLRGN, {0, 0, 0, 0, 32, std::int32_t(0x80000000u | WHITE_BRUSH), 32, 1, 0, 0, 0, 0, 0, 0})
        .Record(EMR_RECTANGLE, {1})  // too short
        .Record(EMR_ELLIPSE, {1, 2, 3, 4});
    EXPECT_CALL(device, Polyline(_, _)).Times(0);
    EXPECT_CALL(device, PolyPolygon(_, _, _, _)).Times(0);
    EXPECT_CALL(device, ExtTextOut(_, _, _, _, _, _, _, _, _)).Times(0);
    EXPECT_CALL(device, GradientFill(_, _, _, _, _)).Times(0);
    EXPECT_CALL(device, FillRgn(_, _, _)).Times(0);
    EXPECT_CALL(device, Rectangle(_)).Times(0);
    EXPECT_CALL(device, Ellipse(IsRect(1, 2, 3, 4)));  // the walk goes on after them
    EXPECT_EQ(Play(), kPlayDone);
}

}  // namespace
