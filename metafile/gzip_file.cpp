/*
 * Decompresses gzip data from a file or from memory, in whole or just the start. The file readers
 * share OpenGzip, which hands a regular file's descriptor to zlib, and use gzdirect to turn down
 * data that is not gzip. The whole-data readers work in 32 KB blocks and check the size limit
 * before appending, so the output stays within maxBytes; after a failure it may hold the part
 * already unpacked.
 */
#include "gzip_file.h"

#include "regular_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace vantrel {

namespace {

struct GzCloser {
    void operator()(gzFile_s* f) const { gzclose(f); }
};
using GzPtr = std::unique_ptr<gzFile_s, GzCloser>;

// The file read through zlib, when it is a regular file.
GzPtr OpenGzip(const char* path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return nullptr;
    gzFile file = gzdopen(fd, "rb");
    // zlib owns the descriptor only once gzdopen succeeds, and gzclose then closes it; on failure
    // it must be closed here.
    if (file == nullptr) close(fd);
    return GzPtr(file);
}

}  // namespace

int ReadGzipFile(const char* path, std::vector<std::uint8_t>& out, std::uint64_t maxBytes) {
    out.clear();
    if (path == nullptr) return 0;
    GzPtr file = OpenGzip(path);
    if (!file) return 0;
    // zlib passes plain files through unchanged; only real gzip data counts here.
    if (gzdirect(file.get())) return 0;
    std::uint8_t block[0x8000];
    for (;;) {
        const int n = gzread(file.get(), block, sizeof block);
        if (n < 0) return 0;
        if (n == 0) break;
        if (out.size() + std::size_t(n) > maxBytes) return 0;
        out.insert(out.end(), block, block + n);
    }
    // gzread also returns 0 when a file ends in mid-stream; gzerror then reports Z_BUF_ERROR,
    // which tells truncation from a proper end.
    int error = Z_OK;
    gzerror(file.get(), &error);
    return error == Z_OK || error == Z_STREAM_END ? 1 : 0;
}

bool ReadGzipPrefix(const char* path, std::size_t count, std::vector<std::uint8_t>& out) {
    out.assign(count, 0);
    GzPtr file = OpenGzip(path);
    if (!file || gzdirect(file.get())) return false;
    const int n = gzread(file.get(), out.data(), static_cast<unsigned>(count));
    if (n <= 0) return false;
    out.resize(std::size_t(n));
    return true;
}

int InflateGzip(const std::vector<std::uint8_t>& gzip, std::vector<std::uint8_t>& out, std::uint64_t maxBytes) {
    out.clear();
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return 0;  // gzip wrapper only
    stream.next_in = const_cast<Bytef*>(gzip.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(gzip.size(), 0x7FFFFFFF));
    std::uint8_t block[0x8000];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = block;
        stream.avail_out = sizeof block;
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t n = sizeof block - stream.avail_out;
        // A status other than Z_OK ends the loop, so passing the limit is reported through status
        // and inflateEnd still runs.
        if (out.size() + n > maxBytes) status = Z_MEM_ERROR;
        else out.insert(out.end(), block, block + n);
        if (status == Z_OK && n == 0 && stream.avail_in == 0) status = Z_BUF_ERROR;  // breaks off
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? 1 : 0;
}

}  // namespace vantrel
