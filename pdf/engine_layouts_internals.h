// The parts of EngineLayouts its source files share (and only they): qpdf lives here.
#pragma once

#include "engine_layouts.h"

// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

struct AnnotationPlace {
    std::string subtype;
    std::array<double, 4> rect{};  // llx lly urx ury
};

inline std::array<double, 4> RectOf(QPDFObjectHandle annotation) {
    QPDFObjectHandle rect = annotation.getKey("/Rect");
    if (!rect.isRectangle()) return {0, 0, 0, 0};
    const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
}

inline std::string NameOf(QPDFObjectHandle object, const char* key) {
    QPDFObjectHandle value = object.getKey(key);
    return value.isName() ? value.getName() : std::string();
}

// One engine's PDF, read, and what has been made ready of it to copy.
struct EngineLayouts::Source {
    QPDF pdf;
    std::vector<int> pageMap;  // our page drawn from each of its pages, or -1
    // Its structure: its annotations per page (as structure elements name them), its top
    // elements ready to copy (page and annotation references replaced by placeholders),
    // its role and class maps, the catalogue's language (UTF-8).
    std::vector<std::vector<AnnotationPlace>> annotations;
    QPDFObjectHandle kids;
    QPDFObjectHandle roleMap, classMap;
    std::string lang;
    // Its form: the top fields with a widget on a page of ours, ready to copy (each widget's
    // page left out), each widget with the page of ours it goes on.
    QPDFObjectHandle fields;
    std::vector<std::pair<QPDFObjectHandle, int>> widgets;
    QPDFObjectHandle formResources, formAppearance;
    bool needAppearances = false;  // the form asks readers to make its fields' appearances
};

// The structure's part (carried_structure.cpp).
void PrepareStructure(EngineLayouts::Source& source);
void CarryStructure(QPDF& ours, const std::vector<std::unique_ptr<EngineLayouts::Source>>& sources, bool universalAccess,
                    const MarkedIdentifiers& written);

// The form's part (carried_forms.cpp).
void PrepareForms(EngineLayouts::Source& source);
void CarryForms(QPDF& ours, const std::vector<std::unique_ptr<EngineLayouts::Source>>& sources);

}  // namespace vantrel
