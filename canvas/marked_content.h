// A marked-content sequence of a tagged page, as the engine's PDF writes it around what it
// draws: the drawing until its end belongs to the structure element that names the
// sequence's identifier, or is an artifact (tag "Artifact": page furniture no reader reads
// out). Carried through the page picture so that the same sequence, with the same
// identifier, can be written around the same drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

struct MarkedContent {
    std::string tag;                   // a structure type ("P", "H1", "Span", ...) or "Artifact"
    std::optional<std::int32_t> mcid;  // the marked-content identifier (MCID)
    // Of an artifact: its kind (Pagination, Layout, Page, Background) and subtype (Header,
    // Footer, Watermark); empty when not given.
    std::string type, subtype;
    // PDF text strings as the engine wrote them (PDFDocEncoding, or UTF-16BE after its mark):
    // the language, the alternate description and the expansion of an abbreviation.
    std::string lang, alt, expansion;
};

// The longest tag, artifact kind or text kept (longer ones are cut there).
constexpr std::size_t kMaxMarkedName = 127;
constexpr std::size_t kMaxMarkedText = 4096;

// Calls f(field, longest kept) for each name and text of marked (MarkedContent, const or
// not), in the order they are stored.
template <class Marked, class F>
void ForEachMarkedString(Marked& marked, F&& f) {
    f(marked.tag, kMaxMarkedName);
    f(marked.type, kMaxMarkedName);
    f(marked.subtype, kMaxMarkedName);
    f(marked.lang, kMaxMarkedText);
    f(marked.alt, kMaxMarkedText);
    f(marked.expansion, kMaxMarkedText);
}

}  // namespace vantrel
