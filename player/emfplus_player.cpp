#include "emfplus_player.h"

#include <algorithm>

#include "emfplus_lowering.h"
#include "resource_limits.h"

namespace vantrel {

using namespace emfplus;
using emfplus_lowering::EmfPlusLowering;

namespace {

// One record read into its structure and handed to the lowering; false when it does not
// fit (the read gave nothing, or the lowering found an object missing).
template <class Read, class Apply>
bool Lower(const std::optional<Read>& read, Apply&& apply) {
    if (!read) return false;
    using Result = decltype(apply(*read));
    if constexpr (std::is_void_v<Result>) {
        apply(*read);
        return true;
    } else {
        return apply(*read);
    }
}

// Records that change nothing a page shows (rendering hints, compositing quality, the
// multi-format brackets, comments) and the end of the picture.
bool NothingToDraw(RecordType type) {
    switch (type) {
        case RecordType::EndOfFile: case RecordType::Comment: case RecordType::Clear:
        case RecordType::SetRenderingOrigin: case RecordType::SetAntiAliasMode: case RecordType::SetTextRenderingHint:
        case RecordType::SetTextContrast: case RecordType::SetInterpolationMode: case RecordType::SetPixelOffsetMode:
        case RecordType::SetCompositingMode: case RecordType::SetCompositingQuality: case RecordType::MultiFormatStart:
        case RecordType::MultiFormatSection: case RecordType::MultiFormatEnd: case RecordType::SerializableObject:
        case RecordType::SetTSGraphics: case RecordType::SetTSClip:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct EmfPlusPlayer::Impl {
    Impl(Canvas& canvas, const RenderContext& context, const PictureMapping& mapping, PictureBudget& budget)
        : lowering(canvas, context, mapping, budget) {}

    EmfPlusLowering lowering;

    // Drawing records; false when one does not fit.
    bool Draw(const Record& record) {
        EmfPlusLowering& l = lowering;
        switch (record.kind()) {
            case RecordType::FillRects: return Lower(ReadFillRects(record), [&](auto& r) { return l.FillRects(r); });
            case RecordType::DrawRects: return Lower(ReadDrawRects(record), [&](auto& r) { return l.DrawRects(r); });
            case RecordType::FillPolygon: return Lower(ReadFillPolygon(record), [&](auto& r) { return l.FillPolygon(r); });
            case RecordType::DrawLines: case RecordType::DrawBeziers:
                return Lower(ReadDrawLines(record), [&](auto& r) { return l.DrawLines(r); });
            case RecordType::FillEllipse: case RecordType::FillPie:
                return Lower(ReadFillEllipse(record), [&](auto& r) { return l.FillEllipse(r); });
            case RecordType::DrawEllipse: case RecordType::DrawPie: case RecordType::DrawArc:
                return Lower(ReadDrawEllipse(record), [&](auto& r) { return l.DrawEllipse(r); });
            case RecordType::FillPath: return Lower(ReadFillPath(record), [&](auto& r) { return l.FillPath(r); });
            case RecordType::DrawPath: return Lower(ReadDrawPath(record), [&](auto& r) { return l.DrawPath(r); });
            case RecordType::FillClosedCurve:
                return Lower(ReadFillClosedCurve(record), [&](auto& r) { return l.FillClosedCurve(r); });
            case RecordType::DrawClosedCurve: case RecordType::DrawCurve:
                return Lower(ReadDrawCurve(record), [&](auto& r) { return l.DrawCurve(r); });
            case RecordType::FillRegion: return Lower(ReadFillRegion(record), [&](auto& r) { return l.FillRegion(r); });
            case RecordType::DrawImage: case RecordType::DrawImagePoints:
                return Lower(ReadDrawImage(record), [&](auto& r) { return l.DrawImage(r); });
            case RecordType::DrawString: return Lower(ReadDrawString(record), [&](auto& r) { return l.DrawString(r); });
            case RecordType::DrawDriverString:
                return Lower(ReadDrawDriverString(record), [&](auto& r) { return l.DrawDriverString(r); });
            default: return State(record);
        }
    }

    // Records of the state: objects, transforms, saved states and containers, clips.
    bool State(const Record& record) {
        EmfPlusLowering& l = lowering;
        switch (record.kind()) {
            case RecordType::Header: return Lower(ReadHeader(record), [&](auto& r) { l.Header(r); });
            case RecordType::GetDC: l.GetDC(); return true;
            case RecordType::Object: l.Object(record); return true;
            case RecordType::Save: case RecordType::BeginContainerNoParams:
                return Lower(ReadStateIndex(record), [&](std::uint32_t index) { l.Save(index); });
            case RecordType::Restore: case RecordType::EndContainer:
                return Lower(ReadStateIndex(record), [&](std::uint32_t index) { l.Restore(index); });
            case RecordType::BeginContainer:
                return Lower(ReadBeginContainer(record), [&](auto& r) { l.BeginContainer(r); });
            case RecordType::SetWorldTransform:
                return Lower(ReadWorldMatrix(record), [&](auto& r) { l.SetWorld(r.matrix); });
            case RecordType::MultiplyWorldTransform:
                return Lower(ReadWorldMatrix(record), [&](auto& r) { l.MultiplyWorld(r); });
            case RecordType::TranslateWorldTransform: case RecordType::ScaleWorldTransform:
            case RecordType::RotateWorldTransform:
                return Lower(ReadWorldStep(record), [&](auto& r) { l.StepWorld(r); });
            case RecordType::ResetWorldTransform: l.ResetWorld(); return true;
            case RecordType::SetPageTransform: return Lower(ReadPageTransform(record), [&](auto& r) { l.SetPageTransform(r); });
            case RecordType::ResetClip: l.ResetClip(); return true;
            case RecordType::SetClipRect: return Lower(ReadSetClip(record), [&](auto& r) { l.SetClipRect(r); });
            case RecordType::SetClipPath: return Lower(ReadSetClip(record), [&](auto& r) { return l.SetClipPath(r); });
            case RecordType::SetClipRegion: return Lower(ReadSetClip(record), [&](auto& r) { return l.SetClipRegion(r); });
            case RecordType::OffsetClip: return Lower(ReadOffsetClip(record), [&](auto& r) { l.OffsetClip(r); });
            default:
                // Records of kinds this player does not know: said once per picture.
                if (!NothingToDraw(record.kind())) l.Skipped();
                return true;
        }
    }
};

namespace {

// Whether a brush is drawn as GDI+ draws it: a gradient of opaque colours (shadings carry
// no transparency here); not a texture, whose tiles start where GDI+'s do not (measured on
// real pictures: their GDI records, GDI+'s own drawing of the tiles, come far closer).
bool BrushDrawn(const Brush& brush) {
    if (brush.kind == Brush::Kind::Texture) return false;
    auto opaque = [](Argb c) { return (c >> 24) == 0xFF; };
    if (brush.kind == Brush::Kind::LinearGradient)
        return opaque(brush.color) && opaque(brush.other) &&
               std::all_of(brush.presets.begin(), brush.presets.end(), [&](const auto& p) { return opaque(p.color); });
    if (brush.kind == Brush::Kind::PathGradient && brush.pathGradient) {
        const PathGradient& g = *brush.pathGradient;
        return opaque(g.centerColor) && std::all_of(g.surrounding.begin(), g.surrounding.end(), opaque) &&
               std::all_of(g.presets.begin(), g.presets.end(), [&](const auto& p) { return opaque(p.color); });
    }
    return true;
}

}  // namespace

bool EmfPlusPlayer::Probe::CanDraw(const EmfRecord& record) {
    const std::optional<CommentRecords> comment = ReadComment(record);
    if (!comment) return true;
    if (comment->damaged) return false;
    for (const Record& one : comment->records) {
        const std::uint16_t type = one.type;
        if ((type >= std::uint16_t(RecordType::Clear) && type <= std::uint16_t(RecordType::DrawString)) ||
            type == std::uint16_t(RecordType::DrawDriverString) || type == std::uint16_t(RecordType::StrokeFillPath))
            draws_ = true;
    }
    for (const Record& one : comment->records) {
        switch (one.kind()) {
            case RecordType::StrokeFillPath:
                return false;
            case RecordType::Object:
                // A gradient with transparency is drawn in one colour here, a texture's tiles
                // elsewhere: the GDI records, which hold GDI+'s own drawing of it, draw instead.
                // (A brush in pieces is a texture: only images make objects that large.)
                if (ObjectKind((one.flags >> 8) & 0x7F) == ObjectKind::Brush && (one.flags & kContinued) != 0)
                    return false;
                if (ObjectKind((one.flags >> 8) & 0x7F) == ObjectKind::Brush && (one.flags & kContinued) == 0) {
                    ByteReader r(one.data);
                    if (const std::optional<Brush> brush = ReadBrush(r); brush && !BrushDrawn(*brush)) return false;
                }
                // An image of a kind not drawn: the GDI records, which have it, draw instead.
                // A large one comes in pieces, the first led by the whole size: its header
                // is in the first piece (the pieces that follow are not looked at).
                if (ObjectKind((one.flags >> 8) & 0x7F) == ObjectKind::Image) {
                    const int slot = one.flags & 0xFF;
                    const bool piece = (one.flags & kContinued) != 0;
                    const bool later = slot == pieceOf_;  // a piece after the first, or the last
                    pieceOf_ = piece ? slot : -1;
                    if (later) break;
                    if (piece && one.data.size() < 4) return false;
                    ByteReader r(piece ? one.data.subspan(4) : one.data);
                    const std::optional<Image::Kind> kind = ReadImageKind(r, kMaxBitmapPixels);
                    // A piece may end inside the header's pixels: only a kind read counts.
                    if (kind == Image::Kind::Unsupported || (!kind && !piece)) return false;
                }
                break;
            default:
                if (one.type < std::uint16_t(RecordType::Header) || one.type > std::uint16_t(RecordType::SetTSClip))
                    return false;
        }
    }
    return true;
}

EmfPlusPlayer::EmfPlusPlayer(Canvas& canvas, const RenderContext& context, const PictureMapping& mapping,
                             PictureBudget& budget)
    : impl_(std::make_unique<Impl>(canvas, context, mapping, budget)) {}

EmfPlusPlayer::~EmfPlusPlayer() = default;

bool EmfPlusPlayer::Comment(const EmfRecord& record, std::int64_t offset) {
    const std::optional<CommentRecords> comment = ReadComment(record);
    if (!comment) return false;
    EmfPlusLowering& lowering = impl_->lowering;
    lowering.At(offset);
    if (comment->damaged) lowering.Warn(WarningKind::DamagedRecord);
    for (const Record& one : comment->records) {
        if (one.type < std::uint16_t(RecordType::Header) || one.type > std::uint16_t(RecordType::SetTSClip)) continue;
        // Any EMF+ record ends a GetDC section.
        lowering.EmfPlusRecord();
        if (!impl_->Draw(one)) lowering.Warn(WarningKind::DamagedRecord);
    }
    return true;
}

bool EmfPlusPlayer::active() const { return impl_->lowering.active(); }
bool EmfPlusPlayer::gdiDraws() const { return impl_->lowering.gdiDraws(); }
void EmfPlusPlayer::GdiDrew() { impl_->lowering.GdiDrew(); }

}  // namespace vantrel
