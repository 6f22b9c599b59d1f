// The music routes through the real backend, with the account service's
// catalogue played by its test double: downloads whole, broken off or
// refused, the listing, byte ranges of the stream, deleting, paths that try
// to leave the music folder, and the rider's own music with a beat grid.
#include <fstream>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// Drives the music routes of a real backend process whose worker address points at a second
// process that plays the account service. The catalogue is made once with ffmpeg and shared by the
// tests, while the constructor starts a new double for each test and hands it that folder, so the
// suite setup has to run first. Each test starts its own backend with start_backend, sends
// requests to it, and checks both the answers and the files left in the music folder.
class MusicRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::media_fixtures();
    // Two catalogue tracks: a tone and a click track at 120 BPM.
    catalogue_ = new testing::TempDir();
    // Kept in a static because a test compares the downloaded and streamed bytes with this very
    // file.
    tone_ = (*catalogue_ / "tone-1.mp3");
    ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=6", "-c:a",
                             "libmp3lame", "-b:a", "96k", tone_.string()}).ok());
    // A 1000 Hz burst fills the first 0.02 s of every 0.5 s, so there are 60 / 0.5 = 120 clicks a
    // minute. The commas are escaped because ffmpeg reads a bare comma as the end of a filter.
    ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "aevalsrc='if(lt(mod(t\\,0.5)\\,0.02)\\,0.9*sin(2*PI*1000*t)\\,0)':s=44100:d=20", "-c:a",
                             "libmp3lame", (*catalogue_ / "clicks.wav.mp3").string()}).ok());
    // Same audio as tone-1, so only the JSON beside it makes this track fail.
    std::filesystem::copy_file(tone_, *catalogue_ / "cut-1.mp3");
    write_file_atomically(*catalogue_ / "cut-1.json", R"({"title": "broken", "cut_after": 1000})");
  }
  static void TearDownTestSuite() { delete catalogue_; }

  // Dereferences catalogue_, which GoogleTest has filled by now: the suite setup runs before the
  // first fixture is built. The token must match the default of download().
  MusicRoutes()
      : account(testing::start_double(testing::account_double_binary(),
                                      {"--token", "user-token", "--music-dir", catalogue_->path().string()})) {}

  // Takes the raw value of USE_WORKER_PROXY, so a test can try several spellings of the switch.
  // The worker URL needs the double's port, which is known because account is constructed before
  // any test body runs.
  BackendProcess start_backend(const std::string& use_proxy = "1") {
    BackendProcess::Options o;
    o.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", use_proxy},
             {"ZELKO_WORKER_URL", "http://127.0.0.1:" + std::to_string(account.port()) + "/"}};
    return BackendProcess(o);
  }

  static HttpClientResponse download(const BackendProcess& backend, const std::string& id, const std::string& token = "user-token",
                                     Json extra = Json::object()) {
    Json body = Json{{"track_id", id}, {"auth_token", token}};
    // Merges over the base body: a key in extra that is already there would replace it.
    body.update(extra);
    return backend.send("POST", "/api/music/download", write_json(body, JsonStyle::kCompactAscii));
  }

  static inline testing::TempDir* catalogue_ = nullptr;
  static inline std::filesystem::path tone_;
  // Not static, so an odd answer set through its control route cannot reach another test. Backends
  // are locals of the test body and therefore stop before this double does.
  BackendProcess account;
};

TEST_F(MusicRoutes, DownloadListStreamAndDelete) {
  // The upper-case word must switch the proxy on just as the default "1" does.
  auto backend = start_backend("TRUE");
  const auto music = backend.folders().music_dir;
  const auto res = download(backend, "tone-1", "user-token",
                            Json{{"prompt", "calm tone"}, {"style_tags", {"ambient"}}, {"duration_seconds", 6.0},
                                 {"beats", {0.5, 1.0, 1.5}}, {"tempo_bpm", 120.0}, {"tempo_confidence", nullptr}});
  ASSERT_EQ(res.status, 200) << res.body;
  const Json answer = parse_json(res.body);
  EXPECT_EQ(answer["track_id"], "tone-1");
  EXPECT_EQ(answer["path"], (music / "tone-1.mp3").string());
  EXPECT_EQ(read_file(music / "tone-1.mp3"), read_file(tone_));
  const Json side = parse_json(read_file(music / "tone-1.json"));
  EXPECT_EQ(side["beats"], Json::array({0.5, 1.0, 1.5}));
  EXPECT_EQ(side["tempo_bpm"], 120.0);
  // A null in the request is dropped, not written to the side file as null.
  EXPECT_FALSE(side.contains("tempo_confidence"));
  EXPECT_EQ(backend.log_text().find("user-token"), std::string::npos);  // the token is never logged

  const Json tracks = parse_json(backend.get("/api/music/library").body)["tracks"];
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["prompt"], "calm tone");
  // Counted from the three beats sent with the download.
  EXPECT_EQ(tracks[0]["beat_count"], 3);

  // The player's requests: the whole file, a range, an open-ended range.
  const std::string path = "/api/music/stream?path=" + testing::query_escape((music / "tone-1.mp3").string());
  const std::string bytes = read_file(tone_);
  const auto whole = backend.get(path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "audio/mpeg");
  EXPECT_EQ(whole.body, bytes);
  // Both ends of a byte range are inclusive: 100-199 is 100 bytes, hence substr(100, 100).
  const auto part = backend.get(path, {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes.substr(100, 100));
  // Six seconds at 96 kbit/s are about 72,000 bytes, so offset 1000 lies well inside the file and
  // a real tail comes back.
  const auto open = backend.get(path, {{"Range", "bytes=1000-"}});
  EXPECT_EQ(open.status, 206);
  EXPECT_EQ(open.body, bytes.substr(1000));

  // Deletion goes by track id and must take both files: the side file is checked directly, the
  // audio through the 404 of its stream. A second delete finds nothing and says so.
  const auto removed = backend.send("DELETE", "/api/music/library/tone-1");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(parse_json(removed.body), (Json{{"track_id", "tone-1"}, {"removed", true}}));
  EXPECT_FALSE(std::filesystem::exists(music / "tone-1.json"));
  EXPECT_EQ(backend.send("DELETE", "/api/music/library/tone-1").status, 404);
  EXPECT_EQ(backend.get(path).status, 404);
}

TEST_F(MusicRoutes, FailedDownloadsLeaveNothingHalfWritten) {
  auto backend = start_backend();
  const auto music = backend.folders().music_dir;
  // A good copy first, under the name the broken download will use.
  ASSERT_EQ(download(backend, "tone-1").status, 200);
  // With a complete file already under the target name, a download that wrote straight to it would
  // damage it, and the byte comparison after each case would show that.
  std::filesystem::rename(music / "tone-1.mp3", music / "cut-1.mp3");
  const std::string good = read_file(music / "cut-1.mp3");

  struct Case {
    const char* name;
    std::string id;
    std::string token;
    int status;
    std::string detail_prefix;
  };
  const Case cases[] = {
      {"broken off midway", "cut-1", "user-token", 502, "Download failed: "},
      {"refused token", "cut-1", "someone-else", 401, "Worker returned 401"},
      {"not in the catalogue", "nope-9", "user-token", 404, "Worker returned 404"},
  };
  for (const auto& c : cases) {
    const auto res = download(backend, c.id, c.token);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the rest
    // of the message is left open.
    EXPECT_EQ(parse_json(res.body)["detail"].get<std::string>().rfind(c.detail_prefix, 0), 0u) << c.name << ": " << res.body;
    EXPECT_EQ(read_file(music / "cut-1.mp3"), good) << c.name;
    EXPECT_FALSE(std::filesystem::exists(music / "nope-9.mp3")) << c.name;
  }
  // Looks for names with a leading dot, which neither the good copy nor its side file has, so a
  // temporary file left by a failed download shows up here.
  for (const auto& f : std::filesystem::directory_iterator(music)) {
    EXPECT_NE(f.path().filename().string().front(), '.') << "left behind: " << f.path();
  }
  // Odd answers of the service are its failure, named; the service lives on.
  for (const int odd : {204, 304, 302, 202}) {
    ASSERT_EQ(account.send("POST", "/_control/answer", write_json(Json{{"status", odd}}, JsonStyle::kCompactAscii)).status, 200);
    const auto res = download(backend, "tone-1");
    EXPECT_EQ(res.status, 502) << odd << ": " << res.body;
    EXPECT_EQ(parse_json(res.body)["detail"], "Download failed: the music service answered " + std::to_string(odd)) << res.body;
    EXPECT_EQ(backend.get("/api/health").status, 200) << odd;
  }
  // Ids that could name other files are refused before any request.
  for (const char* id : {"..", ".hidden", "a b", "x%2Fy", "caf\u00e9"}) {
    EXPECT_EQ(download(backend, id).status, 400) << id;
  }
  auto off = start_backend("");
  EXPECT_EQ(download(off, "tone-1").status, 503);
  EXPECT_EQ(parse_json(download(off, "tone-1").body)["detail"], "Worker proxy not configured");
}

TEST_F(MusicRoutes, PathsOutsideTheMusicFolderAreRefused) {
  auto backend = start_backend();
  const auto music = backend.folders().music_dir;
  // No download has run in this test, and the symlink below needs its folder to exist.
  std::filesystem::create_directories(music);
  write_file_atomically(backend.home() / "private.txt", "secret");
  // By name the link lies in the music folder and ends in .mp3; only following it shows that its
  // target is outside.
  std::filesystem::create_symlink(backend.home() / "private.txt", music / "link.mp3");
  struct Case {
    std::string path;
    int status;
  };
  // 400 means the path itself is not accepted, 404 that it is acceptable but no file is there.
  // Only missing.mp3 lies inside the folder.
  const Case cases[] = {
      {(music / ".." / "private.txt").string(), 400},
      {(music / "link.mp3").string(), 400},
      {"/etc/passwd", 400},
      {"relative.mp3", 400},
      {(music / "missing.mp3").string(), 404},
  };
  for (const auto& c : cases) {
    const auto res = backend.get("/api/music/stream?path=" + testing::query_escape(c.path));
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body.find("secret"), std::string::npos);
  }
  // Decodes to "..". Either refusal will do, since the router or the handler may be the one to
  // turn it away.
  const int dots = backend.send("DELETE", "/api/music/library/%2E%2E").status;
  EXPECT_TRUE(dots == 400 || dots == 404) << dots;
  EXPECT_EQ(backend.send("DELETE", "/api/music/library/link").status, 200);  // the link goes, not its target
  EXPECT_EQ(read_file(backend.home() / "private.txt"), "secret");
}

TEST_F(MusicRoutes, TheRidersOwnMusicGetsABeatGrid) {
  auto backend = start_backend();
  testing::TempDir own;
  // The space checks that the name survives the trip, and the stem without its extension becomes
  // the track's prompt.
  const auto wav = own / "my song.wav";
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "aevalsrc='if(lt(mod(t\\,0.5)\\,0.02)\\,0.9*sin(2*PI*1000*t)\\,0)':s=44100:d=20", wav.string()}).ok());
  const auto res = backend.send("POST", "/api/music/import",
                                write_json(Json{{"path", wav.string()}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const Json track = parse_json(res.body);
  EXPECT_EQ(track["prompt"], "my song");
  EXPECT_EQ(track["has_beats"], true);
  EXPECT_FALSE(track.contains("warning")) << track.dump();
  EXPECT_NEAR(track["tempo_bpm"].get<double>(), 120, 1);
  EXPECT_NEAR(track["duration_seconds"].get<double>(), 20, 0.2);
  const std::filesystem::path path = track["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), backend.folders().music_dir);
  EXPECT_EQ(path.extension(), ".mp3");
  EXPECT_TRUE(std::filesystem::exists(wav));  // the rider's file is copied, not moved

  // This file exists but has no sound, so it gets 422; a path that leads nowhere gets 400. Neither
  // may add a track, so the library still holds one.
  const auto not_audio = backend.send("POST", "/api/music/import",
                                      write_json(Json{{"path", testing::media_fixtures().no_audio.string()}}, JsonStyle::kCompactAscii));
  EXPECT_EQ(not_audio.status, 422) << not_audio.body;
  EXPECT_EQ(backend.send("POST", "/api/music/import", write_json(Json{{"path", "/no/such.wav"}}, JsonStyle::kCompactAscii)).status, 400);
  EXPECT_EQ(parse_json(backend.get("/api/music/library").body)["tracks"].size(), 1u);
}

}  // namespace
}  // namespace zelko
