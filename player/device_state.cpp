// Device state: record tracking and the clip bracket, playback start, object selection,
// saved states and the state setters.
#include "pdf_render_device.h"

#include "dib_layout.h"
#include "pdf_page_writer.h"
#include "resource_limits.h"
#include "unicode.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr UINT PS_NULL = 5;
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HATCHED = 2;
constexpr UINT BS_PATTERN = 3;
constexpr UINT BS_DIBPATTERN = 5;
constexpr UINT BS_DIBPATTERNPT = 6;
constexpr UINT BS_PATTERN8X8 = 7;
constexpr UINT BS_DIBPATTERN8X8 = 8;

}  // namespace

void PdfRenderDevice::Attach(PdfPageWriter* writer, double outputScale, const RenderOptions& options) {
    state_.pageWriter = writer;
    state_.pdfOutput = writer != nullptr;
    state_.outputScale = outputScale;
    state_.renderOptions = options;
}

PageMapping& PdfRenderDevice::mapping() {
    if (!mapping_ && state_.pageWriter != nullptr) mapping_ = std::make_unique<RegionPageMapping>(*state_.pageWriter, *this);
    return *mapping_;
}

void PdfRenderDevice::BeginRecord(int recordType) {
    if (recordType == state_.currentRecordType) return;
    state_.previousRecordType = state_.currentRecordType;
    state_.currentRecordType = recordType;
}

BOOL PdfRenderDevice::BeginPlayback(HDC targetDc, HDC stateDc) {
    // The DC the records are played into is the graphics state from here on.
    if (stateDc != nullptr) state_.stateDc = stateDc;
    state_.hasSurface = false;
    state_.monochrome = false;
    state_.clip.reset();
    state_.metaClip.reset();
    if (!CreateGraphics(targetDc)) return 0;
    if (HGDIOBJ pen = GetCurrentObject(state_.stateDc, OBJ_PEN)) SelectPen(pen);
    if (HGDIOBJ brush = GetCurrentObject(state_.stateDc, OBJ_BRUSH)) SelectBrush(brush);
    if (HGDIOBJ font = GetCurrentObject(state_.stateDc, OBJ_FONT)) SelectFont(font);
    if (state_.pageWriter != nullptr) mapping().OnMappingChanged();
    return 1;
}

void PdfRenderDevice::EndPlayback() {}

BOOL PdfRenderDevice::CreateGraphics(HDC targetDc) {
    // There is no reference surface: the page is the only one drawn on.
    state_.hasSurface = targetDc != nullptr;
    return state_.hasSurface ? 1 : 0;
}

void PdfRenderDevice::SelectPen(HPEN pen) {
    state_.pen.reset();
    if (GetObjectType(pen) != OBJ_PEN && GetObjectType(pen) != OBJ_EXTPEN) return;
    if (GetObjectType(pen) == OBJ_EXTPEN) {
        SelectExtPen(pen);
        return;
    }
    const LOGPEN& logPen = pen->pen;
    state_.penColor = MapColor(logPen.lopnColor);
    state_.penWidth = logPen.lopnWidth.x;
    if (state_.pageWriter != nullptr) {
        state_.pageWriter->SetPenColor(&state_.penColor);
        state_.pageWriter->SetLineWidth(mapping().PenWidth(state_.penWidth));
    }
    if ((logPen.lopnStyle & 0xF) == PS_NULL) return;  // a null pen strokes nothing
    auto surfacePen = std::make_shared<SurfacePen>();
    surfacePen->width = logPen.lopnWidth.x;
    surfacePen->color = state_.penColor;
    // Pens of CreatePen: wider than one pixel they are solid, with round caps and joins.
    const UINT style = logPen.lopnStyle & 0xF;
    surfacePen->dashStyle = style <= 4 && surfacePen->width <= 1 ? int(style) : 0;
    surfacePen->insideFrame = style == 6;
    state_.pen = std::move(surfacePen);
}

void PdfRenderDevice::SelectExtPen(HPEN pen) {
    state_.pen.reset();
    if (GetObjectType(pen) != OBJ_EXTPEN && GetObjectType(pen) != OBJ_PEN) return;
    const UINT style = pen->pen.lopnStyle;
    const bool geometric = (style & 0xF0000) == 0x10000;
    state_.penColor = MapColor(pen->pen.lopnColor);
    state_.penWidth = geometric ? pen->pen.lopnWidth.x : 0;
    if (state_.pageWriter != nullptr) {
        state_.pageWriter->SetPenColor(&state_.penColor);
        state_.pageWriter->SetLineWidth(mapping().PenWidth(state_.penWidth));
    }
    if ((style & 0xF) == PS_NULL) return;
    auto surfacePen = std::make_shared<SurfacePen>();
    surfacePen->geometric = geometric;
    surfacePen->width = state_.penWidth;
    surfacePen->color = state_.penColor;
    surfacePen->endCap = int(style & 0xF00);
    surfacePen->join = int(style & 0xF000);
    surfacePen->insideFrame = (style & 0xF) == 6;
    if ((style & 0xF) == 7) {  // PS_USERSTYLE
        surfacePen->dashStyle = 5;
        surfacePen->userStyle = pen->penStyleEntries;
    } else if ((style & 0xF) == 8) {  // PS_ALTERNATE
        surfacePen->dashStyle = 6;
    } else if ((style & 0xF) >= 1 && (style & 0xF) <= 4) {
        surfacePen->dashStyle = int(style & 0xF);
    }
    state_.pen = std::move(surfacePen);
}

std::shared_ptr<SurfaceBrush> PdfRenderDevice::MakeBrush(const GdiObject& object) {
    const LOGBRUSH& b = object.brush;
    auto brush = std::make_shared<SurfaceBrush>();
    brush->source = b;
    brush->style = b.lbStyle;
    brush->color = MapColor(b.lbColor);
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
            const GdiObject* palette = state_.stateDc->selectedPalette();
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

void PdfRenderDevice::SelectBrush(HBRUSH brush) {
    state_.brush.reset();
    if (GetObjectType(brush) != OBJ_BRUSH) return;
    if (brush->brush.lbStyle == BS_SOLID) {
        state_.brushColor = MapColor(brush->brush.lbColor);
        if (state_.pageWriter != nullptr) state_.pageWriter->SetBrushColor(&state_.brushColor);
    }
    state_.brush = MakeBrush(*brush);
}

void PdfRenderDevice::SelectFont(HFONT font) {
    state_.font.reset();
    if (GetObjectType(font) != OBJ_FONT) return;
    const LOGFONTW& lf = font->font;
    std::u16string face;
    for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i] != 0; ++i) face.push_back(lf.lfFaceName[i]);
    state_.fontFaceName = Utf16ToUtf8(face);
    const bool bold = lf.lfWeight > 500;
    const bool italic = lf.lfItalic != 0;
    if (Painting()) {
        state_.pageWriter->ChooseFontFace(state_.fontFaceName, bold, italic);
        state_.fontHeight = std::abs(lf.lfHeight);
    }
    auto surfaceFont = std::make_shared<SurfaceFont>();
    surfaceFont->faceName = state_.fontFaceName;
    surfaceFont->height = lf.lfHeight;
    surfaceFont->decorations = (lf.lfUnderline ? 1 : 0) | (lf.lfStrikeOut ? 2 : 0);
    state_.font = std::move(surfaceFont);
}

void PdfRenderDevice::SelectPalette(DWORD) {}

int PdfRenderDevice::SaveDC() {
    // The DC keeps the one stack of saved states (the record was played into it first):
    // the device saves what it keeps for the page exactly when the DC saved.
    const std::size_t dcSaved = static_cast<std::size_t>(state_.stateDc->savedStateCount());
    if (dcSaved <= state_.savedStates.size() || state_.savedStates.size() >= std::size_t(kMaxSavedStates)) {
        // Refused as GDI refuses a save it cannot make; the DC refuses it too.
        if (state_.pageWriter != nullptr) state_.pageWriter->Warn(WarningKind::StateRefused);
        return 0;
    }
    // Each saved state has its own "q" on the page, so a restore closes exactly the
    // states it pops.
    if (Painting()) state_.pageWriter->SaveState();
    state_.savedStates.push_back(
        SavedDeviceState{state_.pen, state_.brush, state_.font, state_.path, state_.clip, state_.metaClip});
    return static_cast<int>(state_.savedStates.size());
}

void PdfRenderDevice::RestoreDC(int n) {
    // Only relative restores exist in a metafile: -1 is the newest saved state. A restore
    // of a state that was never saved changes nothing and writes nothing.
    const int count = static_cast<int>(state_.savedStates.size());
    if (n >= 0 || -std::int64_t(n) > count) return;
    // The DC popped to its own count (or refused): the device pops to the same one.
    const int dcSaved = state_.stateDc->savedStateCount();
    if (dcSaved >= count) return;
    const int keep = dcSaved;
    if (Painting())
        for (int i = keep; i < count; ++i) state_.pageWriter->RestoreState();
    // The DC restored its attributes already (the record was played into it first).
    const SavedDeviceState& s = state_.savedStates[std::size_t(keep)];
    state_.pen = s.pen;
    state_.brush = s.brush;
    state_.font = s.font;
    state_.path = s.path;
    const bool clipChanged = state_.clip != s.clip || state_.metaClip != s.metaClip;
    state_.clip = s.clip;
    state_.metaClip = s.metaClip;
    state_.savedStates.resize(std::size_t(keep));
    MappingChanged();
    if (clipChanged) ClipChanged();
}

void PdfRenderDevice::MoveToEx(const POINTL*) {
    // The DC has moved; in a path, a move starts a new figure.
    if (state_.path) state_.path->StartFigure();
}

// Attributes the DC keeps and the device reads when it paints.
void PdfRenderDevice::SetBkMode(int) {}
void PdfRenderDevice::SetPolyFillMode(int) {}
void PdfRenderDevice::SetStretchBltMode(int) {}
void PdfRenderDevice::SetTextAlign(UINT) {}
void PdfRenderDevice::SetROP2(int) {}
void PdfRenderDevice::SetArcDirection(int) {}
void PdfRenderDevice::SetMiterLimit(FLOAT) {}
void PdfRenderDevice::SetColorAdjustment(const COLORADJUSTMENT*) {}
void PdfRenderDevice::SetBkColor(COLORREF) {}
void PdfRenderDevice::SetTextColor(COLORREF) {}

void PdfRenderDevice::SetBrushOrgEx(const POINTL*) {
    // Pattern and hatch tiles start at the page's origin: the brush origin is not followed.
}
