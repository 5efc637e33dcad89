// The structure tree of the engine's tagged PDFs onto ours.
#include "engine_layouts_internals.h"

#include <cmath>
#include <map>
#include <set>

namespace vantrel {

namespace {

// Bounds of a tree that comes from a document: how deep elements nest, how many are kept,
// and the highest marked-content identifier a page's entry of the parent tree holds.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxElements = 1000000;
constexpr long long kMaxMcid = 100000;

// Keys of ours that stand, while the tree is copied, for the engine's pages and annotations
// (qpdf copies a reference to a page it is not copying as null).
const char* const kPageKey = "/VantrelPage";
const char* const kAnnotationKey = "/VantrelAnnotation";
const char* const kDropKey = "/VantrelDrop";

// An element's kids as a list, whether /K holds one or an array.
std::vector<QPDFObjectHandle> KidsOf(QPDFObjectHandle element) {
    QPDFObjectHandle k = element.getKey("/K");
    if (k.isArray()) return k.getArrayAsVector();
    if (k.isNull()) return {};
    return {k};
}

bool IsElement(QPDFObjectHandle kid) {
    if (!kid.isDictionary()) return false;
    const std::string type = NameOf(kid, "/Type");
    return type != "/MCR" && type != "/OBJR" && kid.getKey("/S").isName();
}

}  // namespace


namespace {

// The engine's side: page and annotation references replaced by our placeholder keys, each
// element's parent left out (set again once copied), kids that cannot be carried marked.
class Preparation {
public:
    Preparation(QPDF& pdf, std::vector<std::vector<AnnotationPlace>>& annotations) {
        std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        annotations.resize(pages.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            pages_[pages[p].getObjGen()] = int(p);
            QPDFObjectHandle annots = pages[p].getKey("/Annots");
            if (!annots.isArray()) continue;
            for (int k = 0; k < annots.getArrayNItems(); ++k) {
                QPDFObjectHandle a = annots.getArrayItem(k);
                if (a.isIndirect()) annotations_[a.getObjGen()] = {int(p), int(annotations[p].size())};
                annotations[p].push_back({NameOf(a, "/Subtype"), RectOf(a)});
            }
        }
    }

    void Element(QPDFObjectHandle element, int depth) {
        if (depth > kMaxDepth || ++elements_ > kMaxElements) {
            element.replaceKey(kDropKey, QPDFObjectHandle::newBool(true));
            return;
        }
        if (element.isIndirect() && !seen_.insert(element.getObjGen()).second) return;
        element.removeKey("/P");
        PageOf(element);
        for (QPDFObjectHandle kid : KidsOf(element)) {
            if (!kid.isDictionary()) continue;
            const std::string type = NameOf(kid, "/Type");
            if (type == "/MCR") {
                PageOf(kid);
                // Marked content inside a form: our pages hold no forms of the engine's.
                if (kid.hasKey("/Stm")) kid.replaceKey(kDropKey, QPDFObjectHandle::newBool(true));
            } else if (type == "/OBJR") {
                PageOf(kid);
                QPDFObjectHandle object = kid.getKey("/Obj");
                const auto found = object.isIndirect() ? annotations_.find(object.getObjGen()) : annotations_.end();
                kid.removeKey("/Obj");
                if (found == annotations_.end())
                    kid.replaceKey(kDropKey, QPDFObjectHandle::newBool(true));
                else
                    kid.replaceKey(kAnnotationKey, QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                                       QPDFObjectHandle::newInteger(found->second.first),
                                                       QPDFObjectHandle::newInteger(found->second.second)}));
            } else if (IsElement(kid)) {
                Element(kid, depth + 1);
            }
        }
    }

private:
    void PageOf(QPDFObjectHandle node) {
        QPDFObjectHandle page = node.getKey("/Pg");
        node.removeKey("/Pg");
        if (!page.isIndirect()) return;
        const auto found = pages_.find(page.getObjGen());
        if (found != pages_.end()) node.replaceKey(kPageKey, QPDFObjectHandle::newInteger(found->second));
    }

    std::map<QPDFObjGen, int> pages_;
    std::map<QPDFObjGen, std::pair<int, int>> annotations_;
    std::set<QPDFObjGen> seen_;
    std::size_t elements_ = 0;
};

// Our side: the copied elements pointed at our pages and annotations, what is not on our
// pages left out, and what the parent tree must say gathered.
class Placement {
public:
    Placement(QPDF& ours, std::vector<QPDFObjectHandle> pages, const EngineLayouts::Source& source,
              std::vector<std::set<QPDFObjGen>>& claimed, std::map<std::string, QPDFObjectHandle>& attributes,
              const MarkedIdentifiers& written)
        : ours_(ours), pages_(std::move(pages)), source_(source), claimed_(claimed), attributes_(attributes),
          written_(written) {}

    // Whether the element stays (it holds something of our pages, or held nothing anywhere).
    bool Element(QPDFObjectHandle element, QPDFObjectHandle parent) {
        if (element.hasKey(kDropKey)) return false;
        if (element.isIndirect() && !placed_.insert(element.getObjGen()).second) return false;
        element.replaceKey("/P", parent);
        bool elsewhere = false;
        const int page = OurPage(element, -1, elsewhere);
        const std::vector<QPDFObjectHandle> kids = KidsOf(element);
        std::vector<QPDFObjectHandle> kept;
        for (QPDFObjectHandle kid : kids) {
            if (kid.isInteger()) {
                if (page >= 0 && Identifier(kid.getIntValue(), page, element)) kept.push_back(kid);
            } else if (IsElement(kid)) {
                if (Element(kid, element)) kept.push_back(kid);
            } else if (kid.isDictionary() && !kid.hasKey(kDropKey)) {
                if (NameOf(kid, "/Type") == "/MCR") {
                    bool away = false;
                    const int at = OurPage(kid, page, away);
                    QPDFObjectHandle mcid = kid.getKey("/MCID");
                    if (at >= 0 && mcid.isInteger() && Identifier(mcid.getIntValue(), at, element)) kept.push_back(kid);
                } else if (NameOf(kid, "/Type") == "/OBJR" && Annotation(kid, element)) {
                    kept.push_back(kid);
                }
            }
        }
        if (kept.empty() && (!kids.empty() || elsewhere)) return false;
        // One identifier is written as itself, without an array around it.
        element.replaceKey("/K", kept.size() == 1 && kept.front().isInteger() ? kept.front() : QPDFObjectHandle::newArray(kept));
        ShareAttributes(element);
        return true;
    }

    // Per page of ours, the element of each marked-content identifier.
    std::map<int, std::map<long long, QPDFObjectHandle>> identifiers;
    // Our annotations placed in the tree, and their elements.
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> annotations;

private:
    // The page of ours the node's placeholder names (replaced by our page's reference), or
    // inherited when it names none; elsewhere says it named a page we left out.
    int OurPage(QPDFObjectHandle node, int inherited, bool& elsewhere) {
        QPDFObjectHandle index = node.getKey(kPageKey);
        if (!index.isInteger()) return inherited;
        node.removeKey(kPageKey);
        const long long p = index.getIntValue();
        const int ours = p >= 0 && std::size_t(p) < source_.pageMap.size() ? source_.pageMap[std::size_t(p)] : -1;
        if (ours < 0 || std::size_t(ours) >= pages_.size()) {
            elsewhere = true;
            return -1;
        }
        node.replaceKey("/Pg", pages_[std::size_t(ours)]);
        return ours;
    }

    // The engine writes each element's attributes as an object of its own, most of them the
    // same few (a block's placement, a link's underline): each set is kept once.
    void ShareAttributes(QPDFObjectHandle element) {
        QPDFObjectHandle a = element.getKey("/A");
        auto shared = [this](QPDFObjectHandle set) {
            if (!set.isDictionary()) return set;
            const auto [at, fresh] = attributes_.emplace(set.unparseResolved(), set);
            if (fresh && !set.isIndirect()) at->second = ours_.makeIndirectObject(set);
            return at->second;
        };
        if (a.isDictionary()) {
            element.replaceKey("/A", shared(a));
        } else if (a.isArray()) {
            std::vector<QPDFObjectHandle> sets = a.getArrayAsVector();
            for (QPDFObjectHandle& set : sets) set = shared(set);
            element.replaceKey("/A", QPDFObjectHandle::newArray(sets));
        }
    }

    // An identifier our page holds (the engine's tree may name one its page lacks, and a
    // page past the picture limits lacks what was not recorded).
    bool Identifier(long long mcid, int page, QPDFObjectHandle element) {
        if (mcid < 0 || mcid > kMaxMcid) return false;
        if (std::size_t(page) >= written_.size() || written_[std::size_t(page)].count(std::int32_t(mcid)) == 0) return false;
        identifiers[page][mcid] = element;
        return true;
    }

    // The engine's annotation the reference names, as the annotation of ours on the page
    // drawn from its page with its kind and rectangle (within a point).
    bool Annotation(QPDFObjectHandle reference, QPDFObjectHandle element) {
        QPDFObjectHandle place = reference.getKey(kAnnotationKey);
        reference.removeKey(kAnnotationKey);
        if (!place.isArray() || place.getArrayNItems() != 2) return false;
        const long long p = place.getArrayItem(0).getIntValue(), k = place.getArrayItem(1).getIntValue();
        if (p < 0 || std::size_t(p) >= source_.annotations.size() || p >= (long long)source_.pageMap.size()) return false;
        const auto& list = source_.annotations[std::size_t(p)];
        if (k < 0 || std::size_t(k) >= list.size()) return false;
        const int ours = source_.pageMap[std::size_t(p)];
        if (ours < 0 || std::size_t(ours) >= pages_.size()) return false;
        const AnnotationPlace& wanted = list[std::size_t(k)];
        QPDFObjectHandle annots = pages_[std::size_t(ours)].getKey("/Annots");
        if (!annots.isArray()) return false;
        for (QPDFObjectHandle a : annots.getArrayAsVector()) {
            if (!a.isIndirect() || NameOf(a, "/Subtype") != wanted.subtype) continue;
            const std::array<double, 4> r = RectOf(a);
            bool near = true;
            for (int i = 0; i < 4; ++i) near = near && std::fabs(r[std::size_t(i)] - wanted.rect[std::size_t(i)]) <= 1.0;
            if (!near || !claimed_[std::size_t(ours)].insert(a.getObjGen()).second) continue;
            reference.replaceKey("/Obj", a);
            reference.replaceKey("/Pg", pages_[std::size_t(ours)]);
            annotations.emplace_back(a, element);
            return true;
        }
        return false;
    }

    QPDF& ours_;
    std::vector<QPDFObjectHandle> pages_;
    const EngineLayouts::Source& source_;
    std::vector<std::set<QPDFObjGen>>& claimed_;
    std::map<std::string, QPDFObjectHandle>& attributes_;
    const MarkedIdentifiers& written_;
    std::set<QPDFObjGen> placed_;
};

// A link's description for those who cannot see it: where it leads.
std::string LinkDescription(QPDFObjectHandle link, std::vector<QPDFObjectHandle>& pages) {
    QPDFObjectHandle action = link.getKey("/A");
    if (action.isDictionary() && action.getKey("/URI").isString()) return "Link to " + action.getKey("/URI").getUTF8Value();
    QPDFObjectHandle destination = link.getKey("/Dest");
    if (destination.isArray() && destination.getArrayNItems() > 0) {
        QPDFObjectHandle target = destination.getArrayItem(0);
        for (std::size_t p = 0; p < pages.size(); ++p)
            if (target.isIndirect() && pages[p].getObjGen() == target.getObjGen())
                return "Link to page " + std::to_string(p + 1);
    }
    return "Link";
}

}  // namespace

void PrepareStructure(EngineLayouts::Source& source) {
    QPDFObjectHandle root = source.pdf.getRoot();
    if (root.getKey("/Lang").isString()) source.lang = root.getKey("/Lang").getUTF8Value();
    QPDFObjectHandle tree = root.getKey("/StructTreeRoot");
    Preparation preparation(source.pdf, source.annotations);
    std::vector<QPDFObjectHandle> kids;
    if (tree.isDictionary())
        for (QPDFObjectHandle kid : KidsOf(tree))
            if (IsElement(kid)) {
                preparation.Element(kid, 0);
                kids.push_back(kid);
            }
    source.kids = source.pdf.makeIndirectObject(QPDFObjectHandle::newArray(kids));
    if (tree.isDictionary() && tree.getKey("/RoleMap").isDictionary())
        source.roleMap = source.pdf.makeIndirectObject(tree.getKey("/RoleMap").shallowCopy());
    if (tree.isDictionary() && tree.getKey("/ClassMap").isDictionary())
        source.classMap = source.pdf.makeIndirectObject(tree.getKey("/ClassMap").shallowCopy());
}

namespace {

QPDFObjectHandle NewElement(QPDF& ours, const char* type, QPDFObjectHandle parent, const std::vector<QPDFObjectHandle>& kids) {
    QPDFObjectHandle element = ours.makeIndirectObject(QPDFObjectHandle::newDictionary());
    element.replaceKey("/Type", QPDFObjectHandle::newName("/StructElem"));
    element.replaceKey("/S", QPDFObjectHandle::newName(type));
    element.replaceKey("/P", parent);
    element.replaceKey("/K", QPDFObjectHandle::newArray(kids));
    return element;
}

// One document's top elements as a part of several: its Document becomes the Part, or a
// Part holds them.
QPDFObjectHandle AsPart(QPDF& ours, std::vector<QPDFObjectHandle> top) {
    if (top.size() == 1 && NameOf(top.front(), "/S") == "/Document") {
        top.front().replaceKey("/S", QPDFObjectHandle::newName("/Part"));
        return top.front();
    }
    QPDFObjectHandle part = NewElement(ours, "/Part", QPDFObjectHandle::newNull(), top);
    for (QPDFObjectHandle element : top) element.replaceKey("/P", part);
    return part;
}

// Merges the entries of a role or class map into ours (the first document's win).
void MergeMap(QPDFObjectHandle tree, const char* key, QPDFObjectHandle copied) {
    if (!copied.isDictionary()) return;
    QPDFObjectHandle map = tree.getKey(key);
    if (!map.isDictionary()) {
        map = QPDFObjectHandle::newDictionary();
        tree.replaceKey(key, map);
    }
    for (const std::string& name : copied.getKeys())
        if (!map.hasKey(name)) map.replaceKey(name, copied.getKey(name));
}

}  // namespace

namespace {

// Our structure tree, made from the engine's trees in steps.
class OurTree {
public:
    OurTree(QPDF& ours, const MarkedIdentifiers& written)
        : ours_(ours), pages_(ours.getAllPages()), claimed_(pages_.size()), written_(written),
          tree_(ours.makeIndirectObject(QPDFObjectHandle::newDictionary())) {
        tree_.replaceKey("/Type", QPDFObjectHandle::newName("/StructTreeRoot"));
    }

    // Each source's elements on our pages; several documents (a merge) make one, each a Part
    // of it.
    void Copy(const std::vector<std::unique_ptr<EngineLayouts::Source>>& sources) {
        for (const std::unique_ptr<EngineLayouts::Source>& source : sources) {
            if (lang_.empty()) lang_ = source->lang;
            Placement placement(ours_, pages_, *source, claimed_, attributes_, written_);
            std::vector<QPDFObjectHandle> own;
            for (QPDFObjectHandle kid : ours_.copyForeignObject(source->kids).getArrayAsVector())
                if (placement.Element(kid, tree_)) own.push_back(kid);
            if (sources.size() > 1 && !own.empty()) own = {AsPart(ours_, own)};
            top_.insert(top_.end(), own.begin(), own.end());
            if (source->roleMap.isInitialized()) MergeMap(tree_, "/RoleMap", ours_.copyForeignObject(source->roleMap));
            if (source->classMap.isInitialized()) MergeMap(tree_, "/ClassMap", ours_.copyForeignObject(source->classMap));
            for (auto& [page, map] : placement.identifiers)
                for (auto& [mcid, element] : map) identifiers_[page][mcid] = element;
            placed_.insert(placed_.end(), placement.annotations.begin(), placement.annotations.end());
        }
        if (top_.size() > 1 && sources.size() > 1) {
            QPDFObjectHandle whole = NewElement(ours_, "/Document", tree_, top_);
            for (QPDFObjectHandle element : top_) element.replaceKey("/P", whole);
            top_ = {whole};
        }
    }

    // Annotations no element names (links found in the document that the engine's export
    // dropped, notes, form fields: the engine tags only their drawing), each in an element
    // of its own, in the top element (the engine's Document) or the root.
    void AdoptTheRest() {
        QPDFObjectHandle home = top_.empty() ? tree_ : top_.front();
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            QPDFObjectHandle annots = pages_[p].getKey("/Annots");
            if (!annots.isArray()) continue;
            for (QPDFObjectHandle a : annots.getArrayAsVector()) {
                const std::string subtype = NameOf(a, "/Subtype");
                if (!a.isIndirect() || subtype == "/Popup" || claimed_[p].count(a.getObjGen())) continue;
                QPDFObjectHandle reference = QPDFObjectHandle::newDictionary();
                reference.replaceKey("/Type", QPDFObjectHandle::newName("/OBJR"));
                reference.replaceKey("/Obj", a);
                reference.replaceKey("/Pg", pages_[p]);
                const char* type = subtype == "/Link" ? "/Link" : subtype == "/Widget" ? "/Form" : "/Annot";
                QPDFObjectHandle element = NewElement(ours_, type, home, {reference});
                element.replaceKey("/Pg", pages_[p]);
                if (home.getObjGen() == tree_.getObjGen()) {
                    top_.push_back(element);
                } else {
                    QPDFObjectHandle k = home.getKey("/K");
                    if (!k.isArray()) home.replaceKey("/K", k = QPDFObjectHandle::newArray());
                    k.appendItem(element);
                }
                placed_.emplace_back(a, element);
            }
        }
    }

    // The parent tree: each page's identifiers to their elements, then each annotation's;
    // the annotations named are printed, links described.
    void WriteParentTree() {
        std::vector<QPDFObjectHandle> nums;
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            std::vector<QPDFObjectHandle> elements;
            const auto found = identifiers_.find(int(p));
            if (found != identifiers_.end())
                for (auto& [mcid, element] : found->second) {
                    while ((long long)elements.size() < mcid) elements.push_back(QPDFObjectHandle::newNull());
                    elements.push_back(element);
                }
            pages_[p].replaceKey("/StructParents", QPDFObjectHandle::newInteger((long long)p));
            nums.push_back(QPDFObjectHandle::newInteger((long long)p));
            nums.push_back(ours_.makeIndirectObject(QPDFObjectHandle::newArray(elements)));
        }
        long long key = (long long)pages_.size();
        constexpr long long kPrint = 4;
        for (auto& [annotation, element] : placed_) {
            annotation.replaceKey("/StructParent", QPDFObjectHandle::newInteger(key));
            QPDFObjectHandle flags = annotation.getKey("/F");
            annotation.replaceKey("/F", QPDFObjectHandle::newInteger((flags.isInteger() ? flags.getIntValue() : 0) | kPrint));
            nums.push_back(QPDFObjectHandle::newInteger(key++));
            nums.push_back(element);
            if (NameOf(annotation, "/Subtype") == "/Link" && !annotation.getKey("/Contents").isString())
                annotation.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(LinkDescription(annotation, pages_)));
        }
        QPDFObjectHandle parentTree = QPDFObjectHandle::newDictionary();
        parentTree.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
        tree_.replaceKey("/ParentTree", ours_.makeIndirectObject(parentTree));
        tree_.replaceKey("/ParentTreeNextKey", QPDFObjectHandle::newInteger(key));
    }

    // The catalogue's part: the tree, marked, the language, annotations in the structure's
    // order on every page; with universalAccess the title shown.
    void Declare(bool universalAccess) {
        QPDFObjectHandle root = ours_.getRoot();
        tree_.replaceKey("/K", QPDFObjectHandle::newArray(top_));
        root.replaceKey("/StructTreeRoot", tree_);
        QPDFObjectHandle markInfo = QPDFObjectHandle::newDictionary();
        markInfo.replaceKey("/Marked", QPDFObjectHandle::newBool(true));
        root.replaceKey("/MarkInfo", markInfo);
        root.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(lang_.empty() ? "und" : lang_));
        for (QPDFObjectHandle page : pages_)
            if (page.getKey("/Annots").isArray() && page.getKey("/Annots").getArrayNItems() > 0)
                page.replaceKey("/Tabs", QPDFObjectHandle::newName("/S"));
        if (!universalAccess) return;
        QPDFObjectHandle preferences = root.getKey("/ViewerPreferences");
        if (!preferences.isDictionary()) root.replaceKey("/ViewerPreferences", preferences = QPDFObjectHandle::newDictionary());
        preferences.replaceKey("/DisplayDocTitle", QPDFObjectHandle::newBool(true));
    }

private:
    QPDF& ours_;
    std::vector<QPDFObjectHandle> pages_;
    std::vector<std::set<QPDFObjGen>> claimed_;  // per page, the annotations an element names
    const MarkedIdentifiers& written_;
    QPDFObjectHandle tree_;
    std::vector<QPDFObjectHandle> top_;
    std::map<int, std::map<long long, QPDFObjectHandle>> identifiers_;
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> placed_;  // annotation, element
    std::map<std::string, QPDFObjectHandle> attributes_;
    std::string lang_;
};

}  // namespace

void CarryStructure(QPDF& ours, const std::vector<std::unique_ptr<EngineLayouts::Source>>& sources, bool universalAccess,
                    const MarkedIdentifiers& written) {
    OurTree tree(ours, written);
    tree.Copy(sources);
    tree.AdoptTheRest();
    tree.WriteParentTree();
    tree.Declare(universalAccess);
}

}  // namespace vantrel
