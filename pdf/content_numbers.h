// Numbers as a PDF page writes them into content streams: fixed notation, three
// decimals, without trailing zeros. Pages of text write tens of thousands of them, so
// they are formatted by hand rather than through printf.
#pragma once

#include "win_types.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace vantrel {

inline void AppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    // Beyond what a page can mean; keeps the integer arithmetic below in range.
    value = value < -1e12 ? -1e12 : value > 1e12 ? 1e12 : value;
    std::int64_t thousandths = std::llround(value * 1000.0);
    if (thousandths == 0) {
        out += '0';
        return;
    }
    if (thousandths < 0) {
        out += '-';
        thousandths = -thousandths;
    }
    char digits[24];
    int n = 0;
    std::int64_t whole = thousandths / 1000;
    do {
        digits[n++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (n > 0) out += digits[--n];
    int fraction = int(thousandths % 1000);
    // Past 32767 a number is written whole: readers of PDF 1.4 (and PDF/A-1) take reals only
    // up to there, integers far beyond; a thousandth of a point out there changes nothing.
    if (fraction == 0 || thousandths / 1000 >= 32767) return;
    char tail[4] = {char('0' + fraction / 100), char('0' + fraction / 10 % 10), char('0' + fraction % 10), '\0'};
    int length = 3;
    while (tail[length - 1] == '0') --length;
    out += '.';
    out.append(tail, std::size_t(length));
}

// A colour operator ("rg", "RG") with the colour's components, and a line end.
inline void AppendColor(std::string& out, COLORREF c, const char* op) {
    AppendNumber(out, (c & 0xFF) / 255.0);
    out += ' ';
    AppendNumber(out, ((c >> 8) & 0xFF) / 255.0);
    out += ' ';
    AppendNumber(out, ((c >> 16) & 0xFF) / 255.0);
    out += ' ';
    out += op;
    out += '\n';
}

}  // namespace vantrel
