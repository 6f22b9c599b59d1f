// A level horizon from the camera's gravity. The GoPro clip with its GRAV
// samples rewritten in place to a known roll is exported, and the turn and
// zoom between each source frame and its output frame are measured: the
// source is turned and zoomed here (bilinear, in this file) over a grid of
// angles and zooms, and the one that matches the output best is the turn
// FFmpeg made. The roll, the zoom that hides the corners, the zoom cap, the
// option, a clip without GRAV, a 9:16 crop after the turn and slow motion
// (the turn follows the source's time) each get a case.
#include "render/level_horizon.hpp"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/subprocess.hpp"
#include "core/timecode.hpp"
#include "media/slow_motion.hpp"
#include "render/assets.hpp"
#include "render/render_pipeline.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_output.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

constexpr double kDeg = M_PI / 180;
// Frames are compared at this size (the fixture's picture halved).
constexpr int kGrayHeight = 240;

using Roll = std::function<double(double)>;  // degrees at a clip second

// The fixture with every GRAV sample rewritten to gravity rolled by
// `roll` at its time (none: the GRAV items renamed away).
std::string rolled_clip(const std::optional<Roll>& roll, const std::filesystem::path& clip = testing::media_fixtures().gopro) {
  std::string bytes = read_file(clip);
  const auto payloads = read_gpmf_payloads(clip.string());
  if (!roll) {
    for (size_t at = bytes.find("GRAVs"); at != std::string::npos; at = bytes.find("GRAVs", at + 4)) bytes[at + 3] = 'x';
    return bytes;
  }
  const int items = testing::rewrite_gpmf_items(bytes, "GRAV", 's', [&](std::string& d, size_t at, int sample, int repeat, int n) {
    const GpmfPayload& p = payloads.at(static_cast<size_t>(n));
    for (int i = 0; i < repeat; ++i) {
      const double r = (*roll)(p.start + i * p.duration / repeat) * kDeg;
      const auto put = [&](int k, double v) {
        testing::overwrite_be(d, at + static_cast<size_t>(i * sample + 2 * k),
                              static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
      };
      put(0, std::sin(r));
      put(1, std::cos(r));
      put(2, 0);
    }
  });
  EXPECT_EQ(items, static_cast<int>(payloads.size()));
  return bytes;
}

struct Gray {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
  double at(double x, double y) const {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const auto p = [&](int xx, int yy) { return static_cast<double>(px[static_cast<size_t>(yy * w + xx)]); };
    return (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) + (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
  }
};

// The frame shown at `seconds` of a video, grey, kGrayHeight high (its
// width as its shape gives).
Gray frame_at(const std::string& video, double seconds, int width) {
  const RunResult run = run_process({"ffmpeg", "-v", "error", "-ss", fmt::format("{:.4f}", seconds), "-i", video, "-frames:v",
                                     "1", "-vf", fmt::format("scale={}:{}:flags=area", width, kGrayHeight), "-f", "rawvideo",
                                     "-pix_fmt", "gray", "pipe:1"});
  EXPECT_TRUE(run.ok()) << run.err;
  Gray g{width, kGrayHeight, std::vector<std::uint8_t>(run.out.begin(), run.out.end())};
  EXPECT_EQ(g.px.size(), static_cast<size_t>(width * kGrayHeight));
  return g;
}

void save_png(const std::string& video, double seconds, const std::filesystem::path& to) {
  const RunResult run = run_process({"ffmpeg", "-v", "error", "-y", "-ss", fmt::format("{:.4f}", seconds), "-i", video,
                                     "-frames:v", "1", to.string()});
  EXPECT_TRUE(run.ok()) << run.err;
}

struct Turn {
  double deg = 0;
  double zoom = 1;  // source pixels per output pixel, inverted (both kGrayHeight high)
};

// The clockwise turn and zoom about the centre that make `source` look most
// like `out` (least mean absolute difference), searched to 0.05 degrees.
Turn measured_turn(const Gray& source, const Gray& out) {
  const auto cost = [&](double deg, double zoom) {
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    double sum = 0;
    int n = 0;
    for (int j = out.h / 10; j < out.h * 9 / 10; j += 3) {
      for (int i = out.w / 10; i < out.w * 9 / 10; i += 3) {
        const double p = (i + 0.5 - out.w / 2.0) / zoom, q = (j + 0.5 - out.h / 2.0) / zoom;
        const double x = source.w / 2.0 + p * c + q * s - 0.5, y = source.h / 2.0 - p * s + q * c - 0.5;
        if (x < 0 || y < 0 || x >= source.w - 1 || y >= source.h - 1) return 1e9;
        sum += std::abs(source.at(x, y) - out.px[static_cast<size_t>(j * out.w + i)]);
        ++n;
      }
    }
    return sum / n;
  };
  Turn best;
  double least = 1e18;
  const auto search = [&](double d0, double d1, double dd, double z0, double z1, double dz) {
    const Turn around = best;
    for (double d = around.deg + d0; d <= around.deg + d1 + 1e-9; d += dd) {
      for (double z = around.zoom + z0; z <= around.zoom + z1 + 1e-9; z += dz) {
        if (z < 1) continue;
        if (const double e = cost(d, z); e < least) {
          least = e;
          best = {d, z};
        }
      }
    }
  };
  search(-12, 12, 0.5, 0, 0.3, 0.01);
  search(-0.5, 0.5, 0.05, -0.01, 0.01, 0.0025);
  return best;
}

// The corners' zoom, worked out here: the picture turned by `deg` covers
// the frame once zoomed by cos + (long side / short side) * sin.
double corner_zoom(double deg) { return std::cos(std::abs(deg) * kDeg) + 848.0 / 480.0 * std::sin(std::abs(deg) * kDeg); }

struct Event {
  std::string name;
  Json payload;
};

class LevelHorizon : public ::testing::Test {
 protected:
  LevelHorizon() : folders(Folders::under(home / "data", home / "videos", home / "cache")) { create_working_folders(folders); }

  std::string output_of(const std::string& job, RenderRequest request) const {
    std::vector<Event> events;
    RenderIo io;
    io.send = [&](const std::string& name, const Json& payload) { events.push_back({name, payload}); };
    io.cancelled = [] { return false; };
    const RenderServices services{FfmpegTools{}, folders, assets_dir(), 2};
    run_render(job, std::move(request), services, {}, io);
    EXPECT_FALSE(events.empty());
    if (events.empty() || events.back().name != "done") {
      ADD_FAILURE() << (events.empty() ? Json() : events.back().payload).dump();
      return "";
    }
    return events.back().payload["output_path"].get<std::string>();
  }

  static RenderMoment window(const std::filesystem::path& clip, double from, double to) {
    RenderMoment m;
    m.video_path = clip.string();
    m.timecode = precise_timecode(from);
    m.end_timecode = precise_timecode(to);
    m.pre_roll = 0;
    m.padding = 0;
    return m;
  }

  testing::TempDir home;
  Folders folders;
};

TEST_F(LevelHorizon, TheRollIsTheAngleOfGravityInThePictureSmoothed) {
  SensorStream grav;
  for (int i = 0; i < 300; ++i) {
    const double t = i / 30.0;
    // 4 degrees, with a degree of noise either way every other sample.
    const double r = (4 + (i % 2 == 0 ? 1 : -1)) * kDeg;
    grav.samples.push_back({t, {std::sin(r), std::cos(r), 0.2}});
  }
  EXPECT_NEAR(*camera_roll_at(grav, 5, false) / kDeg, 4, 0.1);
  // A camera mounted upside down, its picture shown turned half round:
  // that picture's roll.
  SensorStream inverted = grav;
  for (auto& sample : inverted.samples) sample.values = {-sample.values[0], -sample.values[1], sample.values[2]};
  EXPECT_NEAR(*camera_roll_at(inverted, 5, true) / kDeg, 4, 0.1);
  EXPECT_NEAR(std::abs(*camera_roll_at(inverted, 5, false) / kDeg), 176, 0.1);
  EXPECT_FALSE(camera_roll_at(grav, 20, false).has_value());
  // The camera looking at the ground: no roll to speak of.
  SensorStream down{"", {{1.0, {0.1, 0.1, 1}}}};
  EXPECT_FALSE(camera_roll_at(down, 1, false).has_value());
  // The zoom cap and the largest turn it allows agree.
  const double limit = largest_level_turn(kMaxLevelZoom, 848, 480);
  EXPECT_NEAR(corner_zoom(limit / kDeg), kMaxLevelZoom, 1e-6);
  EXPECT_NEAR(level_zoom(5 * kDeg, 480, 848), corner_zoom(5), 1e-9);
  // The expression of many keys stays flat (a sum), and thinned past its cap.
  std::vector<LevelKey> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back({i * 0.2, std::sin(i * 0.1)});
  const std::string e = piecewise_linear_of_t(keys);
  EXPECT_EQ(e.find("if("), std::string::npos);
  EXPECT_LE(std::count(e.begin(), e.end(), 'c'), static_cast<long>(kMaxLevelKeys));
}

TEST_F(LevelHorizon, EachFrameIsTurnedByTheCamerasRollAndZoomedToHideTheCorners) {
  // From -6 degrees at the start to +6 at 10.5 s; the beyond-the-cap clip
  // at 15 degrees throughout.
  const Roll ramp = [](double t) { return -6 + 12 * t / 10.5; };
  const Roll steep = [](double) { return 15.0; };
  const auto ramp_clip = home / "ramp.mp4";
  write_file_atomically(ramp_clip, rolled_clip(ramp));
  const auto steep_clip = home / "steep.mp4";
  write_file_atomically(steep_clip, rolled_clip(steep));
  const auto plain_clip = home / "no-grav.mp4";
  write_file_atomically(plain_clip, rolled_clip(std::nullopt));
  // The clip's own sensors read back as written.
  const CameraSensors sensors = read_camera_sensors(ramp_clip.string());
  ASSERT_NE(sensors.stream("GRAV"), nullptr);
  EXPECT_NEAR(*camera_roll_at(*sensors.stream("GRAV"), 5.0, false) / kDeg, ramp(5.0), 0.05);
  EXPECT_TRUE(has_camera_gravity(ramp_clip.string()));
  EXPECT_FALSE(has_camera_gravity(plain_clip.string()));

  // Slow motion wants footage at twice the export's rate: the ramp clip at
  // 60 fps, its GPMF track copied along.
  const auto fast_clip = home / "ramp60.mp4";
  testing::make_with_ffmpeg({"-i", ramp_clip.string(), "-map", "0:v", "-map", "0:3", "-vf", "fps=60", "-c:v", "libx264",
                             "-preset", "ultrafast", "-g", "30", "-c:d", "copy", "-tag:d", "gpmd", fast_clip.string()});
  ASSERT_TRUE(has_camera_gravity(fast_clip.string()));
  // A camera really rolled 6 degrees: the picture turned the other way
  // (the corners black), and its gravity saying so.
  const auto tilted_clip = home / "tilted.mp4";
  const auto tilted_picture = home / "tilted-picture.mp4";
  testing::make_with_ffmpeg({"-i", testing::media_fixtures().gopro.string(), "-map", "0:v", "-map", "0:3", "-vf",
                             "rotate=a=-6*PI/180", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "16", "-c:d", "copy",
                             "-tag:d", "gpmd", tilted_picture.string()});
  write_file_atomically(tilted_clip, rolled_clip([](double) { return 6.0; }, tilted_picture));

  const double from = 1, to = 9;
  // The clip as filmed: the camera's own slight roll, the mean of its GRAV
  // samples' angles around a second.
  const CameraSensors filmed = read_camera_sensors(testing::media_fixtures().gopro.string());
  const Roll as_filmed = [&](double t) {
    double sum = 0;
    int n = 0;
    for (const auto& g : filmed.stream("GRAV")->samples) {
      if (std::abs(g.time - t) > kLevelSmoothingSec / 2) continue;
      sum += std::atan2(g.values[0], g.values[1]);
      ++n;
    }
    return sum / std::max(n, 1) / kDeg;
  };
  double filmed_largest = 0;
  for (double t = from; t <= to; t += kLevelKeyGapSec) filmed_largest = std::max(filmed_largest, std::abs(as_filmed(t)));
  const double limit = largest_level_turn(kMaxLevelZoom, 848, 480) / kDeg;
  const struct {
    const char* name;
    std::filesystem::path clip;
    bool level;
    std::string aspect;
    Roll expected;      // the turn at a clip second
    double zoom;        // of the whole segment
    bool slowed = false;
  } cases[] = {
      {"rolling", ramp_clip, true, "source", ramp, corner_zoom(ramp(from))},
      {"tilted picture", tilted_clip, true, "source", [](double) { return 6.0; }, corner_zoom(6)},
      {"as filmed", testing::media_fixtures().gopro, true, "source", as_filmed, corner_zoom(filmed_largest)},
      {"beyond the cap", steep_clip, true, "source", [&](double) { return limit; }, kMaxLevelZoom},
      {"turned off", ramp_clip, false, "source", [](double) { return 0.0; }, 1},
      {"no GRAV", plain_clip, true, "source", [](double) { return 0.0; }, 1},
      // A centred 9:16 crop of the levelled picture, its full height.
      {"then cropped to 9:16", ramp_clip, true, "9:16", ramp, corner_zoom(ramp(from))},
      {"slowed at its peak", fast_clip, true, "source", ramp, corner_zoom(ramp(from)), true},
  };
  const auto out_dir = testing::test_output_dir("level_horizon");
  int job = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRequest request;
    // Re-encoded whatever the case (a copy would start at a key frame).
    request.resolution = "720p";
    request.aspect_ratio = c.aspect;
    request.level_horizon = c.level;
    request.slow_motion = c.slowed;
    RenderMoment m = window(c.clip, from, to);
    if (c.aspect == "9:16") m.crop = CropChoice{"fixed", 0.5};
    m.peak = 5.0;
    request.moments = {m};
    const std::string output = output_of(fmt::format("level_{}", job++), request);
    ASSERT_FALSE(output.empty());
    std::optional<SpeedRamp> ramp_plan;
    if (c.slowed) {
      ramp_plan = plan_moment_slow_motion(SlowMoment{from, to, from, to, 5.0, true, {}}, Rate{60, 1}, Rate{30, 1}).ramp;
      ASSERT_TRUE(ramp_plan.has_value());
    }
    const int out_width = c.aspect == "9:16" ? kGrayHeight * 9 / 16 : 424;
    // Output seconds, and in the slowed case one in the slowed stretch.
    std::vector<double> times{0.5, 4.0, 7.5};
    if (ramp_plan) times = {0.5, ramp_plan->to_output((ramp_plan->slow_start + ramp_plan->slow_end) / 2), ramp_plan->output_seconds() - 0.5};
    for (const double at : times) {
      SCOPED_TRACE(at);
      // Half a frame in: the frame shown there on both.
      const double out_t = at + 1 / 60.0;
      const double source_t = from + (ramp_plan ? ramp_plan->to_source(out_t) : out_t);
      const Gray source = frame_at(c.clip.string(), source_t, 424);
      const Gray out = frame_at(output, out_t, out_width);
      const Turn turn = measured_turn(source, out);
      std::printf("%s at %.2f s: turned %.2f (expected %.2f), zoom %.3f (expected %.3f)\n", c.name, source_t, turn.deg,
                  c.expected(source_t), turn.zoom, c.zoom);
      EXPECT_NEAR(turn.deg, c.expected(source_t), 1.5);
      EXPECT_NEAR(turn.zoom, c.zoom, 0.03);
    }
    // To look at: a frame and its source.
    if (const std::string name = c.name; name == "tilted picture" || name == "as filmed") {
      const std::string stem = name == "tilted picture" ? "tilted" : "as-filmed";
      save_png(c.clip.string(), from + 4 + 1 / 60.0, out_dir / (stem + "-source.png"));
      save_png(output, 4 + 1 / 60.0, out_dir / (stem + "-levelled.png"));
    }
  }
}

}  // namespace
}  // namespace zelko
