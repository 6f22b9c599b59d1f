// Footage with a known subject, made once per build tree: a red box moving
// left to right across a 1920x1080 picture (from x 100 to 1700 over 8 s,
// 120x160, its centre at (160 + 200 t) / 1920 of the width) over a textured
// grey background that the camera pans across at 80 px/s; and first-person
// footage (the same background coming closer, nothing moving in it).
#pragma once

#include <filesystem>

namespace zelko::testing {

struct ReframeClips {
  std::filesystem::path subject;
  std::filesystem::path first_person;
  // The box crossing a fixed view with other motion elsewhere: a thin
  // sweeping line, a flickering patch, a swaying patch of texture.
  std::filesystem::path distracted;
};

inline double subject_centre_at(double t) { return (160.0 + 200.0 * t) / 1920.0; }

const ReframeClips& reframe_clips();

}  // namespace zelko::testing
