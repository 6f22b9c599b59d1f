// What a hostile or careless caller sends is refused quickly and clearly:
// control characters in tokens and keys, inputs too large to be a ride,
// titles that no file system takes as they are, and a disk that fills up
// during an export.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

std::string body_of(const Json& j) { return write_json(j, JsonStyle::kCompactAscii); }

Json a_moment() {
  return Json{{"video_path", testing::media_fixtures().no_audio.string()}, {"timecode", "0:00"}, {"end_timecode", "0:01"},
              {"pre_roll", 0}, {"padding", 0}};
}

TEST(Hardening, ControlCharactersNeverReachAHeaderOrASecret) {
  BackendProcess::Options o;
  o.env = {{"GEMINI_API_KEY", ""}};
  BackendProcess backend(o);
  for (const std::string& key : {std::string("abc\0def", 7), std::string("abc\r\nX-Evil: 1"), std::string("k\x7f")}) {
    const auto res = backend.send("PUT", "/api/settings/ai-key", body_of(Json{{"key", key}}));
    EXPECT_EQ(res.status, 400) << res.body;
  }
  EXPECT_EQ(parse_json(backend.get("/api/settings/ai-key").body)["source"], nullptr);
  for (const char* path : {"/api/analyze", "/api/story"}) {
    const auto res = backend.send("POST", path,
                                  body_of(Json{{"paths", {"/no/such.mp4"}}, {"results", Json::array()},
                                               {"auth_token", "tok\r\nX-Evil: 1"}}));
    EXPECT_EQ(res.status, 400) << path << ": " << res.body;
  }
}

TEST(Hardening, InputsTooLargeForAnyRideAreRefusedAtOnce) {
  BackendProcess backend;
  Json many = Json::array();
  for (int i = 0; i < 1001; ++i) many.push_back(a_moment());
  Json huge_results = Json::array();
  Json highlights = Json::array();
  for (int i = 0; i < 10001; ++i) highlights.push_back(Json{{"timecode", "0:01"}, {"end_timecode", "0:02"}});
  huge_results.push_back(Json{{"clip", "a.mp4"}, {"video_path", "/a.mp4"}, {"highlights", highlights}});
  Json beats = Json::array();
  for (int i = 0; i < 301; ++i) beats.push_back(Json{{"order", i}, {"clip", "a.mp4"}});
  struct Case {
    const char* name;
    const char* path;
    Json body;
  };
  const Case cases[] = {
      {"a 30,000-character title", "/api/render", Json{{"moments", {a_moment()}}, {"title_text", std::string(30000, 'x')}}},
      {"1,001 moments", "/api/render", Json{{"moments", many}}},
      {"padding of -1e308", "/api/render", Json{{"moments", {[] { Json m = a_moment(); m["padding"] = -1e308; return m; }()}}}},
      {"10,001 moments in a story", "/api/story", Json{{"results", huge_results}, {"analyzer", "local"}}},
      {"301 previews", "/api/story-previews", Json{{"beats", beats}, {"results", Json::array()}}},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto res = backend.send("POST", c.path, body_of(c.body));
    EXPECT_EQ(res.status, 422) << c.name << ": " << res.body.substr(0, 200);
    EXPECT_TRUE(parse_json(res.body)["detail"].is_string()) << c.name;
    // A refusal, not work: well under the time any of these took to do.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }
}

TEST(Hardening, LongTitlesInAnyScriptNameTheirFiles) {
  BackendProcess backend;
  std::filesystem::create_directories(backend.folders().sessions_dir);
  write_file_atomically(backend.folders().sessions_dir / "t.json", R"({"id": "t", "label": "T"})");
  std::string cjk, emoji;
  for (int i = 0; i < 90; ++i) cjk += "\xE5\xB1\xB1";        // 山: 3 bytes
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x9A\xB5";  // 🚵: 4 bytes
  for (const auto& title : {cjk, emoji}) {
    const auto res = backend.send("POST", "/api/render",
                                  body_of(Json{{"moments", {a_moment()}}, {"title_text", title}, {"session_id", "t"},
                                               {"resolution", "source"}}));
    ASSERT_EQ(res.status, 200) << res.body;
    const auto events = testing::follow_event_stream(backend.port(), "/api/render/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                     nullptr, std::chrono::seconds(120)).events;
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << events.back().data;
    const std::filesystem::path out = parse_json(events.back().data)["output_path"].get<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    EXPECT_LE(out.filename().string().size(), 255u);
    EXPECT_EQ(out.filename().string().substr(0, 3), title.substr(0, 3));  // cut between characters, from its start
  }
}

TEST(Hardening, AFullDiskFailsTheRenderClearlyAndLeavesNoSegments) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  testing::TempDir home;
  const auto render = home / ".cache" / "Zelko" / "render";
  std::filesystem::create_directories(render);
  if (::mount("tmpfs", render.c_str(), "tmpfs", 0, "size=3m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{render};
  BackendProcess::Options o;
  o.home = home.path();
  BackendProcess backend(o);
  testing::TempDir work;
  const auto clip = work / "noise.mp4";
  // Noise compresses badly: a few seconds of it fill 3 MB.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "nullsrc=size=640x480:rate=30,geq=lum='random(1)*255':cb=128:cr=128,format=yuv420p", "-t", "10",
                           "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", clip.string()}).ok());
  const auto res = backend.send("POST", "/api/render",
                                body_of(Json{{"moments", {Json{{"video_path", clip.string()}, {"timecode", "0:00"},
                                                               {"end_timecode", "0:09"}}}},
                                             {"resolution", "source"}, {"title_text", "Full"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string id = parse_json(res.body)["job_id"].get<std::string>();
  const auto events =
      testing::follow_event_stream(backend.port(), "/api/render/progress/" + id, nullptr, std::chrono::seconds(120)).events;
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "error") << events.back().data;
  EXPECT_NE(parse_json(events.back().data)["message"].get<std::string>().find("No space left on device"), std::string::npos)
      << events.back().data;
  // Only the log of what went wrong is left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(backend.folders().render_dir / id)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"render.log"});
}

}  // namespace
}  // namespace zelko
