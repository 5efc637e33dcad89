#include "document_signature.h"

#include "regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

bool StartsWith(const std::vector<char>& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool Contains(const std::vector<char>& bytes, std::string_view needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

}  // namespace

DocumentFormat SniffDocumentFormat(const std::string& path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return DocumentFormat::Unknown;
    // Part names of a ZIP package sit in its local headers and in the central directory
    // at the end; the first 64 KiB and the last 64 KiB hold them for any real document.
    constexpr std::size_t kWindow = 64 * 1024;
    std::vector<char> head(kWindow), tail;
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    head.resize(got > 0 ? std::size_t(got) : 0);
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size > off_t(kWindow)) {
        tail.resize(kWindow);
        const ssize_t t = pread(fd, tail.data(), tail.size(), size - off_t(kWindow));
        tail.resize(t > 0 ? std::size_t(t) : 0);
    }
    close(fd);
    if (head.empty()) return size == 0 ? DocumentFormat::Empty : DocumentFormat::Unknown;
    if (StartsWith(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return DocumentFormat::WordBinary;
    if (StartsWith(head, "{\\rtf")) return DocumentFormat::Rtf;
    if (StartsWith(head, "PK\x03\x04")) {
        if (Contains(head, "mimetypeapplication/vnd.oasis.opendocument.text")) return DocumentFormat::OpenDocumentText;
        // A package whose parts are not all within reach (a truncated file) is left to the
        // engine, which tells a damaged package from one of another kind.
        if (Contains(head, "word/") || Contains(tail, "word/") || Contains(head, "[Content_Types].xml"))
            return DocumentFormat::WordXml;
    }
    return DocumentFormat::Unknown;
}

bool IsEncryptedPackage(const std::string& path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return false;
    // The stream's name sits in a directory sector, wherever the file put it.
    static const char16_t kName[] = u"EncryptedPackage";
    std::string needle;
    for (const char16_t c : std::u16string_view(kName)) {
        needle += char(c & 0xFF);
        needle += char(c >> 8);
    }
    constexpr std::size_t kChunk = 1 << 20, kLimit = 64 << 20;
    std::vector<char> buffer(kChunk + needle.size());
    std::size_t kept = 0, offset = 0;
    bool found = false, compound = false;
    while (!found && offset < kLimit) {
        const ssize_t got = pread(fd, buffer.data() + kept, kChunk, off_t(offset));
        if (got <= 0) break;
        if (offset == 0) compound = got >= 8 && std::memcmp(buffer.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
        if (!compound) break;
        const std::size_t size = kept + std::size_t(got);
        found = std::search(buffer.begin(), buffer.begin() + long(size), needle.begin(), needle.end()) !=
                buffer.begin() + long(size);
        // The last bytes go to the front, so a name across two chunks is found.
        kept = std::min(size, needle.size() - 1);
        std::memmove(buffer.data(), buffer.data() + size - kept, kept);
        offset += std::size_t(got);
    }
    close(fd);
    return found;
}
