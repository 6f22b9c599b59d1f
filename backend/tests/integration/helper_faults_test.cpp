// Helper programs that crash, hang or answer nonsense, through the real
// service: the plugin each one loads is swapped (ZELKO_PLUGIN_DIR) for one
// built to fail. The service stays up, the work goes on without that
// capability where it can, and every failure is a sentence.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "core/timecode.hpp"
#include "support/backend_process.hpp"
#include "support/faulty_plugins.hpp"
#include "support/local_clips.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/sync_clips.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::Fault;

// How each way of failing is said, after "<capability> failed: ".
struct FaultCase {
  Fault fault;
  std::string says;
};
const std::vector<FaultCase> kCrashOrNonsense = {
    {Fault::kCrash, "the helper program stopped unexpectedly (signal 11, Segmentation fault)."},
    {Fault::kGarbage, "the helper program gave an answer that could not be read."},
    {Fault::kMisleading, "the helper program gave an answer that could not be read."}};

// A service whose plugin `name` fails as `fault` says; the others are real.
class FaultyService {
 public:
  FaultyService(const std::string& name, Fault fault) {
    BackendProcess::Options options;
    options.env = {{"ZELKO_PLUGIN_DIR", testing::plugins_with_fault(plugins_ / "plugins", name, fault).string()},
                   {"GEMINI_API_KEY", ""},
                   {"USE_WORKER_PROXY", ""},
                   {"ZELKO_X264_PRESET", "ultrafast"},
                   {"ZELKO_DRAFT_DIVISOR", "4"}};
    backend_ = std::make_unique<BackendProcess>(options);
  }
  BackendProcess& operator*() { return *backend_; }
  BackendProcess* operator->() { return backend_.get(); }

  // Still the same process, and still answering.
  void expect_up() {
    ASSERT_GT(backend_->pid(), 0);
    EXPECT_EQ(::kill(backend_->pid(), 0), 0);
    EXPECT_FALSE(backend_->wait_exit(std::chrono::milliseconds(0)).has_value());
    EXPECT_EQ(backend_->get("/api/health").status, 200);
  }

 private:
  testing::TempDir plugins_;
  std::unique_ptr<BackendProcess> backend_;
};

std::string job_of(const HttpClientResponse& res) {
  EXPECT_EQ(res.status, 200) << res.body;
  return res.status == 200 ? parse_json(res.body)["job_id"].get<std::string>() : "";
}

std::vector<testing::SseEvent> follow(BackendProcess& backend, const std::string& stream, const std::string& job) {
  return testing::follow_event_stream(backend.port(), stream + job, nullptr, std::chrono::seconds(240)).events;
}

std::vector<std::string> warnings_in(const std::vector<testing::SseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "warning") out.push_back(parse_json(e.data)["message"].get<std::string>());
  }
  return out;
}

// GET /api/jobs's entry of the job, or null.
Json listed_job(BackendProcess& backend, const std::string& job) {
  const Json listing = parse_json(backend.get("/api/jobs").body);
  for (const auto& j : listing["jobs"]) {
    if (j["job_id"] == job) return j;
  }
  return nullptr;
}

struct Followed {
  std::vector<testing::SseEvent> events;
  Json listed_warnings;  // GET /api/jobs's, once the job had ended
};

// A local analysis of `paths`, run to its end. Its stream is opened only
// then (a finished job stays listed until its stream has been read).
Followed analyse_locally(BackendProcess& backend, const std::vector<std::string>& paths, const std::string& session) {
  const Json body{{"paths", paths}, {"analyzer", "local"}, {"session_id", session}};
  const std::string job = job_of(backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii)));
  Followed out;
  if (job.empty()) return out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < deadline) {
    const Json listed = listed_job(backend, job);
    if (listed.is_object() && listed["status"] != "running") {
      out.listed_warnings = listed["warnings"];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  out.events = follow(backend, "/api/progress/", job);
  return out;
}

// The local analysis of `clips` (the burst clip last) without voice
// detection: every clip analysed, the burst still a moment, no speech
// heard, and the sentence said once in the events, the jobs list and the
// stored session; no sound left behind.
void expect_analysis_without_speech(FaultyService& service, const std::vector<std::string>& clips, const std::string& sentence) {
  const auto [events, listed] = analyse_locally(*service, clips, "unheard");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data << service->log_text();
  std::vector<Json> results;
  for (const auto& e : events) {
    EXPECT_NE(e.name, "error") << e.data;
    if (e.name == "result") results.push_back(parse_json(e.data));
  }
  ASSERT_EQ(results.size(), clips.size());
  for (const auto& r : results) {
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_TRUE(r["speech"].empty()) << r.dump();
  }
  const Json& burst = results.back()["highlights"];
  EXPECT_TRUE(std::any_of(burst.begin(), burst.end(), [](const Json& h) {
    return timecode_to_seconds(h["timecode"].get<std::string>()) <= 12.0 &&
           timecode_to_seconds(h["end_timecode"].get<std::string>()) >= 12.0;
  })) << burst.dump(2);
  const std::string said = sentence + " Moments were found without listening for speech.";
  EXPECT_EQ(warnings_in(events), std::vector<std::string>{said});  // once, however many clips went without
  EXPECT_EQ(listed, Json::array({said}));
  const Json session = parse_json(read_file(service->folders().sessions_dir / "unheard.json"));
  EXPECT_EQ(session["warnings"], Json::array({said}));
  for (const auto& f : std::filesystem::directory_iterator(service->home() / "tmp")) {
    EXPECT_EQ(f.path().filename().string().rfind("zelko-speech.", 0), std::string::npos) << f.path();
  }
  service.expect_up();
}

TEST(HelperFaults, ACrashingOrNonsenseSpeechHelperCostsTheAnalysisItsSpeechOnly) {
  const auto& clips = testing::local_clips();
  for (const auto& c : kCrashOrNonsense) {
    SCOPED_TRACE(testing::fault_name(c.fault));
    FaultyService service("speech", c.fault);
    expect_analysis_without_speech(service, {clips.speech.string(), clips.burst.string()}, "Hearing speech failed: " + c.says);
  }
}

TEST(HelperFaults, AHangingSpeechHelperIsStoppedAndTheAnalysisGoesOn) {
  FaultyService service("speech", Fault::kHang);
  // 20 s and a twentieth of the 20 s clip's sound.
  expect_analysis_without_speech(service, {testing::local_clips().burst.string()},
                                 "Hearing speech failed: the helper program took longer than 21 seconds and was stopped.");
}

TEST(HelperFaults, ACrashingOrNonsenseSoundSyncHelperLeavesTheCamerasApart) {
  const auto& sync = testing::sync_clips();
  const std::vector<std::string> cameras{sync.a_video.string(), sync.b_video.string()};
  const std::string preview_body = write_json(Json{{"paths", cameras}}, JsonStyle::kCompactAscii);
  {
    // With the real plugin the two cameras are one group.
    BackendProcess healthy;
    const auto lined = healthy.send("POST", "/api/sync-preview", preview_body);
    ASSERT_EQ(lined.status, 200) << lined.body;
    EXPECT_EQ(parse_json(lined.body)["groups"].size(), 1u) << lined.body;
  }
  for (const auto& c : kCrashOrNonsense) {
    SCOPED_TRACE(testing::fault_name(c.fault));
    FaultyService service("sound-sync", c.fault);
    const std::string sentence = "Lining up cameras by their sound failed: " + c.says;
    const auto [events, listed] = analyse_locally(*service, cameras, "apart");
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << events.back().data << service->log_text();
    size_t results = 0;
    for (const auto& e : events) {
      EXPECT_NE(e.name, "error") << e.data;
      EXPECT_NE(e.name, "sync") << e.data;
      if (e.name != "result") continue;
      ++results;
      const Json r = parse_json(e.data);
      EXPECT_FALSE(r.contains("error")) << r.dump();
      EXPECT_FALSE(r["highlights"].empty()) << r.dump();
      EXPECT_FALSE(r["speech"].empty()) << r.dump();  // voice detection is whole
    }
    EXPECT_EQ(results, 2u);
    const std::string said = sentence + " The cameras were not lined up.";
    EXPECT_EQ(warnings_in(events), std::vector<std::string>{said});
    EXPECT_EQ(listed, Json::array({said}));
    const Json session = parse_json(read_file(service->folders().sessions_dir / "apart.json"));
    EXPECT_FALSE(session.contains("sync")) << session.dump();
    EXPECT_EQ(session["warnings"], Json::array({said}));
    // The import panel's preview hears the same sentence.
    const auto lined = service->send("POST", "/api/sync-preview", preview_body);
    EXPECT_EQ(lined.status, 502) << lined.body;
    EXPECT_EQ(parse_json(lined.body)["detail"], sentence);
    service.expect_up();
  }
}

std::string crop_path_query(const std::string& clip) {
  return "/api/crop-path?video_path=" + testing::query_escape(clip) + "&timecode=0:00&end_timecode=0:02";
}

TEST(HelperFaults, CropPathSaysWhyFollowingTheActionFailed) {
  const std::string clip = testing::media_fixtures().hd_with_audio.string();
  for (const auto& c : kCrashOrNonsense) {
    SCOPED_TRACE(testing::fault_name(c.fault));
    FaultyService service("reframe", c.fault);
    const auto res = service->get(crop_path_query(clip));
    EXPECT_EQ(res.status, 502) << res.body;
    EXPECT_EQ(parse_json(res.body)["detail"], "Following the action failed: " + c.says);
    // Not kept as if it were the path: asked again, it fails again.
    EXPECT_EQ(service->get(crop_path_query(clip)).status, 502);
    service.expect_up();
  }
}

TEST(HelperFaults, CropPathOfAHangingHelperEndsWithinItsTimeLimit) {
  FaultyService service("reframe", Fault::kHang);
  const auto res = service->get(crop_path_query(testing::media_fixtures().hd_with_audio.string()));
  EXPECT_EQ(res.status, 502) << res.body;
  // 20 s and twice the 2 s stretch.
  EXPECT_EQ(parse_json(res.body)["detail"], "Following the action failed: the helper program took longer than 24 seconds and was stopped.");
  service.expect_up();
}

// A render of one second of a clip; its events.
std::vector<testing::SseEvent> render(BackendProcess& backend, Json extra) {
  Json body{{"moments", Json::array({Json{{"video_path", testing::media_fixtures().hd_with_audio.string()},
                                          {"timecode", "0:00"},
                                          {"end_timecode", "0:01"},
                                          {"pre_roll", 0},
                                          {"padding", 0}}})}};
  body.update(extra);
  const std::string job = job_of(backend.send("POST", "/api/render", write_json(body, JsonStyle::kCompactAscii)));
  return job.empty() ? std::vector<testing::SseEvent>{} : follow(backend, "/api/render/progress/", job);
}

// A title card that cannot be drawn ends the render with the sentence.
void expect_title_fails_with(FaultyService& service, const std::string& sentence) {
  const auto titled = render(*service, Json{{"title_text", "Ridge line"}});
  ASSERT_FALSE(titled.empty());
  EXPECT_EQ(titled.back().name, "error");
  EXPECT_EQ(parse_json(titled.back().data)["message"], sentence);
  service.expect_up();
}

TEST(HelperFaults, RendersSayWhyTheirCardsCouldNotBeDrawn) {
  for (const auto& c : kCrashOrNonsense) {
    SCOPED_TRACE(testing::fault_name(c.fault));
    FaultyService service("drawing", c.fault);
    const std::string sentence = "Drawing cards and overlays failed: " + c.says;
    expect_title_fails_with(service, sentence);
    // An end card that cannot be drawn is left out, and the render says so.
    const auto branded = render(*service, Json{{"watermark", true}});
    ASSERT_FALSE(branded.empty());
    ASSERT_EQ(branded.back().name, "done") << branded.back().data;
    EXPECT_EQ(warnings_in(branded), std::vector<std::string>{"The end card was left out: " + sentence});
    EXPECT_TRUE(std::filesystem::exists(parse_json(branded.back().data)["output_path"].get<std::string>()));
  }
}

TEST(HelperFaults, ACardOfAHangingHelperEndsWithinItsTimeLimit) {
  FaultyService service("drawing", Fault::kHang);
  expect_title_fails_with(service, "Drawing cards and overlays failed: the helper program took longer than 30 seconds and was stopped.");
}

// The rider's own music (6 s of clicks at 120 BPM) imported while the beat
// helper fails: the track is in the library without a beat grid, the
// answer and the log say why, and the service stays up.
void expect_import_without_beats(FaultyService& service, const std::string& sentence) {
  testing::TempDir own;
  const auto wav = own / "clicks.wav";
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "aevalsrc='if(lt(mod(t\\,0.5)\\,0.02)\\,0.9*sin(2*PI*1000*t)\\,0)':s=44100:d=6", wav.string()})
                  .ok());
  const auto res = service->send("POST", "/api/music/import", write_json(Json{{"path", wav.string()}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body << service->log_text();
  const Json track = parse_json(res.body);
  const std::string said = sentence + " The track was imported without a beat grid.";
  EXPECT_EQ(track["warning"], said);
  EXPECT_EQ(track["has_beats"], false);
  EXPECT_EQ(track["beat_count"], 0);
  EXPECT_EQ(track["tempo_bpm"], nullptr);
  EXPECT_NEAR(track["duration_seconds"].get<double>(), 6, 0.2);
  EXPECT_TRUE(std::filesystem::is_regular_file(track["path"].get<std::string>()));
  const std::string id = track["track_id"].get<std::string>();
  const Json side = parse_json(read_file(service->folders().music_dir / (id + ".json")));
  EXPECT_FALSE(side.contains("beats")) << side.dump();
  const Json listed = parse_json(service->get("/api/music/library").body)["tracks"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["track_id"], id);
  EXPECT_FALSE(listed[0].contains("warning"));  // the answer's, not the library's
  EXPECT_NE(service->log_text().find("No beat grid for " + id + ": " + sentence), std::string::npos) << service->log_text();
  service.expect_up();
}

TEST(HelperFaults, ACrashingOrNonsenseBeatHelperLeavesTheTrackWithoutABeatGrid) {
  for (const auto& c : kCrashOrNonsense) {
    SCOPED_TRACE(testing::fault_name(c.fault));
    FaultyService service("beats", c.fault);
    expect_import_without_beats(service, "Finding the beat failed: " + c.says);
  }
}

TEST(HelperFaults, AHangingBeatHelperIsStoppedAndTheTrackIsImported) {
  FaultyService service("beats", Fault::kHang);
  // 20 s and a fifth of the 6 s track.
  expect_import_without_beats(service, "Finding the beat failed: the helper program took longer than 21 seconds and was stopped.");
}

}  // namespace
}  // namespace zelko
