// A face embedded in the PDF as a subset: a Type 0 font whose codes are the face's glyph
// indexes (Identity-H), so that any glyph of the face can be shown — characters of any
// script, shaped forms, the glyphs the engine placed. It is made in two steps: the font
// object exists from the first glyph shown (pages refer to it), and when the document is
// finished it gets the subset of the glyphs used, their widths and the text each reads
// back as (ToUnicode).
#pragma once

#include "font_program.h"

#include <podofo/podofo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vantrel {

class EmbeddedFont {
public:
    // name: the font's resource name on pages.
    EmbeddedFont(std::shared_ptr<const FontProgram> program, PoDoFo::PdfVecObjects& objects, const std::string& name);

    const FontProgram& program() const { return *program_; }
    const PoDoFo::PdfName& identifier() const { return identifier_; }
    PoDoFo::PdfReference reference() const { return font_->Reference(); }
    // The glyph's width as the font's widths give it to readers: thousandths of the size.
    long Width(std::uint32_t glyph) const;

    // Marks the glyph as used, standing for text (UTF-16; empty: the glyph reads back as
    // nothing of its own). True when the font's ToUnicode gives exactly that text for the
    // glyph; false when the glyph already reads back as other text, so the caller marks
    // this use with its own text.
    bool Use(std::uint32_t glyph, const std::u16string& text);

    // Writes the subset, descriptor, widths and ToUnicode: once, before the document closes.
    void Finish(PoDoFo::PdfVecObjects& objects);

private:
    std::shared_ptr<const FontProgram> program_;
    PoDoFo::PdfName identifier_;
    PoDoFo::PdfObject* font_;
    std::map<std::uint32_t, std::u16string> used_;  // glyph: its text
    bool finished_ = false;
};

}  // namespace vantrel
