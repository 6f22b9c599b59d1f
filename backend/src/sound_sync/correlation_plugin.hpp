// The table of the sound-sync plugin (zelko-sound-sync.so, built from
// sound_sync/plugin/): the part of lining up cameras that needs FFTW.
#pragma once

#include <vector>

namespace zelko {

struct SoundSyncPlugin {
  // Cross-correlation c[k] = Σ a[i + k] · b[i] for k in [-(nb - 1), na - 1],
  // returned with index k + nb - 1.
  std::vector<double> (*cross_correlate)(const std::vector<float>& a, const std::vector<float>& b);
};

}  // namespace zelko
