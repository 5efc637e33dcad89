// This process's private folder for temporary files: made with mkdtemp (mode 0700) on
// first use and removed, with whatever it still holds, when the process ends. Files in it
// get unique names, so nothing depends on a fixed name in a shared folder.
#pragma once

#include <string>

// A new file name inside the private folder, with the given extension ("png"); empty
// when the folder cannot be made.
std::string PrivateTempFile(const std::string& extension);
// The private folder itself (made on first use); empty when it cannot be made.
std::string PrivateTempDir();
