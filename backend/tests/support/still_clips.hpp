// Clips of pictures that move, stand still or stop dead, 854x480 (so that
// the service makes proxies of them), made once per build tree.
#pragma once

#include <filesystem>

namespace zelko::testing {

struct StillClips {
  // 20 s of steady motion at 30 frames a second with key frames 10 s apart.
  std::filesystem::path sparse_key_frames;
  // A fixed camera on a still scene: a 40x40 square crosses it from 4 s to
  // 14 s (18 s in all).
  std::filesystem::path crossing;
  // 10 s of a still scene with a camera's noise in it.
  std::filesystem::path still_scene;
  // 10 s of one picture repeated exactly from its first frame.
  std::filesystem::path still_from_start;
  // Moving 0-4 s, one frame repeated exactly 4-10 s (a stall), moving 10-14 s.
  std::filesystem::path stall;
};

const StillClips& still_clips();

}  // namespace zelko::testing
