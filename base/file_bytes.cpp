/*
 * Reads a regular file block by block into a vector, checking the limit before each append; a
 * failure midway leaves the blocks read so far in out.
 */
#include "file_bytes.h"

#include "regular_file.h"

#include <cstdio>
#include <memory>

namespace vantrel {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out,
                   std::uint64_t maxBytes) {
    FilePtr file = OpenRegularFile(path);
    if (!file) return false;
    out.clear();
    std::uint8_t block[65536];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, file.get());
        if (n > 0) {
            if (out.size() + n > maxBytes) return false;
            out.insert(out.end(), block, block + n);
        }
        // A short read means the end or an error; ferror tells which.
        if (n < sizeof block) return std::ferror(file.get()) == 0;
    }
}

}  // namespace vantrel
