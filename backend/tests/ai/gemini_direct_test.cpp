/*
 * Runs the client that talks to the AI service without a relay against a local double, and checks
 * both what the client returns and what the double received. The fixture starts the double, then
 * points GEMINI_API_BASE at its port; this has to come before a client is made, since the client
 * takes its base at creation. A test scripts the double's replies, calls the client and reads the
 * recorded requests back. Waits are shortened or recorded, so polling and retries take little
 * time.
 */
#include "ai/gemini_direct.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "ai/gemini_calls.hpp"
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

// Passed both to the double, which checks it, and to the client. Its text is distinctive, so
// finding it in a request target can only mean that the key leaked there.
constexpr const char* kKey = "AIza-test-KEY-91";

class DirectClient : public ::testing::Test {
 protected:
  DirectClient()
      : service(testing::start_double(testing::gemini_double_binary(), {"--api-key", kKey})),
        base("http://127.0.0.1:" + std::to_string(service.port())),
        env{{"GEMINI_API_BASE", base}, {"USE_WORKER_PROXY", std::nullopt}} {
    // 4096 bytes: the upload test expects this number as the announced length and as the size of
    // the body received.
    std::ofstream(dir / "GX010001_proxy.mp4") << std::string(4096, 'p');
    init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  }

  // The order of these members matters: base needs the port of the started service, and env needs
  // base. They are destroyed in reverse, so the environment is restored first.
  TempDir dir;
  BackendProcess service;
  std::string base;
  ScopedEnv env;
};

TEST_F(DirectClient, UploadsResumablyAndFollowsTheFileState) {
  // 200 ms of processing makes the upload return PROCESSING; polling every 50 ms then has to see
  // the state change.
  script(service, Json{{"processing_ms", 200}});
  auto client = make_gemini_client(kKey, "", "");
  // With no relay token and USE_WORKER_PROXY unset, the factory has to choose the direct client.
  ASSERT_NE(dynamic_cast<GeminiDirectClient*>(client.get()), nullptr);
  const AiFileRef uploaded = client->files_upload((dir / "GX010001_proxy.mp4").string());
  EXPECT_EQ(uploaded.state, "PROCESSING");
  EXPECT_EQ(uploaded.uri, base + "/v1beta/" + uploaded.name);
  AiTiming fast;
  fast.poll_interval = std::chrono::milliseconds(50);
  EXPECT_EQ(wait_for_active(*client, uploaded, nullptr, fast).state, "ACTIVE");
  client->files_delete(uploaded.name);
  // The failing lookup shows that the delete reached the service.
  EXPECT_THROW(client->files_get(uploaded.name), AiServiceError);

  // Requests are in the order sent: 0 announces the upload, 1 carries the bytes, and the polls,
  // the delete and the failed lookup follow.
  const Json reqs = received(service);
  const Json& start = reqs[0];
  EXPECT_EQ(start["path"], "/upload/v1beta/files");
  EXPECT_EQ(start["headers"]["x-goog-upload-protocol"], "resumable");
  EXPECT_EQ(start["headers"]["x-goog-upload-command"], "start");
  EXPECT_EQ(start["headers"]["x-goog-upload-header-content-length"], "4096");
  EXPECT_EQ(start["headers"]["x-goog-upload-header-content-type"], "video/mp4");
  EXPECT_EQ(start["json"], parse_json(R"({"file": {"displayName": "GX010001_proxy.mp4"}})"));
  const Json& bytes = reqs[1];
  // The whole file goes in one request: the bytes start at offset 0 and the same command finalizes
  // the upload.
  EXPECT_EQ(bytes["headers"]["x-goog-upload-command"], "upload, finalize");
  EXPECT_EQ(bytes["headers"]["x-goog-upload-offset"], "0");
  EXPECT_EQ(bytes["body_size"], 4096);
  // The key travels in a header on each request, the polls and the failed lookup included, and
  // never in the target.
  for (const auto& r : reqs) {
    EXPECT_EQ(r["headers"]["x-goog-api-key"], kKey);
    EXPECT_EQ(r["target"].get<std::string>().find(kKey), std::string::npos);
  }
}

TEST_F(DirectClient, GeneratesInTheServicesOwnFieldNames) {
  script(service, Json{{"replies", Json::array({Json{{"text", "[1, 2]"}, {"thought", "hmm"}, {"finishReason", "MAX_TOKENS"}}})}});
  GeminiDirectClient client(kKey);
  GenerationSettings s;
  s.temperature = 0.3;
  s.response_mime_type = "application/json";
  s.max_output_tokens = 16384;
  s.thinking_budget = 1024;
  s.media_resolution = "MEDIA_RESOLUTION_LOW";
  RecordedWaits waits;
  const AiResponse r = call_gemini(client, AiFileRef{"files/a", base + "/v1beta/files/a", "ACTIVE"}, "the prompt", s,
                                    "combined analysis", {}, waits.timing());
  EXPECT_EQ(r.text, "[1, 2]");  // thought parts are not the answer
  // An answer cut off at the token limit is still returned, with its reason; it is not raised as
  // an error.
  EXPECT_EQ(r.finish_reason(), "MAX_TOKENS");
  const Json last = received(service).back();
  EXPECT_EQ(last["path"], "/v1beta/models/gemini-2.5-flash:generateContent");
  // The raw string is split to insert base, whose port is known only at run time. Field names are
  // camelCase here, while the relay's body has snake_case ones.
  EXPECT_EQ(last["json"], parse_json(R"({
      "contents": [{"role": "user", "parts": [
          {"fileData": {"fileUri": ")" + base + R"(/v1beta/files/a", "mimeType": "video/mp4"}},
          {"text": "the prompt"}]}],
      "generationConfig": {"temperature": 0.3, "responseMimeType": "application/json", "maxOutputTokens": 16384,
                           "thinkingConfig": {"thinkingBudget": 1024}, "mediaResolution": "MEDIA_RESOLUTION_LOW"}})"));
}

TEST_F(DirectClient, ErrorsCarryStatusAndStatusWordAndRateLimitsAreRetried) {
  // Replies are used in order: the first attempt gets the 429, the second the text, hence a single
  // wait of 15 s.
  script(service, Json{{"replies", Json::array({Json{{"error", 429}, {"message", "quota"}}, Json{{"text", "fine"}}})}});
  GeminiDirectClient client(kKey);
  RecordedWaits waits;
  EXPECT_EQ(call_gemini(client, AiFileRef{"files/a", "u", "ACTIVE"}, "p", {}, "Gemini", {}, waits.timing()).text, "fine");
  EXPECT_EQ(waits.seconds, std::vector<long long>{15});

  GeminiDirectClient wrong_key("not-the-key");
  try {
    wrong_key.files_get("files/whatever");
    ADD_FAILURE();
  } catch (const AiServiceError& e) {
    EXPECT_EQ(e.status(), 400);
    // rfind from position 0 matches only at the start, so this checks the prefix and lets more
    // text follow.
    EXPECT_EQ(std::string(e.what()).rfind("files.get failed: HTTP 400 INVALID_ARGUMENT: API key not valid", 0), 0u)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("not-the-key"), std::string::npos);
  }
}

// Uses no fixture and no double; the variable has to be set before the client is constructed.
TEST(DirectClientConfig, TakesTheBaseFromTheEnvironmentAtCreation) {
  ScopedEnv env{{"GEMINI_API_BASE", "http://127.0.0.1:1/"}};
  GeminiDirectClient c("k");
  // Nothing listens there: the failure names no key and no URL.
  try {
    c.files_get("files/x");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zelko
