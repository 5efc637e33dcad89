/*
 * Decodes the private metafile comments into structs, taking the fields strictly in the order they
 * were written. Each reader matches the identifier and the kind before anything else and returns
 * nothing for a comment of another kind. ReadFontProgram differs once the kind matches: it then
 * returns a comment even when the data is broken, with an empty program as the sign.
 */
#include "private_comments.h"

#include "emf_record_fields.h"
#include "resource_limits.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace vntr {

using emr::Checked;
using emr::Fields;

std::optional<SoftMask> ReadSoftMask(const EmfRecord& record) {
    Fields f(record);
    const DWORD size = f.U32();  // cbData
    if (f.U32() != kVantrelComment || f.U32() != kSoftMaskComment) return std::nullopt;
    SoftMask mask;
    mask.width = f.U32();
    mask.height = f.U32();
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in a DWORD.
    const std::uint64_t pixels = std::uint64_t(mask.width) * mask.height;
    // The 16 is the four DWORDs ahead of the mask bytes, so a 10 by 10 mask needs a cbData of at
    // least 116.
    if (!f.ok() || pixels == 0 || pixels > kMaxBitmapPixels || pixels + 16 > size) return std::nullopt;
    mask.alpha = f.Bytes(std::size_t(pixels));
    return Checked(f, std::move(mask));
}

std::optional<Opacity> ReadOpacity(const EmfRecord& record) {
    Fields f(record);
    f.U32();  // cbData
    if (f.U32() != kVantrelComment || f.U32() != kOpacityComment) return std::nullopt;
    // NaN and the infinities become 1, fully opaque; finite values are clamped, so 1.5 gives 1 and
    // -0.2 gives 0.
    auto held = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f; };
    Opacity opacity;
    opacity.fill = held(f.F32());
    opacity.stroke = held(f.F32());
    return Checked(f, opacity);
}

std::optional<FlateColours> ReadFlateColours(const EmfRecord& record) {
    Fields f(record);
    f.U32();  // cbData
    if (f.U32() != kVantrelComment || f.U32() != kFlateColoursComment) return std::nullopt;
    FlateColours colours;
    colours.width = f.U32();
    colours.height = f.U32();
    colours.components = f.U32();
    const DWORD count = f.U32();
    const std::uint64_t pixels = std::uint64_t(colours.width) * colours.height;
    if (!f.ok() || pixels == 0 || pixels > kMaxBitmapPixels || (colours.components != 1 && colours.components != 3))
        return std::nullopt;
    colours.bytes = f.Bytes(count);
    return Checked(f, std::move(colours));
}

std::optional<ActualText> ReadActualText(const EmfRecord& record) {
    Fields f(record);
    f.U32();  // cbData
    if (f.U32() != kVantrelComment) return std::nullopt;
    const DWORD kind = f.U32();
    if (!f.ok()) return std::nullopt;
    // An end carries no text, so a default span with begins false stands for it.
    if (kind == kActualTextEndComment) return ActualText{};
    if (kind != kActualTextComment) return std::nullopt;
    const DWORD units = f.U32();
    if (!f.ok() || units > kMaxActualText) return std::nullopt;
    ActualText span;
    span.begins = true;
    for (DWORD i = 0; i < units && f.ok(); ++i) span.text += static_cast<char16_t>(f.U16());
    return Checked(f, std::move(span));
}

std::optional<MarkedSpan> ReadMarkedSpan(const EmfRecord& record) {
    Fields f(record);
    f.U32();  // cbData
    if (f.U32() != kVantrelComment) return std::nullopt;
    const DWORD kind = f.U32();
    if (!f.ok()) return std::nullopt;
    if (kind == kMarkedContentEndComment) return MarkedSpan{};
    if (kind != kMarkedContentComment) return std::nullopt;
    MarkedSpan span;
    span.begins = true;
    MarkedContent& m = span.marked;
    const DWORD flags = f.U32();
    const auto mcid = static_cast<std::int32_t>(f.U32());
    // The identifier's field is read even when the flag is clear, since it holds its place in the
    // record; skipping it would shift all the strings after it.
    if ((flags & 1) != 0) m.mcid = mcid;
    ForEachMarkedString(m, [&f](std::string& out, std::size_t most) {
        const DWORD bytes = f.U32();
        if (!f.ok() || bytes > most) {
            f.Fail();
            return;
        }
        const std::vector<BYTE> read = f.Bytes(bytes);
        // Skips the padding to a DWORD: 5 bytes are followed by 3. The outer remainder turns 4
        // into 0 when the length is already a multiple, as with 8.
        f.Bytes((4 - bytes % 4) % 4);
        out.assign(read.begin(), read.end());
    });
    if (!f.ok() || m.tag.empty() || (m.mcid && *m.mcid < 0)) return std::nullopt;
    return Checked(f, std::move(span));
}

std::optional<FontProgramComment> ReadFontProgram(const EmfRecord& record) {
    Fields f(record);
    f.U32();  // cbData
    if (f.U32() != kVantrelComment || f.U32() != kFontProgramComment) return std::nullopt;
    FontProgramComment comment;
    auto name = [&f](std::string& out) {
        const DWORD bytes = f.U32();
        if (!f.ok() || bytes > 256) {
            f.Fail();
            return;
        }
        const std::vector<BYTE> text = f.Bytes(bytes);
        f.Bytes((4 - bytes % 4) % 4);
        out.assign(text.begin(), text.end());
    };
    name(comment.name);
    name(comment.standInFamily);
    const DWORD flags = f.U32();
    comment.standInBold = (flags & 1) != 0;
    comment.standInItalic = (flags & 2) != 0;
    // The names or flags did not fit; what was read of them goes back with no program.
    if (!f.ok()) return comment;
    const DWORD programBytes = f.U32();
    // Fields refuses a count past the record's end before making anything.
    std::vector<BYTE> program = f.Bytes(programBytes);
    f.Bytes((4 - programBytes % 4) % 4);
    const DWORD count = f.U32();
    for (DWORD i = 0; i < count && f.ok(); ++i) {
        const DWORD glyph = f.U32();
        const DWORD units = f.U32();
        if (!f.ok() || units > 64 || glyph > 0xFFFF) {
            f.Fail();
            break;
        }
        std::u16string text;
        for (DWORD k = 0; k < units; ++k) text += static_cast<char16_t>(f.U16());
        // Units are two bytes, so an odd count leaves two bytes of padding: 3 units take 6 bytes
        // and fill 8.
        if (units % 2 != 0) f.U16();
        // emplace keeps the first text when a glyph is listed twice.
        comment.texts.emplace(glyph, std::move(text));
    }
    if (!f.ok() || comment.name.empty()) {
        comment.texts.clear();
        return comment;
    }
    // The program is held back until the glyph texts have been read too, so a comment with a
    // program in it was read whole.
    comment.program = std::move(program);
    return comment;
}

}  // namespace vntr

}  // namespace vantrel
