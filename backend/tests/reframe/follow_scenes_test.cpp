// Following the action over generated scenes whose subject's place is
// known in every frame: through fast pans and swings of the camera, over
// busy texture and gradients, past swaying things of the scenery and a
// flickering light, the subject stays inside the 9:16 crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "reframe/crop_path.hpp"
#include "reframe/subject_path.hpp"
#include "support/follow_scenes.hpp"
#include "support/made_once.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
const double kShare = crop_width_share(kWidth, kHeight, 1080, 1920);

const std::filesystem::path kGoPro = ZELKO_SHARED_FIXTURES "/gopro";

// Drawn small, once per build tree, into a folder of their own.
std::vector<testing::Scene> scenes_of(const std::string& name, const std::vector<testing::SceneSpec>& specs) {
  const auto dir = testing::made_once("follow-scenes-2-" + name, [&](const std::filesystem::path& d) {
    for (const auto& s : specs) testing::make_scene(s, d, kWidth, kHeight, kGoPro);
  });
  std::vector<testing::Scene> out;
  for (const auto& s : specs) out.push_back(testing::make_scene(s, dir, kWidth, kHeight, kGoPro));
  return out;
}

TEST(FollowScenes, TheSubjectStaysInTheCropThroughPansFlickerAndOtherMotion) {
  // Real footage is left out: the follower does not keep up with all of
  // it yet (see follow_bench).
  const std::vector<testing::SceneSpec> specs{
      {"texture-fast-pan", "texture", "fast", false, false, 8, 11},
      {"texture-fast-pan-mover", "texture", "fast", false, true, 8, 19},
      {"texture-swing-mover", "texture", "swing", false, true, 8, 13},
      {"texture-slow-pan-flicker", "texture", "slow", true, false, 8, 18},
      {"gradient-fast-pan-flicker", "gradient", "fast", true, false, 8, 15},
      {"gradient-swing-mover", "gradient", "swing", false, true, 8, 20},
      {"flat-swing-mover", "flat", "swing", false, true, 8, 17},
      {"stripes-slow-pan-mover", "stripes", "slow", false, true, 8, 21},
  };
  for (const auto& scene : scenes_of("moving", specs)) {
    const CropPath path = analyse_crop_path(FfmpegTools{}, scene.clip.string(), 0, scene.spec.seconds, kShare);
    const double inside = scene.share_inside([&](double t) { return crop_centre_at(path, t); }, kShare);
    const double centred = scene.share_inside([](double) { return 0.5; }, kShare);
    EXPECT_EQ(path.mode, "subject") << scene.spec.name;
    EXPECT_GE(inside, 0.8) << scene.spec.name << " (the centre crop: " << centred << ")";
    std::printf("%s: subject inside the crop in %.1f %% of frames (centre crop %.1f %%)\n", scene.spec.name.c_str(), 100 * inside,
                100 * centred);
    for (const auto& k : path.keys) {
      EXPECT_GE(k.x, kShare / 2 - 1e-9) << scene.spec.name;
      EXPECT_LE(k.x, 1 - kShare / 2 + 1e-9) << scene.spec.name;
    }
  }
}

// The scenes' truth: the box is drawn where the scene says it is (found
// in the decoded frames as the columns far from the flat background's
// brightness), and the same seed draws the same scene.
TEST(FollowScenes, TheGeneratedSubjectIsWhereTheSceneSaysItIs) {
  const testing::SceneSpec spec{"flat-still", "flat", "none", false, false, 8, 21};
  const testing::Scene scene = scenes_of("still", {spec}).front();
  testing::TempDir again;
  EXPECT_EQ(read_file(testing::make_scene(spec, again.path(), kWidth, kHeight).clip), read_file(scene.clip));
  // Every frame decoded, none dropped or repeated.
  GreyFrames frames;
  frames.width = 256;
  frames.height = 144;
  frames.rate = 30;
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-i", scene.clip.string(), "-vf", "scale=256:144,format=gray", "-f",
                                   "rawvideo", "-pix_fmt", "gray", "-"});
  ASSERT_TRUE(r.ok()) << r.err_tail();
  for (size_t at = 0; at + 256 * 144 <= r.out.size(); at += 256 * 144) {
    frames.frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at), r.out.begin() + static_cast<std::ptrdiff_t>(at + 256 * 144));
  }
  ASSERT_EQ(frames.frames.size(), scene.subject_x.size());
  for (size_t i = 0; i < frames.frames.size(); i += 7) {
    const auto& f = frames.frames[i];
    std::vector<unsigned char> sorted = f;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const int background = sorted[sorted.size() / 2];
    double sum = 0;
    int count = 0;
    for (int x = 0; x < frames.width; ++x) {
      for (int y = 0; y < frames.height; ++y) {
        if (std::abs(f[static_cast<size_t>(y * frames.width + x)] - background) > 30) {
          sum += x + 0.5;
          ++count;
          break;
        }
      }
    }
    ASSERT_GT(count, 0) << "frame " << i;
    const double t = static_cast<double>(i) / frames.rate;
    EXPECT_NEAR(sum / count / frames.width, scene.subject_x_at(t), 0.015) << "t=" << t;
    EXPECT_NEAR(static_cast<double>(count) / frames.width, scene.subject_width, 0.02) << "t=" << t;
  }
}

}  // namespace
}  // namespace zelko
