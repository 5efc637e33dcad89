/*
 * Turns drawing calls in page points into the binary records of an enhanced metafile. Each call
 * converts its coordinates to twentieths of a point, lays a record body out field by field in a
 * ByteWriter and hands it to the one EmfWriter, so records stand in call order. Line and curve
 * segments wait in a buffer until a move, a close, a change of kind or the path's end flushes
 * them. Pens, brushes, fonts, fill mode and text colour are remembered and written only when they
 * change, and RestoreDC forgets them. What GDI has no record for, such as opacity or embedded
 * fonts, goes into tagged comment records. Finish comes last.
 */
#include "metafile_recorder.h"
#include "private_comments.h"

#include "byte_writer.h"
#include "emf_drawing_records.h"
#include "emf_records.h"
#include "emf_writer.h"
#include "unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

// Page coordinates are multiplied by this and rounded, so positions fall on a 0.05 point grid:
// 1.52 points become 30.4 and are written as 30.
constexpr double kUnitsPerPoint = 20.0;
// A reference device of 14400 pixels over 254 mm: one pixel is exactly 1/20 point.
constexpr SIZEL kDevicePixels{14400, 14400};
// 254 mm are 10 inches or 720 points, and 14400 / 720 = 20 pixels a point. This has to agree with
// kUnitsPerPoint: changing one alone would play the drawing back at the wrong size within its
// frame.
constexpr SIZEL kDeviceMillimetres{254, 254};

// Handle 0 of a metafile stands for the metafile itself, so our slots start at 1 and the count of
// 4 includes it. A further slot needs a higher count.
constexpr std::uint32_t kPenSlot = 1, kBrushSlot = 2, kFontSlot = 3, kHandleCount = 4;
// The high bit marks a stock object, which needs no create record and is never deleted.
constexpr std::uint32_t kStockNullBrush = 0x80000005, kStockNullPen = 0x80000008, kStockSystemFont = 0x8000000D;

// Style, cap and join occupy separate bits of one word and are ORed together in SelectPen.
constexpr std::uint32_t kPsGeometric = 0x00010000, kPsUserStyle = 7;
constexpr std::uint32_t kPsEndcapRound = 0, kPsEndcapSquare = 0x100, kPsEndcapFlat = 0x200;
constexpr std::uint32_t kPsJoinRound = 0, kPsJoinBevel = 0x1000, kPsJoinMiter = 0x2000;
constexpr std::uint32_t kRgnAnd = 1;
constexpr std::uint32_t kTaBaseline = 24, kTransparent = 1;

// NaN becomes 0, and large values stop at 2^27 either way. The difference of two results is then
// at most 2^28, so the subtraction in TextRecord cannot overflow 32 bits.
std::int32_t Clamp32(double v) {
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::lround(v), -(1L << 27), 1L << 27));
}

// The rectangle is inclusive at its right and bottom edges. Callers pass the whole page, or 0, 0,
// -1, -1, which is the empty rectangle.
void Bounds(ByteWriter& w, const RECTL& r) {
    w.I32(r.left);
    w.I32(r.top);
    w.I32(r.right);
    w.I32(r.bottom);
}

}  // namespace

MetafileRecorder::MetafileRecorder(double pageWidth, double pageHeight)
    : writer_(new EmfWriter), width_(pageWidth), height_(pageHeight) {
    // Inclusive edges, hence the -1: a page of 612 x 792 points gives 0, 0, 12239, 15839.
    bounds_ = RECTL{0, 0, Clamp32(pageWidth * kUnitsPerPoint) - 1, Clamp32(pageHeight * kUnitsPerPoint) - 1};
    const double himetric = 2540.0 / 72.0;
    // The frame is in hundredths of a millimetre, not in logical units: 612 points are 21590 of
    // them, so the right edge is 21589.
    writer_->SetFrame(RECTL{0, 0, Clamp32(pageWidth * himetric) - 1, Clamp32(pageHeight * himetric) - 1});
    writer_->SetBounds(bounds_);
    writer_->SetDevice(kDevicePixels, kDeviceMillimetres);
    writer_->SetHandleCount(kHandleCount);
    // These two settings come before any SaveDC, so they survive each later RestoreDC. The first
    // makes a text origin a point on the baseline; the second keeps text from painting a box
    // behind itself.
    AddWord(EMR_SETTEXTALIGN, kTaBaseline);
    AddWord(EMR_SETBKMODE, kTransparent);
}

// The recorder owns the writer through a plain pointer; copying is deleted in the header, so it is
// freed once.
MetafileRecorder::~MetafileRecorder() { delete writer_; }

std::int32_t MetafileRecorder::X(double v) const { return Clamp32(v * kUnitsPerPoint); }
std::int32_t MetafileRecorder::Y(double v) const { return Clamp32(v * kUnitsPerPoint); }

std::size_t MetafileRecorder::recordCount() const { return writer_->recordCount(); }

void MetafileRecorder::AddWord(DWORD type, std::uint32_t value) {
    ByteWriter w;
    w.U32(value);
    writer_->Add(type, w);
}

// Writes four records: select the stock object, delete the slot, create, select. The body in
// create has to begin with the same slot number, and stock has to be of the same kind as the new
// object. Reusing one slot for each kind keeps the handle table at its fixed size however many
// pens or fonts a page uses.
void MetafileRecorder::ReplaceObject(std::uint32_t slot, std::uint32_t stock, DWORD createType, const ByteWriter& create) {
    // The slot's object may be selected: the stock object takes its place before it goes.
    AddWord(EMR_SELECTOBJECT, stock);
    AddWord(EMR_DELETEOBJECT, slot);
    writer_->Add(createType, create);
    AddWord(EMR_SELECTOBJECT, slot);
}

void MetafileRecorder::SaveDC() { writer_->Add(EMR_SAVEDC, ByteWriter()); }

void MetafileRecorder::RestoreDC() {
    ByteWriter w;
    // A relative level: -1 restores the state saved last, so saves and restores have to be paired.
    w.I32(-1);
    writer_->Add(EMR_RESTOREDC, w);
    // The restored state may select objects other than those we last chose.
    penKnown_ = brushKnown_ = fontKnown_ = fillModeKnown_ = textColorKnown_ = false;
}

// Segments still waiting from before are dropped, so they cannot leak into the new path.
void MetafileRecorder::BeginPath() {
    pendingKind_ = 0;
    pending_.clear();
    writer_->Add(EMR_BEGINPATH, ByteWriter());
}

// Writes the waiting segments as one record. Both record types start at the current position and
// leave it at their last point, so flushing before any other path record keeps the figure
// connected and in order.
void MetafileRecorder::FlushSegments() {
    if (pendingKind_ == 0 || pending_.empty()) {
        pendingKind_ = 0;
        pending_.clear();
        return;
    }
    ByteWriter w;
    Bounds(w, bounds_);
    // The count is in points, and two integers make one: two curves wait as 12 integers and are
    // written as 6 points.
    w.U32(static_cast<std::uint32_t>(pending_.size() / 2));
    for (std::int32_t v : pending_) w.I32(v);
    writer_->Add(pendingKind_ == 1 ? EMR_POLYLINETO : EMR_POLYBEZIERTO, w);
    pendingKind_ = 0;
    pending_.clear();
}

void MetafileRecorder::MoveTo(RecorderPoint p) {
    // The waiting segments belong to the figure before; written after the move, they would start
    // from the new point.
    FlushSegments();
    ByteWriter w;
    w.I32(X(p.x));
    w.I32(Y(p.y));
    writer_->Add(EMR_MOVETOEX, w);
}

void MetafileRecorder::LineTo(RecorderPoint p) {
    // A record holds one kind of segment. Two lines followed by a curve give a polyline record of
    // two points, then a Bézier record of three.
    if (pendingKind_ != 1) FlushSegments();
    pendingKind_ = 1;
    pending_.push_back(X(p.x));
    pending_.push_back(Y(p.y));
}

void MetafileRecorder::BezierTo(RecorderPoint c1, RecorderPoint c2, RecorderPoint end) {
    if (pendingKind_ != 2) FlushSegments();
    pendingKind_ = 2;
    for (const RecorderPoint& p : {c1, c2, end}) {
        pending_.push_back(X(p.x));
        pending_.push_back(Y(p.y));
    }
}

void MetafileRecorder::CloseFigure() {
    // The closing line runs from the current position to the figure's start, so the last segments
    // have to be written first.
    FlushSegments();
    writer_->Add(EMR_CLOSEFIGURE, ByteWriter());
}

void MetafileRecorder::EndPath() {
    FlushSegments();
    writer_->Add(EMR_ENDPATH, ByteWriter());
}

// The mode belongs to the device context and serves both FillPath and ClipToPath, so either may
// find it already set by the other.
void MetafileRecorder::SetFillMode(bool evenOdd) {
    if (fillModeKnown_ && evenOdd_ == evenOdd) return;
    AddWord(EMR_SETPOLYFILLMODE, evenOdd ? 1 : 2);  // ALTERNATE, WINDING
    fillModeKnown_ = true;
    evenOdd_ = evenOdd;
}

void MetafileRecorder::SelectBrush(COLORREF color) {
    if (brushKnown_ && brush_ == color) return;
    ByteWriter create;
    // The body is the slot, then style, colour and hatch; a solid brush ignores the hatch.
    create.U32(kBrushSlot);
    create.U32(0);  // BS_SOLID
    create.U32(color);
    create.U32(0);
    ReplaceObject(kBrushSlot, kStockNullBrush, EMR_CREATEBRUSHINDIRECT, create);
    brushKnown_ = true;
    brush_ = color;
}

void MetafileRecorder::SelectPen(const RecorderPen& pen) {
    if (penKnown_ && pen_.width == pen.width && pen_.color == pen.color && pen_.cap == pen.cap && pen_.join == pen.join &&
        pen_.dashes == pen.dashes && pen_.miterLimit == pen.miterLimit)
        return;
    // The miter limit is device context state and not part of the pen, so it has a record of its
    // own. After RestoreDC penKnown_ is false, and the limit is written again with the pen. It is
    // rounded to a whole number from 1 to 1000: 10.4 becomes 10.
    if (!penKnown_ || pen_.miterLimit != pen.miterLimit)
        AddWord(EMR_SETMITERLIMIT, static_cast<std::uint32_t>(std::clamp(std::lround(pen.miterLimit), 1L, 1000L)));

    const std::uint32_t cap = pen.cap == 1 ? kPsEndcapRound : pen.cap == 2 ? kPsEndcapSquare : kPsEndcapFlat;
    const std::uint32_t join = pen.join == 1 ? kPsJoinRound : pen.join == 2 ? kPsJoinBevel : kPsJoinMiter;
    std::vector<std::uint32_t> dashes;
    // A user style takes at most 16 lengths, so the rest are dropped. Each is at least one unit:
    // 0.01 point would round to 0 and is written as 1.
    for (double d : pen.dashes) {
        if (dashes.size() >= 16) break;
        dashes.push_back(static_cast<std::uint32_t>(std::max<std::int32_t>(1, Clamp32(d * kUnitsPerPoint))));
    }
    const bool dashed = !dashes.empty();
    ByteWriter create;
    create.U32(kPenSlot);
    // The four zeros are the offsets and sizes of a brush bitmap, which a solid pen does not have.
    create.U32(0);  // no bitmap
    create.U32(0);
    create.U32(0);
    create.U32(0);
    // A geometric pen takes its width in logical units and honours caps and joins. Without dashes
    // the style bits stay 0, which is a solid line.
    create.U32(kPsGeometric | cap | join | (dashed ? kPsUserStyle : 0));
    // A width of 0 becomes one unit, a twentieth of a point; 0.75 points give 15.
    create.U32(static_cast<std::uint32_t>(std::max<std::int32_t>(1, Clamp32(pen.width * kUnitsPerPoint))));
    create.U32(0);  // BS_SOLID
    create.U32(pen.color);
    create.U32(0);
    create.U32(static_cast<std::uint32_t>(dashes.size()));
    for (std::uint32_t d : dashes) create.U32(d);
    ReplaceObject(kPenSlot, kStockNullPen, EMR_EXTCREATEPEN, create);
    penKnown_ = true;
    pen_ = pen;
}

// Call it after EndPath. Filling uses up the path in GDI, so a shape that is both filled and
// stroked has to be recorded again for the stroke. Mode and brush may be written between the path
// and this record, since they do not disturb a finished path.
void MetafileRecorder::FillPath(COLORREF color, bool evenOdd) {
    SetFillMode(evenOdd);
    SelectBrush(color);
    ByteWriter w;
    Bounds(w, bounds_);
    writer_->Add(EMR_FILLPATH, w);
}

void MetafileRecorder::StrokePath(const RecorderPen& pen) {
    SelectPen(pen);
    ByteWriter w;
    Bounds(w, bounds_);
    writer_->Add(EMR_STROKEPATH, w);
}

// The clip can only shrink this way. A caller that wants the wider clip back calls SaveDC before
// and RestoreDC after.
void MetafileRecorder::ClipToPath(bool evenOdd) {
    SetFillMode(evenOdd);
    AddWord(EMR_SELECTCLIPPATH, kRgnAnd);
}

void MetafileRecorder::SetTextColor(COLORREF color) {
    if (textColorKnown_ && textColor_ == color) return;
    AddWord(EMR_SETTEXTCOLOR, color);
    textColorKnown_ = true;
    textColor_ = color;
}

void MetafileRecorder::SelectFont(const RecorderFont& font) {
    if (fontKnown_ && font_.family == font.family && font_.bold == font.bold && font_.italic == font.italic &&
        font_.size == font.size && font_.angle == font.angle && font_.widthScale == font.widthScale)
        return;
    ByteWriter create;
    create.U32(kFontSlot);
    // A 12 point font gives 240 units, written as -240. With a widthScale of 0.8 the width below
    // is 240 * 0.5 * 0.8 = 96; a scale within 0.01 of 1 writes 0.
    const std::int32_t height = std::max<std::int32_t>(1, Clamp32(font.size * kUnitsPerPoint));
    create.I32(-height);  // negative: the em height, not the cell height
    // A width of 0 keeps the face's own proportions; otherwise the average character
    // width scaled (about half the em for text faces).
    create.I32(std::fabs(font.widthScale - 1.0) < 0.01 ? 0 : Clamp32(height * 0.5 * font.widthScale));
    // GDI takes tenths of a degree, counter-clockwise. Adding a full turn before the remainder
    // brings a small negative angle into range: -90 gives -900 + 3600 = 2700.
    const std::int32_t tenths = Clamp32(std::fmod(font.angle * 10.0 + 3600.0, 3600.0));
    // Written twice, as the direction of the baseline and the rotation of each glyph, so that the
    // letters turn with their line.
    create.I32(tenths);
    create.I32(tenths);
    create.I32(font.bold ? 700 : 400);
    create.U8(font.italic ? 1 : 0);
    create.U8(0);  // underline: drawn by the page as lines
    create.U8(0);
    create.U8(1);  // DEFAULT_CHARSET
    create.U8(0);
    create.U8(0);
    create.U8(0);
    create.U8(0);
    std::u16string face = Utf8ToUtf16(font.family);
    // The face name field is 32 units with its closing zero. The resize pads a short name with
    // zeros and cuts a longer one at 31 units.
    face.resize(31, u'\0');
    for (char16_t c : face) create.U16(c);
    create.U16(0);
    ReplaceObject(kFontSlot, kStockSystemFont, EMR_EXTCREATEFONTINDIRECTW, create);
    fontKnown_ = true;
    font_ = font;
}

void MetafileRecorder::Text(const RecorderFont& font, RecorderPoint origin, const std::u16string& text,
                            const std::vector<double>& advances, COLORREF color) {
    if (text.empty()) return;
    SelectFont(font);
    SetTextColor(color);
    // The page is laid out already: right-to-left text comes in visual order, glyph by
    // glyph, and is drawn as it is (ETO_IGNORELANGUAGE), not ordered again.
    TextRecord(origin, ETO_IGNORELANGUAGE, text, advances);
}

void MetafileRecorder::Glyphs(const RecorderFont& font, RecorderPoint origin, const std::vector<std::uint16_t>& glyphs,
                              const std::vector<double>& advances, COLORREF color) {
    if (glyphs.empty()) return;
    SelectFont(font);
    SetTextColor(color);
    // Glyph indexes are carried in a UTF-16 string only because both are 16 bits wide; the option
    // flag tells playback not to read them as characters.
    TextRecord(origin, ETO_GLYPH_INDEX | ETO_IGNORELANGUAGE, std::u16string(glyphs.begin(), glyphs.end()), advances);
}

void MetafileRecorder::TextRecord(RecorderPoint origin, UINT options, const std::u16string& units,
                                  const std::vector<double>& advances) {
    const std::size_t n = units.size();
    ByteWriter w;
    Bounds(w, RECTL{0, 0, -1, -1});
    w.U32(2);  // GM_ADVANCED
    w.F32(0);
    w.F32(0);
    // EMRTEXT
    w.I32(X(origin.x));
    w.I32(Y(origin.y));
    w.U32(static_cast<std::uint32_t>(n));
    // Offsets count from the start of the record: 8 bytes of type and size, 16 of bounds, 12 of
    // mode and scales, 40 of text fields, 76 in all. A field added above has to be added here too.
    const std::uint32_t stringOffset = 8 + 16 + 12 + 40;
    // Rounded up to whole 32-bit words to match the padding below: 3 units take 6 bytes, padded to
    // 8, so the advances start at 76 + 8 = 84.
    const std::uint32_t stringBytes = static_cast<std::uint32_t>((n * 2 + 3) / 4 * 4);
    w.U32(stringOffset);
    w.U32(options);
    Bounds(w, RECTL{0, 0, -1, -1});
    w.U32(stringOffset + stringBytes);
    for (char16_t c : units) w.U16(c);
    w.PadTo4();
    // Advances rounded so that their sum follows the exact positions: no drift along a line.
    double position = 0;
    // The sum of the advances written so far. Three advances of 0.33 points end at 6.6, 13.2 and
    // 19.8 units, rounded to 7, 13 and 20, and are written as 7, 6 and 7. Rounded one by one they
    // would be 7 each and end at 21.
    std::int32_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A missing advance counts as 0, so there is one entry for each unit even when the list is
        // short.
        position += i < advances.size() ? advances[i] : 0.0;
        const std::int32_t next = Clamp32(position * kUnitsPerPoint);
        w.I32(next - written);
        written = next;
    }
    writer_->Add(EMR_EXTTEXTOUTW, w);
}

void MetafileRecorder::FlateColours(int width, int height, int components, const std::vector<std::uint8_t>& flate) {
    if (width <= 0 || height <= 0 || flate.empty()) return;
    ByteWriter w;
    // The 24 bytes are the six words from the first identifier to the data size. Neither this
    // field nor the padding at the end is counted.
    w.U32(static_cast<std::uint32_t>(24 + flate.size()));  // cbData
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kFlateColoursComment);
    w.U32(static_cast<std::uint32_t>(width));
    w.U32(static_cast<std::uint32_t>(height));
    w.U32(static_cast<std::uint32_t>(components));
    w.U32(static_cast<std::uint32_t>(flate.size()));
    w.Bytes(flate.data(), flate.size());
    w.PadTo4();
    writer_->Add(EMR_GDICOMMENT, w);
}

void MetafileRecorder::BeginActualText(const std::u16string& text) {
    ByteWriter w;
    const std::u16string kept = text.substr(0, vntr::kMaxActualText);
    // Two identifiers and the length make 12 bytes, and each unit adds 2: a text of two units
    // gives 16.
    w.U32(static_cast<std::uint32_t>(12 + 2 * kept.size()));  // cbData
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kActualTextComment);
    w.U32(static_cast<std::uint32_t>(kept.size()));
    for (char16_t unit : kept) w.U16(unit);
    w.PadTo4();
    writer_->Add(EMR_GDICOMMENT, w);
}

void MetafileRecorder::EndActualText() {
    ByteWriter w;
    w.U32(8);  // cbData
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kActualTextEndComment);
    writer_->Add(EMR_GDICOMMENT, w);
}

void MetafileRecorder::BeginMarkedContent(const MarkedContent& marked) {
    ByteWriter body;
    body.U32(vntr::kVantrelComment);
    body.U32(vntr::kMarkedContentComment);
    // The flag tells a missing mcid from a real one of 0, since both write 0 in the next word.
    body.U32(marked.mcid ? 1 : 0);
    body.U32(static_cast<std::uint32_t>(marked.mcid.value_or(0)));
    // Each string becomes its byte count, its bytes cut to the given maximum, and padding, so the
    // next count starts on a word boundary.
    ForEachMarkedString(marked, [&body](const std::string& value, std::size_t most) {
        const std::string kept = value.substr(0, most);
        body.U32(static_cast<std::uint32_t>(kept.size()));
        body.Bytes(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size());
        body.PadTo4();
    });
    // The body is built first because its size depends on the strings; cbData here includes their
    // padding.
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(body.size()));  // cbData
    w.Bytes(body.bytes().data(), body.size());
    writer_->Add(EMR_GDICOMMENT, w);
}

void MetafileRecorder::EndMarkedContent() {
    ByteWriter w;
    w.U32(8);  // cbData
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kMarkedContentEndComment);
    writer_->Add(EMR_GDICOMMENT, w);
}

void MetafileRecorder::EmbedFontProgram(const std::string& name, const RecorderFont& standIn,
                                        const std::vector<std::uint8_t>& program,
                                        const std::map<std::uint32_t, std::u16string>& texts) {
    ByteWriter w;
    w.U32(0);  // cbData, set below
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kFontProgramComment);
    // The two names have the same layout: byte count, bytes, padding.
    for (const std::string* text : {&name, &standIn.family}) {
        w.U32(static_cast<std::uint32_t>(text->size()));
        w.Bytes(text->data(), text->size());
        w.PadTo4();
    }
    w.U32((standIn.bold ? 1u : 0u) | (standIn.italic ? 2u : 0u));
    w.U32(static_cast<std::uint32_t>(program.size()));
    w.Bytes(program.data(), program.size());
    w.PadTo4();
    w.U32(static_cast<std::uint32_t>(texts.size()));
    for (const auto& [glyph, text] : texts) {
        w.U32(glyph);
        w.U32(static_cast<std::uint32_t>(text.size()));
        for (char16_t unit : text) w.U16(unit);
        w.PadTo4();
    }
    // Known only now that the variable parts are written. The field does not count itself, hence
    // the 4 bytes less; the padding between the parts is counted.
    w.PatchU32(0, static_cast<std::uint32_t>(w.size() - 4));
    writer_->Add(EMR_GDICOMMENT, w);
}

void MetafileRecorder::Image(int width, int height, const std::vector<std::uint8_t>& bgra, bool hasAlpha,
                             const double m[6]) {
    // The product is taken in size_t, so large dimensions do not overflow an int. A buffer that is
    // too short draws nothing.
    if (width <= 0 || height <= 0 || bgra.size() < std::size_t(width) * std::size_t(height) * 4) return;
    // A copy, since premultiplying changes the pixels and the caller's buffer has to stay as it
    // is; bytes beyond the picture are left out.
    std::vector<std::uint8_t> pixels(bgra.begin(), bgra.begin() + std::ptrdiff_t(std::size_t(width) * height * 4));
    if (hasAlpha) {
        // AlphaBlend takes its colours premultiplied.
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
            const unsigned a = pixels[i + 3];
            // Adding 127 rounds to the nearest value: 201 at alpha 128 gives 25855 / 255 = 101,
            // where plain division would give 100. Alpha 255 leaves a colour unchanged.
            for (int k = 0; k < 3; ++k) pixels[i + k] = static_cast<std::uint8_t>((pixels[i + k] * a + 127) / 255);
        }
    }
    Picture(width, height, 0 /* BI_RGB */, 32, pixels, hasAlpha, m);
}

void MetafileRecorder::ImageJpeg(int width, int height, const std::vector<std::uint8_t>& jpeg, const double m[6]) {
    if (width <= 0 || height <= 0 || jpeg.size() < 4) return;
    // The bit count is 0 because a JPEG stream states its own depth.
    Picture(width, height, 4 /* BI_JPEG */, 0, jpeg, false, m);
}

void MetafileRecorder::GradientTriangles(const std::vector<RecorderPoint>& corners, const std::vector<COLORREF>& colors,
                                         const std::vector<std::uint32_t>& triangles) {
    // Each corner needs one colour, and the indexes have to come in whole triples; otherwise
    // nothing is written.
    if (corners.empty() || corners.size() != colors.size() || triangles.empty() || triangles.size() % 3 != 0) return;
    ByteWriter w;
    Bounds(w, RECTL{0, 0, -1, -1});
    w.U32(static_cast<std::uint32_t>(corners.size()));
    w.U32(static_cast<std::uint32_t>(triangles.size() / 3));
    w.U32(2);  // GRADIENT_FILL_TRIANGLE
    for (std::size_t i = 0; i < corners.size(); ++i) {
        w.I32(X(corners[i].x));
        w.I32(Y(corners[i].y));
        const COLORREF c = colors[i];
        // A COLORREF has red in its low byte, then green and blue, which is the order wanted here.
        // Channels are 16 bits with the value in the high byte: 0x80 becomes 0x8000.
        for (int shift : {0, 8, 16}) w.U16(static_cast<std::uint16_t>(((c >> shift) & 0xFF) << 8));
        w.U16(0);
    }
    // An index past the corners is replaced by 0, so the record does not point outside its own
    // vertex table.
    for (std::uint32_t index : triangles) w.U32(index < corners.size() ? index : 0);
    writer_->Add(EMR_GRADIENTFILL, w);
}

std::size_t MetafileRecorder::SetOpacity(double fill, double stroke) {
    // A value that is not finite counts as fully opaque; others are held to the range, so 1.7
    // becomes 1.
    auto held = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; };
    fill = held(fill);
    stroke = held(stroke);
    ByteWriter w;
    w.U32(16);  // cbData
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kOpacityComment);
    // The values follow cbData and the two identifiers in the record's body.
    const std::size_t at = writer_->nextBodyOffset() + w.size();
    w.F32(float(fill));
    w.F32(float(stroke));
    writer_->Add(EMR_GDICOMMENT, w);
    // Kept as doubles, so that ScaleOpacity multiplies the unrounded values. The key is taken
    // before Add, while nextBodyOffset still refers to this record.
    opacities_[at] = {fill, stroke};
    return at;
}

void MetafileRecorder::ScaleOpacity(std::size_t at, double factor) {
    const auto it = opacities_.find(at);
    if (it == opacities_.end() || !std::isfinite(factor)) return;
    factor = std::clamp(factor, 0.0, 1.0);
    it->second.first *= factor;
    it->second.second *= factor;
    writer_->PatchFloat(at, float(it->second.first));
    // The stroke value is the 4-byte float right after the fill value.
    writer_->PatchFloat(at + 4, float(it->second.second));
}

void MetafileRecorder::ImageJpeg(int width, int height, const std::vector<std::uint8_t>& jpeg,
                                 const std::vector<std::uint8_t>& alpha, const double m[6]) {
    if (width <= 0 || height <= 0 || jpeg.size() < 4) return;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // With too few alpha bytes neither the mask nor the picture is drawn; spare bytes are ignored.
    if (alpha.size() < pixels) return;
    ByteWriter w;
    const std::size_t data = 16 + pixels;
    w.U32(static_cast<std::uint32_t>(data));  // cbData
    w.U32(vntr::kVantrelComment);
    w.U32(vntr::kSoftMaskComment);
    w.U32(static_cast<std::uint32_t>(width));
    w.U32(static_cast<std::uint32_t>(height));
    w.Bytes(alpha.data(), pixels);
    w.PadTo4();
    writer_->Add(EMR_GDICOMMENT, w);
    // Repeats the size checks already passed above, so a mask is not left without its picture.
    ImageJpeg(width, height, jpeg, m);
}

// Shared by the plain, alpha and JPEG pictures. The picture is drawn at one unit a pixel and the
// world transform does all the placing. The save and restore around it keep that transform from
// later drawing; they also clear the remembered state, so the next fill or text selects its
// objects again.
void MetafileRecorder::Picture(int width, int height, std::uint32_t compression, std::uint16_t bitCount,
                               const std::vector<std::uint8_t>& bits, bool alphaBlend, const double m[6]) {
    SaveDC();
    // Pixels to page: pixel (px, py) is image point (px / w, 1 - py / h).
    ByteWriter t;
    // With u = px / w and v = 1 - py / h, x = a*px/w - c*py/h + c + e, and y likewise with b, d
    // and f. A 100 x 50 pixel picture shown 72 x 36 points with its top left at (10, 20) has the
    // matrix 72, 0, 0, -36, 10, 56: both scales become 14.4 units a pixel and the offset (200,
    // 400).
    const double s = kUnitsPerPoint;
    t.F32(float(s * m[0] / width));
    t.F32(float(s * m[1] / width));
    t.F32(float(-s * m[2] / height));
    t.F32(float(-s * m[3] / height));
    t.F32(float(s * (m[2] + m[4])));
    t.F32(float(s * (m[3] + m[5])));
    writer_->Add(EMR_SETWORLDTRANSFORM, t);

    ByteWriter info;  // BITMAPINFOHEADER, top-down
    info.U32(40);
    info.I32(width);
    // A negative height means the first row is the top one, which the minus signs in the transform
    // rely on.
    info.I32(-height);
    info.U16(1);
    info.U16(bitCount);
    info.U32(compression);
    info.U32(static_cast<std::uint32_t>(bits.size()));
    info.I32(0);
    info.I32(0);
    info.U32(0);
    info.U32(0);
    ByteWriter w;
    if (alphaBlend) {
        // 8 bytes of type and size and 100 of fixed fields put the header at 108 and the pixels at
        // 148, counted from the record's start.
        const std::uint32_t offBmi = 8 + 100;
        Bounds(w, bounds_);
        w.I32(0);
        w.I32(0);
        w.I32(width);
        w.I32(height);
        w.U32(0x01FF0000);  // AC_SRC_OVER, constant alpha 255, AC_SRC_ALPHA
        w.I32(0);
        w.I32(0);
        // The identity as source transform: placing is left to the world transform.
        for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) w.F32(f);
        w.U32(0);
        w.U32(0);  // DIB_RGB_COLORS
        w.U32(offBmi);
        w.U32(40);
        w.U32(offBmi + 40);
        w.U32(static_cast<std::uint32_t>(bits.size()));
        w.I32(width);
        w.I32(height);
        w.Bytes(info.bytes().data(), info.size());
        w.Bytes(bits.data(), bits.size());
        writer_->Add(EMR_ALPHABLEND, w);
    } else {
        // This record has 72 bytes of fixed fields, so the header is at 80 and the pixels at 120.
        // Its destination size comes last, unlike in the blend record.
        const std::uint32_t offBmi = 8 + 72;
        Bounds(w, bounds_);
        w.I32(0);
        w.I32(0);
        w.I32(0);
        w.I32(0);
        w.I32(width);
        w.I32(height);
        w.U32(offBmi);
        w.U32(40);
        w.U32(offBmi + 40);
        w.U32(static_cast<std::uint32_t>(bits.size()));
        w.U32(0);           // DIB_RGB_COLORS
        w.U32(0x00CC0020);  // SRCCOPY
        w.I32(width);
        w.I32(height);
        w.Bytes(info.bytes().data(), info.size());
        w.Bytes(bits.data(), bits.size());
        writer_->Add(EMR_STRETCHDIBITS, w);
    }
    RestoreDC();
}

// The end record has to be the last one, so nothing may be recorded after this call.
std::vector<std::uint8_t> MetafileRecorder::Finish() {
    writer_->AddEof();
    return writer_->Finish();
}

}  // namespace vantrel
