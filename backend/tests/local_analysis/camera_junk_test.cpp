#include "local_analysis/camera_junk.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/timecode.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

double seconds(const Json& v) { return timecode_to_seconds(v.get<std::string>()); }

// A stream of `key` at `hz` over 0..`length` s, each sample made by `at`.
SensorStream stream_of(double hz, double length, const std::function<std::vector<double>(double)>& at) {
  SensorStream s;
  for (double t = 0; t < length; t += 1.0 / hz) s.samples.push_back({t, at(t)});
  return s;
}

// Gravity `off_deg` away from the lens's axis (towards the picture's
// bottom), `sign` +1 along the lens (ground), -1 against it (sky).
std::vector<double> tilted(double off_deg, double sign) {
  const double r = off_deg * M_PI / 180.0;
  return {0, std::sin(r), sign * std::cos(r)};
}

const std::vector<double> kLevel{0, 1, 0};

TEST(CameraJunk, StretchesNeedTheirConeAndTheirLength) {
  const double length = 14;
  // Gravity level except over 3..3+`for_sec`, where it is `inside`; a
  // look-away of `gap` s in the middle.
  const auto grav = [&](std::vector<double> inside, double for_sec, double gap = 0) {
    CameraSensors s;
    s.streams["GRAV"] = stream_of(30, length, [=](double t) {
      const double mid = 3 + for_sec / 2;
      const bool away = gap > 0 && t >= mid && t < mid + gap;
      return t >= 3 && t < 3 + for_sec && !away ? inside : kLevel;
    });
    return s;
  };
  // Luma and uniformity over 3..3+`for_sec`, a lit varied picture elsewhere.
  const auto picture = [&](double luma, double uniformity, double for_sec) {
    CameraSensors s;
    s.streams["YAVG"] = stream_of(9, length, [=](double t) { return std::vector<double>{t >= 3 && t < 3 + for_sec ? luma : 110}; });
    s.streams["UNIF"] = stream_of(10, length, [=](double t) {
      return std::vector<double>{t >= 3 && t < 3 + for_sec ? uniformity : 0.5};
    });
    return s;
  };
  // CORI turning the camera from level to the lens pointing straight down.
  const auto cori = [&](double for_sec) {
    CameraSensors s;
    const double h = std::sqrt(0.5);
    s.streams["CORI"] = stream_of(30, length, [=](double t) {
      return t >= 3 && t < 3 + for_sec ? std::vector<double>{h, h, 0, 0} : std::vector<double>{1, 0, 0, 0};
    });
    s.start_gravity = std::array<double, 3>{0, 1, 0};
    return s;
  };
  const struct {
    const char* what;
    CameraSensors sensors;
    std::vector<std::pair<const char*, double>> expected;  // reason, length
  } cases[] = {
      {"ground, 20° off, 6 s", grav(tilted(20, 1), 6), {{kGroundReason, 6}}},
      {"ground, 30° off", grav(tilted(30, 1), 6), {}},
      {"ground for 4 s only", grav(tilted(0, 1), 4), {}},
      {"sky, 10° off, 8 s", grav(tilted(10, -1), 8), {{kSkyReason, 8}}},
      {"ground with a glance up of 0.5 s", grav(tilted(0, 1), 7, 0.5), {{kGroundReason, 7}}},
      {"ground broken by 2 s level", grav(tilted(0, 1), 9, 2), {}},
      {"ground from CORI", cori(6), {{kGroundReason, 6}}},
      {"lens cap, 3 s", picture(5, 0.95, 3), {{kCoveredReason, 3}}},
      {"dark but varied (night)", picture(5, 0.5, 3), {}},
      {"bright and even (snow)", picture(200, 0.95, 3), {}},
      {"covered 1 s", picture(5, 0.95, 1), {}},
      {"no sensors", CameraSensors{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = camera_junk_stretches(c.sensors, length);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].reason, c.expected[i].first);
      EXPECT_NEAR(got[i].span.start, 3, 0.15);
      EXPECT_NEAR(got[i].span.end - got[i].span.start, c.expected[i].second, 0.15);
    }
  }
}

TEST(CameraJunk, HighlightsAreCutBackToTheFootageOutsideOrGo) {
  const std::vector<DeadStretch> junk{{{4, 10}, kGroundReason}};
  const struct {
    double start, end;
    std::optional<std::pair<double, double>> left;
  } cases[] = {
      {0, 6, std::pair{0.0, 4.0}},  {8, 14, std::pair{10.0, 14.0}}, {5, 9, std::nullopt},
      {3, 11, std::nullopt},        {12, 15, std::pair{12.0, 15.0}}, {1, 12, std::pair{1.0, 4.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Json highlights = Json::array({Json{{"timecode", seconds_to_timecode(c.start)},
                                        {"end_timecode", seconds_to_timecode(c.end)},
                                        {"description", "x"}}});
    keep_highlights_out_of(highlights, junk, 20);
    ASSERT_EQ(highlights.size(), c.left ? 1u : 0u) << highlights.dump();
    if (c.left) {
      EXPECT_EQ(seconds(highlights[0]["timecode"]), c.left->first);
      EXPECT_EQ(seconds(highlights[0]["end_timecode"]), c.left->second);
      EXPECT_EQ(highlights[0]["description"], "x");
    }
  }
  // A black picture while the lens is covered is one dead stretch, the
  // sensors' one; other black stretches stay.
  const auto dead = with_camera_junk({{{1, 2}, "Black picture"}, {{5, 7}, "Black picture"}},
                                     {{{4.5, 8}, kCoveredReason}, {{10, 16}, kSkyReason}});
  ASSERT_EQ(dead.size(), 3u);
  EXPECT_EQ(dead[0].reason, "Black picture");
  EXPECT_EQ(dead[1].reason, kCoveredReason);
  EXPECT_EQ(dead[2].reason, kSkyReason);
}

// The GoPro clip with its own sensor values rewritten in place: the camera
// pointing at the ground or the sky over payloads 2-8 (2.0-9.0 s), or its
// lens covered over payloads 3-6 (3.0-7.0 s). The whole local analysis
// makes the dead zone and no moment inside it; the clip as filmed gets
// none of them.
TEST(CameraJunkClips, TheGoProClipsOwnSensorsMakeItsDeadZones) {
  testing::TempDir dir;
  const std::string original = read_file(testing::media_fixtures().gopro);
  const auto gravity = [](std::int16_t z) {
    return [z](std::string& b) {
      testing::rewrite_gpmf_items(b, "GRAV", 's', [z](std::string& d, size_t at, int sample, int repeat, int n) {
        if (n < 2 || n > 8) return;
        for (int i = 0; i < repeat; ++i) {
          testing::overwrite_be(d, at + i * sample, 0, 2);
          testing::overwrite_be(d, at + i * sample + 2, 0, 2);
          testing::overwrite_be(d, at + i * sample + 4, static_cast<std::uint16_t>(z), 2);
        }
      });
    };
  };
  const auto covered = [](std::string& b) {
    const auto in_3_to_6 = [](int n) { return n >= 3 && n <= 6; };
    testing::rewrite_gpmf_items(b, "YAVG", 'B', [&](std::string& d, size_t at, int, int repeat, int n) {
      if (in_3_to_6(n)) std::fill(d.begin() + at, d.begin() + at + repeat, static_cast<char>(4));
    });
    testing::rewrite_gpmf_items(b, "UNIF", 'f', [&](std::string& d, size_t at, int, int repeat, int n) {
      if (!in_3_to_6(n)) return;
      for (int i = 0; i < repeat; ++i) testing::overwrite_be(d, at + 4 * i, std::bit_cast<std::uint32_t>(0.97f), 4);
    });
  };
  const struct {
    const char* name;
    std::function<void(std::string&)> rewrite;
    const char* reason;  // null: none of the sensors' dead zones
    double start, end;
  } cases[] = {
      {"as-filmed", [](std::string&) {}, nullptr, 0, 0},
      {"ground", gravity(32767), kGroundReason, 2, 9},
      {"sky", gravity(-32767), kSkyReason, 2, 9},
      {"covered", covered, kCoveredReason, 3, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    c.rewrite(bytes);
    ASSERT_EQ(bytes.size(), original.size());
    const auto clip_path = dir / (std::string(c.name) + ".mp4");
    write_file_atomically(clip_path, bytes);
    const auto info = get_video_info(FfmpegTools{}, clip_path.string());
    ASSERT_TRUE(info.has_value());
    LocalClip clip;
    clip.media = clip_path.string();
    clip.duration = (*info)["duration"].get<double>();
    clip.has_audio = (*info)["has_audio"].get<bool>();
    clip.telemetry = extract_full_telemetry(clip_path.string());
    ASSERT_FALSE(clip.telemetry.empty());  // the rest of the track is as it was
    const CombinedAnalysis a = analyze_clip_locally(FfmpegTools{}, clip);

    std::vector<Json> ours;
    for (const auto& z : a.dead_zones) {
      const std::string reason = z["reason"];
      if (reason == kGroundReason || reason == kSkyReason || reason == kCoveredReason) ours.push_back(z);
    }
    // The walk's top-speed moment stays, cut back where it has to be.
    EXPECT_TRUE(std::any_of(a.highlights.begin(), a.highlights.end(), [](const Json& h) {
      return h["description"].get<std::string>().find("Top speed") != std::string::npos;
    })) << a.highlights.dump(2);
    if (c.reason == nullptr) {
      EXPECT_TRUE(ours.empty()) << a.dead_zones.dump(2);
      continue;
    }
    ASSERT_EQ(ours.size(), 1u) << a.dead_zones.dump(2);
    EXPECT_EQ(ours[0]["reason"], c.reason);
    EXPECT_NEAR(seconds(ours[0]["start"]), c.start, 1);
    EXPECT_NEAR(seconds(ours[0]["end"]), c.end, 1);
    for (const auto& h : a.highlights) {
      EXPECT_TRUE(seconds(h["end_timecode"]) <= seconds(ours[0]["start"]) ||
                  seconds(h["timecode"]) >= seconds(ours[0]["end"]))
          << h.dump();
    }
  }
}

}  // namespace
}  // namespace zelko
