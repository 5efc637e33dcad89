// Integer helpers with the rounding rules of the Windows API.
#pragma once

#include <cstdint>

namespace vantrel {

// (number * numerator) / denominator computed in 64 bits and rounded half away from
// zero; -1 when denominator is 0 or the result does not fit 32 bits, as MulDiv does.
inline std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
    if (denominator == 0) return -1;
    const std::int64_t product = std::int64_t(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t a = product < 0 ? -product : product;
    const std::int64_t d = denominator < 0 ? -std::int64_t(denominator) : denominator;
    std::int64_t q = (a + d / 2) / d;
    if (negative) q = -q;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<std::int32_t>(q);
}

}  // namespace vantrel
