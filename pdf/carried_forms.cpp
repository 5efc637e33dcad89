// The form fields of the engine's PDFs onto ours: the fields with a widget on a page we
// drew, their widgets on our pages (our pages are drawn without them), the form's default
// appearance and resources.
#include "engine_layouts_internals.h"

#include <map>
#include <set>

namespace vantrel {

namespace {

// Bounds of a field tree that comes from a document.
constexpr int kMaxFieldDepth = 32;
constexpr std::size_t kMaxFields = 100000;

bool IsWidget(QPDFObjectHandle node) { return NameOf(node, "/Subtype") == "/Widget"; }

// A field's kids kept: widgets on pages of ours, and fields that keep one. Whether the
// field keeps anything.
class FieldPruning {
public:
    explicit FieldPruning(const std::set<QPDFObjGen>& placed) : placed_(placed) {}

    bool Keep(QPDFObjectHandle field, int depth) {
        if (!field.isDictionary() || depth > kMaxFieldDepth || ++visited_ > kMaxFields) return false;
        if (field.isIndirect() && !seen_.insert(field.getObjGen()).second) return false;
        bool keeps = IsWidget(field) && field.isIndirect() && placed_.count(field.getObjGen()) > 0;
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (!kids.isArray()) return keeps;
        std::vector<QPDFObjectHandle> kept;
        for (QPDFObjectHandle kid : kids.getArrayAsVector())
            if (Keep(kid, depth + 1)) kept.push_back(kid);
        field.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
        return keeps || !kept.empty();
    }

private:
    const std::set<QPDFObjGen>& placed_;
    std::set<QPDFObjGen> seen_;
    std::size_t visited_ = 0;
};

// A top field's name not yet taken in our form (a merge of documents with the same field
// names keeps them apart): the name, or the name and a number.
std::string FreeName(const std::string& name, std::set<std::string>& taken) {
    std::string free = name;
    for (int n = 2; taken.count(free) > 0 && n < 100000; ++n) free = name + " " + std::to_string(n);
    taken.insert(free);
    return free;
}

}  // namespace

void PrepareForms(EngineLayouts::Source& source) {
    QPDFObjectHandle form = source.pdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary() || !form.getKey("/Fields").isArray()) return;
    // The widgets of the pages we drew, without their page (qpdf would copy it as null).
    std::set<QPDFObjGen> placed;
    const std::vector<QPDFObjectHandle> pages = source.pdf.getAllPages();
    for (std::size_t p = 0; p < pages.size() && p < source.pageMap.size(); ++p) {
        if (source.pageMap[p] < 0) continue;
        QPDFObjectHandle annots = QPDFObjectHandle(pages[p]).getKey("/Annots");
        if (!annots.isArray()) continue;
        for (QPDFObjectHandle a : annots.getArrayAsVector()) {
            if (!a.isIndirect() || !IsWidget(a) || !placed.insert(a.getObjGen()).second) continue;
            a.removeKey("/P");
            source.widgets.emplace_back(a, source.pageMap[p]);
        }
    }
    FieldPruning pruning(placed);
    std::vector<QPDFObjectHandle> fields;
    for (QPDFObjectHandle field : form.getKey("/Fields").getArrayAsVector())
        if (pruning.Keep(field, 0)) fields.push_back(field);
    source.fields = source.pdf.makeIndirectObject(QPDFObjectHandle::newArray(fields));
    if (form.getKey("/DR").isDictionary()) source.formResources = source.pdf.makeIndirectObject(form.getKey("/DR").shallowCopy());
    if (form.getKey("/DA").isString()) source.formAppearance = form.getKey("/DA");
    // The engine writes its fields' appearances empty and leaves them to readers.
    source.needAppearances = form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue();
}

void CarryForms(QPDF& ours, const std::vector<std::unique_ptr<EngineLayouts::Source>>& sources) {
    std::vector<QPDFObjectHandle> pages = ours.getAllPages();
    QPDFObjectHandle root = ours.getRoot();
    QPDFObjectHandle form, fields;
    std::set<std::string> names;
    for (const std::unique_ptr<EngineLayouts::Source>& source : sources) {
        if (!source->fields.isInitialized() || source->fields.getArrayNItems() == 0) continue;
        if (!form.isInitialized()) {
            if (!root.getKey("/AcroForm").isDictionary())
                root.replaceKey("/AcroForm", ours.makeIndirectObject(QPDFObjectHandle::newDictionary()));
            form = root.getKey("/AcroForm");
            if (!form.getKey("/Fields").isArray()) form.replaceKey("/Fields", QPDFObjectHandle::newArray());
            fields = form.getKey("/Fields");
        }
        for (QPDFObjectHandle field : ours.copyForeignObject(source->fields).getArrayAsVector()) {
            if (field.getKey("/T").isString())
                field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(FreeName(field.getKey("/T").getUTF8Value(), names)));
            fields.appendItem(field);
        }
        for (const auto& [widget, page] : source->widgets) {
            if (page < 0 || std::size_t(page) >= pages.size()) continue;
            QPDFObjectHandle copied = ours.copyForeignObject(widget);
            copied.replaceKey("/P", pages[std::size_t(page)]);
            QPDFObjectHandle annots = pages[std::size_t(page)].getKey("/Annots");
            if (!annots.isArray()) {
                annots = QPDFObjectHandle::newArray();
                pages[std::size_t(page)].replaceKey("/Annots", annots);
            }
            annots.appendItem(copied);
        }
        if (!form.getKey("/DR").isDictionary() && source->formResources.isInitialized())
            form.replaceKey("/DR", ours.copyForeignObject(source->formResources));
        if (source->needAppearances) form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
        if (!form.getKey("/DA").isString() && source->formAppearance.isInitialized())
            form.replaceKey("/DA", QPDFObjectHandle::newString(source->formAppearance.getStringValue()));
    }
}

}  // namespace vantrel
