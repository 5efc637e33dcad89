// The name the engine's copy of a document goes by. Fields of the document show it (a
// FILENAME field, the title bar of a document without a title), so it is the document's own
// name where it has one that is safe to give a file, and "document" otherwise.
#pragma once

#include <string>

namespace vantrel {

// name: what the caller calls the document (a path, an uploaded file's name, or words such
// as "standard input"); extension: that of the copy (".docx", or empty). The name's last
// component is used when it ends in that extension and is a plain file name: valid UTF-8,
// no control characters, not hidden, at most 200 bytes.
std::string EngineFileName(const std::string& name, const std::string& extension);

}  // namespace vantrel
