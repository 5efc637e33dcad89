// Hyperlinks and headings found again in the drawn text: link annotations, internal
// links and outline items.
#include "pdf_page_writer.h"

#include "pdf_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace PoDoFo;

namespace {

// Counted in bytes, and applied only when a piece is appended: the first piece of a run is
// assigned whole. Append therefore compares sizes before it subtracts, or the unsigned difference
// would wrap.
constexpr std::size_t kMaxRunText = 1023;

bool Contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Strips spaces only, so tabs and line ends stay. A string of nothing but spaces becomes empty
// through the early return, since there is no first position to cut from.
void TrimBlanks(std::string& s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool IsWordChar(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 65 && c <= 122); }

// A rectangle of PDF space kept as whole numbers.
void StoreRect(double left, double bottom, double right, double top, int& l, int& b, int& r, int& t) {
    l = ClampToLong(left);
    b = ClampToLong(bottom);
    r = ClampToLong(right);
    t = ClampToLong(top);
}

void Append(std::string& run, const std::string& part) {
    // A run longer than a line of text can hold stops growing.
    if (run.size() < kMaxRunText) run += part.substr(0, kMaxRunText - run.size());
}

}  // namespace

// Looks for an exact link text first, then for the fragment inside an address. For the second
// search a fragment of more than 6 bytes loses its last two, so that differing end characters
// don't prevent a match: "example" is searched as "examp".
int PdfPageWriter::IsLinkText(const std::string& fragment) const {
    for (const std::string& text : linkTexts)
        if (text == fragment) return 1;
    std::string shortened = fragment;
    if (shortened.size() > 6) shortened.resize(shortened.size() - 2);
    for (const std::string& address : linkAddresses)
        if (Contains(address, shortened)) return 1;
    return 0;
}

// The two lists run in parallel: text i belongs to address i, and the loop stops at the shorter
// one. Only when no text is equal is the fragment searched for inside the addresses, where the
// first hit wins. Without a hit the result is 0, yet address is still set, to the stripped
// fragment.
int PdfPageWriter::MatchLinkText(const std::string& fragment, std::string& address) const {
    for (std::size_t i = 0; i < linkTexts.size() && i < linkAddresses.size(); ++i) {
        if (linkTexts[i] == fragment) {
            address = linkAddresses[i];
            return 1;
        }
    }
    std::string stripped = fragment;
    while (!stripped.empty()) {
        const unsigned char last = static_cast<unsigned char>(stripped.back());
        // Control characters, question marks and bytes from 0x7F up, which include those of UTF-8
        // sequences, are dropped from the end only. A trailing space stops the loop.
        if (last < 0x20 || last >= 0x7F || last == '?')
            stripped.pop_back();
        else
            break;
    }
    for (const std::string& candidate : linkAddresses) {
        if (Contains(candidate, stripped)) {
            address = candidate;
            return 1;
        }
    }
    address = stripped;
    return 0;
}

void PdfPageWriter::AddUriLink(float left, float bottom, float width, float height, const char* uri) {
    if (currentPage == nullptr || uri == nullptr) return;
    PdfAnnotation* link = currentPage->CreateAnnotation(ePdfAnnotation_Link, PdfRect(left, bottom, width, height));
    // No border: the default one is a point wide, and viewers would frame every link in black.
    link->SetBorderStyle(0.0, 0.0, 0.0);
    link->SetColor(0.0, 0.0, 0.0);  // black, as RGB: a one-component colour makes readers complain
    PdfAction action(ePdfAction_URI, document.get());
    // The URI is an ASCII string, never a text string: readers take its bytes as they are.
    action.SetURI(PdfString(AsciiUri(uri)));
    link->SetAction(action);
}

void PdfPageWriter::AddNote(const NoteAnnotation& n) {
    if (currentPage == nullptr) return;
    // The note holds edges while PdfRect takes a corner, a width and a height, hence the
    // subtractions.
    PdfAnnotation* note =
        currentPage->CreateAnnotation(ePdfAnnotation_Text, PdfRect(n.left, n.bottom, n.right - n.left, n.top - n.bottom));
    note->SetContents(PdfTextString(n.text));
    if (!n.author.empty()) note->SetTitle(PdfTextString(n.author));
    note->SetOpen(n.open);
    PdfDictionary& dict = note->GetObject()->GetDictionary();
    // The icon goes into the file as a PDF name, so only 1 to 32 letters are accepted; otherwise
    // no Name is written and the viewer picks its default icon. The cast is needed because isalpha
    // is undefined for negative char values.
    const bool plainName = !n.icon.empty() && n.icon.size() <= 32 &&
                           std::all_of(n.icon.begin(), n.icon.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    if (plainName) dict.AddKey("Name", PdfName(n.icon));
    if (n.color) note->SetColor((*n.color)[0], (*n.color)[1], (*n.color)[2]);
    // Only the comment's own date, never the time of the conversion.
    if (!n.modified.empty())
        dict.AddKey("M", PdfString(n.modified));
    else
        dict.RemoveKey("M");
    // The popup opens beside the icon, inside the page.
    const double width = std::min(220.0, pageWidth), height = std::min(110.0, pageHeight);
    // On a page 600 wide, a note ending at 500 asks for 504 and gets 380, so that the 220 wide
    // popup still fits. The inner maximum keeps the upper limit from falling below the lower one,
    // which std::clamp requires.
    const double left = std::clamp(n.right + 4, 0.0, std::max(0.0, pageWidth - width));
    // The popup's top is level with the note's top unless that would push it below the page: a top
    // of 60 gives -50, raised to 0.
    const double bottom = std::clamp(n.top - height, 0.0, std::max(0.0, pageHeight - height));
    PdfAnnotation* popup = currentPage->CreateAnnotation(ePdfAnnotation_Popup, PdfRect(left, bottom, width, height));
    popup->GetObject()->GetDictionary().AddKey("Parent", note->GetObject()->Reference());
    popup->GetObject()->GetDictionary().RemoveKey("M");
    popup->SetOpen(n.open);
    // Note and popup must refer to each other, Popup here and Parent above, for a viewer to treat
    // them as a pair.
    dict.AddKey("Popup", popup->GetObject()->Reference());
}

// Finds the page heading that a drawn fragment belongs to. Trailing punctuation is cut first, at
// most two bytes and only above 5 bytes, so "Scope." is searched as "Scope". Headings that begin
// with the fragment win over those that merely contain it, even if they come later in the list.
// index is left alone when the result is 0.
int PdfPageWriter::FindHeading(const std::string& input, int& index) const {
    std::string fragment = input;
    if (fragment.size() > 5) {
        const unsigned char last = static_cast<unsigned char>(fragment[fragment.size() - 1]);
        const unsigned char before = static_cast<unsigned char>(fragment[fragment.size() - 2]);
        if (!IsWordChar(last) && !IsWordChar(before))
            fragment.resize(fragment.size() - 2);
        else if (!IsWordChar(last))
            fragment.pop_back();
    }
    std::size_t visible = 0;
    for (char c : fragment) visible += c != ' ';
    // One or two visible characters would be found in almost any heading, so they count as no
    // match.
    if (visible < 3) return 0;
    for (std::size_t i = 0; i < pageHeadings.size(); ++i) {
        if (StartsWith(pageHeadings[i], fragment)) {
            index = static_cast<int>(i);
            return 1;
        }
    }
    for (std::size_t i = 0; i < pageHeadings.size(); ++i) {
        if (Contains(pageHeadings[i], fragment)) {
            index = static_cast<int>(i);
            return 1;
        }
    }
    return 0;
}

// Text is drawn in pieces, so pieces with the same y and height are joined into a run before they
// are compared with link names. Side 0 feeds the run searched for link targets and heading
// positions; any other side feeds the run searched for the links' display texts. Both fill in
// internalLinks, which CreateInternalLinks reads later.
void PdfPageWriter::TrackTextRun(const std::string& whole, double x, double y, double width, double height, int side) {
    // Word's optional hyphen (0x1F) ends the part of the string that is searched and appended.
    const std::string fragment = whole.substr(0, whole.find('\x1F'));
    if (side == 0) {
        int heading = 0;
        if (FindHeading(whole, heading) && std::size_t(heading) < headingPositions.size()) {
            char buffer[64];
            // AddPageOutlines reads this text back as a number; an entry left empty means that the
            // heading's place is unknown.
            std::snprintf(buffer, sizeof buffer, "%.4f", y);
            headingPositions[heading] = buffer;
        }
        // Exact comparison is meant for pieces of one line drawn with the same values; any
        // difference starts a new run.
        if (targetRun.y == y && targetRun.height == height) {
            Append(targetRun.text, fragment);
        } else {
            targetRun.text = fragment;
            targetRun.y = y;
            targetRun.height = height;
        }
        for (InternalLink& r : internalLinks) {
            TrimBlanks(targetRun.text);
            // The test is repeated for each piece, so a later match overwrites an earlier one. The
            // rectangle is that of the latest piece, not of the whole run; CreateInternalLinks
            // uses only its bottom and top.
            if (StartsWith(targetRun.text, r.targetName)) {
                r.targetPage = pageIndex;
                StoreRect(x, y, x + width, y + height, r.targetLeft, r.targetBottom, r.targetRight, r.targetTop);
            }
        }
        return;
    }
    const bool sameLine = sourceRun.y == y && sourceRun.height == height;
    if (sameLine) {
        Append(sourceRun.text, fragment);
        sourceRun.width += width;
    } else {
        sourceRun.text = fragment;
        sourceRun.y = y;
        sourceRun.height = height;
    }
    // Unlike a target, a source covers the run from its first piece on, because this rectangle
    // becomes the clickable area. Pieces 30 and 20 wide starting at x 100 give 100 to 150.
    const double runX = sameLine ? sourceRun.x : x;
    const double runWidth = sameLine ? sourceRun.width : width;
    for (InternalLink& r : internalLinks) {
        TrimBlanks(sourceRun.text);
        if (StartsWith(sourceRun.text, r.displayText)) {
            r.sourcePage = pageIndex;
            StoreRect(runX, y, runX + runWidth, y + height, r.sourceLeft, r.sourceBottom, r.sourceRight, r.sourceTop);
        }
    }
    if (!sameLine) {
        sourceRun.x = x;
        sourceRun.width = width;
    }
}

void PdfPageWriter::CreateInternalLinks() {
    const int pages = document->GetPageCount();
    for (const InternalLink& r : internalLinks) {
        // A negative page marks an end that was never found in the drawn text; a link needs both
        // ends.
        if (r.sourcePage < 0 || r.targetPage < 0) continue;
        // A page index outside the document is a link that cannot be made, not an error.
        if (r.sourcePage >= pages || r.targetPage >= pages) continue;
        PdfPage* source = document->GetPage(r.sourcePage);
        PdfPage* target = document->GetPage(r.targetPage);
        PdfAnnotation* link = source->CreateAnnotation(
            ePdfAnnotation_Link, PdfRect(r.sourceLeft, r.sourceBottom, r.sourceRight - r.sourceLeft, r.sourceTop - r.sourceBottom));
        // The destination is a rectangle to fit in the view, as high as the target line and
        // starting at the left edge of the page. internalLinks is not cleared here, so a second
        // call would add the links again.
        link->SetDestination(PdfDestination(target, PdfRect(0, r.targetBottom, source->GetPageSize().GetWidth(),
                                                            r.targetTop - r.targetBottom)));
        link->SetBorderStyle(0.0, 0.0, 0.0);
        link->SetColor(0.0, 0.0, 0.0);  // black, as RGB: a one-component colour makes readers complain
    }
}

// The first heading of the page becomes a top-level item and the others its children. Since that
// item was just put in front, outline_.front() is the parent for the rest of the loop.
void PdfPageWriter::AddPageOutlines() {
    for (std::size_t i = 0; i < pageHeadings.size(); ++i) {
        const std::string& heading = pageHeadings[i];
        if (i == 0) {
            // Pages come from the last to the first: a new top-level item goes before the others.
            outline_.insert(outline_.begin(), OutlineEntry{heading, currentPage, false, 0, 0, {}});
            continue;
        }
        // Headings of up to 3 bytes are left out as children; the first heading is not subject to
        // this limit.
        if (heading.size() <= 3 || outline_.empty()) continue;
        const std::string position = i < headingPositions.size() ? headingPositions[i] : std::string();
        OutlineEntry child{heading, currentPage, !position.empty(), position.empty() ? 0.0 : std::strtod(position.c_str(), nullptr),
                           pageWidth, {}};
        outline_.front().children.push_back(std::move(child));
    }
}

// Turns the collected entries into outline items, two levels deep. The first goes under the root
// and each later one follows its predecessor, which keeps the order of outline_. Clearing the list
// at the end makes a second call do nothing.
void PdfPageWriter::WriteOutlines() {
    if (outline_.empty()) return;
    PdfOutlines* root = document->GetOutlines(true);
    auto destination = [](const OutlineEntry& e) {
        return e.fitRect ? PdfDestination(e.page, PdfRect(0, e.y, e.width, 50)) : PdfDestination(e.page);
    };
    PdfOutlineItem* previous = nullptr;
    for (const OutlineEntry& top : outline_) {
        PdfOutlineItem* item = previous == nullptr ? root->CreateChild(PdfTextString(top.title), destination(top))
                                                   : previous->CreateNext(PdfTextString(top.title), destination(top));
        for (const OutlineEntry& child : top.children) item->CreateChild(PdfTextString(child.title), destination(child));
        previous = item;
    }
    outline_.clear();
}

// Only recorded here, with the current page as the source, because the target page may not exist
// yet. WriteJumpsAndHeadings resolves the page numbers.
void PdfPageWriter::AddPageJump(double left, double bottom, double right, double top, int targetPage, double targetTop) {
    jumps_.push_back(PageJump{pageIndex, left, bottom, right, top, targetPage, targetTop});
}

void PdfPageWriter::AddHeading(const std::string& title, int level, int page, double top) {
    // Levels start at 1, so 0 or a negative level is stored as 1.
    headings_.push_back(Heading{title, std::max(1, level), page, top});
}

// Needs the finished set of pages: jumps and headings whose page number is out of range at this
// point are skipped. Both lists are emptied, so nothing is written twice.
void PdfPageWriter::WriteJumpsAndHeadings() {
    const int pages = document->GetPageCount();
    // The view keeps its zoom and shows the target from its top (or the page's top).
    auto destination = [&](int pageNumber, double top) {
        PdfPage* page = document->GetPage(pageNumber);
        // A negative top stands for the top of the page, which in PDF space is the page height.
        // The last argument below, a zoom of 0, is what leaves the zoom unchanged.
        const double y = top < 0 ? page->GetPageSize().GetHeight() : top;
        return PdfDestination(page, 0.0, y, 0.0);
    };
    for (const PageJump& j : jumps_) {
        if (j.sourcePage < 0 || j.sourcePage >= pages || j.targetPage < 0 || j.targetPage >= pages) continue;
        PdfPage* source = document->GetPage(j.sourcePage);
        PdfAnnotation* link = source->CreateAnnotation(ePdfAnnotation_Link,
                                                       PdfRect(j.left, j.bottom, j.right - j.left, j.top - j.bottom));
        link->SetDestination(destination(j.targetPage, j.targetTop));
        link->SetBorderStyle(0.0, 0.0, 0.0);
        link->SetColor(0.0, 0.0, 0.0);
    }
    jumps_.clear();
    if (headings_.empty()) return;
    PdfOutlines* root = document->GetOutlines(true);
    // The last item made at each level; an item goes under the nearest shallower one.
    std::vector<std::pair<int, PdfOutlineItem*>> open;
    PdfOutlineItem* lastTop = nullptr;
    // Taken before any heading is added, so that the new top-level items follow those already in
    // the outline, such as the ones from WriteOutlines.
    PdfOutlineItem* rootLast = root->Last();
    for (const Heading& h : headings_) {
        if (h.page < 0 || h.page >= pages) continue;
        while (!open.empty() && open.back().first >= h.level) open.pop_back();
        const PdfString title = PdfTextString(h.title);
        PdfOutlineItem* item = nullptr;
        // The levels left in open are all shallower than this one, and the last is the parent. For
        // levels 1, 3, 2 the 3 goes under the 1; the 2 then removes the 3 and becomes the second
        // child of the 1. With nothing left, the item is top-level, whatever its level.
        if (open.empty()) {
            PdfOutlineItem* after = lastTop != nullptr ? lastTop : rootLast;
            item = after == nullptr ? root->CreateChild(title, destination(h.page, h.top))
                                    : after->CreateNext(title, destination(h.page, h.top));
            lastTop = item;
        } else {
            PdfOutlineItem* parent = open.back().second;
            PdfOutlineItem* last = parent->Last();
            item = last == nullptr ? parent->CreateChild(title, destination(h.page, h.top))
                                   : last->CreateNext(title, destination(h.page, h.top));
        }
        open.emplace_back(h.level, item);
    }
    headings_.clear();
}
