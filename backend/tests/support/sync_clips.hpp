// Sound for lining up cameras, made once per build tree: one ride's sound
// (spoken words over road noise) cut into two "cameras" 13.40 s apart, the
// second re-encoded with wind-like rumble, at a lower level and running
// 120 ppm fast; and an unrelated recording. Each also as a small video.
#pragma once

#include <filesystem>

namespace zelko::testing {

struct SyncClips {
  std::filesystem::path a;      // the ride's first 80 s (AAC)
  std::filesystem::path b;      // from 13.40 s to the end, 120 ppm fast, quieter, with wind
  std::filesystem::path other;  // another recording altogether
  std::filesystem::path a_video, b_video, other_video;  // the same sound with a 320x240 picture
};

const SyncClips& sync_clips();

}  // namespace zelko::testing
