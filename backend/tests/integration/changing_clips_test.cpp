// The analysis job while the rider's clips change under it: a clip deleted,
// or replaced by a named pipe nobody writes to, before or during the
// analysis. The analysis ends (never waits on the pipe), the changed clip
// is recorded as failed with why, and every other clip is stored. The AI
// double holds a reply until the test has changed the clip, so that each
// change lands at the moment it is meant to.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "support/backend_process.hpp"
#include "support/local_clips.hpp"
#include "support/media_fixtures.hpp"
#include "support/pipes.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::SseEvent;
using testing::of_kind;

Json reply(bool held = false) {
  const Json analysis{{"upside_down", false},
                      {"highlights", Json::array({Json{{"timecode", "00:00"}, {"end_timecode", "00:01"},
                                                       {"category", "technical"}, {"excitement", 6},
                                                       {"description", "a moment"}, {"audio_cue", false}}})},
                      {"speech", Json::array()},
                      {"dead_zones", Json::array()}};
  Json r{{"text", write_json(analysis, JsonStyle::kCompactAscii)}};
  if (held) r["hold"] = true;
  return r;
}

// Asks `ready` again every 20 ms until it holds or a generous minute passed.
bool eventually(const std::function<bool()>& ready) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Uploads the double has taken in whole.
int finished_uploads(const BackendProcess& ai) {
  int n = 0;
  for (const auto& r : testing::received(ai)) {
    if (r["path"] != "/upload/v1beta/files") continue;
    for (const auto& [name, value] : r["headers"].items()) {
      if (to_lower_ascii(name) == "x-goog-upload-command" && value.get<std::string>().find("finalize") != std::string::npos) ++n;
    }
  }
  return n;
}

std::vector<std::string> result_paths(const Json& session) {
  std::vector<std::string> out;
  for (const auto& r : session["results"]) out.push_back(r["video_path"].get<std::string>());
  return out;
}

class ChangingClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::media_fixtures(); }

  ChangingClips() : ai(testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"})) {}

  std::string start(const BackendProcess& backend, const Json& body) {
    const auto res = backend.send("POST", "/api/analyze", write_json(body, JsonStyle::kCompactAscii));
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? parse_json(res.body)["job_id"].get<std::string>() : "";
  }

  // The job's events up to its last one ("done" or "error"), however long a
  // wait that is within two minutes.
  std::vector<SseEvent> follow(const BackendProcess& backend, const std::string& job,
                               const std::function<void(const SseEvent&)>& on_event = nullptr) {
    return testing::follow_event_stream(backend.port(), "/api/progress/" + job, on_event, std::chrono::minutes(2)).events;
  }

  Json stored(const BackendProcess& backend, const std::string& id) {
    return parse_json(read_file(backend.folders().sessions_dir / (id + ".json")));
  }

  void release() { ai.send("POST", "/_control/release"); }

  BackendProcess ai;
  testing::TempDir work;
};

TEST_F(ChangingClips, AClipChangedWhileOthersAreAnalysedFailsAloneAndTheRestIsStored) {
  struct Case {
    const char* name;
    size_t changed;  // which of the three clips
    bool to_pipe;    // else deleted
    const char* why;
  };
  const Case cases[] = {
      {"a later clip, already uploaded, turned into a pipe", 2, true,
       "GX010003.MP4 cannot be read: it is a pipe, not a video file"},
      {"a later clip deleted", 1, false, "GX010002.MP4 cannot be read: file not found"},
      {"the clip being analysed turned into a pipe", 0, true, "GX010001.MP4 cannot be read: it is a pipe, not a video file"},
  };
  auto backend = testing::backend_with_ai_double(ai);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto card = work / ("card" + std::to_string(++n));
    std::vector<std::filesystem::path> clips;
    Json paths = Json::array();
    for (int i = 1; i <= 3; ++i) {
      clips.push_back(card / ("GX01000" + std::to_string(i) + ".MP4"));
      testing::copy_with_mtime(testing::media_fixtures().no_audio, clips.back(), 1000 * i);
      paths.push_back(clips.back().string());
    }
    // The first clip's answer waits until the change is made; a clip
    // changed before it is asked about takes none.
    Json replies = Json::array({reply(true), reply()});
    if (c.changed == 0) replies.push_back(reply());
    testing::script(ai, Json{{"replies", replies}});
    const int uploads_before = finished_uploads(ai);
    const std::string session_id = "changed-" + std::to_string(n);
    const std::string job = start(backend, Json{{"paths", paths}, {"session_id", session_id}});
    bool changed = false;
    const auto events = follow(backend, job, [&](const SseEvent& e) {
      if (changed || e.name != "analysis" || parse_json(e.data)["phase"] != "analyzing") return;
      // The first clip is being asked about (its answer held), and every
      // clip is uploaded.
      ASSERT_TRUE(eventually([&] { return finished_uploads(ai) >= uploads_before + 3; }));
      if (c.to_pipe) {
        testing::make_pipe(clips[c.changed]);
      } else {
        std::filesystem::remove(clips[c.changed]);
      }
      changed = true;
      release();
    });
    ASSERT_TRUE(changed);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << events.back().data;

    const auto results = of_kind(events, "result");
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
      if (r["video_path"] == clips[c.changed].string()) {
        EXPECT_EQ(r["error"], c.why);
      } else {
        EXPECT_FALSE(r.contains("error")) << r.dump();
      }
    }
    const Json session = stored(backend, session_id);
    std::vector<std::string> kept;
    for (size_t i = 0; i < clips.size(); ++i) {
      if (i != c.changed) kept.push_back(clips[i].string());
    }
    EXPECT_EQ(result_paths(session), kept);
    EXPECT_EQ(session["failed_clips"],
              Json::array({Json{{"video_path", clips[c.changed].string()}, {"clip", clips[c.changed].filename().string()},
                                {"error", c.why}}}));
    EXPECT_EQ(session["clip_count"], 3);
    EXPECT_FALSE(session.contains("pending_clips"));
    EXPECT_FALSE(session.contains("clip_total"));
  }
}

// Questions the AI double has been asked (answered or held).
int generate_requests(const BackendProcess& ai) {
  int n = 0;
  for (const auto& r : testing::received(ai)) n += r["path"].get<std::string>().find(":generateContent") != std::string::npos;
  return n;
}

// A cancel while the AI service is still thinking about a clip ends that
// request at once (the answer is never waited for), and the clip is left for
// later: it did not fail.
TEST_F(ChangingClips, ACancelWhileAnAnswerIsAwaitedEndsItAndTheClipStaysForLater) {
  auto backend = testing::backend_with_ai_double(ai);
  Json paths = Json::array();
  std::vector<std::filesystem::path> clips;
  for (int i = 1; i <= 2; ++i) {
    clips.push_back(work / ("GX01000" + std::to_string(i) + ".MP4"));
    testing::copy_with_mtime(testing::media_fixtures().no_audio, clips.back(), 1000 * i);
    paths.push_back(clips.back().string());
  }
  testing::script(ai, Json{{"replies", Json::array({reply(), reply(true)})}});
  const std::string job = start(backend, Json{{"paths", paths}, {"session_id", "cancelled-mid-answer"}});
  bool cancelled = false;
  const auto events = follow(backend, job, [&](const SseEvent& e) {
    if (cancelled || e.name != "result") return;
    // The first clip is done and the second one's question is with the double.
    ASSERT_TRUE(eventually([&] { return generate_requests(ai) >= 2; }));
    EXPECT_EQ(backend.send("POST", "/api/analyze/" + job + "/cancel").status, 200);
    cancelled = true;
  });
  release();  // only now: the job did not wait for the held answer
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const Json session = stored(backend, "cancelled-mid-answer");
  EXPECT_EQ(result_paths(session), std::vector<std::string>{clips[0].string()});
  EXPECT_EQ(session["pending_clips"], Json::array({clips[1].string()}));
  EXPECT_FALSE(session.contains("failed_clips")) << session["failed_clips"].dump();
}

TEST_F(ChangingClips, ClipsGoneOrTurnedIntoPipesBeforeTheAnalysisAreRecordedAsFailed) {
  const auto& f = testing::media_fixtures();
  const auto card = work / "card";
  std::vector<std::string> clips;
  for (int i = 1; i <= 3; ++i) {
    clips.push_back((card / ("GX01000" + std::to_string(i) + ".MP4")).string());
    testing::copy_with_mtime(f.no_audio, clips.back(), 1000 * i);
  }
  BackendProcess::Options options;
  options.env = {{"GEMINI_API_KEY", ""}};
  BackendProcess backend(options);
  const auto pre = backend.send("POST", "/api/preflight", write_json(Json{{"paths", clips}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(parse_json(pre.body)["ok"], true) << pre.body;
  // After the preflight: the second becomes a pipe, the third goes.
  testing::make_pipe(clips[1]);
  std::filesystem::remove(clips[2]);
  const auto events =
      follow(backend, start(backend, Json{{"paths", clips}, {"analyzer", "local"}, {"session_id", "gone"}}));
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  const std::map<std::string, std::string> why{
      {clips[1], "GX010002.MP4 cannot be read: it is a pipe, not a video file"},
      {clips[2], "GX010003.MP4 cannot be read: file not found"}};
  for (const auto& r : of_kind(events, "result")) {
    const std::string path = r["video_path"].get<std::string>();
    if (why.count(path) != 0) {
      EXPECT_EQ(r["error"], why.at(path));
    } else {
      EXPECT_FALSE(r.contains("error")) << r.dump();
    }
  }
  // Nothing is made of them.
  for (const auto& t : of_kind(events, "transcode")) EXPECT_EQ(t["clip"], "GX010001.MP4") << t.dump();

  const Json session = stored(backend, "gone");
  EXPECT_EQ(result_paths(session), std::vector<std::string>{clips[0]});
  Json failed = Json::array();
  for (const size_t i : {1u, 2u}) {
    failed.push_back(Json{{"video_path", clips[i]}, {"clip", std::filesystem::path(clips[i]).filename().string()},
                          {"error", why.at(clips[i])}});
  }
  EXPECT_EQ(session["failed_clips"], failed);
  EXPECT_EQ(session["clip_count"], 3);
  EXPECT_FALSE(session.contains("pending_clips"));
}

// Two cameras with sound: the first, analysed, turns into a pipe while the
// second is analysed; lining them up by their sound leaves it out, and both
// clips' moments are stored.
TEST_F(ChangingClips, AnAnalysedClipThatTurnsIntoAPipeKeepsItsMoments) {
  // Their proxies are the clips themselves: the sound is read from them.
  const auto first = work / "cam-a" / "burst.mp4";
  const auto second = work / "cam-b" / "speech.mp4";
  testing::copy_with_mtime(testing::local_clips().burst, first, 1000);
  testing::copy_with_mtime(testing::local_clips().speech, second, 1000);
  testing::script(ai, Json{{"replies", Json::array({reply(), reply(true)})}});
  auto backend = testing::backend_with_ai_double(ai);
  const std::string job = start(backend, Json{{"paths", {first.string(), second.string()}}, {"session_id", "two-cams"}});
  bool changed = false;
  const auto events = follow(backend, job, [&](const SseEvent& e) {
    if (changed || e.name != "analysis") return;
    const Json p = parse_json(e.data);
    if (p["phase"] != "analyzing" || p["index"] != 1) return;
    testing::make_pipe(first);  // while the second's answer is held
    changed = true;
    release();
  });
  ASSERT_TRUE(changed);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << events.back().data;
  for (const auto& r : of_kind(events, "result")) EXPECT_FALSE(r.contains("error")) << r.dump();
  const Json session = stored(backend, "two-cams");
  EXPECT_EQ(result_paths(session), (std::vector<std::string>{first.string(), second.string()}));
  EXPECT_FALSE(session.contains("failed_clips"));
}

}  // namespace
}  // namespace zelko
