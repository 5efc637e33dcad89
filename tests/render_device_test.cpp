/*
 * Builds metafiles record by record, plays them onto a PDF page and checks what was painted.
 * Shapes, pens and paths are checked by the operators in the page's content; clipping, regions and
 * gradients by the pixels of a rasterised page, where the same area could be written in many ways.
 * The document is closed before a tool reads it. Metafile y runs down and PDF y runs up, so on the
 * 800-point pages a logical y appears as 800 - y. Colours are COLORREFs with red in the low byte:
 * 0x0000FF is red.
 */
#include "emf_builder.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "record_list.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>

using namespace vantrel;

namespace {

// Plays a metafile on a 600 x 800 page, a logical unit a point, and reads the page back.
class DevicePageTest : public ::testing::Test {
protected:
    // Must stay above path, whose initialiser uses it: members are initialised in the order they
    // are declared.
    TempDir dir;
    std::string path = (dir.path() / "device.pdf").string();
    EmfBuilder builder;

    // Eight handles leave slots 1 to 7 for objects, since slot 0 belongs to the metafile itself.
    void SetUp() override { builder.Handles(8); }
    // Comes after the last record has been added: it plays the builder as it stands and reads the
    // finished file back.
    std::vector<std::string> Play() {
        PlayAndClose(path, builder);
        return PageOperators(path, 0);
    }
    // Solid pen and brush in slots 1 and 2, selected.
    EmfBuilder& PenAndBrush(COLORREF pen = 0x0000FF, COLORREF brush = 0x00FF00, UINT penStyle = 0, UINT brushStyle = 0) {
        // The objects are created before they are selected, as a select record names a slot that
        // must already be filled. The builder is returned so that the drawing records can be
        // chained on.
        return builder.Record(EMR_CREATEPEN, {1, std::int32_t(penStyle), 1, 0, std::int32_t(pen)})
            .Record(EMR_CREATEBRUSHINDIRECT, {2, std::int32_t(brushStyle), std::int32_t(brush), 0})
            .Record(EMR_SELECTOBJECT, {1})
            .Record(EMR_SELECTOBJECT, {2});
    }
};

// Counts the operators of one kind whatever their operands are: "m" counts "10 790 m".
int Count(const std::vector<std::string>& ops, const std::string& op) {
    return static_cast<int>(std::count_if(ops.begin(), ops.end(), [&](const std::string& s) {
        // The operator must be the whole string or follow a space, so "g" does not count "1 0 0
        // rg" and "f" does not count "f*". The size test comes first because the start position
        // would otherwise wrap below zero.
        return s == op || (s.size() > op.size() && s.compare(s.size() - op.size() - 1, op.size() + 1, " " + op) == 0);
    }));
}

// Body of a 16-bit poly record: bounds, point count, then x and y in turn. The values must come in
// pairs, as the count is half their number: six values are three points.
ByteWriter Poly16(std::initializer_list<std::int16_t> xy) {
    ByteWriter w;
    // The bounds stay zero, and the tests expect the shape to be painted all the same.
    for (int v : {0, 0, 0, 0}) w.I32(v);
    w.U32(static_cast<DWORD>(xy.size() / 2));
    for (std::int16_t v : xy) w.I16(v);
    return w;
}

TEST_F(DevicePageTest, SavedStatesLeaveThePageBalanced) {
    // A restore past the saved states (-3 after one is left) changes nothing; every
    // painting operation keeps its own state.
    builder.Record(EMR_SAVEDC).Record(EMR_SAVEDC).Record(EMR_RESTOREDC, {-1}).Record(EMR_RESTOREDC, {-3});
    // Drawn after the failed restore, so the rectangle also shows that playing goes on normally
    // from there.
    PenAndBrush().Record(EMR_RECTANGLE, {10, 10, 50, 30});
    const auto ops = Play();
    EXPECT_EQ(Count(ops, "q"), Count(ops, "Q"));
    EXPECT_GE(FindOperator(ops, "10 790 m"), 0) << ::testing::PrintToString(ops);
}

TEST_F(DevicePageTest, PolylinesAreOneStrokedPath) {
    ByteWriter polyPolyline;
    for (int v : {0, 0, 0, 0, 1, 2, 2}) polyPolyline.I32(v);  // bounds, one polyline of two points
    for (int v : {1, 1, 3, 3}) polyPolyline.I16(static_cast<std::int16_t>(v));
    // The two records carry the same kind of line in different layouts; the second has a list of
    // point counts before its points.
    PenAndBrush().Record(EMR_POLYLINE16, Poly16({1, 1, 3, 3, 5, 1})).Record(EMR_POLYPOLYLINE16, polyPolyline);
    const auto ops = Play();
    EXPECT_GE(FindOperator(ops, "1 799 m"), 0) << ::testing::PrintToString(ops);
    EXPECT_GE(FindOperator(ops, "3 797 l"), 0);
    EXPECT_GE(FindOperator(ops, "5 799 l"), 0);
    // One stroke for each record: the three points of the first make one path, not a stroke for
    // each segment.
    EXPECT_EQ(Count(ops, "S"), 2);
    // A brush is selected, but an open line must not be filled with it.
    EXPECT_EQ(Count(ops, "f"), 0);
}

ByteWriter TwoSquares() {
    ByteWriter w;
    // Four zeros for the bounds, then two polygons, eight points in all, four in each.
    for (int v : {0, 0, 0, 0, 2, 8, 4, 4}) w.I32(v);
    // Both squares run the same way round. The inner one therefore has winding number 2, filled
    // under WINDING, while ALTERNATE counts two crossings and leaves a hole.
    for (int v : {0, 0, 100, 0, 100, 100, 0, 100, 25, 25, 75, 25, 75, 75, 25, 75}) w.I16(static_cast<std::int16_t>(v));
    return w;
}

TEST_F(DevicePageTest, BezierCurvesAreDrawnAsCurves) {
    // The first point is the start, the next two are controls and the last is the end, so four
    // points make one curve.
    PenAndBrush().Record(EMR_POLYBEZIER16, Poly16({0, 0, 10, 20, 30, 20, 40, 0}));
    const auto ops = Play();
    EXPECT_GE(FindOperator(ops, "10 780 30 780 40 800 c"), 0) << ::testing::PrintToString(ops);
}

// Each shape and path record becomes one PDF path: its operators, its fill rule (ALTERNATE
// even-odd, WINDING non-zero), and the pen's width, dashes, caps and joins.
// Solid pen and brush in slots 1 and 2, selected.
EmfBuilder& SolidPenAndBrush(EmfBuilder& b, COLORREF pen = 0x0000FF, COLORREF brush = 0x00FF00, UINT penStyle = 0) {
    return b.Record(EMR_CREATEPEN, {1, std::int32_t(penStyle), 1, 0, std::int32_t(pen)})
        .Record(EMR_CREATEBRUSHINDIRECT, {2, 0, std::int32_t(brush), 0})
        .Record(EMR_SELECTOBJECT, {1})
        .Record(EMR_SELECTOBJECT, {2});
}

// Each case plays its records on a fresh page and compares the page's operators with two lists.
// The counts matter as much as the operators that must appear: a count of 0 proves that a shape
// was not also stroked or filled a second time.
TEST(ShapePainting, ShapesAndPathsBecomePdfPaths) {
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
        std::vector<std::string> present;  // operators that must appear
        std::vector<std::pair<std::string, int>> counts;
    };
    const Case cases[] = {
        {"two squares, alternate: the inner one is a hole",
         [](EmfBuilder& b) { SolidPenAndBrush(b, 0xFF, 0xFF00, 5).Record(EMR_POLYPOLYGON16, TwoSquares()); },
         {"0 800 m", "25 775 m"},
         {{"f*", 1}, {"f", 0}, {"h", 2}}},
        {"two squares, winding: one non-zero fill",
         [](EmfBuilder& b) {
             // Pen style 5 is PS_NULL, which leaves the fill alone on the page; poly fill mode 2
             // is WINDING.
             SolidPenAndBrush(b, 0xFF, 0xFF00, 5).Record(EMR_SETPOLYFILLMODE, {2}).Record(EMR_POLYPOLYGON16, TwoSquares());
         },
         {"0 800 m"},
         {{"f", 1}, {"f*", 0}}},
        {"rectangle with pen and brush: filled and outlined at once",
         [](EmfBuilder& b) { SolidPenAndBrush(b).Record(EMR_RECTANGLE, {10, 10, 50, 30}); },
         {"10 790 m", "50 770 l", "0 1 0 rg", "1 0 0 RG"},
         {{"B*", 1}, {"S", 0}}},
        {"rectangle with a null brush: outlined only",
         [](EmfBuilder& b) {
             // The high bit marks a stock object instead of a table slot. Selecting it replaces
             // the green brush from slot 2.
             SolidPenAndBrush(b).Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_BRUSH)});
             b.Record(EMR_RECTANGLE, {60, 10, 90, 30});
         },
         {"60 790 m"},
         {{"S", 1}, {"B*", 0}, {"f*", 0}}},
        {"ellipse: four curves", [](EmfBuilder& b) { SolidPenAndBrush(b).Record(EMR_ELLIPSE, {0, 0, 100, 50}); },
         {"100 775 m"},
         {{"c", 4}, {"B*", 1}}},
        {"pie: centre, line, arc, closed",
         [](EmfBuilder& b) { SolidPenAndBrush(b).Record(EMR_PIE, {0, 0, 100, 100, 100, 50, 50, 0}); },
         {"50 750 m", "100 750 l"},
         {{"c", 1}, {"h", 1}, {"B*", 1}}},
        {"chord: arc closed by its chord",
         [](EmfBuilder& b) { SolidPenAndBrush(b).Record(EMR_CHORD, {0, 0, 100, 100, 100, 50, 0, 50}); },
         {"100 750 m"},
         {{"c", 2}, {"h", 1}, {"B*", 1}}},
        {"rounded rectangle: four corner curves",
         [](EmfBuilder& b) { SolidPenAndBrush(b).Record(EMR_ROUNDRECT, {0, 0, 100, 60, 20, 20}); },
         {},
         {{"c", 4}, {"l", 3}, {"B*", 1}}},
        {"arc: stroked, never filled",
         [](EmfBuilder& b) { SolidPenAndBrush(b).Record(EMR_ARC, {0, 0, 100, 100, 100, 50, 50, 0}); },
         {},
         {{"c", 1}, {"S", 1}, {"B*", 0}, {"f*", 0}}},
        {"path filled in alternate mode",
         [](EmfBuilder& b) {
             // Between BEGINPATH and ENDPATH the drawing records only collect the figure; FILLPATH
             // is what paints it. No fill mode is set, so the default, ALTERNATE, gives f*.
             SolidPenAndBrush(b)
                 .Record(EMR_BEGINPATH)
                 .Record(EMR_MOVETOEX, {0, 0})
                 .Record(EMR_LINETO, {100, 0})
                 .Record(EMR_POLYBEZIERTO16, Poly16({100, 50, 50, 100, 0, 100}))
                 .Record(EMR_CLOSEFIGURE)
                 .Record(EMR_ENDPATH)
                 .Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         {"0 800 m", "100 800 l", "100 750 50 700 0 700 c"},
         {{"h", 1}, {"f*", 1}, {"S", 0}}},
        {"path stroked and filled in winding mode, with a polyline in it",
         [](EmfBuilder& b) {
             // The fill mode has to be set before the painting record. Polyline and rectangle are
             // painted together by a single B, not by an operator each.
             SolidPenAndBrush(b)
                 .Record(EMR_SETPOLYFILLMODE, {2})
                 .Record(EMR_BEGINPATH)
                 .Record(EMR_POLYLINE16, Poly16({5, 5, 60, 5, 60, 60}))
                 .Record(EMR_RECTANGLE, {10, 10, 50, 50})
                 .Record(EMR_ENDPATH)
                 .Record(EMR_STROKEANDFILLPATH, {0, 0, 0, 0});
         },
         {"5 795 m", "10 790 m"},
         {{"B", 1}, {"S", 0}}},
        {"path stroked; an aborted path paints nothing",
         [](EmfBuilder& b) {
             // The aborted ellipse would have left four curves, so a count of zero for c shows
             // that nothing of it reached the second path.
             SolidPenAndBrush(b)
                 .Record(EMR_BEGINPATH)
                 .Record(EMR_ELLIPSE, {0, 0, 10, 10})
                 .Record(EMR_ABORTPATH)
                 .Record(EMR_BEGINPATH)
                 .Record(EMR_LINETO, {20, 20})
                 .Record(EMR_ENDPATH)
                 .Record(EMR_STROKEPATH, {0, 0, 0, 0});
         },
         {"20 780 l"},
         {{"S", 1}, {"c", 0}}},
        {"flattened path: the curve becomes lines along it",
         [](EmfBuilder& b) {
             // Flattening works on a finished path, so its record follows ENDPATH. All 16 lines
             // come from the single curve, and the last one ends exactly at the curve's end point.
             SolidPenAndBrush(b)
                 .Record(EMR_BEGINPATH)
                 .Record(EMR_MOVETOEX, {0, 0})
                 .Record(EMR_POLYBEZIERTO16, Poly16({100, 50, 50, 100, 0, 100}))
                 .Record(EMR_ENDPATH)
                 .Record(EMR_FLATTENPATH)
                 .Record(EMR_STROKEPATH, {0, 0, 0, 0});
         },
         {"0 700 l"},
         {{"c", 0}, {"l", 16}, {"S", 1}}},
        {"widened path filled: the outline of its stroke (round ends), filled with the brush",
         [](EmfBuilder& b) {
             b.Record(EMR_CREATEPEN, {1, 0, 6, 0, 0xFF}).Record(EMR_CREATEBRUSHINDIRECT, {2, 0, 0xFF00, 0});
             b.Record(EMR_SELECTOBJECT, {1}).Record(EMR_SELECTOBJECT, {2});
             // With a pen 6 wide the outline lies 3 units to each side of y = 10, at 7 and 13,
             // which are 793 and 787 on the page.
             b.Record(EMR_BEGINPATH).Record(EMR_MOVETOEX, {10, 10}).Record(EMR_LINETO, {200, 10}).Record(EMR_ENDPATH);
             // The outline is filled by the non-zero rule even though no record sets WINDING. The
             // round ends arrive as short lines, hence no curves in the counts.
             b.Record(EMR_WIDENPATH).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         {"0 1 0 rg", "10 793 l", "200 787 l"},
         {{"f", 1}, {"S", 0}, {"f*", 0}, {"c", 0}}},
        {"widened path with a dashed pen: one outline a dash (6 on, 2 off over 80 units)",
         [](EmfBuilder& b) {
             // The style 0x10207 combines a geometric pen, flat caps and a user style; the
             // trailing 2, 6, 2 are the number of lengths and the lengths themselves.
             b.Record(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, 0x10207, 2, 0, 0xFF, 0, 2, 6, 2}).Record(EMR_SELECTOBJECT, {1});
             // 80 units divided by a period of 8 give ten dashes, each a closed outline, so h is
             // counted ten times.
             b.Record(EMR_BEGINPATH).Record(EMR_MOVETOEX, {0, 10}).Record(EMR_LINETO, {80, 10}).Record(EMR_ENDPATH);
             b.Record(EMR_WIDENPATH).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         {},
         {{"f", 1}, {"h", 10}}},
        {"widened path with a dashed pen over a line too long to cut (millions of dashes): widened whole",
         [](EmfBuilder& b) {
             b.Record(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, 0x10207, 2, 0, 0xFF, 0, 2, 6, 2}).Record(EMR_SELECTOBJECT, {1});
             // At 8 units a period this line would hold about 159 million dashes. The single h
             // shows that it was not cut up, which keeps time and memory bounded for such
             // coordinates.
             b.Record(EMR_BEGINPATH).Record(EMR_MOVETOEX, {0, 10}).Record(EMR_LINETO, {-1275068416, 10}).Record(EMR_ENDPATH);
             b.Record(EMR_WIDENPATH).Record(EMR_FILLPATH, {0, 0, 0, 0});
         },
         {},
         {{"f", 1}, {"h", 1}}},
        {"widened closed figure stroked: two outlines, outside and inside, stroked with the pen",
         [](EmfBuilder& b) {
             b.Record(EMR_CREATEPEN, {1, 0, 10, 0, 0xFF}).Record(EMR_SELECTOBJECT, {1});
             // The pen reaches 5 units to each side of the edge, so the left edge at x = 100 gets
             // outlines at about 95 and 105: one ring outside the figure and one inside, hence two
             // h.
             b.Record(EMR_BEGINPATH).Record(EMR_RECTANGLE, {100, 100, 200, 200}).Record(EMR_ENDPATH);
             b.Record(EMR_WIDENPATH).Record(EMR_STROKEPATH, {0, 0, 0, 0});
         },
         {},
         {{"S", 1}, {"h", 2}, {"f", 0}}},
        {"hatched brush: a tiling pattern with an opaque background",
         [](EmfBuilder& b) {
             // The hatched brush goes into slot 3 and is selected over the solid one, and the null
             // pen keeps the outline out of the counts.
             SolidPenAndBrush(b, 0xFF, 0xFF00, 5)
                 .Record(EMR_CREATEBRUSHINDIRECT, {3, 2 /* BS_HATCHED */, 0xFF0000, 4 /* HS_CROSS */})
                 .Record(EMR_SELECTOBJECT, {3})
                 .Record(EMR_RECTANGLE, {0, 0, 40, 40});
         },
         {"/Pattern cs"},
         {{"f*", 1}}},
        {"DIB pattern brush: a tiling pattern of its tile",
         [](EmfBuilder& b) {
             ByteWriter w;
             // Offsets count from the start of the record, its 8-byte header included: 8 + 24
             // bytes of fields put the bitmap header at 32. That header and two colours take 40 +
             // 8 = 48 bytes, so the bits begin at 80.
             for (std::uint32_t v : {3u, 0u, 32u, 48u, 80u, 32u}) w.U32(v);  // slot, usage, offBmi, cbBmi, offBits, cbBits
             // The DIB header for an 8 x 8 bitmap: the fourth value packs one plane and one bit a
             // pixel into a single dword, and the 2 near the end is the number of colours.
             for (std::uint32_t v : {40u, 8u, 8u, 1u | (1u << 16), 0u, 32u, 0u, 0u, 2u, 0u}) w.U32(v);
             w.U32(0x000000);
             w.U32(0xFFFFFF);
             // One-bit rows are padded to four bytes, so 8 rows make the 32 bytes announced above.
             // Alternating 0x55 and 0xAA gives a checkerboard.
             for (int row = 0; row < 8; ++row) w.U32(row % 2 ? 0xAA : 0x55);
             SolidPenAndBrush(b, 0xFF, 0xFF00, 5).Record(EMR_CREATEDIBPATTERNBRUSHPT, w).Record(EMR_SELECTOBJECT, {3});
             b.Record(EMR_RECTANGLE, {0, 0, 40, 40});
         },
         {"/Pattern cs"},
         {{"f*", 1}}},
        {"cosmetic dashed pen: GDI's dash in device pixels (here a point each)",
         [](EmfBuilder& b) {
             // The null brush leaves only the outline, so the one S on the page is the dashed
             // stroke.
             SolidPenAndBrush(b, 0xFF, 0xFF00, 1 /* PS_DASH */).Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_BRUSH)});
             b.Record(EMR_RECTANGLE, {0, 0, 40, 40});
         },
         {"[ 18 6 ] 0 d", "0 J"},
         {{"S", 1}}},
        {"geometric pen: width, flat caps, miter joins and the miter limit",
         [](EmfBuilder& b) {
             // The style 0x12200 is geometric with flat caps and miter joins, which PDF writes as
             // 0 J and 0 j.
             b
                 .Record(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, 0x12200, 4, 0, 0xFF, 0, 0})
                 .Record(EMR_SELECTOBJECT, {1})
                 .Record(EMR_SETMITERLIMIT, {0x40C00000 /* 6.0f */})
                 .Record(EMR_ARC, {0, 0, 100, 100, 100, 50, 50, 0});
         },
         {"4 w", "0 J", "0 j", "6 M"},
         {{"S", 1}}},
        {"user-styled geometric pen",
         [](EmfBuilder& b) {
             // Without the flat cap bits of the dashed pens above, the caps are round, which gives
             // 1 J.
             b.Record(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, 0x10007, 2, 0, 0xFF, 0, 2, 6, 2})
                 .Record(EMR_SELECTOBJECT, {1})
                 .Record(EMR_ARC, {0, 0, 100, 100, 100, 50, 50, 0});
         },
         {"2 w", "[ 6 2 ] 0 d", "1 J"},
         {{"S", 1}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // All cases write to the same path, so a case must read its page back before the next one
        // replaces it.
        const std::string path = (dir.path() / "shapes.pdf").string();
        EmfBuilder builder;
        builder.Handles(8);
        c.records(builder);
        PlayAndClose(path, builder);
        const auto ops = PageOperators(path, 0);
        for (const std::string& op : c.present)
            EXPECT_GE(FindOperator(ops, op), 0) << c.name << ": " << op << "\n" << ::testing::PrintToString(ops);
        for (const auto& [op, n] : c.counts) EXPECT_EQ(Count(ops, op), n) << c.name << ": " << op;
        // Matching operators do not prove a sound file, so the structure is checked for each case
        // as well.
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0) << c.name;
    }
}

}  // namespace

namespace {

// A 600 x 800 point page painted by records that start with no pen and a black brush;
// the PDF's path.
std::string PaintPage(const TempDir& dir, const std::string& name, const std::function<void(EmfBuilder&)>& records) {
    const std::string path = (dir.path() / name).string();
    EmfBuilder builder;
    builder.Handles(4);
    // Without a pen the ink ends exactly where the fill ends; an outline would blur the edges that
    // the tests probe. The records that follow can still select something else.
    builder.Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_PEN)})
        .Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | BLACK_BRUSH)});
    records(builder);
    PlayAndClose(path, builder);
    return path;
}

// Region data of EMR_EXTSELECTCLIPRGN: size, mode, RGNDATAHEADER, rectangles.
ByteWriter ClipRegion(int mode, std::initializer_list<RECTL> rects) {
    ByteWriter w;
    // A 32-byte header and 16 bytes for each rectangle: one rectangle gives 48.
    const std::uint32_t size = 32 + 16 * static_cast<std::uint32_t>(rects.size());
    w.U32(rects.size() == 0 ? 0 : size);
    w.I32(mode);
    // An empty list stands for no region at all: size zero and the mode, with no header after
    // them.
    if (rects.size() == 0) return w;
    // The header gives its own size, the type for rectangles, their number and the bytes they
    // take.
    for (std::uint32_t v : {32u, 1u, static_cast<std::uint32_t>(rects.size()), 16u * static_cast<std::uint32_t>(rects.size())})
        w.U32(v);
    for (int v : {0, 0, 0, 0}) w.I32(v);
    for (const RECTL& r : rects)
        for (LONG v : {r.left, r.top, r.right, r.bottom}) w.I32(v);
    return w;
}

// Each clip record and mode gives the clip area GDI gives: a full-page black fill after the
// records shows ink inside the area and none outside.
TEST(Clipping, EveryModeClipsWhatGdiClips) {
    struct Case {
        const char* name;
        std::function<void(EmfBuilder&)> records;
        // Points on the page in pixels from its top-left corner, where a pixel is a point at 72
        // dpi.
        std::vector<std::pair<int, int>> inked, blank;
    };
    const Case cases[] = {
        {"intersect", [](EmfBuilder& b) { b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200}); },
         {{150, 150}}, {{50, 50}, {250, 150}}},
        {"exclude", [](EmfBuilder& b) { b.Record(EMR_EXCLUDECLIPRECT, {100, 100, 200, 200}); },
         {{50, 50}, {250, 250}}, {{150, 150}}},
        {"region, copy", [](EmfBuilder& b) { b.Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_COPY, {{100, 100, 200, 200}})); },
         {{150, 150}}, {{50, 50}}},
        {"region, or",
         [](EmfBuilder& b) {
             // The intersect comes first to give the mode something to combine with; without a
             // clip the whole page would be the starting area.
             b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200})
                 .Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_OR, {{300, 300, 400, 400}}));
         },
         {{150, 150}, {350, 350}}, {{250, 250}}},
        {"region, xor",
         [](EmfBuilder& b) {
             // The squares overlap from 150 to 200. The overlap drops out, so 175 is blank while
             // 120 and 225, each in one square only, are inked.
             b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200})
                 .Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_XOR, {{150, 150, 250, 250}}));
         },
         {{120, 120}, {225, 225}}, {{175, 175}, {50, 50}}},
        {"region, diff",
         [](EmfBuilder& b) {
             // Only the first square minus the overlap is left: 225 lies in the second square but
             // was never inside the clip.
             b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200})
                 .Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_DIFF, {{150, 150, 250, 250}}));
         },
         {{120, 120}}, {{175, 175}, {225, 225}}},
        {"region, and",
         [](EmfBuilder& b) {
             b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200})
                 .Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_AND, {{150, 150, 250, 250}}));
         },
         {{175, 175}}, {{120, 120}, {225, 225}}},
        {"no region with copy: no clip",
         [](EmfBuilder& b) {
             // Copying an absent region removes the clip, so ink at 50,50, outside the earlier
             // square, is the proof.
             b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200}).Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_COPY, {}));
         },
         {{50, 50}, {150, 150}}, {}},
        {"restored with the DC",
         [](EmfBuilder& b) {
             b.Record(EMR_SAVEDC).Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200}).Record(EMR_RESTOREDC, {-1});
         },
         {{50, 50}}, {}},
        {"offset",
         [](EmfBuilder& b) { b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200}).Record(EMR_OFFSETCLIPRGN, {100, 0}); },
         {{250, 150}}, {{150, 150}}},
        {"path, and",
         [](EmfBuilder& b) {
             // The circle has its centre at 200,200 and radius 100. The point 110,110 is inside
             // its bounding box but about 127 from the centre, so it tells a clip to the curve
             // from a clip to the box.
             b.Record(EMR_BEGINPATH).Record(EMR_ELLIPSE, {100, 100, 300, 300}).Record(EMR_ENDPATH);
             b.Record(EMR_SELECTCLIPPATH, {RGN_AND});
         },
         {{200, 200}, {105, 200}}, {{110, 110}, {50, 50}}},
        {"path, diff",
         [](EmfBuilder& b) {
             b.Record(EMR_BEGINPATH).Record(EMR_RECTANGLE, {100, 100, 300, 300}).Record(EMR_ENDPATH);
             b.Record(EMR_SELECTCLIPPATH, {RGN_DIFF});
         },
         {{50, 50}}, {{200, 200}}},
        {"widened path, and: the band the pen would stroke",
         [](EmfBuilder& b) {
             b.Record(EMR_CREATEPEN, {1, 0, 40, 0, 0}).Record(EMR_SELECTOBJECT, {1});
             // A pen 40 wide covers y from 280 to 320, so 285 is inside and 250 and 350 are not.
             // Its round end reaches 20 units past x = 100, to 80, which is why 90 is inked and 70
             // is blank.
             b.Record(EMR_BEGINPATH).Record(EMR_MOVETOEX, {100, 300}).Record(EMR_LINETO, {500, 300}).Record(EMR_ENDPATH);
             b.Record(EMR_WIDENPATH).Record(EMR_SELECTCLIPPATH, {RGN_AND});
             // WIDENPATH uses the pen selected at that moment, so the null pen may return only
             // after it. The closing rectangle is then filled without an outline, as in the other
             // cases.
             b.Record(EMR_SELECTOBJECT, {std::int32_t(0x80000000u | NULL_PEN)});
         },
         {{300, 300}, {300, 285}, {90, 300}}, {{300, 250}, {300, 350}, {70, 300}}},
        {"meta region stays when the clip is reset",
         [](EmfBuilder& b) {
             // SETMETARGN moves the clip into the meta region. The copy without a region then
             // resets the clip alone, and the square still limits the painting.
             b.Record(EMR_INTERSECTCLIPRECT, {100, 100, 200, 200})
                 .Record(EMR_SETMETARGN)
                 .Record(EMR_EXTSELECTCLIPRGN, ClipRegion(RGN_COPY, {}));
         },
         {{150, 150}}, {{50, 50}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = PaintPage(dir, "clip.pdf", [&](EmfBuilder& b) {
            c.records(b);
            // Added after the case's own records, so the fill meets the clip exactly as they leave
            // it.
            b.Record(EMR_RECTANGLE, {0, 0, 600, 800});
        });
        const Raster r = RasterisePage(path, dir.path().string(), 72, false);
        // Stops the test if the page was not rasterised at the expected size, as the probes below
        // would then look at the wrong pixels.
        ASSERT_EQ(r.width, 600) << c.name;
        for (const auto& [x, y] : c.inked) EXPECT_TRUE(r.Inked(x, y)) << c.name << " at " << x << "," << y;
        for (const auto& [x, y] : c.blank) EXPECT_FALSE(r.Inked(x, y)) << c.name << " at " << x << "," << y;
        const auto ops = PageOperators(path, 0);
        // Clips on a PDF page are undone by restoring a saved state, so a clip that was left open
        // would show up as a missing Q.
        EXPECT_EQ(Count(ops, "q"), Count(ops, "Q")) << c.name;
    }
}

// Region records: FILLRGN and FRAMERGN paint with their brush, INVERTRGN inverts what was
// painted under the region (bare paper is no colour to invert: it stays as it is).
TEST(Regions, FilledFramedAndInverted) {
    // Region data for a single rectangle: 16 bytes of header fields, then the bounds and the
    // rectangle, which are the same four numbers. That makes the 48 bytes written as the size
    // below.
    auto regionData = [](ByteWriter& w, const RECTL& r) {
        for (std::uint32_t v : {32u, 1u, 1u, 16u}) w.U32(v);
        for (LONG v : {r.left, r.top, r.right, r.bottom}) w.I32(v);
        for (LONG v : {r.left, r.top, r.right, r.bottom}) w.I32(v);
    };
    // The values in between differ by record: none for INVERTRGN, the brush's slot for FILLRGN,
    // the slot and the frame's width and height for FRAMERGN.
    auto record = [&](const RECTL& r, std::initializer_list<std::int32_t> between) {
        ByteWriter w;
        for (LONG v : {r.left, r.top, r.right, r.bottom}) w.I32(v);  // bounds
        w.U32(48);                                                    // region data size
        for (std::int32_t v : between) w.I32(v);
        regionData(w, r);
        return w;
    };
    TempDir dir;
    const std::string path = PaintPage(dir, "regions.pdf", [&](EmfBuilder& b) {
        // The black half has to be painted first, because inverting works on what is already
        // there. The region from x = 200 to 400 straddles its edge at 300 and so tests both black
        // and bare paper.
        b.Record(EMR_RECTANGLE, {0, 0, 300, 800})
            .Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0})
            .Record(EMR_INVERTRGN, record({200, 100, 400, 200}, {}))
            .Record(EMR_FILLRGN, record({100, 300, 200, 400}, {1}))
            .Record(EMR_FRAMERGN, record({300, 300, 500, 500}, {1, 10, 10}));
    });
    const Raster r = RasterisePage(path, dir.path().string(), 72, true);
    ASSERT_EQ(r.width, 600);
    auto colour = [&](int x, int y) {
        const unsigned char* p = r.At(x, y);
        // Each channel becomes one bit, which absorbs small differences in rendering: red is 4,
        // white is 7 and black is 0.
        return (p[0] > 128 ? 4 : 0) | (p[1] > 128 ? 2 : 0) | (p[2] > 128 ? 1 : 0);  // RGB bits
    };
    EXPECT_EQ(colour(250, 150), 7) << "black inverted to white";
    EXPECT_EQ(colour(350, 150), 7) << "bare paper stays";
    EXPECT_EQ(colour(150, 50), 0) << "black outside the region stays";
    EXPECT_EQ(colour(150, 350), 4) << "filled with the red brush";
    // The frame is 10 wide and lies inside the region, covering x from 300 to 310 on the left, so
    // 305 hits it.
    EXPECT_EQ(colour(305, 400), 4) << "the frame";
    EXPECT_EQ(colour(400, 400), 7) << "inside the frame";
}

// Gradients: a horizontal rectangle runs from its left colour to its right one, a vertical
// one from top to bottom, a triangle takes each corner's colour there.
TEST(Gradients, RectanglesAndTrianglesAreShaded) {
    // A vertex has 16-bit colour channels, so full intensity is written as 0xFF00; the last of the
    // four is alpha.
    auto vertex = [](ByteWriter& w, int x, int y, int r, int g, int b) {
        w.I32(x);
        w.I32(y);
        for (int c : {r, g, b, 0}) w.U16(static_cast<std::uint16_t>(c));
    };
    ByteWriter horizontal;
    for (int v : {0, 0, 0, 0}) horizontal.I32(v);
    for (std::uint32_t v : {2u, 1u, 0u}) horizontal.U32(v);  // two vertices, one rectangle, GRADIENT_FILL_RECT_H
    vertex(horizontal, 0, 0, 0xFF00, 0, 0);
    vertex(horizontal, 300, 100, 0, 0, 0xFF00);
    // The rectangle is named by the indices of its two opposite corners in the vertex list.
    for (std::uint32_t v : {0u, 1u}) horizontal.U32(v);
    ByteWriter vertical = horizontal;
    // The mode follows 16 bytes of bounds and two 4-byte counts, so it sits at offset 24. The rest
    // of the copied record stays the same.
    vertical.PatchU32(24, 1);  // GRADIENT_FILL_RECT_V
    ByteWriter triangle;
    for (int v : {0, 0, 0, 0}) triangle.I32(v);
    // Three vertices, one triangle, and mode 2 for triangles.
    for (std::uint32_t v : {3u, 1u, 2u}) triangle.U32(v);
    vertex(triangle, 0, 300, 0xFF00, 0, 0);
    vertex(triangle, 300, 300, 0, 0xFF00, 0);
    vertex(triangle, 0, 600, 0, 0, 0xFF00);
    for (std::uint32_t v : {0u, 1u, 2u}) triangle.U32(v);
    EmfBuilder builder;
    builder.writer().SetFrame(RECTL{0, 0, 16000, 16000});  // 160 mm: 604 device pixels of 0.75 pt
    builder.Record(EMR_GRADIENTFILL, horizontal);
    // Both rectangles use the same vertices; the shifted viewport puts the second at y = 150 to
    // 250, below the first. The shift is taken back before the triangle, whose coordinates are
    // already its final ones.
    builder.Record(EMR_SETVIEWPORTORGEX, {0, 150}).Record(EMR_GRADIENTFILL, vertical);
    builder.Record(EMR_SETVIEWPORTORGEX, {0, 0}).Record(EMR_GRADIENTFILL, triangle);
    TempDir dir;
    const std::string path = (dir.path() / "gradient.pdf").string();
    {
        TestDocument document(path);
        document.Play(document.AddPage(600, 800), builder);
        // Closed before qpdf and the rasteriser open the file, so that they see a complete PDF.
        document.Close();
    }
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
    const Raster r = RasterisePage(path, dir.path().string(), 72, true);
    ASSERT_GT(r.width, 0);
    // Logical units are device pixels of the reference device (96 dpi): 0.75 pt.
    auto at = [&](double x, double y) {
        // Converts a logical point to a pixel of the 72 dpi raster: 10,50 is read at pixel 7,37.
        const unsigned char* p = r.At(int(x * 0.75), int(y * 0.75));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The probes lie 10 units in from the ends of a 300-unit run, where about 97% of the end
    // colour is left, about 246 of 255. The limits are well below that to allow for rendering.
    auto red = at(10, 50), blue = at(290, 50);
    EXPECT_GT(red[0], 200) << "left of the horizontal gradient";
    EXPECT_LT(red[2], 60);
    EXPECT_GT(blue[2], 200) << "right of the horizontal gradient";
    // Only 5 units from the top and bottom edges. The two are compared with each other, as the
    // direction is what counts here.
    auto top = at(150, 155), bottom = at(150, 245);
    EXPECT_GT(top[0], bottom[0]) << "the vertical gradient runs downwards";
    EXPECT_GT(bottom[2], top[2]);
    // Each probe lies inside the triangle close to one corner. At 10,310 the red corner has a
    // weight of about 0.93, which gives roughly 238 against the limit of 180.
    auto corner = at(10, 310), green = at(270, 305), lower = at(10, 580);
    EXPECT_GT(corner[0], 180) << "the triangle's red corner";
    EXPECT_GT(green[1], 150) << "the triangle's green corner";
    EXPECT_GT(lower[2], 180) << "the triangle's blue corner";
}

}  // namespace
