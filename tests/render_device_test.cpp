#include "emf_builder.h"
#include "metafile_document.h"
#include "pdf_inspection.h"
#include "pdf_page_writer.h"
#include "pdf_render_device.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Plays a metafile into a region of a 600 x 800 page and reads the page back.
class DevicePageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = (dir.path() / "device.pdf").string();
    PdfPageWriter writer{path};
    EmfBuilder builder;

    void SetUp() override {
        builder.Handles(8);
        writer.CreateDocument();
        writer.NewPage(0, 600, 800);
    }
    void TearDown() override {
        gRegionScaleX = 1.0;
        gRegionScaleY = 1.0;
    }
    std::vector<std::string> Play(double x = 0, double y = 0) {
        const std::string file = dir.Write("page.emf", builder.Build());
        MetafileDocument document;
        document.LoadFromFile(file.c_str());
        writer.regionKind = 2;
        writer.SaveState();
        writer.PlayRegion(document, x, y, 600, 800);
        writer.RestoreState();
        writer.EndPage();
        writer.CloseDocument();
        return PageOperators(path, 0);
    }
    // Solid pen and brush in slots 1 and 2, selected.
    EmfBuilder& PenAndBrush(COLORREF pen = 0x0000FF, COLORREF brush = 0x00FF00, UINT penStyle = 0, UINT brushStyle = 0) {
        return builder.Record(EMR_CREATEPEN, {1, std::int32_t(penStyle), 1, 0, std::int32_t(pen)})
            .Record(EMR_CREATEBRUSHINDIRECT, {2, std::int32_t(brushStyle), std::int32_t(brush), 0})
            .Record(EMR_SELECTOBJECT, {1})
            .Record(EMR_SELECTOBJECT, {2});
    }
};

int Count(const std::vector<std::string>& ops, const std::string& op) {
    return static_cast<int>(std::count_if(ops.begin(), ops.end(), [&](const std::string& s) {
        return s == op || (s.size() > op.size() && s.compare(s.size() - op.size() - 1, op.size() + 1, " " + op) == 0);
    }));
}

ByteWriter Poly16(std::initializer_list<std::int16_t> xy) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.I32(v);
    w.U32(static_cast<DWORD>(xy.size() / 2));
    for (std::int16_t v : xy) w.I16(v);
    return w;
}

TEST_F(DevicePageTest, ClipBracketAroundPolylinesAfterIntersectClipRect) {
    builder.Record(EMR_INTERSECTCLIPRECT, {10, 20, 110, 220})
        .Record(EMR_POLYLINE16, Poly16({0, 0, 50, 50}))
        .Record(EMR_POLYLINE16, Poly16({60, 60, 70, 70}))
        .Record(EMR_LINETO, {300, 300});
    const auto ops = Play();
    const int clip = FindOperator(ops, "10 580 100 200 re");
    ASSERT_GE(clip, 1) << ::testing::PrintToString(ops);
    EXPECT_EQ(ops[clip - 1], "q");
    EXPECT_EQ(ops[clip + 1], "W");
    const int first = FindOperator(ops, "0 800 m", clip);
    const int second = FindOperator(ops, "60 740 m", first);
    const int restore = FindOperator(ops, "Q", second);
    const int lineTo = FindOperator(ops, "300 500 l", second);
    ASSERT_GT(first, clip);
    ASSERT_GT(second, first);
    ASSERT_GT(restore, second);
    EXPECT_GT(lineTo, restore);  // the LINETO is drawn after the bracket closed
}

TEST_F(DevicePageTest, SaveAndRestoreBalanceTheGraphicsState) {
    builder.Record(EMR_SAVEDC).Record(EMR_SAVEDC).Record(EMR_RESTOREDC, {-1}).Record(EMR_RESTOREDC, {-3});
    const auto ops = Play();
    // The region's own q and Q, two SaveDC, and a Q for each RestoreDC, also out of range.
    EXPECT_EQ(Count(ops, "q"), 3);
    EXPECT_EQ(Count(ops, "Q"), 3);
}

TEST_F(DevicePageTest, RoundedAndTruncatedMappings) {
    gRegionScaleY = 0.8;
    ByteWriter polyPolyline;
    for (int v : {0, 0, 0, 0, 1, 2, 2}) polyPolyline.I32(v);  // bounds, one polyline of two points
    for (int v : {1, 1, 3, 3}) polyPolyline.I16(static_cast<std::int16_t>(v));
    PenAndBrush().Record(EMR_POLYLINE16, Poly16({1, 1, 3, 3})).Record(EMR_POLYPOLYLINE16, polyPolyline);
    const auto ops = Play(10, 20);
    // Polyline: (10 + 1, 20 + 1 * 0.8) in single precision; PolyPolyline: whole numbers, no factor.
    EXPECT_GE(FindOperator(ops, "11 779.2 m"), 0) << ::testing::PrintToString(ops);
    EXPECT_GE(FindOperator(ops, "11 779 m"), 0) << ::testing::PrintToString(ops);
    EXPECT_GE(FindOperator(ops, "13 777 l"), 0);
}

ByteWriter TwoSquares() {
    ByteWriter w;
    for (int v : {0, 0, 0, 0, 2, 8, 4, 4}) w.I32(v);
    for (int v : {0, 0, 100, 0, 100, 100, 0, 100, 25, 25, 75, 25, 75, 75, 25, 75}) w.I16(static_cast<std::int16_t>(v));
    return w;
}

TEST_F(DevicePageTest, PolygonChainsInAlternateAndWindingModes) {
    PenAndBrush(0x0000FF, 0x00FF00, 5 /* PS_NULL */).Record(EMR_POLYPOLYGON16, TwoSquares());
    auto ops = Play();
    // One fill: outer square closed (5), the anchor (1), inner square closed (5) = m + 10 l.
    EXPECT_EQ(Count(ops, "f"), 1);
    EXPECT_EQ(Count(ops, "l"), 10);
    EXPECT_GE(FindOperator(ops, "0 800 m"), 0);
}

TEST_F(DevicePageTest, PolygonsInWindingModeAreFilledOneByOne) {
    PenAndBrush(0x0000FF, 0x00FF00, 5).Record(EMR_SETPOLYFILLMODE, {2}).Record(EMR_POLYPOLYGON16, TwoSquares());
    const auto ops = Play();
    EXPECT_EQ(Count(ops, "f"), 2);
    EXPECT_EQ(Count(ops, "l"), 6);
}

TEST_F(DevicePageTest, RectangleWithAndWithoutBrush) {
    PenAndBrush().Record(EMR_RECTANGLE, {10, 10, 50, 30});
    builder.Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_BRUSH)}).Record(EMR_RECTANGLE, {60, 10, 90, 30});
    const auto ops = Play();
    // With a brush: one fill of four corners and no outline; with a null brush: five points stroked.
    EXPECT_EQ(Count(ops, "f"), 1);
    EXPECT_GE(FindOperator(ops, "10 790 m"), 0);
    EXPECT_EQ(Count(ops, "S"), 1 + 4);  // the "h f S" of the fill, then four segments
    EXPECT_GE(FindOperator(ops, "60 790 m"), 0);
}

TEST_F(DevicePageTest, PathStateMachine) {
    PenAndBrush()
        .Record(EMR_BEGINPATH)
        .Record(EMR_LINETO, {100, 100})
        .Record(EMR_RECTANGLE, {10, 10, 50, 50})       // into the path, not onto the page
        .Record(EMR_POLYLINE16, Poly16({5, 5, 6, 6}))  // a polyline always paints
        .Record(EMR_ENDPATH)
        .Record(EMR_MOVETOEX, {0, 0})  // discards the ended path
        .Record(EMR_FILLPATH, {0, 0, 0, 0})
        .Record(EMR_LINETO, {20, 20});  // after the path: painted
    const auto ops = Play();
    EXPECT_EQ(Count(ops, "f"), 0);
    EXPECT_GE(FindOperator(ops, "5 795 m"), 0);
    EXPECT_GE(FindOperator(ops, "20 780 l"), 0);
    EXPECT_EQ(FindOperator(ops, "100 700 l"), -1);
}

TEST_F(DevicePageTest, PenAndBrushExistence) {
    // A null pen strokes nothing; a hatched brush fills without changing the page's fill colour.
    PenAndBrush(0x0000FF, 0x00FF00, 5 /* PS_NULL */)
        .Record(EMR_POLYGON16, Poly16({0, 0, 10, 0, 10, 10}))
        .Record(EMR_CREATEBRUSHINDIRECT, {3, 2 /* BS_HATCHED */, 0xFF0000, 0})
        .Record(EMR_SELECTOBJECT, {3})
        .Record(EMR_CREATEBRUSHINDIRECT, {4, 1 /* BS_NULL */, 0, 0})
        .Record(EMR_CREATEPEN, {5, 0, 1, 0, 0x01000000 | 0x00FFFF})  // palette-relative flag in the top byte
        .Record(EMR_SELECTOBJECT, {5})
        .Record(EMR_SELECTOBJECT, {4})
        .Record(EMR_POLYGON16, Poly16({20, 0, 30, 0, 30, 10}));
    const auto ops = Play();
    EXPECT_EQ(Count(ops, "f"), 1);                      // the first polygon only
    EXPECT_EQ(Count(ops, "0 0 1 rg"), 0);               // the hatch colour never became the fill colour
    EXPECT_GE(FindOperator(ops, "1 1 0 RG"), 0);        // the pen's colour without its top byte
    EXPECT_GE(FindOperator(ops, "20 800 m"), 0);        // the second polygon is stroked
}

TEST_F(DevicePageTest, BezierCurvesAreDrawnAsCurves) {
    PenAndBrush().Record(EMR_POLYBEZIER16, Poly16({0, 0, 10, 20, 30, 20, 40, 0}));
    const auto ops = Play();
    EXPECT_GE(FindOperator(ops, "10 780 30 780 40 800 c"), 0) << ::testing::PrintToString(ops);
}

class RegionFitTest : public ::testing::Test {
protected:
    TempDir dir;
    PdfPageWriter writer{(dir.path() / "fit.pdf").string()};
    PdfRenderDevice device;
    void SetUp() override {
        writer.CreateDocument();
        writer.NewPage(0, 600, 800);
        device.Attach(&writer, 1.0, RenderOptions{});
        device.state().mappingMode = MM_ANISOTROPIC;
    }
    void TearDown() override {
        writer.EndPage();
        writer.CloseDocument();
    }
    void Region(int kind, double x, double y, double w, double h) {
        writer.regionKind = kind;
        writer.regionX = x;
        writer.regionY = y;
        writer.regionWidth = w;
        writer.regionHeight = h;
    }
};

TEST_F(RegionFitTest, FitCases) {
    struct Case {
        int kind;
        double width, height, footerGap, pictureRatio;
        LONG cx, cy;
        double scale, regionWidth, regionHeight, headerHeight;
    } cases[] = {
        {2, 500, 700, 650, 0, 250, 350, 2.0, 500, 700, 0},   // body: cy * scale beats the footer gap
        {2, 500, 700, 680, 0, 250, 250, 2.0, 500, 680, 0},   // body grows down to the footer
        {1, 500, 100, 0, 0, 250, 30, 2.0, 500, 60, 60},      // header shrinks to the picture
        {1, 500, 100, 0, 2.0, 100, 200, 0.5, 50, 100, 100},  // a tall picture fits the height
        {3, 500, 100, 0, 0.1, 100, 200, 5.0, 500, 100, 0},   // footer, not tall enough to refit
    };
    for (const Case& c : cases) {
        Region(c.kind, 0, 50, c.width, c.height);
        writer.footerTop = 50 + c.footerGap;
        writer.pictureWidth = 1;
        writer.pictureHeight = c.pictureRatio;
        writer.headerHeight = 0;
        device.SetWindowExtEx(c.cx, c.cy);
        EXPECT_DOUBLE_EQ(writer.regionScale, c.scale) << c.kind << " " << c.cx;
        EXPECT_DOUBLE_EQ(device.state().outputScale, c.scale);
        EXPECT_DOUBLE_EQ(writer.regionWidth, c.regionWidth) << c.kind << " " << c.cx;
        EXPECT_DOUBLE_EQ(writer.regionHeight, c.regionHeight) << c.kind << " " << c.cx;
        EXPECT_DOUBLE_EQ(writer.headerHeight, c.headerHeight) << c.kind << " " << c.cx;
    }
}

TEST_F(RegionFitTest, OriginIsTruncatedAndScreenSizedWindowsAreNoPicture) {
    Region(2, 72.25, 10, 500, 700);
    device.SetWindowExtEx(1000, 1000);  // scale 0.5
    EXPECT_EQ(writer.regionOriginX, 144);  // 144.5 truncated: x = 0 lands at 72.0 points
    EXPECT_EQ(writer.regionOriginY, 20);
    Region(2, 0, 0, 500, 700);
    writer.regionScale = 0.75;
    device.SetWindowExtEx(1920, 1080);  // the reference screen's size
    EXPECT_DOUBLE_EQ(writer.regionScale, 0.75);
    device.SetWindowExtEx(0, 100);  // nothing to fit
    EXPECT_DOUBLE_EQ(writer.regionScale, 0.75);
}

TEST(DeviceState, DefaultsAndSelection) {
    PdfRenderDevice device;
    const DeviceState& s = device.state();
    EXPECT_EQ(s.backgroundColor, 0xFFFFFFu);
    EXPECT_EQ(s.textColor, 0u);
    EXPECT_EQ(s.backgroundMode, 2);
    EXPECT_EQ(s.polyFillMode, 1);
    EXPECT_EQ(s.textAlignment, 24u);
    EXPECT_EQ(s.mixMode, 13);
    EXPECT_EQ(s.miterLimit, 10.0f);
    EXPECT_EQ(s.arcDirection, 1);
    EXPECT_EQ(s.windowExtent, (SIZEL{1, 1}));
    // Without a page writer, selection fills only the device state.
    GdiObject font;
    font.type = OBJ_FONT;
    font.font.lfHeight = -24;
    font.font.lfWeight = 600;
    device.SelectFont(&font);
    EXPECT_NE(s.font, nullptr);
    GdiObject pen;
    pen.type = OBJ_PEN;
    pen.pen.lopnColor = 0x02ABCDEF;
    device.SelectPen(&pen);
    EXPECT_EQ(s.penColor, 0xABCDEFu);
    GdiObject extPen = pen;
    extPen.type = OBJ_EXTPEN;
    extPen.pen.lopnColor = 0x0000FF;
    device.SelectExtPen(&extPen);
    EXPECT_EQ(s.penColor, 0xABCDEFu);  // an extended pen leaves the page's pen alone
    extPen.pen.lopnStyle = 5;
    device.SelectExtPen(&extPen);
    EXPECT_EQ(s.pen, nullptr);
}

TEST(DeviceState, ScaleAndWorldTransformRecords) {
    PdfRenderDevice device;
    device.ScaleWindowExtEx(2, 1, 2, 1);  // MM_TEXT: extents stay, the origin doubles
    EXPECT_EQ(device.state().windowExtent, (SIZEL{1, 1}));
    device.SetWindowOrgEx(5, 7);
    device.ScaleWindowExtEx(2, 1, 2, 1);
    EXPECT_EQ(device.state().windowOrigin, (POINTL{10, 14}));
    const Affine before = device.state().surfaceTransform;
    const XFORM x{2, 0, 0, 2, 0, 0};
    device.ModifyWorldTransform(&x, 4);  // not a mode ModifyWorldTransform knows
    EXPECT_EQ(device.state().surfaceTransform, before);
    device.SetMapMode(MM_ANISOTROPIC);
    EXPECT_EQ(device.state().surfaceTransform, before);  // the mode alone does not rebuild it
}

TEST(DeviceState, CombineModes) {
    EXPECT_EQ(CombineModeFor(RGN_AND), 1);
    EXPECT_EQ(CombineModeFor(RGN_OR), 2);
    EXPECT_EQ(CombineModeFor(RGN_XOR), 3);
    EXPECT_EQ(CombineModeFor(RGN_DIFF), 4);
    EXPECT_EQ(CombineModeFor(RGN_COPY), 0);
    EXPECT_EQ(CombineModeFor(77), 0);
}

}  // namespace
