// Moments of several synced cameras kept once with their angles; the ride
// timeline they stand on; telemetry of a camera with GPS lent to one
// without.
#include <gtest/gtest.h>

#include "analysis/angles.hpp"
#include "core/records.hpp"
#include "core/ride_timeline.hpp"
#include "sessions/session_tracks.hpp"
#include "telemetry/gpmf_parser.hpp"
#include "telemetry/synced_series.hpp"

namespace zelko {
namespace {

// Camera b started 10 s into a's clip and runs 100 ppm fast; c 5 s in.
Json sync_of_three() {
  return Json{{"groups", Json::array({Json{{"clips", Json::array({
                                                          Json{{"video_path", "/r/a.mp4"}, {"start", 0}, {"drift_ppm", 0}},
                                                          Json{{"video_path", "/r/b.mp4"}, {"start", 10}, {"drift_ppm", 100}},
                                                          Json{{"video_path", "/r/c.mp4"}, {"start", 5}, {"drift_ppm", 0}},
                                                      })}}})}};
}

Json moment(const std::string& from, const std::string& to, int level, const std::string& what) {
  return Json{{"timecode", from}, {"end_timecode", to}, {"excitement", level}, {"description", what}};
}

Json result(const std::string& name, Json highlights, Json speech = Json::array(), bool upside_down = false) {
  return Json{{"clip", name},
              {"video_path", "/r/" + name},
              {"highlights", std::move(highlights)},
              {"speech", std::move(speech)},
              {"upside_down", upside_down}};
}

TEST(RideTimeline, PlacesClipsOfOneRideAndMapsTheirSeconds) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  ASSERT_TRUE(ride.place("/r/b.mp4"));
  EXPECT_DOUBLE_EQ(*ride.to_ride("/r/b.mp4", 0), 10);
  EXPECT_NEAR(*ride.to_ride("/r/b.mp4", 100), 110.01, 1e-9);
  EXPECT_NEAR(*ride.to_clip("/r/b.mp4", 110.01), 100, 1e-9);
  EXPECT_NEAR((*ride.between("/r/a.mp4", "/r/b.mp4"))(30), 20 / 1.0001, 1e-9);
  EXPECT_NEAR((*ride.between("/r/b.mp4", "/r/c.mp4"))(0), 5, 1e-9);
  EXPECT_TRUE(ride.same_group("/r/a.mp4", "/r/c.mp4"));
  EXPECT_EQ(ride.others("/r/a.mp4"), (std::vector<std::string>{"/r/b.mp4", "/r/c.mp4"}));
  EXPECT_FALSE(ride.place("/r/elsewhere.mp4"));
  EXPECT_FALSE(ride.between("/r/a.mp4", "/r/elsewhere.mp4"));
  for (const Json& nothing : {Json(nullptr), Json::object(), Json{{"groups", "x"}}}) {
    EXPECT_TRUE(RideTimeline::from_sync(nothing).empty()) << nothing;
  }
}

struct AngleCase {
  const char* name;
  Json a_highlights, b_highlights;
  bool a_upside_down;
  double a_quality, b_quality;
  std::string lead;          // clip of the moment kept ("" none joined)
  std::string lead_what;     // its description
  std::vector<std::string> angle_whats;
  bool quality_asked;
};

TEST(Angles, TheStrongestViewLeadsAndTheOthersBecomeItsAngles) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  const AngleCase cases[] = {
      {"a higher level leads", Json::array({moment("0:20", "0:28", 9, "helmet jump")}),
       Json::array({moment("0:10", "0:18", 7, "chest jump")}), false, 1, 1, "a.mp4", "helmet jump", {"chest jump"}, false},
      {"on a tie, the picture that is not black leads", Json::array({moment("0:20", "0:28", 8, "dark")}),
       Json::array({moment("0:10", "0:18", 8, "clear")}), false, 0.1, 0.9, "b.mp4", "clear", {"dark"}, true},
      {"on a tie, the camera that is not upside down leads", Json::array({moment("0:20", "0:28", 8, "flipped")}),
       Json::array({moment("0:10", "0:18", 8, "upright")}), true, 1, 1, "b.mp4", "upright", {"flipped"}, true},
      {"other ride seconds stay apart", Json::array({moment("0:20", "0:28", 8, "first")}),
       Json::array({moment("0:30", "0:38", 8, "later")}), false, 1, 1, "", "", {}, false},
      {"less than half of the shorter shared stays apart", Json::array({moment("0:20", "0:28", 8, "first")}),
       Json::array({moment("0:16", "0:24", 8, "mostly later")}), false, 1, 1, "", "", {}, false},
  };
  for (const auto& c : cases) {
    Json results = Json::array({result("a.mp4", c.a_highlights, Json::array(), c.a_upside_down),
                                result("b.mp4", c.b_highlights), result("c.mp4", Json::array())});
    bool asked = false;
    const size_t joined = merge_angles(results, ride, [&](const std::string& path, double, double) {
      asked = true;
      return path == "/r/a.mp4" ? c.a_quality : c.b_quality;
    });
    EXPECT_EQ(asked, c.quality_asked) << c.name;
    if (c.lead.empty()) {
      EXPECT_EQ(joined, 0u) << c.name;
      EXPECT_EQ(results[0]["highlights"].size() + results[1]["highlights"].size(), 2u) << c.name;
      continue;
    }
    ASSERT_EQ(joined, 1u) << c.name;
    const Json& lead = results[c.lead == "a.mp4" ? 0 : 1]["highlights"];
    const Json& other = results[c.lead == "a.mp4" ? 1 : 0]["highlights"];
    ASSERT_EQ(lead.size(), 1u) << c.name;
    EXPECT_TRUE(other.empty()) << c.name << results.dump(2);
    EXPECT_EQ(lead[0]["description"], c.lead_what) << c.name;
    ASSERT_EQ(lead[0]["angles"].size(), c.angle_whats.size()) << c.name;
    const Json& angle = lead[0]["angles"][0];
    EXPECT_EQ(angle["description"], c.angle_whats[0]) << c.name;
    // The same ride second: a's 20 s is b's (20 - 10) / 1.0001.
    const double a_to_b = 10 / 1.0001 - 20;
    EXPECT_NEAR(angle["offset"].get<double>(), c.lead == "a.mp4" ? a_to_b : -a_to_b, 0.001) << c.name;
    EXPECT_EQ(angle["clip"], c.lead == "a.mp4" ? "b.mp4" : "a.mp4") << c.name;
    EXPECT_EQ(angle["upside_down"], c.lead == "b.mp4" && c.a_upside_down) << c.name;
  }
}

TEST(Angles, ThreeCamerasSpeechAndTheRidersChoice) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  Json to_camera = moment("0:40", "0:48", 0, "hello from the helmet");
  to_camera["kind"] = "to_camera";
  Json dialogue = moment("0:30", "0:38", 0, "hello heard on the chest");
  dialogue["kind"] = "dialogue";
  Json results = Json::array({
      result("a.mp4", Json::array({moment("0:20", "0:28", 9, "jump"), moment("1:30", "1:35", 5, "only a")}),
             Json::array({to_camera})),
      result("b.mp4", Json::array({moment("0:10", "0:18", 6, "jump from b")}), Json::array({dialogue})),
      result("c.mp4", Json::array({moment("0:15", "0:23", 7, "jump from c")})),
      result("d.mp4", Json::array({moment("0:20", "0:28", 10, "another ride")})),
  });
  EXPECT_EQ(merge_angles(results, ride, nullptr), 2u);
  const Json& jump = results[0]["highlights"][0];
  ASSERT_EQ(jump["angles"].size(), 2u) << results.dump(2);
  EXPECT_EQ(jump["angles"][0]["description"], "jump from c");  // the stronger angle first
  EXPECT_NEAR(jump["angles"][0]["offset"].get<double>(), -5, 0.001);
  EXPECT_EQ(jump["angles"][1]["description"], "jump from b");
  EXPECT_EQ(results[0]["highlights"][1]["description"], "only a");
  EXPECT_TRUE(results[1]["highlights"].empty());
  EXPECT_TRUE(results[2]["highlights"].empty());
  EXPECT_FALSE(results[3]["highlights"][0].contains("angles"));  // not synced with anything
  // Words to the camera lead words overheard.
  ASSERT_EQ(results[0]["speech"][0]["angles"].size(), 1u);
  EXPECT_TRUE(results[1]["speech"].empty());
  // Merging again changes nothing.
  const Json before = results;
  EXPECT_EQ(merge_angles(results, ride, nullptr), 0u);
  EXPECT_EQ(results, before);

  EXPECT_FALSE(rider_chose_angle(jump));  // the analysis's lead
  // The rider shows the jump from c: c leads, a and b are its angles, each
  // offset from c's time.
  ASSERT_TRUE(choose_angle(results, "/r/a.mp4", "highlights", "0:20", "/r/c.mp4"));
  ASSERT_EQ(results[0]["highlights"].size(), 1u);
  ASSERT_EQ(results[2]["highlights"].size(), 1u);
  const Json& now = results[2]["highlights"][0];
  EXPECT_EQ(now["description"], "jump from c");
  EXPECT_FALSE(now.contains("offset"));
  ASSERT_EQ(now["angles"].size(), 2u);
  EXPECT_EQ(now["angles"][0]["video_path"], "/r/a.mp4");
  EXPECT_NEAR(now["angles"][0]["offset"].get<double>(), 5, 0.001);
  EXPECT_EQ(now["angles"][1]["video_path"], "/r/b.mp4");
  EXPECT_NEAR(now["angles"][1]["offset"].get<double>(), 10 / 1.0001 - 20 + 5, 0.002);
  // Marked as the rider's: exports keep it whatever their shape.
  EXPECT_TRUE(rider_chose_angle(now));
  // And back again: the mark goes with the lead, never into an angle.
  ASSERT_TRUE(choose_angle(results, "/r/c.mp4", "highlights", "0:15", "/r/a.mp4"));
  EXPECT_EQ(results[0]["highlights"][0]["description"], "jump");
  EXPECT_NEAR(results[0]["highlights"][0]["angles"][0]["offset"].get<double>(), -5, 0.001);
  EXPECT_TRUE(rider_chose_angle(results[0]["highlights"][0]));
  for (const auto& a : results[0]["highlights"][0]["angles"]) EXPECT_FALSE(a.contains(kRiderAngleKey)) << a;
  // Nothing there to choose.
  EXPECT_FALSE(choose_angle(results, "/r/a.mp4", "highlights", "0:21", "/r/c.mp4"));
  EXPECT_FALSE(choose_angle(results, "/r/a.mp4", "highlights", "0:20", "/r/d.mp4"));
  EXPECT_FALSE(choose_angle(results, "/r/a.mp4", "filler_ranges", "0:20", "/r/c.mp4"));
}

// Joined before (by the analysis, or led by the rider's choice): the lead
// stays and a moment of a camera it lacks joins it.
TEST(Angles, AMomentJoinedBeforeKeepsItsLeadAndTakesACameraItLacks) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  Json results = Json::array({
      result("a.mp4", Json::array({moment("0:20", "0:28", 6, "jump")})),
      result("b.mp4", Json::array({moment("0:10", "0:18", 9, "jump from b")})),
      result("c.mp4", Json::array()),
  });
  ASSERT_TRUE(merge_angles(results, ride, nullptr));
  ASSERT_TRUE(choose_angle(results, "/r/b.mp4", "highlights", "0:10", "/r/a.mp4"));  // the rider prefers a
  results[2]["highlights"] = Json::array({moment("0:15", "0:23", 10, "top speed from c")});
  EXPECT_EQ(merge_angles(results, ride, nullptr), 1u);
  const Json& jump = results[0]["highlights"][0];
  EXPECT_EQ(jump["description"], "jump");  // still the rider's choice, though c's is stronger
  ASSERT_EQ(jump["angles"].size(), 2u) << jump.dump(2);
  EXPECT_EQ(jump["angles"][0]["video_path"], "/r/b.mp4");
  EXPECT_EQ(jump["angles"][1]["video_path"], "/r/c.mp4");
  EXPECT_NEAR(jump["angles"][1]["offset"].get<double>(), -5, 0.001);
  EXPECT_TRUE(results[1]["highlights"].empty());
  EXPECT_TRUE(results[2]["highlights"].empty());
  const Json before = results;
  EXPECT_EQ(merge_angles(results, ride, nullptr), 0u);
  EXPECT_EQ(results, before);
}

// Milestones are taken out before a changed track merges them again; the
// moments of other cameras they led go back to their clips, and after the
// merge the synced views are one moment again.
TEST(Angles, MilestonesMergedAgainLoseNoOtherCamerasMoment) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  Json milestone = moment("0:20", "0:28", 10, "Top speed");
  milestone["source"] = "telemetry";
  Json results = Json::array({
      result("a.mp4", Json::array({milestone, moment("1:00", "1:05", 8, "drop")})),
      result("b.mp4", Json::array({moment("0:10", "0:18", 7, "fast from b")})),
      result("c.mp4", Json::array({moment("0:55", "1:00", 6, "drop from c")})),
  });
  results[0]["highlights"][1]["telemetry"] = Json{{"milestone", "altitude_max"}};
  ASSERT_EQ(merge_angles(results, ride, nullptr), 2u);
  ASSERT_TRUE(results[1]["highlights"].empty());  // b's moment lives as the milestone's angle
  // A milestone on c, joined as one more angle of the drop.
  results[0]["highlights"][1]["angles"].push_back(Json{{"source", "telemetry"}, {"video_path", "/r/c.mp4"}, {"timecode", "0:56"}});

  remove_telemetry_milestones(results);
  ASSERT_EQ(results[0]["highlights"].size(), 1u) << results.dump(2);
  const Json& drop = results[0]["highlights"][0];
  EXPECT_EQ(drop["description"], "drop");
  EXPECT_FALSE(drop.contains("telemetry"));
  ASSERT_EQ(drop["angles"].size(), 1u);  // c's milestone gone, c's own view kept
  EXPECT_EQ(drop["angles"][0]["description"], "drop from c");
  ASSERT_EQ(results[1]["highlights"].size(), 1u);
  EXPECT_EQ(results[1]["highlights"][0], moment("0:10", "0:18", 7, "fast from b"));

  // The milestone found again joins b's view.
  results[0]["highlights"].insert(results[0]["highlights"].begin(), milestone);
  EXPECT_EQ(merge_angles(results, ride, nullptr), 1u);
  EXPECT_EQ(results[0]["highlights"][0]["angles"][0]["description"], "fast from b");
  EXPECT_TRUE(results[1]["highlights"].empty());
}

// A stored story follows the rider's choice: its beats over the moment now
// show the same ride seconds from the new lead's clip.
TEST(Angles, StoryBeatsOverAMomentFollowTheChosenAngle) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  Json results = Json::array({
      result("a.mp4", Json::array({moment("0:20", "0:28", 9, "jump"), moment("1:30", "1:35", 5, "only a")})),
      result("c.mp4", Json::array({moment("0:15", "0:23", 7, "jump from c")})),
  });
  results[1]["video_info"] = Json{{"duration", 20.5}};
  ASSERT_EQ(merge_angles(results, ride, nullptr), 1u);
  const auto beat = [](const char* clip, const char* from, const char* to) {
    return Json{{"clip", clip}, {"timecode", from}, {"end_timecode", to}, {"beat", "climax"}};
  };
  Json story = Json{{"beats", Json::array({beat("a.mp4", "0:20", "0:28"), beat("a.mp4", "0:19", "0:25"),
                                           beat("a.mp4", "0:12", "0:21"), beat("a.mp4", "1:30", "1:35"),
                                           beat("b.mp4", "0:20", "0:28")})}};
  const auto swap = choose_angle(results, "/r/a.mp4", "highlights", "0:20", "/r/c.mp4");
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->from_clip, "a.mp4");
  EXPECT_EQ(swap->to_clip, "c.mp4");
  EXPECT_NEAR(swap->offset, -5, 0.001);
  EXPECT_EQ(follow_angle_in_story(story, *swap), 2u);
  const struct {
    const char* clip;
    const char* from;
    const char* to;
  } expected[] = {
      {"c.mp4", "0:15", "0:20.5"},  // the moment's own beat: the new lead's time, within its clip
      {"c.mp4", "0:14", "0:20"},    // mostly this moment: shifted by the offset
      {"a.mp4", "0:12", "0:21"},    // mostly before it: stays
      {"a.mp4", "1:30", "1:35"},    // another moment
      {"b.mp4", "0:20", "0:28"},    // another clip
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Json& b = story["beats"][i];
    EXPECT_EQ(b["clip"], expected[i].clip) << i;
    EXPECT_EQ(b["timecode"], expected[i].from) << i;
    EXPECT_EQ(b["end_timecode"], expected[i].to) << i;
    EXPECT_EQ(b["beat"], "climax") << i;
  }
  // Nothing to follow in a story without beats.
  Json empty = Json::object();
  EXPECT_EQ(follow_angle_in_story(empty, *swap), 0u);
}

TEST(SyncedTelemetry, AClipWithoutGpsTakesTheSeriesOfOneSyncedWithIt) {
  const RideTimeline ride = RideTimeline::from_sync(sync_of_three());
  std::vector<FullRecord> gps;
  for (int s = 0; s <= 60; ++s) gps.push_back(FullRecord{static_cast<double>(s), 10.0 + s, 100, 0, 0, 1});
  const std::function<std::vector<FullRecord>(const std::string&)> own_of = [&](const std::string& path) {
    return path == "/r/a.mp4" ? gps : std::vector<FullRecord>{};
  };
  // c started 5 s into a: c's second 0 is a's second 5 (15 mph).
  const auto c = series_following_sync<FullRecord>({}, "/r/c.mp4", 30, ride, own_of);
  ASSERT_EQ(c.size(), 31u);
  EXPECT_DOUBLE_EQ(c.front().time, 0);
  EXPECT_DOUBLE_EQ(c.front().mph, 15);
  EXPECT_DOUBLE_EQ(c.back().time, 30);
  // A clip with its own keeps it; a clip on no ride gets nothing.
  const std::vector<FullRecord> own{FullRecord{1, 3, 0, 0, 0, 1}};
  EXPECT_EQ(series_following_sync<FullRecord>(own, "/r/c.mp4", 30, ride, own_of), own);
  EXPECT_TRUE(series_following_sync<FullRecord>({}, "/r/d.mp4", 30, ride, own_of).empty());
}

}  // namespace
}  // namespace zelko
