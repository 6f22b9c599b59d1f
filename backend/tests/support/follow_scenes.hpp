// Generated scenes for following the action, with the subject's true place
// in every frame: a box of a chosen size and colour moving across one of
// several backgrounds (flat, gradient, texture, stripes, or real GoPro
// footage) while the camera pans (not, slowly, fast, to and fro), the
// light flickers or things of the scenery sway to and fro. A family of scenes is
// drawn from a seed: the same seed gives the same scenes, frames and files
// on every computer (our own random numbers; x264 with a fixed number of
// threads).
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelko::testing {

struct SceneSpec {
  std::string name;        // says what it shows, unique in its family
  std::string background;  // "flat", "gradient", "texture", "stripes" or "gopro"
  std::string pan;         // "none", "slow", "fast" or "swing"
  bool flicker = false;    // the whole picture's brightness jumps from frame to frame
  bool second_mover = false;
  double seconds = 8;
  uint64_t seed = 1;       // every other choice (sizes, speeds, colours, paths) follows from it
};

struct Scene {
  SceneSpec spec;
  std::filesystem::path clip;
  double fps = 30;
  double subject_width = 0;       // share of the picture's width
  std::vector<double> subject_x;  // its centre in each frame, share of the width

  // The subject's centre at `t` (the frame shown then).
  double subject_x_at(double t) const;
  // The share of frames in which the subject's centre is inside a crop
  // `crop_width` wide (share of the width) centred at `centre(t)`, by a
  // quarter of the subject's width.
  template <typename Centre>
  double share_inside(const Centre& centre, double crop_width) const {
    int inside = 0;
    for (size_t i = 0; i < subject_x.size(); ++i) {
      const double d = subject_x[i] - centre(static_cast<double>(i) / fps);
      if (std::fabs(d) <= crop_width / 2 - subject_width / 4) ++inside;
    }
    return subject_x.empty() ? 0 : static_cast<double>(inside) / static_cast<double>(subject_x.size());
  }
};

// `count` scenes from `seed`: the backgrounds and pans taken in turn (each
// background with every pan), the rest drawn. `with_gopro`: real footage
// among the backgrounds.
std::vector<SceneSpec> scene_family(uint64_t seed, int count, bool with_gopro);

// The scene drawn at `width` x `height`, 30 frames a second, encoded as
// H.264 with B-frames into `dir` (named after the scene; a clip already
// there is kept). GoPro backgrounds are read from `gopro_dir`. Throws when
// FFmpeg fails or the footage is missing.
Scene make_scene(const SceneSpec& spec, const std::filesystem::path& dir, int width, int height,
                 const std::filesystem::path& gopro_dir = {});

}  // namespace zelko::testing
