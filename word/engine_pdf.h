// The engine's PDF of a document, read with poppler: each page recorded as an enhanced
// metafile, page sizes, link rectangles and targets, and the outline. Also reads any
// other PDF for `vantrel capture`. No poppler type appears here.
#pragma once

#include "errors.h"

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

class WarningSink;

// The PDF cannot be read.
class PdfReadError : public Error {
public:
    explicit PdfReadError(const std::string& message) : Error(ErrorKind::Input, message) {}
};

// Page coordinates are points from the page's top-left corner, y down.
struct PageLink {
    int page = -1;         // 0-based page the link is on
    double left = 0, top = 0, right = 0, bottom = 0;
    std::string uri;       // an address outside the document, or empty
    int targetPage = -1;   // 0-based page of an internal link, -1 for none
    double targetTop = -1; // y on the target page, or -1 for its top
    double targetLeft = 0; // x on the target page the view starts at
};

struct OutlineHeading {
    std::string title;  // UTF-8
    int level = 1;      // 1 for top-level items
    int page = -1;      // 0-based, -1 when the item leads nowhere in the document
    double top = -1;    // y on the page, -1 for its top
    double left = 0;    // x on the page the view starts at
};

// A comment of the document, as the engine's PDF shows it: a note at a place of the page
// with a popup holding its text.
struct PageNote {
    double left = 0, top = 0, right = 0, bottom = 0;  // the note's icon
    std::string text;      // UTF-8
    std::string author;    // the label: author and date as the engine writes them
    std::string modified;  // the PDF date string of its last change, when it is a valid one
    std::string icon;      // "Note", "Comment", ...; empty for the default
    bool open = false;     // the popup shows at first
    bool colored = false;
    double red = 0, green = 0, blue = 0;
};

// What a page brings besides its picture.
struct PreparedPage {
    std::vector<PageLink> links;             // links to addresses outside the document
    std::vector<OutlineHeading> headings;    // the outline items leading to this page
    std::vector<PageNote> notes;             // the document's comments on this page
    // Annotations of other kinds (form fields and the like), by kind ("Widget"): drawn on
    // the page as they look, not carried over as annotations (form fields carried by others
    // are not counted).
    std::vector<std::string> otherAnnotations;
};

struct PdfPageSize {
    double width = 0, height = 0;  // points, as displayed
};

class EnginePdf {
public:
    // Throws PdfReadError.
    explicit EnginePdf(const std::string& path);
    // A PDF held in memory.
    explicit EnginePdf(std::vector<std::uint8_t> bytes);
    ~EnginePdf();
    EnginePdf(const EnginePdf&) = delete;
    EnginePdf& operator=(const EnginePdf&) = delete;

    int pageCount() const;
    PdfPageSize pageSize(int index) const;
    // The page as an enhanced metafile whose frame is the page. What cannot be recorded
    // (too large pictures) is reported to warnings, which may be null. Link, note and popup
    // annotations are not drawn: readers draw them.
    std::vector<std::uint8_t> CapturePage(int index, WarningSink* warnings, const std::string& source);
    // The page's links to addresses outside the document, its headings and its notes.
    PreparedPage PreparePage(int index);
    // The links of the whole document that lead to a place inside it.
    std::vector<PageLink> CollectDocumentLinks();
    // Outline items in document order, nested items after their parent.
    std::vector<OutlineHeading> Outline();
    // Whether the pages are captured with their form fields (widget annotations) drawn, as
    // by default, or without them, for whoever carries them as fields; PreparePage then
    // reports none.
    void SetFormFieldsDrawn(bool drawn);
    bool formFieldsDrawn() const;
    // The installed families the text of the pages captured so far is set in.
    std::set<std::string> DrawnFamilies() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
