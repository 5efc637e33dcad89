// The private state of an EnginePdf, shared by the word folder's readers of it (the pages and
// their pictures; links, notes and the outline). poppler lives here.
#pragma once

#include "carried_fonts.h"
#include "engine_pdf.h"
#include "face_names.h"
#include "poppler_text.h"

#include <poppler/Link.h>
#include <poppler/Outline.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

inline std::string TitleOf(const OutlineItem& item) {
    return Utf8FromUnicode(item.getTitle(), item.getTitleLength());
}

struct EnginePdf::Impl {
    std::vector<std::uint8_t> bytes;  // the PDF when read from memory; outlives doc
    std::unique_ptr<PDFDoc> doc;
    std::vector<OutlineHeading> outline;
    bool outlineRead = false;

    std::vector<PageLink> LinksOf(int index);
    FaceNames faces;
    CarriedFonts carried;
    bool formFieldsDrawn = true;  // widgets drawn on the page (else carried as fields by others)

    Page* PageAt(int index) const {
        if (index < 0 || index >= doc->getNumPages()) throw PdfReadError("no page " + std::to_string(index + 1));
        Page* page = doc->getPage(index + 1);
        if (page == nullptr) throw PdfReadError("page " + std::to_string(index + 1) + " cannot be read");
        return page;
    }

    // Where a destination leads: a 0-based page (-1 for none), the y from its top (-1 for
    // the top) and the x from its left the view starts at.
    struct Place {
        int page = -1;
        double top = -1;
        double left = 0;
    };
    Place Resolve(const LinkDest* dest) const {
        if (dest == nullptr || !dest->isOk()) return {};
        const int number = dest->isPageRef() ? doc->findPage(dest->getPageRef()) : dest->getPageNum();
        if (number < 1 || number > doc->getNumPages()) return {};
        Place place{number - 1};
        if (dest->getKind() == destXYZ) {
            const PDFRectangle* box = doc->getPage(number)->getCropBox();
            if (dest->getChangeTop()) place.top = std::max(0.0, box->y2 - dest->getTop());
            if (dest->getChangeLeft()) place.left = std::clamp(dest->getLeft() - box->x1, 0.0, box->x2 - box->x1);
        }
        return place;
    }

    Place ResolveAction(const LinkAction* action) const {
        if (action == nullptr || action->getKind() != actionGoTo) return {};
        const auto* go = static_cast<const LinkGoTo*>(action);
        if (go->getDest() != nullptr) return Resolve(go->getDest());
        if (go->getNamedDest() != nullptr) {
            std::unique_ptr<LinkDest> named = doc->findDest(go->getNamedDest());
            return Resolve(named.get());
        }
        return {};
    }

    void Walk(const std::vector<OutlineItem*>* items, int level, std::vector<OutlineHeading>& out) {
        if (items == nullptr || level > 32) return;
        for (OutlineItem* item : *items) {
            if (item == nullptr || out.size() > 100000) continue;
            OutlineHeading heading;
            heading.title = TitleOf(*item);
            heading.level = level;
            const Place place = ResolveAction(item->getAction());
            heading.page = place.page;
            heading.top = place.top;
            heading.left = place.left;
            out.push_back(std::move(heading));
            item->open();
            Walk(item->getKids(), level + 1, out);
        }
    }
};

}  // namespace vantrel
