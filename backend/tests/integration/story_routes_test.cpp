// Story generation and story previews through the real backend, with the AI
// service (or the account service's relay) played by the test doubles.
#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "store/session_store.hpp"
#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;

// The path is kept whole here, while the beats and the moment data name a clip by its file name
// alone: "/card/GX010001.MP4" comes back as "GX010001.MP4". Expected values further down are
// written in the short form.
Json clip_result(const std::string& path, double duration, Json highlights, Json speech = Json::array()) {
  return Json{{"video_path", path}, {"video_info", {{"duration", duration}}}, {"highlights", highlights},
              {"speech", speech}, {"dead_zones", Json::array()}, {"filler_ranges", Json::array()}, {"upside_down", false}};
}

// A highlight's times are "M:SS" text, not seconds, and its description is built from the start so
// that moments of one clip stay distinguishable.
Json moment(const std::string& start, const std::string& end, int level, const std::string& category = "technical") {
  return Json{{"timecode", start}, {"end_timecode", end}, {"category", category}, {"excitement", level},
              {"description", "moment at " + start}, {"audio_cue", false}};
}

// The speech at 0:02 lies before the first highlight at 0:08, so the order of the moment data can
// only come out right if speech and highlights are merged by time.
Json two_clips() {
  return Json::array({clip_result("/card/GX010001.MP4", 120,
                                  Json::array({moment("0:08", "0:14", 6), moment("1:00", "1:08", 9, "crash")}),
                                  Json::array({Json{{"timecode", "0:02"}, {"end_timecode", "0:06"}, {"kind", "to_camera"},
                                                    {"speaker", "rider"}, {"notable", true}, {"description", "hi"}}})),
                      clip_result("/card/GX010002.MP4", 90, Json::array({moment("0:12", "0:20", 7, "scenery")}))});
}

// The total is the sum of the parts, 900 + 200 + 50 = 1150, and comes back in the log check of the
// first test as "tokens=1,150". Change the numbers here and that check has to follow.
Json reply(const std::string& text) {
  return Json{{"text", text},
              {"usage", {{"promptTokenCount", 900}, {"candidatesTokenCount", 200}, {"thoughtsTokenCount", 50}, {"totalTokenCount", 1150}}}};
}

// GoogleTest builds a new fixture for each test, so scripted replies and recorded requests do not
// carry over from one test to the next. A test scripts the double, starts its backend, posts, and
// then reads what the double received.
class StoryRoutes : public ::testing::Test {
 protected:
  StoryRoutes() : ai(testing::start_double(testing::gemini_double_binary(), {"--api-key", "the-key"})) {}

  // The returned backend belongs to the test body and ends with it, before the fixture's double
  // does. Passing an empty GEMINI_API_KEY in env gives a backend without a key.
  BackendProcess start_backend(const std::map<std::string, std::string>& env = {}) {
    return testing::backend_with_ai_double(ai, env);
  }

  // The status is not checked here; callers compare it themselves, since several of them expect an
  // error.
  static HttpClientResponse post(const BackendProcess& backend, const std::string& path, const Json& body) {
    return backend.send("POST", path, write_json(body, JsonStyle::kCompactAscii));
  }

  // Plays the AI service; it shares its type with the backend under test, so take care which of
  // the two is handed to received() or post().
  BackendProcess ai;
};

TEST_F(StoryRoutes, TheStoryIsCleanedUpAndItsOptionsRemembered) {
  // Three things have to be put right in this answer: clip 2 stands before clip 1, GX099999.MP4 is
  // in none of the results, and the crash at 1:00 is missing. The other highlights are covered
  // already: 0:08-0:14 lies within the beat 0:05-0:20, and 0:12-0:20 within 0:10-0:30.
  const Json answer = Json{{"summary", "A ride up and back."},
                           {"beats", Json::array({Json{{"order", 1}, {"beat", "scenery"}, {"clip", "GX010002.MP4"},
                                                       {"timecode", "0:10"}, {"end_timecode", "0:30"}, {"reason", "view"}},
                                                  Json{{"order", 2}, {"beat", "activity"}, {"clip", "GX010001.MP4"},
                                                       {"timecode", "0:05"}, {"end_timecode", "0:20"}, {"reason", "start"}},
                                                  Json{{"order", 3}, {"beat", "dramatic"}, {"clip", "GX099999.MP4"},
                                                       {"timecode", "0:00"}, {"end_timecode", "0:10"}, {"reason", "made up"}}})},
                           {"mood", "sunny"}};
  // The JSON is wrapped in a Markdown code fence, which has to be stripped before parsing;
  // otherwise the summary would be the failure text that the table of bad replies expects.
  testing::script(ai, Json{{"replies", Json::array({reply("```json\n" + write_json(answer, JsonStyle::kIndentedUtf8) + "\n```")})}});
  auto backend = start_backend();
  std::filesystem::create_directories(backend.folders().sessions_dir);
  // The session must be on disk before the request for its options to be stored with it. "custom"
  // stands for a key the route knows nothing about, to show that the update keeps the rest of the
  // session.
  write_session(backend.folders().sessions_dir, "ride",
                Json{{"id", "ride"}, {"label", "Ridge loop"}, {"results", two_clips()}, {"story", nullptr}, {"custom", 7}});

  // The angle has a space at either end: the prompt is expected to quote it trimmed, the session
  // to keep it as it was sent.
  const auto res = post(backend, "/api/story",
                        Json{{"results", two_clips()}, {"session_id", "ride"}, {"length", "short"}, {"angle", " the climb "},
                             {"vibe", "chill"}, {"sport", "enduro"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const Json story = parse_json(res.body);
  EXPECT_EQ(story["summary"], "A ride up and back.");
  EXPECT_EQ(story["mood"], "sunny");
  std::vector<std::string> beats;
  for (const auto& b : story["beats"]) {
    // Each beat is flattened to one line of order, clip, times and kind, so a single comparison
    // covers sequence and content. The order numbers are checked too: the scenery beat was
    // answered as 1 and must come back as 3.
    beats.push_back(std::to_string(b["order"].get<int>()) + " " + b["clip"].get<std::string>() + " " +
                    b["timecode"].get<std::string>() + "-" + b["end_timecode"].get<std::string>() + " " +
                    b["beat"].get<std::string>());
    EXPECT_FALSE(b.contains("_peak_anchor"));
  }
  // Shooting order, the unknown clip dropped, the level-9 crash added.
  EXPECT_EQ(beats, (std::vector<std::string>{"1 GX010001.MP4 0:05-0:20 activity", "2 GX010001.MP4 1:00-1:08 crash",
                                             "3 GX010002.MP4 0:10-0:30 scenery"}));

  // One text-only call with the story settings; the moment data in order.
  const Json seen = testing::received(ai);
  // Fatal on purpose of the lines below, which index the first request; it also shows that one
  // story costs one call.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0]["path"].get<std::string>().find("gemini-2.5-flash:generateContent"), std::string::npos);
  const Json& request = seen[0]["json"];
  EXPECT_EQ(request["generationConfig"]["temperature"], 0.5);
  EXPECT_EQ(request["generationConfig"]["thinkingConfig"]["thinkingBudget"], 4096);
  ASSERT_EQ(request["contents"][0]["parts"].size(), 1u);
  const std::string prompt = request["contents"][0]["parts"][0]["text"];
  // rfind with position 0 only matches at the very start, so this is a "starts with" check. The
  // sport from the request ends the sentence.
  EXPECT_EQ(prompt.rfind("You are a professional action sports video editor specializing in enduro.", 0), 0u);
  EXPECT_NE(prompt.find("USER DIRECTION (weigh heavily when selecting beats): \"the climb\""), std::string::npos);
  const std::string head = "## MOMENT DATA (pre-sorted chronologically)\n";
  // The moment data is the JSON between its heading and the blank line before the output format.
  // Both texts are matched literally, so rewording either heading in the prompt breaks the
  // extraction here and in the chapters test.
  const size_t from = prompt.find(head) + head.size();
  const Json data = parse_json(prompt.substr(from, prompt.find("\n\n## OUTPUT FORMAT") - from));
  std::vector<std::string> order;
  for (const auto& e : data) order.push_back(e["clip"].get<std::string>() + " " + e["timecode"].get<std::string>());
  // Clip order comes first and time within the clip second: 0:12 of the second clip follows 1:00
  // of the first. The entry at 0:02 is the speech, not a highlight.
  EXPECT_EQ(order, (std::vector<std::string>{"GX010001.MP4 0:02", "GX010001.MP4 0:08", "GX010001.MP4 1:00",
                                             "GX010002.MP4 0:12"}));

  const Json stored = parse_json(read_file(backend.folders().sessions_dir / "ride.json"));
  // The comparison is exact, so a further key would fail it: the sport was sent as well but is not
  // among the stored options.
  EXPECT_EQ(stored["story_params"], (Json{{"length", "short"}, {"angle", " the climb "}, {"vibe", "chill"}}));
  EXPECT_EQ(stored["custom"], 7);
  EXPECT_EQ(stored["story"], nullptr);  // the story itself is saved by the editor
  EXPECT_NE(backend.log_text().find("[story] tokens=1,150"), std::string::npos) << backend.log_text();
}

// A GoPro recording in two chapters and a phone the sound lined up with the
// first only: the story tells the second chapter on the GoPro's camera of
// the ride (never the phone's seconds again, after the phone's earlier
// beats), and the AI service hears that it continues the first chapter
// though the phone's clip lies between them.
TEST_F(StoryRoutes, TheChaptersOfASyncedRecordingAreOneCamera) {
  // The first chapter's 600 seconds matter: it starts at 0, so the second chapter starts at ride
  // second 600, and every ride time in this test follows from that sum.
  const Json results = Json::array({clip_result("/ride/GX010042.MP4", 600, Json::array({moment("5:00", "5:10", 6)})),
                                    clip_result("/ride/PXL_0001.mp4", 120, Json::array({moment("0:30", "0:40", 9, "crash")})),
                                    clip_result("/ride/GX020042.MP4", 300,
                                                Json::array({moment("0:02", "0:06", 5), moment("0:10", "0:20", 6)}))});
  // Only the first chapter and the phone are in the group. The phone starts at 580, which puts its
  // 0:30-0:40 at ride 610-620.
  const Json sync{{"groups", Json::array({Json{{"clips", Json::array({Json{{"video_path", "/ride/GX010042.MP4"}, {"start", 0}},
                                                                      Json{{"video_path", "/ride/PXL_0001.mp4"}, {"start", 580}}})}}})}};
  // The second chapter's 0:10-0:20 is ride 610-620: the phone's crash.
  const Json answer{{"summary", "Down to the crash."},
                    {"beats", Json::array({Json{{"beat", "activity"}, {"clip", "GX020042.MP4"}, {"timecode", "0:10"},
                                                {"end_timecode", "0:20"}, {"reason", "the crash from the helmet"}},
                                           Json{{"beat", "activity"}, {"clip", "GX020042.MP4"}, {"timecode", "1:00"},
                                                {"end_timecode", "1:10"}, {"reason", "after"}},
                                           Json{{"beat", "crash"}, {"clip", "PXL_0001.mp4"}, {"timecode", "0:30"},
                                                {"end_timecode", "0:40"}, {"reason", "the crash"}},
                                           Json{{"beat", "activity"}, {"clip", "GX010042.MP4"}, {"timecode", "5:00"},
                                                {"end_timecode", "5:10"}, {"reason", "before"}}})}};
  testing::script(ai, Json{{"replies", Json::array({reply(write_json(answer, JsonStyle::kCompactAscii))})}});
  auto backend = start_backend();
  std::filesystem::create_directories(backend.folders().sessions_dir);
  write_session(backend.folders().sessions_dir, "chapters", Json{{"id", "chapters"}, {"results", results}, {"sync", sync}});

  const auto res = post(backend, "/api/story", Json{{"results", results}, {"session_id", "chapters"}, {"length", "standard"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const Json story = parse_json(res.body);
  std::vector<std::string> beats;
  for (const auto& b : story["beats"]) {
    beats.push_back(b["clip"].get<std::string>() + " " + b["timecode"].get<std::string>() + "-" + b["end_timecode"].get<std::string>());
  }
  // On the ride's clock the kept beats start at 300, 610 (580 + 30) and 660 (600 + 60). The
  // helmet's 0:10-0:20 covers the same 610-620 as the phone's crash, so four answered beats become
  // three.
  EXPECT_EQ(beats, (std::vector<std::string>{"GX010042.MP4 5:00-5:10", "PXL_0001.mp4 0:30-0:40", "GX020042.MP4 1:00-1:10"}))
      << backend.log_text();

  const Json seen = testing::received(ai);
  ASSERT_EQ(seen.size(), 1u);
  const std::string prompt = seen[0]["json"]["contents"][0]["parts"][0]["text"];
  const std::string head = "## MOMENT DATA (pre-sorted chronologically)\n";
  const size_t from = prompt.find(head) + head.size();
  const Json moments = parse_json(prompt.substr(from, prompt.find("\n\n## OUTPUT FORMAT") - from));
  std::vector<std::string> data;
  // "-" marks an entry without the key, so that a link appearing on the wrong moment shows up in
  // the comparison as well as a missing one.
  for (const auto& e : moments) {
    data.push_back(e["clip"].get<std::string>() + " " + e["timecode"].get<std::string>() + " " +
                   e.value("continues_from_clip", "-"));
  }
  // Only the second chapter's first moment names the clip it continues. Clips are not interleaved
  // by ride time here: the phone's 0:30 is ride 610, yet it stands before the second chapter's
  // 0:02, which is ride 602.
  EXPECT_EQ(data, (std::vector<std::string>{"GX010042.MP4 5:00 -", "PXL_0001.mp4 0:30 -", "GX020042.MP4 0:02 GX010042.MP4",
                                            "GX020042.MP4 0:10 -"}));
}

TEST_F(StoryRoutes, RepliesThatAreNoStoryTable) {
  struct Case {
    const char* name;
    Json item;
    int status;
    const char* detail;  // for errors: the start of the detail
  };
  // Text that cannot be read, or beats of the wrong shape, still give 200 with an empty story; a
  // readable reply that is no object, or an error from the service, gives 500. The 5000 nested
  // brackets are an array by grammar, yet must count as unreadable: taken as an array they would
  // fall under the 500 case.
  const Case cases[] = {
      {"not JSON", reply("Here is your story: it was great"), 200, nullptr},
      {"beats not a list", reply(R"({"summary": "x", "beats": "lots"})"), 200, nullptr},
      {"beats not objects", reply(R"({"summary": "x", "beats": [1, "two"]})"), 200, nullptr},
      {"too deep to read", reply(std::string(5000, '[') + std::string(5000, ']')), 200, nullptr},
      {"JSON but not an object", reply("[1, 2]"), 500, "Story generation failed: "},
      {"the service fails", Json{{"error", 500}, {"message", "backend exploded"}}, 500, "Story generation failed: "},
  };
  // Replies are queued in table order and the requests below run in the same order, which is what
  // pairs each case with its own reply.
  Json items = Json::array();
  for (const auto& c : cases) items.push_back(c.item);
  testing::script(ai, Json{{"replies", items}});
  auto backend = start_backend();
  for (const auto& c : cases) {
    // A session that is not stored is no obstacle.
    const auto res = post(backend, "/api/story", Json{{"results", two_clips()}, {"session_id", "never-stored"}});
    ASSERT_EQ(res.status, c.status) << c.name << ": " << res.body;
    const Json body = parse_json(res.body);
    if (c.status == 200) {
      // The whole body is compared, so the "x" summary of the replies with bad beats must not
      // survive either.
      EXPECT_EQ(body, (Json{{"summary", "Story generation failed."}, {"beats", Json::array()}})) << c.name;
    } else {
      // Only the start is fixed, as the rest depends on the failure. The detail is null for the
      // 200 cases, so it may be read in this branch alone.
      EXPECT_EQ(body["detail"].get<std::string>().rfind(c.detail, 0), 0u) << c.name << ": " << body;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(backend.folders().sessions_dir / "never-stored.json"));
  EXPECT_NE(backend.log_text().find("create_story failed: "), std::string::npos);
  // The same process handled all the replies above, and must still be answering after the deeply
  // nested one.
  EXPECT_EQ(backend.get("/api/health").status, 200);
}

// Compared in full with the response's detail, so a change of wording in the backend has to be
// made here too.
constexpr const char* kInvalidSessionId =
    "Invalid session_id: a session id is a plain name of at most 236 bytes, without slashes or control characters";

TEST_F(StoryRoutes, RequestsRefusedBeforeAnyWork) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Json body;
    int status;
    std::string detail;
    std::string code;
  };
  // The bodies are well formed, with an empty list of results, so each refusal comes from the
  // environment or the session id. The relay case sends no auth_token and expects 401, not a
  // failed connection. A session id becomes a file name, so "../escape" would lead out of the
  // sessions folder.
  const Case cases[] = {
      {"no key and no relay", {{"GEMINI_API_KEY", ""}}, Json{{"results", Json::array()}}, 500, kGeminiUnconfiguredMsg,
       "no_ai_key"},
      {"relay without a sign-in", {{"GEMINI_API_KEY", ""}, {"USE_WORKER_PROXY", "1"}, {"ZELKO_WORKER_URL", "http://127.0.0.1:9"}},
       Json{{"results", Json::array()}}, 401, kNotSignedInMsg, "not_signed_in"},
      {"a session id that names no file", {}, Json{{"results", Json::array()}, {"session_id", "../escape"}}, 422,
       kInvalidSessionId, "invalid_request"},
      {"a session id with a line break", {}, Json{{"results", Json::array()}, {"session_id", "a\r\nb"}}, 422,
       kInvalidSessionId, "invalid_request"},
  };
  for (const auto& c : cases) {
    // The settings are read from the environment, so each case needs a backend of its own.
    auto backend = start_backend(c.env);
    const auto res = post(backend, "/api/story", c.body);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    EXPECT_EQ(parse_json(res.body)["detail"], c.detail) << c.name;
    EXPECT_EQ(parse_json(res.body)["code"], c.code) << c.name;
  }
  // Here the key is present and the body is at fault: no results, an unknown analyzer, and
  // previews asked for without results.
  auto backend = start_backend();
  EXPECT_EQ(post(backend, "/api/story", Json{{"sport", "x"}}).status, 422);
  EXPECT_EQ(post(backend, "/api/story", Json{{"results", Json::array()}, {"analyzer", "cloud"}}).status, 422);
  EXPECT_EQ(post(backend, "/api/story-previews", Json{{"beats", Json::array()}}).status, 422);
  // All backends in this test share one double, so the check covers the four table cases and the
  // three requests after them.
  EXPECT_TRUE(testing::received(ai).empty());
}

// The same empty key makes an ordinary story request fail with 500 "no_ai_key"; it is the "local"
// analyzer in the body that makes the difference.
TEST_F(StoryRoutes, ALocalStoryNeedsNoAiService) {
  auto backend = start_backend({{"GEMINI_API_KEY", ""}});
  const Json results = Json::array({Json{{"video_path", "/ride/A.MP4"},
                                         {"video_info", {{"duration", 60}}},
                                         {"highlights", Json::array({Json{{"timecode", "0:10"}, {"end_timecode", "0:20"},
                                                                          {"excitement", 6}, {"category", "reaction"},
                                                                          {"description", "Loud reaction"}}})}}});
  const auto res = post(backend, "/api/story", Json{{"results", results}, {"analyzer", "local"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const Json story = parse_json(res.body);
  ASSERT_EQ(story["beats"].size(), 1u);
  EXPECT_EQ(story["beats"][0]["clip"], "A.MP4");
  // The beat's kind is not the highlight's category copied over: "reaction" is told as
  // "character".
  EXPECT_EQ(story["beats"][0]["beat"], "character");
  EXPECT_TRUE(testing::received(ai).empty());
}

// The token given to the double must equal the auth_token in the body. The backend is expected to
// pass it on as a Bearer header and the session id as x-session-id.
TEST(StoryRelay, GoesThroughTheAccountServiceWithTheSession) {
  auto relay = testing::start_double(testing::account_double_binary(), {"--token", "user-token"});
  testing::script(relay, Json{{"replies", Json::array({reply(R"({"summary": "Relayed.", "beats": []})")})}});
  auto backend = testing::backend_with_relay_double(relay);
  const auto res = backend.send("POST", "/api/story",
                                write_json(Json{{"results", two_clips()}, {"auth_token", "user-token"}, {"session_id", "s1"}},
                                           JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(parse_json(res.body)["summary"], "Relayed.");
  const Json seen = testing::received(relay);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"].get<std::string>().rfind("/api/gemini/generate", 0), 0u) << seen[0]["path"];
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer user-token");
  EXPECT_EQ(seen[0]["headers"]["x-session-id"], "s1");
}

TEST(StoryPreviewRoute, CutsFromTheServiceProxiesAndServesTheFiles) {
  BackendProcess backend;
  testing::TempDir work;
  const auto source = work / "GX010077.MP4";
  // At 30 frames a second, "-g 30" puts key frames at most a second apart in the 8 second clip.
  ASSERT_TRUE(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=8", "-g", "30",
                           "-c:v", "libx264", "-preset", "ultrafast", source.string()}).ok());
  const FfmpegTools tools;
  // The proxy is made in the backend's own proxy folder before the request, so the route finds it
  // there. Getting the source path back would mean there is no separate proxy to cut from.
  ASSERT_NE(downrez_with_progress(tools, backend.folders().proxy_dir, source.string(),
                                   *get_video_info(tools, source.string()), nullptr),
            source.string());
  // GX010078.MP4 is listed as a result but no such file is created, which makes the second beat
  // one that cannot be cut.
  const Json results = Json::array({Json{{"video_path", source.string()}, {"video_info", {{"duration", 8.0}}}},
                                    Json{{"video_path", (work / "GX010078.MP4").string()}}});
  // Only the first beat can give a preview. The third names a path outside the results and has no
  // end either; both bad beats must be left out without failing the request.
  const Json beats = Json::array({Json{{"order", 1}, {"clip", "GX010077.MP4"}, {"timecode", "0:01"}, {"end_timecode", "0:04"}},
                                  Json{{"order", 2}, {"clip", "GX010078.MP4"}, {"timecode", "0:01"}, {"end_timecode", "0:04"}},
                                  Json{{"order", 3}, {"clip", "../../etc/passwd"}, {"timecode", "0:01"}}});
  const auto res = backend.send("POST", "/api/story-previews",
                                write_json(Json{{"beats", beats}, {"results", results}}, JsonStyle::kCompactAscii));
  ASSERT_EQ(res.status, 200) << res.body;
  const Json previews = parse_json(res.body)["previews"];
  ASSERT_EQ(previews.size(), 1u) << previews;
  // Previews are keyed by the beat's order as text, and the value is a file name to be fetched
  // from the previews route.
  const auto file = backend.get("/api/previews/" + previews["1"].get<std::string>());
  EXPECT_EQ(file.status, 200);
  // The size check tells a real video from an empty file or a short error text.
  EXPECT_GT(file.body.size(), 1000u);
}

}  // namespace
}  // namespace zelko
