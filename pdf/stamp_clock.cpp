/*
 * Gives the system clock's current time as local calendar fields.
 */
#include "stamp_clock.h"

namespace vantrel {

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace vantrel
