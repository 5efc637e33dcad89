/*
 * Reads each layout into a Source held in memory and later hands all of them, in the order added,
 * to the form and structure routines that change our document.
 */
#include "engine_layouts_internals.h"

#include "pending_output.h"

namespace vantrel {

EngineLayouts::EngineLayouts(Carried carried) : carried_(carried) {}
// Defaulted here because destroying the sources needs Source complete, and the public header only
// declares it.
EngineLayouts::~EngineLayouts() = default;

bool EngineLayouts::empty() const { return sources_.empty(); }

bool EngineLayouts::HasWork() const {
    if (carried_.structure) return true;
    for (const std::unique_ptr<Source>& source : sources_)
        if (source->fields.isInitialized() && source->fields.getArrayNItems() > 0) return true;
    return false;
}

void EngineLayouts::Add(const std::string& path, std::vector<int> pageMap) {
    if (!carries()) return;
    auto source = std::make_unique<Source>();
    try {
        source->pdf.setSuppressWarnings(true);
        source->pdf.processFile(path.c_str());
        // Set before the Prepare calls, which receive nothing but the source.
        source->pageMap = std::move(pageMap);
        if (carried_.forms) PrepareForms(*source);
        if (carried_.structure) PrepareStructure(*source);
    } catch (const std::exception& error) {
        throw OutputError("the engine's layout cannot be read again for its structure and form: " + std::string(error.what()));
    }
    // Reached only when reading succeeded, so a layout that throws leaves sources_ unchanged.
    sources_.push_back(std::move(source));
}

void EngineLayouts::ApplyTo(QPDF& ours, const Claims& claims) {
    // The widgets first: the structure names them.
    if (carried_.forms) CarryForms(ours, sources_);
    // Stands for a null claims.written, since CarryStructure takes a reference.
    const MarkedIdentifiers none;
    if (carried_.structure) CarryStructure(ours, sources_, claims.universalAccess, claims.written ? *claims.written : none);
}

}  // namespace vantrel
