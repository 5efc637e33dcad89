// Where the stamped lines get the current time from; tests pin it.
#pragma once

#include <ctime>
#include <functional>

namespace vantrel {

using StampClock = std::function<std::tm()>;

// The local time now.
std::tm LocalTimeNow();

}  // namespace vantrel
