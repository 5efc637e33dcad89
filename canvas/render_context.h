// What a drawing needs besides its canvas, given explicitly to whoever draws: the fonts of
// the document, where warnings go, and what they call the picture. Nothing of it is
// process-wide, so two documents can be drawn at once on two threads.
#pragma once

#include "font_choice.h"
#include "warnings.h"

#include <string>

struct RenderContext {
    FontChoice& fonts;
    WarningSink* warnings = nullptr;  // may be null: nothing is reported
    std::string source;               // what warnings call the picture ("a.docx page 3")

    void Warn(WarningKind kind) const {
        if (warnings != nullptr) warnings->Warn(kind, source);
    }
};
