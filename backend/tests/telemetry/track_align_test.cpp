/*
 * Checks how a recorded track is laid over a video clip whose clock may be wrong, and what the
 * clip gains from it. An alignment yields an offset that is added to the clip's recording time to
 * reach track time, found from that time alone or by matching GPS speeds. The shifted start then
 * goes to telemetry_from_track or merge_track_telemetry, which give samples in clip seconds, and
 * detect_milestones picks the notable moments from those. The tests follow this order, on
 * synthetic tracks, a FIT ride and a GoPro clip.
 */
#include "telemetry/track_align.hpp"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/records.hpp"
#include "support/media_fixtures.hpp"
#include "support/track_fixtures.hpp"
#include "telemetry/telemetry_milestones.hpp"

namespace zelko {
namespace {

using testing::fit_ride;
using testing::media_fixtures;

// One point a second with both ends included, so 3600 seconds give 3601 points. Only time and
// speed are set: enough for aligning by recording time, which needs just the span.
Track steady_track(double start, double seconds) {
  Track t;
  for (double s = 0; s <= seconds; s += 1) t.points.push_back(TrackPoint{.time = start + s, .speed_mps = 5.0});
  return t;
}

TEST(TrackAlignment, RecordingTimeTriesWholeHourShifts) {
  const double ride = 1780308000;  // the track: an hour from 10:00 UTC
  const Track track = steady_track(ride, 3600);
  // The offset is what must be added to recorded_at. For the UTC+2 row, ride + 7800 - 7200 is ride
  // + 600, inside the hour. The last two rows would fit with shifts of -30 and +24 hours, yet
  // expect nothing: whole-hour shifts are tried within limits, so a clip from another day is not
  // pulled onto the track.
  const struct {
    const char* name;
    double recorded_at;
    double duration;
    std::optional<double> offset;
  } cases[] = {
      {"clock in UTC", ride + 600, 60, 0},
      {"local time UTC+2 labelled UTC", ride + 2 * 3600 + 600, 60, -7200},
      {"local time UTC-7 labelled UTC", ride - 7 * 3600 + 600, 60, 7 * 3600},
      {"at the end of the track: the shift with more overlap", ride + 3600 - 20, 60, -3600},
      {"inside at no whole hour", ride + 30 * 3600, 60, std::nullopt},
      {"a day away", ride - 86400, 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = align_by_recording_time(track, c.recorded_at, c.duration);
    // Comparing has_value first covers the rows that expect no alignment; they end at the
    // continue, before anything is dereferenced.
    ASSERT_EQ(found.has_value(), c.offset.has_value());
    if (!found) continue;
    EXPECT_DOUBLE_EQ(found->offset, *c.offset);
    EXPECT_EQ(found->aligned_by, "recording_time");
    EXPECT_GT(found->overlap, 0);
  }
  // 20 s of the clip at the track's end unshifted, 40 s at its start an
  // hour earlier: the hour earlier covers more.
  const auto edge = align_by_recording_time(track, ride + 3600 - 20, 60);
  EXPECT_DOUBLE_EQ(edge->overlap, 40);
}

TEST(TrackAlignment, PhoneClipInsideAFitTrackGetsItsTopSpeedAtTheRightSecond) {
  // A phone clip recorded 10:04:55-10:05:15 UTC by a phone whose container
  // says 11:04:55 "UTC" (its local time): the FIT's top speed at 10:05:12 is
  // second 17 of the clip.
  const auto& ride = fit_ride();
  const Track track = read_track(ride.fit.string());
  const double start = ride.expected["start"].get<double>();
  // 295 s is 4 min 55 s into the ride, and 3600 s is the phone's wrong hour, which the alignment
  // has to take off again.
  const double recorded_at = start + 295 + 3600;
  const double duration = 20;
  const auto found = align_by_recording_time(track, recorded_at, duration);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->aligned_by, "recording_time");
  EXPECT_DOUBLE_EQ(found->offset, -3600);

  // The start passed in is already on the track's clock. The series comes back in clip seconds,
  // with a sample at both edges: 0 and 20.
  const auto series = telemetry_from_track(track, recorded_at + found->offset, duration);
  ASSERT_GE(series.size(), 20u);
  EXPECT_DOUBLE_EQ(series.front().time, 0);
  EXPECT_DOUBLE_EQ(series.back().time, duration);
  ASSERT_TRUE(series[3].bpm);
  const Json milestones = detect_milestones({{"phone.mp4", series}});
  // Points into milestones, so that array has to outlive it and stay unchanged.
  const Json* top = nullptr;
  for (const auto& m : milestones) {
    if (m["telemetry_kind"] == "top_speed") top = &m;
  }
  ASSERT_NE(top, nullptr) << milestones.dump();
  EXPECT_NEAR((*top)["_event_sec"].get<double>(), 17.0, 1.0);
  // The expected value takes the same path as the code, through mph: 16.5 m/s is 36.90951 mph,
  // then 59.39995 km/h, rounded to 59.4. Going straight from m/s could differ in the last digit
  // for other speeds.
  EXPECT_EQ((*top)["telemetry_value"]["kmh"].get<double>(), std::round(16.5 * 2.23694 * 1.60934 * 10) / 10);
}

TEST(TrackAlignment, GoProClipWithGpsAlignsToTheRidesGpxDespiteAnHourOffset) {
  // The watch's GPX of the same ride, one point a second with the speed the
  // clip's GPS measured, on a clock an hour and 0.3 s from the clip's.
  const auto gps = extract_full_telemetry(media_fixtures().gopro.string());
  ASSERT_FALSE(gps.empty());
  const double recorded_at = 1574091932;  // the clip's creation_time, 2019-11-18T15:45:32Z
  const double duration = gps.back().time;
  const double true_offset = -3600.3;
  // The clip's speed in m/s at clip second t, linear between samples and held at the first or last
  // value outside them. The first sample at or after t ends the search, and the one before it is
  // earlier than t, so the divisor is above zero.
  auto clip_speed_at = [&](double t) {
    if (t <= gps.front().time) return gps.front().mph / kMpsToMph;
    for (size_t i = 1; i < gps.size(); ++i) {
      if (gps[i].time >= t) {
        const double w = (t - gps[i - 1].time) / (gps[i].time - gps[i - 1].time);
        return (gps[i - 1].mph + (gps[i].mph - gps[i - 1].mph) * w) / kMpsToMph;
      }
    }
    return gps.back().mph / kMpsToMph;
  };
  std::string gpx = R"(<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"
      xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v2"><trk><trkseg>)";
  // The floor puts the track on whole seconds while the clip starts at a fraction of .7, so track
  // points fall at clip times such as 0.3 and 1.3, not on the clip's own start. The 40 s on both
  // sides give the search room to slide.
  const double first = std::floor(recorded_at + true_offset - 40);
  for (double T = first; T < recorded_at + true_offset + duration + 40; T += 1) {
    const double clip_t = T - (recorded_at + true_offset);
    const std::time_t whole = static_cast<std::time_t>(T);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    // The position is the same for the whole track, so speed derived from it would be zero; the
    // match has to rest on the gpxtpx:speed values.
    gpx += fmt::format(
        R"(<trkpt lat="33.1" lon="-117.3"><time>{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z</time><extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>{:.3f}</gpxtpx:speed></gpxtpx:TrackPointExtension></extensions></trkpt>)",
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, clip_speed_at(clip_t));
  }
  gpx += "</trkseg></trk></gpx>";
  const Track track = parse_gpx(gpx);

  const auto found = align_by_speed(track, gps, recorded_at, duration);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->aligned_by, "gps_speed");
  EXPECT_NEAR(found->offset, true_offset, 0.5);
  // The recording time alone would have said −3600.
  EXPECT_DOUBLE_EQ(align_by_recording_time(track, recorded_at, duration)->offset, -3600);
}

TEST(TrackAlignment, TrackValuesJoinTheClipsOwnGps) {
  Track track;
  for (int s = 0; s <= 20; ++s) {
    // Heart rate equals 100 plus the track second, so a merged value shows which moment it was
    // taken from. Power stops after second 9.
    track.points.push_back(TrackPoint{.time = 1000.0 + s, .speed_mps = 3.0, .heart_rate = 100.0 + s,
                                      .power = s < 10 ? std::optional<double>(200) : std::nullopt});
  }
  const std::vector<FullRecord> own = {{0.0, 10, 100, 45, 6, 1}, {0.5, 11, 100, 45, 6, 1}, {30.0, 12, 100, 45, 6, 1}};
  // 1005 is the clip's start in track time. Own sample times are kept: 0.5 s falls at 1005.5,
  // between 105 and 106 BPM, and 30 s at 1035, past the last point at 1020, so nothing is carried
  // forward.
  const auto merged = merge_track_telemetry(own, track, 1005, 40);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].mph, 10);  // the clip's own speed stays
  EXPECT_EQ(merged[0].bpm, 105);
  EXPECT_EQ(merged[1].bpm, 105.5);
  EXPECT_EQ(merged[0].watts, 200);
  EXPECT_EQ(merged[2].bpm, std::nullopt);  // past the track's end

  // Without GPS of its own the clip takes the track's.
  const auto from_track = merge_track_telemetry({}, track, 1005.5, 4);
  // Starting at 1005.5, the track's whole seconds land at clip times 0.5 to 3.5, and the two edges
  // are added by interpolation: six samples in four seconds.
  ASSERT_EQ(from_track.size(), 6u);  // 0, 0.5 … 3.5, 4
  EXPECT_DOUBLE_EQ(from_track[1].time, 0.5);
  EXPECT_NEAR(from_track[1].mph, 3.0 * kMpsToMph, 1e-9);
  EXPECT_EQ(from_track[0].bpm, 105.5);
}

TEST(TrackMilestones, HighestHeartRateAndHardestEffort) {
  const auto& ride = fit_ride();
  const Track track = read_track(ride.fit.string());
  const double start = ride.expected["start"].get<double>();
  // Two clips: seconds 150-290 and 380-420 of the ride.
  const ClipTelemetry clips = {{"a.mp4", telemetry_from_track(track, start + 150, 140)},
                               {"b.mp4", telemetry_from_track(track, start + 380, 40)}};
  const Json found = detect_milestones(clips);
  std::map<std::string, Json> by_kind;
  // Keyed by kind for direct look-up; if a kind came twice, the later one would stay.
  for (const auto& m : found) by_kind[m["telemetry_kind"].get<std::string>()] = m;
  ASSERT_TRUE(by_kind.count("heart_rate_max")) << found.dump();
  ASSERT_TRUE(by_kind.count("hardest_effort")) << found.dump();
  EXPECT_EQ(by_kind["heart_rate_max"]["clip_path"], "b.mp4");
  // Ride second 400, less the 380 at which b.mp4 starts. Event times count from the start of the
  // clip they name, not of the ride.
  EXPECT_NEAR(by_kind["heart_rate_max"]["_event_sec"].get<double>(), 20, 1e-9);
  EXPECT_EQ(by_kind["heart_rate_max"]["description"], "Highest heart rate \u2014 182 BPM");
  EXPECT_EQ(by_kind["hardest_effort"]["clip_path"], "a.mp4");
  // 450 W over ride seconds 200-229: clip seconds 50-80, middle 65.
  EXPECT_NEAR(by_kind["hardest_effort"]["_event_sec"].get<double>(), 65, 1.0);
  EXPECT_EQ(by_kind["hardest_effort"]["telemetry_value"]["watts"], 450);
  EXPECT_EQ(by_kind["hardest_effort"]["description"], "Hardest effort \u2014 450 W for 30 s");
}

}  // namespace
}  // namespace zelko
