// Pens, brushes and fonts as the page uses them; saved states; figures painted with the
// selected pen and brush.
#include "lowering_state.h"

#include "dib_layout.h"
#include "emf_records.h"
#include "font_choice.h"
#include "resource_limits.h"
#include "unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantrel {

namespace {

constexpr int kWindingFill = 2;  // the DC's poly fill mode WINDING; ALTERNATE is 1

std::shared_ptr<SurfacePen> MakePen(const GdiObject& object) {
    const LOGPEN& logPen = object.pen;
    const UINT style = logPen.lopnStyle;
    if ((style & PS_STYLE_MASK) == PS_NULL) return nullptr;  // a null pen strokes nothing
    auto pen = std::make_shared<SurfacePen>();
    pen->color = logPen.lopnColor & 0xFFFFFF;
    pen->insideFrame = (style & PS_STYLE_MASK) == PS_INSIDEFRAME;
    if (object.type != OBJ_EXTPEN) {
        // Pens of CreatePen: wider than one pixel they are solid, with round caps and joins.
        pen->width = logPen.lopnWidth.x;
        const UINT dashes = style & PS_STYLE_MASK;
        pen->dashStyle = dashes <= 4 && pen->width <= 1 ? int(dashes) : 0;
        return pen;
    }
    pen->geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
    pen->width = pen->geometric ? logPen.lopnWidth.x : 0;
    pen->endCap = int(style & PS_ENDCAP_MASK);
    pen->join = int(style & PS_JOIN_MASK);
    const UINT dashes = style & PS_STYLE_MASK;
    if (dashes == PS_USERSTYLE) {
        pen->dashStyle = 5;
        pen->userStyle = object.penStyleEntries;
    } else if (dashes == PS_ALTERNATE) {
        pen->dashStyle = 6;
    } else if (dashes >= 1 && dashes <= 4) {
        pen->dashStyle = int(dashes);
    }
    return pen;
}

}  // namespace

GdiLowering::GdiLowering(Canvas& canvas, const RenderContext& context, PlaybackDc& dc, const PictureMapping& mapping,
                         PictureBudget& budget)
    : canvas_(canvas), context_(context), dc_(dc), mapping_(mapping), state_(std::make_unique<State>()), budget_(budget) {}

GdiLowering::~GdiLowering() = default;

void GdiLowering::Begin() {
    for (int type : {OBJ_PEN, OBJ_BRUSH, OBJ_FONT})
        if (HGDIOBJ object = GetCurrentObject(&dc_, type)) Select(object);
    MappingChanged();
}

void GdiLowering::MappingChanged() { mapping_.Update(dc_); }

void GdiLowering::SetCurrentPosition(const POINTL& point) { dc_.MoveTo(point.x, point.y); }

std::shared_ptr<SurfaceBrush> GdiLowering::MakeBrush(const GdiObject& object) const {
    const LOGBRUSH& b = object.brush;
    auto brush = std::make_shared<SurfaceBrush>();
    brush->source = b;
    brush->style = b.lbStyle;
    brush->color = b.lbColor & 0xFFFFFF;
    switch (b.lbStyle) {
        case BS_SOLID:
        case BS_HATCHED:
            return brush;
        case BS_PATTERN:
        case BS_PATTERN8X8:
        case BS_DIBPATTERN:
        case BS_DIBPATTERN8X8:
        case BS_DIBPATTERNPT: {
            // A pattern brush exists only when its bitmap can be read.
            const ByteReader packed(object.pattern.data(), object.pattern.size());
            const auto layout = ReadDibLayout(packed, object.patternUsage);
            if (!layout) return nullptr;
            const GdiObject* palette = dc_.selectedPalette();
            auto tile = DecodeDib(packed.Sub(0, layout->infoSize),
                                  packed.Sub(layout->infoSize, packed.size() - layout->infoSize), object.patternUsage,
                                  palette != nullptr ? &palette->palette : nullptr);
            if (!tile || !tile->encoded.empty()) return nullptr;
            brush->monochromePattern = object.monochromePattern;
            brush->tile = std::make_shared<const DibImage>(std::move(*tile));
            return brush;
        }
        case BS_NULL:
        default:
            return nullptr;
    }
}

void GdiLowering::Select(HGDIOBJ object) {
    State& s = *state_;
    switch (GetObjectType(object)) {
        case OBJ_PEN:
        case OBJ_EXTPEN:
            s.pen = MakePen(*object);
            break;
        case OBJ_BRUSH:
            s.brush = MakeBrush(*object);
            break;
        case OBJ_FONT: {
            const LOGFONTW& lf = object->font;
            std::u16string face;
            for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i] != 0; ++i) face.push_back(lf.lfFaceName[i]);
            auto font = std::make_shared<SurfaceFont>();
            font->face = &context_.fonts.Choose(Utf16ToUtf8(face), lf.lfWeight > 500, lf.lfItalic != 0);
            font->decorations = (lf.lfUnderline ? 1 : 0) | (lf.lfStrikeOut ? 2 : 0);
            s.font = std::move(font);
            break;
        }
        default:
            break;  // palettes, regions, bitmaps, colour spaces, free slots
    }
}

void GdiLowering::SaveDC(bool saved) {
    // The DC keeps the one stack of saved states (the record was played into it first); what
    // the lowering keeps goes with the state the DC saved.
    if (!saved) {
        // Refused as GDI refuses a save it cannot make.
        context_.Warn(WarningKind::StateRefused);
        return;
    }
    dc_.KeepWithNewestSave(std::make_shared<const State>(*state_));
}

void GdiLowering::RestoreDC() {
    // A restore of a state that was never saved changes nothing.
    const std::shared_ptr<const DcCompanion> companion = dc_.TakeRestored();
    const auto* saved = dynamic_cast<const State*>(companion.get());
    if (saved == nullptr) return;
    State& s = *state_;
    const bool clipChanged = s.clip != saved->clip || s.metaClip != saved->metaClip;
    s = *saved;
    MappingChanged();
    if (clipChanged) ClipChanged();
}

void GdiLowering::MovedTo() {
    if (state_->path) state_->path->StartFigure();
}

std::optional<StrokeStyle> GdiLowering::PenStroke() const {
    if (!state_->pen) return std::nullopt;
    const SurfacePen& pen = *state_->pen;
    StrokeStyle stroke;
    stroke.color = pen.color;
    // One device pixel is the unit of cosmetic pens and their dashes.
    const double pixel = mapping_.PenWidth(0) > 0 ? mapping_.PenWidth(0) : 0.75;
    const bool cosmetic = pen.width <= 0 || (!pen.geometric && pen.width <= 1);
    stroke.width = cosmetic ? pixel : mapping_.PenWidth(pen.width);
    stroke.hairline = cosmetic;
    const double unit = pen.geometric && !cosmetic ? stroke.width : pixel;
    // GDI's dash patterns: cosmetic pens count pixels, geometric ones their width.
    static const std::vector<double> kCosmetic[] = {{}, {18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
    static const std::vector<double> kGeometric[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    if (pen.dashStyle >= 1 && pen.dashStyle <= 4) {
        for (double d : (pen.geometric ? kGeometric : kCosmetic)[pen.dashStyle]) stroke.dashes.push_back(d * unit);
    } else if (pen.dashStyle == 5) {
        const double scale = pen.geometric ? mapping_.PenWidth(1) : pixel;
        double sum = 0;
        for (DWORD entry : pen.userStyle) {
            stroke.dashes.push_back(entry * scale);
            sum += entry;
        }
        if (sum <= 0 || stroke.dashes.size() > 16) stroke.dashes.clear();  // no pattern PDF can show
        if (stroke.dashes.size() % 2) stroke.dashes.insert(stroke.dashes.end(), stroke.dashes.begin(), stroke.dashes.end());
    } else if (pen.dashStyle == 6) {
        stroke.dashes = {pixel, pixel};
    }
    if (pen.geometric) {
        stroke.cap = pen.endCap == int(PS_ENDCAP_SQUARE) ? LineCap::Square
                     : pen.endCap == int(PS_ENDCAP_FLAT) ? LineCap::Butt
                                                         : LineCap::Round;
        stroke.join = pen.join == int(PS_JOIN_BEVEL) ? LineJoin::Bevel
                      : pen.join == int(PS_JOIN_MITER) ? LineJoin::Miter
                                                       : LineJoin::Round;
    } else if (!stroke.dashes.empty()) {
        stroke.cap = LineCap::Butt;  // dashes of thin pens end where they end
    }
    stroke.miterLimit = dc().miterLimit;
    stroke.alpha = OpacityByte(opacity_.stroke);
    return stroke;
}

std::optional<FillStyle> GdiLowering::BrushFill() const { return FillOf(state_->brush.get()); }

std::optional<FillStyle> GdiLowering::FillOf(const SurfaceBrush* selected) const {
    if (selected == nullptr) return std::nullopt;
    const SurfaceBrush& brush = *selected;
    FillStyle fill;
    fill.color = brush.color;
    fill.alpha = OpacityByte(opacity_.fill);
    if (brush.style == BS_SOLID) return fill;
    // Hatches and pattern tiles are in device pixels.
    const double pixel = mapping_.DevicePixel();
    if (pixel > 0 && std::isfinite(pixel)) fill.tileScale = std::clamp(pixel, 0.01, 100.0);
    if (brush.style == BS_HATCHED && brush.source.lbHatch <= 5) {
        fill.hatch = static_cast<int>(brush.source.lbHatch);
        fill.opaqueBackground = dc().bkMode != 1;  // TRANSPARENT leaves the gaps open
        fill.background = dc().bkColor & 0xFFFFFF;
        return fill;
    }
    if (brush.tile) {
        fill.pattern = brush.tile;
        if (brush.monochromePattern) {
            // 0 bits in the text colour, 1 bits in the background colour, as the DC has them now.
            const COLORREF text = dc().textColor & 0xFFFFFF, back = dc().bkColor & 0xFFFFFF;
            if (!brush.tinted || brush.tintedText != text || brush.tintedBackground != back) {
                auto tinted = std::make_shared<DibImage>(*brush.tile);
                for (std::size_t i = 0; 4 * i + 3 < tinted->rgba.size(); ++i) {
                    const bool set = tinted->rgba[4 * i] | tinted->rgba[4 * i + 1] | tinted->rgba[4 * i + 2];
                    const COLORREF c = set ? back : text;
                    tinted->rgba[4 * i] = BYTE(c & 0xFF);
                    tinted->rgba[4 * i + 1] = BYTE((c >> 8) & 0xFF);
                    tinted->rgba[4 * i + 2] = BYTE((c >> 16) & 0xFF);
                }
                brush.tinted = std::move(tinted);
                brush.tintedText = text;
                brush.tintedBackground = back;
            }
            fill.pattern = brush.tinted;
        }
        return fill;
    }
    return std::nullopt;
}

PagePath GdiLowering::PagePathOf(const SurfacePath& figures) const {
    return vantrel::PagePathOf(figures, mapping_.logicalToPage());
}

void GdiLowering::PaintFigures(const SurfacePath& figures, const std::optional<StrokeStyle>& pen,
                               const std::optional<FillStyle>& brush) {
    if (figures.points.empty() || (!pen && !brush)) return;
    // Filling closes every figure; ALTERNATE is even-odd, WINDING non-zero.
    canvas_.PaintPath(PagePathOf(figures), pen ? &*pen : nullptr, brush ? &*brush : nullptr,
                      figures.fillMode != kWindingFill);
}

SurfacePath GdiLowering::NewFigure() const {
    SurfacePath figure;
    figure.fillMode = dc().polyFillMode == kWindingFill ? kWindingFill : 1;
    return figure;
}

// A closed shape outside a path bracket is painted at once; inside one it joins the path.
void GdiLowering::AddShape(const SurfacePath& shape) {
    State& s = *state_;
    if (s.path) {
        s.path->points.insert(s.path->points.end(), shape.points.begin(), shape.points.end());
        s.path->StartFigure();
        return;
    }
    PaintFigures(shape, PenStroke(), BrushFill());
}

// An open figure outside a path bracket: stroked with the pen.
void GdiLowering::StrokeOpenFigure(const SurfacePath& figure) { PaintFigures(figure, PenStroke(), std::nullopt); }

}  // namespace vantrel
