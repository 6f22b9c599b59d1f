// The table of the beat plugin (zelko-beats.so, built from music/plugin/):
// aubio's tempo tracker.
#pragma once

#include <vector>

namespace zelko {

struct BeatPlugin {
  // The beats (seconds from the start, ascending) of mono samples at
  // `sample_rate`, and in `confidence` aubio's tempo confidence; none for
  // fewer samples than one analysis window. Throws when the tracker cannot
  // be set up.
  std::vector<double> (*track_beats)(const std::vector<float>& samples, int sample_rate, double& confidence);
};

}  // namespace zelko
