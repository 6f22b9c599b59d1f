// Which camera filmed each clip, by the table of cases the interface's suite
// reads too: GoPro chapters are one recording (and one camera) everywhere,
// also on a ride the sound lined up.
#include "media/cameras.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/atomic_file.hpp"
#include "core/records.hpp"

namespace zelko {
namespace {

Json results_of(const Json& listed) {
  Json results = Json::array();
  for (const auto& r : listed) {
    const std::string path = r[0].get<std::string>();
    results.push_back(Json{{"clip", base_name(path)}, {"video_path", path}, {"video_info", {{"duration", r[1]}}}});
  }
  return results;
}

double micro(double v) { return std::round(v * 1e6) / 1e6; }

TEST(SessionCameras, TheSharedCases) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/cameras.json"));
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const std::string name = c["name"].get<std::string>();
    const Json results = results_of(c["results"]);
    const SessionCameras got = session_cameras(results, c["sync"]);
    const auto path_of = [&](size_t i) { return results[i]["video_path"].get<std::string>(); };
    Json cameras = Json::array();
    for (const auto& camera : got.cameras) {
      Json j{{"ride", camera.ride ? Json(*camera.ride) : Json()},
             {"recording", camera.recording.empty() ? Json() : Json(camera.recording)}};
      if (!camera.recording.empty()) j["chapters"] = camera.chapters;
      j["clips"] = Json::array();
      for (const auto& clip : camera.clips) j["clips"].push_back(Json::array({path_of(clip.result), micro(clip.start)}));
      cameras.push_back(std::move(j));
    }
    EXPECT_EQ(cameras, c["cameras"]) << name;
    EXPECT_EQ(got.rides, c["rides"].get<size_t>()) << name;
    if (c.contains("continues")) {
      Json continues = Json::array();
      for (size_t i = 0; i < got.continues.size(); ++i) {
        if (got.continues[i]) continues.push_back(Json::array({path_of(i), path_of(*got.continues[i])}));
      }
      EXPECT_EQ(continues, c["continues"]) << name;
    }
    // Every clip of the results is on exactly one camera.
    std::vector<int> seen(results.size(), 0);
    for (const auto& camera : got.cameras) {
      for (const auto& clip : camera.clips) ++seen[clip.result];
    }
    EXPECT_EQ(seen, std::vector<int>(results.size(), 1)) << name;
  }
}

// The ride time every consumer reads (angles, the story, telemetry lent to a
// synced camera) places the chapters the sound did not, on their camera's
// clock, and keeps the clips it did where the sound put them.
TEST(SessionCameras, TheRideTimePlacesEveryChapterOfASyncedRecording) {
  const Json results = results_of(Json::array({Json::array({"/ride/GX010042.MP4", 600}), Json::array({"/ride/PXL.mp4", 700}),
                                               Json::array({"/ride/GX020042.MP4", 300}), Json::array({"/ride/GX010043.MP4", 60})}));
  const Json sync = parse_json(R"({"groups": [{"clips": [
      {"video_path": "/ride/GX010042.MP4", "start": 20, "drift_ppm": 100},
      {"video_path": "/ride/PXL.mp4", "start": 0}]}]})");
  const RideTimeline ride = session_ride(results, sync);
  EXPECT_NEAR(*ride.to_ride("/ride/GX010042.MP4", 0), 20, 1e-9);
  EXPECT_NEAR(*ride.to_ride("/ride/GX020042.MP4", 0), 20 + 600 * 1.0001, 1e-6);
  EXPECT_NEAR(*ride.to_ride("/ride/GX020042.MP4", 100), 20 + 700 * 1.0001, 1e-6);
  EXPECT_TRUE(ride.same_group("/ride/GX020042.MP4", "/ride/PXL.mp4"));
  // Phone second 650 is 9.94 s into the second chapter.
  EXPECT_NEAR((*ride.between("/ride/PXL.mp4", "/ride/GX020042.MP4"))(650), (650 - 20 - 600 * 1.0001) / 1.0001, 1e-6);
  // The next recording is another: the sound did not place it.
  EXPECT_FALSE(ride.place("/ride/GX010043.MP4"));
  // No sync, or one of clips the results do not hold: no ride.
  EXPECT_TRUE(session_ride(results, Json()).empty());
  EXPECT_TRUE(session_ride(Json::array(), sync).empty());
}

// Results without a video path have no camera; the others keep theirs.
TEST(SessionCameras, ResultsWithoutAPathHaveNoCamera) {
  const Json results = parse_json(R"([{"clip": "GX010042.MP4"}, "nonsense",
      {"video_path": "/ride/GX020042.MP4", "video_info": {"duration": "long"}},
      {"video_path": "/ride/GX030042.MP4", "video_info": {"duration": 10}}])");
  const SessionCameras got = session_cameras(results, Json());
  ASSERT_EQ(got.cameras.size(), 1U);
  EXPECT_EQ(got.cameras[0].recording, "GX0042");
  EXPECT_EQ(got.cameras[0].chapters, 2);
  ASSERT_EQ(got.cameras[0].clips.size(), 2U);
  // A chapter of no known length: the next starts where it does.
  EXPECT_EQ(got.cameras[0].clips[0].result, 2U);
  EXPECT_EQ(got.cameras[0].clips[1].result, 3U);
  EXPECT_EQ(got.cameras[0].clips[1].start, 0);
  EXPECT_EQ(got.continues, (std::vector<std::optional<size_t>>{std::nullopt, std::nullopt, std::nullopt, 2}));
}

}  // namespace
}  // namespace zelko
