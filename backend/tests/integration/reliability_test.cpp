// The service under pressure: slow work beside short routes, hostile bodies,
// badly typed AI replies, failed session writes, a stop signal mid-job and
// leftovers of a killed run. The real backend, real FFmpeg, the AI double.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <csignal>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/held_files.hpp"
#include "core/subprocess.hpp"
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
using testing::ffmpeg_processes_mentioning;
using testing::media_fixtures;
using Clock = std::chrono::steady_clock;

// Every file below `dir` whose name is one of our temporary names.
std::vector<std::string> temporary_files_under(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Files may vanish while the tree is walked. Stepping with increment(ec) rather than ++ turns an
  // error into the end of the walk instead of an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (is_temporary_file_name(it->path().filename().string())) out.push_back(it->path().string());
  }
  return out;
}

// A 30 s 720p clip at 30 fps, made once per build tree: its render runs
// long enough to be caught midway.
std::filesystem::path long_720p_clip() {
  return testing::made_once("long-720p-1", [](const std::filesystem::path& d) {
                      testing::make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-c:v", "libx264",
                                               "-preset", "ultrafast"},
                                              30, d / "long.mp4");
                    }) / "long.mp4";
}

// A 640x360 clip of `seconds` at 10 fps, cheap to make and slow enough to cut.
std::filesystem::path make_clip(const std::filesystem::path& path, int seconds, const std::string& size = "1280x720") {
  std::filesystem::create_directories(path.parent_path());
  testing::make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10", "-c:v", "libx264", "-preset", "ultrafast"},
                          seconds, path);
  return path;
}

TEST(Reliability, ShortRoutesAnswerWhileSlowRoutesRun) {
  testing::TempDir work;
  const auto clip = make_clip(work / "long.mp4", 20);
  BackendProcess backend;
  std::vector<std::future<Clock::time_point>> previews;
  for (int i = 0; i < 8; ++i) {
    previews.push_back(std::async(std::launch::async, [&, i] {
      backend.get("/api/preview?video_path=" + testing::query_escape(clip.string()) + "&start=0:0" + std::to_string(i) +
                  "&end=0:20");
      return Clock::now();
    }));
  }
  // Every preview's FFmpeg is held stopped as it starts: the slow routes are
  // still running while the short ones are asked, however quick this computer is.
  const auto one_ended = [&] {
    return std::any_of(previews.begin(), previews.end(), [](const auto& p) { return p.wait_for(0s) == std::future_status::ready; });
  };
  auto held = testing::hold_ffmpeg_mentioning(clip.string(), previews.size(), one_ended);
  ASSERT_EQ(held.pids().size(), previews.size());
  Clock::time_point answered;
  for (const char* path : {"/api/health", "/api/sessions", "/api/storage", "/api/logs"}) {
    const auto res = backend.get(path);
    EXPECT_EQ(res.status, 200) << path;
    answered = Clock::now();
  }
  held.release();
  for (auto& p : previews) EXPECT_LT(answered, p.get());
}

TEST(Reliability, HostileBodiesGetAClientErrorAndTheServiceGoesOn) {
  BackendProcess backend;
  testing::TempDir work;
  write_file_atomically(backend.folders().sessions_dir / "ride.json", R"({"id": "ride", "results": []})");
  const auto deep = [](int depth, bool objects) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
    s += "1";
    for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
    return s;
  };
  const auto list_of = [](size_t n, const std::string& item) {
    std::string out = "[" + item;
    for (size_t i = 1; i < n; ++i) out += "," + item;
    return out + "]";
  };
  std::string many_keys = "{";
  for (int i = 0; i < 200000; ++i) many_keys += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  many_keys += "\"last\": 0}";
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"deep arrays", "/api/analyze", deep(60000, false), 422},
      {"deep objects", "/api/preflight", deep(60000, true), 422},
      {"deep story value", "/api/sessions/ride/story", "{\"story\": " + deep(5000, false) + "}", 422},
      {"deep inside a list", "/api/scan", "{\"paths\": [\"a\", " + deep(300, true) + "]}", 422},
      {"huge string", "/api/analyze", "{\"paths\": \"" + std::string(65u * 1024 * 1024, 'a') + "\"}", 413},
      {"many keys", "/api/analyze", many_keys, 413},
      {"a long list", "/api/fcpxml", "{\"entries\": " + list_of(100001, "{}") + "}", 413},
      {"many lists", "/api/sessions/ride/story", "{\"story\": {\"beats\": " + list_of(11, list_of(99000, "0")) + "}}", 413},
      {"a long list of paths", "/api/scan", "{\"paths\": " + list_of(100001, "\"a\"") + "}", 413},
  };
  for (const auto& c : cases) {
    const auto res = backend.send("POST", c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body.substr(0, 200);
    EXPECT_EQ(backend.get("/api/health").status, 200) << c.what;
  }
  // The session file was not touched by the refused story.
  EXPECT_EQ(read_file(backend.folders().sessions_dir / "ride.json"), R"({"id": "ride", "results": []})");
}

// The most memory the process has held (VmHWM), in bytes.
size_t peak_resident_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// How many of the process's open files are one of `paths`.
size_t files_open_of(int pid, const std::vector<std::filesystem::path>& paths) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && std::find(paths.begin(), paths.end(), target) != paths.end()) ++n;
  }
  return n;
}

std::string post_head(const std::string& path, size_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST(Reliability, HugeListsAreRefusedInBoundedMemoryWhileHealthAnswers) {
  BackendProcess backend;
  const int pid = backend.pid();
  const size_t peak_before = peak_resident_bytes(pid);
  ASSERT_GT(peak_before, 0u);

  // Every worker held: renders of stored sessions whose files are pipes
  // that give nothing until the test lets go of them.
  constexpr int kWorkers = 4;  // the service's worker pool
  std::filesystem::create_directories(backend.folders().sessions_dir);
  std::vector<std::filesystem::path> pipes;
  std::vector<int> pipe_ends;
  std::vector<std::unique_ptr<testing::RawConnection>> renders;
  for (int i = 0; i < kWorkers; ++i) {
    pipes.push_back(backend.folders().sessions_dir / ("held-" + std::to_string(i) + ".json"));
    ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
    pipe_ends.push_back(::open(pipes.back().c_str(), O_RDWR | O_NONBLOCK));  // never blocks the reader's open
    const std::string body = write_json(
        Json{{"moments", {{{"video_path", "/nowhere/a.mp4"}, {"timecode", "0:00"}, {"end_timecode", "0:01"}}}},
             {"session_id", "held-" + std::to_string(i)}},
        JsonStyle::kCompactAscii);
    renders.push_back(std::make_unique<testing::RawConnection>(backend.port()));
    renders.back()->send(post_head("/api/render", body.size()) + body);
  }
  for (int i = 0; i < 3000 && files_open_of(pid, pipes) < kWorkers; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(files_open_of(pid, pipes), static_cast<size_t>(kWorkers)) << "the workers never read the session files";

  // Four 60 MB lists on their way in, half sent.
  std::string list = "{\"entries\": [0";
  list.reserve(60u << 20);
  while (list.size() < (60u << 20) - 4) list += ",0";
  list += "]}";
  std::vector<std::unique_ptr<testing::RawConnection>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::make_unique<testing::RawConnection>(backend.port()));
    uploads.back()->send(post_head("/api/fcpxml", list.size()) + list.substr(0, list.size() / 2));
  }

  // Health answers with every worker busy and the bodies in flight.
  const auto health = backend.get("/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(parse_json(health.body), parse_json(R"({"status": "ok"})"));

  for (const int end : pipe_ends) ::close(end);  // the held reads end: no session stored by that name
  for (auto& r : renders) EXPECT_EQ(r->answer().status, 404);
  for (auto& u : uploads) u->send(std::string_view(list).substr(list.size() / 2));
  for (auto& u : uploads) {
    const auto res = u->answer();
    ASSERT_EQ(res.status, 413) << res.body.substr(0, 200);
    EXPECT_EQ(parse_json(res.body)["detail"],
              "The request is too large to read: it holds a list of more than 100,000 items.");
  }
  // The bodies themselves, and little more: building the lists would have
  // taken gigabytes.
  const size_t bodies = 4 * list.size();
  const size_t peak = peak_resident_bytes(pid);
  std::printf("  peak resident: %zu MB before, %zu MB after %zu MB of bodies\n", peak_before >> 20, peak >> 20, bodies >> 20);
  EXPECT_LT(peak, peak_before + bodies + (512u << 20));
  EXPECT_EQ(backend.get("/api/health").status, 200);
}

class ReliabilityWithAi : public ::testing::Test {
 protected:
  // The first call is made here, so that the shared media are ready before a test starts its own
  // timing.
  static void SetUpTestSuite() { media_fixtures(); }
  // The AI double is run as a process of its own, with the same helper type as the backend. Tests
  // script its replies before they start the backend.
  ReliabilityWithAi() : ai(testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"})) {}

  BackendProcess start_backend() { return testing::backend_with_ai_double(ai); }

  // Starts an analysis and returns its events in order once the stream ends, or after at most 120
  // s. The caller must check that the list is not empty before looking at the last one.
  std::vector<testing::SseEvent> run_job(const BackendProcess& backend, const Json& body) {
    const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    const std::string job = parse_json(res.body)["job_id"].get<std::string>();
    return testing::follow_event_stream(backend.port(), "/api/progress/" + job, nullptr, 120s).events;
  }

  // The backend is a local variable in the tests, so it is stopped before these members are
  // destroyed and does not lose the double or its clips while still running.
  BackendProcess ai;
  testing::TempDir work;
};

// The model's answer is itself JSON carried as text, so the reply is written to a string first and
// then wrapped.
Json reply_with(const Json& highlights, const Json& speech) {
  Json reply{{"highlights", highlights}, {"speech", speech}, {"dead_zones", Json::array()}};
  return Json{{"text", write_json(reply, JsonStyle::kCompactAscii)}};
}

TEST_F(ReliabilityWithAi, BadlyTypedRecordsAndARepeatedClipStillEndInAStoredSession) {
  const auto clip = work / "GX010001.MP4";
  testing::copy_with_mtime(media_fixtures().no_audio, clip, 1000);
  // Only the last record has the expected types. The others put numbers, nulls, lists and objects
  // where text or a number belongs, so one bad field cannot hide behind another.
  const Json highlights = parse_json(R"([
      {"timecode": 5, "end_timecode": null, "excitement": 7, "description": ["not", "text"]},
      {"timecode": null, "category": 3, "excitement": {"x": 1}},
      {"timecode": {"m": 1}, "end_timecode": [1], "excitement": "9", "audio_cue": "yes"},
      {"timecode": "0:00", "end_timecode": "0:01", "excitement": 6, "description": "fine"}])");
  const Json speech = parse_json(R"([{"timecode": null, "end_timecode": 2, "kind": 5},
                                     {"timecode": "0:00", "end_timecode": "0:01", "description": 7}])");
  // One reply is enough, because the three paths below must be treated as one clip.
  testing::script(ai, Json{{"replies", Json::array({reply_with(highlights, speech)})}});
  auto backend = start_backend();
  // The clip is named twice in the same way and once through a "." folder, so dropping repeats has
  // to compare the places and not just the text.
  const auto events = run_job(backend, Json{{"paths", {clip.string(), clip.string(), (work / "." / "GX010001.MP4").string()}},
                                            {"session_id", "typed"}});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().data;
  EXPECT_EQ(parse_json(events.back().data)["total_clips"], 1);  // the same clip, once
  const Json doc = parse_json(read_file(backend.folders().sessions_dir / "typed.json"));
  ASSERT_EQ(doc["results"].size(), 1u);
  // All four records are kept: a field of the wrong type does not cost the user the highlight.
  EXPECT_EQ(doc["results"][0]["highlights"].size(), 4u);
  EXPECT_EQ(backend.get("/api/health").status, 200);
}

TEST_F(ReliabilityWithAi, ASessionThatCannotBeStoredEndsInAnErrorNotDone) {
  const auto clip = work / "GX010001.MP4";
  testing::copy_with_mtime(media_fixtures().no_audio, clip, 1000);
  // The AI answers with valid, empty lists, so the analysis itself has no reason to fail and the
  // error can be put down to saving.
  testing::script(ai, Json{{"replies", Json::array({reply_with(Json::array(), Json::array())})}});
  auto backend = start_backend();
  // The sessions folder is replaced by a file: no session can be written.
  const auto sessions = backend.folders().sessions_dir;
  // This comes after the backend has started, so the folder is lost during the run. A plain file
  // in its place makes every write below it fail, whatever rights the test runs with.
  std::filesystem::remove_all(sessions);
  write_file_atomically(sessions, "not a folder");
  const auto events = run_job(backend, Json{{"paths", {clip.string()}}, {"session_id", "lost"}});
  ASSERT_FALSE(events.empty());
  // The whole stream is searched, since a "done" sent before the error would already have told the
  // interface that the session was stored.
  for (const auto& e : events) EXPECT_NE(e.name, "done");
  EXPECT_EQ(events.back().name, "error");
  const Json error = parse_json(events.back().data);
  EXPECT_NE(error["message"].get<std::string>().find("Could not save the session"), std::string::npos) << error;
  EXPECT_EQ(error["countable"], true);
}

TEST_F(ReliabilityWithAi, AStopSignalMidJobEndsTheServicePromptlyAndCleanly) {
  const auto clip = work / "GX010001.MP4";
  testing::copy_with_mtime(media_fixtures().no_audio, clip, 1000);
  const auto long_clip = make_clip(work / "long.mp4", 40);
  // The AI service takes a minute to process: the job waits on it.
  testing::script(ai, Json{{"processing_ms", 60000}});
  auto backend = testing::backend_with_ai_double(ai);
  const auto res = backend.send("POST", "/api/analyze", write_json(Json{{"paths", {clip.string()}}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200);
  // And a preview is being cut: its FFmpeg is held stopped, so that it is
  // still at work when the signal comes however quick this computer is.
  auto preview = std::async(std::launch::async, [&] {
    try {
      return backend.get("/api/preview?video_path=" + testing::query_escape(long_clip.string()) + "&start=0:00&end=0:40").status;
    } catch (const std::exception&) {
      return 0L;
    }
  });
  const auto held = testing::hold_ffmpeg_mentioning(long_clip.string(), 1, [&] { return preview.wait_for(0s) == std::future_status::ready; });
  ASSERT_EQ(held.pids().size(), 1u) << "the preview's FFmpeg was never seen";
  // The job is in its processing wait once the double has been asked about its file.
  const auto asked_about_file = [&] {
    for (const auto& r : testing::received(ai)) {
      const std::string path = r.value("path", std::string());
      if (r.value("method", std::string()) == "GET" && path.find("/files/") != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 1500 && !asked_about_file(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(asked_about_file());
  ASSERT_EQ(testing::process_state(held.pids()[0]), 'T');  // the preview is still being cut

  const auto signalled = Clock::now();
  backend.signal(SIGTERM);
  const auto status = backend.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(Clock::now() - signalled, 20s);  // not the minute the AI service or the preview would take
  EXPECT_NE(preview.get(), 200L);
  EXPECT_TRUE(ffmpeg_processes_mentioning(backend.home().string()).empty());
  EXPECT_TRUE(ffmpeg_processes_mentioning(long_clip.string()).empty());
  EXPECT_TRUE(temporary_files_under(backend.home()).empty());
  EXPECT_NE(backend.log_text().find("shutting down"), std::string::npos);
}

// User and system CPU seconds a process has used.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program's name in brackets and may hold spaces or brackets itself, so
  // the text is split after the last closing bracket. Adding 2 skips that bracket and the space,
  // which leaves field 3 first. The process must still exist: with an empty text, substr throws.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3 to 13
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  // The times are counted in clock ticks. At 100 ticks a second, 120 user and 30 system ticks give
  // 1.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(Reliability, OutOfDescriptorsTheServiceWaitsInsteadOfSpinning) {
  // The port is chosen here because the arguments are written out by hand below and the test opens
  // its own sockets to the same port.
  const int port = testing::free_port();
  BackendProcess::Options o;
  // prlimit sets the limit of 48 open files and then becomes the backend through exec, so
  // backend.pid() is the service itself and its CPU time is the one measured.
  o.binary = "/usr/bin/prlimit";
  o.args = std::vector<std::string>{"--nofile=48:48", testing::backend_binary().string(), "--port", std::to_string(port)};
  BackendProcess backend(o);
  std::vector<int> held;
  // 80 connections are more than the 48 descriptors allow. The later ones still connect, because
  // the system completes them in the listening queue before the service accepts them.
  for (int i = 0; i < 80; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    held.push_back(fd);
  }
  // Gives the service time to run into the limit, so that the second measured next contains only
  // its waiting.
  std::this_thread::sleep_for(500ms);
  const double before = cpu_seconds(backend.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_seconds(backend.pid()) - before, 0.3);  // a spinning accept loop burns the whole second
  // The connections are held open until now to keep the pressure on. Once they close, descriptors
  // become free and the service must answer again without a restart.
  for (const int fd : held) ::close(fd);
  EXPECT_TRUE(backend.wait_healthy(10s));
  EXPECT_NE(backend.log_text().find("Out of file descriptors"), std::string::npos);
}

// Whatever killed runs left goes at the next start, however young, found
// through the session index: temporary files in our folders and in the
// sessions' exports and reels, render job folders, and track files an
// earlier version copied into the shared temporary folder. What a live
// process (zelko-ride beside the service; this test here) holds stays.
TEST(Reliability, LeftoversOfKilledRunsGoAtStartUnlessALiveProcessHoldsThem) {
  testing::TempDir home;
  const Folders folders =
      Folders::under(home / ".local/share/Zelko", home / "Videos/Zelko", home / ".cache/Zelko");
  const auto moab = folders.movies_root / "Moab";
  const std::filesystem::path stale[] = {folders.sessions_dir / ".ride.json.1a2b3c4d.tmp",
                                         folders.app_support_root / ".session-index.json.2b2b3c4d.tmp",
                                         folders.proxy_dir / ".clip_0123abcd_proxy360p_1fps.3c2b3c4d.part.mp4",
                                         folders.thumb_dir / ".clip_0123abcd_0-05.4c2b3c4d.part.jpg",
                                         folders.music_dir / ".local-1a2b3c4d.5c2b3c4d.part.mp3",
                                         // in the session's own folder: an export, a timeline, a reel and its base
                                         moab / "exports" / ".Moab.5e2b3c4d.part.mp4",
                                         moab / "exports" / ".Moab.fcpxml.5f2b3c4d.tmp",
                                         moab / "reels" / ".zelko_9x16.mp4.602b3c4d.tmp",
                                         moab / "reels" / ".base" / ".zelko_9x16.6f2b3c4d.part.mp4",
                                         home / "tmp" / "zelko_gpmf_extract.1a2b3c4d.bin",
                                         home / "tmp" / "zelko_gpmf_full_extract.9f8e7d6c.bin",
                                         // a clip's sound handed to the speech helper
                                         folders.scratch_dir / "zelko-speech.1a2b3c4d.pcm"};
  for (const auto& p : stale) {
    std::filesystem::create_directories(p.parent_path());
    write_file_atomically(p, "half");
  }
  write_file_atomically(folders.session_index_file, R"({"moab": "Moab"})");
  // Not a session's folder (nothing in the index names it), not ours.
  const std::filesystem::path kept[] = {folders.movies_root / "Elsewhere" / "exports" / ".x.7a2b3c4d.part.mp4",
                                        home / "tmp" / "zelko_gpmf_extract.notmine.bin", moab / "exports" / "Moab.mp4"};
  for (const auto& p : kept) {
    std::filesystem::create_directories(p.parent_path());
    write_file_atomically(p, "keep");
  }
  // Render folders of killed jobs, of an older program (no lock file), and
  // one a live render holds; a writer still at an export.
  for (const char* job : {"1a2b3c4d", "2b3c4d5e"}) {
    const HeldFolder killed(folders.render_dir / job);
    write_file_atomically(folders.render_dir / job / "seg_0000.mp4", std::string(100000, 's'));
  }
  std::filesystem::create_directories(folders.render_dir / "3c4d5e6f" / "telemetry_0000");
  const HeldFolder live(folders.render_dir / "4d5e6f7a");
  write_file_atomically(live.path() / "seg_0000.mp4", "being rendered");
  const HeldFile writing(moab / "exports" / ".Ride.8b2b3c4d.part.mp4", 0644);
  const HeldFile hearing(folders.scratch_dir / "zelko-speech.2b2b3c4d.pcm", 0600);

  BackendProcess::Options o;
  o.home = home.path();
  BackendProcess backend(o);
  for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  for (const char* job : {"1a2b3c4d", "2b3c4d5e", "3c4d5e6f"}) EXPECT_FALSE(std::filesystem::exists(folders.render_dir / job)) << job;
  EXPECT_EQ(read_file(live.path() / "seg_0000.mp4"), "being rendered");
  EXPECT_TRUE(std::filesystem::exists(writing.path()));
  EXPECT_TRUE(std::filesystem::exists(hearing.path()));
  EXPECT_NE(backend.log_text().find("Removed 3 render folders left by an earlier run"), std::string::npos) << backend.log_text();
}

// kill -9 of the service mid-render: its job folder is left behind, and
// the next start removes it before any new render.
TEST(Reliability, ARenderFolderOfAKilledServiceGoesAtItsNextStart) {
  const auto clip = long_720p_clip();
  testing::TempDir home;
  BackendProcess::Options o;
  o.home = home.path();
  std::optional<BackendProcess> backend(std::in_place, o);
  const Folders folders = backend->folders();
  write_file_atomically(folders.sessions_dir / "moab.json", R"({"id": "moab", "label": "Moab"})");
  const auto res = backend->send("POST", "/api/render",
                                 write_json(Json{{"moments", {Json{{"video_path", clip.string()}, {"timecode", "0:00"},
                                                                  {"end_timecode", "0:29"}}}},
                                                 {"resolution", "1080p"}, {"quality", "high"}, {"session_id", "moab"}},
                                            JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string job = parse_json(res.body)["job_id"].get<std::string>();
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    running = !ffmpeg_processes_mentioning((folders.render_dir / job).string()).empty();
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(running) << "no FFmpeg child was seen";
  backend->signal(SIGKILL);
  ASSERT_TRUE(backend->wait_exit(std::chrono::seconds(10)).has_value());
  backend.reset();
  bool gone = false;  // its FFmpeg children end with it
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ffmpeg_processes_mentioning((folders.render_dir / job).string()).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(gone);
  ASSERT_TRUE(std::filesystem::is_directory(folders.render_dir / job));  // what the kill left

  backend.emplace(o);
  EXPECT_FALSE(std::filesystem::exists(folders.render_dir / job));
  EXPECT_TRUE(std::filesystem::is_empty(folders.render_dir));
  EXPECT_EQ(temporary_files_under(folders.movies_root), std::vector<std::string>{});
}

TEST(Reliability, ChildrenDieWithAKilledService) {
  const auto clip = long_720p_clip();
  BackendProcess backend;
  const auto res = backend.send("POST", "/api/render",
                                write_json(Json{{"moments", {Json{{"video_path", clip.string()}, {"timecode", "0:00"},
                                                                 {"end_timecode", "0:29"}}}},
                                                {"resolution", "1080p"}, {"quality", "high"}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string marker = backend.folders().render_dir.string();
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    running = !ffmpeg_processes_mentioning(marker).empty();
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(running) << "no FFmpeg child was seen";
  backend.signal(SIGKILL);
  EXPECT_TRUE(backend.wait_exit(std::chrono::seconds(10)).has_value());
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ffmpeg_processes_mentioning(marker).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "an FFmpeg child outlived the service";
}

}  // namespace
}  // namespace zelko
