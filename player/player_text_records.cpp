// Text records: all text reaches the device as UTF-16 with one advance per code unit.
#include "emf_record_player.h"

#include "text_encoding.h"
#include "text_extents.h"

namespace {

// Advances of the text measured with the font selected in the DC, in its logical units.
std::vector<INT> MeasuredAdvances(HDC dc, const std::u16string& text) {
    std::vector<INT> cumulative;
    const int n = static_cast<int>(text.size());
    std::vector<INT> advances(text.size(), 0);
    if (!GetTextExtentExPointW(dc, text.data(), n, cumulative) || cumulative.size() != text.size()) {
        // Measured prefix by prefix when the whole string cannot be.
        cumulative.assign(text.size(), 0);
        std::vector<INT> prefix;
        for (int i = 1; i <= n; ++i)
            if (GetTextExtentExPointW(dc, text.data(), i, prefix) && !prefix.empty()) cumulative[i - 1] = prefix.back();
    }
    for (int i = n - 1; i >= 1; --i) advances[i] = cumulative[i] - cumulative[i - 1];
    if (n > 0) advances[0] = cumulative[0];
    return advances;
}

// 8-bit text of the A records, in the character set of the selected font (the ANSI code
// page for the usual ANSI and default sets); count stays n whatever the decoding gives.
std::u16string DecodeNarrow(HDC dc, const std::uint8_t* bytes, std::size_t n) {
    HGDIOBJ font = dc != nullptr ? dc->selectedFont() : nullptr;
    const BYTE charset = font != nullptr ? font->font.lfCharSet : ANSI_CHARSET;
    std::u16string text = DecodeCharsetText(std::span<const std::uint8_t>(bytes, n), charset).text;
    text.resize(n, u'\0');
    return text;
}

}  // namespace

void EmfRecordPlayer::TextEntry(bool wide, std::size_t at, int graphicsMode, float xScale, float yScale) {
    // EMRTEXT: ptlReference, nChars, offString, fOptions, rcl, offDx.
    const ByteReader& r = Record();
    if (!r.Fits(at, 40)) {
        Damaged();
        return;
    }
    const std::int32_t n = r.I32At(at + 8);
    if (n <= 0) return;
    const DWORD offString = r.U32At(at + 12);
    std::u16string text;
    if (wide) {
        if (!r.FitsArray(offString, std::size_t(n), 2)) return;
        text.resize(std::size_t(n));
        for (std::int32_t i = 0; i < n; ++i) text[i] = r.U16At(offString + 2 * std::size_t(i));
    } else {
        if (!r.Fits(offString, std::size_t(n))) {
            Damaged();
            return;
        }
        text = DecodeNarrow(playbackDc(), r.data() + offString, std::size_t(n));
    }
    std::vector<INT> advances;
    const DWORD offDx = r.U32At(at + 36);
    if (offDx == 0) {
        advances = MeasuredAdvances(playbackDc(), text);
    } else {
        if (!r.FitsArray(offDx, std::size_t(n), 4)) return;
        advances.resize(std::size_t(n));
        for (std::int32_t i = 0; i < n; ++i) advances[i] = r.I32At(offDx + 4 * std::size_t(i));
        if (advances.back() == 0) {
            const auto last = MeasuredAdvances(playbackDc(), std::u16string(1, text.back()));
            advances.back() = last.empty() ? 0 : last[0];
        }
    }
    const RECTL rect{r.I32At(at + 20), r.I32At(at + 24), r.I32At(at + 28), r.I32At(at + 32)};
    const bool compatible = graphicsMode == GM_COMPATIBLE;
    device_->ExtTextOut(r.I32At(at), r.I32At(at + 4), r.U32At(at + 16), &rect, text.data(), UINT(n), advances.data(),
                        compatible ? xScale : 1.0f, compatible ? yScale : 1.0f);
}

int EmfRecordPlayer::Handle_EXTTEXTOUTA() {
    Start(false);
    if (!Has(76)) return 0;
    ByteReader scales = Record().Sub(28, 8);
    const float xScale = scales.F32(), yScale = scales.F32();
    TextEntry(false, 36, Record().I32At(24), xScale, yScale);
    return 0;
}

int EmfRecordPlayer::Handle_EXTTEXTOUTW() {
    Start(false);
    if (!Has(76)) return 0;
    ByteReader scales = Record().Sub(28, 8);
    const float xScale = scales.F32(), yScale = scales.F32();
    TextEntry(true, 36, Record().I32At(24), xScale, yScale);
    return 0;
}

void EmfRecordPlayer::PolyText(bool wide) {
    // iGraphicsMode, exScale, eyScale, cStrings, then cStrings EMRTEXT entries of 40 bytes.
    if (!Has(40)) return;
    const ByteReader& r = Record();
    const DWORD strings = r.U32At(36);
    if (!r.FitsArray(40, strings, 40)) return;
    ByteReader scales = r.Sub(28, 8);
    const float xScale = scales.F32(), yScale = scales.F32();
    for (DWORD i = 0; i < strings; ++i) TextEntry(wide, 40 + 40 * std::size_t(i), r.I32At(24), xScale, yScale);
}

int EmfRecordPlayer::Handle_POLYTEXTOUTA() {
    Start(false);
    PolyText(false);
    return 0;
}

int EmfRecordPlayer::Handle_POLYTEXTOUTW() {
    Start(false);
    PolyText(true);
    return 0;
}

int EmfRecordPlayer::Handle_SMALLTEXTOUT() {
    Start(false);
    if (!Has(36)) return 0;
    const ByteReader& r = Record();
    const std::int32_t n = r.I32At(16);
    const UINT options = r.U32At(20);
    if (n <= 0) return 0;
    // rclBounds follows the fixed part unless ETO_NO_RECT says there is none; the characters
    // are 8-bit with ETO_SMALL_CHARS and 16-bit otherwise.
    std::u16string text;
    RECTL rect{};
    const bool hasRect = (options & ETO_NO_RECT) == 0;
    const std::size_t at = hasRect ? 52 : 36;
    if (!Has(at)) return 0;
    if (hasRect) rect = RECTL{r.I32At(36), r.I32At(40), r.I32At(44), r.I32At(48)};
    if (options & ETO_SMALL_CHARS) {
        if (!r.Fits(at, std::size_t(n))) return Damaged();
        text = DecodeNarrow(playbackDc(), r.data() + at, std::size_t(n));
    } else {
        if (!r.FitsArray(at, std::size_t(n), 2)) return Damaged();
        text.resize(std::size_t(n));
        for (std::int32_t i = 0; i < n; ++i) text[i] = r.U16At(at + 2 * std::size_t(i));
    }
    // Opaque and clipped output need the rectangle.
    const UINT passed = hasRect ? (options & ~(ETO_SMALL_CHARS | ETO_NO_RECT))
                                : (options & ~(ETO_SMALL_CHARS | ETO_NO_RECT | ETO_CLIPPED | ETO_OPAQUE));
    const std::vector<INT> advances = MeasuredAdvances(playbackDc(), text);
    ByteReader scales = r.Sub(28, 8);
    const float xScale = scales.F32(), yScale = scales.F32();
    const bool compatible = r.I32At(24) == GM_COMPATIBLE;
    device_->ExtTextOut(r.I32At(8), r.I32At(12), passed, &rect, text.data(), UINT(n), advances.data(),
                        compatible ? xScale : 1.0f, compatible ? yScale : 1.0f);
    return 0;
}
