// The engine's PDFs of the documents drawn into ours, read again (qpdf) for what the
// drawing does not carry: their structure trees and their form fields.
//
// Structure: our pages are drawn with the same marked-content identifiers as the engine's,
// so an element of the engine's tree points at our page in place of the engine's, and at
// our annotation where it pointed at one of the engine's (matched by page, kind and
// rectangle). What a page range left out is left out of the tree too. The parent tree,
// the pages' and annotations' keys into it, and what a tagged file declares in its
// catalogue are made anew.
//
// Forms: the fields with a widget on a page of ours, their widgets on our pages (the page
// drawn without them), the form's default resources. qpdf stays inside.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QPDF;

namespace vantrel {

// Per page of ours, the marked-content identifiers its content holds.
using MarkedIdentifiers = std::vector<std::set<std::int32_t>>;

class EngineLayouts {
public:
    struct Carried {
        bool structure = false;
        bool forms = false;
    };
    explicit EngineLayouts(Carried carried);
    ~EngineLayouts();
    EngineLayouts(const EngineLayouts&) = delete;
    EngineLayouts& operator=(const EngineLayouts&) = delete;
    // Whether anything is carried (layouts are kept only then).
    bool carries() const { return carried_.structure || carried_.forms; }

    // The tagged PDF at path, read now (the file may go afterwards; its structure is kept
    // in memory). pageMap gives, for each of its pages, the index of our page drawn from
    // it, or -1. Nothing when nothing is carried. Throws OutputError when it cannot be read.
    void Add(const std::string& path, std::vector<int> pageMap);
    bool empty() const;
    // Whether ApplyTo has anything to do: a structure to carry (a tagged document has one,
    // if only of artifacts), or a form field on a page drawn.
    bool HasWork() const;

    struct Claims {
        bool universalAccess = false;  // PDF/UA-1: every annotation in the tree, links described
        const MarkedIdentifiers* written = nullptr;  // what our pages hold (null: nothing)
    };
    // Onto our document as qpdf reads it: the form fields with their widgets; then the
    // structure tree, the parent tree, /MarkInfo, /Lang, /StructParents on every page,
    // /StructParent on every annotation in the tree, /Tabs /S on every page with
    // annotations, /ViewerPreferences /DisplayDocTitle. Our annotations no element of the
    // engine names get elements of their own (Link, Annot). Once only.
    void ApplyTo(QPDF& ours, const Claims& claims);

    struct Source;  // one engine's PDF, as this class's own files know it

private:
    Carried carried_;
    std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace vantrel
