/*
 * Feeds hand-made GPS samples and highlight lists through the telemetry code and checks the JSON
 * that comes out. Detection turns the samples of each clip into milestones, and merging then
 * attaches each one to a nearby highlight of the same video or appends it as a highlight of its
 * own. The link between the two steps is `_event_sec`, the event's second within its clip, which
 * merging uses and then strips. The last test covers a separate pass that edits highlights in
 * place, lowering those whose speed samples stay under a threshold.
 */
#include "telemetry/telemetry_milestones.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/stationary_filter.hpp"

namespace zelko {
namespace {

// A sample every 0.1 s; `km_east` moves the rider east of the anchor.
FullRecord at(double t, double mph, double ft, double km_east = 0) {
  // One degree of longitude spans 111.32 km at the equator and shrinks with the cosine of the
  // latitude. At 39.5 degrees it is about 85.9 km, so 1 km east adds about 0.0116 degrees.
  return {t, mph, ft, 39.5, -105.0 + km_east / (111.32 * std::cos(39.5 * M_PI / 180.0)), 1.0};
}

// Gives the first milestone of that kind, or JSON null when there is none, so a test for absence
// can use is_null().
Json by_kind(const Json& milestones, const std::string& kind) {
  for (const auto& m : milestones) {
    if (m["telemetry_kind"] == kind) return m;
  }
  return nullptr;
}

// Keeps the order of the list, so comparing the result checks the order of the milestones as well
// as which ones exist.
std::vector<std::string> kinds(const Json& milestones) {
  std::vector<std::string> out;
  for (const auto& m : milestones) out.push_back(m["telemetry_kind"]);
  return out;
}

TEST(Milestones, ASingleShortClipGivesWhatItCan) {
  // The positions are all the same, so no distance milestones are expected. The peak is the 140 ft
  // sample at 0.1 s, and 140 ft is 42.67 m, written as 43.
  const ClipTelemetry clips{{"/c/a.mp4", {at(0, 1, 100), at(0.1, 3, 140), at(0.2, 2, 120), at(0.3, 2, 110), at(2.4, 2, 90)}}};
  const Json m = detect_milestones(clips);
  EXPECT_EQ(kinds(m), (std::vector<std::string>{"altitude_max", "top_speed", "ride_start", "ride_end"}));
  const Json peak = by_kind(m, "altitude_max");
  EXPECT_EQ(peak["description"], "Highest point \u2014 43m elevation");
  EXPECT_EQ(peak["telemetry_value"], parse_json(R"({"altitude_m": 43, "altitude_ft": 140})"));
  // The window reaches four seconds to each side of the event. For 0.1 s that is -3.9 to 4.1, and
  // the negative start is held at 0:00.
  EXPECT_EQ(peak["timecode"], "0:00");
  EXPECT_EQ(peak["end_timecode"], "0:04");
  EXPECT_EQ(peak["category"], "milestone");
  EXPECT_EQ(peak["excitement"], 8);
  EXPECT_EQ(peak["source"], "telemetry");
  EXPECT_EQ(peak["audio_cue"], false);
  EXPECT_EQ(by_kind(m, "ride_end")["timecode"], "0:00");
  EXPECT_EQ(by_kind(m, "ride_end")["end_timecode"], "0:06");  // event at 2.4 s
  // No clips, and a clip without samples, both give an empty list rather than milestones with
  // made-up values.
  EXPECT_TRUE(detect_milestones({}).empty());
  EXPECT_TRUE(detect_milestones({{"/c/x.mp4", {}}}).empty());
}

TEST(Milestones, TiesAndWindows) {
  // Equal altitude peaks: the first clip wins. Equal top speeds: the later one.
  const ClipTelemetry clips{{"/c/a.mp4", {at(30.5, 20, 500), at(40, 0, 100)}},
                            {"/c/b.mp4", {at(10, 0, 500), at(20, 20, 100)}}};
  // Samples within a clip lie at least 9.5 s apart, so each smoothing window holds one sample and
  // both clips keep a top speed of exactly 20 mph. Without that the tie would not be a tie.
  const Json m = detect_milestones(clips);
  EXPECT_EQ(by_kind(m, "altitude_max")["clip_path"], "/c/a.mp4");
  EXPECT_EQ(by_kind(m, "altitude_max")["timecode"], "0:26");  // 26.5 and 34.5 round to even
  EXPECT_EQ(by_kind(m, "altitude_max")["end_timecode"], "0:34");
  EXPECT_EQ(by_kind(m, "top_speed")["clip_path"], "/c/b.mp4");
  // 20 mph is 32.19 km/h: one decimal is kept in the value, none in the description.
  EXPECT_EQ(by_kind(m, "top_speed")["telemetry_value"], parse_json(R"({"mph": 20.0, "kmh": 32.2})"));
  EXPECT_EQ(by_kind(m, "top_speed")["description"], "Top speed \u2014 32 km/h");
  EXPECT_EQ(by_kind(m, "ride_start")["clip_path"], "/c/a.mp4");
  EXPECT_EQ(by_kind(m, "ride_end")["clip_path"], "/c/b.mp4");
}

TEST(Milestones, OnAConstantPlateauTheLastPointIsTheTopSpeed) {
  // 0.1-mph steps that floating-point sums would not keep equal.
  for (const double mph : {23.3, 0.7, 41.1, 13.9}) {
    // The zero-speed samples at 0 s and 40.1 s bound the plateau. The window at 1.0 s still
    // includes the first zero and the one at 39.1 s the second, so the averages from 1.1 s to 39.0
    // s tie, and the last of them must win.
    std::vector<FullRecord> series{at(0, 0, 100)};
    for (int i = 1; i <= 400; ++i) series.push_back(at(i * 0.1, mph, 100));
    series.push_back(at(40.1, 0, 100));
    series.push_back(at(45, 0, 100));
    const Json top = by_kind(detect_milestones({{"/c/a.mp4", series}}), "top_speed");
    // The plateau's last sample with a full window of plateau speeds is 39.0 s.
    EXPECT_EQ(top["_event_sec"], 39.0) << mph;
    // Compared exactly on purpose: rounding error left over from adding and removing samples must
    // not show in the reported speed, nor break the tie that decides the event's time.
    EXPECT_EQ(top["telemetry_value"]["mph"], mph);
  }
}

TEST(Milestones, ARiderWhoNeverMovesHasNoFurthestPointOrTurnaround) {
  std::vector<FullRecord> still;
  // 200 samples are well over the sixty a turnaround asks for, so it is the lack of distance, not
  // of data, that keeps it out. A top speed of zero is still reported.
  for (int i = 0; i < 200; ++i) still.push_back(at(i * 0.1, 0, 1000));
  const Json m = detect_milestones({{"/c/a.mp4", still}});
  EXPECT_EQ(kinds(m), (std::vector<std::string>{"altitude_max", "top_speed", "ride_start", "ride_end"}));
  EXPECT_EQ(by_kind(m, "top_speed")["telemetry_value"]["mph"], 0.0);
}

TEST(Milestones, TurnaroundNeedsSixtyFreshSamplesBelowThePeak) {
  // Out to 2 km, then back: 59 samples below 95 %, one at the peak level,
  // then below again.
  auto ride = [](int below_after_bump) {
    // The peak of 2.0 km is first reached by the 21st sample, at 2.1 s. The 95 % line is then 1.9
    // km, so the samples at 1.5 and 1.0 km count as below it and the single one back at 2.0 km
    // interrupts the run.
    std::vector<FullRecord> s;
    double t = 0;
    for (int i = 0; i <= 20; ++i) s.push_back(at(t += 0.1, 10, 100, i * 0.1));
    for (int i = 0; i < 59; ++i) s.push_back(at(t += 0.1, 10, 100, 1.5));
    s.push_back(at(t += 0.1, 10, 100, 2.0));
    for (int i = 0; i < below_after_bump; ++i) s.push_back(at(t += 0.1, 10, 100, 1.0));
    return s;
  };
  // The interruption must restart the count. If it carried on, 59 + 59 = 118 samples would pass
  // the limit here; instead the second run needs sixty of its own.
  EXPECT_TRUE(by_kind(detect_milestones({{"/c/a.mp4", ride(59)}}), "turnaround").is_null());
  const Json turn = by_kind(detect_milestones({{"/c/a.mp4", ride(60)}}), "turnaround");
  ASSERT_FALSE(turn.is_null());
  EXPECT_EQ(turn["description"], "Turnaround \u2014 heading back");
  EXPECT_NEAR(turn["telemetry_value"]["peak_km"].get<double>(), 2.0, 0.01);
  EXPECT_NEAR(turn["_event_sec"].get<double>(), 2.1, 1e-9);  // the first entry at the peak distance
  const Json far = by_kind(detect_milestones({{"/c/a.mp4", ride(60)}}), "furthest_from_start");
  EXPECT_EQ(far["description"], "Furthest point \u2014 2.0km from start");
}

TEST(Milestones, SmoothsSpeedsOverTwoSecondWindows) {
  std::vector<FullRecord> s;
  for (int i = 0; i < 50; ++i) s.push_back(at(i * 0.1, i == 25 ? 100 : 10, 0));
  const auto smooth = smoothed_speeds(s);
  ASSERT_EQ(smooth.size(), s.size());
  // At 2.5 s the window [1.5, 3.5] holds 21 samples, one of them the spike.
  EXPECT_NEAR(smooth[25].second, (20 * 10 + 100) / 21.0, 1e-9);
  // At 0.0 s: [−1, 1] holds 11 samples.
  EXPECT_NEAR(smooth[0].second, 10.0, 1e-9);
  // Matches the plain definition everywhere.
  for (size_t i = 0; i < s.size(); ++i) {
    // Recomputes each average the slow way, with both ends of the window included. Near the ends
    // of the series the window holds fewer samples and the divisor shrinks with it, so missing
    // neighbours do not count as zero speed.
    double sum = 0;
    int n = 0;
    for (const auto& r : s) {
      if (r.time >= s[i].time - 1.0 && r.time <= s[i].time + 1.0) {
        sum += r.mph;
        ++n;
      }
    }
    EXPECT_NEAR(smooth[i].second, sum / n, 1e-9) << i;
  }
}

TEST(Milestones, MergeAnnotatesNearbyHighlightsOrAddsItself) {
  Json results = parse_json(R"([
      {"video_path": "/c/a.mp4", "highlights": [
          {"timecode": "0:20", "end_timecode": "0:30", "excitement": 6},
          {"timecode": "1:00", "source": "telemetry", "telemetry_kind": "ride_start"}]},
      {"video_path": "/c/b.mp4"},
      {"video_path": "/c/a.mp4", "highlights": [{"timecode": "0:20", "end_timecode": "0:30", "excitement": 5}]}])");
  Json beats = Json::array();
  const auto m = [](const char* clip, double event, const char* kind) {
    // The timecodes "x" and "y" are not times, so a match with a highlight has to come from
    // `_event_sec`.
    return Json{{"clip_path", clip}, {"timecode", "x"}, {"end_timecode", "y"}, {"category", "milestone"},
                {"description", std::string("label ") + kind}, {"source", "telemetry"}, {"telemetry_kind", kind},
                {"telemetry_value", Json{{"v", 1}}}, {"_event_sec", event}};
  };
  beats.push_back(m("/c/a.mp4", 35, "top_speed"));     // midpoint 25: exactly 10 s away -> annotates the last a.mp4
  beats.push_back(m("/c/a.mp4", 60, "altitude_max"));  // only a telemetry highlight near: added
  beats.push_back(m("/c/a.mp4", 61, "turnaround"));    // added milestones are not matched
  beats.push_back(m("/c/b.mp4", 1, "ride_end"));       // no highlights list yet
  beats.push_back(m("/c/zzz.mp4", 1, "ride_end"));     // not in the results: dropped
  // Edits the results in place and takes the beats in order, which is why the two added to a.mp4
  // are expected at positions 1 and 2, after the highlight already there.
  merge_telemetry_into_highlights(results, beats);
  // Two entries share the path /c/a.mp4. The milestone goes to the later one and the earlier one
  // stays as it was.
  EXPECT_FALSE(results[0]["highlights"][0].contains("telemetry"));
  EXPECT_EQ(results[2]["highlights"][0]["telemetry"],
            parse_json(R"([{"kind": "top_speed", "value": {"v": 1}, "label": "label top_speed"}])"));
  ASSERT_EQ(results[2]["highlights"].size(), 3u);
  EXPECT_EQ(results[2]["highlights"][1]["telemetry_kind"], "altitude_max");
  // `clip_path` and `_event_sec` serve the merge itself and must not reach the stored highlights.
  EXPECT_FALSE(results[2]["highlights"][1].contains("clip_path"));
  EXPECT_FALSE(results[2]["highlights"][1].contains("_event_sec"));
  EXPECT_EQ(results[2]["highlights"][2]["telemetry_kind"], "turnaround");
  EXPECT_EQ(results[1]["highlights"].size(), 1u);
}

TEST(Milestones, AMilestonesWindowLiesInsideItsClip) {
  struct Case {
    double duration;  // 0: unknown
    double event;
    const char* from;  // nullptr: no milestone
    const char* to;
  };
  // The raw window is the event plus and minus four seconds, cut to the clip. An event at 9.0 s
  // gives 5 to 13, cut to 10.6 and written 0:10, since 0:11 would lie past the end. In the 0.5 s
  // clip both ends fall on 0:00, which leaves no window, so the milestone is dropped.
  const std::vector<Case> cases{
      {10.6, 2.4, "0:00", "0:06"},  {10.6, 9.0, "0:05", "0:10"}, {10.6, 10.6, "0:07", "0:10"},
      {10.6, 10.7, nullptr, nullptr}, {10.6, -0.1, nullptr, nullptr}, {0.5, 0.2, nullptr, nullptr},
      {0, 100, "1:36", "1:44"},  // length unknown: the window as it is
  };
  for (const Case& c : cases) {
    Json results = Json::array({Json{{"video_path", "/c/a.mp4"}, {"highlights", Json::array()}}});
    if (c.duration > 0) results[0]["video_info"] = Json{{"duration", c.duration}};
    // The incoming timecodes are deliberately wrong: the expected ones can only come from a window
    // worked out again from the event and the clip's length.
    const Json beats = Json::array({Json{{"clip_path", "/c/a.mp4"}, {"timecode", "0:00"}, {"end_timecode", "9:99"},
                                         {"source", "telemetry"}, {"telemetry_kind", "ride_end"}, {"_event_sec", c.event}}});
    merge_telemetry_into_highlights(results, beats);
    const Json& h = results[0]["highlights"];
    const std::string name = fmt::format("event {} in {} s", c.event, c.duration);
    if (c.from == nullptr) {
      EXPECT_TRUE(h.empty()) << name << h.dump();
      continue;
    }
    ASSERT_EQ(h.size(), 1u) << name;
    EXPECT_EQ(h[0]["timecode"], c.from) << name;
    EXPECT_EQ(h[0]["end_timecode"], c.to) << name;
  }
  // Nor does an event past the clip's end annotate a moment near it.
  Json results = parse_json(R"([{"video_path": "/c/a.mp4", "video_info": {"duration": 10.0},
                                 "highlights": [{"timecode": "0:05", "end_timecode": "0:10"}]}])");
  // The highlight's midpoint is 7.5 s, only 4.5 s from the event and so within the ten-second
  // reach. The clip's length of 10 s is what rules the match out.
  merge_telemetry_into_highlights(results, Json::array({Json{{"clip_path", "/c/a.mp4"}, {"telemetry_kind", "ride_end"},
                                                             {"description", "Ride ends"}, {"_event_sec", 12.0}}}));
  EXPECT_FALSE(results[0]["highlights"][0].contains("telemetry")) << results.dump();
}

TEST(StationaryFilter, DemotesHighlightsFilmedStandingStill) {
  testing::TempDir dir;
  // The log has to be opened before the filter runs, because the last check reads the filter's
  // message back from this file.
  init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  Json results = parse_json(R"([
      {"video_path": "/c/a.mp4", "highlights": [
        {"timecode": "0:01", "end_timecode": "0:04", "category": "scenery", "excitement": 7},
        {"timecode": "0:05", "end_timecode": "0:08", "category": "scenery", "excitement": 7},
        {"timecode": "0:01", "end_timecode": "0:04", "category": "scenery", "excitement": 7, "audio_cue": true},
        {"timecode": "0:01", "end_timecode": "0:04", "category": "Crash", "excitement": 7},
        {"timecode": "0:01", "end_timecode": "0:04", "category": "milestone", "excitement": 8},
        {"timecode": "0:01", "end_timecode": "0:04", "category": null, "excitement": 7, "zelko_level": 0},
        {"timecode": "0:01", "end_timecode": "0:04", "category": "group", "zelko_level": 9, "excitement": 6},
        {"timecode": "0:01", "end_timecode": "0:04", "category": "group"},
        {"timecode": "0:01.2", "end_timecode": "0:01.4", "category": "group", "excitement": 5},
        {"timecode": "0:03", "end_timecode": "0:03", "category": "group", "excitement": 5}]},
      {"highlights": [{"timecode": "0:01", "end_timecode": "0:04", "excitement": 7}]},
      {"video_path": "/c/no-gps.mp4", "highlights": [{"timecode": "0:01", "end_timecode": "0:04", "excitement": 7}]}])");
  const SpeedSource speeds = [](const std::string& path) -> std::vector<SpeedRecord> {
    if (path != "/c/a.mp4") return {};
    // The first two fields are time and mph. From 0:01 to 0:04 the fastest sample is 2.23 mph,
    // just under the threshold; from 0:05 to 0:08 it is 2.24, which is no longer under it.
    return {{1.0, 0.5, 0, 1}, {2.0, 1.0, 0, 1}, {3.0, 2.23, 0, 1}, {5.0, 0.1, 0, 1}, {7.0, 2.24, 0, 1}};
  };
  // The four are h[0], h[5], h[6] and h[7]; the return value counts changed highlights, not
  // videos.
  EXPECT_EQ(filter_stationary_highlights(results, DEFAULT_THRESHOLD_MPH, speeds), 4);
  const Json& h = results[0]["highlights"];
  EXPECT_EQ(h[0], parse_json(R"({"timecode": "0:01", "end_timecode": "0:04", "category": "scenery", "excitement": 1,
                                  "stationary": true, "original_zelko_level": 7, "zelko_level": 1})"));
  EXPECT_FALSE(h[1].contains("stationary"));  // reaches exactly 2.24 mph
  EXPECT_FALSE(h[2].contains("stationary"));  // heard
  EXPECT_FALSE(h[3].contains("stationary"));  // a crash, in any case
  EXPECT_FALSE(h[4].contains("stationary"));  // a milestone
  // A null category gives no exemption, and a `zelko_level` of 0 counts as unset, so the original
  // level comes from the excitement of 7. In h[6] the level of 9 is set and wins over the
  // excitement of 6.
  EXPECT_EQ(h[5]["original_zelko_level"], 7);
  EXPECT_EQ(h[6]["original_zelko_level"], 9);
  EXPECT_TRUE(h[7]["original_zelko_level"].is_null());
  EXPECT_FALSE(h[8].contains("stationary"));  // no sample inside its window
  EXPECT_FALSE(h[9].contains("stationary"));  // no length
  // This entry has no video path and the next one has no speed samples. Without evidence of
  // standing still a highlight is left alone.
  EXPECT_FALSE(results[1]["highlights"][0].contains("stationary"));
  EXPECT_FALSE(results[2]["highlights"][0].contains("stationary"));
  EXPECT_NE(read_file(dir / "zelko.log").find("[INFO] Stationary filter: flagged 4 highlight(s) with max speed < 2.24 mph"),
            std::string::npos);
}

}  // namespace
}  // namespace zelko
