// What the engine's PDF holds besides its pages' drawing: links, notes (the document's
// comments) and the outline.
#include "engine_pdf_internals.h"
#include "resource_limits.h"

#include <poppler/Annot.h>
#include <poppler/Catalog.h>
#include <poppler/UTF.h>
#include <poppler/goo/GooString.h>

#include <cmath>

namespace vantrel {

namespace {

// An annotation's rectangle in page space (from the crop box's top left, y down).
template <typename Placed>
void PlaceOf(Annot& annot, const PDFRectangle& box, Placed& placed) {
    double x1, y1, x2, y2;
    annot.getRect(&x1, &y1, &x2, &y2);
    placed.left = std::min(x1, x2) - box.x1;
    placed.right = std::max(x1, x2) - box.x1;
    // PDF's y grows upward, so the upper edge is the larger y, measured down from the crop box's
    // top: with box.y2 at 792, an annotation from y 700 to 720 gets top 72 and bottom 92.
    placed.top = box.y2 - std::max(y1, y2);
    placed.bottom = box.y2 - std::min(y1, y2);
}

}  // namespace

// Gathers the links of one page, external and internal alike. A link that comes out has either a
// non-empty uri or a targetPage of 0 or more, and callers tell the two kinds apart by uri alone.
// An index outside the document makes PageAt throw.
std::vector<PageLink> EnginePdf::Impl::LinksOf(int index) {
    Page* page = PageAt(index);
    std::vector<PageLink> out;
    std::unique_ptr<Links> links = page->getLinks();
    if (!links) return out;
    const PDFRectangle* box = page->getCropBox();
    for (AnnotLink* link : links->getLinks()) {
        if (link == nullptr) continue;
        PageLink l;
        l.page = index;
        PlaceOf(*link, *box, l);
        const LinkAction* action = link->getAction();
        if (action == nullptr) continue;
        if (action->getKind() == actionURI) {
            l.uri = static_cast<const LinkURI*>(action)->getURI();
            // An empty uri would make callers take this for an internal link, one with no target
            // page.
            if (l.uri.empty()) continue;
        } else {
            const Place place = ResolveAction(action);
            // Actions other than a jump within the document come back with page -1, as do
            // destinations that do not resolve; both are dropped.
            if (place.page < 0) continue;
            l.targetPage = place.page;
            l.targetTop = place.top;
            l.targetLeft = place.left;
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<OutlineHeading> EnginePdf::Outline() {
    // The outline is walked on the first call and kept. A flag of its own marks this, since an
    // empty list may also mean a document without an outline, which would otherwise be looked up
    // on each call.
    if (!impl_->outlineRead) {
        ::Outline* outline = impl_->doc->getOutline();
        if (outline != nullptr) impl_->Walk(outline->getItems(), 1, impl_->outline);
        impl_->outlineRead = true;
    }
    return impl_->outline;
}

namespace {

// A PDF date string ("D:YYYYMMDDHHmmSS" and an optional zone) whose fields are in range;
// empty otherwise (the engine writes "D:00000000000000Z" for comments without a date).
std::string ValidPdfDate(const GooString* date) {
    if (date == nullptr) return {};
    const std::string s = date->toStr();
    if (s.size() < 16 || s.compare(0, 2, "D:") != 0) return {};
    // Checking all fourteen digits first means the std::stoi calls below get nothing but digits,
    // two or four at a time, and cannot throw.
    for (std::size_t i = 2; i < 16; ++i)
        if (s[i] < '0' || s[i] > '9') return {};
    auto field = [&](std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); };
    const int year = field(2, 4), month = field(6, 2), day = field(8, 2), hour = field(10, 2), minute = field(12, 2),
              second = field(14, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return {};
    for (const char c : s.substr(16))
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == 'Z' || c == '+' || c == '-' || c == '\'')) return {};
    return s;
}

// A text string of the PDF (PDFDocEncoding or UTF-16) as UTF-8.
std::string TextOf(const GooString* text) {
    if (text == nullptr) return {};
    Unicode* characters = nullptr;
    const int count = TextStringToUCS4(text->toStr(), &characters);
    std::string utf8 = Utf8FromUnicode(characters, count);
    // The array was allocated by TextStringToUCS4 and belongs to the caller, so it is freed once
    // converted.
    gfree(characters);
    return utf8;
}

}  // namespace

PreparedPage EnginePdf::PreparePage(int index) {
    PreparedPage prepared;
    for (PageLink& link : impl_->LinksOf(index))
        if (!link.uri.empty()) prepared.links.push_back(std::move(link));
    Page* page = impl_->PageAt(index);
    const PDFRectangle* box = page->getCropBox();
    Annots* annots = page->getAnnots();
    const std::vector<Annot*> none;
    const std::vector<Annot*>& all = annots != nullptr ? annots->getAnnots() : none;
    for (std::size_t i = 0; i < all.size() && i < std::size_t(kMaxNotesPerPage); ++i) {
        Annot* annot = all[i];
        if (annot == nullptr) continue;
        switch (annot->getType()) {
            // LinksOf has already gathered the links, and a note's text is read from the note
            // itself, so popups add nothing.
            case Annot::typeLink:
            case Annot::typePopup:
                break;
            case Annot::typeWidget:
                if (impl_->formFieldsDrawn) prepared.otherAnnotations.push_back("Widget");
                break;
            case Annot::typeText: {
                auto* note = static_cast<AnnotText*>(annot);
                PageNote n;
                PlaceOf(*note, *box, n);
                n.text = TextOf(note->getContents());
                n.author = TextOf(note->getLabel());
                n.modified = ValidPdfDate(note->getModified());
                if (note->getIcon() != nullptr) n.icon = note->getIcon()->toStr();
                n.open = note->getOpen();
                // Only RGB is carried over. For a colour in another space colored stays false,
                // which tells the zeros in red, green and blue from real black.
                if (const AnnotColor* color = note->getColor();
                    color != nullptr && color->getSpace() == AnnotColor::colorRGB) {
                    n.colored = true;
                    n.red = color->getValues()[0];
                    n.green = color->getValues()[1];
                    n.blue = color->getValues()[2];
                }
                prepared.notes.push_back(std::move(n));
                break;
            }
            default: {
                // The looked-up object owns the name: it is kept while the name is copied.
                std::string kind = "unknown";
                if (annot->getAnnotObj().isDict()) {
                    const Object subtype = annot->getAnnotObj().dictLookup("Subtype");
                    if (subtype.isName()) kind = subtype.getName();
                }
                prepared.otherAnnotations.push_back(std::move(kind));
            }
        }
    }
    // Outline returns a copy of the cached list, so asking on each page does not walk the outline
    // again. Headings that lead nowhere have page -1 and match no valid index.
    for (const OutlineHeading& heading : Outline())
        if (heading.page == index) prepared.headings.push_back(heading);
    return prepared;
}

// The counterpart of PreparePage's filter: LinksOf lets an empty uri through only with a resolved
// target, so each link here has a targetPage.
std::vector<PageLink> EnginePdf::CollectDocumentLinks() {
    std::vector<PageLink> internal;
    for (int i = 0; i < pageCount(); ++i)
        for (PageLink& link : impl_->LinksOf(i))
            if (link.uri.empty()) internal.push_back(std::move(link));
    return internal;
}

}  // namespace vantrel
