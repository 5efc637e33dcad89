// Where a PDF goes while it is made: held in memory up to a bound, so that a finished PDF
// of that size can be rewritten before it reaches the disk, once; past the bound, what was
// held goes to the file and the rest follows it there as it comes. Writes and seeks are
// those of a stream buffer; a failed write to the file shows as a failed stream.
#pragma once

#include <cstddef>
#include <fstream>
#include <streambuf>
#include <string>
#include <string_view>

class HeldOutput : public std::streambuf {
public:
    // file: opened for writing and empty; it outlives this buffer.
    HeldOutput(std::ofstream& file, std::size_t bound) : file_(file), bound_(bound) {}

    // Whether everything written so far is held (none of it in the file yet).
    bool held() const { return !spilled_; }
    // What is held; empty once it went to the file.
    std::string_view bytes() const { return held_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;

private:
    // Writes what is held to the file and goes on there; false when the file refuses it.
    bool Spill();

    std::ofstream& file_;
    const std::size_t bound_;
    std::string held_;
    std::size_t position_ = 0;  // where the next byte goes, while held
    bool spilled_ = false;
};
