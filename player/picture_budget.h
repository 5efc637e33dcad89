// What one picture may cost, shared with the pictures drawn inside it (metafiles held by
// its EMF+ image objects): one count of the records played and of the bitmap pixels
// decoded, against the limits of resource_limits.h, and how deep the nesting goes.
#pragma once

#include "resource_limits.h"

#include <cstdint>

namespace vantrel {

class PictureBudget {
public:
    // A record more; false once the picture has played all it may.
    bool TakeRecord() { return ++records_ <= kMaxPictureRecords; }
    // Whether a bitmap of this many pixels may still be decoded.
    bool PixelsFit(std::uint64_t pixels) const { return pixels <= kMaxPicturePixels - pixels_; }
    std::uint64_t PixelsLeft() const { return kMaxPicturePixels - pixels_; }
    // A decoded bitmap's pixels, counted (the decoder may have made fewer than it said).
    void Decoded(std::uint64_t pixels) { pixels_ = pixels > kMaxPicturePixels - pixels_ ? kMaxPicturePixels : pixels_ + pixels; }

    // Pictures inside pictures: 0 for the page's own.
    int depth() const { return depth_; }
    void Enter() { ++depth_; }
    void Leave() { --depth_; }

private:
    std::uint64_t records_ = 0;
    std::uint64_t pixels_ = 0;
    int depth_ = 0;
};

}  // namespace vantrel
