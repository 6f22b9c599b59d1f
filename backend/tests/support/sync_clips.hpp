// Sound for lining up cameras, made once per build tree: one ride's sound
// (spoken words over road noise) cut into two "cameras" 13.40 s apart, the
// second re-encoded with wind-like rumble, at a lower level and running
// 120 ppm fast; and an unrelated recording. Each also as a small video.
// Besides: two 30 s clips of one camera recorded a minute apart, one loud
// shout over quiet noise in each; and the ride's two cameras with the
// recording times their clocks wrote (b's camera in local time two hours
// ahead, or a day later).
#pragma once

#include <filesystem>

namespace zelko::testing {

struct SyncClips {
  std::filesystem::path a;      // the ride's first 80 s (AAC)
  std::filesystem::path b;      // from 13.40 s to the end, 120 ppm fast, quieter, with wind
  std::filesystem::path other;  // another recording altogether
  std::filesystem::path a_video, b_video, other_video;  // the same sound with a 320x240 picture
  std::filesystem::path shout1, shout2;  // 30 s of quiet noise, a shout at 12 s (at 19 s in the second)
  std::filesystem::path shout1_video, shout2_video;  // as videos recorded 10:00:00 and 10:01:00 UTC
  std::filesystem::path a_dated;       // a's video recorded 2026-05-02 10:00:00 UTC
  std::filesystem::path b_local_time;  // b's video, its camera's clock on local time 2 h ahead: 12:00:13
  std::filesystem::path b_next_day;    // b's video dated a day after a: 2026-05-03 10:00:13
};

const SyncClips& sync_clips();

}  // namespace zelko::testing
