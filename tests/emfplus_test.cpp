// EMF+ records played: small pictures of GDI+ records in comments, made here, played on a
// recording canvas (what reaches the page, in points) or on a PDF page (its operators).
#include "emf_builder.h"
#include "emfplus_records.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "recording_canvas.h"
#include "test_files.h"
#include "test_fonts.h"
#include "wmf_builder.h"
#include "wmf_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace vantrel;

namespace {

using namespace emfplus;

// EMF+ records, written as GDI+ writes them, into EMR_COMMENT records of a picture. The
// header says 72 dots an inch: with EmfBuilder::InPoints a pixel, and so a world unit, is
// a point on the page.
class PlusRecords {
public:
    PlusRecords& Add(RecordType type, std::uint16_t flags, const ByteWriter& data = {}) {
        ByteWriter body = data;
        body.PadTo4();
        records_.U16(std::uint16_t(type));
        records_.U16(flags);
        records_.U32(std::uint32_t(12 + body.bytes().size()));
        records_.U32(std::uint32_t(data.bytes().size()));
        records_.Bytes(body.bytes().data(), body.bytes().size());
        return *this;
    }
    PlusRecords& Header(bool dual = false) {
        ByteWriter w;
        w.U32(0xDBC01002);
        w.U32(0);
        w.U32(72);
        w.U32(72);
        return Add(RecordType::Header, dual ? 1 : 0, w);
    }
    // The records so far as one comment; cleared for the next.
    void Into(EmfBuilder& builder) {
        ByteWriter comment;
        comment.U32(std::uint32_t(4 + records_.bytes().size()));
        comment.U32(kIdentifier);
        comment.Bytes(records_.bytes().data(), records_.bytes().size());
        builder.Record(EMR_GDICOMMENT, comment);
        records_ = ByteWriter();
    }

private:
    ByteWriter records_;
};

ByteWriter Floats(std::initializer_list<float> values) {
    ByteWriter w;
    for (float v : values) w.F32(v);
    return w;
}

ByteWriter SolidBrush(Argb color) {
    ByteWriter w;
    w.U32(0xDBC01002);
    w.U32(0);  // solid
    w.U32(color);
    return w;
}

ByteWriter SolidPen(float width, Argb color, std::uint32_t flags = 0, std::initializer_list<std::int32_t> optional = {}) {
    ByteWriter w;
    w.U32(0xDBC01002);
    w.U32(0);
    w.U32(flags);
    w.U32(0);  // world units
    w.F32(width);
    for (std::int32_t v : optional) w.I32(v);
    const ByteWriter brush = SolidBrush(color);
    w.Bytes(brush.bytes().data(), brush.bytes().size());
    return w;
}

// A path of points and types (0 start, 1 line, 3 Bézier; 0x80 closes).
ByteWriter PathObject(const std::vector<std::pair<float, float>>& points, const std::vector<std::uint8_t>& types) {
    ByteWriter w;
    w.U32(0xDBC01002);
    w.U32(std::uint32_t(points.size()));
    w.U32(0);
    for (const auto& [x, y] : points) {
        w.F32(x);
        w.F32(y);
    }
    for (std::uint8_t t : types) w.U8(t);
    return w;
}

std::uint16_t ObjectFlags(ObjectKind kind, int slot) { return std::uint16_t((int(kind) << 8) | slot); }

// The bounding box of a page path.
struct Box {
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
};
Box BoxOf(const PagePath& path) {
    Box b;
    const auto& c = path.coordinates();
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        b.left = std::min(b.left, c[i]);
        b.right = std::max(b.right, c[i]);
        b.top = std::min(b.top, c[i + 1]);
        b.bottom = std::max(b.bottom, c[i + 1]);
    }
    return b;
}

// The cases: records after the header, and what the first paint must be.
struct Case {
    const char* name;
    std::function<void(PlusRecords&)> records;
    int paints;  // paint calls expected
    Box box;     // of the first paint, in points (±0.6)
    bool stroked;
    COLORREF color;
    std::uint8_t alpha;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EmfPlusRecords : public ::testing::TestWithParam<Case> {};

TEST_P(EmfPlusRecords, ReachThePage) {
    const Case& c = GetParam();
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    c.records(plus);
    plus.Add(RecordType::EndOfFile, 0);
    plus.Into(builder);
    RecordingCanvas canvas;
    WarningTally warnings;
    PlayOn(canvas, builder, &warnings);
    ASSERT_EQ(int(canvas.paints.size()), c.paints) << ::testing::PrintToString(canvas.calls);
    EXPECT_EQ(warnings.total(), 0u);
    if (c.paints == 0) return;
    const RecordingCanvas::Paint& paint = canvas.paints.front();
    const Box box = BoxOf(paint.path);
    EXPECT_NEAR(box.left, c.box.left, 0.6);
    EXPECT_NEAR(box.top, c.box.top, 0.6);
    EXPECT_NEAR(box.right, c.box.right, 0.6);
    EXPECT_NEAR(box.bottom, c.box.bottom, 0.6);
    EXPECT_EQ(paint.stroke.has_value(), c.stroked);
    if (c.stroked) {
        EXPECT_EQ(paint.stroke->color, c.color);
        EXPECT_EQ(paint.stroke->alpha, c.alpha);
    } else {
        ASSERT_TRUE(paint.fill.has_value());
        EXPECT_EQ(paint.fill->color, c.color);
        EXPECT_EQ(paint.fill->alpha, c.alpha);
        if (std::string(c.name).find("texture") != std::string::npos) {
            ASSERT_TRUE(paint.fill->pattern != nullptr);
            EXPECT_EQ(paint.fill->pattern->width, 2);
            EXPECT_NEAR(paint.fill->tileScale, 1, 0.001);
        }
    }
}

ByteWriter Words(std::initializer_list<std::uint32_t> words) {
    ByteWriter w;
    for (std::uint32_t v : words) w.U32(v);
    return w;
}

ByteWriter Join(std::initializer_list<ByteWriter> parts) {
    ByteWriter w;
    for (const ByteWriter& p : parts) w.Bytes(p.bytes().data(), p.bytes().size());
    return w;
}

const Case kCases[] = {
    {"fill rectangles with a solid colour",
     [](PlusRecords& p) { p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF0000FF, 1}), Floats({10, 20, 100, 50})})); },
     1, {10, 20, 110, 70}, false, 0xFF0000, 255},
    {"a colour with alpha keeps it",
     [](PlusRecords& p) { p.Add(RecordType::FillRects, kSolidColor, Join({Words({0x80FF0000, 1}), Floats({0, 0, 10, 10})})); },
     1, {0, 0, 10, 10}, false, 0x0000FF, 0x80},
    {"a fully transparent colour paints nothing",
     [](PlusRecords& p) { p.Add(RecordType::FillRects, kSolidColor, Join({Words({0x00FF0000, 1}), Floats({0, 0, 10, 10})})); },
     0, {}, false, 0, 0},
    {"compressed rectangles from a brush object",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 3), SolidBrush(0xFF00FF00));
         ByteWriter w = Words({3, 2});
         for (const int v : {5, 5, 10, 10, 40, 40, 5, 5}) w.I16(std::int16_t(v));
         p.Add(RecordType::FillRects, kCompressed, w);
     },
     1, {5, 5, 45, 45}, false, 0x00FF00, 255},
    {"a rectangle outlined by a pen",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 1), SolidPen(2, 0xFF0000FF));
         p.Add(RecordType::DrawRects, 1, Join({Words({1}), Floats({10, 10, 20, 30})}));
     },
     1, {10, 10, 30, 40}, true, 0xFF0000, 255},
    {"a polygon, relative points",
     [](PlusRecords& p) {
         ByteWriter w = Words({0xFF000000, 3});
         for (const int v : {10, 10, 50, 0, 0x80 - 30, 40}) w.U8(std::uint8_t(v));  // (10,10) (60,10) (30,50)
         p.Add(RecordType::FillPolygon, kSolidColor | kRelative, w);
     },
     1, {10, 10, 60, 50}, false, 0x000000, 255},
    {"lines, closed",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 0), SolidPen(1, 0xFF00FF00));
         p.Add(RecordType::DrawLines, kClosedOrWinding, Join({Words({3}), Floats({0, 0, 30, 0, 30, 30})}));
     },
     1, {0, 0, 30, 30}, true, 0x00FF00, 255},
    {"an ellipse filled",
     [](PlusRecords& p) { p.Add(RecordType::FillEllipse, kSolidColor, Join({Words({0xFF0000FF}), Floats({100, 100, 80, 40})})); },
     1, {100, 100, 180, 140}, false, 0xFF0000, 255},
    {"a pie from 0 to 90 degrees (clockwise, y down)",
     [](PlusRecords& p) { p.Add(RecordType::FillPie, kSolidColor, Join({Words({0xFF0000FF}), Floats({0, 90, 0, 0, 100, 100})})); },
     1, {50, 50, 100, 100}, false, 0xFF0000, 255},
    {"an arc stroked",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 2), SolidPen(1, 0xFF000000));
         p.Add(RecordType::DrawArc, 2, Floats({180, 90, 0, 0, 100, 100}));
     },
     1, {0, 0, 50, 50}, true, 0x000000, 255},
    {"a path object filled",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Path, 4), PathObject({{0, 0}, {40, 0}, {40, 40}}, {0, 1, 0x81}));
         p.Add(RecordType::FillPath, 4 | kSolidColor, Words({0xFFFF0000}));
     },
     1, {0, 0, 40, 40}, false, 0x0000FF, 255},
    {"a path object stroked, with a Bézier",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 1), SolidPen(1, 0xFF000000));
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Path, 2), PathObject({{0, 0}, {0, 40}, {40, 40}, {40, 0}}, {0, 3, 3, 3}));
         p.Add(RecordType::DrawPath, 2, Words({1}));
     },
     1, {0, 0, 40, 40}, true, 0x000000, 255},
    {"Béziers",
     [](PlusRecords& p) {
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 1), SolidPen(1, 0xFF000000));
         p.Add(RecordType::DrawBeziers, 1, Join({Words({4}), Floats({0, 0, 10, 20, 20, 20, 30, 0})}));
     },
     1, {0, 0, 30, 20}, true, 0x000000, 255},
    {"a closed curve through four points",
     [](PlusRecords& p) {
         p.Add(RecordType::FillClosedCurve, kSolidColor, Join({Words({0xFF000000}), Floats({0.5f}), Words({4}),
                                                    Floats({0, 0, 40, 0, 40, 40, 0, 40})}));
     },
     1, {-6.67, -6.67, 46.67, 46.67}, false, 0x000000, 255},
    {"the world transform: translated and scaled",
     [](PlusRecords& p) {
         p.Add(RecordType::TranslateWorldTransform, 0, Floats({100, 200}));
         p.Add(RecordType::ScaleWorldTransform, 0, Floats({2, 3}));
         p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 10, 10})}));
     },
     1, {100, 200, 120, 230}, false, 0x000000, 255},
    {"rotated by 90 degrees",
     [](PlusRecords& p) {
         p.Add(RecordType::SetWorldTransform, 0, Floats({1, 0, 0, 1, 100, 100}));
         p.Add(RecordType::RotateWorldTransform, 0, Floats({90}));
         p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 20, 10})}));
     },
     1, {90, 100, 100, 120}, false, 0x000000, 255},
    {"page unit millimetres at scale 2",
     [](PlusRecords& p) {
         p.Add(RecordType::SetPageTransform, 6, Floats({2}));
         p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 25.4f, 25.4f})}));
     },
     1, {0, 0, 144, 144}, false, 0x000000, 255},
    {"a saved state restored: the transform before it",
     [](PlusRecords& p) {
         p.Add(RecordType::Save, 0, Words({7}));
         p.Add(RecordType::TranslateWorldTransform, 0, Floats({500, 500}));
         p.Add(RecordType::Restore, 0, Words({7}));
         p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({1, 2, 3, 4})}));
     },
     1, {1, 2, 4, 6}, false, 0x000000, 255},
    {"a container maps its source onto its destination",
     [](PlusRecords& p) {
         p.Add(RecordType::BeginContainer, 2, Join({Floats({100, 100, 50, 50, 0, 0, 100, 100}), Words({3})}));
         p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 100, 100})}));
         p.Add(RecordType::EndContainer, 0, Words({3}));
     },
     1, {100, 100, 150, 150}, false, 0x000000, 255},
    {"a region (a rectangle less another) filled",
     [](PlusRecords& p) {
         ByteWriter region = Words({0xDBC01002, 3, 4 /* exclude */, 0x10000000});
         const ByteWriter outer = Floats({0, 0, 100, 100});
         region.Bytes(outer.bytes().data(), outer.bytes().size());
         region.U32(0x10000000);
         const ByteWriter inner = Floats({0, 50, 100, 50});
         region.Bytes(inner.bytes().data(), inner.bytes().size());
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Region, 7), region);
         p.Add(RecordType::FillRegion, 7 | kSolidColor, Words({0xFF000000}));
     },
     1, {0, 0, 100, 50}, false, 0x000000, 255},
    {"a line with an arrowhead at its end",
     [](PlusRecords& p) {
         // An adjustable arrow cap, 3 pen widths wide and 3 long, filled.
         ByteWriter cap = Words({0xDBC01002, 1});
         const ByteWriter sizes = Floats({3, 3, 0});
         cap.Bytes(sizes.bytes().data(), sizes.bytes().size());
         for (std::uint32_t v : {1u, 0u, 0u, 0u, 0u}) cap.U32(v);
         const ByteWriter rest = Floats({1, 0, 0, 0, 0});
         cap.Bytes(rest.bytes().data(), rest.bytes().size());
         ByteWriter pen = Words({0xDBC01002, 0, 0x1000, 0});
         pen.F32(2);
         pen.U32(std::uint32_t(cap.bytes().size()));
         pen.Bytes(cap.bytes().data(), cap.bytes().size());
         const ByteWriter brush = SolidBrush(0xFF000000);
         pen.Bytes(brush.bytes().data(), brush.bytes().size());
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 1), pen);
         p.Add(RecordType::DrawLines, 1, Join({Words({2}), Floats({0, 50, 100, 50})}));
     },
     2, {0, 50, 100, 50}, true, 0x000000, 255},
    {"a texture brush tiles its image",
     [](PlusRecords& p) {
         ByteWriter w = Words({0xDBC01002, 2, 0, 0});  // texture, no transform, tile
         for (std::uint32_t v : {0xDBC01002u, 1u, 2u, 1u, 8u, 0x0026200Au, 0u, 0xFFFF0000u, 0xFF00FF00u}) w.U32(v);
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 6), w);
         p.Add(RecordType::FillRects, 0, Join({Words({6, 1}), Floats({0, 0, 30, 30})}));
     },
     1, {0, 0, 30, 30}, false, 0x808080, 255},
    {"a linear gradient becomes a shading",
     [](PlusRecords& p) {
         ByteWriter w = Words({0xDBC01002, 4, 0, 0});
         const ByteWriter rect = Floats({0, 0, 100, 10});
         w.Bytes(rect.bytes().data(), rect.bytes().size());
         for (std::uint32_t v : {0xFFFF0000u, 0xFF0000FFu, 0u, 0u}) w.U32(v);
         p.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 5), w);
         p.Add(RecordType::FillRects, 0, Join({Words({5, 1}), Floats({0, 0, 100, 10})}));
     },
     0, {}, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Families, EmfPlusRecords, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A dual picture: its GDI records are the fallback, skipped while EMF+ draws, except
// between GetDC and the next EMF+ record. One whose EMF+ part cannot be drawn is drawn
// from its GDI records, with a warning.
TEST(EmfPlusPictures, DualPicturesDrawOnce) {
    auto picture = [](bool damaged) {
        EmfBuilder builder;
        builder.Handles(4);
        PlusRecords plus;
        plus.Header(true);
        plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF0000FF, 1}), Floats({0, 0, 10, 10})}));
        if (damaged) {
            // A GIF: an image of a kind EMF+ is not drawn with here.
            ByteWriter gif = Words({0xDBC01002, 1, 1, 1, 4, 0x0026200A, 1});
            for (const char c : std::string("GIF89a")) gif.U8(std::uint8_t(c));
            plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 1), gif);
            plus.Add(RecordType::DrawImage, 1, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 1, 1, 0, 0, 10, 10})}));
        }
        plus.Into(builder);
        // The GDI fallback of the same rectangle.
        builder.Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}).Record(EMR_SELECTOBJECT, {1});
        builder.Record(EMR_RECTANGLE, {0, 0, 10, 10});
        plus.Add(RecordType::GetDC, 0);
        plus.Into(builder);
        builder.Record(EMR_RECTANGLE, {20, 20, 30, 30});  // drawn by GDI within GetDC
        plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF00FF00, 1}), Floats({40, 40, 10, 10})}));
        plus.Into(builder);
        builder.Record(EMR_RECTANGLE, {50, 50, 60, 60});  // fallback again: skipped
        return builder;
    };
    {
        EmfBuilder builder = picture(false);
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings);
        ASSERT_EQ(canvas.paints.size(), 3u) << ::testing::PrintToString(canvas.calls);
        EXPECT_NEAR(BoxOf(canvas.paints[0].path).left, 0, 0.6);
        EXPECT_NEAR(BoxOf(canvas.paints[1].path).left, 20, 0.6);
        EXPECT_NEAR(BoxOf(canvas.paints[2].path).left, 40, 0.6);
        EXPECT_EQ(warnings.total(), 0u);
    }
    {
        EmfBuilder builder = picture(true);
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings);
        ASSERT_EQ(canvas.paints.size(), 3u) << ::testing::PrintToString(canvas.calls);
        for (const auto& [left, paint] : {std::pair{0.0, 0}, {20.0, 1}, {50.0, 2}})
            EXPECT_NEAR(BoxOf(canvas.paints[std::size_t(paint)].path).left, left, 0.6);
        EXPECT_EQ(warnings.Summary().size(), 1u);
        EXPECT_NE(warnings.Summary().front().find("drawn from its GDI records"), std::string::npos);
    }
}

// A font object: Arial, regular, of a size in a unit (2 pixels, 3 points).
ByteWriter ArialObject(float size, std::uint32_t unit) {
    ByteWriter font = Words({0xDBC01002});
    font.F32(size);
    for (std::uint32_t v : {unit, 0u, 0u, 5u}) font.U32(v);  // unit, regular, five characters
    for (char16_t c : std::u16string(u"Arial")) font.U16(c);
    return font;
}

// An image object too large for one comment comes in pieces, each in a comment of its
// own, the first ones led by the whole size: a dual picture is drawn from its GDI records
// when that image is of a kind not drawn (a GIF), from its EMF+ records when it is pixels
// (whose later pieces are no image header).
TEST(EmfPlusPictures, DualPicturesLookAtImagesInPieces) {
    for (const bool gif : {true, false}) {
        SCOPED_TRACE(gif ? "a GIF" : "pixels");
        ByteWriter image = Words({0xDBC01002, 1, 4, 4, 16, 0x0026200A, gif ? 1u : 0u});
        if (gif)
            for (const char c : std::string("GIF89a")) image.U8(std::uint8_t(c));
        for (int i = gif ? 6 : 0; i < 64; ++i) image.U8(0xFF);
        const std::vector<std::uint8_t>& bytes = image.bytes();
        const std::size_t half = 30;
        EmfBuilder builder;
        builder.Handles(2);
        PlusRecords plus;
        plus.Header(true);
        ByteWriter first = Words({std::uint32_t(bytes.size())});
        first.Bytes(bytes.data(), half);
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 3) | kContinued, first);
        plus.Into(builder);
        ByteWriter second;
        second.Bytes(bytes.data() + half, bytes.size() - half);
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 3), second);
        plus.Add(RecordType::DrawImage, 3, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 4, 4, 0, 0, 40, 40})}));
        plus.Into(builder);
        builder.Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}).Record(EMR_SELECTOBJECT, {1});
        builder.Record(EMR_RECTANGLE, {0, 0, 40, 40});  // the GDI fallback
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings);
        EXPECT_EQ(canvas.images.size(), gif ? 0u : 1u) << ::testing::PrintToString(canvas.calls);
        EXPECT_EQ(canvas.paints.size(), gif ? 1u : 0u);
        EXPECT_EQ(warnings.count(WarningKind::EmfPlusFallback), gif ? 1u : 0u);
    }
}

// What real dual pictures showed drawn worse from their EMF+ records than from their GDI
// records, each a small picture of that kind: drawn from the EMF+ records where they are
// now drawn right, from the GDI records (red, here) where they cannot be, and from the
// GDI records when the EMF+ records draw nothing or the caller asks for GDI.
TEST(EmfPlusPictures, NeverWorseThanTheirGdiRecords) {
    // A placeable WMF as GDI+ stores it in an image: its 22-byte header written as 24 bytes,
    // the size counting the WMF alone; a green square filling its box of 1440 units.
    WmfBuilder wmf;
    wmf.Record(META_CREATEBRUSHINDIRECT, {0, 0x7F00, 0, 0}).Record(META_SELECTOBJECT, {0}).Record(META_RECTANGLE, {1440, 1440, 0, 0});
    std::vector<std::uint8_t> placeable = wmf.BuildPlaceable(0, 0, 1440, 1440, 1440);
    const std::uint32_t wmfBytes = std::uint32_t(placeable.size() - 22);
    placeable.insert(placeable.begin() + 22, {0, 0});
    ByteWriter wmfImage = Words({0xDBC01002, 2, 2, wmfBytes});
    wmfImage.Bytes(placeable.data(), placeable.size());
    // A texture brush whose PNG's size GDI+ left out (0 by 0).
    ByteWriter texture = Words({0xDBC01002, 2, 0, 0, 0xDBC01002, 1, 0, 0, 0, 0, 1});
    const std::vector<std::uint8_t> png = SolidPng(3, 2, 10, 20, 30);
    texture.Bytes(png.data(), png.size());
    auto gradient = [](std::uint32_t from, std::uint32_t to) {
        return Join({Words({0xDBC01002, 4, 0, 4}), Floats({0, 0, 40, 40}), Words({from, to, 0, 0})});
    };
    const struct {
        const char* name;
        bool dual;
        std::vector<std::pair<ObjectKind, ByteWriter>> objects;  // into slots 1, 2, ...
        std::optional<std::pair<RecordType, ByteWriter>> drawing;
        bool emfPlus;
        const char* drawn;  // "gdi", "wmf", "texture", "shading"
        std::uint64_t fallbacks;
    } cases[] = {
        {"an image holding a placeable WMF", true, {{ObjectKind::Image, wmfImage}},
         std::pair(RecordType::DrawImage, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 1440, 1440, 0, 0, 40, 40})})), true,
         "wmf", 0},
        {"a texture of a PNG without its size", false, {{ObjectKind::Brush, texture}},
         std::pair(RecordType::FillRects, Join({Words({1, 1}), Floats({0, 0, 40, 40})})), true, "texture", 0},
        {"a texture in a dual picture", true, {{ObjectKind::Brush, texture}},
         std::pair(RecordType::FillRects, Join({Words({1, 1}), Floats({0, 0, 40, 40})})), true, "gdi", 1},
        {"an opaque gradient", true, {{ObjectKind::Brush, gradient(0xFFFF0000, 0xFF0000FF)}},
         std::pair(RecordType::FillRects, Join({Words({1, 1}), Floats({0, 0, 40, 40})})), true, "shading", 0},
        {"a gradient with transparency", true, {{ObjectKind::Brush, gradient(0x64FF0000, 0xFF0000FF)}},
         std::pair(RecordType::FillRects, Join({Words({1, 1}), Floats({0, 0, 40, 40})})), true, "gdi", 1},
        {"EMF+ records that draw nothing", false, {}, std::nullopt, true, "gdi", 0},
        {"GDI records asked for", true, {{ObjectKind::Brush, gradient(0xFFFF0000, 0xFF0000FF)}},
         std::pair(RecordType::FillRects, Join({Words({1, 1}), Floats({0, 0, 40, 40})})), false, "gdi", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder builder;
        builder.Handles(2);
        PlusRecords plus;
        plus.Header(c.dual);
        std::uint8_t slot = 1;
        for (const auto& [kind, data] : c.objects) plus.Add(RecordType::Object, ObjectFlags(kind, slot++), data);
        if (c.drawing) plus.Add(c.drawing->first, c.drawing->first == RecordType::DrawImage ? 1 : 0, c.drawing->second);
        plus.Into(builder);
        builder.Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}).Record(EMR_SELECTOBJECT, {1});
        builder.Record(EMR_RECTANGLE, {0, 0, 40, 40});  // the GDI records' drawing, in red
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings, c.emfPlus);
        auto filled = [&](COLORREF colour) {
            return std::any_of(canvas.paints.begin(), canvas.paints.end(), [&](const auto& p) {
                return p.fill && !p.fill->pattern && p.fill->color == colour;
            });
        };
        const bool gdi = filled(0x0000FF);
        EXPECT_EQ(gdi, std::string(c.drawn) == "gdi") << ::testing::PrintToString(canvas.calls);
        if (std::string(c.drawn) == "wmf") {
            EXPECT_TRUE(filled(0x007F00)) << ::testing::PrintToString(canvas.calls);
            for (const auto& p : canvas.paints) {
                double right = 0, bottom = 0;
                const std::vector<double>& xy = p.path.coordinates();
                for (std::size_t i = 0; i + 1 < xy.size(); i += 2) right = std::max(right, xy[i]), bottom = std::max(bottom, xy[i + 1]);
                EXPECT_NEAR(right, 40, 1);  // the box's 1440 units onto the 40 points
                EXPECT_NEAR(bottom, 40, 1);
            }
        }
        if (std::string(c.drawn) == "texture") {
            ASSERT_FALSE(canvas.paints.empty());
            ASSERT_TRUE(canvas.paints[0].fill && canvas.paints[0].fill->pattern);
            EXPECT_EQ(canvas.paints[0].fill->pattern->width, 3);
            EXPECT_EQ(canvas.paints[0].fill->pattern->height, 2);
        }
        if (std::string(c.drawn) == "shading") {
            EXPECT_EQ(canvas.shadings.size(), 1u);
        }
        EXPECT_EQ(warnings.count(WarningKind::EmfPlusFallback), c.fallbacks);
    }
}

// A DrawString record's data: black, no string format, the text in its layout box.
ByteWriter BlackString(const std::u16string& text, std::initializer_list<float> box) {
    ByteWriter w = Words({0xFF000000, 0xFFFFFFFF, std::uint32_t(text.size())});
    const ByteWriter rect = Floats(box);
    w.Bytes(rect.bytes().data(), rect.bytes().size());
    for (char16_t c : text) w.U16(c);
    return w;
}

// Text: DrawString in a box with its format, DrawDriverString at its glyph positions.
TEST(EmfPlusPictures, StringsReadBack) {
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Font, 6), ArialObject(12, 3));  // 12 points
    plus.Add(RecordType::DrawString, 6 | kSolidColor, BlackString(u"Hello", {100, 100, 200, 20}));
    ByteWriter driver = Words({0xFF0000FF, 1, 0, 3});  // characters, no matrix
    for (char16_t c : std::u16string(u"abc")) driver.U16(c);
    const ByteWriter positions = Floats({300, 400, 310, 400, 320, 400});
    driver.Bytes(positions.bytes().data(), positions.bytes().size());
    plus.Add(RecordType::DrawDriverString, 6 | kSolidColor, driver);
    // Words that do not fit the box's width go to the next line.
    plus.Add(RecordType::DrawString, 6 | kSolidColor, BlackString(u"Hello Hello", {100, 500, 40, 100}));
    plus.Into(builder);
    RecordingCanvas canvas;
    PlayOn(canvas, builder);
    EXPECT_EQ(canvas.Characters(), U"HelloabcHelloHello");
    ASSERT_EQ(canvas.glyphs.size(), 4u);
    EXPECT_NEAR(canvas.glyphs[2].glyphs[0].x, 100, 0.01);
    EXPECT_NEAR(canvas.glyphs[3].glyphs[0].x, 100, 0.01);  // the second word starts the second line
    EXPECT_GT(canvas.glyphs[3].glyphs[0].y, canvas.glyphs[2].glyphs[0].y + 10);
    EXPECT_NEAR(canvas.glyphs[0].size, 12, 0.01);
    EXPECT_NEAR(canvas.glyphs[0].glyphs[0].x, 100, 0.01);
    EXPECT_GT(canvas.glyphs[0].glyphs[0].y, 100);
    EXPECT_LT(canvas.glyphs[0].glyphs[0].y, 115);
    EXPECT_EQ(canvas.glyphs[1].color, COLORREF(0xFF0000));  // 0xFF0000FF: blue
    EXPECT_NEAR(canvas.glyphs[1].glyphs[2].x, 320, 0.01);
    EXPECT_NEAR(canvas.glyphs[1].glyphs[2].y, 400, 0.01);
}

// Glyphs take the em square through the transforms: a world scaled twice as much across
// as down (or a device of unequal resolutions) draws them twice as wide, not larger.
TEST(EmfPlusPictures, TextScaledOneWayIsWidened) {
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Font, 1), ArialObject(10, 2));  // 10 pixels
    plus.Add(RecordType::ScaleWorldTransform, 0, Floats({3, 1.5f}));
    plus.Add(RecordType::DrawString, 1 | kSolidColor, BlackString(u"Hi", {10, 10, 0, 0}));
    plus.Into(builder);
    RecordingCanvas canvas;
    PlayOn(canvas, builder);
    ASSERT_EQ(canvas.glyphs.size(), 1u);
    EXPECT_NEAR(canvas.glyphs[0].size, 15, 0.01);
    EXPECT_NEAR(canvas.glyphs[0].horizontalScale, 2, 0.001);
    EXPECT_NEAR(canvas.glyphs[0].glyphs[0].x, 30, 0.01);
}

// Images: pixels of a bitmap object drawn into the destination, cropped to the source
// rectangle; a clip by region.
TEST(EmfPlusPictures, ImagesAndRegionClips) {
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    // A 4 x 2 bitmap, 32-bit ARGB: the left half red, the right half half-transparent blue.
    ByteWriter image = Words({0xDBC01002, 1, 4, 2, 16, 0x0026200A, 0});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) image.U32(x < 2 ? 0xFFFF0000u : 0x800000FFu);
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 2), image);
    plus.Add(RecordType::DrawImage, 2, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 4, 2}), Floats({10, 20, 40, 20})}));
    plus.Add(RecordType::DrawImage, 2, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 2, 2}), Floats({100, 20, 40, 20})}));
    // Turned a quarter: its top-left corner at (300, 0), its top edge running down.
    plus.Add(RecordType::DrawImagePoints, 2, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 4, 2}), Words({3}),
                                       Floats({300, 0, 300, 40, 280, 0})}));
    // A source rectangle twice the image's width: the image fills the destination's left half.
    plus.Add(RecordType::DrawImage, 2, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 8, 2}), Floats({400, 20, 80, 20})}));
    // A clip by a region: everything less a rectangle.
    ByteWriter region = Words({0xDBC01002, 3, 4, 0x10000003, 0x10000000});
    const ByteWriter hole = Floats({0, 0, 50, 50});
    region.Bytes(hole.bytes().data(), hole.bytes().size());
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Region, 3), region);
    plus.Add(RecordType::SetClipRegion, 3, {});
    plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 10, 10})}));
    plus.Into(builder);
    RecordingCanvas canvas;
    WarningTally warnings;
    PlayOn(canvas, builder, &warnings);
    EXPECT_EQ(warnings.total(), 0u);
    ASSERT_EQ(canvas.images.size(), 4u);
    EXPECT_NEAR(canvas.images[0].box.x, 10, 0.01);
    EXPECT_NEAR(canvas.images[0].box.y, 20, 0.01);
    EXPECT_NEAR(canvas.images[0].box.width, 40, 0.01);
    EXPECT_EQ(canvas.images[0].width, 4);
    EXPECT_TRUE(canvas.images[0].alpha);
    EXPECT_EQ(canvas.images[1].width, 2);  // cropped to its red half
    EXPECT_FALSE(canvas.images[1].alpha);
    EXPECT_FALSE(canvas.images[1].box.turned);
    const ImageBox& turned = canvas.images[2].box;
    EXPECT_NEAR(turned.x, 280, 0.01);
    EXPECT_NEAR(turned.width, 20, 0.01);
    EXPECT_NEAR(turned.height, 40, 0.01);
    ASSERT_TRUE(turned.turned);
    double x, y;
    turned.turned->Apply(1, 0, x, y);  // the top-right corner
    EXPECT_NEAR(x, 300, 0.01);
    EXPECT_NEAR(y, 40, 0.01);
    EXPECT_NEAR(canvas.images[3].box.x, 400, 0.01);
    EXPECT_NEAR(canvas.images[3].box.width, 40, 0.01);
    EXPECT_EQ(canvas.images[3].width, 4);
    const auto clip = std::find_if(canvas.clips.begin(), canvas.clips.end(), [](const auto& c) { return c != nullptr; });
    ASSERT_NE(clip, canvas.clips.end());
    EXPECT_LT(BoxOf(**clip).left, -1000);  // everywhere, with a hole
}

// An EMF+ image object holding a metafile: (a picture of 100 x 50 points, a red square
// in its left half) drawn into a destination, its source rectangle filling it.
ByteWriter MetafileImage(std::vector<std::uint8_t> bytes, std::uint32_t type = 3) {
    ByteWriter w = Words({0xDBC01002, 2, type, std::uint32_t(bytes.size())});
    w.Bytes(bytes.data(), bytes.size());
    return w;
}
std::vector<std::uint8_t> SquarePicture() {
    EmfBuilder inner;
    inner.InPoints();
    inner.writer().SetFrame(RECTL{0, 0, 3528, 1764});  // 100 x 50 points
    inner.Handles(2);
    inner.Record(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}).Record(EMR_SELECTOBJECT, {1});
    inner.Record(EMR_SELECTOBJECT, {std::int32_t(0x80000008)});  // no outline
    inner.Record(EMR_RECTANGLE, {0, 0, 50, 50});
    return inner.Build();
}

TEST(EmfPlusPictures, EmbeddedMetafilesDrawInTheirPlace) {
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 4), MetafileImage(SquarePicture()));
    // Twice the size, at (200, 100); then its right half only, at (0, 300).
    plus.Add(RecordType::DrawImage, 4, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 100, 50}), Floats({200, 100, 200, 100})}));
    plus.Add(RecordType::DrawImage, 4, Join({Words({0xFFFFFFFF, 2}), Floats({25, 0, 75, 50}), Floats({0, 300, 75, 50})}));
    plus.Into(builder);
    RecordingCanvas canvas;
    WarningTally warnings;
    PlayOn(canvas, builder, &warnings);
    EXPECT_EQ(warnings.total(), 0u) << ::testing::PrintToString(warnings.Summary());
    ASSERT_EQ(canvas.paints.size(), 2u) << ::testing::PrintToString(canvas.calls);
    const Box first = BoxOf(canvas.paints[0].path);
    EXPECT_NEAR(first.left, 200, 2.1);
    EXPECT_NEAR(first.top, 100, 2.1);
    EXPECT_NEAR(first.right, 300, 2.1);
    EXPECT_NEAR(first.bottom, 200, 2.1);
    EXPECT_EQ(canvas.paints[0].fill->color, COLORREF(0x0000FF));
    const Box second = BoxOf(canvas.paints[1].path);
    EXPECT_NEAR(second.left, -25, 1.1);  // the square's left part lies outside the place
    EXPECT_NEAR(second.right, 25, 1.1);
    // Each is clipped to its place.
    std::vector<Box> places;
    for (const auto& clip : canvas.clips)
        if (clip) places.push_back(BoxOf(*clip));
    ASSERT_GE(places.size(), 2u);
    EXPECT_NEAR(places[0].left, 200, 0.01);
    EXPECT_NEAR(places[0].right, 400, 0.01);
    EXPECT_NEAR(places.back().left, 0, 0.01);
    EXPECT_NEAR(places.back().right, 75, 0.01);
    EXPECT_EQ(canvas.clips.back(), nullptr);  // and the picture ends unclipped
    // The picture's own clip (none) is back as soon as the first one is drawn.
    const auto secondPlace = std::find_if(canvas.clips.begin(), canvas.clips.end(),
                                          [](const auto& c) { return c && BoxOf(*c).right < 80; });
    EXPECT_NE(std::find(canvas.clips.begin(), secondPlace, nullptr), secondPlace);
}

// Pictures inside pictures: drawn four deep at most; past that, left out with a warning.
// A WMF is drawn as well as an EMF; bytes that are no metafile make the object unreadable.
TEST(EmfPlusPictures, NestedMetafilesAreBounded) {
    // Each picture: a square, and the picture before it in its right half.
    std::vector<std::uint8_t> picture = SquarePicture();
    for (int level = 0; level < 6; ++level) {
        EmfBuilder b;
        b.InPoints();
        b.writer().SetFrame(RECTL{0, 0, 3528, 1764});
        PlusRecords plus;
        plus.Header();
        plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFFFF0000, 1}), Floats({0, 0, 50, 50})}));
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 1), MetafileImage(picture));
        plus.Add(RecordType::DrawImage, 1, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 100, 50}), Floats({50, 0, 50, 25})}));
        plus.Into(b);
        picture = b.Build();
    }
    {
        const EnhMetaFilePtr deep = EnhMetaFile::FromBytes(picture);
        ASSERT_TRUE(deep);
        RecordingCanvas canvas;
        WarningTally warnings;
        FontChoice fonts(TestFontLibrary());
        PlayPicture(*deep, canvas, RenderContext{fonts, &warnings, {}});
        EXPECT_EQ(canvas.paints.size(), 5u);  // the page's picture and four inside it
        EXPECT_EQ(warnings.count(WarningKind::LimitReached), 1u);
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t type;
        std::size_t paints;
    } kinds[] = {
        {"a WMF", WmfBuilder().Record(0x0418, {0, 0, 10, 10}).Build(), 1, 1},  // an ellipse
        {"no metafile", {1, 2, 3, 4, 5, 6, 7, 8}, 3, 0},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        EmfBuilder builder;
        PlusRecords plus;
        plus.Header();
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 2), MetafileImage(k.bytes, k.type));
        plus.Add(RecordType::DrawImage, 2, Join({Words({0xFFFFFFFF, 2}), Floats({0, 0, 10, 10}), Floats({0, 0, 100, 100})}));
        plus.Into(builder);
        RecordingCanvas canvas;
        PlayOn(canvas, builder);
        ASSERT_EQ(canvas.paints.size(), k.paints);
        // The ellipse's outline (the default pen, a device pixel wide) stays a hairline
        // though the picture is drawn ten times its size.
        if (k.paints == 1) {
            ASSERT_TRUE(canvas.paints[0].stroke.has_value());
            EXPECT_TRUE(canvas.paints[0].stroke->hairline);
            EXPECT_LT(canvas.paints[0].stroke->width, 1.5);
            EXPECT_GT(BoxOf(canvas.paints[0].path).right, 90);
        }
    }
}

// Image attributes that clamp: where the source rectangle reaches past the image, the
// clamp colour; without them nothing is drawn there.
TEST(EmfPlusPictures, ClampedImagesShowTheClampColour) {
    for (const bool clamped : {true, false}) {
        SCOPED_TRACE(clamped ? "clamped" : "no attributes");
        EmfBuilder builder;
        PlusRecords plus;
        plus.Header();
        ByteWriter image = Words({0xDBC01002, 1, 2, 2, 8, 0x00022009, 0});
        for (int i = 0; i < 4; ++i) image.U32(0xFF00FF00u);
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Image, 1), image);
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::ImageAttributes, 2), Words({0xDBC01002, 0, 4, 0xFFFF0000, 0, 0}));
        plus.Add(RecordType::DrawImage, 1, Join({Words({clamped ? 2u : 0xFFFFFFFFu, 2}), Floats({0, 0, 4, 2}), Floats({0, 0, 40, 20})}));
        plus.Into(builder);
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings);
        EXPECT_EQ(warnings.total(), 0u);
        ASSERT_EQ(canvas.images.size(), 1u);
        EXPECT_NEAR(canvas.images[0].box.width, 20, 0.01);
        ASSERT_EQ(canvas.paints.size(), clamped ? 1u : 0u);
        if (!clamped) continue;
        const Box around = BoxOf(canvas.paints[0].path);
        EXPECT_NEAR(around.left, 20, 0.01);
        EXPECT_NEAR(around.right, 40, 0.01);
        EXPECT_EQ(canvas.paints[0].fill->color, COLORREF(0x0000FF));
    }
}

// Clips: a rectangle, intersected with another; reset.
TEST(EmfPlusPictures, ClipsCombine) {
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    plus.Add(RecordType::SetClipRect, 0 << 8, Floats({0, 0, 100, 100}));
    plus.Add(RecordType::SetClipRect, 1 << 8, Floats({50, 50, 100, 100}));
    plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 200, 200})}));
    plus.Add(RecordType::ResetClip, 0);
    plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1}), Floats({0, 0, 200, 200})}));
    plus.Into(builder);
    RecordingCanvas canvas;
    PlayOn(canvas, builder);
    // The clip the first fill is drawn with, then none for the second.
    const auto set = std::find_if(canvas.clips.begin(), canvas.clips.end(), [](const auto& c) { return c != nullptr; });
    ASSERT_NE(set, canvas.clips.end());
    const Box clip = BoxOf(**set);
    EXPECT_NEAR(clip.left, 50, 0.01);
    EXPECT_NEAR(clip.top, 50, 0.01);
    EXPECT_NEAR(clip.right, 100, 0.01);
    EXPECT_NEAR(clip.bottom, 100, 0.01);
    ASSERT_NE(set + 1, canvas.clips.end());
    EXPECT_EQ(*(set + 1), nullptr);
    EXPECT_EQ(canvas.paints.size(), 2u);
}

// Damaged and hostile EMF+ records: skipped with a warning, never read past their comment.
TEST(EmfPlusPictures, DamagedRecordsAreSkipped) {
    const struct {
        const char* name;
        std::function<void(PlusRecords&)> records;
    } cases[] = {
        {"more rectangles than the record holds",
         [](PlusRecords& p) { p.Add(RecordType::FillRects, kSolidColor, Join({Words({0xFF000000, 1000}), Floats({0, 0, 1, 1})})); }},
        {"a pen slot that holds no pen", [](PlusRecords& p) { p.Add(RecordType::DrawRects, 9, Join({Words({1}), Floats({0, 0, 1, 1})})); }},
        {"an object slot past the table",
         [](PlusRecords& p) { p.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 200), SolidBrush(0xFF000000)); }},
        {"a path with more points than bytes",
         [](PlusRecords& p) { p.Add(RecordType::Object, ObjectFlags(ObjectKind::Path, 1), Words({0xDBC01002, 0x7FFFFFFF, 0})); }},
        {"a continued object larger than allowed",
         [](PlusRecords& p) { p.Add(RecordType::Object, ObjectFlags(ObjectKind::Path, 1) | kContinued, Words({0xFFFFFFFF, 1, 2})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder builder;
        PlusRecords plus;
        plus.Header();
        c.records(plus);
        plus.Into(builder);
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings);
        EXPECT_TRUE(canvas.paints.empty());
        EXPECT_GE(warnings.total(), 1u);
    }
    // A record whose size runs past its comment ends the comment's records.
    EmfBuilder builder;
    ByteWriter comment = Words({4 + 12, kIdentifier, 0x00004001u, 0xFFFFFFF0u, 0});
    builder.Record(EMR_GDICOMMENT, comment);
    RecordingCanvas canvas;
    WarningTally warnings;
    PlayOn(canvas, builder, &warnings);
    EXPECT_GE(warnings.total(), 1u);
}

// A path gradient brush over the square (0, 0)-(100, 100), its centre at (50, 50): red in
// the centre, blue at the boundary, refined by the optional data given.
ByteWriter PathGradientBrush(std::uint32_t flags, const ByteWriter& optional, Argb centre = 0xFFFF0000,
                             Argb edge = 0xFF0000FF) {
    ByteWriter w = Words({0xDBC01002, 3, flags, 0, centre});
    const ByteWriter rest = Join({Floats({50, 50}), Words({1, edge, 4}), Floats({0, 0, 100, 0, 100, 100, 0, 100})});
    w.Bytes(rest.bytes().data(), rest.bytes().size());
    w.Bytes(optional.bytes().data(), optional.bytes().size());
    return w;
}

// Path gradients become meshes of triangles: rings from the boundary to the centre, the
// colours blended between; presets and blend factors add rings, focus scales fill the
// middle with the centre's colour. With transparency, the middle colour as constant alpha.
TEST(EmfPlusPictures, PathGradientsAreMeshes) {
    const struct {
        const char* name;
        ByteWriter brush;
        std::size_t triangles;
        COLORREF middle;  // the colour at the centre
    } cases[] = {
        {"centre to boundary", PathGradientBrush(0, {}), 4, 0x0000FF},
        {"three preset colours", PathGradientBrush(0x04, Join({Words({3}), Floats({0, 0.5f, 1}), Words({0xFF00FF00, 0xFFFFFFFF, 0xFF000000})})),
         12, 0x000000},
        {"blend factors", PathGradientBrush(0x08, Join({Words({2}), Floats({0, 1}), Floats({0, 0.5f})})), 4, 0x800080},
        {"focus scales", PathGradientBrush(0x40, Join({Words({2}), Floats({0.5f, 0.5f})})), 12, 0x0000FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder builder;
        PlusRecords plus;
        plus.Header();
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 1), c.brush);
        plus.Add(RecordType::FillRects, 0, Join({Words({1, 1}), Floats({0, 0, 100, 100})}));
        plus.Into(builder);
        RecordingCanvas canvas;
        WarningTally warnings;
        PlayOn(canvas, builder, &warnings);
        EXPECT_EQ(warnings.total(), 0u);
        ASSERT_EQ(canvas.shadings.size(), 1u);
        const Shading& s = canvas.shadings.front();
        EXPECT_EQ(s.kind, Shading::Kind::Mesh);
        EXPECT_EQ(s.mesh.size(), c.triangles * 3);
        for (const MeshVertex& v : s.mesh) {
            if (std::fabs(v.x - 50) < 0.01 && std::fabs(v.y - 50) < 0.01) {
                EXPECT_EQ(v.color, c.middle);
            }
            if (std::fabs(v.x) < 0.01 && std::fabs(v.y) < 0.01 && std::string(c.name) != "three preset colours") {
                EXPECT_EQ(v.color, COLORREF(0xFF0000));  // the boundary's blue
            }
        }
    }
    // A linear gradient through three preset colours, over a shape reaching past its
    // rectangle's right end, as its wrap mode says: clamped, the last colour goes on (two
    // strips and one of blue); tiled, the ramp starts again (four strips, to the end of the
    // second period at x = 200); tiled and flipped, it comes back (blue at 100, red at 200).
    {
        const struct {
            const char* name;
            std::uint32_t wrap;
            std::size_t vertices;
            COLORREF atEnd;  // the colour at the mesh's right end
        } wraps[] = {
            {"clamp", 4, 18, COLORREF(0xFF0000)},
            {"tile", 0, 24, COLORREF(0xFF0000)},
            {"tile flipped across", 1, 24, COLORREF(0x0000FF)},
        };
        for (const auto& w : wraps) {
            SCOPED_TRACE(w.name);
            ByteWriter linear = Words({0xDBC01002, 4, 0x04, w.wrap});
            const ByteWriter rest = Join({Floats({0, 0, 100, 10}), Words({0xFFFF0000, 0xFF0000FF, 0, 0}), Words({3}),
                                          Floats({0, 0.5f, 1}), Words({0xFFFF0000, 0xFF00FF00, 0xFF0000FF})});
            linear.Bytes(rest.bytes().data(), rest.bytes().size());
            EmfBuilder builder;
            PlusRecords plus;
            plus.Header();
            plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 2), linear);
            plus.Add(RecordType::FillRects, 0, Join({Words({2, 1}), Floats({0, 0, 150, 10})}));
            plus.Into(builder);
            RecordingCanvas canvas;
            PlayOn(canvas, builder);
            ASSERT_EQ(canvas.shadings.size(), 1u);
            const std::vector<MeshVertex>& mesh = canvas.shadings[0].mesh;
            ASSERT_EQ(mesh.size(), w.vertices);
            EXPECT_NEAR(mesh[1].x, 50, 0.01);
            EXPECT_EQ(mesh[1].color, COLORREF(0x00FF00));
            const MeshVertex& end = *std::max_element(mesh.begin(), mesh.end(), [](auto& a, auto& b) { return a.x < b.x; });
            EXPECT_NEAR(end.x, w.wrap == 4 ? 150 : 200, 0.01);
            EXPECT_EQ(end.color, w.atEnd);
        }
    }
    // Half-transparent colours: no shading, one fill of the middle colour.
    EmfBuilder builder;
    PlusRecords plus;
    plus.Header();
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 1), PathGradientBrush(0, {}, 0x80FF0000, 0x800000FF));
    plus.Add(RecordType::FillRects, 0, Join({Words({1, 1}), Floats({0, 0, 100, 100})}));
    plus.Into(builder);
    RecordingCanvas canvas;
    PlayOn(canvas, builder);
    EXPECT_TRUE(canvas.shadings.empty());
    ASSERT_EQ(canvas.paints.size(), 1u);
    EXPECT_EQ(canvas.paints[0].fill->alpha, 0x80);
}

// Compound pens: a double line is two bands along the line, filled in the pen's colour;
// one band the whole width is a plain stroke.
TEST(EmfPlusPictures, CompoundLinesAreBands) {
    const struct {
        const char* name;
        std::vector<float> edges;
        bool stroked;
        std::size_t figures;
        double top, bottom;
    } cases[] = {
        {"double", {0, 1.0f / 3, 2.0f / 3, 1}, false, 2, 45.5, 54.5},
        {"a middle band", {0.25f, 0.75f}, false, 1, 47.75, 52.25},
        {"the whole width", {0, 1}, true, 1, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter pen = Words({0xDBC01002, 0, 0x0400, 0});
        pen.F32(9);
        pen.U32(std::uint32_t(c.edges.size()));
        for (float e : c.edges) pen.F32(e);
        const ByteWriter brush = SolidBrush(0xFF0000FF);
        pen.Bytes(brush.bytes().data(), brush.bytes().size());
        EmfBuilder builder;
        PlusRecords plus;
        plus.Header();
        plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Pen, 1), pen);
        plus.Add(RecordType::DrawLines, 1, Join({Words({2}), Floats({0, 50, 100, 50})}));
        plus.Into(builder);
        RecordingCanvas canvas;
        PlayOn(canvas, builder);
        ASSERT_EQ(canvas.paints.size(), 1u);
        const RecordingCanvas::Paint& paint = canvas.paints[0];
        EXPECT_EQ(paint.stroke.has_value(), c.stroked);
        EXPECT_EQ(std::size_t(std::count(paint.path.ops().begin(), paint.path.ops().end(), PagePath::Op::Move)), c.figures);
        const Box box = BoxOf(paint.path);
        EXPECT_NEAR(box.top, c.top, 0.05);
        EXPECT_NEAR(box.bottom, c.bottom, 0.05);
        if (!c.stroked) {
            EXPECT_EQ(paint.fill->color, COLORREF(0xFF0000));
            EXPECT_NEAR(box.left, 0, 0.05);  // flat ends
            EXPECT_NEAR(box.right, 100, 0.05);
        }
    }
}

// On a PDF page: a half-transparent fill is constant alpha; a gradient a shading.
TEST(EmfPlusPictures, AlphaAndGradientsInThePdf) {
    TempDir dir;
    const std::string path = (dir.path() / "plus.pdf").string();
    EmfBuilder builder;
    builder.InPoints();
    PlusRecords plus;
    plus.Header();
    plus.Add(RecordType::FillRects, kSolidColor, Join({Words({0x80FF0000, 1}), Floats({10, 10, 100, 100})}));
    ByteWriter gradient = Words({0xDBC01002, 4, 0, 0});
    const ByteWriter rect = Floats({0, 0, 100, 10});
    gradient.Bytes(rect.bytes().data(), rect.bytes().size());
    for (std::uint32_t v : {0xFFFF0000u, 0xFF0000FFu, 0u, 0u}) gradient.U32(v);
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 5), gradient);
    plus.Add(RecordType::FillRects, 0, Join({Words({5, 1}), Floats({0, 200, 100, 10})}));
    // A path gradient, red in the middle, blue at the edges, at (200, 200).
    plus.Add(RecordType::Object, ObjectFlags(ObjectKind::Brush, 6), PathGradientBrush(0, {}));
    plus.Add(RecordType::TranslateWorldTransform, 0, Floats({200, 200}));
    plus.Add(RecordType::FillRects, 0, Join({Words({6, 1}), Floats({0, 0, 100, 100})}));
    plus.Into(builder);
    PlayAndClose(path, builder);
    // Rasterised at 72 dpi: red at the centre, blue near a corner.
    const Raster raster = RasterisePage(path, dir.path().string(), 72, true);
    ASSERT_GT(raster.width, 300);
    const unsigned char* centre = raster.At(250, 250);
    const unsigned char* corner = raster.At(203, 203);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[2], 60);
    EXPECT_LT(corner[0], 60);
    EXPECT_GT(corner[2], 200);
    const std::vector<std::string> ops = PageOperators(path, 0);
    EXPECT_GE(FindOperator(ops, "gs"), 0) << ::testing::PrintToString(ops);
    EXPECT_GE(FindOperator(ops, "scn"), 0) << ::testing::PrintToString(ops);  // the shading, as a pattern
    const std::string objects = RunCommand("qpdf --qdf --object-streams=disable " + Quote(path) + " -").output;
    EXPECT_NE(objects.find("/ca 0.50"), std::string::npos) << objects.substr(0, 3000);
    EXPECT_NE(objects.find("/ShadingType 4"), std::string::npos);
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(path)).status, 0);
}

}  // namespace
