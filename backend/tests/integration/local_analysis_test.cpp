// The analysis job with the local analyzer, through the real backend with
// no AI service at all: events, the stored session, stills and milestones.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <optional>
#include <regex>
#include <functional>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <algorithm>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/subprocess.hpp"
#include "core/timecode.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/fcpxml_check.hpp"
#include "support/local_clips.hpp"
#include "support/made_once.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

// Both ends count: a highlight from 0:12 to 0:15 covers 12.0 and 15.0 alike. Timecodes are turned
// into seconds first, so the comparison is one of numbers and not of text.
bool covers(const Json& h, double t) {
  return timecode_to_seconds(h["timecode"].get<std::string>()) <= t &&
         timecode_to_seconds(h["end_timecode"].get<std::string>()) >= t;
}

TEST(LocalAnalysisJob, AnalysesWithoutAnyAiServiceAndStoresTheSession) {
  const auto& clips = testing::local_clips();
  testing::TempDir work;
  const auto card = work / "ride";
  // The GoPro clip's camera sure it was in snow (as filmed, it never is).
  std::string snow = read_file(testing::media_fixtures().gopro);
  ASSERT_GT(testing::rewrite_scene_samples(snow, [](int) { return "SNOW"; }), 0);
  write_file_atomically(work / "snow.mp4", snow);
  testing::copy_with_mtime(work / "snow.mp4", card / "GX010001.MP4", 1000);
  testing::copy_with_mtime(clips.burst, card / "burst.mp4", 2000);
  testing::copy_with_mtime(clips.dead, card / "dead.mp4", 3000);
  // No key, no relay: the AI path would refuse to start.
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  testing::BackendProcess backend(options);
  const Json body{{"paths", {(card / "GX010001.MP4").string(), (card / "burst.mp4").string(), (card / "dead.mp4").string()}},
                  {"analyzer", "local"},
                  {"session_id", "local-ride"}};
  const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string job = parse_json(res.body)["job_id"].get<std::string>();
  const auto events =
      testing::follow_event_stream(backend.port(), "/api/progress/" + job, nullptr, std::chrono::seconds(180)).events;
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;

  std::vector<Json> results;
  bool analyzing = false, transcoded = false, thumbnails = false, telemetry = false;
  for (const auto& e : events) {
    const Json p = parse_json(e.data);
    if (e.name == "result") results.push_back(p);
    analyzing = analyzing || (e.name == "analysis" && p["phase"] == "analyzing");
    transcoded = transcoded || (e.name == "transcode" && p["percent"] == 100);
    thumbnails = thumbnails || e.name == "thumbnail";
    telemetry = telemetry || (e.name == "telemetry_update" && p["clip"] == "GX010001.MP4");
    EXPECT_NE(e.name, "error") << e.data;
  }
  EXPECT_TRUE(analyzing && transcoded && thumbnails && telemetry);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_FALSE(r.contains("error")) << r.dump();
  const Json done = parse_json(events.back().data);
  EXPECT_EQ(done["total_tokens"], 0);
  EXPECT_EQ(done["cost"], 0);

  const auto file = backend.folders().sessions_dir / "local-ride.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  const Json session = parse_json(read_file(file));
  EXPECT_EQ(session["analyzer"], "local");
  const Json& gopro = session["results"][0];
  const Json& burst = session["results"][1];
  const Json& dead = session["results"][2];
  // Milestones from the GoPro clip's GPS, beside its own top-speed moment.
  bool milestone = false, top_speed = false;
  for (const auto& h : gopro["highlights"]) {
    milestone = milestone || h.value("source", "") == "telemetry" || h.contains("telemetry");
    top_speed = top_speed || h["description"].get<std::string>().find("Top speed") != std::string::npos;
  }
  EXPECT_TRUE(milestone && top_speed) << gopro["highlights"].dump(2);
  EXPECT_TRUE(std::any_of(burst["highlights"].begin(), burst["highlights"].end(),
                          [](const Json& h) { return covers(h, 12.0) && h.contains("thumbnail"); }))
      << burst["highlights"].dump(2);
  // Every highlight knows its peak: the burst's at its loudest instant (the
  // GoPro walk's speed is level, so its moments peak in their middle).
  for (const Json* r : {&gopro, &burst}) {
    for (const auto& h : (*r)["highlights"]) EXPECT_TRUE(h["peak"].is_number() && h["peak_from"].is_string()) << h.dump();
  }
  EXPECT_TRUE(std::any_of(burst["highlights"].begin(), burst["highlights"].end(), [](const Json& h) {
    return h["peak_from"] == "loudest" && h["peak"].get<double>() >= 12.0 && h["peak"].get<double>() <= 12.6;
  })) << burst["highlights"].dump(2);

  // The camera's scenes are kept with each clip; clips without GPMF have none.
  EXPECT_EQ(gopro["scenes"], Json::array({"snow"}));
  EXPECT_EQ(burst["scenes"], Json::array());
  EXPECT_NE(gopro["highlights"].dump().find("Riding through snow"), std::string::npos) << gopro["highlights"].dump(2);

  ASSERT_EQ(dead["dead_zones"].size(), 2u);
  // Filler ranges leave the dead zones out.
  for (const auto& f : dead["filler_ranges"]) {
    const double a = timecode_to_seconds(f["start"].get<std::string>());
    const double b = timecode_to_seconds(f["end"].get<std::string>());
    EXPECT_TRUE(b <= 5 || a >= 10) << f.dump();
  }
}

// Puts a corrupt file and a good one in the same request. The job must still be accepted and end
// in "done", with the bad file left out of the count instead of ending the job for both.
TEST(LocalAnalysisJob, UnreadableClipsFailAloneAndTheSessionIsStillStored) {
  testing::TempDir work;
  const auto& f = testing::media_fixtures();
  // The corrupt file comes first by name, by time and in the request, so the good one has to be
  // reached after the bad one was met.
  testing::copy_with_mtime(f.corrupt, work / "a.mp4", 1000);
  testing::copy_with_mtime(f.hd_with_audio, work / "b.mp4", 2000);
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}};
  testing::BackendProcess backend(options);
  const Json body{{"paths", {(work / "a.mp4").string(), (work / "b.mp4").string()}}, {"analyzer", "local"}};
  const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto events = testing::follow_event_stream(backend.port(), "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(120)).events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  const Json done = parse_json(events.back().data);
  EXPECT_EQ(done["total_clips"], 1);  // the unreadable file never became a clip
}

TEST(RideProgram, AFolderBecomesASessionAVideoAndATimelineWithoutKeys) {
  testing::TempDir home;
  testing::TempDir ride;
  testing::copy_with_mtime(testing::local_clips().burst, ride / "burst.mp4", 1000);
  testing::copy_with_mtime(testing::media_fixtures().gopro, ride / "GX010001.MP4", 2000);
  RunOptions o;
  o.env_overrides = {{"HOME", home.path().string()}, {"GEMINI_API_KEY", ""}, {"XDG_DATA_HOME", ""}, {"XDG_VIDEOS_DIR", ""},
                     {"ZELKO_X264_PRESET", "ultrafast"}};
  o.timeout = std::chrono::minutes(5);
  // On a terminal, as a rider runs it (script gives it one).
  const std::string command = std::string("'") + ZELKO_RIDE_BINARY + "' '" + ride.path().string() + "' --name Moab";
  const RunResult r = run_process({"script", "-q", "-e", "-c", command, "/dev/null"}, o);
  ASSERT_TRUE(r.ok()) << r.out << r.err;

  const auto sessions = home / ".local" / "share" / "Zelko" / "sessions";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(sessions)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const Json session = parse_json(read_file(files[0]));
  EXPECT_EQ(session["label"], "Moab");
  EXPECT_EQ(session["analyzer"], "local");
  ASSERT_TRUE(session["story"].is_object());
  EXPECT_FALSE(session["story"]["beats"].empty());

  const auto exports = home / "Videos" / "Zelko" / "Moab" / "exports";
  const auto video = exports / "Moab.mp4";
  ASSERT_TRUE(std::filesystem::exists(video)) << r.out;
  const RunResult probe = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=nw=1:nk=1", video.string()});
  ASSERT_TRUE(probe.ok());
  EXPECT_GT(std::stod(probe.out), 8.0);  // cards and at least one moment
  const std::string timeline = read_file(exports / "Moab.fcpxml");
  EXPECT_NE(timeline.find("<fcpxml version=\"1.13\">"), std::string::npos);
  EXPECT_NE(timeline.find("<marker "), std::string::npos);
  // Named for the ride, as its session is.
  EXPECT_EQ(testing::fcpxml_attributes(timeline, "event", "name"), std::vector<std::string>{"Moab"});
  EXPECT_EQ(testing::fcpxml_dtd_problems(timeline), "");
  EXPECT_NE(r.out.find("Highlight video: " + video.string()), std::string::npos) << r.out;

  // A fresh home gets its folders: every clip's proxy and stills were made.
  const auto cache = home / "Videos" / "Zelko" / ".cache";
  const auto count = [](const std::filesystem::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  EXPECT_GE(count(cache / "proxies"), 1u) << r.out;  // the GoPro clip's; a clip as small as a proxy is its own
  EXPECT_GE(count(cache / "thumbnails"), 2u) << r.out;
  EXPECT_EQ(r.out.find("No such file or directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("proxy ready: burst.mp4"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("proxy ready: GX010001.MP4"), r.out.rfind("proxy ready: GX010001.MP4")) << "said once: " << r.out;

  // Plurals read as English; the progress of each phase only moves forward
  // and a phase once over is not shown again; the last words say where
  // the video and the timeline are.
  EXPECT_EQ(r.out.find("1 moments"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("1 beats"), std::string::npos) << r.out;
  std::vector<std::string> phases;
  std::map<std::string, int> best;
  std::string last_line;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find_first_of("\r\n", at);
    if (end == std::string::npos) end = r.out.size();
    std::string piece = r.out.substr(at, end - at);
    at = end + 1;
    if (piece.rfind("\033[K", 0) == 0) piece.erase(0, 3);
    if (piece.empty()) continue;
    const size_t percent = piece.find("% \u00b7 ");
    if (percent == std::string::npos || percent < 4) {
      last_line = piece;
      continue;
    }
    const std::string phase = piece.substr(0, percent - 4);
    const int value = std::stoi(piece.substr(percent - 3, 3));
    if (phases.empty() || phases.back() != phase) {
      EXPECT_EQ(std::find(phases.begin(), phases.end(), phase), phases.end()) << phase << " shown again:\n" << r.out;
      phases.push_back(phase);
    }
    EXPECT_GE(value, best[phase]) << phase << " went backwards:\n" << r.out;
    best[phase] = std::max(best[phase], value);
  }
  EXPECT_NE(std::find(phases.begin(), phases.end(), "Rendering"), phases.end()) << r.out;
  EXPECT_EQ(last_line, "Done: the video is " + video.string() + "; the timeline is " + (exports / "Moab.fcpxml").string() + ".")
      << r.out;

  // To a pipe: the same lines, no redrawn progress, and the same last words.
  testing::TempDir piped_home;
  RunOptions piped = o;
  piped.env_overrides["HOME"] = piped_home.path().string();
  // (The older name of the editor's choice still works.)
  const RunResult p =
      run_process({ZELKO_RIDE_BINARY, ride.path().string(), "--name", "Piped", "--no-video", "--fcpxml-target", "resolve"}, piped);
  ASSERT_TRUE(p.ok()) << p.out << p.err;
  EXPECT_EQ(p.out.find('\r'), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("Analysing 2 clips on this computer..."), std::string::npos) << p.out;
  const auto piped_timeline = piped_home / "Videos" / "Zelko" / "Piped" / "exports" / "Piped.fcpxml";
  EXPECT_TRUE(p.out.ends_with("Done: no video was asked for; the timeline is " + piped_timeline.string() + ".\n")) << p.out;
  EXPECT_NE(read_file(piped_timeline).find("<fcpxml version=\"1.10\">"), std::string::npos) << "a timeline for Resolve";

  const RunResult empty = run_process({ZELKO_RIDE_BINARY, home.path().string()}, o);
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.out.find("No video files found in"), std::string::npos) << empty.out;
}

// The session names a program of ours would give in the coming minutes.
std::vector<std::string> session_ids_from_now(int seconds) {
  std::vector<std::string> ids;
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Begins two seconds before now and ends one second short of the number given, so 300 yields 302
  // names. The early start leaves room around the moment the clock was read.
  for (int s = -2; s < seconds; ++s) {
    const std::time_t t = now + s;
    std::tm local{};
    // The names are in local time, not UTC. The _r form fills our own struct, where plain
    // localtime would hand out a buffer shared by the whole process.
    localtime_r(&t, &local);
    char buf[32];
    // Gives names such as 20260601-100000. Those are 15 characters and a closing zero, well within
    // the 32 of the buffer.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    ids.emplace_back(buf);
  }
  return ids;
}

// Sessions must not overwrite each other in two situations: three jobs of one backend that asked
// for the same id, then two separate processes that pick their own names while the likely ones are
// taken. Both halves use the same sessions folder.
TEST(SessionNames, AnalysesFinishingTogetherEachKeepTheirOwnSession) {
  testing::TempDir work;
  testing::copy_with_mtime(testing::media_fixtures().hd_with_audio, work / "ride" / "clip.mp4", 1000);
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"ZELKO_X264_PRESET", "ultrafast"}};
  testing::BackendProcess backend(options);

  // Three analyses of one clip asked for one session name at once.
  std::vector<std::string> jobs;
  // All three jobs are posted before any of them is followed, so they can overlap. Clip and
  // requested id are the same each time; only the label tells afterwards whose session is whose.
  for (const char* label : {"First", "Second", "Third"}) {
    const Json body{{"paths", {(work / "ride" / "clip.mp4").string()}}, {"analyzer", "local"},
                    {"session_id", "ride"}, {"session_name", label}};
    const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
    ASSERT_EQ(res.status, 200) << res.body;
    jobs.push_back(parse_json(res.body)["job_id"].get<std::string>());
  }
  std::map<std::string, std::string> label_of_id;
  // The streams are followed one after another while the jobs run side by side. A later job may
  // have ended before its stream is opened, so the "done" event must still reach a follower who
  // comes late.
  for (const auto& job : jobs) {
    const auto events =
        testing::follow_event_stream(backend.port(), "/api/progress/" + job, nullptr, std::chrono::seconds(120)).events;
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << events.back().data;
    // The id is taken from the event and not from the request, because a job that found "ride" in
    // use was given another one.
    const std::string id = parse_json(events.back().data)["session_id"].get<std::string>();
    const auto session = parse_json(read_file(backend.folders().sessions_dir / (id + ".json")));
    EXPECT_EQ(session["id"], id);
    // Two jobs that were told the same id would fall together into one entry here, and the count
    // of three below would fail.
    label_of_id[id] = session["label"].get<std::string>();
  }
  ASSERT_EQ(label_of_id.size(), 3u);
  // The first name is kept as asked and the next ones count from 2. Which label got which id is
  // left open, since the jobs may finish in any order.
  EXPECT_TRUE(label_of_id.count("ride") && label_of_id.count("ride-2") && label_of_id.count("ride-3"));
  std::set<std::string> labels;
  for (const auto& [id, label] : label_of_id) labels.insert(label);
  EXPECT_EQ(labels, (std::set<std::string>{"First", "Second", "Third"}));

  // The terminal program and the service saving while every name of the
  // coming minutes is taken: both take a free name beside one, and nothing
  // already there is replaced.
  const auto sessions = backend.folders().sessions_dir;
  const auto taken = session_ids_from_now(300);
  // Takes the names before either program starts. The label "kept" is the mark by which a replaced
  // file would be noticed, since a real session would carry a label of its own.
  for (const auto& id : taken) write_file_atomically(sessions / (id + ".json"), Json{{"id", id}, {"label", "kept"}}.dump());
  RunOptions o;
  // HOME is the backend's own home, so that the terminal program stores into the very folder the
  // service uses. With a home of its own the two could never meet on a name.
  o.env_overrides = {{"HOME", backend.home().string()}, {"GEMINI_API_KEY", ""}, {"XDG_DATA_HOME", ""},
                     {"XDG_VIDEOS_DIR", ""}, {"ZELKO_X264_PRESET", "ultrafast"}, {"ZELKO_DRAFT_DIVISOR", "4"}};
  o.timeout = std::chrono::minutes(5);
  RunResult ride;
  // run_process returns only when the program has ended. It runs on its own thread so that the
  // service's analysis, started just below, goes on at the same time.
  std::thread terminal([&] { ride = run_process({ZELKO_RIDE_BINARY, (work / "ride").string(), "--name", "Terminal"}, o); });
  // No session_id is sent this time, which leaves the naming to the service.
  const auto res = backend.send("POST", "/api/analyze",
                                write_json(Json{{"paths", {(work / "ride" / "clip.mp4").string()}}, {"analyzer", "local"},
                                                {"session_name", "Window"}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto events = testing::follow_event_stream(backend.port(), "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(120)).events;
  // The thread writes into ride, so that may be read only after the join.
  terminal.join();
  ASSERT_TRUE(ride.ok()) << ride.out << ride.err;
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(sessions)) {
    // Stills that came late are being written into some sessions: their
    // work files come and go.
    const std::string name = e.path().filename().string();
    if (name.front() == '.' || e.path().extension() != ".json") continue;
    const Json doc = parse_json(read_file(e.path()));
    // The prepared files are passed over, and what remains are the labels of real sessions. A
    // session lost to another would leave its label out of the set compared below.
    if (doc["label"] != "kept") found.insert(doc["label"].get<std::string>());
  }
  EXPECT_EQ(found, (std::set<std::string>{"First", "Second", "Third", "Terminal", "Window"}));
  // The other half of the proof: the set above shows that no new session was lost, this shows that
  // none of the 302 prepared files was written over.
  for (const auto& id : taken) EXPECT_EQ(parse_json(read_file(sessions / (id + ".json")))["label"], "kept") << id;
}

// zelko-ride storing its session and giving it a folder while the service
// gives folders to sessions of the same name, before, during and after, and
// a second service starts (and reconciles the index) meanwhile: every
// session keeps its own folder in the one index, only the entry whose
// folder the rider deleted is pruned, and the service lists the ride's
// exports from the ride's folder.
TEST(SessionFolders, TheRideProgramAndTheServiceKeepEachOthersEntries) {
  testing::TempDir work;
  testing::copy_with_mtime(testing::media_fixtures().hd_with_audio, work / "ride" / "clip.mp4", 1000);
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}};
  testing::BackendProcess backend(options);
  const Folders folders = backend.folders();
  std::filesystem::create_directories(folders.sessions_dir);
  write_file_atomically(folders.session_index_file, R"({"deleted": "Gone Folder"})");

  std::map<std::string, std::string> given;  // the service's sessions and their folders
  const auto give_folder = [&] {
    const std::string id = "window-" + std::to_string(given.size());
    write_session(folders.sessions_dir, id, Json{{"id", id}, {"label", "Moab"}});
    const auto res = backend.get("/api/sessions/" + id + "/exports");
    ASSERT_EQ(res.status, 200) << res.body;
    given[id] = std::filesystem::path(parse_json(res.body)["folder"].get<std::string>()).parent_path().filename().string();
  };

  // The ride says its story right before it takes its folder.
  std::mutex mu;
  std::condition_variable changed;
  std::string said;
  bool storing = false;
  bool ended = false;
  RunOptions o;
  o.env_overrides = {{"HOME", backend.home().string()}, {"GEMINI_API_KEY", ""}, {"XDG_DATA_HOME", ""},
                     {"XDG_VIDEOS_DIR", ""}, {"ZELKO_X264_PRESET", "ultrafast"}};
  o.timeout = std::chrono::minutes(5);
  o.on_stdout = [&](std::string_view chunk) {
    std::lock_guard lock(mu);
    said.append(chunk);
    if (!storing && said.find("Story: ") != std::string::npos) {
      storing = true;
      changed.notify_all();
    }
  };
  RunResult ride;
  std::thread terminal([&] {
    ride = run_process({ZELKO_RIDE_BINARY, (work / "ride").string(), "--name", "Moab", "--no-video"}, o);
    std::lock_guard lock(mu);
    ended = true;
    changed.notify_all();
  });
  // Folders given all along the ride (up to a bound on a slow machine,
  // then again from its story on).
  for (bool story = false; !story && given.size() < 400;) {
    give_folder();
    std::lock_guard lock(mu);
    story = storing || ended;
  }
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return storing || ended; });
  }
  std::unique_ptr<testing::BackendProcess> second;
  std::string second_failed;
  std::thread starting([&] {
    testing::BackendProcess::Options again = options;
    again.home = backend.home();
    try {
      second = std::make_unique<testing::BackendProcess>(again);
    } catch (const std::exception& e) {
      second_failed = e.what();
    }
  });
  for (bool done = false; !done;) {
    give_folder();
    std::lock_guard lock(mu);
    done = ended;
  }
  for (int i = 0; i < 10; ++i) give_folder();
  starting.join();
  terminal.join();
  EXPECT_EQ(second_failed, "");
  ASSERT_TRUE(ride.ok()) << said << ride.err;
  const auto at = said.find("Session: ");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string ride_id = said.substr(at + 9, said.find(' ', at + 9) - at - 9);

  const Json index = parse_json(read_file(folders.session_index_file));
  EXPECT_FALSE(index.contains("deleted"));
  for (const auto& [id, folder] : given) {
    EXPECT_EQ(index.value(id, ""), folder) << id;
    EXPECT_TRUE(std::filesystem::is_directory(folders.movies_root / folder / "exports")) << id;
  }
  ASSERT_TRUE(index.contains(ride_id)) << index.dump(2);
  const std::string ride_folder = index[ride_id].get<std::string>();
  EXPECT_EQ(index.size(), given.size() + 1);
  std::set<std::string> names;
  for (const auto& folder : index) names.insert(folder.get<std::string>());
  EXPECT_EQ(names.size(), index.size()) << "no two sessions share a folder: " << index.dump(2);

  const auto listed = backend.get("/api/sessions/" + ride_id + "/exports");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json exports = parse_json(listed.body);
  EXPECT_EQ(exports["folder"], (folders.movies_root / ride_folder / "exports").string());
  ASSERT_EQ(exports["exports"].size(), 1u) << listed.body;
  EXPECT_EQ(exports["exports"][0]["name"], "Moab.fcpxml");
  const std::string log = backend.log_text();
  EXPECT_NE(log.find("reconcile_index: pruned session deleted"), std::string::npos) << log;
  EXPECT_EQ(log.find("pruned session"), log.rfind("pruned session")) << log;
}

// Three clips of a ride big enough to need proxies (made once per build tree).
std::vector<std::filesystem::path> three_clips(const std::filesystem::path& into) {
  // The static makes this run once in the process, even when several tests ask for clips. The
  // tests then get copies, so none of them touches the files the others start from.
  static const std::filesystem::path made = testing::made_once("stop-2", [](const std::filesystem::path& dir) {
    for (int i = 1; i <= 3; ++i) {
      // The picture source is the same for the three clips; the tones of 200, 400 and 600 Hz make
      // their sound, and so the files, differ.
      testing::make_long_clip({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                               "sine=frequency=" + std::to_string(200 * i), "-c:v", "libx264", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", "-c:a", "aac"},
                              12, dir / ("GX01000" + std::to_string(i) + ".MP4"));
    }
  });
  std::vector<std::filesystem::path> out;
  for (int i = 1; i <= 3; ++i) {
    const auto name = "GX01000" + std::to_string(i) + ".MP4";
    // Name, file time and place in the list all rise together. The tests below can speak of the
    // first or the second clip without depending on how the backend sorts them.
    testing::copy_with_mtime(made / name, into / name, 1000 * i);
    out.push_back(into / name);
  }
  return out;
}

// Starts from an explicit array because a default Json is null: with no clips the request should
// hold an empty list, not null.
Json paths_of(const std::vector<std::filesystem::path>& clips) {
  Json out = Json::array();
  for (const auto& c : clips) out.push_back(c.string());
  return out;
}

// Runs an analysis; `on_event` may act on the job while it runs.
std::vector<testing::SseEvent> analyse(const testing::BackendProcess& backend, const Json& body,
                                       const std::function<void(const std::string&, const testing::SseEvent&)>& on_event) {
  const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  EXPECT_EQ(res.status, 200) << res.body;
  // googletest's ASSERT macros need a function returning void, so a refused request is noted with
  // EXPECT and answered with no events. Callers check for an empty list before they use back().
  if (res.status != 200) return {};
  const std::string job = parse_json(res.body)["job_id"].get<std::string>();
  // The handler is given the job id along with each event, as a caller cannot know it before the
  // request was answered. A null handler is allowed and is skipped.
  return testing::follow_event_stream(backend.port(), "/api/progress/" + job,
                                      [&](const testing::SseEvent& e) { if (on_event) on_event(job, e); },
                                      std::chrono::seconds(180))
      .events;
}

// The service with no AI access at all: only the local analyzer works.
testing::BackendProcess service_without_ai() {
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}};
  return testing::BackendProcess(options);
}

// A local analysis of the three clips into session `id`, skipped while the
// first clip is analysed (the second's proxy on its way).
std::vector<testing::SseEvent> analyse_the_first_only(const testing::BackendProcess& backend,
                                                      const std::vector<std::filesystem::path>& clips, const std::string& id) {
  bool asked = false;
  auto events = analyse(backend, Json{{"paths", paths_of(clips)}, {"analyzer", "local"}, {"session_id", id}},
                        [&](const std::string& job, const testing::SseEvent& e) {
                          if (!asked && e.name == "analysis" && e.data.find("GX010001") != std::string::npos) {
                            asked = true;
                            EXPECT_EQ(backend.send("POST", "/api/analyze/" + job + "/skip").status, 200);
                          }
                        });
  EXPECT_TRUE(asked);
  return events;
}

TEST(StoppingAnAnalysis, SkipStopsThePendingWorkAndTheSessionSaysWhatIsLeft) {
  testing::TempDir work;
  const auto clips = three_clips(work / "ride");
  auto backend = service_without_ai();
  const auto events = analyse_the_first_only(backend, clips, "skipped");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  EXPECT_EQ(parse_json(events.back().data)["pending_clips"], 2);
  for (const auto& e : events) {
    // Nothing of the third clip was made, and no clip after the first analysed.
    if (e.name == "transcode") {
      EXPECT_EQ(e.data.find("GX010003"), std::string::npos) << e.data;
    }
    if (e.name == "result") {
      EXPECT_NE(e.data.find("GX010001"), std::string::npos) << e.data;
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(backend.folders().proxy_dir, ec)) {
    EXPECT_EQ(entry.path().filename().string().find("GX010003"), std::string::npos) << entry.path();
  }
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "skipped.json"));
  EXPECT_EQ(session["clip_count"], 1);
  EXPECT_EQ(session["clip_total"], 3);
  EXPECT_EQ(session["pending_clips"], Json::array({clips[1].string(), clips[2].string()}));
  const Json listed = parse_json(backend.get("/api/sessions").body)["sessions"][0];
  EXPECT_EQ(listed["clip_count"], 1);
  EXPECT_EQ(listed["clip_total"], 3);
}

TEST(StoppingAnAnalysis, CancelKeepsWhatFinishedAndTheRestIsAnalysedLater) {
  testing::TempDir work;
  const auto clips = three_clips(work / "ride");
  auto backend = service_without_ai();

  // Cancelled before any clip finished: nothing is stored, and it says so.
  bool asked = false;
  std::string cancelled;
  auto events = analyse(backend, Json{{"paths", paths_of(clips)}, {"analyzer", "local"}, {"session_id", "none"}},
                        [&](const std::string& job, const testing::SseEvent& e) {
                          if (!asked && e.name == "transcode") {
                            asked = true;
                            cancelled = job;
                            EXPECT_EQ(backend.send("POST", "/api/analyze/" + job + "/cancel").status, 200);
                          }
                        });
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "error") << events.back().data;
  EXPECT_EQ(parse_json(events.back().data)["category"], "cancelled");
  EXPECT_EQ(parse_json(events.back().data)["code"], "cancelled");
  EXPECT_NE(events.back().data.find("nothing was stored"), std::string::npos) << events.back().data;
  EXPECT_FALSE(std::filesystem::exists(backend.folders().sessions_dir / "none.json"));
  // A second press once it ended is told so.
  for (const char* action : {"cancel", "skip"}) {
    const auto again = backend.send("POST", "/api/analyze/" + cancelled + "/" + action);
    EXPECT_EQ(again.status, 409) << action;
    EXPECT_EQ(parse_json(again.body)["detail"], "This analysis has already finished.") << action;
  }

  // Cancelled during the second clip: the first is kept, the others wait.
  asked = false;
  events = analyse(backend, Json{{"paths", paths_of(clips)}, {"analyzer", "local"}, {"session_id", "half"}},
                   [&](const std::string& job, const testing::SseEvent& e) {
                     if (!asked && e.name == "analysis" && e.data.find("GX010002") != std::string::npos) {
                       asked = true;
                       EXPECT_EQ(backend.send("POST", "/api/analyze/" + job + "/cancel").status, 200);
                     }
                   });
  ASSERT_TRUE(asked);
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const Json done = parse_json(events.back().data);
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["pending_clips"], 2);
  Json session = parse_json(read_file(backend.folders().sessions_dir / "half.json"));
  ASSERT_EQ(session["results"].size(), 1u);
  EXPECT_EQ(session["pending_clips"].size(), 2u);
  for (int i = 0; i < 100 && parse_json(backend.get("/api/jobs").body)["running"] != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(parse_json(backend.get("/api/jobs").body)["running"], 0);

  // "Analyse the other 2": the same session, all three clips, nothing pending.
  events = analyse(backend, Json{{"paths", session["pending_clips"]}, {"analyzer", "local"}, {"continue_session", "half"}},
                   nullptr);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  EXPECT_EQ(parse_json(events.back().data)["session_id"], "half");
  session = parse_json(read_file(backend.folders().sessions_dir / "half.json"));
  ASSERT_EQ(session["results"].size(), 3u);
  EXPECT_EQ(session["clip_count"], 3);
  EXPECT_FALSE(session.contains("pending_clips"));
  EXPECT_FALSE(session.contains("clip_total"));
  std::set<std::string> analysed;
  for (const auto& r : session["results"]) analysed.insert(r["video_path"].get<std::string>());
  EXPECT_EQ(analysed.size(), 3u);
  EXPECT_EQ(backend.send("POST", "/api/analyze",
                         write_json(Json{{"paths", paths_of(clips)}, {"analyzer", "local"}, {"continue_session", "nope"}},
                                    JsonStyle::kCompactAscii))
                .status,
            404);
  EXPECT_EQ(backend.send("POST", "/api/analyze/analysis_00000000/cancel").status, 404);
}

// "Analyse the other N" for some of them: the clips named are analysed, the
// others keep waiting; a continue of nothing waiting, or of clips that do
// not wait in the session, is refused with a sentence.
TEST(StoppingAnAnalysis, ContinuingASessionAnalysesTheNamedClipsAndTheRestKeepWaiting) {
  testing::TempDir work;
  const auto clips = three_clips(work / "ride");
  auto backend = service_without_ai();
  auto events = analyse_the_first_only(backend, clips, "later");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const auto session_file = backend.folders().sessions_dir / "later.json";
  ASSERT_EQ(parse_json(read_file(session_file))["pending_clips"], paths_of({clips[1], clips[2]}));

  const auto continue_with = [&](const Json& paths) {
    return backend.send("POST", "/api/analyze",
                        write_json(Json{{"paths", paths}, {"analyzer", "local"}, {"continue_session", "later"}},
                                   JsonStyle::kCompactAscii));
  };
  const struct {
    Json paths;
    const char* detail;
  } strangers[] = {
      {paths_of({clips[0]}), "This clip is not waiting to be analysed in this session: GX010001.MP4"},
      {Json::array({clips[1].string(), (work / "elsewhere" / "GX019999.MP4").string(), (work / "x.mp4").string()}),
       "These clips are not waiting to be analysed in this session: GX019999.MP4, x.mp4"},
  };
  for (const auto& c : strangers) {
    const auto res = continue_with(c.paths);
    EXPECT_EQ(res.status, 422) << c.paths.dump();
    EXPECT_EQ(parse_json(res.body)["detail"], c.detail);
  }

  // The second clip, named: the third still waits.
  events = analyse(backend, Json{{"paths", paths_of({clips[1]})}, {"analyzer", "local"}, {"continue_session", "later"}},
                   nullptr);
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  EXPECT_EQ(parse_json(events.back().data)["pending_clips"], 1);
  Json session = parse_json(read_file(session_file));
  ASSERT_EQ(session["results"].size(), 2u);
  EXPECT_EQ(session["pending_clips"], paths_of({clips[2]}));
  EXPECT_EQ(session["clip_count"], 2);
  EXPECT_EQ(session["clip_total"], 3);
  EXPECT_EQ(parse_json(backend.get("/api/sessions").body)["sessions"][0]["clip_total"], 3);

  // None named: every clip that waits.
  events = analyse(backend, Json{{"paths", Json::array()}, {"analyzer", "local"}, {"continue_session", "later"}}, nullptr);
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  session = parse_json(read_file(session_file));
  std::set<std::string> analysed;
  for (const auto& r : session["results"]) analysed.insert(r["video_path"].get<std::string>());
  EXPECT_EQ(analysed, (std::set<std::string>{clips[0].string(), clips[1].string(), clips[2].string()}));
  EXPECT_EQ(session["clip_count"], 3);
  EXPECT_FALSE(session.contains("pending_clips"));
  EXPECT_FALSE(session.contains("clip_total"));

  // Nothing waits any more.
  for (const Json& paths : {Json::array(), paths_of({clips[2]})}) {
    const auto res = continue_with(paths);
    EXPECT_EQ(res.status, 409) << paths.dump();
    EXPECT_EQ(parse_json(res.body)["detail"], "This session has no clips waiting to be analysed");
  }
}

// Compares three files in one folder: one cut in its pictures, one cut in its header and a whole
// one. The scan must tell them apart, and the analysis must then work with the first.
TEST(DamagedClips, AClipCutShortIsFlaggedAtScanAndAnalysedForWhatCanBeRead) {
  testing::TempDir work;
  // A whole 20 s clip with its index in front (as cameras write it), then
  // the same cut to 40 % of its bytes: a card pulled while it was copied.
  const auto whole = work / "whole.mp4";
  // The faststart flag is what makes the case possible. By default the index is written at the end
  // of an MP4, and a cut file would lose it and could not be opened at all.
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f",
                                      "lavfi", "-i", "sine=frequency=300", "-t", "20", "-c:v", "libx264", "-preset", "ultrafast",
                                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", whole.string()});
  ASSERT_TRUE(made.ok()) << made.err;
  const std::string bytes = read_file(whole);
  const auto cut = work / "ride" / "GX010009.MP4";
  std::filesystem::create_directories(cut.parent_path());
  // Multiplied before dividing, so the whole-number division loses less than one byte.
  write_file_atomically(cut, bytes.substr(0, bytes.size() * 4 / 10));
  write_file_atomically(work / "ride" / "GX010010.MP4", bytes.substr(0, 2000));  // cut before its header ends
  std::filesystem::copy_file(whole, work / "ride" / "GX010011.MP4");

  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}};
  testing::BackendProcess backend(options);
  const auto res = backend.send("POST", "/api/scan", write_json(Json{{"paths", {(work / "ride").string()}}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const Json scan = parse_json(res.body);
  // The clips are the cut file and the whole one; the file of 2000 bytes is to appear under
  // "unreadable" instead.
  ASSERT_EQ(scan["clips"].size(), 2u) << scan.dump(2);
  // Points into the scan, so that must not change while the pointer is used. It stays null if the
  // file was not listed.
  const Json* short_one = nullptr;
  for (const auto& c : scan["clips"]) {
    if (c["filename"] == "GX010009.MP4") short_one = &c;
    if (c["filename"] == "GX010011.MP4") {
      EXPECT_FALSE(c.contains("cut_short")) << c.dump();
    }
  }
  ASSERT_NE(short_one, nullptr);
  ASSERT_TRUE(short_one->contains("cut_short")) << short_one->dump();
  // An even spread would put 40 % of the bytes at 8 of the 20 seconds. Bytes are not spread evenly
  // over a clip, hence the wide bounds of 3 and 12.
  const double readable = (*short_one)["cut_short"]["readable"].get<double>();
  EXPECT_GT(readable, 3.0);
  EXPECT_LT(readable, 12.0);
  // Two lengths are reported. The one inside cut_short is what the index promises, about 20
  // seconds; the clip's own duration is the part that can be read.
  EXPECT_NEAR((*short_one)["cut_short"]["duration"].get<double>(), 20.0, 0.2);
  EXPECT_EQ((*short_one)["duration"].get<double>(), readable);
  ASSERT_EQ(scan["unreadable"].size(), 1u);
  EXPECT_EQ(scan["unreadable"][0]["reason"], "This file is damaged or is not a video");

  // The analysis reads the readable part and never fails on the missing tail.
  const auto events = analyse(backend, Json{{"paths", {cut.string()}}, {"analyzer", "local"}, {"session_id", "cut"}}, nullptr);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "cut.json"));
  ASSERT_EQ(session["results"].size(), 1u);
  EXPECT_FALSE(session["results"][0].contains("error"));
  EXPECT_NEAR(session["results"][0]["video_info"]["duration"].get<double>(), readable, 0.5);
  for (const auto& h : session["results"][0]["highlights"]) {
    // No moment may be placed in the lost tail. One second is allowed past the readable end.
    EXPECT_LE(timecode_to_seconds(h["end_timecode"].get<std::string>()), readable + 1.0) << h.dump();
  }
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {


// "00:00:12,500" for 12.5 s, as SRT sidecars write times.
std::string srt_time(double t) {
  const int ms = static_cast<int>(std::lround(t * 1000));
  return fmt::format("00:{:02}:{:02},{:03}", ms / 60000, ms / 1000 % 60, ms % 1000);
}

// The events of the analysis `body` asks for, followed to its end.
std::vector<testing::SseEvent> analysis_events(const testing::BackendProcess& backend, const Json& body) {
  const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
  EXPECT_EQ(res.status, 200) << res.body;
  if (res.status != 200) return {};
  return testing::follow_event_stream(backend.port(), "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                      nullptr, std::chrono::seconds(180))
      .events;
}

// The stored session of the analysis `body` asks for, once its job is done
// (null when it failed, which the test is told).
Json analysed_session(const testing::BackendProcess& backend, const Json& body) {
  const auto events = analysis_events(backend, body);
  EXPECT_FALSE(events.empty());
  if (events.empty()) return nullptr;
  EXPECT_EQ(events.back().name, "done") << events.back().data;
  if (events.back().name != "done") return nullptr;
  return parse_json(read_file(backend.folders().sessions_dir / (body["session_id"].get<std::string>() + ".json")));
}

// A local analysis of `paths`, stored as `session_id`, followed to its end.
std::vector<testing::SseEvent> analyse_locally(testing::BackendProcess& backend, const std::vector<std::string>& paths,
                                               const std::string& session_id) {
  return analysis_events(backend, Json{{"paths", paths}, {"analyzer", "local"}, {"session_id", session_id}});
}

// A drone's clip with its telemetry in a subtitle sidecar: the scan says so,
// the local analysis finds its top speed and highest point, and an export
// draws its speed.
TEST(DroneSidecar, TheClipsTelemetryComesFromItsSrt) {
  testing::TempDir work;
  const auto clip = work / "DJI_0001.MP4";
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi",
                                      "-i", "sine=frequency=300", "-t", "20", "-c:v", "libx264", "-preset", "ultrafast",
                                      "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()});
  ASSERT_TRUE(made.ok()) << made.err;
  // Every half second: 5 m/s, 15 m/s around second 12; altitude peaks at 15 s.
  std::string srt;
  double lat = 47.1;
  for (int i = 0; i < 40; ++i) {
    const double t = i * 0.5;
    const double speed = t >= 11.5 && t <= 12.5 ? 15 : 5;
    lat += speed * 0.5 / 111195;
    const double alt = 500 + 40 - std::fabs(t - 15) * 4;
    srt += fmt::format("{}\n{} --> {}\n<font size=\"28\">FrameCnt: {}, DiffTime: 500ms\n2026-06-01 10:00:{:02},{:03}\n"
                       "[iso: 100] [latitude: {:.7f}] [longitude: 8.1000000] [rel_alt: {:.3f} abs_alt: {:.3f}] [speed: {:.1f}]</font>\n\n",
                       i + 1, srt_time(t), srt_time(t + 0.5), i + 1, static_cast<int>(t), static_cast<int>(t * 1000) % 1000,
                       lat, alt - 500, alt, speed);
  }
  write_file_atomically(work / "DJI_0001.SRT", srt);

  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  testing::BackendProcess backend(options);
  const auto scan = backend.send("POST", "/api/scan", write_json(Json{{"paths", {clip.string()}}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(scan.status, 200) << scan.body;
  EXPECT_EQ(parse_json(scan.body)["clips"][0]["telemetry"], "srt") << scan.body;

  const auto events = analyse_locally(backend, {clip.string()}, "drone");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "drone.json"));
  const Json& highlights = session["results"][0]["highlights"];
  const Json* top = testing::with_telemetry_kind(highlights, "top_speed");
  ASSERT_NE(top, nullptr) << highlights.dump(2);
  EXPECT_TRUE(covers(*top, 12.0)) << top->dump();
  const Json* high = testing::with_telemetry_kind(highlights, "altitude_max");
  ASSERT_NE(high, nullptr) << highlights.dump(2);
  EXPECT_TRUE(covers(*high, 15.0)) << high->dump();

  // The export's speed overlay is drawn from the sidecar.
  const auto frame_of = [&](bool overlay) {
    Json moment{{"video_path", clip.string()}, {"timecode", "0:11"}, {"end_timecode", "0:13"}, {"pre_roll", 0}, {"padding", 0},
                {"overlay_speed", overlay}};
    const auto started = backend.send("POST", "/api/render", write_json(Json{{"moments", {moment}}}, JsonStyle::kCompactAscii));
    EXPECT_EQ(started.status, 200) << started.body;
    const auto rendered = testing::follow_event_stream(backend.port(), "/api/render/progress/" + parse_json(started.body)["job_id"].get<std::string>(),
                                                       nullptr, std::chrono::seconds(120))
                              .events;
    EXPECT_FALSE(rendered.empty());
    if (rendered.empty() || rendered.back().name != "done") return std::string();
    const std::string out = parse_json(rendered.back().data)["output_path"].get<std::string>();
    return run_process({"ffmpeg", "-v", "error", "-ss", "1", "-i", out, "-frames:v", "1", "-vf", "format=gray", "-f", "rawvideo", "-"}).out;
  };
  const std::string with = frame_of(true);
  const std::string without = frame_of(false);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_FALSE(with.empty());
  size_t changed = 0;
  for (size_t i = 0; i < with.size(); ++i) changed += std::abs(static_cast<int>(static_cast<unsigned char>(with[i])) - static_cast<unsigned char>(without[i])) > 40;
  EXPECT_GT(changed, with.size() / 200) << "the speed overlay is not drawn";
}

// A drone's clip of `seconds` recorded at `recorded_at`, with a subtitle
// sidecar of a fix every half second flying north from `lat`, `lon` at 6 m/s.
void make_drone_clip(const std::filesystem::path& clip, int seconds, const std::string& recorded_at, double lat, double lon) {
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi",
                                      "-i", "sine=frequency=300", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                                      "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata",
                                      "creation_time=" + recorded_at, clip.string()});
  ASSERT_TRUE(made.ok()) << made.err;
  const auto srt_time = [](double t) {
    const int ms = static_cast<int>(std::lround(t * 1000));
    return fmt::format("00:{:02}:{:02},{:03}", ms / 60000, ms / 1000 % 60, ms % 1000);
  };
  std::string srt;
  for (int i = 0; i < seconds * 2; ++i) {
    const double t = i * 0.5;
    srt += fmt::format("{}\n{} --> {}\n<font size=\"28\">FrameCnt: {}, DiffTime: 500ms\n"
                       "[latitude: {:.7f}] [longitude: {:.7f}] [rel_alt: {:.3f} abs_alt: {:.3f}] [speed: 6.0]</font>\n\n",
                       i + 1, srt_time(t), srt_time(t + 0.5), i + 1, lat + t * 6 / 111195, lon, 20 + t, 1500 + t);
  }
  auto sidecar = clip;
  write_file_atomically(sidecar.replace_extension(".SRT"), srt);
}

// An old GoPro clip (November 2019, California) left among a drone's clips
// of a ride in the Alps: the ride's milestones leave it out and say so, and
// every milestone stays inside its clip.
TEST(RideSplitJob, AClipOfAnotherDayAndPlaceStaysOutOfTheMilestones) {
  testing::TempDir work;
  const auto card = work / "alps";
  testing::copy_with_mtime(testing::media_fixtures().gopro, card / "GX010001.MP4", 1000);
  make_drone_clip(card / "DJI_0001.MP4", 40, "2026-06-01T10:00:00Z", 46.8, 8.2);
  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  testing::BackendProcess backend(options);
  const auto events = analyse_locally(backend, {(card / "DJI_0001.MP4").string(), (card / "GX010001.MP4").string()}, "alps");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;

  const std::string said = "GX010001.MP4 was recorded on 18 November 2019, far from the rest: left out of the ride's milestones";
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const auto& e) {
    return e.name == "warning" && parse_json(e.data).value("message", "") == said;
  }));
  const Json session = parse_json(read_file(backend.folders().sessions_dir / "alps.json"));
  EXPECT_EQ(session["warnings"], Json::array({said})) << session["warnings"].dump();

  ASSERT_EQ(session["results"].size(), 2u);
  std::map<std::string, const Json*> by_clip;
  for (const auto& r : session["results"]) by_clip[std::filesystem::path(r["video_path"].get<std::string>()).filename().string()] = &r;
  ASSERT_EQ(by_clip.size(), 2u);
  const Json& gopro = *by_clip.at("GX010001.MP4");
  const Json& drone = *by_clip.at("DJI_0001.MP4");
  // The ride's facts of a clip, whether added as moments or annotating one.
  const auto facts = [](const Json& result) {
    std::map<std::string, Json> out;
    for (const auto& h : result["highlights"]) {
      if (h.value("source", "") == "telemetry") out[h["telemetry_kind"].get<std::string>()] = h["telemetry_value"];
      if (!h.contains("telemetry")) continue;
      for (const auto& t : h["telemetry"]) out[t["kind"].get<std::string>()] = t["value"];
    }
    return out;
  };
  // The old clip keeps its own moments but takes no part in the ride's.
  EXPECT_TRUE(facts(gopro).empty()) << gopro["highlights"].dump(2);
  // The ride begins and ends on the drone's clip, and stays within its few
  // hundred metres.
  const auto ride = facts(drone);
  EXPECT_EQ(ride.count("ride_start"), 1u) << drone["highlights"].dump(2);
  EXPECT_EQ(ride.count("ride_end"), 1u) << drone["highlights"].dump(2);
  ASSERT_EQ(ride.count("furthest_from_start"), 1u) << drone["highlights"].dump(2);
  EXPECT_LT(ride.at("furthest_from_start")["km_from_start"].get<double>(), 1.0);
  // The ride ends 0.5 s before the clip does: its moment stops at the end.
  const Json* ends = testing::with_telemetry_kind(drone["highlights"], "ride_end");
  ASSERT_NE(ends, nullptr);
  EXPECT_EQ((*ends)["source"], "telemetry") << ends->dump();
  EXPECT_EQ((*ends)["timecode"], "0:36") << ends->dump();
  EXPECT_EQ((*ends)["end_timecode"], "0:40") << ends->dump();
  // Every moment, milestones first of all, lies inside its clip.
  for (const Json* r : {&gopro, &drone}) {
    const double duration = (*r)["video_info"]["duration"].get<double>();
    for (const auto& h : (*r)["highlights"]) {
      EXPECT_GE(timecode_to_seconds(h["timecode"].get<std::string>()), 0.0) << h.dump();
      EXPECT_LE(timecode_to_seconds(h["end_timecode"].get<std::string>()), duration) << h.dump();
      EXPECT_LE(timecode_to_seconds(h["timecode"].get<std::string>()), timecode_to_seconds(h["end_timecode"].get<std::string>()))
          << h.dump();
    }
  }
}

// "Climb of 120 m in 0:40" read back: metres and seconds.
std::optional<std::pair<double, double>> climb_numbers(const Json& h, const std::string& word) {
  std::smatch m;
  const std::string text = h.value("description", "");
  if (!std::regex_search(text, m, std::regex(word + R"( of (\d+) m in (\d+):(\d\d))"))) return std::nullopt;
  return std::make_pair(std::stod(m[1]), std::stod(m[2]) * 60 + std::stod(m[3]));
}

// Altitude climbed in a drone's SRT sidecar and in a rider's GPX track
// becomes a moment of its own, through the analysis job; the drone rises on
// the spot, and the climb keeps its level all the same.
TEST(AltitudeMoments, AClimbFromADronesSidecarAndADescentFromARidersTrack) {
  testing::TempDir work;
  // The drone (no sound, as drones film): hovering until 10 s, up 120 m by
  // 50 s, hovering again.
  const auto drone = work / "DJI_0002.MP4";
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "60",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", drone.string()});
  ASSERT_TRUE(made.ok()) << made.err;
  std::string srt;
  for (int i = 0; i < 120; ++i) {
    const double t = i * 0.5;
    const double alt = 500 + 120 * std::clamp((t - 10) / 40, 0.0, 1.0);
    srt += fmt::format("{}\n{} --> {}\n<font size=\"28\">FrameCnt: {}, DiffTime: 500ms\n"
                       "[iso: 100] [latitude: 47.1000000] [longitude: 8.1000000] [rel_alt: {:.3f} abs_alt: {:.3f}]</font>\n\n",
                       i + 1, srt_time(t), srt_time(t + 0.5), i + 1, alt - 500, alt);
  }
  write_file_atomically(work / "DJI_0002.SRT", srt);

  // The rider: a phone clip from 10:00:00 UTC, and a GPX of the ride around
  // it riding down 90 m from clip second 15 to 75.
  const auto phone = work / "phone.mp4";
  testing::make_plain_clip(phone, 90, "2026-06-01T10:00:00.000000Z");
  std::tm start_tm{};
  start_tm.tm_year = 2026 - 1900;
  start_tm.tm_mon = 5;
  start_tm.tm_mday = 1;
  start_tm.tm_hour = 10;
  const double start = static_cast<double>(timegm(&start_tm));
  std::string points;
  for (int s = -20; s <= 110; ++s) {
    const auto when = static_cast<std::time_t>(start + s);
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const double ele = 1400 - 90 * std::clamp((s - 15) / 60.0, 0.0, 1.0);
    points += fmt::format("<trkpt lat=\"{:.7f}\" lon=\"6.0\"><ele>{:.1f}</ele><time>{}</time></trkpt>",
                          46.0 + (s + 20) * 8.0 / 111195, ele, text);
  }
  const auto gpx = work / "ride.gpx";
  write_file_atomically(gpx, "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>" + points + "</trkseg></trk></gpx>");

  testing::BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", ""}};
  testing::BackendProcess backend(options);
  const Json session = analysed_session(backend, Json{{"paths", {drone.string(), phone.string()}},
                                                      {"tracks", {gpx.string()}},
                                                      {"analyzer", "local"},
                                                      {"session_id", "altitude"}});
  ASSERT_TRUE(session.is_object());
  ASSERT_EQ(session["results"].size(), 2u);

  struct Case {
    const char* clip;
    const char* category;
    const char* word;
    double metres, from, to;
  };
  for (const Case& c : {Case{"DJI_0002.MP4", "climb", "Climb", 120, 10, 50}, Case{"phone.mp4", "descent", "Descent", 90, 15, 75}}) {
    SCOPED_TRACE(c.clip);
    const auto result = std::find_if(session["results"].begin(), session["results"].end(),
                                     [&](const Json& r) { return r.value("video_path", "").ends_with(c.clip); });
    ASSERT_NE(result, session["results"].end());
    const Json& highlights = (*result)["highlights"];
    const auto moment = std::find_if(highlights.begin(), highlights.end(), [&](const Json& h) { return h["category"] == c.category; });
    ASSERT_NE(moment, highlights.end()) << highlights.dump(2);
    const auto numbers = climb_numbers(*moment, c.word);
    ASSERT_TRUE(numbers.has_value()) << moment->dump();
    EXPECT_NEAR(numbers->first, c.metres, 3) << moment->dump();
    EXPECT_NEAR(numbers->second, c.to - c.from, 3) << moment->dump();
    EXPECT_TRUE(covers(*moment, c.from) && covers(*moment, c.to)) << moment->dump();
    EXPECT_GE((*moment)["excitement"].get<int>(), 5) << moment->dump();
    EXPECT_FALSE(moment->value("stationary", false)) << moment->dump();
  }
}

}  // namespace
}  // namespace zelko
