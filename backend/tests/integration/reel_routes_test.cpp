// Reels through the real backend and real FFmpeg, from a stored session of
// generated clips: a reel rendered, listed and streamed with ranges, remixes (music swapped over the kept base; a failed one
// keeps the earlier reel), a render and a remix of one reel at once, and
// names that would lead outside the session's reels folder.
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "store/session_index.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// Renders and remixes reels through a real backend, starting from a session document written
// straight into its sessions folder. The clips and songs are shared by the suite, while each test
// has its own backend, in which the constructor stores the session "ride". Tests start work with
// post, or with render, which also follows the job's event stream to its last event, and then
// measure the output with ffprobe. Much rests on comparing a reel with its copy under .base:
// without music the two are identical, and a remix may change only the reel.
class Reels : public ::testing::Test {
 protected:
  // Two clips and two songs made once per build tree, in a folder of each
  // test process's own.
  static void SetUpTestSuite() {
    const auto made = testing::made_once("reels-1", [](const std::filesystem::path& d) {
      for (const char* name : {"GX010001.MP4", "GX010002.MP4"}) {
        // Both sources are endless, so -t 12 sets the length. The latest moment in the session
        // ends at 0:08, which leaves every cut inside the clip. With -g 15 at 30 frames a second
        // there is a key frame at least every half second.
        testing::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                                   "sine=frequency=300", "-t", "12", "-g", "15", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", (d / name).string()});
      }
      // Two different tones, so that swapping one song for the other really changes the sound.
      testing::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=4", "-c:a", "libmp3lame", (d / "song.mp3").string()});
      testing::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=4", "-c:a", "libmp3lame", (d / "other.mp3").string()});
    });
    // The tests also write here (the remix test adds broken.mp3), which is why they work on a
    // folder of their own and not on the files kept for the build tree.
    dir_ = new testing::TempDir();
    testing::place_made_files(made, dir_->path());
  }
  static void TearDownTestSuite() { delete dir_; }

  // The backend member is already running when this body writes the session, so the service has to
  // pick it up from disk.
  Reels() {
    const auto a = (*dir_ / "GX010001.MP4").string();
    const auto b = (*dir_ / "GX010002.MP4").string();
    // The highlights last 3 s, 2 s and 3 s, 8 s together, and the zelko reel is cut from them. The
    // story's two beats last 3 s each and feed the recap. Highlights are tied to a clip by its
    // full path, story beats by its file name alone.
    Json doc{{"id", "ride"},
             {"label", "Ridge"},
             {"results", Json::array({Json{{"video_path", a},
                                           {"highlights", Json::array({Json{{"timecode", "0:01"}, {"end_timecode", "0:04"}, {"zelko_level", 9}, {"category", "crash"}},
                                                                       Json{{"timecode", "0:06"}, {"end_timecode", "0:08"}, {"zelko_level", 5}}})}},
                                      Json{{"video_path", b},
                                           {"highlights", Json::array({Json{{"timecode", "0:02"}, {"end_timecode", "0:05"}, {"zelko_level", 7}}})}}})},
             {"story", Json{{"beats", Json::array({Json{{"clip", "GX010001.MP4"}, {"timecode", "0:00"}, {"end_timecode", "0:03"}},
                                                   Json{{"clip", "GX010002.MP4"}, {"timecode", "0:04"}, {"end_timecode", "0:07"}}})}}}};
    std::filesystem::create_directories(backend.folders().sessions_dir);
    write_session(backend.folders().sessions_dir, "ride", doc);
  }

  // Checks the status and hands back the parsed answer, also for refusals, whose detail the
  // callers compare. EXPECT is used because ASSERT cannot return from a function with a result; an
  // empty body gives a null Json.
  Json post(const std::string& path, const Json& body, int expect = 200) {
    const auto res = backend.send("POST", path, write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, expect) << path << " " << body << " -> " << res.body;
    return res.body.empty() ? Json() : parse_json(res.body);
  }

  // Renders a reel and waits for its end; the done event, or null.
  Json render(const Json& body) {
    const Json started = post("/api/reels/render", body);
    // No job was started; post has already reported a status other than 200, and the caller stops
    // on the null.
    if (!started.contains("job_id")) return Json();
    const auto events = testing::follow_event_stream(backend.port(), "/api/render/progress/" + started["job_id"].get<std::string>(),
                                                     nullptr, std::chrono::seconds(300)).events;
    // Only the last event decides: anything but "done" is a failure, shown with its data.
    // ADD_FAILURE does not return by itself, hence the explicit null.
    if (events.empty() || events.back().name != "done") {
      ADD_FAILURE() << (events.empty() ? "no events" : events.back().data);
      return Json();
    }
    return parse_json(events.back().data);
  }

  // csv=p=0 leaves the bare number. If ffprobe fails, atof yields 0 and the caller's comparison
  // fails, so no separate check is made.
  static double duration(const std::filesystem::path& f) {
    const RunResult r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", f.string()});
    return std::atof(r.out.c_str());
  }
  // ffprobe prints "width,height" for the first video stream; output that does not parse leaves 0
  // x 0, which matches no expected size.
  static std::pair<int, int> size_of(const std::filesystem::path& f) {
    const RunResult r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                     "-of", "csv=p=0", f.string()});
    int w = 0, h = 0;
    std::sscanf(r.out.c_str(), "%d,%d", &w, &h);
    return {w, h};
  }

  static inline testing::TempDir* dir_ = nullptr;
  // One process per test, so a reel rendered in one test is not taken for another's.
  BackendProcess backend;
};

// One real reel (templates, aspects and names are planned without encoding
// in the render unit tests): drawn as a draft of its vertical canvas,
// encoded once in the finished format, listed, and streamed with ranges.
TEST_F(Reels, AReelIsRenderedListedAndStreamed) {
  EXPECT_EQ(parse_json(backend.get("/api/reels/templates").body)["templates"].size(), 2u);
  const Json empty = parse_json(backend.get("/api/reels/ride").body);
  // Both templates are listed before anything is rendered, each with an empty object for its
  // renders, not with the key left out.
  ASSERT_EQ(empty["reels"].size(), 2u);
  for (const auto& r : empty["reels"]) EXPECT_EQ(r["renders"], Json::object());

  const Json done = render(Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "9:16"}});
  ASSERT_FALSE(done.is_null());
  const std::filesystem::path out = done["output_path"].get<std::string>();
  // The aspect's colon becomes an "x" in file names and stream URLs, while the listing below keeps
  // "9:16" as its key.
  EXPECT_EQ(out.filename(), "zelko_9x16.mp4");
  EXPECT_EQ(out.parent_path().filename(), "reels");
  // A quarter of the vertical canvas each way: 270 x 480.
  EXPECT_EQ(size_of(out), (std::pair{1080 / 4, 1920 / 4}));  // the suites render drafts
  // The zelko reel picks the crash (3 s) and the 7 (3 s) and the 5 (2 s): 8 s plus the end card.
  EXPECT_NEAR(duration(out), 12, 0.3);
  EXPECT_EQ(read_file(out), read_file(out.parent_path() / ".base" / out.filename()));  // no music: identical copies
  // Encoded once, in the finished reel's format: H.264 4:2:0 and AAC 48 kHz stereo, every piece alike.
  const RunResult streams = run_process({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_name,pix_fmt,sample_rate,channels", "-of", "csv=p=0", out.string()});
  // One line per stream, each with just the fields that apply to it. Comparing the whole output
  // also rules out a third stream.
  EXPECT_EQ(streams.out, "h264,yuv420p\naac,48000,2\n");

  const Json listed = parse_json(backend.get("/api/reels/ride").body);
  // A reference into listed, which therefore has to stay alive and unchanged while it is used.
  const Json& zelko = listed["reels"][0];
  EXPECT_EQ(zelko["template_id"], "zelko");
  EXPECT_EQ(zelko["renders"]["9:16"]["path"], out.string());
  EXPECT_GT(zelko["renders"]["9:16"]["size_mb"].get<double>(), 0);
  EXPECT_FALSE(zelko["renders"].contains("16:9"));
  EXPECT_EQ(listed["reels"][1]["renders"], Json::object());

  const auto whole = backend.get("/api/reels/ride/zelko/9x16/stream");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.body, read_file(out));
  const auto part = backend.get("/api/reels/ride/zelko/9x16/stream", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(0, 100));
  // Serves the copy kept under .base. The 16:9 request after it names a valid aspect that was not
  // rendered, hence 404.
  EXPECT_EQ(backend.get("/api/reels/ride/zelko/9x16/stream_base").status, 200);
  EXPECT_EQ(backend.get("/api/reels/ride/zelko/16x9/stream").status, 404);
}

// Which moments each reel shows, so that the studio can show their crops.
TEST_F(Reels, TheMomentsOfEachReelAreListed) {
  const auto a = (*dir_ / "GX010001.MP4").string();
  const auto b = (*dir_ / "GX010002.MP4").string();
  // Returns the body whatever the status, because the refusals below are checked by their detail.
  const auto moments_of = [&](const std::string& url, int status) {
    const auto res = backend.get(url);
    EXPECT_EQ(res.status, status) << url << " -> " << res.body;
    return parse_json(res.body);
  };
  // The gnarliest: in shooting order, cut as the render cuts them.
  EXPECT_EQ(moments_of("/api/reels/ride/zelko/moments", 200),
            (Json{{"template_id", "zelko"},
                  {"moments", Json::array({Json{{"video_path", a}, {"timecode", "0:01"}, {"end_timecode", "0:04"}},
                                           Json{{"video_path", a}, {"timecode", "0:06"}, {"end_timecode", "0:08"}},
                                           Json{{"video_path", b}, {"timecode", "0:02"}, {"end_timecode", "0:05"}}})}}));
  // The recap follows the story.
  EXPECT_EQ(moments_of("/api/reels/ride/recap/moments", 200)["moments"],
            (Json::array({Json{{"video_path", a}, {"timecode", "0:00"}, {"end_timecode", "0:03"}},
                          Json{{"video_path", b}, {"timecode", "0:04"}, {"end_timecode", "0:07"}}})));
  // The session exists and the template does not: 400. The next line turns that round, a known
  // template with an unknown session, and gets 404.
  EXPECT_EQ(moments_of("/api/reels/ride/epic/moments", 400)["detail"], "Unknown template: epic");
  EXPECT_EQ(moments_of("/api/reels/nobody/zelko/moments", 404)["detail"], "Session not found");
  EXPECT_EQ(backend.get("/api/reels/%2E%2E/zelko/moments").status, 404);
}

TEST_F(Reels, RemixSwapsTheMusicAndAFailedOneKeepsTheReel) {
  const std::string song = (*dir_ / "song.mp3").string();
  const Json done = render(Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"}, {"music_track", song},
                                {"music_label", ""}});
  ASSERT_FALSE(done.is_null());
  const std::filesystem::path out = done["output_path"].get<std::string>();
  const auto base = out.parent_path() / ".base" / out.filename();
  // Taken before any remix, as the yardstick for the rest of the test: each remix starts from this
  // file and must leave it as it is.
  const std::string base_bytes = read_file(base);
  EXPECT_NE(read_file(out), base_bytes);  // music in the reel, not in the base
  Json listed = parse_json(backend.get("/api/reels/ride").body);
  // The stored label is the song's file name, not the music_label that the request sent.
  EXPECT_EQ(listed["reels"][0]["config"]["16:9"]["music_label"], "song.mp3");

  // Unlike a render, a remix answers when it is finished, with the output path and no job to
  // follow. It replaces the reel in place, under the same name.
  const Json remixed = post("/api/reels/remix", Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"},
                                                      {"music_track", (*dir_ / "other.mp3").string()}, {"music_label", "Other"},
                                                      {"mix_ratio", 0.3}});
  EXPECT_EQ(remixed["output_path"], out.string());
  EXPECT_EQ(read_file(base), base_bytes);
  const std::string good = read_file(out);
  listed = parse_json(backend.get("/api/reels/ride").body);
  // Compares the whole entry, so a field left over from the first song would fail too.
  EXPECT_EQ(listed["reels"][0]["config"]["16:9"], (Json{{"music_track", (*dir_ / "other.mp3").string()}, {"music_label", "Other"}, {"mix_ratio", 0.3}}));

  // A music file FFmpeg cannot read: 500, and the reel stays as it was.
  write_file_atomically(*dir_ / "broken.mp3", "not audio at all");
  // The file exists, so the request is accepted and FFmpeg fails later: 500. The path that does
  // not exist, further down, is refused as a bad request: 400. In both cases the reel keeps the
  // bytes of the last good remix.
  post("/api/reels/remix", Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"},
                                {"music_track", (*dir_ / "broken.mp3").string()}}, 500);
  EXPECT_EQ(read_file(out), good);
  post("/api/reels/remix", Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"},
                                {"music_track", "/no/such.mp3"}}, 400);
  EXPECT_EQ(read_file(out), good);

  // Without music: the base again, and no music entry.
  post("/api/reels/remix", Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"}, {"music_track", nullptr}});
  EXPECT_EQ(read_file(out), base_bytes);
  listed = parse_json(backend.get("/api/reels/ride").body);
  // The entry for this aspect disappears altogether; it is not kept with a null track.
  EXPECT_FALSE(listed["reels"][0]["config"].contains("16:9"));
}

TEST_F(Reels, ARenderAndARemixOfOneReelAtOnce) {
  // A finished first reel provides the base, so the remix below has something to work on even if
  // it gets ahead of the second render.
  const Json first = render(Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"}});
  ASSERT_FALSE(first.is_null());
  const std::filesystem::path out = first["output_path"].get<std::string>();
  // Returns as soon as the job is started, which lets the remix run while this render is under
  // way.
  Json started = post("/api/reels/render", Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"},
                                                {"music_track", (*dir_ / "song.mp3").string()}});
  std::thread remix([&] {
    const auto res = backend.send("POST", "/api/reels/remix",
                                  write_json(Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "16:9"},
                                                  {"music_track", (*dir_ / "other.mp3").string()}}, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
  });
  const auto events = testing::follow_event_stream(backend.port(), "/api/render/progress/" + started["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(300)).events;
  // Joined before the next ASSERT, which may leave the test: destroying a thread that is still
  // joinable ends the whole process.
  remix.join();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().data;
  // Decodes the entire file and throws the frames away. With -v error a file mixed from two
  // writers would print something, so an empty error output is part of the check. Which song won
  // is left open, as either order is valid.
  const RunResult decode = run_process({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"});
  EXPECT_TRUE(decode.ok());
  EXPECT_EQ(decode.err, "");
  EXPECT_NEAR(duration(out), 12, 0.3);
}

TEST_F(Reels, RefusalsAndNamesOutsideTheReelsFolder) {
  struct Case {
    const char* path;
    Json body;
    int status;
    std::string detail;
  };
  // "recap" is a real template that was never rendered here, so its remix fails for want of a
  // base. A session id with a slash gets that same answer on remix, whereas render answers 404 for
  // an id it cannot find.
  const Case cases[] = {
      {"/api/reels/render", Json{{"session_id", "ride"}, {"template_id", "zelko"}, {"aspect", "4:5"}}, 400, "Unsupported aspect: 4:5"},
      {"/api/reels/render", Json{{"session_id", "ride"}, {"template_id", "epic"}}, 400, "Unknown template: epic"},
      {"/api/reels/render", Json{{"session_id", "nobody"}, {"template_id", "zelko"}}, 404, "Session not found"},
      {"/api/reels/render", Json{{"session_id", "../ride"}, {"template_id", "zelko"}}, 404, "Session not found"},
      {"/api/reels/remix", Json{{"session_id", "ride"}, {"template_id", "recap"}, {"aspect", "9:16"}}, 400,
       "Base reel not found \u2014 regenerate the reel first."},
      {"/api/reels/remix", Json{{"session_id", "a/b"}, {"template_id", "recap"}}, 400,
       "Base reel not found \u2014 regenerate the reel first."},
  };
  for (const auto& c : cases) {
    const Json answer = post(c.path, c.body, c.status);
    EXPECT_EQ(answer["detail"], c.detail) << c.body;
  }
  // The first URL is well formed and merely has no reel yet; the others use an unsupported aspect,
  // an unknown session or encoded dots and slashes. All get the same 404, so the answer does not
  // tell them apart.
  for (const char* url : {"/api/reels/ride/zelko/9x16/stream", "/api/reels/ride/zelko/4x5/stream", "/api/reels/ride/..%2F..%2Fx/9x16/stream",
                          "/api/reels/nobody/zelko/9x16/stream_base", "/api/reels/%2E%2E/zelko/9x16/stream"}) {
    EXPECT_EQ(backend.get(url).status, 404) << url;
  }
  // Nothing was made for sessions that do not exist: no file, no folder, no entry.
  EXPECT_EQ(backend.get("/api/reels/nobody").status, 200);
  EXPECT_FALSE(std::filesystem::exists(backend.folders().sessions_dir / "nobody.json"));
  // The same ids as in the requests above: being asked for must not put a session in the index.
  for (const char* id : {"nobody", "a/b", "../ride"}) {
    EXPECT_FALSE(is_indexed(backend.folders().session_index_file, id)) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(backend.folders().movies_root / "Untitled Session"));

  // A session whose clips were moved away.
  Json moved{{"id", "moved"}, {"results", Json::array({Json{{"video_path", "/gone/GX010009.MP4"},
                                                            {"highlights", Json::array({Json{{"timecode", "0:00"}, {"end_timecode", "0:05"}, {"zelko_level", 5}}})}}})}};
  // The session is valid and has a highlight, but its clip is not on disk. That is told apart from
  // having too little to show, by its own message and a code.
  write_session(backend.folders().sessions_dir, "moved", moved);
  const Json unreachable = post("/api/reels/render", Json{{"session_id", "moved"}, {"template_id", "zelko"}}, 400);
  EXPECT_EQ(unreachable["detail"], "No reachable clips for this reel");
  EXPECT_EQ(unreachable["code"], "clip_missing");
  // No results and no story, so the recap has nothing to cut; this gets the footage message, not
  // the one about unreachable clips.
  write_session(backend.folders().sessions_dir, "bare", Json{{"id", "bare"}, {"results", Json::array()}});
  EXPECT_EQ(post("/api/reels/render", Json{{"session_id", "bare"}, {"template_id", "recap"}}, 400)["detail"],
            "Not enough footage to build recap reel \u2014 try a different template");
}

}  // namespace
}  // namespace zelko
