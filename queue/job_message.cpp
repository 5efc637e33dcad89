/*
 * Turns a job into one block of bytes and back. The block is a magic line, printable header lines
 * ended by an empty line, then the raw documents one after another. EncodeJob and DecodeJob mirror
 * each other and apply the same limits, so a change to the format or a limit concerns both.
 * Percent encoding keeps a name or value on its single header line, whatever bytes it holds. The
 * job ids made and checked at the end are separate from the message.
 */
#include "job_message.h"

#include "errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace vantrel {

namespace {

// Both magic lines must have the same length: DecodeJob compares and skips either one with a
// single size.
constexpr char kMagic[] = "vantrel-job 1\n";
constexpr char kMagicParts[] = "vantrel-job 2\n";

// Never returns, so the code after a failed check in DecodeJob can rely on the condition holding.
[[noreturn]] void NotAJob(const std::string& why) { throw Error(ErrorKind::Input, "the job message " + why); }

// One to 64 ASCII letters, digits or hyphens. An '=' cannot be part of a name because the first
// one on the line ends it.
bool FieldName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Escapes '%' itself, control characters and everything from 0x7F up, byte by byte; blanks stay. A
// line feed becomes "%0A", and the two UTF-8 bytes C3 A9 become "%C3%A9".
std::string PercentEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside digits.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '%' || c < 0x20 || c >= 0x7F) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Accepts hex digits of either case. On failure out keeps what was decoded up to the bad escape.
bool PercentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%': "%41" has them and gives 'A', "%4" does not and
        // fails.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::vector<std::uint8_t> EncodeJob(const JobMessage& job) {
    std::string header = job.parts.empty() ? kMagic : kMagicParts;
    header += "name " + PercentEncode(job.name) + "\n";
    for (const auto& [name, value] : job.fields) header += "field " + name + "=" + PercentEncode(value) + "\n";
    // The limit counts only the documents after the first, hence the one added in the message.
    if (job.parts.size() > kMaxJobParts)
        throw Error(ErrorKind::Usage, "a job merges at most " + std::to_string(kMaxJobParts + 1) + " documents");
    // Only the parts state their sizes; the first document gets whatever bytes remain, so its size
    // is never written.
    for (const JobPart& part : job.parts)
        header += "part " + std::to_string(part.document.size()) + " " + PercentEncode(part.name) + "\n";
    header += "\n";
    // What DecodeJob would refuse is refused here, before anything is queued, naming the
    // field that takes the room.
    if (job.fields.size() > kMaxJobFields)
        throw Error(ErrorKind::Usage, "a job carries at most " + std::to_string(kMaxJobFields) + " options");
    // The size includes the magic line and the closing empty line, as DecodeJob's limit does; a
    // header of exactly the limit still passes.
    if (header.size() > kMaxJobHeaderBytes) {
        std::string largest = "the document's name";
        std::size_t size = PercentEncode(job.name).size();
        for (const auto& [name, value] : job.fields)
            if (PercentEncode(value).size() > size) {
                largest = "--" + name;
                size = PercentEncode(value).size();
            }
        throw Error(ErrorKind::Usage, "the job's options are longer than a job may carry (" +
                                          std::to_string(kMaxJobHeaderBytes / 1024) + " KiB, characters outside ASCII "
                                          "counting three times): " + largest + " takes " + std::to_string(size) + " bytes");
    }
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), job.document.begin(), job.document.end());
    for (const JobPart& part : job.parts) out.insert(out.end(), part.document.begin(), part.document.end());
    return out;
}

JobMessage DecodeJob(const std::uint8_t* data, std::size_t size) {
    // Leaves out the terminating zero, which is not part of the message.
    const std::size_t magic = sizeof kMagic - 1;
    static_assert(sizeof kMagic == sizeof kMagicParts);
    const bool parted = data != nullptr && size >= magic && std::memcmp(data, kMagicParts, magic) == 0;
    if (data == nullptr || size < magic || (!parted && std::memcmp(data, kMagic, magic) != 0)) NotAJob("is not a Vantrel job");
    JobMessage job;
    std::vector<std::uint64_t> partSizes;
    bool named = false;
    std::size_t at = magic;
    for (;;) {
        // An empty document is no error: the empty line leaves the loop before this test sees that
        // nothing follows.
        if (at >= size) NotAJob("ends before its document");
        const std::size_t limit = std::min(size, kMaxJobHeaderBytes);
        // The search stops at the header limit, so a long document is never scanned for a line
        // end. The comparison keeps limit - at from wrapping once at has reached the limit.
        const void* end = std::memchr(data + at, '\n', limit > at ? limit - at : 0);
        if (end == nullptr) NotAJob("has a header longer than it may be");
        const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data);
        const std::string line(reinterpret_cast<const char*>(data + at), lineEnd - at);
        at = lineEnd + 1;
        if (line.empty()) break;
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                NotAJob("has a header line that is not printable");
        if (line.rfind("name ", 0) == 0) {
            if (named) NotAJob("names its document twice");
            if (!PercentDecode(line.substr(5), job.name)) NotAJob("has a badly encoded name");
            named = true;
        } else if (line.rfind("field ", 0) == 0) {
            // The first '=' separates, so "field a=b=c" gives the name "a" and the value "b=c".
            const std::size_t equals = line.find('=', 6);
            if (equals == std::string::npos) NotAJob("has a field without a value");
            std::string name = line.substr(6, equals - 6), value;
            if (!FieldName(name)) NotAJob("has a field with a name that is not allowed");
            if (!PercentDecode(line.substr(equals + 1), value)) NotAJob("has a badly encoded field");
            if (job.fields.size() >= kMaxJobFields) NotAJob("has more fields than a job may have");
            job.fields.emplace_back(std::move(name), std::move(value));
        } else if (parted && line.rfind("part ", 0) == 0) {
            const std::size_t space = line.find(' ', 5);
            // For "part 1200 b.pdf" the blank is at 9, giving the digits "1200" and the name from
            // 10 on. Later blanks belong to the name.
            const std::string digits = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
            JobPart part;
            if (space == std::string::npos || digits.empty() || digits.size() > 12 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                NotAJob("has a part without its size");
            if (!PercentDecode(line.substr(space + 1), part.name)) NotAJob("has a badly encoded part name");
            if (job.parts.size() >= kMaxJobParts) NotAJob("has more parts than a job may have");
            // At most 12 digits got this far, so the number fits 64 bits and stoull cannot throw.
            partSizes.push_back(std::stoull(digits));
            job.parts.push_back(std::move(part));
        } else {
            NotAJob("has a header line it should not have");
        }
    }
    if (!named) NotAJob("does not name its document");
    if (parted && job.parts.empty()) NotAJob("is of several documents but names none after its first");
    // The parts' documents are the message's last bytes, in order; the first's come before.
    std::uint64_t rest = size - at;
    for (const std::uint64_t partSize : partSizes) {
        // Testing before subtracting keeps rest from wrapping. With 100 bytes left and parts of 30
        // and 20, rest goes to 70, then 50: the first document takes 50 bytes and the parts start
        // at offsets 50 and 80 from at.
        if (partSize > rest) NotAJob("has parts larger than the message");
        rest -= partSize;
    }
    job.document.assign(data + at, data + at + rest);
    std::size_t from = at + std::size_t(rest);
    for (std::size_t i = 0; i < job.parts.size(); ++i) {
        job.parts[i].document.assign(data + from, data + from + partSizes[i]);
        from += std::size_t(partSizes[i]);
    }
    return job;
}

// Dots and slashes are refused, so a valid id is always a single plain path component.
bool ValidJobId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Sixteen random bytes as 32 lowercase hex digits, a form ValidJobId accepts.
std::string NewJobId() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A read may deliver fewer bytes than asked for, so it repeats until the buffer is full,
        // an error occurs or nothing more comes.
        while (got < sizeof bytes) {
            const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        close(fd);
    }
    // Also reached when the device could not be opened; all sixteen bytes are drawn anew,
    // including any already read.
    if (got < sizeof bytes) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

}  // namespace vantrel
