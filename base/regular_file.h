// Opening input files for reading. Only regular files are read: a FIFO, a device or a
// folder given as input is refused at once instead of blocking or reading without end.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace vantrel {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The file opened for reading ("rb"); null when it cannot be opened or is not a regular
// file (errno then tells why: EISDIR for folders, ENODEV for FIFOs, devices and sockets).
FilePtr OpenRegularFile(const std::string& path);

// The same as a descriptor (close it yourself); -1 on failure, with errno set.
int OpenRegularFileDescriptor(const std::string& path);

}  // namespace vantrel
