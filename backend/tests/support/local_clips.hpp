// Clips made to measure for the local analyzer, in the build tree's test
// media: engine-like noise under every sound track, one event each.
#pragma once

#include <filesystem>

namespace zelko::testing {

struct LocalClips {
  std::filesystem::path burst;   // 20 s, a loud burst from 12.0 to 12.6 s
  std::filesystem::path speech;  // 20 s, spoken words (espeak-ng) from 8 s
  double words_start = 0;        // where the words begin and end (s)
  double words_end = 0;
  std::filesystem::path dead;    // 16 s: moving 0-4, black 4-7, frozen 7-11, moving 11-16
};

const LocalClips& local_clips();

}  // namespace zelko::testing
