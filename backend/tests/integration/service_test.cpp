/*
 * Runs the backend as a separate process and checks it from outside: by HTTP answers, exit status,
 * stderr, the log and the folders left in its home. A test fills in BackendProcess::Options,
 * starts the process, then asks and compares. Tests that need files present at startup write them
 * into a TempDir first and pass that as the home, because migration and index pruning are judged
 * by what one start does. The tests share no state except the machine itself, and the one for the
 * default port needs 8100 to be free.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/sync_clips.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::TempDir;

// Overlapping matches count too, because the search resumes one character after the last hit and
// not after its end: "aa" occurs twice in "aaa". The log phrases and status lines counted here
// cannot overlap themselves, so for them the result is the plain number of occurrences.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Lets a test prepare the home before the service starts, or start two services one after the
// other on the same home. The TempDir behind the path has to be declared before the
// BackendProcess, so that it is destroyed after it.
BackendProcess::Options in_home(const std::filesystem::path& home) {
  BackendProcess::Options o;
  o.home = home;
  return o;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before any
// service started afterwards can read it.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Service, WithoutArgumentsListensOnLoopbackPort8100) {
  BackendProcess::Options o;
  // An explicitly empty argument list, so that the port checked below is the service's own default
  // and not one handed over on the command line.
  o.args = std::vector<std::string>{};
  // The constructor is told not to wait, which leaves the waiting to the ASSERT below; a failed
  // start then prints the service's stderr with the failure.
  o.wait_healthy = false;
  BackendProcess backend(o);
  ASSERT_TRUE(backend.wait_healthy()) << backend.stderr_text();
  EXPECT_EQ(backend.port(), 8100);
  // The answer is ours, not that of another program on the port.
  EXPECT_NE(backend.stderr_text().find("listening on http://127.0.0.1:8100"), std::string::npos) << backend.stderr_text();
  const auto res = backend.get("/api/health");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(parse_json(res.body), parse_json(R"({"status": "ok"})"));
  EXPECT_EQ(res.header("content-type"), "application/json");
}

TEST(Service, MalformedCommandLineEndsWithUsageAndCreatesNoFolder) {
  // One value that is no number, one above the largest TCP port 65535, and one unknown option.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--port", "70000"}, {"--colour", "blue"}}) {
    BackendProcess::Options o;
    o.args = args;
    // These processes are expected to end, so there is no healthy state to wait for; wait_exit
    // takes its place.
    o.wait_healthy = false;
    BackendProcess backend(o);
    const auto status = backend.wait_exit();
    // Has to stop the test here: the next line dereferences the optional, which is empty if no
    // exit status was obtained.
    ASSERT_TRUE(status.has_value()) << args[0];
    EXPECT_NE(*status, 0);
    EXPECT_NE(backend.stderr_text().find("Usage:"), std::string::npos) << backend.stderr_text();
    // Startup creates folders below both of these, so their absence shows that the arguments were
    // refused before any folder was made.
    EXPECT_FALSE(std::filesystem::exists(backend.home() / ".local"));
    EXPECT_FALSE(std::filesystem::exists(backend.home() / "Videos"));
  }
}

TEST(Service, AnswersHealthWithinTheFirstPollAndLogsInTheFileFormat) {
  BackendProcess::Options o;
  o.wait_healthy = false;
  BackendProcess backend(o);
  // The interface polls once a second: the service must be up within one.
  ASSERT_TRUE(backend.wait_healthy(std::chrono::milliseconds(1000)));
  const std::string log = backend.log_text();
  const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] Zelko backend .* listening on http://127\.0\.0\.1:\d+$)");
  bool found = false;
  std::istringstream in(log);
  // getline removes the newline, and regex_match needs the whole line to fit, so text before the
  // date or after the port would fail. One matching line is enough; once found is set, later lines
  // are no longer tried.
  for (std::string l; std::getline(in, l);) found = found || std::regex_match(l, line);
  EXPECT_TRUE(found) << log;
  for (const char* folder : {".local/share/Zelko/sessions", ".local/share/Zelko/music",
                             ".local/share/Zelko/logs", "Videos/Zelko/.cache/proxies",
                             "Videos/Zelko/.cache/thumbnails", "Videos/Zelko/.cache/previews",
                             ".cache/Zelko/render"}) {
    EXPECT_TRUE(std::filesystem::is_directory(backend.home() / folder)) << folder;
  }
}

TEST(Service, CrossOriginHeadersOnlyForAllowedOrigins) {
  BackendProcess backend;
  for (const char* origin : {"http://localhost:8100", "zelkoapp://localhost"}) {
    // The answer has to repeat the very origin that asked, not a wildcard, and must not allow
    // credentials.
    const auto res = backend.get("/api/health", {{"Origin", origin}});
    EXPECT_EQ(res.status, 200) << origin;
    EXPECT_EQ(res.header("access-control-allow-origin"), origin);
    EXPECT_EQ(res.header("access-control-allow-credentials"), "");
  }
  const auto plain = backend.get("/api/health");
  EXPECT_EQ(plain.header("access-control-allow-origin"), "");

  // The interface's development server only reaches a service started for development.
  EXPECT_EQ(backend.send("PUT", "/api/settings/ai-key", R"({"key": "k"})", {{"Origin", "http://localhost:5173"}}).status, 403);
  // No session x was stored, yet the answer is 403 and not 404: the origin is judged before the
  // session is looked up.
  EXPECT_EQ(backend.send("DELETE", "/api/sessions/x", "", {{"Origin", "http://localhost:5173"}}).status, 403);
  BackendProcess::Options dev_options;
  dev_options.extra_args = {"--dev"};
  BackendProcess dev(dev_options);
  // A preflight is the question a browser asks before the real cross-origin request. The method is
  // searched for within the answer, since the header may list others beside POST, while the
  // requested header names must come back exactly as sent.
  const auto preflight = dev.send("OPTIONS", "/api/scan", "",
                                      {{"Origin", "http://localhost:5173"},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "content-type,authorization"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:5173");
  EXPECT_NE(preflight.header("access-control-allow-methods").find("POST"), std::string::npos);
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "content-type,authorization");
}

TEST(Service, RefusesForeignOriginsAndHostsBeforeAnyRoute) {
  BackendProcess backend;
  // The first header in each case is the one under test and is printed on failure.
  // localhost.evil.example is there because a check that only compared the beginning with
  // "localhost" would let it through; "null" is what browsers send for an origin they will not
  // name.
  const struct {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"GET", {{"Origin", "http://evil.example"}}},
      {"POST", {{"Origin", "http://evil.example"}, {"Content-Type", "application/x-www-form-urlencoded"}}},
      {"OPTIONS", {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}},
      {"GET", {{"Origin", "null"}}},
      {"GET", {{"Host", "evil.example"}}},
      {"GET", {{"Host", "evil.example:8100"}}},
      {"GET", {{"Host", "localhost.evil.example"}}},
      {"POST", {{"Host", "attacker.test"}}},
  };
  for (const auto& c : cases) {
    // One side is made a std::string so that the text is compared; two const char pointers would
    // be compared by address. Only the POST cases carry a body.
    const auto res = backend.send(c.method, "/api/health", c.method == std::string("POST") ? "a=b" : "", c.headers);
    EXPECT_EQ(res.status, 403) << c.method << " " << c.headers[0].second;
    EXPECT_EQ(res.header("access-control-allow-origin"), "");
  }
  // The port in Host is not held against the real one, so localhost:1234 passes whatever port the
  // service listens on. The name is compared without regard to case, and the IPv6 loopback counts
  // as local in its bracketed form.
  for (const char* host : {"localhost", "localhost:1234", "127.0.0.1:9", "[::1]:8100", "LOCALHOST"}) {
    EXPECT_EQ(backend.get("/api/health", {{"Host", host}}).status, 200) << host;
  }
}

TEST(Service, UnknownPathsWrongMethodsAndOversizedBodies) {
  BackendProcess backend;
  const auto missing = backend.get("/api/no-such-route");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(parse_json(missing.body).contains("detail"));
  const auto wrong = backend.send("DELETE", "/api/health");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_TRUE(parse_json(wrong.body).contains("detail"));
  // 64 MiB and one byte: 64 * 1024 * 1024 + 1 = 67108865. Whether exactly 64 MiB would be accepted
  // is not tested here.
  const auto big = backend.send("POST", "/api/health", std::string(64u * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(big.status, 413);
  // The service is still fine afterwards.
  EXPECT_EQ(backend.get("/api/health").status, 200);
}

TEST(Service, MigratesTheOlderMusicFolder) {
  // Five files cover the choices: a.mp3 exists in both folders, a.json and b.MP3 only in the old
  // one, notes.txt is no music file, and b.MP3 has its extension in capitals.
  TempDir home;
  const auto old_dir = home.path() / "Videos" / "Zelko" / "Music";
  const auto music = home.path() / ".local" / "share" / "Zelko" / "music";
  write_text(old_dir / "a.mp3", "old a");
  write_text(old_dir / "a.json", "{}");
  write_text(old_dir / "b.MP3", "b");
  write_text(old_dir / "notes.txt", "n");
  write_text(music / "a.mp3", "new a");
  BackendProcess backend(in_home(home.path()));
  EXPECT_TRUE(std::filesystem::exists(music / "a.json"));
  EXPECT_TRUE(std::filesystem::exists(music / "b.MP3"));
  // On a clash the file already in the new folder wins, and the older copy stays where it was
  // instead of being deleted.
  EXPECT_EQ(read_file(music / "a.mp3"), "new a");
  EXPECT_TRUE(std::filesystem::exists(old_dir / "a.mp3"));
  EXPECT_TRUE(std::filesystem::exists(old_dir / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(old_dir / "b.MP3"));
  const std::string log = backend.log_text();
  // The two are a.json and b.MP3. The clashing a.mp3 and the ignored notes.txt do not count as
  // migrated.
  EXPECT_NE(log.find("[INFO] Migrated 2 music files from " + old_dir.string() + " to " + music.string()),
            std::string::npos)
      << log;
}

TEST(Service, SecondStartPrunesTheSessionWhoseFolderWasDeleted) {
  TempDir scratch;
  const auto& home = scratch.path();
  const auto index_file = home / ".local" / "share" / "Zelko" / "session-index.json";
  // The index maps a session id to its folder name under Videos/Zelko. Both folders exist at the
  // first start, so that start has nothing to prune.
  write_text(index_file, R"({"s1": "Moab", "s2": "Kept"})");
  std::filesystem::create_directories(home / "Videos" / "Zelko" / "Moab");
  std::filesystem::create_directories(home / "Videos" / "Zelko" / "Kept");

  const std::string warning = "reconcile_index: pruned session";
  {
    // The inner block ends this service before the folder is removed and the second one starts on
    // the same home.
    BackendProcess first(in_home(home));
    EXPECT_EQ(count(first.log_text(), warning), 0u);
  }
  std::filesystem::remove_all(home / "Videos" / "Zelko" / "Moab");
  BackendProcess second(in_home(home));
  const std::string log = second.log_text();
  // The first run logged none, so exactly one is right whether the log holds one run or both.
  EXPECT_EQ(count(log, warning), 1u) << log;
  EXPECT_NE(log.find("[WARNING] reconcile_index: pruned session s1 (folder missing on disk)"), std::string::npos);
  // Only the entry of the missing folder goes; s2 has to survive the rewriting of the index.
  EXPECT_EQ(parse_json(read_file(index_file)), parse_json(R"({"s2": "Kept"})"));
}

TEST(Service, FirstStartWithoutMediaFolderPrunesNothing) {
  TempDir scratch;
  const auto& home = scratch.path();
  const auto index_file = home / ".local" / "share" / "Zelko" / "session-index.json";
  // Videos/Zelko is not created here, unlike in the test above. A missing Moab inside an existing
  // media folder means a deleted ride; a missing media folder says nothing about single rides, so
  // the entry has to stay. The service makes folders below Videos/Zelko when it starts, so their
  // presence afterwards proves nothing either.
  write_text(index_file, R"({"s1": "Moab"})");
  BackendProcess backend(in_home(home));
  EXPECT_EQ(count(backend.log_text(), "pruned session"), 0u);
  EXPECT_EQ(parse_json(read_file(index_file)), parse_json(R"({"s1": "Moab"})"));
}

TEST(Service, ServesRequestsInParallel) {
  BackendProcess backend;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    // The threads use backend and ok by reference, which holds because they are joined before
    // either goes out of scope. The counter is atomic since all eight raise it.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (backend.get("/api/health").status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 50 requests each make 400; a single refused or failed request shows as a lower
  // number.
  EXPECT_EQ(ok.load(), 400);
}

// Two requests written at once on one connection get two answers on it.
TEST(Service, KeepsConnectionsAliveForSeveralRequests) {
  BackendProcess backend;
  // A plain socket is used because the test needs to put two requests into one write and see the
  // bytes that come back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(backend.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is needed. The
  // Host must be a local name, as others are refused, and the empty line ends the request.
  const std::string one = "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string two = one + one;
  ASSERT_EQ(::write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  std::string got;
  char buf[4096];
  // Five seconds for each read, so a service that answers only once fails the test and does not
  // hang it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // TCP may deliver the answers in pieces of any size, so the search runs over all text received
  // so far. The second body comes after the second status line, so once two bodies are in, both
  // status lines are too. A timeout (-1) or a closed connection (0) leaves the loop early and the
  // count below fails.
  while (count(got, "{\"status\": \"ok\"}") < 2) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 2u) << got;
}

TEST(Service, RiderAiKeyIsKeptForTheRunAndNeverAnsweredBackOrLogged) {
  BackendProcess::Options o;
  // The variable is set for the child process so that the first status does not depend on the
  // shell the tests are run from.
  o.env = {{"GEMINI_API_KEY", ""}};
  BackendProcess backend(o);
  // Asks the service anew on each call, so the same expression can be compared before and after a
  // change.
  const auto status = [&] { return parse_json(backend.get("/api/settings/ai-key").body); };
  EXPECT_EQ(status(), parse_json(R"({"has_key": false, "source": null})"));
  struct Case {
    std::string body;
    int code;
  };
  // In turn: no JSON at all, a key of the wrong type, no key member, and a key with a space
  // inside.
  for (const Case& c : std::vector<Case>{{"not json", 400}, {R"({"key": 5})", 400}, {R"({"other": "x"})", 400},
                                          {R"({"key": "two words"})", 400}}) {
    EXPECT_EQ(backend.send("PUT", "/api/settings/ai-key", c.body, {{"Content-Type", "application/json"}}).status, c.code)
        << c.body;
  }
  // Spaces around the key are accepted, whereas the space inside a key was refused above.
  const auto set = backend.send("PUT", "/api/settings/ai-key", R"({"key": "  sk-rider-123  "})",
                                {{"Content-Type", "application/json"}});
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(parse_json(set.body), parse_json(R"({"has_key": true, "source": "settings"})"));
  // Searches for the beginning of the key only, so an answer that shows a shortened key fails as
  // well.
  EXPECT_EQ(set.body.find("sk-rider"), std::string::npos);
  EXPECT_EQ(status()["source"], "settings");
  EXPECT_EQ(parse_json(backend.send("DELETE", "/api/settings/ai-key").body)["has_key"], false);
  // Read last, so the log covers both the setting and the removal of the key.
  EXPECT_EQ(backend.log_text().find("sk-rider-123"), std::string::npos);

  BackendProcess::Options env_key;
  env_key.env = {{"GEMINI_API_KEY", "from-env"}};
  BackendProcess with_env(env_key);
  // A key from the environment is reported as present with its own source, without any PUT.
  EXPECT_EQ(parse_json(with_env.get("/api/settings/ai-key").body), parse_json(R"({"has_key": true, "source": "environment"})"));
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// A service whose plugins are missing still starts and serves; only the
// capabilities of the missing plugins are refused, each with its sentence.
TEST(Service, AMissingPluginFailsItsCapabilityOnly) {
  // An empty folder as the plugin folder makes every plugin missing at once. It is declared before
  // the backend and therefore outlives it.
  testing::TempDir none;
  testing::BackendProcess::Options options;
  options.env = {{"ZELKO_PLUGIN_DIR", none.path().string()}};
  testing::BackendProcess backend(options);
  const auto& media = testing::media_fixtures();
  // Scanning is the counterpart to the refusals that follow: it has to work with no plugin loaded.
  const auto scan = backend.send("POST", "/api/scan", write_json(Json{{"paths", {media.hd_with_audio.string()}}}, JsonStyle::kCompactAscii));
  EXPECT_EQ(scan.status, 200) << scan.body;
  const auto crop = backend.get("/api/crop-path?video_path=" + testing::query_escape(media.hd_with_audio.string()) +
                                "&timecode=0:00&end_timecode=0:02");
  EXPECT_EQ(crop.status, 503) << crop.body;
  EXPECT_NE(crop.body.find("Following the action is not available: zelko-reframe.so could not be loaded"), std::string::npos)
      << crop.body;
  const auto& sync = testing::sync_clips();
  const auto lined = backend.send("POST", "/api/sync-preview",
                                  write_json(Json{{"paths", {sync.a_video.string(), sync.b_video.string()}}}, JsonStyle::kCompactAscii));
  EXPECT_EQ(lined.status, 503) << lined.body;
  EXPECT_NE(lined.body.find("Lining up cameras by their sound is not available"), std::string::npos) << lined.body;
  // A local analysis of two cameras still ends with a session: without
  // voice detection and without lining them up, which the log says.
  const Json body{{"paths", {sync.a_video.string(), sync.b_video.string()}}, {"analyzer", "local"}, {"session_id", "bare"}};
  const auto started = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  // Stops the test on a refusal, since the next step takes job_id from the body.
  ASSERT_EQ(started.status, 200) << started.body;
  const auto events = testing::follow_event_stream(backend.port(), "/api/progress/" + parse_json(started.body)["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(180))
                          .events;
  // back() on an empty vector is undefined, so an empty event list has to end the test here.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().data;
  ASSERT_TRUE(std::filesystem::exists(backend.folders().sessions_dir / "bare.json"));
  // The rider hears it too: in the job's events and the stored session.
  const Json said = parse_json(read_file(backend.folders().sessions_dir / "bare.json"))["warnings"];
  // The indexes 0 and 1 below need both entries to exist. Their order is fixed as well: speech
  // first, then the lining up of the cameras.
  ASSERT_EQ(said.size(), 2u) << said.dump();
  // rfind with start position 0 can only match at the very beginning, so comparing with 0 means
  // "starts with".
  EXPECT_EQ(said[0].get<std::string>().rfind("Hearing speech is not available: zelko-speech.so could not be loaded", 0), 0u) << said;
  EXPECT_NE(said[0].get<std::string>().find("Moments were found without listening for speech."), std::string::npos) << said;
  EXPECT_EQ(said[1].get<std::string>().rfind("Lining up cameras by their sound is not available", 0), 0u) << said;
  // The same two warnings that were stored, counted in the job's events, so neither place may have
  // one more.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "warning"; }), 2);
  const std::string log = backend.log_text();
  EXPECT_NE(log.find("Hearing speech is not available: zelko-speech.so could not be loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("[sync] Lining up cameras by their sound is not available"), std::string::npos) << log;
  // A render that draws nothing of its own still renders; one with a title
  // card ends with the drawing plugin's sentence.
  const Json plain{{"video_path", media.hd_with_audio.string()}, {"timecode", "0:00"}, {"end_timecode", "0:01"},
                   {"pre_roll", 0}, {"padding", 0}};
  // Starts a render and returns its events once the stream has ended. It returns a value, so it
  // uses EXPECT: the ASSERT macros return without a value and do not compile here.
  const auto render = [&](const Json& request) {
    const auto res = backend.send("POST", "/api/render", write_json(request, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    return testing::follow_event_stream(backend.port(), "/api/render/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                        nullptr, std::chrono::seconds(120))
        .events;
  };
  const auto bare = render(Json{{"moments", {plain}}});
  ASSERT_FALSE(bare.empty());
  EXPECT_EQ(bare.back().name, "done") << bare.back().data;
  const auto titled = render(Json{{"moments", {plain}}, {"title_text", "Ridge line"}});
  ASSERT_FALSE(titled.empty());
  // The request itself was answered with 200; the missing plugin shows only in the last event of
  // the job. The same moment rendered above, so the title is what makes the difference.
  EXPECT_EQ(titled.back().name, "error");
  EXPECT_NE(titled.back().data.find("Drawing cards and overlays is not available"), std::string::npos) << titled.back().data;
  // The rider's own music is imported without a beat grid, saying why.
  const auto imported = backend.send("POST", "/api/music/import",
                                     write_json(Json{{"path", media.hd_with_audio.string()}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(imported.status, 200) << imported.body;
  const Json track = parse_json(imported.body);
  // The import succeeds with 200, and the missing grid is told by these two fields instead of an
  // error status.
  EXPECT_EQ(track["has_beats"], false);
  EXPECT_EQ(track["warning"],
            "Finding the beat is not available: zelko-beats.so could not be loaded (not found). The track was imported without a beat grid.");
  EXPECT_NE(backend.log_text().find("No beat grid for " + track["track_id"].get<std::string>() + ": Finding the beat is not available"),
            std::string::npos);
  EXPECT_EQ(backend.get("/api/health").status, 200);
}

}  // namespace
}  // namespace zelko
