// The record player: walks the records, plays into the DC what changes its state, and
// hands what draws to the GDI lowering, each record read as its named structure first.
#include "metafile_player.h"
#include "private_comments.h"

#include "emfplus_player.h"

#include "emf_drawing_records.h"
#include "enum_enh_metafile.h"
#include "gdi_lowering.h"
#include "resource_limits.h"
#include "text_encoding.h"
#include "font_choice.h"
#include "text_extents.h"

#include <new>
#include <span>

namespace vantrel {

namespace {

// Records that put something on the page (as opposed to state, objects and clipping).
bool IsDrawingRecord(DWORD type) {
    // Record counts these types for the result, and the default of RouteOf sends them to Lower. A
    // type added here therefore needs a case in Lower too: without one it is taken as intact and
    // nothing is drawn.
    switch (type) {
        case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_SETPIXELV: case EMR_ANGLEARC: case EMR_ELLIPSE:
        case EMR_RECTANGLE: case EMR_ROUNDRECT: case EMR_ARC: case EMR_CHORD: case EMR_PIE: case EMR_EXTFLOODFILL:
        case EMR_LINETO: case EMR_ARCTO: case EMR_POLYDRAW: case EMR_FILLPATH: case EMR_STROKEANDFILLPATH:
        case EMR_STROKEPATH: case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN:
        case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_PLGBLT: case EMR_SETDIBITSTODEVICE:
        case EMR_STRETCHDIBITS: case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_POLYBEZIER16: case EMR_POLYGON16:
        case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16: case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16: case EMR_POLYDRAW16: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
        case EMR_SMALLTEXTOUT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: case EMR_GRADIENTFILL:
            return true;
        default:
            return false;
    }
}

// How a record reaches the page.
enum class Route {
    PlayedOnly,        // into the DC, nothing more
    PlayedThenLowered, // into the DC first, then the lowering hears of it
    LoweredOnly,       // the lowering draws it; the DC keeps nothing of it
    Dropped,           // escapes and device records: neither
};

// Decides from the type alone. What the lists leave out falls to the default: drawing records are
// lowered, and the rest, such as object creation, colours, modes and unknown types, go to the DC
// only. Path and clip records are lowered without being played, so nothing in the DC reflects
// them.
Route RouteOf(DWORD type) {
    switch (type) {
        case EMR_HEADER: case EMR_SETWINDOWEXTEX: case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTEXTEX:
        case EMR_SETVIEWPORTORGEX: case EMR_SETMAPMODE: case EMR_SCALEVIEWPORTEXTEX: case EMR_SCALEWINDOWEXTEX:
        case EMR_SETWORLDTRANSFORM: case EMR_MODIFYWORLDTRANSFORM: case EMR_SAVEDC: case EMR_RESTOREDC:
        case EMR_SELECTOBJECT: case EMR_MOVETOEX:
            return Route::PlayedThenLowered;
        case EMR_DRAWESCAPE: case EMR_EXTESCAPE: case EMR_STARTDOC: case EMR_FORCEUFIMAPPING: case EMR_NAMEDESCAPE:
        case EMR_SETLAYOUT: case EMR_RESERVED_117:
            return Route::Dropped;
        case EMR_BEGINPATH: case EMR_ENDPATH: case EMR_CLOSEFIGURE: case EMR_FILLPATH: case EMR_STROKEANDFILLPATH:
        case EMR_STROKEPATH: case EMR_FLATTENPATH: case EMR_WIDENPATH: case EMR_SELECTCLIPPATH: case EMR_ABORTPATH:
        case EMR_SETMETARGN: case EMR_OFFSETCLIPRGN: case EMR_EXCLUDECLIPRECT: case EMR_INTERSECTCLIPRECT:
        case EMR_EXTSELECTCLIPRGN: case EMR_GDICOMMENT:
            return Route::LoweredOnly;
        default:
            return IsDrawingRecord(type) ? Route::LoweredOnly : Route::PlayedOnly;
    }
}

// Advances of the text measured with the font selected in the DC, in its logical units.
std::vector<INT> MeasuredAdvances(FontChoice& fonts, const PlaybackDc& dc, const std::u16string& text) {
    // The measuring call gives running widths, where entry i reaches to the end of character i,
    // and the differences are the advances: 5, 11, 18 become 5, 6, 7. An answer of the wrong size
    // is handled like a failed call, so the subtraction below stays inside the array.
    std::vector<INT> cumulative;
    const int n = static_cast<int>(text.size());
    std::vector<INT> advances(text.size(), 0);
    if (!GetTextExtentExPointW(fonts, dc, text.data(), n, cumulative) || cumulative.size() != text.size()) {
        // Measured prefix by prefix when the whole string cannot be.
        cumulative.assign(text.size(), 0);
        std::vector<INT> prefix;
        // The last width of a prefix of i characters belongs to character i - 1. This costs one
        // measuring call per character, and a prefix that cannot be measured leaves its entry at
        // 0.
        for (int i = 1; i <= n; ++i)
            if (GetTextExtentExPointW(fonts, dc, text.data(), i, prefix) && !prefix.empty()) cumulative[i - 1] = prefix.back();
    }
    // Character 0 has nothing before it, so it takes its running width unchanged. For an empty
    // text neither statement runs and the result is empty.
    for (int i = n - 1; i >= 1; --i) advances[i] = cumulative[i] - cumulative[i - 1];
    if (n > 0) advances[0] = cumulative[0];
    return advances;
}

class MetafilePlayer {
public:
    // The picture, canvas, context and budget are held by reference and must outlive the player.
    // The budget may already be partly used by surrounding pictures.
    MetafilePlayer(const EnhMetaFile& picture, Canvas& canvas, const RenderContext& context, PictureBudget& budget)
        : picture_(picture),
          canvas_(canvas),
          context_(context),
          budget_(budget),
          deviceMapping_(picture.header().rclFrame, picture.header().rclBounds, picture.header().szlDevice,
                         picture.header().szlMillimeters),
          lowering_(canvas, context, dc_, deviceMapping_, budget),
          emfPlus_(canvas, context, deviceMapping_, budget) {}

    PlayResult Play() {
        const std::uint64_t paintedBefore = canvas_.paintCount();
        // A dual picture is drawn from its EMF+ records when all of them can be; else from
        // its GDI records, as readers of GDI alone draw it.
        const EmfPlusKind plus = DetectEmfPlus(&picture_);
        if (plus != EmfPlusKind::None) {
            const EmfPlusLook look = LookAtEmfPlus();
            // A picture whose EMF+ records draw nothing while its GDI records draw (an EMF+
            // header as a placeholder before a whole GDI drawing) is its GDI records, whatever
            // its header says.
            const bool placeholder = !look.emfPlusDraws && look.gdiDraws;
            playEmfPlus_ = !placeholder && (plus == EmfPlusKind::EmfPlusOnly ||
                                            (context_.emfPlus && look.drawable));
            if (plus == EmfPlusKind::EmfPlusDual && !placeholder && context_.emfPlus && !look.drawable)
                context_.Warn(WarningKind::EmfPlusFallback);
        }
        result_.complete = EnumEnhMetaFile(&dc_, &picture_, &MetafilePlayer::OnRecord, this, nullptr) != 0;
        lowering_.EndActualTexts();  // a span the picture left open ends with it
        lowering_.EndMarkedSpans();
        result_.painted = canvas_.paintCount() - paintedBefore;
        return result_;
    }

private:
    // Bridges the plain function pointer the enumeration takes to the member function: self is the
    // player given in Play, and 0 ends the walk.
    static int OnRecord(HDC, HANDLETABLE* table, const EmfRecord* record, int handles, void* self) {
        return static_cast<MetafilePlayer*>(self)->Record(*table, *record, UINT(handles)) ? 1 : 0;
    }

    // What the picture's EMF+ records hold: whether they can all be drawn, whether any of
    // them draws, and whether any GDI record (outside the comments) does.
    struct EmfPlusLook {
        bool drawable = true, emfPlusDraws = false, gdiDraws = false;
    };
    EmfPlusLook LookAtEmfPlus() const {
        struct Look {
            EmfPlusPlayer::Probe probe;
            EmfPlusLook seen;
        } look;
        PlaybackDc dc;
        auto walk = [](HDC, HANDLETABLE*, const EmfRecord* record, int, void* out) {
            Look& l = *static_cast<Look*>(out);
            if (record->iType != EMR_GDICOMMENT) {
                l.seen.gdiDraws = l.seen.gdiDraws || IsDrawingRecord(record->iType);
            } else if (!l.probe.CanDraw(*record)) {
                l.seen.drawable = false;
            }
            return 1;
        };
        EnumEnhMetaFile(&dc, &picture_, walk, &look, nullptr);
        look.seen.emfPlusDraws = look.probe.draws();
        return look.seen;
    }

    // One record; false stops the picture.
    bool Record(HANDLETABLE& table, const EmfRecord& record, UINT handles) {
        table_ = &table;
        handles_ = handles;
        at_ = OffsetOf(record);
        result_.endOffset = at_ >= 0 ? at_ + std::int64_t(record.nSize) : -1;
        if (IsDrawingRecord(record.iType)) ++result_.drawingRecords;
        if (!budget_.TakeRecord()) return Stop();
        if (playEmfPlus_) {
            if (record.iType == EMR_GDICOMMENT && emfPlus_.Comment(record, at_)) return true;
            // Drawn by EMF+: GDI records only between GetDC and the next EMF+ record.
            if (emfPlus_.active() && record.iType != EMR_HEADER && record.iType != EMR_EOF &&
                record.iType != EMR_GDICOMMENT) {
                if (!emfPlus_.gdiDraws()) return true;
                emfPlus_.GdiDrew();
            }
        }
        const Route route = RouteOf(record.iType);
        bool played = false;
        if (route == Route::PlayedOnly || route == Route::PlayedThenLowered) played = dc_.Play(table, record, handles);
        bool intact = true;
        if (route == Route::PlayedThenLowered) intact = LowerState(table, record, handles, played);
        if (route == Route::LoweredOnly) intact = Lower(record);
        if (!intact) context_.Warn(WarningKind::DamagedRecord, OffsetOf(record));
        if (lowering_.limitReached()) return Stop();
        return true;
    }

    // Where the record starts in the picture's bytes.
    std::int64_t OffsetOf(const EmfRecord& record) const {
        const std::uint8_t* at = record.bytes.data();
        const std::uint8_t* start = picture_.bytes().data();
        // The end itself is outside, so a result of 0 or more points at a real byte of the
        // picture.
        if (at < start || at >= start + picture_.bytes().size()) return -1;
        return at - start;
    }

    // Returns false in every case, so that Record can pass it straight on as its own answer and
    // end the walk.
    bool Stop() {
        result_.stoppedAtLimit = true;
        context_.Warn(WarningKind::LimitReached, at_);
        return false;
    }

    // Records the DC took in (played: it did) that the lowering must hear of; false when damaged.
    bool LowerState(HANDLETABLE& table, const EmfRecord& record, UINT handles, bool played) {
        switch (record.iType) {
            case EMR_HEADER:
                lowering_.Begin();
                return true;
            case EMR_SAVEDC:
                lowering_.SaveDC(played);
                return true;
            case EMR_RESTOREDC:
                lowering_.RestoreDC();
                return emr::ReadValue(record).has_value();
            case EMR_SELECTOBJECT: {
                const auto index = emr::ReadValue(record);
                if (index) lowering_.Select(ObjectAt(table, *index, handles, true));
                return index.has_value();
            }
            case EMR_MOVETOEX:
                lowering_.MovedTo();
                return emr::ReadPoint(record).has_value();
            default:  // the mapping records
                lowering_.MappingChanged();
                return true;
        }
    }

    // The object a record names: a slot of the table, or a stock object.
    static HGDIOBJ ObjectAt(const HANDLETABLE& table, DWORD index, UINT handles, bool stockAllowed) {
        // The high bit marks a stock object and the remaining bits are its number: 0x80000005 asks
        // for stock object 5, the null brush.
        if (index & ENHMETA_STOCK_OBJECT)
            return stockAllowed ? GetStockObject(static_cast<int>(index & ~ENHMETA_STOCK_OBJECT)) : nullptr;
        // Slot 0 of the table stands for the metafile itself and is never an object to draw with.
        // The index is held against both the handle count of the walk and the real size of the
        // table. The pointer returned is borrowed from its slot.
        if (index == 0 || index >= handles || index >= table.objectHandle.size()) return nullptr;
        return table.objectHandle[index].get();
    }

    // The records the lowering draws or clips with; false when damaged.
    bool Lower(const EmfRecord& record) {
        const DWORD type = record.iType;
        const bool compact = type >= EMR_POLYBEZIER16 && type <= EMR_POLYDRAW16;
        switch (type) {
            case EMR_POLYBEZIER: case EMR_POLYBEZIER16:
            case EMR_POLYGON: case EMR_POLYGON16:
            case EMR_POLYLINE: case EMR_POLYLINE16:
            case EMR_POLYBEZIERTO: case EMR_POLYBEZIERTO16:
            case EMR_POLYLINETO: case EMR_POLYLINETO16: {
                const auto poly = emr::ReadPoly(record, compact);
                if (!poly) return false;
                if (type == EMR_POLYBEZIER || type == EMR_POLYBEZIER16) lowering_.PolyBezier(poly->points);
                if (type == EMR_POLYGON || type == EMR_POLYGON16) lowering_.Polygon(poly->points);
                if (type == EMR_POLYLINE || type == EMR_POLYLINE16) lowering_.Polyline(poly->points);
                if (type == EMR_POLYBEZIERTO || type == EMR_POLYBEZIERTO16) lowering_.PolyBezierTo(poly->points);
                if (type == EMR_POLYLINETO || type == EMR_POLYLINETO16) lowering_.PolylineTo(poly->points);
                return true;
            }
            case EMR_POLYPOLYLINE: case EMR_POLYPOLYLINE16:
            case EMR_POLYPOLYGON: case EMR_POLYPOLYGON16: {
                const auto poly = emr::ReadPolyPoly(record, compact);
                if (!poly) return false;
                if (type == EMR_POLYPOLYLINE || type == EMR_POLYPOLYLINE16)
                    lowering_.PolyPolyline(poly->points, poly->counts);
                else
                    lowering_.PolyPolygon(poly->points, poly->counts);
                return true;
            }
            case EMR_POLYDRAW: case EMR_POLYDRAW16: {
                const auto draw = emr::ReadPolyDraw(record, compact);
                if (draw) lowering_.PolyDraw(draw->points, draw->types);
                return draw.has_value();
            }
            case EMR_LINETO: {
                const auto point = emr::ReadPoint(record);
                if (point) lowering_.PolylineTo({*point});
                return point.has_value();
            }
            case EMR_SETPIXELV: {
                const auto pixel = emr::ReadSetPixel(record);
                if (pixel) lowering_.SetPixel(pixel->point, pixel->color);
                return pixel.has_value();
            }
            case EMR_ANGLEARC: {
                const auto arc = emr::ReadAngleArc(record);
                if (arc) lowering_.AngleArc(arc->centre, arc->radius, arc->startAngle, arc->sweepAngle);
                return arc.has_value();
            }
            case EMR_ELLIPSE: case EMR_RECTANGLE: case EMR_INTERSECTCLIPRECT: case EMR_EXCLUDECLIPRECT: {
                const auto box = emr::ReadBox(record);
                if (!box) return false;
                if (type == EMR_ELLIPSE) lowering_.Ellipse(*box);
                if (type == EMR_RECTANGLE) lowering_.Rectangle(*box);
                if (type == EMR_INTERSECTCLIPRECT) lowering_.IntersectClipRect(*box);
                if (type == EMR_EXCLUDECLIPRECT) lowering_.ExcludeClipRect(*box);
                return true;
            }
            case EMR_ROUNDRECT: {
                const auto r = emr::ReadRoundRect(record);
                if (r) lowering_.RoundRect(r->box, r->corner);
                return r.has_value();
            }
            case EMR_ARC: case EMR_ARCTO: case EMR_CHORD: case EMR_PIE: {
                const auto arc = emr::ReadArc(record);
                if (!arc) return false;
                if (type == EMR_ARC) lowering_.Arc(arc->box, arc->start, arc->end);
                if (type == EMR_ARCTO) lowering_.ArcTo(arc->box, arc->start, arc->end);
                if (type == EMR_CHORD) lowering_.Chord(arc->box, arc->start, arc->end);
                if (type == EMR_PIE) lowering_.Pie(arc->box, arc->start, arc->end);
                return true;
            }
            case EMR_EXTFLOODFILL:
                // A flood fill needs the pixels of what was drawn before: a page has none.
                return true;
            case EMR_GRADIENTFILL: {
                const auto fill = emr::ReadGradientFill(record);
                if (fill) lowering_.GradientFill(*fill);
                return fill.has_value();
            }
            case EMR_BEGINPATH: lowering_.BeginPath(); return true;
            case EMR_ENDPATH: lowering_.EndPath(); return true;
            case EMR_CLOSEFIGURE: lowering_.CloseFigure(); return true;
            case EMR_FILLPATH: lowering_.FillPath(); return true;
            case EMR_STROKEANDFILLPATH: lowering_.StrokeAndFillPath(); return true;
            case EMR_STROKEPATH: lowering_.StrokePath(); return true;
            case EMR_FLATTENPATH: lowering_.FlattenPath(); return true;
            case EMR_WIDENPATH: lowering_.WidenPath(); return true;
            case EMR_ABORTPATH: lowering_.AbortPath(); return true;
            case EMR_SETMETARGN: lowering_.SetMetaRgn(); return true;
            case EMR_SELECTCLIPPATH: {
                const auto mode = emr::ReadValue(record);
                if (mode) lowering_.SelectClipPath(static_cast<INT>(*mode));
                return mode.has_value();
            }
            case EMR_OFFSETCLIPRGN: {
                const auto offset = emr::ReadPoint(record);
                if (offset) lowering_.OffsetClipRgn(*offset);
                return offset.has_value();
            }
            case EMR_EXTSELECTCLIPRGN: {
                const auto select = emr::ReadSelectClipRegion(record);
                if (select) lowering_.SelectClipRegion(select->region ? &*select->region : nullptr, select->mode);
                return select.has_value();
            }
            case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN:
                return LowerRegion(record);
            case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_PLGBLT: case EMR_SETDIBITSTODEVICE:
            case EMR_STRETCHDIBITS: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
                return LowerBlit(record);
            case EMR_GDICOMMENT:
                // Comments of other programs mean nothing here; ours carry what GDI cannot say (a
                // soft mask, opacity, a font program the picture's text is drawn with, ...).
                if (auto mask = vntr::ReadSoftMask(record)) {
                    lowering_.SetSoftMask(std::move(*mask));
                } else if (auto colours = vntr::ReadFlateColours(record)) {
                    lowering_.SetFlateColours(std::move(*colours));
                } else if (auto opacity = vntr::ReadOpacity(record)) {
                    lowering_.SetOpacity(*opacity);
                } else if (auto span = vntr::ReadActualText(record)) {
                    lowering_.ActualText(*span);
                } else if (auto marked = vntr::ReadMarkedSpan(record)) {
                    lowering_.MarkedSpan(*marked);
                } else if (auto program = vntr::ReadFontProgram(record)) {
                    if (!lowering_.AddFontProgram(std::move(*program)))
                        context_.Warn(WarningKind::FontReplaced, OffsetOf(record));
                }
                return true;
            case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
            case EMR_SMALLTEXTOUT:
                return LowerText(record);
            default:
                return true;
        }
    }

    // A brush a region record names (never a stock object).
    HGDIOBJ BrushAt(DWORD index) const { return ObjectAt(*table_, index, handles_, false); }

    // Relies on Record having stored the table and handle count for BrushAt. Only filling and
    // framing look up a brush from the record; inverting and painting pass the region alone.
    bool LowerRegion(const EmfRecord& record) {
        const auto paint = emr::ReadRegionPaint(record);
        if (!paint) return false;
        switch (record.iType) {
            case EMR_FILLRGN:
                lowering_.FillRgn(BrushAt(paint->brushIndex), paint->region);
                break;
            case EMR_FRAMERGN:
                lowering_.FrameRgn(BrushAt(paint->brushIndex), paint->stroke, paint->region);
                break;
            case EMR_INVERTRGN:
                lowering_.InvertRgn(paint->region);
                break;
            // Only EMR_PAINTRGN can arrive here, as Lower sends no more than the four region
            // types.
            default:
                lowering_.PaintRgn(paint->region);
                break;
        }
        return true;
    }

    bool LowerBlit(const EmfRecord& record) {
        const auto blit = emr::ReadBlit(record);
        if (!blit) return false;
        const DWORD type = record.iType;
        if (!blit->bitmap) {
            // No bitmap: BITBLT, STRETCHBLT, MASKBLT and the DIB records fill with the brush;
            // the others draw nothing.
            if (type != EMR_PLGBLT && type != EMR_ALPHABLEND && type != EMR_TRANSPARENTBLT)
                lowering_.PatBlt(blit->destination, type == EMR_SETDIBITSTODEVICE ? SRCCOPY : blit->operation);
            // A blit without a bitmap is a valid record, so it counts as intact even where nothing
            // is drawn.
            return true;
        }
        const emr::Bitmap& bitmap = *blit->bitmap;
        switch (type) {
            case EMR_MASKBLT:
                // The mask is optional and is passed as null when absent. The pointer leads into
                // the local blit, so it must not be kept after the call.
                lowering_.MaskBlt(blit->destination, bitmap, blit->operation, blit->maskOrigin,
                                  blit->mask ? &*blit->mask : nullptr);
                break;
            case EMR_PLGBLT:
                lowering_.PlgBlt(blit->destination, bitmap, blit->maskOrigin, blit->mask ? &*blit->mask : nullptr);
                break;
            case EMR_ALPHABLEND:
                lowering_.AlphaBlend(blit->destination, bitmap, blit->operation);
                break;
            case EMR_TRANSPARENTBLT:
                lowering_.TransparentBlt(blit->destination, bitmap, blit->operation);
                break;
            default:
                // Takes EMR_BITBLT and EMR_STRETCHBLT as well as both DIB records: a copy at
                // original size is handled as a stretch.
                lowering_.StretchBlt(blit->destination, bitmap, blit->operation);
                break;
        }
        return true;
    }

    bool LowerText(const EmfRecord& record) {
        const auto out = emr::ReadTextOut(record);
        if (!out) return false;
        // The poly text records can hold several strings, each with its own reference point,
        // options and rectangle, so each is lowered by a call of its own.
        for (const emr::Text& text : out->texts) {
            // Besides having nothing to draw, an empty string would leave characters.back() below
            // without a character to read.
            if (text.length() == 0) continue;
            // 8-bit strings are in the character set of the selected font (the ANSI code
            // page for the usual ANSI and default sets); one character per byte.
            std::u16string characters = text.characters;
            if (!text.wide) {
                // The DC follows the selections, so this is the font in force at this record. With
                // none selected the bytes are read as ANSI.
                HGDIOBJ font = dc_.selectedFont();
                const BYTE charset = font != nullptr ? font->font.lfCharSet : ANSI_CHARSET;
                characters = DecodeCharsetText(std::span<const std::uint8_t>(text.bytes), charset).text;
                // Keeps characters and advances in step, one entry per byte. If 4 bytes of a
                // double-byte set decode to 2 characters, two U+0000 are appended; a longer result
                // is cut.
                characters.resize(text.bytes.size(), u'\0');
            }
            std::vector<INT> advances = text.advances;
            // Advances in the record are used as they are, except a final 0, which is replaced by
            // the measured width of the last character alone: 7, 6, 0 becomes 7, 6, 8 if that
            // character measures 8. Zeros before the last stay.
            if (advances.empty()) {
                advances = MeasuredAdvances(context_.fonts, dc_, characters);
            } else if (advances.back() == 0) {
                const auto last = MeasuredAdvances(context_.fonts, dc_, std::u16string(1, characters.back()));
                advances.back() = last.empty() ? 0 : last[0];
            }
            // The string is moved away here, so it must not be used after this call.
            lowering_.ExtTextOut(text.reference, text.options, text.rectangle, std::move(characters), advances);
        }
        return true;
    }

    const EnhMetaFile& picture_;
    Canvas& canvas_;
    const RenderContext& context_;
    PictureBudget& budget_;
    PlaybackDc dc_;
    // Device pixels to the page. The lowering takes a copy that follows the DC's mapping;
    // EMF+ draws in device pixels through this one.
    PictureMapping deviceMapping_;
    // The order of declaration matters: dc_ and deviceMapping_ are handed to these two in the
    // constructor and so must be declared, and thereby built, before them.
    GdiLowering lowering_;
    EmfPlusPlayer emfPlus_;
    bool playEmfPlus_ = false;
    PlayResult result_;
    std::int64_t at_ = -1;  // the record being played
    const HANDLETABLE* table_ = nullptr;  // the walk's, while it lasts
    // The handle count that goes with table_; the two are only meaningful together.
    UINT handles_ = 0;
};

}  // namespace

// For a picture that stands alone: it starts with a fresh budget that ends with the call.
PlayResult PlayPicture(const EnhMetaFile& picture, Canvas& canvas, const RenderContext& context) {
    PictureBudget budget;
    return PlayPicture(picture, canvas, context, budget);
}

PlayResult PlayPicture(const EnhMetaFile& picture, Canvas& canvas, const RenderContext& context, PictureBudget& budget) {
    PlayResult result;
    try {
        MetafilePlayer player(picture, canvas, context, budget);
        // If memory runs out inside Play this assignment does not happen, so result keeps its
        // defaults: counts of 0 and an end offset of -1.
        result = player.Play();
    } catch (const std::bad_alloc&) {
        // Out of memory on this picture: it is cut here; whoever plays the next goes on.
        result.complete = false;
        result.stoppedAtLimit = true;
        context.Warn(WarningKind::LimitReached);
    }
    // The picture's clip ends with it: what is drawn after it is not clipped.
    canvas.SetClip(nullptr);
    // A stop at a limit has already given its own warning, so this one is left for a walk that
    // broke off by itself.
    if (!result.complete && !result.stoppedAtLimit) context.Warn(WarningKind::DamagedPicture, result.endOffset);
    return result;
}

}  // namespace vantrel
