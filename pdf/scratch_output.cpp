/*
 * Takes stream writes into a string until one would end past the bound, then moves to an
 * enciphered file for good. From then on writes gather in a second string, and Flush enciphers and
 * writes them when they grow large, when a write lands elsewhere, on sync and before a read.
 * position_ and end_ count plain bytes in both modes, so seeks work the same before and after the
 * move. The first failure stays in error_ and makes later writes and seeks fail.
 */
#include "scratch_output.h"

#include "private_folder.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// Writes to the file gather up to this much before they are enciphered and written.
constexpr std::size_t kGatherBytes = std::size_t(1) << 20;
// What one cipher call takes at most (its length is an int).
constexpr std::size_t kCipherChunk = std::size_t(1) << 24;

// A file in the temporary folder that no name leads to; -1 with errno set when none can be made.
int UnnamedFile() {
    const std::string root = TemporaryRoot();
    int fd = open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these three errors mean that unnamed files are not supported here; others, such as a
    // full disk or no permission, would meet a named file too and go back to the caller.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, unnamed at once.
    std::string name = root + "/.vantrel-scratch-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

}  // namespace

ScratchOutput::ScratchOutput(std::size_t bound) : bound_(bound) {}

ScratchOutput::~ScratchOutput() {
    if (fd_ >= 0) close(fd_);
    OPENSSL_cleanse(key_, sizeof key_);
}

std::uint64_t ScratchOutput::size() const { return end_; }

bool ScratchOutput::Cipher(std::uint64_t offset, const char* in, char* out, std::size_t size) const {
    using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
    const Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return false;
    // The counter block of the 16-byte block the offset lies in: the nonce plus its number.
    unsigned char counter[16];
    // Counter mode can start at any 16-byte block, so no earlier bytes are needed. Offset 40 lies
    // in block 2: 2 is added to the nonce, and the first 8 bytes of that block's key stream are
    // then skipped.
    std::memcpy(counter, nonce_, sizeof counter);
    std::uint64_t add = offset / 16;
    // Adds the block number to the counter as one big-endian number, from the last byte up; a sum
    // above 255 carries into the next byte.
    for (int i = 15; i >= 0 && add != 0; --i) {
        const unsigned sum = unsigned(counter[i]) + unsigned(add & 0xFF);
        counter[i] = static_cast<unsigned char>(sum);
        add = (add >> 8) + (sum >> 8);
    }
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key_, counter) != 1) return false;
    int length = 0;
    unsigned char skipped[16];
    const int skip = int(offset % 16);
    // Enciphering throwaway bytes moves the key stream on to the offset's place within its block.
    if (skip > 0 && EVP_EncryptUpdate(context.get(), skipped, &length, skipped, skip) != 1) return false;
    for (std::size_t done = 0; done < size;) {
        const std::size_t part = std::min(size - done, kCipherChunk);
        if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out + done), &length,
                              reinterpret_cast<const unsigned char*>(in + done), int(part)) != 1)
            return false;
        done += part;
    }
    return true;
}

bool ScratchOutput::Spill() {
    spilled_ = true;
    fd_ = UnnamedFile();
    // Just the first 8 bytes of the nonce are random. The other 8 stay zero and leave room for the
    // block number, which therefore never carries into the random half.
    if (fd_ < 0 || RAND_bytes(key_, sizeof key_) != 1 || RAND_bytes(nonce_, 8) != 1) {
        error_ = fd_ < 0 ? errno : EIO;
        return false;
    }
    // What was held starts at offset 0 and becomes the first gathering. position_ and end_ stay as
    // they are, so the write that caused the move goes on where it was.
    gathered_ = std::move(held_);
    gatheredAt_ = 0;
    std::string().swap(held_);
    return Flush();
}

bool ScratchOutput::Flush() {
    if (gathered_.empty() || error_ != 0) return error_ == 0;
    std::string ciphered(gathered_.size(), '\0');
    if (!Cipher(gatheredAt_, gathered_.data(), ciphered.data(), ciphered.size())) {
        error_ = EIO;
        return false;
    }
    // pwrite may take less than asked or be interrupted, so it is repeated until all is written.
    // It takes its own offset, so the file's position plays no part.
    for (std::size_t done = 0; done < ciphered.size();) {
        const ssize_t n = pwrite(fd_, ciphered.data() + done, ciphered.size() - done, off_t(gatheredAt_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        done += std::size_t(n);
    }
    gathered_.clear();
    return true;
}

std::streamsize ScratchOutput::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    if (error_ != 0) return 0;
    const std::size_t count = static_cast<std::size_t>(n);
    // A write that ends exactly at the bound still fits in memory. With a bound of 100 and 90
    // bytes held, 10 more stay and 11 move everything to the file.
    if (!spilled_ && position_ + count > bound_ && !Spill()) return 0;
    if (!spilled_) {
        // Grows only when the write passes the end; after a seek back, bytes are overwritten in
        // place.
        if (position_ + count > held_.size()) held_.resize(std::size_t(position_) + count);
        std::memcpy(held_.data() + position_, s, count);
    } else {
        // Gathered while the writes follow each other; a write elsewhere starts a new gathering.
        if (!gathered_.empty() && position_ != gatheredAt_ + gathered_.size() && !Flush()) return 0;
        if (gathered_.empty()) gatheredAt_ = position_;
        gathered_.append(s, count);
        if (gathered_.size() >= kGatherBytes && !Flush()) return 0;
    }
    position_ += count;
    // Writing over earlier bytes leaves the length alone; only a write past the end extends it.
    end_ = std::max(end_, position_);
    return n;
}

ScratchOutput::int_type ScratchOutput::overflow(int_type c) {
    // By the stream buffer's contract, end-of-file here means there is no character to store, and
    // the answer must be something other than end-of-file to count as success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

ScratchOutput::pos_type ScratchOutput::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    if (!(which & std::ios_base::out) || error_ != 0) return pos_type(off_type(-1));
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? off_type(position_)
                                                      : off_type(end_);
    const off_type target = base + off;
    // Within what is written (the PDF writer only goes back to what it wrote).
    if (target < 0 || target > off_type(end_)) return pos_type(off_type(-1));
    position_ = std::uint64_t(target);
    return pos_type(target);
}

ScratchOutput::pos_type ScratchOutput::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

int ScratchOutput::sync() { return !spilled_ || Flush() ? 0 : -1; }

std::size_t ScratchOutput::Read(std::uint64_t offset, char* buffer, std::size_t length) {
    if (offset >= end_) return 0;
    length = std::size_t(std::min<std::uint64_t>(length, end_ - offset));
    if (!spilled_) {
        std::memcpy(buffer, held_.data() + offset, length);
        return length;
    }
    // Gathered bytes are not in the file yet; without this a read could miss the latest writes.
    if (!Flush()) return 0;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd_, buffer + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    // Deciphers in place, and just the bytes that arrived: after a read error the caller gets the
    // shorter count with failed() set.
    if (!Cipher(offset, buffer, buffer, done)) {
        error_ = EIO;
        return 0;
    }
    return done;
}

}  // namespace vantrel
