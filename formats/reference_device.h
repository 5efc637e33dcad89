// The reference display device: the fixed "screen" against which metafiles are recorded,
// converted and played when no real display exists. Its capabilities are constants so
// that every conversion and test gives the same numbers on every machine:
// a 1920 x 1080 pixel surface of 508 x 286 mm, 96 pixels per inch, square pixels.
#pragma once

#include "win_types.h"

namespace vantrel {

namespace reference_device {

constexpr LONG kHorzRes = 1920;     // HORZRES, pixels
constexpr LONG kVertRes = 1080;     // VERTRES, pixels
constexpr LONG kHorzSize = 508;     // HORZSIZE, millimetres (1920 / 96 * 25.4)
constexpr LONG kVertSize = 286;     // VERTSIZE, millimetres (1080 / 96 * 25.4, rounded)
constexpr LONG kLogPixelsX = 96;    // LOGPIXELSX
constexpr LONG kLogPixelsY = 96;    // LOGPIXELSY
constexpr LONG kAspectX = 36;       // ASPECTX
constexpr LONG kAspectY = 36;       // ASPECTY
constexpr LONG kAspectXY = 51;      // ASPECTXY
constexpr LONG kBitsPixel = 32;     // BITSPIXEL
constexpr LONG kPlanes = 1;         // PLANES

}  // namespace reference_device

}  // namespace vantrel
