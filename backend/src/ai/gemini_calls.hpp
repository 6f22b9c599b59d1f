// Choosing a client, and the upload, processing-wait, generate-with-retries
// and clean-up operations built on AiClient. Configuration comes from the
// environment at every client creation: GEMINI_API_KEY (direct),
// USE_WORKER_PROXY ("1", "true", "yes" in any case) with ZELKO_WORKER_URL
// (the relay).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ai/ai_client.hpp"
#include "core/failure_code.hpp"

namespace zelko {

inline constexpr const char* kGeminiUnconfiguredMsg =
    "Gemini access unavailable: set GEMINI_API_KEY to use the direct SDK, or set USE_WORKER_PROXY=1 "
    "and sign in to route through the Zelko worker.";
inline constexpr const char* kNotSignedInMsg = "Not signed in \u2014 cannot call Gemini proxy";
inline constexpr int kMaxGenerateAttempts = 5;

// Waits of the AI operations; tests shrink them (and may record the sleeps).
struct AiTiming {
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
  std::chrono::milliseconds poll_interval{5000};         // processing poll
  std::chrono::milliseconds wait_slice{2000};            // waiting-line refresh
  std::chrono::milliseconds retry_base{15000};           // 15, 30, 60, 120 s
  std::chrono::milliseconds retry_cap{120000};
  std::chrono::milliseconds processing_limit{600000};    // longest processing wait

  void pause(std::chrono::milliseconds d) const;
};

// The rider's own key given to this service while it runs (settings of a
// page in a plain browser; the desktop app hands its key over by
// GEMINI_API_KEY instead). Held in memory only, never written or logged.
// An empty key removes it. Thread-safe.
void set_rider_ai_key(const std::string& key);

// Where the key in use comes from: "settings", "environment", or "".
std::string ai_key_source();

// The rider's key when one is set, else GEMINI_API_KEY as set now ("" when
// neither).
std::string gemini_api_key();

// The relay is enabled: USE_WORKER_PROXY says yes and ZELKO_WORKER_URL is set.
bool relay_enabled();

// AI calls go through the relay: it is enabled and the rider has not given
// a key of their own in the settings (which then wins).
bool ai_relay_in_use();

// Why a request cannot reach the AI service: no key and no relay, or the
// relay without a signed-in user.
enum class AiAccessProblem { kNotConfigured, kNotSignedIn };

// The problem for a request with this token, or nothing when access works.
std::optional<AiAccessProblem> check_ai_access(const std::optional<std::string>& auth_token);

// The rider-facing message of a problem.
const char* ai_access_message(AiAccessProblem problem);

// Its failure code: no_ai_key, or not_signed_in.
FailureCode ai_access_failure(AiAccessProblem problem);

// The relay when it is enabled and a token is given, else the direct client
// for the key. Throws StatusError "No Gemini API key configured and Worker
// proxy not available" (code no_ai_key) when neither applies.
std::shared_ptr<AiClient> make_gemini_client(const std::string& api_key, const std::string& auth_token,
                                             const std::string& session_id);

// Makes a client by the rule above and uploads the file on a thread of its
// own, waiting for it; upload errors are raised here. The file may still be
// PROCESSING.
std::pair<std::shared_ptr<AiClient>, AiFileRef> upload_bytes_only(const std::string& api_key,
                                                                  const std::string& path,
                                                                  const std::string& auth_token,
                                                                  const std::string& session_id);

// Polls until the file leaves PROCESSING, reporting whole seconds waited.
// Throws "Gemini video processing failed for <name>" when it FAILED and
// "Gemini video processing timed out for <name>" after `processing_limit`.
AiFileRef wait_for_active(AiClient& client, AiFileRef file,
                          const std::function<void(int)>& on_processing = {}, const AiTiming& timing = {});

// One generate call with the file first and the prompt second, a waiting
// line on standard output, elapsed seconds reported, and up to 5 attempts
// for rate limits and dropped connections (waits 15, 30, 60, 120 s). Other
// errors are raised at once; the fifth retryable one raises "Max retries
// exceeded for <label>" with the last error nested.
AiResponse call_gemini(AiClient& client, const AiFileRef& file, const std::string& prompt,
                        const GenerationSettings& settings, const std::string& label = "Gemini",
                        const std::function<void(int)>& on_elapsed = {}, const AiTiming& timing = {});

// Deletes the file; prints "Cleaned up uploaded file from Gemini." on
// success and swallows every error.
void cleanup(AiClient& client, const AiFileRef& file);

// Whether the retry rule applies to an error: a dropped connection, or the
// service's rate limit (HTTP 429 or RESOURCE_EXHAUSTED). Decided by the
// error's type and status, never by its text.
bool is_retryable_ai_error(const std::exception& e);

}  // namespace zelko
