// Hostile requests against the real backend: media paths that are not local
// files, cross-site fetches, repeated headers, links planted in our folders,
// over-long identifiers, and secrets in the environment of child processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/processes.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using namespace std::chrono_literals;
using testing::BackendProcess;
using testing::media_fixtures;

// A loopback listener that counts the connections made to it.
class Listener {
 public:
  // The port in `addr` stays 0, so the kernel picks a free one at bind time and getsockname reads
  // it back. Tests running side by side therefore never compete for a fixed port.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Counts by draining the accept queue. The kernel completes a connection without waiting for
  // accept, so one made at any moment since the last call is still found here. The socket is
  // non-blocking, so accept returns -1 on an empty queue instead of hanging. Each connection is
  // counted once: a second call starts again from zero.
  int connections() {
    int n = 0;
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends `request` as it stands and returns the status of the answer.
int raw_status(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  (void)::write(fd, request.data(), request.size());
  std::string head;
  char buf[1024];
  pollfd p{fd, POLLIN, 0};
  // Only the status line matters, so reading stops at the first CRLF. Each wait is limited to 5
  // seconds, so a server that stays silent ends the loop rather than hanging the test.
  while (head.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // In "HTTP/1.1 200 OK" the version fills positions 0 to 7 and a space sits at 8, so the three
  // digits start at 9. An answer too short to hold them gives -1, which equals no expected status.
  return head.size() > 12 ? std::stoi(head.substr(9, 3)) : -1;
}

// Each test gets its own AI double and work folder and starts its own backend against them. The
// backend is a local of the test body, so it is gone before either of these is torn down.
class Security : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_fixtures(); }
  // The key given here is one of the strings that the child process test later looks for in
  // FFmpeg's environment.
  Security() : ai(testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"})) {}

  BackendProcess start_backend(const std::map<std::string, std::string>& extra = {}) {
    return testing::backend_with_ai_double(ai, extra);
  }

  BackendProcess ai;
  testing::TempDir work;
};

TEST_F(Security, MediaPathsThatAreNotLocalFilesReachNoTool) {
  Listener listener;
  const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port()) + "/clip.mp4";
  const auto fifo = work / "stalled.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  testing::copy_with_mtime(media_fixtures().no_audio, work / "a.mp4", 1000);
  testing::copy_with_mtime(media_fixtures().no_audio, work / "b.mp4", 1000);
  auto backend = start_backend();
  const std::string cases[] = {remote,
                               "concat:" + (work / "a.mp4").string() + "|" + (work / "b.mp4").string(),
                               "file:" + (work / "a.mp4").string(),
                               "a.mp4",
                               fifo.string(),
                               work.path().string(),
                               "/dev/zero"};
  for (const auto& path : cases) {
    // The analysis: no clip, so the job's error, and nothing stored.
    const auto res = backend.send("POST", "/api/analyze",
                                  write_json(Json{{"paths", {path}}, {"session_id", "s"}}, JsonStyle::kCompactAscii));
    ASSERT_EQ(res.status, 200) << path;
    const auto events = testing::follow_event_stream(
        backend.port(), "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(), nullptr, 60s).events;
    ASSERT_FALSE(events.empty()) << path;
    EXPECT_EQ(events.back().name, "error") << path;
    EXPECT_EQ(parse_json(events.back().data)["message"], "No valid video files found") << path;
    EXPECT_FALSE(std::filesystem::exists(backend.folders().sessions_dir / "s.json")) << path;
    // Preview and preflight refuse it as well.
    EXPECT_EQ(backend.get("/api/preview?video_path=" + testing::query_escape(path) + "&start=0:00&end=0:01").status, 404) << path;
    const Json pre = parse_json(backend.send("POST", "/api/preflight", write_json(Json{{"paths", {path}}}, JsonStyle::kCompactAscii)).body);
    EXPECT_EQ(pre["invalid_files"].size(), 1u) << path;
  }
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(backend.folders().proxy_dir));
  EXPECT_TRUE(std::filesystem::is_empty(backend.folders().preview_dir));
  EXPECT_TRUE(testing::received(ai).empty());  // nothing uploaded

  // A path with a NUL would name a shorter path, here a real clip or
  // folder: every route taking one from a body refuses it, in a sentence.
  write_session(backend.folders().sessions_dir, "s", Json{{"id", "s"}, {"label", "S"}, {"results", Json::array()}});
  const std::string clip = (work / "a.mp4").string();
  const auto cut = [](const std::string& path, const std::string& rest) { return path + std::string(1, '\0') + rest; };
  const struct {
    const char* route;
    Json body;
    int status;
    std::string detail;
  } refused[] = {
      {"/api/analyze", Json{{"paths", {cut(clip, ".txt")}}}, 400, "A clip's path contains a NUL character, so it names no file"},
      {"/api/sessions/s/relink", Json{{"folder", cut(work.path().string(), "/x")}}, 422,
       "Not a folder on this computer: the path contains a NUL character"},
      {"/api/sessions/s/tracks", Json{{"path", cut(clip, ".gpx")}}, 400, ""},
      {"/api/music/import", Json{{"path", cut(clip, ".mp3")}}, 400, ""},
      {"/api/render", Json{{"moments", {Json{{"video_path", cut(clip, ".mov")}, {"timecode", "0:00"}, {"end_timecode", "0:01"}}}}},
       400, ""},
  };
  for (const auto& c : refused) {
    const auto res = backend.send("POST", c.route, write_json(c.body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, c.status) << c.route << ": " << res.body;
    const Json detail = parse_json(res.body)["detail"];
    ASSERT_TRUE(detail.is_string()) << c.route << ": " << res.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail, c.detail) << c.route;
    }
  }
  const std::string with_nul = write_json(Json{{"paths", {cut(clip, ".txt"), cut(work.path().string(), "/x")}}}, JsonStyle::kCompactAscii);
  EXPECT_EQ(parse_json(backend.send("POST", "/api/scan", with_nul).body)["clips"].size(), 0u);
  EXPECT_EQ(parse_json(backend.send("POST", "/api/preflight", with_nul).body)["invalid_files"].size(), 2u);
  EXPECT_EQ(parse_json(read_file(backend.folders().sessions_dir / "s.json"))["results"], Json::array());
  EXPECT_FALSE(parse_json(read_file(backend.folders().sessions_dir / "s.json")).contains("tracks"));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::directory_iterator(backend.folders().music_dir, ec), std::filesystem::directory_iterator());
}

TEST_F(Security, CrossSiteFetchesAndRepeatedHeadersDoNoWork) {
  auto backend = start_backend();
  testing::copy_with_mtime(media_fixtures().hd_with_audio, work / "clip.mp4", 1000);
  const std::string preview = "/api/preview?video_path=" + testing::query_escape((work / "clip.mp4").string()) + "&start=0:00&end=0:01";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "Cross-Site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://evil.example"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://localhost:8100"}}, 200},  // our pages, with CORS
      // The client asks for 127.0.0.1:port: a page served from there is the service's own.
      {{{"Origin", "http://127.0.0.1:" + std::to_string(backend.port())}}, 200},
      {{{"Origin", "http://localhost:" + std::to_string(backend.port())}}, 403},  // not the Host it asked
      {{{"Origin", "http://127.0.0.1:" + std::to_string(backend.port() + 1)}}, 403},
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend.get("/api/health", c.headers).status, c.status) << c.headers[0].first << ": " << c.headers[0].second;
  }
  EXPECT_EQ(backend.get(preview, {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  // A link from elsewhere may open the app's pages (a sign-in service sending
  // the rider back), never a route of the service.
  const std::vector<std::pair<std::string, std::string>> navigation{
      {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
  EXPECT_NE(backend.get("/auth/callback?code=abc", navigation).status, 403);
  EXPECT_EQ(backend.get(preview, navigation).status, 403);
  EXPECT_EQ(backend.get("/api/health", navigation).status, 403);
  // The guard judges the path the router routes: an encoded "api" is "api".
  const std::string encoded_preview = "/%61pi" + preview.substr(4);
  for (const std::string& target : {encoded_preview, std::string("/%61pi/sessions"), std::string("/%61%70%69/sessions"),
                                    std::string("/%61pi/health")}) {
    EXPECT_EQ(backend.get(target, navigation).status, 403) << target;
    EXPECT_EQ(backend.get(target, {{"Sec-Fetch-Site", "cross-site"}}).status, 403) << target;
  }
  EXPECT_EQ(backend.get("/%61pi/sessions").status, 200);  // the same route for a local tool
  EXPECT_TRUE(std::filesystem::is_empty(backend.folders().preview_dir));  // no FFmpeg ran
  EXPECT_EQ(backend.get(preview).status, 200);  // curl and other local tools send no fetch metadata

  const std::string host = "Host: 127.0.0.1:" + std::to_string(backend.port()) + "\r\n";
  EXPECT_EQ(raw_status(backend.port(), "GET /api/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"), 200);
  EXPECT_EQ(raw_status(backend.port(), "GET /api/health HTTP/1.1\r\n" + host + "Host: evil.example\r\nConnection: close\r\n\r\n"), 400);
  EXPECT_EQ(raw_status(backend.port(), "GET /api/health HTTP/1.1\r\n" + host +
                                           "Origin: http://localhost:8100\r\nOrigin: https://evil.example\r\nConnection: close\r\n\r\n"),
            400);
}

// Sends `request` from a child process acting as another account and
// returns the status it was answered with (-1: no answer). Only system calls
// after the fork: the test process has threads.
int status_as_other_account(int port, const std::string& request) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(4);
    char head[12];
    size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = ::read(fd, head + got, sizeof head - got);
      if (n <= 0) ::_exit(5);
      got += static_cast<size_t>(n);
    }
    (void)::write(pipe_fds[1], head + 9, 3);  // "HTTP/1.1 403"
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char status[4] = {};
  const ssize_t n = child > 0 ? ::read(pipe_fds[0], status, 3) : -1;
  ::close(pipe_fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return n == 3 ? std::atoi(status) : -1;
}

TEST_F(Security, ProgramsOfAnotherAccountReachOnlyHealth) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  auto backend = start_backend();
  testing::copy_with_mtime(media_fixtures().hd_with_audio, work / "clip.mp4", 1000);
  ::chmod(work.path().c_str(), 0755);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(backend.port()) + "\r\nConnection: close\r\n";
  const auto get = [&](const std::string& target) { return "GET " + target + " HTTP/1.1\r\n" + host + "\r\n"; };
  const std::string key_body = R"({"key": "the-other-accounts-key"})";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {get("/api/health"), 200},
      {get("/api/sessions"), 403},
      {get("/%61pi/sessions"), 403},
      {get("/"), 403},
      {get("/api/jobs"), 403},
      {get("/api/preview?video_path=" + testing::query_escape((work / "clip.mp4").string()) + "&start=0:00&end=0:01"), 403},
      {"PUT /api/settings/ai-key HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(key_body.size()) + "\r\n\r\n" + key_body,
       403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_as_other_account(backend.port(), c.request), c.status) << c.request.substr(0, c.request.find('\r'));
  }
  EXPECT_TRUE(std::filesystem::is_empty(backend.folders().preview_dir));  // no FFmpeg ran for the other account
  // The rider's own programs are answered as before.
  for (const auto& c : cases) {
    if (c.request.rfind("GET", 0) == 0) {
      EXPECT_EQ(raw_status(backend.port(), c.request), 200) << c.request;
    }
  }
  EXPECT_NE(parse_json(backend.get("/api/settings/ai-key").body)["source"], "settings");  // nor was the key replaced
}

// A name with CR, LF or another control character names no file and
// forges no line of the log.
TEST_F(Security, NamesWithControlCharactersAreRefused) {
  auto backend = start_backend();
  testing::copy_with_mtime(media_fixtures().hd_with_audio, work / "clip.mp4", 1000);
  const std::string forged = "ride\r\n2027-01-05 02:00:00,000 [ERROR] forged";
  const auto body = [](Json doc) { return write_json(doc, JsonStyle::kCompactAscii); };
  const struct {
    std::string method, target, body;
  } cases[] = {
      {"POST", "/api/analyze", body({{"paths", {(work / "clip.mp4").string()}}, {"session_id", forged}, {"analyzer", "local"}})},
      {"POST", "/api/story", body({{"results", Json::array()}, {"session_id", forged}})},
      {"POST", "/api/render",
       body({{"moments", {{{"video_path", (work / "clip.mp4").string()}, {"timecode", "0:00"}, {"end_timecode", "0:01"}}}},
             {"session_id", "a\x1b[2Jb"}})},
      {"GET", "/api/sessions/ride%0D%0Aforged", ""},
      {"DELETE", "/api/sessions/ride%0Aforged", ""},
      {"GET", "/api/sessions/ride%00x/exports", ""},
  };
  for (const auto& c : cases) {
    const auto res = backend.send(c.method, c.target, c.body);
    EXPECT_EQ(res.status, 422) << c.method << " " << c.target << ": " << res.body;
    EXPECT_NE(res.body.find("control characters"), std::string::npos) << res.body;
  }
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(backend.folders().app_support_root, ec), end; !ec && it != end;
       it.increment(ec)) {
    EXPECT_FALSE(has_control_character(it->path().filename().string())) << it->path();
  }
  std::ifstream log(backend.folders().log_file);
  for (std::string line; std::getline(log, line);) EXPECT_EQ(line.find("forged"), std::string::npos) << line;
}

TEST_F(Security, NothingOutsideOurFoldersIsServedOrDeleted) {
  auto backend = start_backend();
  const Folders f = backend.folders();
  write_file_atomically(work / "secret.txt", "secret");
  std::filesystem::create_symlink(work / "secret.txt", f.thumb_dir / "planted.jpg");
  std::filesystem::create_symlink(work / "secret.txt", f.preview_dir / "planted.mp4");
  EXPECT_EQ(backend.get("/api/thumbnails/planted.jpg").status, 404);
  EXPECT_EQ(backend.get("/api/previews/planted.mp4").status, 404);

  // A folder and a link named like session files are no sessions to delete.
  std::filesystem::create_directories(f.sessions_dir / "folder.json" / "inside");
  std::filesystem::create_symlink(work / "secret.txt", f.sessions_dir / "link.json");
  EXPECT_EQ(backend.send("DELETE", "/api/sessions/folder").status, 404);
  EXPECT_EQ(backend.send("DELETE", "/api/sessions/link").status, 404);
  EXPECT_TRUE(std::filesystem::is_directory(f.sessions_dir / "folder.json" / "inside"));
  EXPECT_EQ(read_file(work / "secret.txt"), "secret");

  // Identifiers too long for a file name of ours are refused on every route.
  const std::string longest(236, 'a'), too_long(237, 'a');
  EXPECT_EQ(backend.get("/api/sessions/" + longest).status, 404);
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/api/sessions/" + too_long, ""},
           {"DELETE", "/api/sessions/" + too_long, ""},
           {"POST", "/api/sessions/" + too_long + "/story", R"({"story": {}})"},
           {"POST", "/api/analyze", R"({"paths": [], "session_id": ")" + too_long + "\"}"}}) {
    EXPECT_EQ(backend.send(method, path, body).status, 422) << method << " " << path.substr(0, 20);
  }
}

// The folder the service keeps a stored session's files in (made at first use).
std::filesystem::path session_folder(const BackendProcess& backend, const std::string& id, const std::string& label) {
  write_file_atomically(backend.folders().sessions_dir / (id + ".json"),
                        write_json(Json{{"id", id}, {"label", label}}, JsonStyle::kCompactAscii));
  const auto res = backend.get("/api/sessions/" + id + "/exports");
  EXPECT_EQ(res.status, 200) << res.body;
  return std::filesystem::path(parse_json(res.body)["folder"].get<std::string>()).parent_path();
}

// Links planted in a session's folders (to a key, to /etc/passwd, to a
// file of the same folder), and exports and reels folders that are links
// themselves, are never listed, served, mixed or copied; the real files
// beside them are.
TEST_F(Security, LinksInASessionsFoldersAreNeitherListedNorServed) {
  auto backend = start_backend();
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY----- not for anyone";
  write_file_atomically(work / "id_rsa", key);
  std::filesystem::create_directories(work / "outside");
  write_file_atomically(work / "outside" / "x.mp4", key);
  write_file_atomically(work / "outside" / "zelko_9x16.mp4", key);

  const auto planted = session_folder(backend, "planted", "Planted");
  write_file_atomically(planted / "exports" / "Ride.mp4", "real export");
  write_file_atomically(planted / "reels" / "recap_16x9.mp4", "real reel");
  std::filesystem::create_symlink(work / "id_rsa", planted / "exports" / "key.mp4");
  std::filesystem::create_symlink("/etc/passwd", planted / "exports" / "passwd.xml");
  std::filesystem::create_symlink(planted / "exports" / "Ride.mp4", planted / "exports" / "again.mov");
  std::filesystem::create_symlink(work / "id_rsa", planted / "reels" / "zelko_9x16.mp4");
  std::filesystem::create_symlink(work / "id_rsa", planted / "reels" / ".base" / "zelko_9x16.mp4");
  const auto linked = session_folder(backend, "linked", "Linked");
  for (const char* sub : {"exports", "reels"}) {
    std::filesystem::remove_all(linked / sub);
    std::filesystem::create_directory_symlink(work / "outside", linked / sub);
  }

  const Json listed = parse_json(backend.get("/api/sessions/planted/exports").body);
  ASSERT_EQ(listed["exports"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["exports"][0]["name"], "Ride.mp4");
  EXPECT_EQ(listed["total"], 1);
  const Json none = parse_json(backend.get("/api/sessions/linked/exports").body);
  EXPECT_EQ(none["exports"], Json::array());
  EXPECT_EQ(none["total"], 0);
  const auto renders = [&](const std::string& id) {
    std::map<std::string, Json> out;
    const auto res = backend.get("/api/reels/" + id);
    EXPECT_EQ(res.status, 200) << res.body;
    const Json doc = parse_json(res.body);
    for (const auto& r : doc["reels"]) out[r["template_id"].get<std::string>()] = r["renders"];
    return out;
  };
  EXPECT_EQ(renders("planted")["zelko"], Json::object());
  EXPECT_TRUE(renders("planted")["recap"].contains("16:9"));
  EXPECT_EQ(renders("linked")["zelko"], Json::object());

  for (const char* path : {"/api/sessions/planted/exports/key.mp4", "/api/sessions/planted/exports/passwd.xml",
                           "/api/sessions/planted/exports/again.mov", "/api/sessions/linked/exports/x.mp4",
                           "/api/reels/planted/zelko/9x16/stream", "/api/reels/planted/zelko/9x16/stream_base",
                           "/api/reels/linked/zelko/9x16/stream"}) {
    const auto res = backend.get(path, {{"Range", "bytes=0-"}});
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body.find("PRIVATE KEY"), std::string::npos) << path;
    EXPECT_EQ(res.body.find("root:"), std::string::npos) << path;
  }
  // A remix never copies what the base's link leads to into the reel.
  const auto remix = backend.send("POST", "/api/reels/remix",
                                  R"({"session_id": "planted", "template_id": "zelko", "aspect": "9:16"})");
  EXPECT_EQ(remix.status, 400) << remix.body;
  EXPECT_TRUE(std::filesystem::is_symlink(planted / "reels" / "zelko_9x16.mp4"));

  const auto real = backend.get("/api/sessions/planted/exports/Ride.mp4", {{"Range", "bytes=5-"}});
  EXPECT_EQ(real.status, 206);
  EXPECT_EQ(real.body, "export");
  EXPECT_EQ(backend.get("/api/reels/planted/recap/16x9/stream").body, "real reel");
  EXPECT_EQ(read_file(work / "id_rsa"), key);
}

// The telemetry track is copied out of a clip through a pipe: nothing is
// written to the temporary folder (which every account may read) while it
// is read, and the samples arrive all the same.
TEST_F(Security, TelemetryAndSoundAreReadWithoutTheSharedTemporaryFolder) {
  auto backend = start_backend();
  const auto tmp = backend.home() / "tmp";  // the service's TMPDIR
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tmp.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  char events[4096];
  const std::string gopro = media_fixtures().gopro.string();
  write_file_atomically(backend.folders().sessions_dir / "ride.json",
                        write_json(Json{{"id", "ride"}, {"results", Json::array({Json{{"video_path", gopro}, {"highlights", Json::array()}}})}},
                                   JsonStyle::kCompactAscii));
  const auto res = backend.get("/api/sessions/ride/telemetry?video_path=" + testing::query_escape(gopro));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_GT(parse_json(res.body)["samples"].size(), 10u);
  // A local analysis hands each clip's sound to the speech helper through
  // a work file: in the private scratch folder, gone when it is done.
  testing::copy_with_mtime(media_fixtures().hd_with_audio, work / "talk.mp4", 1000);
  const auto scratch = backend.folders().scratch_dir;
  const int scratch_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(scratch_watch, scratch.c_str(), IN_CREATE), 0);
  const auto analyze = backend.send("POST", "/api/analyze",
                                    write_json(Json{{"paths", {(work / "talk.mp4").string()}}, {"analyzer", "local"}},
                                               JsonStyle::kCompactAscii));
  ASSERT_EQ(analyze.status, 200) << analyze.body;
  const auto job = testing::read_event_stream(
      backend.port(), "/api/progress/" + parse_json(analyze.body)["job_id"].get<std::string>(), std::chrono::seconds(120));
  ASSERT_FALSE(job.events.empty());
  EXPECT_EQ(job.events.back().name, "done") << job.events.back().data;
  EXPECT_GT(::read(scratch_watch, events, sizeof events), 0) << "the sound went elsewhere";
  ::close(scratch_watch);
  EXPECT_EQ(std::filesystem::status(scratch).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
  EXPECT_EQ(backend.log_text().find("Hearing speech failed"), std::string::npos) << backend.log_text();
  const ssize_t n = ::read(watch, events, sizeof events);
  EXPECT_EQ(n, -1) << "a file was made in " << tmp << ": "
                   << (n > 0 ? reinterpret_cast<const inotify_event*>(events)->name : "");
  ::close(watch);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(Security, ChildProcessesDoNotInheritSecrets) {
  testing::make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=10", "-c:v", "libx264", "-preset", "ultrafast"}, 30,
                          work / "long.mp4");
  auto backend = start_backend({{"ZELKO_ACCESS_TOKEN", "tok-123"}, {"SOME_SERVICE_SECRET", "s3cr3t"},
                                {"AWS_SECRET_ACCESS_KEY", "aws-1"}, {"OPENAI_KEY", "oai-2"}, {"GITHUB_PAT", "ghp-3"},
                                {"SUPABASE_SERVICE_ROLE_KEY", "sb-4"}});
  auto preview = std::async(std::launch::async, [&] {
    return backend.get("/api/preview?video_path=" + testing::query_escape((work / "long.mp4").string()) + "&start=0:00&end=0:30").status;
  });
  // The preview's FFmpeg is held stopped while its environment is read.
  auto held = testing::hold_ffmpeg_mentioning(backend.home().string(), 1,
                                              [&] { return preview.wait_for(0s) == std::future_status::ready; });
  ASSERT_EQ(held.pids().size(), 1u) << "no FFmpeg child was seen";
  const std::string environ = testing::read_proc_file("/proc/" + std::to_string(held.pids()[0]) + "/environ");
  held.release();
  ASSERT_FALSE(environ.empty());
  EXPECT_NE(environ.find("HOME=" + backend.home().string()), std::string::npos);
  for (const char* secret : {"GEMINI_API_KEY", "the-key", "ZELKO_ACCESS_TOKEN", "tok-123", "SOME_SERVICE_SECRET", "s3cr3t",
                             "aws-1", "oai-2", "ghp-3", "sb-4", "AWS_SECRET_ACCESS_KEY", "GITHUB_PAT"}) {
    EXPECT_EQ(environ.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(preview.get(), 200);
}

}  // namespace
}  // namespace zelko
