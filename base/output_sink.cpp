/*
 * Three places to send output, all reporting failures as exceptions. FileOutput writes to a
 * temporary file that Commit hands over to the target, InPlaceOutput writes to the path itself and
 * removes an uncommitted regular file, and MemoryOutput collects bytes up to a limit. For the two
 * file outputs, Write must come before Commit, which closes the descriptor.
 */
#include "output_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {

namespace {

// Writes all of data to fd; false with errno set when it cannot.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno, yet callers build their message from it.
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

}  // namespace

FileOutput::FileOutput(std::string target, std::string name, bool replace, PendingOutput::Flush flush)
    : OutputSink(name.empty() ? target : name), target_(std::move(target)), replace_(replace), flush_(flush) {
    if (!replace_ && access(target_.c_str(), F_OK) == 0) throw OutputExists(this->name() + " exists already");
    pending_.emplace(target_);
    // There is no O_CREAT: the temporary file must exist once pending_ is made.
    fd_ = open(pending_->temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw OutputError("cannot write " + this->name() + ": " + PlainError(errno));
}

FileOutput::~FileOutput() {
    if (fd_ >= 0) close(fd_);
}

void FileOutput::Write(const void* data, std::size_t size) {
    if (!WriteAll(fd_, data, size)) throw OutputError("cannot write " + name() + ": " + PlainError(errno));
}

void FileOutput::Commit() {
    const int closed = close(fd_);
    // Saved at once, as later calls may change errno. Clearing fd_ before the throw keeps the
    // destructor from closing it twice.
    const int error = errno;
    fd_ = -1;
    if (closed != 0) throw OutputError("cannot write " + name() + ": " + PlainError(error));
    pending_->Commit(replace_, flush_);
}

InPlaceOutput::InPlaceOutput(std::string path, std::string name)
    : OutputSink(name.empty() ? path : name), path_(std::move(path)) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw OutputError("cannot write " + this->name() + ": " + PlainError(errno));
    struct stat status {};
    // If fstat fails, regular_ stays false and the destructor leaves the path alone.
    regular_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

InPlaceOutput::~InPlaceOutput() {
    if (fd_ >= 0) close(fd_);
    // Only a file of ours goes: never a device written into (a test's /dev/full).
    if (!committed_ && regular_) unlink(path_.c_str());
}

void InPlaceOutput::Write(const void* data, std::size_t size) {
    if (!WriteAll(fd_, data, size)) throw OutputError("cannot write " + name() + ": " + PlainError(errno));
}

void InPlaceOutput::Commit() {
    const int closed = close(fd_);
    const int error = errno;
    fd_ = -1;
    if (closed != 0) throw OutputError("cannot write " + name() + ": " + PlainError(error));
    committed_ = true;
}

MemoryOutput::MemoryOutput(std::string name, std::uint64_t maxBytes) : OutputSink(std::move(name)), maxBytes_(maxBytes) {}

void MemoryOutput::Write(const void* data, std::size_t size) {
    // Checked before appending, so a refused block leaves bytes_ unchanged. The shift turns bytes
    // into MiB: 67108864 gives 64.
    if (std::uint64_t(bytes_.size()) + size > maxBytes_)
        throw Error(ErrorKind::Resource, name() + " is larger than " + std::to_string(maxBytes_ >> 20) + " MiB");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

}  // namespace vantrel
