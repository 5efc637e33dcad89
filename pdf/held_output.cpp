/*
 * Bytes collect in a string at a cursor, which seeks can move back over what is written, until a
 * write would end past the bound. xsputn then has Spill copy the string out and carry the cursor
 * over, and from there the file stream alone tracks the position. The switch goes one way, as
 * spilled_ is never reset.
 */
#include "held_output.h"

#include <algorithm>
#include <cstring>

bool HeldOutput::Spill() {
    spilled_ = true;
    file_.write(held_.data(), static_cast<std::streamsize>(held_.size()));
    // After a seek back the cursor stands before the end, so the file must resume there and not
    // behind the last byte copied.
    file_.seekp(static_cast<std::streamoff>(position_));
    std::string().swap(held_);
    return static_cast<bool>(file_);
}

std::streamsize HeldOutput::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    const std::size_t count = static_cast<std::size_t>(n);
    // The minimum keeps the unsigned subtraction from wrapping. With a bound of 100 and the cursor
    // at 90, 10 bytes are still held and 11 spill.
    if (!spilled_ && count > bound_ - std::min(position_, bound_) && !Spill()) return 0;
    if (spilled_) {
        file_.write(s, n);
        return file_ ? n : 0;
    }
    if (position_ + count > held_.size()) held_.resize(position_ + count);
    std::memcpy(held_.data() + position_, s, count);
    position_ += count;
    return n;
}

HeldOutput::int_type HeldOutput::overflow(int_type c) {
    // An end-of-file value carries no byte: nothing is written, and the result still reports
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

HeldOutput::pos_type HeldOutput::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    if (!(which & std::ios_base::out)) return pos_type(off_type(-1));
    if (spilled_) {
        file_.seekp(off, dir);
        return file_ ? file_.tellp() : pos_type(off_type(-1));
    }
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? off_type(position_)
                                                      : off_type(held_.size());
    const off_type target = base + off;
    // Within what is written (the PDF writer only goes back to what it wrote).
    if (target < 0 || target > off_type(held_.size())) return pos_type(off_type(-1));
    position_ = std::size_t(target);
    return pos_type(target);
}

HeldOutput::pos_type HeldOutput::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

int HeldOutput::sync() {
    if (!spilled_) return 0;
    file_.flush();
    return file_ ? 0 : -1;
}
