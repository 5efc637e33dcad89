// The structure trees of tagged PDFs (the engine's layouts) carried onto the document drawn
// from them. Our pages are drawn with the same marked-content identifiers as the engine's,
// so an element of the engine's tree points at our page in place of the engine's, and at
// our annotation where it pointed at one of the engine's (matched by page, kind and
// rectangle). What a page range left out is left out of the tree too. The parent tree,
// the pages' and annotations' keys into it, and what a tagged file declares in its
// catalogue are made anew. qpdf stays inside.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

class QPDF;

namespace vantrel {

class CarriedStructure {
public:
    CarriedStructure();
    ~CarriedStructure();
    CarriedStructure(const CarriedStructure&) = delete;
    CarriedStructure& operator=(const CarriedStructure&) = delete;

    // The tagged PDF at path, read now (the file may go afterwards; its structure is kept
    // in memory). pageMap gives, for each of its pages, the index of our page drawn from
    // it, or -1. Throws OutputError when it cannot be read.
    void Add(const std::string& path, std::vector<int> pageMap);
    bool empty() const;

    struct Claims {
        bool universalAccess = false;  // PDF/UA-1: every annotation in the tree, links described
    };
    // Onto our document as qpdf reads it: the structure tree, the parent tree, /MarkInfo,
    // /Lang, /StructParents on every page, /StructParent on every annotation in the tree,
    // /Tabs /S on every page with annotations, /ViewerPreferences /DisplayDocTitle. Our
    // annotations no element of the engine names get elements of their own (Link, Annot).
    // Once only.
    void ApplyTo(QPDF& ours, const Claims& claims);

    struct Source;  // one tagged PDF, as this class's own file knows it

private:
    std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace vantrel
