// A page of the engine's PDF recorded as a metafile picture: poppler interprets the page and
// a device of ours records what it draws (paths, clips, text with the engine's glyphs,
// pictures with their transparency). Private to the word folder.
#pragma once

#include <string>

class Page;
class XRef;

namespace vantrel {

class CarriedFonts;
class FaceNames;
class MetafileRecorder;
class WarningSink;

// Draws the page into recorder at 72 dpi (poppler's device space is then the page in
// points, y down). Links and notes stay annotations of the page; only what is drawn of
// other annotations is recorded, form fields (widgets) among them when formFields is set.
void RecordPage(Page& page, MetafileRecorder& recorder, FaceNames& faces, CarriedFonts& carried, XRef* xref,
                WarningSink* warnings, const std::string& source, bool formFields);

}  // namespace vantrel
