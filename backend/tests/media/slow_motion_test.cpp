// Slow motion from real frames: the export's rate, a moment's ramp (every
// frame once, the stretch at 1/k, the ramps in between), the reasons a
// moment keeps its speed, and the filters and sound that carry the ramp.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/slow_motion.hpp"

namespace zelko {
namespace {

// The rate is divided by the smallest whole number that brings it to 30 or under: 100 / 3 is still
// above 30, so 100 / 4 = 25. Whole divisors let every kept frame be a real one. The 1001
// denominators survive the division, rates already low enough stay as they are, and a rate of zero
// falls back to 30.
TEST(SlowMotion, TheExportRateIsTheFootagesBroughtDownTo30OrUnder) {
  struct Case {
    Rate common, expected;
  };
  for (const Case& c : std::vector<Case>{{{60, 1}, {30, 1}},
                                         {{120, 1}, {30, 1}},
                                         {{240, 1}, {30, 1}},
                                         {{60000, 1001}, {30000, 1001}},
                                         {{120000, 1001}, {30000, 1001}},
                                         {{50, 1}, {25, 1}},
                                         {{100, 1}, {25, 1}},
                                         {{48, 1}, {24, 1}},
                                         {{30, 1}, {30, 1}},
                                         {{25, 1}, {25, 1}},
                                         {{24000, 1001}, {24000, 1001}},
                                         {{0, 1}, {30, 1}}}) {
    const Rate got = slow_motion_output_rate(c.common);
    EXPECT_EQ(got, c.expected) << c.common.num << "/" << c.common.den << " gave " << got.num << "/" << got.den;
  }
}

TEST(SlowMotion, ARampShowsEveryFrameOnceAndTheStretchAtOneKth) {
  struct Case {
    double source;
    double factor;
    double stretch;  // source seconds slowed
  };
  // The factor is source rate over export rate, as in 120 / 30 = 4. The slowed stretch is centred
  // on the peak: at 60 fps it is 1.5 s long, so with the peak at 3 it runs from 2.25 to 3.75.
  for (const Case& c : std::vector<Case>{{60, 2, 1.5}, {120, 4, 1.0}, {240, 8, 1.0}}) {
    const double window = 6;
    const double peak = 3;
    const SlowMotionPlan plan = plan_speed_ramp(window, peak, {static_cast<long long>(c.source), 1}, {30, 1});
    ASSERT_TRUE(plan.ramp) << plan.why_not;
    const SpeedRamp& r = *plan.ramp;
    EXPECT_DOUBLE_EQ(r.factor, c.factor);
    EXPECT_NEAR(r.slow_start, peak - c.stretch / 2, 1e-9);
    EXPECT_NEAR(r.slow_end, peak + c.stretch / 2, 1e-9);
    EXPECT_LT(r.ramp_in, r.slow_start);
    EXPECT_GT(r.ramp_out, r.slow_end);
    // Strictly increasing real frames; one step in the stretch, k outside
    // the ramps, and in between on them.
    ASSERT_EQ(r.frames.front(), 0);
    for (size_t i = 1; i < r.frames.size(); ++i) {
      // Each listed frame is shown for one export frame, so the step sets the speed. From 120 to
      // 30 fps a step of 4 plays at normal speed and a step of 1 at a quarter of it.
      const long long step = r.frames[i] - r.frames[i - 1];
      const double at = static_cast<double>(r.frames[i - 1]) / c.source;
      ASSERT_GE(step, 1) << i;
      ASSERT_LE(step, static_cast<long long>(c.factor)) << i;
      // The end is pulled in by one source frame, because the step from the stretch's last frame
      // already leads into the ramp and may be longer than 1.
      if (at >= r.slow_start && at < r.slow_end - 1 / c.source) {
        EXPECT_EQ(step, 1) << c.source << " fps, at " << at;
      }
      // The small margin keeps rounding at the ramps' edges from putting a ramp frame under the
      // rule for normal speed.
      if (at < r.ramp_in - 1e-9 || at >= r.ramp_out + 1e-9) {
        EXPECT_EQ(step, static_cast<long long>(c.factor)) << c.source << " fps, at " << at;
      }
    }
    EXPECT_LT(r.frames.back(), static_cast<long long>(window * c.source));
    // The output grows by the stretch played k times as long, and a little
    // for the ramps.
    const double stretch_added = c.stretch * (c.factor - 1);
    // At 120 fps one second played four times as long adds 1.0 * 3 = 3 s. The ramps can only add
    // to that, by at most kRampFrames frames' worth of the same slowdown; 0.05 s allows for
    // rounding to whole frames.
    EXPECT_GE(r.added_seconds(), stretch_added - 0.05) << c.source;
    EXPECT_LE(r.added_seconds(), stretch_added + kRampFrames * (c.factor - 1) / 30.0 + 0.05) << c.source;
    // Source and output time map both ways.
    EXPECT_NEAR(r.to_output(r.ramp_in), r.ramp_in, 1.0 / 30 + 1e-9);
    EXPECT_NEAR(r.to_output(window), r.output_seconds(), 1e-9);
    // Going to output time and back may land on a neighbouring frame, so one source frame of
    // difference is allowed.
    EXPECT_NEAR(r.to_source(r.to_output(r.slow_start + 0.5)), r.slow_start + 0.5, 1.0 / c.source + 1e-9);
    EXPECT_NEAR(r.to_output(r.slow_end) - r.to_output(r.slow_start), c.stretch * c.factor, 2.0 / 30);
    // The corners an editor's retime needs, output and source rising.
    const auto corners = ramp_corners(r);
    ASSERT_EQ(corners.size(), 6u);
    EXPECT_EQ(corners.front(), (std::pair<double, double>{0, 0}));
    EXPECT_NEAR(corners.back().first, r.output_seconds(), 1e-9);
    // Both times must rise strictly: the speed between two corners is a quotient of their
    // differences, and a repeated corner would make it zero or undefined.
    for (size_t i = 1; i < corners.size(); ++i) {
      EXPECT_GT(corners[i].first, corners[i - 1].first);
      EXPECT_GT(corners[i].second, corners[i - 1].second);
    }
  }
}

TEST(SlowMotion, TheStretchStaysInsideTheWindow) {
  // Centred on 0.1 the stretch would run from -0.65 to 0.85. It is moved to 0 to 1.5 instead of
  // being cut, so it keeps its length, and no room is left for a ramp before it. The late peak
  // mirrors this: 3.24 to 4.74 becomes 2.5 to 4.
  const auto early = plan_speed_ramp(4, 0.1, {60, 1}, {30, 1});
  ASSERT_TRUE(early.ramp);
  EXPECT_DOUBLE_EQ(early.ramp->slow_start, 0);
  EXPECT_DOUBLE_EQ(early.ramp->ramp_in, 0);
  EXPECT_NEAR(early.ramp->slow_end, 1.5, 1e-9);
  const auto late = plan_speed_ramp(4, 3.99, {60, 1}, {30, 1});
  ASSERT_TRUE(late.ramp);
  EXPECT_NEAR(late.ramp->slow_end, 4, 1e-9);
  EXPECT_NEAR(late.ramp->slow_start, 2.5, 1e-9);
  EXPECT_NEAR(late.ramp->ramp_out, 4, 1e-9);
}

TEST(SlowMotion, MomentsThatKeepTheirSpeedSayWhy) {
  const SlowMoment plain{10, 20, 12, 18, 15.0, true, {}};
  // The plain moment does get a ramp, so a refusal in the cases made from it comes from the one
  // thing they change.
  ASSERT_TRUE(plan_moment_slow_motion(plain, {60, 1}, {30, 1}).ramp);
  struct Case {
    const char* name;
    SlowMoment moment;
    Rate source;
    const char* why;
  };
  SlowMoment off = plain;
  off.wanted = false;
  SlowMoment outside = plain;
  outside.peak = 25;
  SlowMoment talking = plain;
  // Speech from 14.5 to 16 covers the peak at 15. The later case has it from 19 to 20, well clear
  // of the slowed 14.25 to 15.75.
  talking.speech = {{14.5, 16}};
  SlowMoment short_one{10, 10.4, 10, 10.4, std::nullopt, true, {}};
  // Slowing needs at least two source frames for each export frame: 60 / 30 is 2, while 50 / 30 is
  // about 1.67 and is refused.
  for (const Case& c : std::vector<Case>{
           {"30 fps footage", plain, {30, 1}, "30 fps footage in a 30 fps export has no frames to spare"},
           {"50 fps footage", plain, {50, 1}, "50 fps footage in a 30 fps export"},
           {"the rider's choice", off, {60, 1}, "slow motion is off for it"},
           {"a peak outside", outside, {60, 1}, "its peak lies outside what is shown"},
           {"speech at the peak", talking, {60, 1}, "someone speaks at its peak"},
           {"too short", short_one, {60, 1}, "too short"}}) {
    const SlowMotionPlan plan = plan_moment_slow_motion(c.moment, c.source, {30, 1});
    EXPECT_FALSE(plan.ramp) << c.name;
    // Only part of the reason is compared, so the message may carry more detail around it.
    EXPECT_NE(plan.why_not.find(c.why), std::string::npos) << c.name << ": " << plan.why_not;
  }
  // Speech away from the peak does not stop it; no stored peak: the middle.
  SlowMoment later = plain;
  later.speech = {{19, 20}};
  later.peak.reset();
  const auto plan = plan_moment_slow_motion(later, {60, 1}, {30, 1});
  ASSERT_TRUE(plan.ramp);
  // The plan counts seconds from the start of the window, so 10 is added before comparing with 15,
  // the middle.
  EXPECT_NEAR(10 + (plan.ramp->slow_start + plan.ramp->slow_end) / 2, 15, 1e-9);
}

TEST(SlowMotion, StoredChoicesAreReadWithCare) {
  EXPECT_EQ(stored_peak(Json{{"peak", 12.5}}), 12.5);
  // A negative, textual or null peak, or a value that is not an object, reads as no peak at all,
  // and planning then falls back to the middle.
  for (const Json& j : {Json::object(), Json{{"peak", -1}}, Json{{"peak", "12"}}, Json{{"peak", nullptr}}, Json(3)}) {
    EXPECT_FALSE(stored_peak(j)) << j;
  }
  EXPECT_TRUE(slow_motion_wanted(Json::object()));
  // Slow motion is on unless the stored value is the boolean false; the text "no" does not switch
  // it off.
  EXPECT_TRUE(slow_motion_wanted(Json{{"slow_motion", "no"}}));
  EXPECT_FALSE(slow_motion_wanted(Json{{"slow_motion", false}}));
}

TEST(SlowMotion, FiltersKeepExactlyTheRampsFramesAndSilenceTheStretch) {
  const auto plan = plan_speed_ramp(3, 1.5, {60, 1}, {30, 1});
  ASSERT_TRUE(plan.ramp);
  const std::string filters = retime_filters(*plan.ramp);
  // Searching backwards from position 0 can only match at 0, so this checks how the text begins.
  EXPECT_EQ(filters.rfind("select='between(n,0,", 0), 0u) << filters;
  // Before the ramp every second frame is kept, counted from frame 0, which is normal speed for 60
  // fps in a 30 fps export.
  EXPECT_NE(filters.find("*not(mod(n-0,2))"), std::string::npos) << filters;
  // select leaves the kept frames with their old timestamps. setpts numbers them anew at 1/30 s
  // each; without it the stretch would still play at its original speed.
  EXPECT_NE(filters.find("',setpts=N*1/30/TB"), std::string::npos) << filters;
  // Every frame of the ramp is named: count what the expression keeps.
  size_t kept = 0;
  // The window is 3 s at 60 fps, so 180 source frames. The counts agree only if the ramp's frames
  // are distinct and all lie below 180; binary_search also relies on their being sorted.
  for (long long n = 0; n < 180; ++n) {
    if (std::binary_search(plan.ramp->frames.begin(), plan.ramp->frames.end(), n)) ++kept;
  }
  EXPECT_EQ(kept, plan.ramp->frames.size());

  // The input is split in two, one copy trimmed to end at ramp_in and the other to start at
  // ramp_out. Silence fills the gap, so three parts are joined.
  const std::string sound = muted_stretch_audio(*plan.ramp, "0:a", "snd");
  EXPECT_NE(sound.find(";[0:a]asplit=2[snd_a][snd_c]"), std::string::npos) << sound;
  EXPECT_NE(sound.find(fmt::format("atrim=end={:.6f}", plan.ramp->ramp_in)), std::string::npos) << sound;
  EXPECT_NE(sound.find(fmt::format("atrim=start={:.6f}", plan.ramp->ramp_out)), std::string::npos) << sound;
  EXPECT_NE(sound.find("concat=n=3:v=0:a=1[snd]"), std::string::npos) << sound;
  // A stretch from the very start has no sound before it.
  const auto early = plan_speed_ramp(3, 0, {60, 1}, {30, 1});
  ASSERT_TRUE(early.ramp);
  const std::string from_start = muted_stretch_audio(*early.ramp, "0:a", "snd");
  EXPECT_EQ(from_start.find("asplit"), std::string::npos) << from_start;
  EXPECT_NE(from_start.find("concat=n=2:v=0:a=1[snd]"), std::string::npos) << from_start;
}

}  // namespace
}  // namespace zelko
