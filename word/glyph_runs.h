// When the engine's glyphs make one run: the glyphs a picture records as one text record,
// and the page as one line of text.
#pragma once

#include <cmath>

namespace vantrel {

// Whether a glyph continues a run: its origin lies `along` the run's baseline and `across`
// it from the run's origin, where the glyphs so far reach `length`; em is the font's size
// (all in page points). It must sit on the same baseline, no further ahead than a gap
// between words, and behind the run's end by no more than a kern: the engine moves glyphs
// back by a fraction of a point to kern them, and a glyph set further back is drawn over
// another.
inline bool ContinuesRun(double along, double across, double length, double em) {
    constexpr double kBaseline = 0.05;  // points
    constexpr double kKern = 0.2;       // ems
    constexpr double kGap = 4;          // ems
    return std::fabs(across) < kBaseline && along >= length - kKern * em && along < length + kGap * em;
}

}  // namespace vantrel
