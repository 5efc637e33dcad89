/*
 * Gathers warnings into one entry per kind and turns the entries into text for people. Adding a
 * warning updates the capped record list and the kind's entry, then passes the warning on; the
 * summary later reads only the entries. Counts go on past every cap, so totals stay right when
 * records, sources or details are no longer kept. The tally takes no lock, so threads that share
 * one need a serializing sink in front of it.
 */
#include "warnings.h"

#include <algorithm>

namespace vantrel {

namespace {

// The tally keeps one source more than this, which is how the summary knows to write ", ...".
constexpr std::size_t kSourcesShown = 3;
constexpr std::size_t kDetailsShown = 10;

// Text from a document, shown on one line: control characters become blanks, and it is
// cut at a length that fits a terminal line or two.
std::string Shown(const std::string& text) {
    std::string out = text.substr(0, 200);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
    // negative there and be blanked as control characters.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (text.size() > 200) out += "...";
    return out;
}

// The wording without its number, which the summary puts in front. The switch has no default, so a
// new kind needs its own case here as well as a higher kWarningKinds.
const char* Describe(WarningKind kind, bool plural) {
    switch (kind) {
        case WarningKind::DamagedRecord:
            return plural ? "damaged records skipped" : "damaged record skipped";
        case WarningKind::DamagedPicture:
            return plural ? "pictures break off in damaged records; what follows was not drawn"
                          : "picture breaks off in damaged records; what follows was not drawn";
        case WarningKind::PictureDropped:
            return plural ? "bitmaps could not be read and were left out" : "bitmap could not be read and was left out";
        case WarningKind::LimitReached:
            return plural ? "pictures reached a size limit (records, bitmap pixels, dashes or pictures inside "
                            "pictures); what passed it was left out or drawn plainer"
                          : "picture reached a size limit (records, bitmap pixels, dashes or pictures inside "
                            "pictures); what passed it was left out or drawn plainer";
        case WarningKind::BlankPage:
            return plural ? "pictures came out blank: none of their drawing could be painted"
                          : "picture came out blank: none of its drawing could be painted";
        case WarningKind::StateRefused:
            return plural ? "saved states refused past the nesting limit" : "saved state refused past the nesting limit";
        case WarningKind::LinkedPicture:
            return plural ? "linked pictures not loaded" : "linked picture not loaded";
        case WarningKind::EmfPlusFallback:
            return plural ? "pictures drawn from their GDI records: their EMF+ records could not all be drawn"
                          : "picture drawn from its GDI records: its EMF+ records could not all be drawn";
        case WarningKind::EmfPlusSkipped:
            return plural ? "EMF+ records not drawn (GIF or TIFF images, or of unknown kinds)"
                          : "EMF+ record not drawn (a GIF or TIFF image, or of an unknown kind)";
        case WarningKind::FontReplaced:
            return plural ? "fonts of the document could not be used; their text is drawn with installed faces"
                          : "font of the document could not be used; its text is drawn with an installed face";
        case WarningKind::SignerNotValid:
            return "the signing certificate is not valid now; signed all the same";
        case WarningKind::FaceReplaced:
            return plural ? "faces not installed, with no face of their metrics: laid out in others, lines may break elsewhere"
                          : "face not installed, with no face of its metrics: laid out in another, lines may break elsewhere";
        case WarningKind::AnnotationDrawn:
            return plural ? "annotations (form fields and the like) drawn as they look, not carried over"
                          : "annotation (a form field or the like) drawn as it looks, not carried over";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// One warning with its detail, as a line says it.
std::string DescribeOne(WarningKind kind, const std::string& detail) {
    // These kinds need the detail inside or ahead of their sentence; the others take the singular
    // wording, a colon and the detail.
    if (kind == WarningKind::LinkedPicture) return "linked picture " + detail + " not loaded";
    if (kind == WarningKind::SignerNotValid) return detail + "; signed all the same, readers will not trust the signature";
    if (kind == WarningKind::FaceReplaced) return "face " + detail + " (not installed; lines may break elsewhere)";
    return std::string(Describe(kind, false)) + ": " + detail;
}

}  // namespace

void WarningTally::Add(const Warning& warning) {
    const WarningKind kind = warning.kind;
    const std::string& detail = warning.detail;
    // The summary names the input and page; the records keep the byte offset too.
    const std::string source = Where{warning.where.file, warning.where.page}.Describe();
    // Past the cap a warning is no longer kept here, but it is still counted and forwarded.
    if (records_.size() < kMaxRecords) records_.push_back(warning);
    // The kind is the array index, so the enumerators must run from 0 without gaps and stay below
    // kWarningKinds.
    Entry& e = entries_[std::size_t(kind)];
    ++e.count;
    // Details are not compared: the same one reported twice is listed twice, each time with its
    // source.
    if (!detail.empty() && e.details.size() < kDetailsShown + 1) e.details.emplace_back(detail, source);
    // Sources are kept once each. The search stays short because the list stops at four.
    if (e.sources.size() < kSourcesShown + 1 && std::find(e.sources.begin(), e.sources.end(), source) == e.sources.end())
        e.sources.push_back(source);
    if (forward_ != nullptr) forward_->Add(warning);
}

std::size_t WarningTally::total() const {
    std::size_t sum = 0;
    for (const Entry& e : entries_) sum += e.count;
    return sum;
}

// Goes through the kinds in the order of the enumeration, not the order in which warnings came. A
// kind with at least one detail is listed detail by detail; the others get one line with a count
// and their sources.
std::vector<std::string> WarningTally::Summary() const {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < kWarningKinds; ++k) {
        const Entry& e = entries_[k];
        if (e.count == 0) continue;
        if (!e.details.empty()) {
            for (std::size_t i = 0; i < e.details.size() && i < kDetailsShown; ++i)
                lines.push_back(DescribeOne(WarningKind(k), Shown(e.details[i].first)) + " (" + e.details[i].second + ")");
            // With 13 linked pictures, ten lines are followed by "and 3 more".
            if (e.count > kDetailsShown) lines.push_back("and " + std::to_string(e.count - kDetailsShown) + " more");
            continue;
        }
        // Five damaged records from four files read "5 damaged records skipped (a.emf, b.emf,
        // c.emf, ...)".
        std::string line = std::to_string(e.count) + " " + Describe(WarningKind(k), e.count != 1);
        if (!e.sources.empty()) {
            line += " (";
            for (std::size_t i = 0; i < e.sources.size() && i < kSourcesShown; ++i) line += (i ? ", " : "") + e.sources[i];
            if (e.sources.size() > kSourcesShown) line += ", ...";
            line += ")";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Empty when nothing was reported, since the summary then has no lines.
std::string WarningTally::Sentence() const {
    std::string sentence;
    for (const std::string& line : Summary()) sentence += (sentence.empty() ? "" : "; ") + line;
    return sentence;
}

}  // namespace vantrel
