/*
 * Runs the client that reaches the AI service through the account service's relay, against a local
 * double of that service. The fixture starts the double with a token and builds clients on its
 * address; a test scripts replies, calls the client and compares the requests the double recorded.
 * Direct calls check the wire format and the mapping of answers, while calls through call_gemini
 * and wait_for_active check retries and polling. Further tests cover the choice between relay and
 * direct client, secrets in logs and errors, use from several threads, and memory during a large
 * upload.
 */
#include "ai/relay_gemini.hpp"

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ai/gemini_calls.hpp"
#include "ai/gemini_direct.hpp"
#include "ai/usage.hpp"
#include "ai_test_support.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::BackendProcess;
using testing::received;
using testing::RecordedWaits;
using testing::ScopedEnv;
using testing::script;
using testing::TempDir;

// Distinctive text, so a search through log, errors and request targets finds it only if the token
// leaked.
constexpr const char* kToken = "tok-SECRET-4d1f";

class WorkerRelay : public ::testing::Test {
 protected:
  WorkerRelay()
      : relay(testing::start_double(testing::account_double_binary(), {"--token", kToken})),
        base("http://127.0.0.1:" + std::to_string(relay.port())) {
    // 1000 bytes, the content-length and body size that the protocol test expects.
    std::ofstream(dir / "clip.mp4") << std::string(1000, 'v');
    init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  }

  // An empty session becomes nullopt, and the client then sends no X-Session-Id header.
  RelayGeminiClient client(const std::string& session = "") {
    return RelayGeminiClient(base, kToken, session.empty() ? std::nullopt : std::optional(session));
  }

  TempDir dir;
  BackendProcess relay;
  std::string base;
};

// The flag counts as on for "1", "true" and "yes", with upper case accepted, but not for "on". A
// missing or empty URL switches the relay off even when the flag is set.
TEST(WorkerSelection, ProxyFlagSpellingsAndPreferenceOverAKey) {
  const struct {
    std::optional<std::string> flag;
    std::optional<std::string> url;
    bool enabled;
  } cases[] = {
      {"1", "http://w", true},   {"true", "http://w", true}, {"TRUE", "http://w", true},
      {"Yes", "http://w", true}, {"on", "http://w", false},  {"", "http://w", false},
      {"0", "http://w", false},  {std::nullopt, "http://w", false}, {"1", "", false},
      {"1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // nullopt unsets the variable, which the table keeps apart from an empty string. The scope
    // ends with each row, so no row leaks into the next.
    ScopedEnv env{{"USE_WORKER_PROXY", c.flag}, {"ZELKO_WORKER_URL", c.url}};
    EXPECT_EQ(relay_enabled(), c.enabled) << c.flag.value_or("<unset>") << " " << c.url.value_or("<unset>");
  }
  ScopedEnv env{{"USE_WORKER_PROXY", "1"}, {"ZELKO_WORKER_URL", "http://127.0.0.1:9"}};
  // With flag and URL set, a token selects the relay even though a key is given. Without a token
  // the key selects the direct client, and with neither the factory throws.
  EXPECT_NE(dynamic_cast<RelayGeminiClient*>(make_gemini_client("a-key", "a-token", "").get()), nullptr);
  EXPECT_NE(dynamic_cast<GeminiDirectClient*>(make_gemini_client("a-key", "", "").get()), nullptr);
  try {
    make_gemini_client("", "", "");
    ADD_FAILURE() << "no client can be made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No Gemini API key configured and Worker proxy not available");
  }
  // The constructor itself refuses an empty URL or token, whatever the environment says.
  EXPECT_THROW(RelayGeminiClient("", "t"), std::invalid_argument);
  EXPECT_THROW(RelayGeminiClient("http://w", ""), std::invalid_argument);
}

TEST_F(WorkerRelay, SpeaksTheRelayProtocol) {
  // Trailing slashes of the base must not end up in the request path: all three spellings have to
  // record the same "/api/gemini/upload".
  for (const std::string& url : {base, base + "/", base + "///"}) {
    RelayGeminiClient c(url, kToken, std::string("20250314-092653"));
    const AiFileRef ref = c.files_upload((dir / "clip.mp4").string());
    EXPECT_EQ(ref.name.rfind("files/", 0), 0u);
    EXPECT_EQ(ref.state, "ACTIVE");
    EXPECT_EQ(c.files_get(ref.name).uri, ref.uri);
    c.files_delete(ref.name);
  }
  const Json reqs = received(relay);
  // Three URLs with an upload, a lookup and a delete each make 9 requests. The uploads are
  // therefore at 0, 3 and 6, each followed by its lookup and its delete.
  ASSERT_EQ(reqs.size(), 9u);
  for (size_t i = 0; i < 9; i += 3) {
    const Json& up = reqs[i];
    EXPECT_EQ(up["method"], "POST");
    EXPECT_EQ(up["path"], "/api/gemini/upload");
    EXPECT_EQ(up["headers"]["authorization"], std::string("Bearer ") + kToken);
    EXPECT_EQ(up["headers"]["x-session-id"], "20250314-092653");
    EXPECT_EQ(up["headers"]["content-type"], "video/mp4");
    EXPECT_EQ(up["headers"]["content-length"], "1000");
    EXPECT_EQ(up["headers"]["x-filename"], "clip.mp4");
    EXPECT_EQ(up["body_size"], 1000);
    EXPECT_EQ(reqs[i + 1]["method"], "GET");
    EXPECT_EQ(reqs[i + 1]["path"].get<std::string>().rfind("/api/gemini/files/f", 0), 0u);
    EXPECT_EQ(reqs[i + 2]["method"], "DELETE");
  }
  // No session: no X-Session-Id.
  client().files_delete("files/gone");
  EXPECT_FALSE(received(relay).back()["headers"].contains("x-session-id"));
}

TEST_F(WorkerRelay, MapsFileObjectsAndNames) {
  // The short name is what follows the last slash, so "files/a/b" gives "b"; a name without a
  // slash stays as it is.
  EXPECT_EQ(RelayGeminiClient::short_name("files/abc123"), "abc123");
  EXPECT_EQ(RelayGeminiClient::short_name("abc123"), "abc123");
  EXPECT_EQ(RelayGeminiClient::short_name("files/a/b"), "b");
  // Both spellings are present on purpose: file_uri wins over uri and file_name over name. The
  // object has no state, which is read as ACTIVE.
  const auto ref = RelayGeminiClient::file_ref_from(
      parse_json(R"({"file_uri": "u1", "uri": "u2", "file_name": "files/x", "name": "files/y"})"));
  EXPECT_EQ(ref.uri, "u1");
  EXPECT_EQ(ref.name, "files/x");
  EXPECT_EQ(ref.state, "ACTIVE");

  auto c = client();
  c.files_delete("files/abc123");  // the relay does not know it: 404 is success
  EXPECT_EQ(received(relay).back()["path"], "/api/gemini/files/abc123");
  try {
    c.files_get("files/abc123");
    ADD_FAILURE();
  } catch (const RelayGeminiError& e) {
    // The same 404 that a delete accepts is an error for a lookup. The message holds just the
    // operation and the status; the relay's body is kept, parsed, in detail().
    EXPECT_STREQ(e.what(), "files.get failed: HTTP 404");
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), parse_json(R"({"error": "file not found"})"));
  }
}

TEST_F(WorkerRelay, AFileWithoutStateNeedsNoProcessingPoll) {
  // The double would process for 60 s but leaves the state out of its answer. The missing state is
  // read as ACTIVE, so wait_for_active returns without a wait or a lookup.
  script(relay, Json{{"omit_state", true}, {"snake_keys", true}, {"processing_ms", 60000}});
  auto c = client();
  RecordedWaits waits;
  const AiFileRef ref = wait_for_active(c, c.files_upload((dir / "clip.mp4").string()), nullptr, waits.timing());
  EXPECT_EQ(ref.state, "ACTIVE");
  EXPECT_TRUE(waits.seconds.empty());
  EXPECT_EQ(received(relay).size(), 1u);  // the upload only
}

TEST_F(WorkerRelay, WaitsWhileProcessingAndFailsOnFailure) {
  script(relay, Json{{"processing_ms", 300}});
  auto c = client();
  // The double's processing takes real time, so these waits are slept, not recorded: 300 ms at a
  // 50 ms interval leaves room for several polls.
  AiTiming fast;
  fast.poll_interval = std::chrono::milliseconds(50);
  std::vector<int> seen;
  const AiFileRef ready =
      wait_for_active(c, c.files_upload((dir / "clip.mp4").string()), [&](int s) { seen.push_back(s); }, fast);
  EXPECT_EQ(ready.state, "ACTIVE");
  // The progress callback gets elapsed seconds, starting at 0. The size is asserted first because
  // front() needs an element.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0);

  // The new script applies to the next upload, which starts processing and then fails. The failure
  // surfaces from wait_for_active, not from the upload.
  script(relay, Json{{"processing_ms", 50}, {"fail_processing", true}});
  const AiFileRef failing = c.files_upload((dir / "clip.mp4").string());
  try {
    wait_for_active(c, failing, nullptr, fast);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Gemini video processing failed for " + failing.name);
  }
}

TEST_F(WorkerRelay, GeneratesWithTheRelayBodyAndReadsTheAnswer) {
  // Two replies, used in order: an answer with a thought and token counts, then a raw body that
  // holds nothing but the reason for a block.
  script(relay, Json{{"replies", Json::array({
      Json{{"text", "{\"highlights\": []}"}, {"thought", "thinking..."},
           {"usage", {{"promptTokenCount", 120000}, {"candidatesTokenCount", 900},
                      {"thoughtsTokenCount", 700}, {"totalTokenCount", 121600}}}},
      Json{{"raw", Json{{"promptFeedback", {{"blockReason", "SAFETY"}}}}}},
  })}});
  auto c = client("s1");
  GenerationSettings settings;
  settings.temperature = 0.3;
  settings.response_mime_type = "application/json";
  settings.max_output_tokens = 16384;
  settings.thinking_budget = 1024;
  settings.media_resolution = "MEDIA_RESOLUTION_LOW";
  const AiResponse r = c.models_generate_content(MODEL, Contents{FilePart{"https://files/u1"}, std::string("prompt")}, settings);
  // The direct client skips thoughts; here the thought comes first and is returned in place of the
  // JSON.
  EXPECT_EQ(r.text, "thinking...");  // the relay reads the first part that has text
  EXPECT_EQ(r.finish_reason(), "STOP");
  ASSERT_TRUE(r.usage_metadata);
  EXPECT_EQ(r.usage_metadata->prompt_token_count, 120000);
  // The relay's candidatesTokenCount of 900 also has to arrive as the response count.
  EXPECT_EQ(r.usage_metadata->response_token_count, 900);
  // Unlike the direct request, this body names the model itself, gives the contents no role and
  // spells the inner fields in snake_case, although generationConfig keeps its camelCase.
  EXPECT_EQ(received(relay).back()["json"], parse_json(R"({
      "model": "gemini-2.5-flash",
      "contents": [{"parts": [{"file_data": {"file_uri": "https://files/u1"}}, {"text": "prompt"}]}],
      "generationConfig": {"temperature": 0.3, "response_mime_type": "application/json",
                           "max_output_tokens": 16384, "thinking_config": {"thinking_budget": 1024},
                           "media_resolution": "MEDIA_RESOLUTION_LOW"}})"));

  // A blocked prompt does not throw here: the caller sees empty text, no candidates and no usage,
  // and has to check for that.
  const AiResponse blocked = c.models_generate_content(MODEL, Contents{std::string("story")}, GenerationSettings{});
  EXPECT_EQ(blocked.text, "");
  EXPECT_TRUE(blocked.candidates.empty());
  EXPECT_FALSE(blocked.usage_metadata);
  // Default settings leave generationConfig out altogether instead of sending it empty.
  EXPECT_EQ(received(relay).back()["json"],
            parse_json(R"({"model": "gemini-2.5-flash", "contents": [{"parts": [{"text": "story"}]}]})"));
}

TEST_F(WorkerRelay, RetriesRateLimitsWithGrowingWaits) {
  // Four rate limits, then an answer: the fifth attempt succeeds after waits that double from 15
  // to 120 s, 225 s in all, recorded instead of slept.
  script(relay, Json{{"replies", Json::array({Json{{"error", 429}}, Json{{"error", 429}}, Json{{"error", 429}},
                                              Json{{"error", 429}}, Json{{"text", "ok"}}})}});
  auto c = client();
  RecordedWaits waits;
  std::vector<int> elapsed;
  const AiResponse r = call_gemini(c, AiFileRef{"files/x", "uri", "ACTIVE"}, "p", GenerationSettings{},
                                    "combined analysis", [&](int s) { elapsed.push_back(s); }, waits.timing());
  EXPECT_EQ(r.text, "ok");
  EXPECT_EQ(waits.seconds, (std::vector<long long>{15, 30, 60, 120}));
  EXPECT_FALSE(elapsed.empty());

  // A fifth rate limit uses up the attempts. The waits are the same four, so there is none after
  // the last failure.
  script(relay, Json{{"replies", Json::array({Json{{"error", 429}}, Json{{"error", 429}}, Json{{"error", 429}},
                                              Json{{"error", 429}}, Json{{"error", 429}}})}});
  RecordedWaits again;
  try {
    call_gemini(c, AiFileRef{"files/x", "uri", "ACTIVE"}, "p", GenerationSettings{}, "combined analysis", {},
                 again.timing());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Max retries exceeded for combined analysis");
    try {
      // Rethrows the nested exception if there is one, so the next line is reached only when the
      // last error was not attached.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "the last error is nested";
    } catch (const RelayGeminiError& last) {
      EXPECT_EQ(last.status(), 429);
    }
  }
  EXPECT_EQ(again.seconds, (std::vector<long long>{15, 30, 60, 120}));
}

TEST_F(WorkerRelay, RetriesDroppedConnectionsButNotOtherErrors) {
  // A connection dropped without a reply is retried like a rate limit, with the same first wait of
  // 15 s.
  script(relay, Json{{"replies", Json::array({Json{{"drop", true}}, Json{{"text", "after drop"}}})}});
  auto c = client();
  RecordedWaits waits;
  EXPECT_EQ(call_gemini(c, AiFileRef{"files/x", "uri", "ACTIVE"}, "p", GenerationSettings{}, "Gemini", {},
                         waits.timing()).text,
            "after drop");
  EXPECT_EQ(waits.seconds, std::vector<long long>{15});

  // These statuses end the call at the first attempt. The relay's own error reaches the caller,
  // not the "Max retries exceeded" one, and no wait is recorded.
  for (int status : {401, 500, 400}) {
    script(relay, Json{{"replies", Json::array({Json{{"error", status}}})}});
    RecordedWaits none;
    try {
      call_gemini(c, AiFileRef{"files/x", "uri", "ACTIVE"}, "p", GenerationSettings{}, "Gemini", {}, none.timing());
      ADD_FAILURE();
    } catch (const RelayGeminiError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_EQ(std::string(e.what()), "generateContent failed: HTTP " + std::to_string(status));
    }
    EXPECT_TRUE(none.seconds.empty()) << status;
  }
  // A wrong token is the relay's 401, raised at once.
  RelayGeminiClient wrong(base, "not-the-token");
  EXPECT_THROW(wrong.files_upload((dir / "clip.mp4").string()), RelayGeminiError);
}

TEST_F(WorkerRelay, TokensAppearInNoLogLineErrorOrUrl) {
  // A 401 forces an error, so there is a message in which a secret could turn up.
  script(relay, Json{{"replies", Json::array({Json{{"error", 401}}})}});
  ScopedEnv env{{"USE_WORKER_PROXY", "1"}, {"ZELKO_WORKER_URL", base}};
  // Key and token are both given, so either could leak. The environment has to be set before this
  // line for the relay to be chosen.
  auto c = make_gemini_client("KEY-should-not-leak", kToken, "s1");
  std::string error;
  try {
    call_gemini(*c, AiFileRef{"files/x", "uri", "ACTIVE"}, "p", GenerationSettings{});
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The relay does not know this file. Cleaning it up must not throw, and it adds a request and
  // possibly log lines to the search below.
  cleanup(*c, AiFileRef{"files/none", "", ""});
  // Also proves that the call threw; without an error the searches below would pass on an empty
  // string.
  EXPECT_FALSE(error.empty());
  const std::string log = read_file(dir / "zelko.log");
  for (const std::string& secret : {std::string(kToken), std::string("KEY-should-not-leak")}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(error.find(secret), std::string::npos);
    // Only the targets are searched, since the Authorization header carries the token by design.
    for (const auto& r : received(relay)) EXPECT_EQ(r["target"].get<std::string>().find(secret), std::string::npos);
  }
}

TEST_F(WorkerRelay, OneClientServesSeveralThreadsAtOnce) {
  // One client is shared by six threads without a lock around it, so its calls have to work side
  // by side.
  auto c = client("s1");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const AiFileRef ref = c.files_upload((dir / "clip.mp4").string());
        // A round counts only if the lookup returns this thread's own file and the answer is the
        // double's unscripted "{}". An answer delivered to the wrong thread would leave the count
        // short.
        if (c.files_get(ref.name).name == ref.name &&
            c.models_generate_content(MODEL, Contents{std::string("p")}, GenerationSettings{}).text == "{}") {
          ++ok;
        }
        c.files_delete(ref.name);
      }
    });
  }
  // The threads use c, ok and the fixture by reference, so they are joined before the count is
  // read and before those go away. 6 threads of 5 rounds make 30.
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 30);
}

TEST_F(WorkerRelay, StreamsLargeUploadsWithoutHoldingThemInMemory) {
  const auto big = dir / "big.mp4";
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking to one byte before 300 MiB and writing a single byte gives a file of 314,572,800
    // bytes without writing the rest. The block closes the stream, so the file is complete before
    // the upload.
    out.seekp((300ll << 20) - 1);
    out.put('\0');
  }
  rusage before{};
  // RUSAGE_SELF covers this process alone, so what the double uses to receive the file is not
  // counted. ru_maxrss is a peak that does not fall again; the difference is the growth during the
  // upload, which has to stay below 32 MiB.
  getrusage(RUSAGE_SELF, &before);
  const AiFileRef ref = client().files_upload(big.string());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(received(relay).back()["body_size"], 300ll << 20);
  EXPECT_FALSE(ref.name.empty());
  // ru_maxrss is in KiB: the peak grew by far less than the file's 300 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

}  // namespace
}  // namespace zelko
