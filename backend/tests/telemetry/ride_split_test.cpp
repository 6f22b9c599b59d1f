/*
 * Builds one-minute clips from a few numbers, start hour and kilometres east of a fixed point, and
 * checks how they are grouped into rides. Splitting yields lists of clip indices, the main ride is
 * picked from those by footage, and `milestone_ride` returns that ride's telemetry along with a
 * sentence for each clip with telemetry that was left out. Time gaps and distances are chosen to
 * fall just on either side of the limits.
 */
#include "telemetry/ride_split.hpp"

#include <gtest/gtest.h>

#include "core/utc_time.hpp"

namespace zelko {
namespace {

constexpr double kLat = 46.8;
constexpr double kLon = 8.2;

// At this latitude a degree of longitude is about 76.2 km, so 10 km is about 0.131 degrees. Even
// the -9000 km used below ends near longitude -110, still within the valid range.
double east(double km) { return kLon + km / (111.32 * std::cos(kLat * M_PI / 180.0)); }

// A minute of clip starting `hours` after 1 June 2026 10:00 UTC (none: no
// recording time), moving from `from_km` to `to_km` east (none: no GPS).
struct Spec {
  std::optional<double> hours;
  std::optional<double> from_km;
  // Without a value the clip stands still at `from_km`.
  std::optional<double> to_km = std::nullopt;
};

std::vector<RideClip> clips_of(const std::vector<Spec>& specs) {
  const double base = *parse_utc_time("2026-06-01T10:00:00Z");
  std::vector<RideClip> out;
  for (size_t i = 0; i < specs.size(); ++i) {
    const Spec& s = specs[i];
    RideClip c{"/card/clip" + std::to_string(i) + ".mp4", std::nullopt, 60, {}};
    if (s.hours) c.recorded_at = base + *s.hours * 3600;
    if (s.from_km) {
      const double to = s.to_km.value_or(*s.from_km);
      // Seven samples, ten seconds apart, move evenly from start to end; the one at 60 s lies
      // exactly on `to`, so the next clip's distance can be stated from there.
      for (int t = 0; t <= 60; t += 10) c.series.push_back({double(t), 10, 1500, kLat, east(*s.from_km + (to - *s.from_km) * t / 60), 1});
    }
    out.push_back(std::move(c));
  }
  return out;
}

TEST(RideSplit, ClipsSplitWhereTheDayOrThePlaceJumps) {
  using Rides = std::vector<std::vector<size_t>>;
  struct Case {
    const char* name;
    std::vector<Spec> clips;
    Rides rides;
  };
  // Gaps run from the end of one clip to the start of the next. A start at 12 h is 11 h 59 min
  // after the first clip's end, while 12.02 h is 12 h 0 min 12 s after it and splits. The distance
  // allowed grows with the time between: 5.1 km with no gap splits, 30 km after half an hour does
  // not, 40 km after five minutes does.
  const std::vector<Case> cases{
      {"same day, near", {{0, 0}, {0.5, 1}, {3, 2}}, {{0, 1, 2}}},
      {"a day apart, same place", {{0, 0}, {26, 0}}, {{0}, {1}}},
      {"just under 12 hours from the end of one to the next", {{0, 0}, {12, 0}}, {{0, 1}}},
      {"just over 12 hours", {{0, 0}, {12.02, 0}}, {{0}, {1}}},
      {"far apart, same hour", {{0, 0}, {0.1, 40}}, {{0}, {1}}},
      {"4.9 km on from where the last clip stopped", {{0, 0, 10}, {1.0 / 60, 14.9}}, {{0, 1}}},
      {"5.1 km on", {{0, 0, 10}, {1.0 / 60, 15.1}}, {{0}, {1}}},
      {"a road ride: 30 km on, half an hour later", {{0, 0, 10}, {0.5 + 1.0 / 60, 40}}, {{0, 1}}},
      {"years and continents apart", {{-57000, -9000}, {0, 0}, {1, 2}}, {{0}, {1, 2}}},
      {"no recording time: its place decides", {{0, 0}, {std::nullopt, 1}, {std::nullopt, 30}}, {{0, 1}, {2}}},
      {"no GPS: its time decides", {{0, 0}, {1, std::nullopt}, {40, std::nullopt}}, {{0, 1}, {2}}},
      {"neither: joins the clip before it", {{0, 0}, {std::nullopt, std::nullopt}, {1, 1}}, {{0, 1, 2}}},
      {"compared with the nearest clip that knows", {{0, 0}, {std::nullopt, std::nullopt}, {30, 1}}, {{0, 1}, {2}}},
      {"a first clip with nothing joins the first ride", {{std::nullopt, std::nullopt}, {0, 0}, {1, 1}}, {{0, 1, 2}}},
      {"back home after a clip elsewhere", {{0, 0}, {0.1, 50}, {0.2, 0}}, {{0}, {1}, {2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_into_rides(clips_of(c.clips)), c.rides) << c.name;
  }
  EXPECT_TRUE(split_into_rides({}).empty());
}

TEST(RideSplit, TheMainRideHasTheMostFootage) {
  auto clips = clips_of({{-57000, -9000}, {0, 0}, {1, 1}});
  // The result is an index into the rides, not the clips. Ride 0 has one minute of footage and
  // ride 1 has two.
  EXPECT_EQ(main_ride(clips, split_into_rides(clips)), 1u);
  clips[0].duration = 600;  // ten minutes of the old ride against two of the new
  EXPECT_EQ(main_ride(clips, split_into_rides(clips)), 0u);
  clips[0].duration = 120;  // equal footage: the earlier ride
  EXPECT_EQ(main_ride(clips, split_into_rides(clips)), 0u);
}

TEST(RideSplit, ALeftOutClipIsSaidWithWhatDiffers) {
  struct Case {
    const char* name;
    Spec stray;
    const char* sentence;
  };
  // 57000 hours are 2375 days, which leads back from 1 June 2026 to 30 November 2019; 30 hours
  // lead back to 31 May. The date is named only when the day differs, and a clip with no recording
  // time is judged by place alone.
  const std::vector<Case> cases{
      {"another day and far", {-57000 + 0.25, -9000},
       "clip0.mp4 was recorded on 30 November 2019, far from the rest: left out of the ride's milestones"},
      {"far only", {0.1, 40}, "clip0.mp4 was recorded far from the rest: left out of the ride's milestones"},
      {"another day only", {-30, 0},
       "clip0.mp4 was recorded on another day (31 May 2026): left out of the ride's milestones"},
      {"far, no recording time", {std::nullopt, 40},
       "clip0.mp4 was recorded far from the rest: left out of the ride's milestones"},
  };
  for (const Case& c : cases) {
    // The stray comes first but has one minute against the other two clips' two, so it is the one
    // left out.
    const auto clips = clips_of({c.stray, {0, 0}, {0.5, 1}});
    const MilestoneRide ride = milestone_ride(clips);
    ASSERT_EQ(ride.telemetry.size(), 2u) << c.name;
    EXPECT_EQ(ride.telemetry[0].first, "/card/clip1.mp4") << c.name;
    EXPECT_EQ(ride.telemetry[1].first, "/card/clip2.mp4") << c.name;
    EXPECT_EQ(ride.left_out, std::vector<std::string>{c.sentence}) << c.name;
  }
}

TEST(RideSplit, OneRideKeepsEveryClipWithTelemetryAndSaysNothing) {
  // The middle clip has no GPS. It belongs to the ride by its time, yet adds no telemetry, so the
  // second entry is clip 2.
  const auto clips = clips_of({{0, 0}, {1, std::nullopt}, {2, 3}});
  const MilestoneRide ride = milestone_ride(clips);
  ASSERT_EQ(ride.telemetry.size(), 2u);
  EXPECT_EQ(ride.telemetry[0].second, clips[0].series);
  EXPECT_EQ(ride.telemetry[1].second, clips[2].series);
  EXPECT_TRUE(ride.left_out.empty());
  // A clip without telemetry outside the main ride had no part in the
  // milestones: nothing to say about it.
  EXPECT_TRUE(milestone_ride(clips_of({{-100, std::nullopt}, {0, 0}, {1, 1}})).left_out.empty());
}

TEST(RideSplit, DatesAreWrittenWithTheMonthsName) {
  // The day is the UTC one: one second before midnight is still the 12th, and midnight on 1
  // January is already the new year, whatever the machine's time zone. Single-digit days get no
  // leading zero.
  EXPECT_EQ(day_month_year(*parse_utc_time("2019-03-12T23:59:59Z")), "12 March 2019");
  EXPECT_EQ(day_month_year(*parse_utc_time("2019-11-18T15:45:32Z")), "18 November 2019");
  EXPECT_EQ(day_month_year(*parse_utc_time("2026-01-01T00:00:00Z")), "1 January 2026");
}

}  // namespace
}  // namespace zelko
