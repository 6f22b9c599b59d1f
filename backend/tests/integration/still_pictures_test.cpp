// Pictures that move, stand still or stop dead, through the real service
// with the local analyzer: its dead zones, the proxies it makes and the
// previews cut from them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "core/timecode.hpp"
#include "media/proxy.hpp"
#include "support/backend_process.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/still_clips.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

double seconds(const Json& v) { return timecode_to_seconds(v.get<std::string>()); }

// How many different pictures a video shows one after the other: frames
// that differ from the one before by more than re-encoding one picture
// again would (on average 2 grey levels over a 64x36 grey copy).
size_t distinct_pictures(const std::filesystem::path& video) {
  constexpr size_t kBytes = 64 * 36;
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:v:0", "-vf",
                                   "scale=64:36:flags=area,format=gray", "-f", "rawvideo", "-"});
  EXPECT_TRUE(r.ok()) << r.err;
  size_t pictures = 0;
  for (size_t at = 0; at + kBytes <= r.out.size(); at += kBytes) {
    long long diff = 0;
    for (size_t i = 0; at > 0 && i < kBytes; ++i) {
      diff += std::abs(int{static_cast<unsigned char>(r.out[at + i])} - int{static_cast<unsigned char>(r.out[at + i - kBytes])});
    }
    if (at == 0 || static_cast<double>(diff) / kBytes > 2.0) ++pictures;
  }
  return pictures;
}

TEST(StillPictures, OnlyPicturesThatDoNotChangeAreDeadZonesWhateverTheKeyFrames) {
  const auto& clips = testing::still_clips();
  testing::TempDir work;
  struct Zone {
    const char* reason;
    double start;
    double end;
  };
  struct Case {
    const char* name;
    std::filesystem::path clip;
    std::vector<Zone> zones;  // to a second: the proxy has one picture a second
    double clear_from;        // no dead zone may reach into this stretch
    double clear_to;
  };
  const std::vector<Case> cases{
      {"steady motion, key frames 10 s apart", clips.sparse_key_frames, {}, 0, 20},
      {"a square crossing a fixed camera's view from 4 s to 14 s", clips.crossing,
       {{"Still picture", 0, 4}, {"Still picture", 14, 18}}, 5, 13},
      {"a still scene with a camera's noise", clips.still_scene, {{"Still picture", 0, 10}}, 0, 0},
      {"one picture from the first frame", clips.still_from_start, {{"Still picture", 0, 10}}, 0, 0},
      {"a stall: moving, one frame repeated 4-10 s, moving", clips.stall, {{"Frozen picture", 4, 10}}, 0, 3},
  };
  Json paths = Json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto path = work / cases[i].clip.filename();
    testing::copy_with_mtime(cases[i].clip, path, 1000 * static_cast<long>(i + 1));
    paths.push_back(path.string());
  }
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  testing::BackendProcess backend(options);
  // A proxy an older version made of the sparse clip from its key frames
  // alone (one picture for ten seconds), newer than the clip: not reused.
  const auto stale = proxy_path_for(backend.folders().proxy_dir, paths[0].get<std::string>());
  std::filesystem::create_directories(stale.parent_path());
  testing::make_with_ffmpeg({"-skip_frame", "nokey", "-i", paths[0].get<std::string>(), "-vf", "fps=1,scale=-2:360",
                             "-c:v", "libx264", "-preset", "ultrafast", stale.string()});
  ASSERT_LE(distinct_pictures(stale), 2u);
  const Json body{{"paths", paths}, {"analyzer", "local"}, {"session_id", "still-pictures"}};
  const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto events = testing::follow_event_stream(backend.port(),
                                                   "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(240))
                          .events;
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "still-pictures.json"));
  ASSERT_EQ(session["results"].size(), cases.size());
  const auto result_of = [&](const std::string& path) {
    for (const auto& r : session["results"]) {
      if (r["video_path"] == path) return r;
    }
    ADD_FAILURE() << "no result for " << path;
    return Json::object();
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Json r = result_of(paths[i].get<std::string>());
    const Json& zones = r["dead_zones"];
    ASSERT_EQ(zones.size(), c.zones.size()) << zones.dump(2);
    for (size_t z = 0; z < zones.size(); ++z) {
      EXPECT_EQ(zones[z]["reason"], c.zones[z].reason) << zones.dump(2);
      EXPECT_NEAR(seconds(zones[z]["start"]), c.zones[z].start, 1.0) << zones.dump(2);
      EXPECT_NEAR(seconds(zones[z]["end"]), c.zones[z].end, 1.0) << zones.dump(2);
      EXPECT_TRUE(seconds(zones[z]["end"]) <= c.clear_from || seconds(zones[z]["start"]) >= c.clear_to) << zones.dump(2);
    }
    // Every clip here is taller than a proxy: each was analysed from its own.
    const auto proxy = proxy_path_for(backend.folders().proxy_dir, paths[i].get<std::string>());
    ASSERT_TRUE(std::filesystem::exists(proxy)) << proxy;
  }

  // The clip with sparse key frames: its probe says how far apart they lie,
  // its proxy has a picture of its own every second and so has its preview.
  const std::string sparse = paths[0].get<std::string>();
  EXPECT_NEAR(result_of(sparse)["video_info"]["keyframe_interval"].get<double>(), 10.0, 0.05);
  EXPECT_GE(distinct_pictures(proxy_path_for(backend.folders().proxy_dir, sparse)), 19u);
  const auto preview = backend.get("/api/preview?video_path=" + testing::query_escape(sparse) + "&start=0:02&end=0:15");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_GE(distinct_pictures(backend.folders().preview_dir / parse_json(preview.body)["filename"].get<std::string>()),
            12u);
  // A clip with dense key frames keeps the quicker proxy from them alone.
  const std::string log = read_file(backend.folders().log_file);
  EXPECT_NE(log.find("sparse.mp4: key frames too far apart, decoding every frame"), std::string::npos);
  EXPECT_EQ(log.find("stall.mp4: key frames too far apart"), std::string::npos);
}

}  // namespace
}  // namespace zelko
