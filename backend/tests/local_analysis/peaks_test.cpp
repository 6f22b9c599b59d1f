// Where a moment peaks: a landing read from a made-to-measure GPMF stream
// (free fall, then a spike), the loudest instant of a real clip without
// telemetry (from a decode of its own, or the local analysis' levels), and
// the order of trust over a table of made series.
#include <gtest/gtest.h>

#include "local_analysis/local_analyzer.hpp"
#include "local_analysis/peaks.hpp"
#include "support/local_clips.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

using testing::gpmf_item;
using testing::gps_block;
using testing::put_be;
using testing::scal_s;

// One second of accelerometer samples (their g), as a GoPro writes them.
std::string accl_second(const std::vector<double>& g) {
  std::string payload;
  for (double v : g) {
    for (double axis : {0.0, 0.0, v * kStandardGravity}) {
      put_be(payload, static_cast<std::uint16_t>(static_cast<std::int16_t>(axis * 418)), 2);
    }
  }
  return scal_s({418}) + gpmf_item("ACCL", 's', 6, static_cast<int>(g.size()), payload);
}

std::vector<std::vector<double>> riding(int second) {
  std::vector<std::vector<double>> s;
  for (int i = 0; i < 10; ++i) s.push_back({39.5 + (second * 10 + i) * 1e-5, -105.0, 1600.0, 8.0});
  return s;
}

TEST(Peaks, ALandingIsTheSpikeAfterTheFreeFall) {
  // Eight seconds at 200 accelerometer samples a second: riding at 1 g, in
  // the air from 3.5 s, touching down with a 4 g spike at 4.2 s.
  std::string track;
  for (int second = 0; second < 8; ++second) {
    std::vector<double> g(200, 1.0);
    if (second == 3) std::fill(g.begin() + 100, g.end(), 0.1);
    if (second == 4) {
      std::fill(g.begin(), g.begin() + 40, 0.1);
      std::fill(g.begin() + 40, g.begin() + 60, 4.0);
    }
    track += accl_second(g) + gps_block(riding(second));
  }
  const auto series = parse_gpmf_full(track);
  ASSERT_EQ(series.size(), 80u);
  bool asked = false;
  const MomentPeak peak = find_peak(2, 7, series, [&](double, double) {
    asked = true;
    return std::optional<double>(6.0);
  });
  EXPECT_EQ(peak.from, "landing");
  EXPECT_NEAR(peak.at, 4.2, 1e-9);
  EXPECT_FALSE(asked);  // the sound is not read when the telemetry tells
}

TEST(Peaks, TheLoudestInstantOfARealClipWithoutTelemetry) {
  // A loud burst from 12.0 to 12.6 s over engine-like noise.
  const std::string clip = testing::local_clips().burst.string();
  const auto at = loudest_instant(FfmpegTools{}, clip, 8, 16);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, 12.0);
  EXPECT_LE(*at, 12.6);
  const MomentPeak peak =
      find_peak(8, 16, {}, [&](double a, double b) { return loudest_instant(FfmpegTools{}, clip, a, b); });
  EXPECT_EQ(peak.from, "loudest");
  EXPECT_NEAR(peak.at, *at, 1e-9);
  // Level sound gives nothing; so does a file that is not there.
  EXPECT_FALSE(loudest_instant(FfmpegTools{}, clip, 2, 8));
  EXPECT_FALSE(loudest_instant(FfmpegTools{}, "/nonexistent/clip.mp4", 0, 4));
}

TEST(Peaks, TheAnalysisOwnLevelsFindTheLoudestInstantWithoutADecode) {
  // The 10 ms levels the local analysis reads of the same clip, taken
  // 100 ms at a time: the same burst as a decode of the stretch finds.
  const std::string clip = testing::local_clips().burst.string();
  const AudioSignals audio = read_audio_signals(FfmpegTools{}, clip);
  ASSERT_GT(audio.level_db.size(), 1900u);
  const auto decoded = loudest_instant(FfmpegTools{}, clip, 8, 16);
  ASSERT_TRUE(decoded);
  const auto at = loudest_of_frames(audio.level_db, AudioSignals::kFrameSec, 8, 16);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, 12.0);
  EXPECT_LE(*at, 12.6);
  EXPECT_NEAR(*at, *decoded, 0.6);
  // Level sound, a stretch past the levels' end and no levels give nothing.
  EXPECT_FALSE(loudest_of_frames(audio.level_db, AudioSignals::kFrameSec, 2, 8));
  EXPECT_FALSE(loudest_of_frames(audio.level_db, AudioSignals::kFrameSec, 30, 40));
  EXPECT_FALSE(loudest_of_frames({}, AudioSignals::kFrameSec, 8, 16));
}

TEST(Peaks, TheOrderOfTrust) {
  const auto series = [](std::vector<std::pair<double, double>> g_at, std::vector<double> mph = {}) {
    std::vector<FullRecord> out;
    for (int i = 0; i <= 100; ++i) {
      FullRecord r;
      r.time = i / 10.0;
      r.g = 1.0;
      r.mph = mph.empty() ? 10 : mph[static_cast<size_t>(i) % mph.size()];
      for (const auto& [t, g] : g_at) {
        if (std::abs(r.time - t) < 0.051) r.g = g;
      }
      out.push_back(r);
    }
    return out;
  };
  std::vector<std::pair<double, double>> air;
  for (double t = 4.0; t < 4.65; t += 0.1) air.emplace_back(t, 0.2);
  auto landing = air;
  landing.emplace_back(4.7, 2.4);
  landing.emplace_back(4.8, 3.1);
  std::vector<double> faster(101, 10);
  faster[63] = 25;
  const auto loud = [](double, double) { return std::optional<double>(5.5); };
  const auto quiet = [](double, double) { return std::optional<double>(); };
  struct Case {
    const char* name;
    std::vector<FullRecord> records;
    double start, end;
    bool sound;
    const char* from;
    double at;
  };
  for (const Case& c : std::vector<Case>{
           {"a landing: its strongest sample", series(landing), 3, 7, true, "landing", 4.8},
           {"a hard hit without air", series({{6.0, 2.8}}), 3, 8, true, "impact", 6.0},
           {"free fall without a landing: the top", series(air), 3, 4.5, true, "jump", 4.3},
           {"the fastest moment", series({}, faster), 3, 8, true, "top speed", 6.3},
           {"a level speed says nothing; the sound does", series({}), 3, 8, true, "loudest", 5.5},
           {"no telemetry, level sound: the middle", {}, 3, 8, false, "middle", 5.5},
           {"a landing after the moment does not count", series(landing), 1, 4.5, false, "jump", 4.3},
           {"an end before the start is a moment of no length", {}, 6, 2, false, "middle", 6}}) {
    const MomentPeak peak = find_peak(c.start, c.end, c.records,
                                      c.sound ? std::function<std::optional<double>(double, double)>(loud) : quiet);
    EXPECT_EQ(peak.from, c.from) << c.name;
    EXPECT_NEAR(peak.at, c.at, 1e-9) << c.name;
  }
  EXPECT_EQ(loudest_of_levels({-30, -30, -12, -30}, 10), 10.25);
  EXPECT_FALSE(loudest_of_levels({-30, -28, -27, -30}, 10));  // nothing stands out
  EXPECT_FALSE(loudest_of_levels({-80, -80, -50, -80}, 10));  // too quiet to be action
}

}  // namespace
}  // namespace zelko
