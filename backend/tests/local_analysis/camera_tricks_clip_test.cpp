#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/timecode.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "story/local_story.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

constexpr double kRad = M_PI / 180.0;
// The item (and payload, about a second each) the tricks are written into.
constexpr int kTrickPayload = 4;

// The GoPro clip with its sensors rewritten by `edit`, as analysed locally.
CombinedAnalysis analyzed(const testing::TempDir& dir, const char* name, const std::function<void(std::string&)>& edit) {
  std::string bytes = read_file(testing::media_fixtures().gopro);
  const size_t size = bytes.size();
  edit(bytes);
  EXPECT_EQ(bytes.size(), size);
  const auto path = dir / (std::string(name) + ".mp4");
  write_file_atomically(path, bytes);
  const auto info = get_video_info(FfmpegTools{}, path.string());
  EXPECT_TRUE(info.has_value());
  LocalClip clip;
  clip.media = path.string();
  clip.duration = (*info)["duration"].get<double>();
  clip.has_audio = (*info)["has_audio"].get<bool>();
  clip.telemetry = extract_full_telemetry(path.string());
  return analyze_clip_locally(FfmpegTools{}, clip);
}

// GRAV (picture order, scaled by 32767) turned by `deg_at(share of the
// payload)` about the picture's x axis, the lens up for positive angles.
std::function<void(std::string&)> pitch_over_payload(double turn_deg) {
  return [=](std::string& b) {
    testing::rewrite_gpmf_items(b, "GRAV", 's', [=](std::string& d, size_t at, int sample, int repeat, int n) {
      if (n != kTrickPayload) return;
      for (int i = 0; i < repeat; ++i) {
        const double a = turn_deg * i / repeat * kRad;
        const auto put = [&](int k, double v) {
          testing::overwrite_be(d, at + i * sample + 2 * k, static_cast<std::uint16_t>(std::lround(v * 32767)), 2);
        };
        put(0, 0), put(1, std::cos(a)), put(2, -std::sin(a));
      }
    });
  };
}

// GYRO turning about the picture's y (where this camera's gravity is) at
// `deg_per_sec` for the first `sec` of the payload. The camera writes
// the gyro as (X, -Z, Y) of its axes at 939 a rad/s: its second value,
// negated, is the picture's y.
std::function<void(std::string&)> yaw_over_payload(double deg_per_sec, double sec) {
  return [=](std::string& b) {
    testing::rewrite_gpmf_items(b, "GYRO", 's', [=](std::string& d, size_t at, int sample, int repeat, int n) {
      if (n != kTrickPayload) return;
      const int turning = static_cast<int>(std::lround(repeat * sec));  // about a second a payload
      const auto raw = static_cast<std::int16_t>(std::lround(-deg_per_sec * kRad * 939));
      for (int i = 0; i < turning && i < repeat; ++i) {
        testing::overwrite_be(d, at + i * sample, 0, 2);
        testing::overwrite_be(d, at + i * sample + 2, static_cast<std::uint16_t>(raw), 2);
        testing::overwrite_be(d, at + i * sample + 4, 0, 2);
      }
    });
  };
}

TEST(CameraTrickClips, TheGoProClipsOwnSensorsShowItsSpinsAndFlips) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::function<void(std::string&)> edit;
    const char* trick;  // null: none
    int level;
  } cases[] = {
      {"as-filmed", [](std::string&) {}, nullptr, 0},
      {"backflip", pitch_over_payload(360), "Backflip", 8},
      {"frontflip", pitch_over_payload(-360), "Frontflip", 8},
      {"spin", yaw_over_payload(450, 0.8), "360 spin in 0.8 s", 7},
  };
  const char* const kTricks[] = {"spin", "flip"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CombinedAnalysis a = analyzed(dir, c.name, c.edit);
    std::vector<Json> tricks;
    for (const auto& h : a.highlights) {
      const std::string d = h["description"];
      if (std::any_of(std::begin(kTricks), std::end(kTricks), [&](const char* k) { return d.find(k) != std::string::npos; })) {
        tricks.push_back(h);
      }
    }
    if (c.trick == nullptr) {
      EXPECT_TRUE(tricks.empty()) << a.highlights.dump(2);
      continue;
    }
    ASSERT_EQ(tricks.size(), 1u) << a.highlights.dump(2);
    const Json& h = tricks[0];
    EXPECT_NE(h["description"].get<std::string>().find(c.trick), std::string::npos) << h.dump();
    EXPECT_EQ(h["category"], "technical");
    EXPECT_EQ(h["excitement"], c.level);
    // The trick happens in its payload, about 4-5 s into the clip.
    EXPECT_LE(timecode_to_seconds(h["timecode"].get<std::string>()), 4.0) << h.dump();
    EXPECT_GE(timecode_to_seconds(h["end_timecode"].get<std::string>()), 5.0) << h.dump();
  }
}

// The camera sure of `first` for its first `until` scene samples and of
// `then` after them.
std::function<void(std::string&)> scenes(const char* first, int until, const char* then) {
  return [=](std::string& b) { testing::rewrite_scene_samples(b, [=](int n) { return n < until ? first : then; }); };
}

// The camera's scenes are the clip's, and name the place where the
// moments' own words say nothing of it: the steady riding, and the local
// story's summary. The clip as filmed: the camera was never sure.
TEST(CameraSceneClips, TheGoProClipsOwnScenesAreTheClipsScenes) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::function<void(std::string&)> edit;
    std::vector<std::string> scenes;
    const char* riding;  // the steady riding's words
    const char* summary;
  } cases[] = {
      {"as-filmed", [](std::string&) {}, {}, "Riding footage with steady motion", "The ride in "},
      {"snow", scenes("SNOW", 98, ""), {"snow"}, "Riding through snow with steady motion", "The ride through snow in "},
      {"forest-then-snow", scenes("VEGE", 60, "SNOW"), {"vegetation", "snow"},
       "Riding through greenery and snow with steady motion", "The ride through greenery and snow in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CombinedAnalysis a = analyzed(dir, c.name, c.edit);
    EXPECT_EQ(a.scenes, c.scenes);
    EXPECT_TRUE(std::any_of(a.highlights.begin(), a.highlights.end(), [&](const Json& h) {
      return h["category"] == "activity" && h["description"] == c.riding;
    })) << a.highlights.dump(2);
    const Json result{{"video_path", "/ride/GX010001.MP4"}, {"video_info", {{"duration", 10.5}}},
                      {"highlights", a.highlights}, {"speech", a.speech},
                      {"filler_ranges", Json::array()}, {"scenes", a.scenes}};
    const std::string summary = generate_local_story(Json::array({result}), "standard")["summary"];
    EXPECT_EQ(summary.rfind(c.summary, 0), 0u) << summary;
  }
}

}  // namespace
}  // namespace zelko
