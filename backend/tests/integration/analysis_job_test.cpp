// The analysis job end to end: the real backend, real FFmpeg and generated
// clips, with the AI service (or the account service's relay) played by the
// test doubles.
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/backend_process.hpp"
#include "support/media_fixtures.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "jobs/analysis_job.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::media_fixtures;
using testing::SseEvent;
using testing::of_kind;

// Builds one scripted answer for the AI double. The analysis is serialised to a string and placed
// under "text", so the backend has to parse JSON inside JSON. The returned object stays open to
// additions: a test can set "delay_ms" on it before scripting it.
Json reply_text(const std::string& highlight_at, int level = 6, bool upside_down = false) {
  Json reply = Json::object();
  reply["upside_down"] = upside_down;
  // The "_internal" key is planted on purpose: it gives the has_underscore_key checks something to
  // catch if the backend passed a highlight on unfiltered.
  reply["highlights"] = Json::array({Json{{"timecode", highlight_at}, {"end_timecode", "00:01"}, {"category", "technical"},
                                          {"excitement", level}, {"description", "a moment"}, {"audio_cue", false},
                                          {"_internal", "x"}}});
  reply["speech"] = Json::array({Json{{"timecode", "00:00"}, {"end_timecode", "00:01"}, {"description", "woo"},
                                      {"speaker", "rider"}, {"kind", "reaction"}}});
  reply["dead_zones"] = Json::array();
  // The usage adds up to 1000 + 100 + 10 = 1110 tokens per reply. Tests that check totals multiply
  // this figure by the number of answered clips.
  return Json{{"text", write_json(reply, JsonStyle::kCompactAscii)},
              {"usage", {{"promptTokenCount", 1000}, {"candidatesTokenCount", 100}, {"thoughtsTokenCount", 10}, {"totalTokenCount", 1110}}}};
}

// Keeps arrival order and duplicates, so positions in the result can be compared to tell which
// kind of event came first.
std::vector<std::string> names(const std::vector<SseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Searches depth first through objects and arrays and stops at the first key that begins with an
// underscore. Scalars end the recursion, and an empty key is tested before its first character is
// read.
bool has_underscore_key(const Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it.key().empty() && it.key()[0] == '_') return true;
      if (has_underscore_key(*it)) return true;
    }
  } else if (j.is_array()) {
    for (const auto& e : j) {
      if (has_underscore_key(e)) return true;
    }
  }
  return false;
}

// Each test gets its own AI double and its own scratch folder. A test usually scripts the double
// first, then starts a backend pointed at it, posts a job with start(), reads the events with
// follow() and finally checks the session file with stored(). The replies have to be scripted
// before the job starts, because the job begins asking on its own.
class AnalysisJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_fixtures(); }

  AnalysisJob() : ai(testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"})) {}

  // The env entries adjust the backend for one test: a blank or wrong key, or the settings that
  // switch it to the relay.
  BackendProcess start_backend(const std::map<std::string, std::string>& env = {}) {
    return testing::backend_with_ai_double(ai, env);
  }

  // For requests that are expected to be accepted: the body must hold a string job_id, which is
  // read even after the status check has recorded a failure. Tests of refusals call send()
  // directly instead.
  std::string start(const BackendProcess& backend, const Json& body) {
    const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    return parse_json(res.body)["job_id"].get<std::string>();
  }

  // The callback sees events while the job is still running, which is what lets the skip tests act
  // in the middle of an analysis. The wait is limited to 180 seconds.
  std::vector<SseEvent> follow(const BackendProcess& backend, const std::string& job,
                               const std::function<void(const SseEvent&)>& on_event = nullptr) {
    return testing::follow_event_stream(backend.port(), "/api/progress/" + job, on_event, std::chrono::seconds(180)).events;
  }

  Json stored(const BackendProcess& backend, const std::string& id) {
    const auto file = backend.folders().sessions_dir / (id + ".json");
    // The session file may not exist yet when the caller asks, so this polls for up to 400 x 50 ms
    // = 20 seconds before reading it.
    for (int i = 0; i < 400 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = read_file(file);
    const Json doc = parse_json(text);
    // Parsing and writing again must give the same bytes, so indentation and escaping are checked
    // along with the content.
    EXPECT_EQ(write_json(doc, JsonStyle::kIndentedAscii), text);  // the session-file writer wrote it
    return doc;
  }

  BackendProcess ai;
  testing::TempDir work;
};

TEST_F(AnalysisJob, ThreeClipsFromStartToStoredSession) {
  const auto& f = media_fixtures();
  // The folder name matters: with no session_name in the request, the stored label is expected to
  // be "100GOPRO", the name of the folder that holds the clips.
  const auto card = work / "DCIM" / "100GOPRO";
  testing::copy_with_mtime(f.gopro, card / "GX010001.MP4", 1000);
  testing::copy_with_mtime(f.hd_with_audio, card / "GX010002.MP4", 2000);
  testing::copy_with_mtime(f.no_audio, card / "GX010003.MP4", 3000);
  // Replies are handed out in order, one per clip. The middle one says upside down, which is why
  // results[1] is checked for it further on.
  testing::script(ai, Json{{"replies", Json::array({reply_text("00:01", 6), reply_text("00:00", 7, true), reply_text("00:00", 5)})}});
  auto backend = start_backend();
  const std::string job = start(backend, Json{{"paths", {(card / "GX010001.MP4").string(), (card / "GX010002.MP4").string(),
                                                         (card / "GX010003.MP4").string()}},
                                              {"session_id", "ride-1"}});
  EXPECT_TRUE(std::regex_match(job, std::regex("[0-9a-f]{8}")));
  const auto events = follow(backend, job);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  for (const auto& e : events) EXPECT_FALSE(has_underscore_key(parse_json(e.data))) << e.name << " " << e.data;

  // Transcodes run 0..100 per clip, in order; results arrive in clip order.
  const auto transcodes = of_kind(events, "transcode");
  ASSERT_FALSE(transcodes.empty());
  // The index counts from 0 while total is the full number of clips, so the first event of three
  // clips reads index 0 of 3 at 0 percent.
  EXPECT_EQ(transcodes.front(), parse_json(R"({"clip": "GX010001.MP4", "index": 0, "percent": 0, "total": 3})"));
  const auto results = of_kind(events, "result");
  ASSERT_EQ(results.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i]["index"], i);
    EXPECT_FALSE(results[i].contains("error")) << results[i].dump();
    std::vector<std::string> keys;
    for (auto it = results[i].begin(); it != results[i].end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected{"clip", "index", "video_path", "video_info", "highlights", "speech",
                                      "dead_zones", "filler_ranges", "upside_down", "scenes"};
    // The GoPro clip's camera wrote its gravity: the export can level it.
    if (i == 0) expected.push_back("has_gravity");
    // The keys are compared as a sequence, so a missing key, an extra key or a changed order each
    // fails. For the first clip "has_gravity" must come last, after "scenes".
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(results[i]["scenes"], Json::array());  // the GoPro's camera was never sure of its scene
  }
  EXPECT_EQ(results[0]["has_gravity"], true);
  EXPECT_EQ(results[1]["upside_down"], true);
  const auto names_in_order = names(events);
  const auto first_result = std::find(names_in_order.begin(), names_in_order.end(), "result");
  const auto telemetry_at = std::find(names_in_order.begin(), names_in_order.end(), "telemetry_update");
  // Telemetry may arrive only after the first result. If no telemetry event came at all, find()
  // would return end() and this comparison would still hold, so the count of exactly one below is
  // needed as well.
  EXPECT_LT(first_result, telemetry_at);
  const auto telemetry = of_kind(events, "telemetry_update");
  ASSERT_EQ(telemetry.size(), 1u);  // only the GoPro clip has GPS
  EXPECT_EQ(telemetry[0]["clip"], "GX010001.MP4");
  EXPECT_EQ(telemetry[0]["has_telemetry"], true);

  const Json done = parse_json(events.back().data);
  EXPECT_EQ(done["total_clips"], 3);
  // Three replies of 1110 tokens each give 3330.
  EXPECT_EQ(done["total_tokens"], 3330);
  EXPECT_EQ(done["session_id"], "ride-1");
  EXPECT_TRUE(done["story"].is_null());
  EXPECT_EQ(done["story_previews"], Json::object());
  EXPECT_EQ(done["token_usage"]["clip_count"], 3);
  EXPECT_EQ(done["token_usage"]["sport"], "dirtbike");

  const Json session = stored(backend, "ride-1");
  EXPECT_EQ(session["id"], "ride-1");
  EXPECT_EQ(session["label"], "100GOPRO");
  EXPECT_EQ(session["clip_count"], 3);
  EXPECT_TRUE(session["story"].is_null());
  // The clip count inside token_usage belongs to the done event. In the stored session it appears
  // at the top level and must be gone from token_usage.
  EXPECT_FALSE(session["token_usage"].contains("clip_count"));
  EXPECT_FALSE(has_underscore_key(session));
  ASSERT_EQ(session["results"].size(), 3u);
  bool milestone_found = false;
  // A highlight counts if its source is "telemetry" or if it carries a "telemetry" key. The
  // default of "" lets highlights without a source pass through the comparison without throwing.
  for (const auto& h : session["results"][0]["highlights"]) {
    milestone_found = milestone_found || h.value("source", "") == "telemetry" || h.contains("telemetry");
  }
  EXPECT_TRUE(milestone_found) << session["results"][0]["highlights"].dump();
  // Thumbnails reach the stored session: those still being made when `done`
  // was sent are added to it when they finish.
  Json with_stills = session;
  // Reads the session again every 50 ms, for up to 600 rounds or about 30 seconds, until the last
  // clip's first highlight has its thumbnail. Each round goes through stored(), so every version
  // read on the way must also be well formed.
  for (int i = 0; i < 600 && !with_stills["results"][2]["highlights"][0].contains("thumbnail"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    with_stills = stored(backend, "ride-1");
  }
  EXPECT_TRUE(with_stills["results"][2]["highlights"][0].contains("thumbnail"));
  // The AI service saw three uploads, the combined prompt, and deletes.
  int uploads = 0, generates = 0;
  for (const auto& r : testing::received(ai)) {
    // Adds a bool as 0 or 1. An upload takes more than one request, so counting just those whose
    // command is "start" gives one per clip.
    uploads += r["headers"].value("x-goog-upload-command", "") == "start";
    generates += r["path"].get<std::string>().find(":generateContent") != std::string::npos;
  }
  EXPECT_EQ(uploads, 3);
  EXPECT_EQ(generates, 3);
}

TEST_F(AnalysisJob, RefusesToStartWithoutAccess) {
  auto no_key = start_backend({{"GEMINI_API_KEY", ""}});
  const auto res = no_key.send("POST", "/api/analyze", R"({"paths": ["/x.mp4"]})");
  EXPECT_EQ(res.status, 500);
  const std::string detail = parse_json(res.body)["detail"].get<std::string>();
  // rfind with position 0 can match only at the beginning, so this tests that the detail starts
  // with the phrase.
  EXPECT_EQ(detail.rfind("Gemini access unavailable", 0), 0u);
  EXPECT_NE(detail.find("Local analysis"), std::string::npos) << detail;
  EXPECT_EQ(parse_json(res.body)["code"], "no_ai_key");
  // The same backend answers 500 for a missing key but 422 here, so an unknown analyzer is
  // rejected before the key is looked at.
  EXPECT_EQ(no_key.send("POST", "/api/analyze", R"({"paths": ["/x.mp4"], "analyzer": "cloud"})").status, 422);
  auto relay = start_backend({{"USE_WORKER_PROXY", "1"}, {"ZELKO_WORKER_URL", "http://127.0.0.1:9"}});
  // The body carries no auth_token, so in relay mode there is no one to call the proxy for, and
  // the job is refused with 401.
  const auto unsigned_in = relay.send("POST", "/api/analyze", R"({"paths": ["/x.mp4"]})");
  EXPECT_EQ(unsigned_in.status, 401);
  EXPECT_EQ(parse_json(unsigned_in.body)["detail"], "Not signed in \u2014 cannot call Gemini proxy");
  EXPECT_EQ(parse_json(unsigned_in.body)["code"], "not_signed_in");
  // Both malformed bodies also lack a token, yet they get 422 and not 401: the request's shape is
  // checked before sign-in. The first has a session_id of "..", the second has no paths.
  EXPECT_EQ(relay.send("POST", "/api/analyze", R"({"paths": ["/x.mp4"], "session_id": ".."})").status, 422);
  EXPECT_EQ(relay.send("POST", "/api/analyze", R"({"sport": "mtb"})").status, 422);
}

TEST_F(AnalysisJob, NonVideosAreLeftOutAndNothingProbingIsAnError) {
  const auto& f = media_fixtures();
  std::ofstream(work / "notes.mp4") << "not a video";
  auto backend = start_backend();
  // The text file has a video's extension and sits between two real clips. Leaving it out must
  // renumber the rest: short_06 is third in the request but gets index 1, and total is 2.
  const std::string job = start(backend, Json{{"paths", {f.no_audio.string(), (work / "notes.mp4").string(), f.short_06.string()}}});
  const auto events = follow(backend, job);
  const auto transcodes = of_kind(events, "transcode");
  std::set<int> indices;
  for (const auto& t : transcodes) {
    EXPECT_EQ(t["total"], 2);
    indices.insert(t["index"].get<int>());
  }
  EXPECT_EQ(indices, (std::set<int>{0, 1}));
  EXPECT_EQ(events.back().name, "done");

  // With nothing readable the request is still accepted, since clips are probed inside the job.
  // The failure then arrives as a single error event with no done after it.
  const std::string none = start(backend, Json{{"paths", {(work / "notes.mp4").string()}}});
  const auto failed = follow(backend, none);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].name, "error");
  EXPECT_EQ(parse_json(failed[0].data),
            parse_json(R"({"message": "No valid video files found", "category": "config", "countable": false,
                          "code": "unreadable_media"})"));
}

TEST_F(AnalysisJob, FailedUploadsStillEndInDoneAndAnEmptySession) {
  const auto& f = media_fixtures();
  // The double was started to accept "the-key", so this key makes each upload fail while the job
  // itself carries on to its end.
  auto backend = start_backend({{"GEMINI_API_KEY", "a-wrong-key"}});
  const std::string job = start(backend, Json{{"paths", {f.no_audio.string(), f.short_06.string()}}, {"session_name", "Moab"}});
  const auto events = follow(backend, job);
  const auto results = of_kind(events, "result");
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    EXPECT_NE(r["error"].get<std::string>().find("API key not valid"), std::string::npos);
    EXPECT_EQ(r["highlights"], Json::array());
    // A failed upload leaves dead_zones out of the result, whereas a failed analysis sends it as
    // an empty array; SkipWhileTheClipFails checks the other side.
    EXPECT_FALSE(r.contains("dead_zones"));
  }
  const Json done = parse_json(events.back().data);
  EXPECT_EQ(events.back().name, "done");
  EXPECT_EQ(done["total_clips"], 2);
  const Json session = stored(backend, done["session_id"].get<std::string>());
  // The request named no session, so the backend makes an id of eight digits, a dash and six
  // digits. The session_name given becomes the label.
  EXPECT_TRUE(std::regex_match(done["session_id"].get<std::string>(), std::regex(R"(\d{8}-\d{6})")));
  EXPECT_EQ(session["label"], "Moab");
  EXPECT_EQ(session["results"], Json::array());
}

TEST_F(AnalysisJob, SkipStopsAfterTheClipInProgress) {
  const auto& f = media_fixtures();
  std::vector<std::string> paths;
  // Five copies of one short clip, with distinct names and rising modification times so that their
  // order is clear.
  for (int i = 0; i < 5; ++i) {
    const auto p = work / ("clip" + std::to_string(i) + ".mp4");
    testing::copy_with_mtime(f.no_audio, p, 1000 + i);
    paths.push_back(p.string());
  }
  // Clip 2 (index 1) takes a while to answer; clip 3's would fail — but it never comes.
  Json slow = reply_text("00:00");
  // The 1.5 second delay keeps clip index 1 in progress long enough for the skip request to reach
  // the backend before the answer does.
  slow["delay_ms"] = 1500;
  testing::script(ai, Json{{"replies", Json::array({reply_text("00:00"), slow, reply_text("00:00"), reply_text("00:00")})}});
  auto backend = start_backend();
  const std::string job = start(backend, Json{{"paths", paths}, {"session_id", "skipped"}});
  bool asked = false;
  const auto events = follow(backend, job, [&](const SseEvent& e) {
    // The flag makes sure skip is sent once, however many analysis events follow.
    if (asked || e.name != "analysis") return;
    const Json p = parse_json(e.data);
    if (p["index"] == 1 && p["phase"] == "analyzing") {
      asked = true;
      EXPECT_EQ(backend.send("POST", "/api/analyze/" + job + "/skip").status, 200);
    }
  });
  ASSERT_TRUE(asked);
  const auto n = names(events);
  const auto skipping = std::find_if(events.begin(), events.end(), [](const SseEvent& e) {
    return e.name == "analysis" && parse_json(e.data)["phase"] == "skipping";
  });
  ASSERT_NE(skipping, events.end());
  EXPECT_EQ(parse_json(skipping->data)["index"], 1);
  // The clip in progress is finished and kept, so indexes 0 and 1 have results and the other three
  // have none. The done event still reports all five clips.
  EXPECT_EQ(of_kind(events, "result").size(), 2u);
  EXPECT_EQ(events.back().name, "done");
  EXPECT_EQ(parse_json(events.back().data)["total_clips"], 5);
  EXPECT_EQ(stored(backend, "skipped")["results"].size(), 2u);
}

TEST_F(AnalysisJob, SkipWhileTheClipFails) {
  const auto& f = media_fixtures();
  // The error is held back for 1.5 seconds so that the skip arrives first and the clip then fails
  // with a skip already pending.
  Json failing{{"error", 400}, {"message", "bad request"}, {"delay_ms", 1500}};
  testing::script(ai, Json{{"replies", Json::array({reply_text("00:00"), failing})}});
  auto backend = start_backend();
  const std::string job = start(backend, Json{{"paths", {f.no_audio.string(), f.short_06.string(), f.no_audio.string()}},
                                              {"session_id", "fails"}});
  bool asked = false;
  const auto events = follow(backend, job, [&](const SseEvent& e) {
    // Unlike the test above, this reacts to the first analysis event of clip 1 in whatever phase
    // it is.
    if (!asked && e.name == "analysis" && parse_json(e.data)["index"] == 1) {
      asked = true;
      backend.send("POST", "/api/analyze/" + job + "/skip");
    }
  });
  const auto results = of_kind(events, "result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].contains("error"));
  EXPECT_EQ(results[1]["dead_zones"], Json::array());  // an analysis failure
  // Two results were sent, but just the successful one is stored, and the third clip was not
  // reached.
  EXPECT_EQ(stored(backend, "fails")["results"].size(), 1u);
}

// Checks both sides of the length limit: a clip of exactly 1200 seconds is sent whole, and one of
// 1200.1 seconds is cut in two.
TEST_F(AnalysisJob, LongClipsAreAnalysedInChunks) {
  // Tiny, quick-to-make clips of 1200 and 1200.1 seconds.
  auto make = [&](const std::string& name, const std::string& seconds) {
    const auto p = work / name;
    // At 10 frames per second, "-g 10" puts a keyframe at least once a second, so a cut made at a
    // keyframe lands close to the second asked for.
    const RunResult r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:size=32x32:rate=10",
                                     "-t", seconds, "-g", "10", "-c:v", "libx264", "-preset", "ultrafast", p.string()});
    EXPECT_TRUE(r.ok()) << r.err_tail();
    return p.string();
  };
  const std::string whole = make("whole.mp4", "1200");
  const std::string chunked = make("chunked.mp4", "1200.1");
  // Chunk 1 raises (it is skipped and its file deleted); chunk 2 answers.
  testing::script(ai, Json{{"replies", Json::array({reply_text("00:05"), Json{{"error", 400}}, reply_text("00:10", 8)})}});
  auto backend = start_backend();
  const std::string job = start(backend, Json{{"paths", {whole, chunked}}, {"session_id", "long"}});
  const auto events = follow(backend, job);
  std::vector<Json> uploading;
  for (const auto& a : of_kind(events, "analysis")) {
    if (a["phase"] == "uploading") uploading.push_back(a);
    if (a["index"] == 0) {
      EXPECT_FALSE(a.contains("chunk")) << a.dump();
    }
  }
  // Both events belong to the chunked clip, so the whole clip must not report an uploading phase
  // of its own.
  ASSERT_EQ(uploading.size(), 2u);
  EXPECT_EQ(uploading[0]["chunk"], 1);
  EXPECT_EQ(uploading[1]["chunk"], 2);
  EXPECT_EQ(uploading[1]["total_chunks"], 2);
  const auto results = of_kind(events, "result");
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[1]["highlights"].size(), 1u);
  EXPECT_EQ(results[1]["highlights"][0]["timecode"], "15:10");  // 0:10 of the chunk starting at 900 s
  for (const auto& e : std::filesystem::directory_iterator(work.path())) {
    EXPECT_EQ(e.path().filename().string().find("_chunk"), std::string::npos) << e.path();
  }
}

TEST(ChunkSplit, CutsNineHundredSecondStridesWithOverlap) {
  testing::TempDir dir;
  const auto p = dir / "long.mp4";
  const RunResult r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:size=32x32:rate=10",
                                   "-t", "1200.1", "-g", "10", "-c:v", "libx264", "-preset", "ultrafast", p.string()});
  ASSERT_TRUE(r.ok());
  const auto chunks = split_proxy_into_chunks(FfmpegTools{}, p.string(), 1200.1);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (dir / "long_chunk00.mp4").string());
  // Chunks start every 900 seconds and run 30 seconds past the next start. For 1200.1 seconds the
  // first covers 0 to 930 and the second 900 to 1200.1, which is 300.1 seconds. The tolerance
  // allows for cuts that are not exact.
  EXPECT_NEAR(get_quick_duration(FfmpegTools{}, chunks[0]), 930.0, 0.2);
  EXPECT_NEAR(get_quick_duration(FfmpegTools{}, chunks[1]), 300.1, 0.2);
}

// The category is picked from words in the message, whatever their case. Both "timed out" and
// "timeout" count, even without "upload", and a message with no known word falls back to
// "unknown".
TEST(CrashCategories, FollowTheMessage) {
  EXPECT_EQ(crash_category("Response blocked by SAFETY"), "safety_block");
  EXPECT_EQ(crash_category("Upload Timed Out"), "upload_timeout");
  EXPECT_EQ(crash_category("request timeout"), "upload_timeout");
  EXPECT_EQ(crash_category("Gemini returned nonsense"), "gemini_api");
  EXPECT_EQ(crash_category("generativelanguage.googleapis.com refused"), "gemini_api");
  EXPECT_EQ(crash_category("disk full"), "unknown");
}

TEST(AnalysisRelay, GoesThroughTheAccountServiceOnly) {
  testing::media_fixtures();
  auto relay = testing::start_double(testing::account_double_binary(), {"--token", "user-token"});
  testing::script(relay, Json{{"replies", Json::array({reply_text("00:00")})}});
  auto backend = testing::backend_with_relay_double(relay);
  // The token and session id travel in the request body; the backend must repeat them as headers
  // on each call it makes to the relay.
  const auto res = backend.send("POST", "/api/analyze",
                                write_json(Json{{"paths", {media_fixtures().no_audio.string()}}, {"auth_token", "user-token"},
                                                {"session_id", "relayed"}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto events = testing::follow_event_stream(backend.port(), "/api/progress/" + parse_json(res.body)["job_id"].get<std::string>(),
                                                   nullptr, std::chrono::seconds(60)).events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  const Json seen = testing::received(relay);
  std::set<std::string> paths;
  for (const auto& r : seen) {
    // 18 characters is the length of "/api/gemini/upload". Cutting there drops whatever follows,
    // so repeated calls collapse into one entry, and a longer path is seen as "/api/gemini/genera"
    // below.
    paths.insert(r["path"].get<std::string>().substr(0, 18));
    EXPECT_EQ(r["headers"]["authorization"], "Bearer user-token");
    EXPECT_EQ(r["headers"]["x-session-id"], "relayed");
  }
  EXPECT_TRUE(paths.count("/api/gemini/upload"));
  EXPECT_TRUE(paths.count("/api/gemini/genera"));
}

}  // namespace
}  // namespace zelko
