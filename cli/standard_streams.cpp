/*
 * Spools standard input to a private file and copies a finished file back to standard output. Both
 * directions move 64 KiB blocks, retry calls a signal interrupts, and share WriteAll. After
 * construction, path() names a readable file whether or not the input was "-".
 */
#include "standard_streams.h"

#include "pending_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vantrel {

const char* const kStandardInputName = "standard input";
const char* const kStandardOutputName = "standard output";

namespace {

// write may take only part of a block, so the rest is offered again until nothing is left. On
// false, errno still tells the caller why.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= std::size_t(w);
    }
    return true;
}

}  // namespace

SpooledInput::SpooledInput(const std::string& path, std::uint64_t maxBytes) : path_(path), name_(path) {
    if (path != "-") return;
    name_ = kStandardInputName;
    folder_.emplace("standard-input");
    path_ = folder_->file();
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw OutputError("cannot keep standard input: " + PlainError(errno));
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close can change errno, so it is saved first for the message.
            const int error = errno;
            close(fd);
            throw OutputError("cannot read standard input: " + PlainError(error));
        }
        if (got == 0) break;
        total += std::uint64_t(got);
        // Checked before the block is written: exactly maxBytes passes, one byte more does not.
        if (total > maxBytes) {
            close(fd);
            throw OutputError("standard input holds more than " + std::to_string(maxBytes >> 20) + " MiB");
        }
        if (!WriteAll(fd, buffer.data(), std::size_t(got))) {
            const int error = errno;
            close(fd);
            throw OutputError("cannot keep standard input: " + PlainError(error));
        }
    }
    // Some file systems report a failed write only at close, so the copy counts as complete only
    // after this succeeds.
    if (close(fd) != 0) throw OutputError("cannot keep standard input: " + PlainError(errno));
}

std::string StandardOutputProblem() {
    if (isatty(STDOUT_FILENO)) return "will not write a PDF to a terminal: redirect standard output, or give -o FILE";
    return {};
}

void CopyToStandardOutput(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OutputError("cannot read " + path + ": " + PlainError(errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // End of file takes this branch too, so the descriptor is closed in one place; got == 0
        // then returns without an error.
        if (got <= 0 || !WriteAll(STDOUT_FILENO, buffer.data(), std::size_t(got))) {
            const int error = errno;
            close(fd);
            if (got == 0) return;
            throw OutputError(std::string("cannot write to ") + kStandardOutputName + ": " + PlainError(error));
        }
    }
}

}  // namespace vantrel
