/*
 * Says in words why a path cannot be used as an input, by trying to open it, and compares files by
 * identity rather than by name.
 */
#include "input_check.h"

#include "pending_output.h"
#include "regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {

std::string InputProblem(const std::string& path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    if (errno == EISDIR) return "is a folder";
    if (errno == ENODEV) return "is not a regular file";
    return "cannot be opened: " + PlainError(errno);
}

// stat follows symbolic links, so a link equals its target; a missing file equals nothing.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vantrel
