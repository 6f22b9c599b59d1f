// Following the action for a 9:16 crop of 16:9 footage: a subject moving
// across a panning background is kept in the crop, smoothly; first-person
// footage stays centred; the path keeps to its bounds whatever the targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "reframe/subject_path.hpp"
#include "core/subprocess.hpp"
#include "support/reframe_clips.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

constexpr double kShare = (9.0 / 16.0) / (16.0 / 9.0);  // 9:16 out of 16:9

// The largest move of the crop between two frames at 30 fps.
double largest_step(const CropPath& path, double duration) {
  double largest = 0;
  for (double t = 1.0 / 30; t <= duration; t += 1.0 / 30) {
    largest = std::max(largest, std::fabs(crop_centre_at(path, t) - crop_centre_at(path, t - 1.0 / 30)));
  }
  return largest;
}

double share_inside(const CropPath& path, double duration) {
  int inside = 0;
  int frames = 0;
  for (double t = 0; t < duration; t += 1.0 / 30, ++frames) {
    const double c = crop_centre_at(path, t);
    // Most of the box (60 px either side of its centre) shows.
    if (std::fabs(testing::subject_centre_at(t) - c) <= kShare / 2 - 30.0 / 1920) ++inside;
  }
  return static_cast<double>(inside) / frames;
}

TEST(CropPath, FollowsASubjectAcrossAPanningBackgroundAndLeavesFirstPersonFootageCentred) {
  const auto& clips = testing::reframe_clips();
  const FfmpegTools tools;
  const CropPath path = analyse_crop_path(tools, clips.subject.string(), 0, 8, kShare);
  EXPECT_EQ(path.mode, "subject");
  ASSERT_FALSE(path.keys.empty());
  const double inside = share_inside(path, 8);
  EXPECT_GE(inside, 0.9);
  // The centre crop keeps it in about a third of the frames.
  EXPECT_LT(share_inside(CropPath{}, 8), 0.45);
  // No jitter, no whip pans: never faster than the speed bound.
  EXPECT_LE(largest_step(path, 8), kCropMaxSpeed / 30 + 1e-6);
  for (const auto& k : path.keys) {
    EXPECT_GE(k.x, kShare / 2 - 1e-9);
    EXPECT_LE(k.x, 1 - kShare / 2 + 1e-9);
  }

  const CropPath pov = analyse_crop_path(tools, clips.first_person.string(), 0, 8, kShare);
  EXPECT_EQ(pov.mode, "centre");
  EXPECT_TRUE(pov.keys.empty());
  EXPECT_DOUBLE_EQ(crop_centre_at(pov, 4), 0.5);
}

// Other things move too (a thin line, a flickering patch, a swaying one):
// the subject is the largest steady moving region, and it is followed.
TEST(CropPath, FollowsTheSubjectWhenOtherThingsMove) {
  const CropPath path = analyse_crop_path(FfmpegTools{}, testing::reframe_clips().distracted.string(), 0, 8, kShare);
  EXPECT_EQ(path.mode, "subject");
  const double inside = share_inside(path, 8);
  std::printf("subject inside the crop in %.1f %% of frames (centre crop: %.1f %%)\n", inside * 100,
              share_inside(CropPath{}, 8) * 100);
  EXPECT_GE(inside, 0.9);
  EXPECT_LE(largest_step(path, 8), kCropMaxSpeed / 30 + 1e-6);
}

TEST(CropPath, AGoProClipIsReadFromItsLowResolutionCopy) {
  // The copy shows the subject mirrored (right to left): the path says
  // which file was read.
  testing::TempDir dir;
  const auto& clips = testing::reframe_clips();
  std::filesystem::copy_file(clips.subject, dir / "GX010001.MP4");
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-i", clips.subject.string(), "-vf", "hflip,scale=854:480",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-an", "-f", "mp4", (dir / "GL010001.LRV").string()});
  ASSERT_TRUE(made.ok()) << made.err_tail();
  const CropPath path = analyse_crop_path(FfmpegTools{}, (dir / "GX010001.MP4").string(), 0, 8, kShare);
  ASSERT_EQ(path.mode, "subject");
  EXPECT_GT(crop_centre_at(path, 0.5), 0.7);
  EXPECT_LT(crop_centre_at(path, 7.5), 0.3);
}

TEST(CropPath, RealGoProFootageDoesNotWander) {
  const auto dir = std::filesystem::path(ZELKO_SHARED_FIXTURES) / "gopro";
  const FfmpegTools tools;
  for (const char* name : {"karma.mp4", "max-heromode.mp4"}) {
    const CropPath path = analyse_crop_path(tools, (dir / name).string(), 0, 10, kShare);
    double travel = 0;
    for (size_t i = 1; i < path.keys.size(); ++i) travel += std::fabs(path.keys[i].x - path.keys[i - 1].x);
    EXPECT_LE(travel, 0.6) << name << " (" << path.mode << ")";
    EXPECT_LE(largest_step(path, 10), kCropMaxSpeed / 30 + 1e-6) << name;
  }
}

// A subject lost for a while (a fast pan, something in the way) is
// followed along its way between where it was seen, and on from where it
// was last seen, instead of the crop waiting where it lost it.
TEST(CropPath, ASubjectUnseenForAWhileIsFollowedAlongItsWay) {
  struct Case {
    const char* name;
    double unseen_from;
    double unseen_to;
  };
  const Case cases[] = {
      {"unseen for two and a half seconds mid-way", 3, 5.5},
      {"unseen for its last second", 7, 9},
  };
  const auto subject = [](double t) { return 0.2 + 0.075 * t; };  // across, 0.2 to 0.8 in 8 s
  for (const auto& c : cases) {
    std::vector<ActionSample> samples;
    for (int i = 0; i <= 8 * 6; ++i) {
      const double t = i / 6.0;
      const bool seen = t < c.unseen_from || t >= c.unseen_to;
      samples.push_back(ActionSample{t, seen ? std::optional<double>(subject(t)) : std::nullopt, seen ? 1.0 : 0.0});
    }
    const CropPath path = follow_action(samples, 8, kShare);
    ASSERT_EQ(path.mode, "subject") << c.name;
    for (double t = 0; t <= 8; t += 0.25) {
      EXPECT_LE(std::fabs(crop_centre_at(path, t) - subject(t)), kShare / 2 - 0.02) << c.name << " at " << t;
    }
  }
}

struct FollowCase {
  const char* name;
  std::function<std::optional<double>(double)> target;  // the subject at t (none: not seen)
  double start_near;                                      // where the crop starts
  double end_near;                                        // and ends
  double max_travel;
};

TEST(CropPath, TheVirtualCameraHoldsFollowsAndStaysInBounds) {
  const FollowCase cases[] = {
      {"a subject trembling about the middle: the crop holds still", [](double t) { return 0.5 + 0.03 * std::sin(t * 25); },
       0.5, 0.5, 0.0},
      {"a subject that jumps from left to right: a bounded pan", [](double t) { return t < 3 ? 0.3 : 0.7; }, 0.3, 0.7, 0.45},
      {"a subject at the very edge: the crop stops where it still fits", [](double) { return 0.98; }, 1 - kShare / 2,
       1 - kShare / 2, 0.0},
      {"seen in a tenth of the frames: no subject, the centre", [](double t) -> std::optional<double> {
         if (std::fmod(t, 1.0) < 0.1) return 0.2;
         return std::nullopt;
       },
       0.5, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<ActionSample> samples;
    for (int i = 0; i <= 8 * 8; ++i) {
      const double t = i / 8.0;
      samples.push_back(ActionSample{t, c.target(t), 1});
    }
    const CropPath path = follow_action(samples, 8, kShare);
    EXPECT_NEAR(crop_centre_at(path, 0), c.start_near, 0.03) << c.name;
    EXPECT_NEAR(crop_centre_at(path, 8), c.end_near, 0.03) << c.name;
    double travel = 0;
    for (size_t i = 1; i < path.keys.size(); ++i) travel += std::fabs(path.keys[i].x - path.keys[i - 1].x);
    EXPECT_LE(travel, c.max_travel + 0.01) << c.name;
    EXPECT_LE(largest_step(path, 8), kCropMaxSpeed / 30 + 1e-6) << c.name;
    // Accelerating no harder than its bound (between 1/8 s samples).
    for (size_t i = 2; i < path.keys.size(); ++i) {
      const double dt = path.keys[i].t - path.keys[i - 1].t;
      if (dt <= 0 || path.keys[i - 1].t - path.keys[i - 2].t <= 0) continue;
      const double v1 = (path.keys[i - 1].x - path.keys[i - 2].x) / (path.keys[i - 1].t - path.keys[i - 2].t);
      const double v2 = (path.keys[i].x - path.keys[i - 1].x) / dt;
      EXPECT_LE(std::fabs(v2 - v1) / dt, kCropMaxAccel + 1e-6) << c.name << " at " << path.keys[i].t;
    }
  }
}

// The camera's own faces held to it lead the crop while held: first-person
// footage with the rider turning the camera on themselves follows the face,
// at the moment's place in the clip (samples are timed from its start).
TEST(CropPath, AFaceTheCameraHeldToItIsTheSubject) {
  const struct {
    const char* name;
    std::vector<FaceHold> faces;
    const char* mode;
    double at_5s;  // the crop's centre 5 s into the moment
  } cases[] = {
      {"no face", {}, "centre", 0.5},
      {"a face held through the moment", {{20.0, 28.0, 0.7, 0.4}}, "subject", 0.7},
      {"a face before the moment only", {{2.0, 9.0, 0.7, 0.4}}, "centre", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ActionSample> samples;  // nothing stands out in the picture
    for (int i = 0; i < 48; ++i) samples.push_back({i / kCropSampleRate, std::nullopt, 0});
    with_camera_faces(samples, c.faces, 20.0);
    const CropPath path = follow_action(samples, 8, kShare);
    EXPECT_EQ(path.mode, c.mode);
    EXPECT_NEAR(crop_centre_at(path, 5), c.at_5s, 0.03);
  }
}

}  // namespace
}  // namespace zelko
