// The form fields of the engine's PDFs onto ours.
#include "engine_layouts_internals.h"

namespace vantrel {

void PrepareForms(EngineLayouts::Source&) {}

void CarryForms(QPDF&, const std::vector<std::unique_ptr<EngineLayouts::Source>>&) {}

}  // namespace vantrel
