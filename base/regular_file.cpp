/*
 * Opens a path read-only and hands it on only when the opened descriptor proves to be a regular
 * file; the stream variant builds on the descriptor one.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {

int OpenRegularFileDescriptor(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
        close(fd);
        // Set after close, which may itself change errno.
        errno = error;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FilePtr OpenRegularFile(const std::string& path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return FilePtr(nullptr, &std::fclose);
    FILE* file = fdopen(fd, "rb");
    // fdopen takes the descriptor over only on success, so a failure must close it here.
    if (file == nullptr) close(fd);
    return FilePtr(file, &std::fclose);
}

}  // namespace vantrel
