// Fonts of the page writer: the installed-font list, face selection and glyph drawing.
#include "pdf_page_writer.h"

#include "pdf_text.h"
#include "symbol_fonts.h"
#include "unicode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

using namespace PoDoFo;

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The Unicode character a code of the Symbol font stands for (Greek letters, arrows,
// mathematical signs); the code itself when the encoding has nothing there.
char32_t SymbolToUnicode(char32_t code) {
    if (code < 0x20 || code > 0xFF) return code;
    const PdfEncoding* symbol = PdfEncodingFactory::GlobalSymbolEncodingInstance();
    const pdf_utf16be be = symbol->GetCharCode(static_cast<int>(code));
    const char32_t unicode = static_cast<char32_t>(((be & 0xFF) << 8) | ((be >> 8) & 0xFF));
    return unicode != 0 ? unicode : code;
}

std::string Utf8Of(char32_t c) {
    std::u16string s;
    if (c >= 0x10000) {
        s.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        s.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        s.push_back(static_cast<char16_t>(c));
    }
    return Utf16ToUtf8(s);
}

}  // namespace

int PdfPageWriter::LoadFontList() {
    const FontList list = LoadInstalledFonts();
    fontNames = list.fontNames;
    fontFiles = list.fontFiles;
    faceChoices_.clear();
    fontListLoaded_ = true;
    return fontNames.empty() ? 0 : 1;
}

std::string PdfPageWriter::FindFontEntry(const std::string& name, int bold, int italic) {
    lookupName = name;
    return ::FindFontEntry(FontList{fontNames, fontFiles}, name, bold != 0, italic != 0);
}

int PdfPageWriter::ChooseFontFace(const std::string& requested, int bold, int italic) {
    // Pictures select the same few faces over and over: each is looked up once.
    const auto key = std::make_tuple(requested, bold != 0, italic != 0);
    auto known = faceChoices_.find(key);
    if (known == faceChoices_.end())
        known = faceChoices_.emplace(key, ChooseFace(FontList{fontNames, fontFiles}, requested, bold != 0, italic != 0)).first;
    const FaceChoice& choice = known->second;
    requestedFace = requested;
    requestedSymbol_ = EqualsNoCase(requested, "Symbol");
    requestedPictographs_ = SymbolFaceNamed(requested);
    lookupName = choice.lookupName;
    resolvedFace = choice.face;
    resolvedFile = choice.file;
    faceStandsIn = choice.standIn;
    return 1;
}

PdfFont* PdfPageWriter::FontFor(const std::string& file, GlyphEncoding encoding) {
    for (const FontCacheEntry& entry : fontCache_)
        if (entry.file == file && entry.encoding == encoding) return entry.font;
    auto create = [&](const std::string& path) -> PdfFont* {
        // PoDoFo embeds TrueType outlines; other formats are drawn with Arial's substitute.
        std::string extension = std::filesystem::path(path).extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (path.empty() || extension != ".ttf") return nullptr;
        const std::string name = std::filesystem::path(path).stem().string();
        if (encoding == GlyphEncoding::WinAnsi)
            return document->CreateFont(name.c_str(), false, false, false,
                                        PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                        PdfFontCache::eFontCreationFlags_None, embedFonts != 0, path.c_str());
        // A font with an identity encoding cannot be shown without its data: always embedded.
        // The writer owns the encoding: the library drops it without freeing it when the
        // font cannot be made or when it hands back a font of the same name it already has.
        identityEncodings_.push_back(std::make_unique<PdfIdentityEncoding>(0, 0xFFFF, false));
        return document->CreateFont(name.c_str(), false, false, false, identityEncodings_.back().get(),
                                    PdfFontCache::eFontCreationFlags_None, true, path.c_str());
    };
    PdfFont* font = nullptr;
    try {
        font = create(file);
    } catch (const PdfError&) {
        font = nullptr;
    }
    if (font == nullptr) {
        // A face the library cannot use is drawn with Arial's substitute, cached under
        // the face asked for so that the failure is not repeated.
        std::string arial = ::FindFontEntry(FontList{fontNames, fontFiles}, "Arial", false, false);
        if (arial.empty()) arial = FindMetricCompatibleFont("Arial", false, false);
        try {
            if (arial != file) font = create(arial);
        } catch (const PdfError&) {
            font = nullptr;
        }
    }
    fontCache_.push_back(FontCacheEntry{file, encoding, font});
    return font;
}

double PdfPageWriter::GlyphWidth(char16_t code, double cellHeight) {
    // Only a face standing in for one that is not installed has other advances than the
    // picture's; symbol faces draw other characters than their codes.
    if (!faceStandsIn || requestedSymbol_ || requestedPictographs_ || resolvedFile.empty())
        return 0;
    // A character the face lacks is drawn by another face: its width says nothing here.
    if (!FontCoversCharacter(resolvedFile, code)) return 0;
    PdfFont* font = FontFor(resolvedFile, GlyphEncoding::WinAnsi);
    if (font == nullptr || font->GetFontSize() <= 0) return 0;
    // The metrics answer at the font's current size; the glyph is drawn at its own.
    const double size = cellHeight * 0.85;
    return font->GetFontMetrics()->UnicodeCharWidth(static_cast<unsigned short>(code)) * size / font->GetFontSize();
}

void PdfPageWriter::DrawGlyph(char16_t code16, double x, double y, double cellHeight, double angle) {
    char32_t code = code16;
    // Symbol fonts keep their glyphs at F020 to F0FF. Decided by the face the metafile asked
    // for, whatever style it wanted and whatever face stands in for it here: Symbol's
    // codes become the Greek letters and signs they show, Wingdings' and Webdings' the
    // pictographs, drawn by a face that has them.
    // A blank shows nothing; within a string it is written all the same, so that the text
    // reads back with its words apart however narrow the gap.
    if (requestedSymbol_ && code > 0xF000) code -= 0xF000;
    if (requestedPictographs_ && code == 0xF020) code = 0x20;
    if (code == 0x20 && !textRun_) return;
    if (requestedSymbol_) code = SymbolToUnicode(code);
    if (requestedPictographs_ && code != 0x20) {
        code = SymbolFaceCharacter(*requestedPictographs_, code);
        if (code == 0) return;  // a code the face leaves empty
    }
    const double size = cellHeight * 0.85;
    const double pdfY = pageHeight - y;
    EnsureClip();
    if (!resolvedFace.empty()) {
        // WinAnsi covers Western text in a simple font; everything else goes through the
        // face's identity-encoded font, or, when the face has no such glyph, a face that has.
        const GlyphEncoding encoding = IsWinAnsiCharacter(code) ? GlyphEncoding::WinAnsi : GlyphEncoding::Identity;
        std::string file = resolvedFile;
        if (encoding == GlyphEncoding::Identity && !file.empty() && !FontCoversCharacter(file, code)) {
            const std::string covering = FindFontCoveringCharacter(code, "");
            if (!covering.empty()) file = covering;
        }
        if (size != appliedSize || !EqualsNoCase(appliedFace, resolvedFace) || file != appliedFile_ ||
            encoding != appliedEncoding_) {
            PdfFont* font = FontFor(file, encoding);
            if (font != nullptr) {
                font->SetFontSize(static_cast<float>(size));
                painter.SetFont(font);
            }
            appliedFace = resolvedFace;
            appliedSize = size;
            appliedFile_ = file;
            appliedEncoding_ = encoding;
        }
        PdfFont* font = painter.GetFont();
        if (font != nullptr) {
            // Glyphs of a face that is wider or narrower than the picture's are fitted to it
            // (Tz, the horizontal scale of the text).
            double turned[4] = {1, 0, 0, 1};
            const double* matrix = nullptr;
            if (angle != 0.0) {
                const double radians = angle * 3.14159265358979323846 / 180.0;
                turned[0] = turned[3] = std::cos(radians);
                turned[1] = std::sin(radians);
                turned[2] = -turned[1];
                matrix = turned;
            }
            if (code < 0x10000) {
                painter.ShowGlyph(font, PdfTextString(Utf8Of(code)), x, pdfY, textScale * 100, matrix);
                ++paintCount_;
            } else {
                // The library's identity encoding knows 16-bit characters only: a character
                // beyond them (pictographs) is written as its glyph, with its text beside it.
                const char* fontFile = font->GetFontMetrics()->GetFilename();
                const std::uint32_t glyph =
                    fontFile != nullptr && file == fontFile ? glyphMap_.SupplementaryGlyph(file, code) : 0;
                if (glyph != 0 && glyph <= 0xFFFF) {
                    const std::u16string text = {static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
                                                 static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
                    painter.ShowGlyphIndex(font, static_cast<std::uint16_t>(glyph), &text, x, pdfY, textScale * 100,
                                           matrix);
                    ++paintCount_;
                }
            }
        }
    }
    if (!textRun_) painter.EndText();
}

void PdfPageWriter::DrawShapedText(const std::u16string& text, bool rightToLeft, double startX, double startY,
                                   double endX, double endY, double cellHeight) {
    if (resolvedFace.empty() || text.empty()) return;
    // The face of the string, or when it lacks the script, one that has it.
    std::string file = resolvedFile;
    for (char16_t c : text) {
        if (!NeedsBidiShaping(&c, 1)) continue;
        if (file.empty() || !FontCoversCharacter(file, c)) {
            const std::string covering = FindFontCoveringCharacter(c, "");
            if (!covering.empty()) file = covering;
        }
        break;
    }
    if (file.empty()) return;
    const ShapedText shaped = shaper_.Shape(file, text, rightToLeft);
    const double size = cellHeight * 0.85;

    // The picture's advances give the string's extent: the shaped glyphs fill it, scaled
    // (Tz) as a stand-in face's are when their own width differs much.
    const double dx = endX - startX, dy = endY - startY;
    const double length = std::hypot(dx, dy);
    const double natural = shaped.width * size;
    double spread = natural > 0 && length > 0 ? length / natural : 1.0;
    spread = std::clamp(spread, 0.5, 2.0);
    const double ux = length > 0 ? dx / length : 1.0, uy = length > 0 ? dy / length : 0.0;  // along, page space
    PaintShaped(shaped, size, spread, startX, startY, ux, uy);
}

void PdfPageWriter::PaintShaped(const ShapedText& shaped, double size, double spread, double startX, double startY,
                                double ux, double uy) {
    if (shaped.glyphs.empty()) return;
    // Every face of the text as an identity-encoded font whose glyph indexes are the face's.
    std::vector<PdfFont*> fonts;
    for (const std::string& file : shaped.fontFiles) {
        PdfFont* font = FontFor(file, GlyphEncoding::Identity);
        const char* fontFile = font != nullptr ? font->GetFontMetrics()->GetFilename() : nullptr;
        fonts.push_back(fontFile != nullptr && file == fontFile ? font : nullptr);
    }
    appliedFace.clear();  // the next glyph sets its own font again
    const double scale = std::fabs(spread - 1.0) < 0.08 ? 1.0 : spread;
    const double angle = std::atan2(-uy, ux);
    const double turned[4] = {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle)};
    const double* matrix = std::fabs(angle) < 1e-9 ? nullptr : turned;

    // Joined forms and ligatures have no entry of their own in the character map: the
    // shaped glyphs read back as nothing, and each character of a cluster is laid over its
    // share of the cluster, unpainted, in its nominal glyph, in visual order, so that text
    // extraction reads the line as it reads any right-to-left text.
    EnsureClip();
    auto place = [&](double along, double up, double& x, double& y) {
        x = startX + ux * along + uy * up;  // up is a quarter turn from along
        y = pageHeight - (startY + uy * along - ux * up);
    };
    painter.BeginActualText(u"");
    for (const ShapedGlyph& glyph : shaped.glyphs) {
        PdfFont* font = fonts[glyph.face];
        if (glyph.glyph > 0xFFFF || glyph.glyph == 0 || font == nullptr) continue;
        font->SetFontSize(static_cast<float>(size));
        double x = 0, y = 0;
        place(glyph.x * size * spread, glyph.y * size, x, y);
        painter.ShowGlyphIndex(font, static_cast<std::uint16_t>(glyph.glyph), nullptr, x, y, scale * 100, matrix);
        ++paintCount_;
    }
    painter.EndActualText();
    for (const ShapedGlyph& glyph : shaped.glyphs) {
        PdfFont* font = fonts[glyph.face];
        if (font == nullptr) continue;
        const std::size_t n = glyph.text.size();
        for (std::size_t k = 0; k < n; ++k) {
            const char16_t c = glyph.text[k];
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const std::size_t slot = glyph.rightToLeft ? n - 1 - k : k;
            double x = 0, y = 0;
            place((glyph.clusterX + glyph.clusterAdvance * double(slot) / double(n)) * size * spread, 0, x, y);
            // Each character exactly fills its share: an isolated letter is wider than the
            // joined form it stands for, and extraction judges words by the gaps.
            const double share = glyph.clusterAdvance / double(n) * size * spread;
            const double nominal = font->GetFontMetrics()->UnicodeCharWidth(c) * size / font->GetFontSize();
            const double fit = nominal > 0 && share > 0 ? std::clamp(share / nominal, 0.01, 100.0) : 1.0;
            painter.ShowGlyph(font, PdfTextString(Utf8Of(c)), x, y, fit * 100, matrix, true);
        }
    }
    painter.EndText();
}

void PdfPageWriter::BeginTextRun() { textRun_ = true; }

void PdfPageWriter::EndTextRun() {
    textRun_ = false;
    painter.EndText();
}
