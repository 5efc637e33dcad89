// Fonts shipped beside a metafile: a folder "Fonts" next to the loaded file whose
// TrueType files the document's text may be drawn with.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

// True when the first 172 bytes of the file are a TrueType header: the version
// 00 01 00 00 followed by a big-endian table count above 9.
bool HasTrueTypeHeader(const std::string& path);

// The TrueType files of <folder of documentPath>/Fonts, sorted; none without the folder.
std::vector<std::string> FontFolderFiles(const std::string& documentPath);

}  // namespace vantrel
