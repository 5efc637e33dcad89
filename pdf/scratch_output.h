// Where a PDF is made before its finishing pass writes the file: held in memory up to a
// bound; past it, what was held and everything after it go to a temporary file that has no
// name (removed as soon as it is made, so nothing is left behind however the run ends),
// enciphered with AES-256 in counter mode under a key that lives only in this object. So a
// document made unencrypted, before the finishing pass encrypts it, never reaches the disk
// readable, and memory stays bounded whatever the size of the document. Writes and seeks
// are those of a stream buffer; what was written can be read back from any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace vantrel {

class ScratchOutput : public std::streambuf {
public:
    explicit ScratchOutput(std::size_t bound);
    ~ScratchOutput() override;
    ScratchOutput(const ScratchOutput&) = delete;
    ScratchOutput& operator=(const ScratchOutput&) = delete;

    // Whether everything written so far is held in memory (and so bytes() has it all).
    bool held() const { return !spilled_; }
    // What is held; empty once it went to the file.
    std::string_view bytes() const { return held_; }
    // The length of what was written.
    std::uint64_t size() const;
    // Up to length bytes from offset into buffer; how many there were. Sets failed() when the
    // file cannot be read.
    std::size_t Read(std::uint64_t offset, char* buffer, std::size_t length);
    // A write to or read from the file failed (a full disk); error() is errno then.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;

private:
    // Moves what is held to the file; false when the file cannot be made or written.
    bool Spill();
    // Writes the bytes gathered for the file at their offset, enciphered.
    bool Flush();
    // Enciphers (or deciphers: the same in counter mode) size bytes that lie at offset.
    bool Cipher(std::uint64_t offset, const char* in, char* out, std::size_t size) const;

    const std::size_t bound_;
    std::string held_;
    std::uint64_t position_ = 0;  // where the next byte goes
    std::uint64_t end_ = 0;       // the length written
    bool spilled_ = false;
    int fd_ = -1;
    int error_ = 0;
    unsigned char key_[32] = {};
    unsigned char nonce_[16] = {};
    // Writes to the file gather here (from offset gatheredAt_) before they are enciphered.
    std::string gathered_;
    std::uint64_t gatheredAt_ = 0;
};

}  // namespace vantrel
