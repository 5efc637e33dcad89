// Checks of the files a command is given, in plain words.
#pragma once

#include <string>

namespace vantrel {

// Why an input cannot be read ("is a folder", "cannot be opened: no such file or
// directory"); empty when it can.
std::string InputProblem(const std::string& path);

// Whether the two names are the same file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vantrel
