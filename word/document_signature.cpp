#include "document_signature.h"

#include "input_check.h"

#include "regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace vantrel {

namespace {

bool StartsWith(const std::vector<char>& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool Contains(const std::vector<char>& bytes, std::string_view needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The start of a text file as ASCII, whatever its encoding: a byte order mark and leading
// blanks taken away, UTF-16 narrowed to its low bytes.
std::vector<char> AsciiText(const std::vector<char>& bytes) {
    std::size_t start = 0;
    bool wide = false, bigEndian = false;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        start = 3;
    } else if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
        wide = true;
        bigEndian = bytes[0] == '\xFE';
        start = 2;
    }
    std::vector<char> out;
    out.reserve(bytes.size());
    for (std::size_t i = start; i < bytes.size(); i += wide ? 2 : 1) {
        if (wide && i + 1 >= bytes.size()) break;
        const char c = wide ? bytes[bigEndian ? i + 1 : i] : bytes[i];
        if (out.empty() && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) continue;
        out.push_back(c);
    }
    return out;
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
    // Word before compound files: Word for Windows 1 and 2, Word for DOS (whose files
    // Windows Write shares), Word for the Macintosh 3 to 5.
    for (const std::string_view magic : {std::string_view("\x9B\xA5", 2), std::string_view("\xDB\xA5", 2),
                                         std::string_view("\x31\xBE\x00\x00\x00\xAB", 6),
                                         std::string_view("\x32\xBE\x00\x00\x00\xAB", 6),
                                         std::string_view("\xFE\x32\x00", 3), std::string_view("\xFE\x34\x00", 3),
                                         std::string_view("\xFE\x37\x00", 3)})
        if (StartsWith(head, magic)) return DocumentFormat::WordBinary;
    const std::vector<char> text = AsciiText(head);
    if (StartsWith(text, "{\\rtf")) return DocumentFormat::Rtf;
    if (StartsWith(text, "<")) {
        // Word 2003 XML names its root element (and usually Word's program id); a Flat OPC
        // package holds the parts of a .docx, word/document.xml among them.
        if (Contains(text, "<pkg:package") && Contains(text, "/word/document.xml")) return DocumentFormat::FlatOpc;
        if (Contains(text, "<w:wordDocument")) return DocumentFormat::Word2003Xml;
        if (Contains(text, "<office:document") && Contains(text, "application/vnd.oasis.opendocument.text"))
            return DocumentFormat::OpenDocumentText;
    }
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

std::string FormatProblem(DocumentFormat format) {
    switch (format) {
        case DocumentFormat::Empty: return "is empty";
        case DocumentFormat::Unknown: return "is not a Word document";
        case DocumentFormat::FlatOpc:
            return "is a Word document in the Flat OPC form (one XML file), which the engine cannot open: save it as .docx";
        default: return {};
    }
}

DocumentCheck CheckDocument(const std::string& path) {
    DocumentCheck check;
    check.problem = InputProblem(path);
    if (!check.problem.empty()) return check;
    check.format = SniffDocumentFormat(path);
    check.problem = FormatProblem(check.format);
    return check;
}

}  // namespace vantrel
