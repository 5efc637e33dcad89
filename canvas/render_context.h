// What a drawing needs besides its canvas, given explicitly to whoever draws: the fonts of
// the document, where warnings go, and what they call the picture. Nothing of it is
// process-wide, so two documents can be drawn at once on two threads.
#pragma once

#include "font_choice.h"
#include "warnings.h"

#include <cstdint>
#include <string>

namespace vantrel {

struct RenderContext {
    FontChoice& fonts;
    WarningSink* warnings = nullptr;  // may be null: nothing is reported
    Where where;                      // what warnings call the picture: its file and page
    bool emfPlus = true;              // a dual EMF+ picture drawn from its EMF+ records (false: its GDI records)

    // A warning about the picture, or (offset at least 0) about its record at that byte.
    void Warn(WarningKind kind, std::int64_t offset = -1) const {
        if (warnings == nullptr) return;
        Where at = where;
        at.offset = offset;
        warnings->Add(Warning{kind, std::move(at), {}});
    }
};

}  // namespace vantrel
