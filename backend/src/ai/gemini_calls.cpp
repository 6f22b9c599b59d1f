/*
 * Picks the way to the AI service, uploads a clip, waits until it has been processed and asks for
 * an answer, with retries. A key stored by set_rider_ai_key goes before the environment's and also
 * turns the relay off; it is shared between threads under a mutex. The client and file from
 * upload_bytes_only go to wait_for_active, then call_gemini, and last to cleanup. Uploads and
 * generate calls run on threads of their own that take over the caller's abort handle, while waits
 * between polls and retries end with ShutdownError on shutdown.
 */
#include "ai/gemini_calls.hpp"

#include "core/http_client.hpp"
#include "core/status_error.hpp"

#include <cstdlib>
#include <future>
#include <mutex>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "ai/gemini_direct.hpp"
#include "ai/relay_gemini.hpp"
#include "core/log.hpp"
#include "core/shutdown.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

// An unset variable and an empty one look the same to callers, which test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

int whole_seconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

void AiTiming::pause(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else if (!sleep_unless_shutdown(d)) {
    throw ShutdownError();
  }
  // A replaced sleep reports nothing back, so a shutdown that came during it is noticed here.
  if (shutdown_requested()) throw ShutdownError();
}

namespace {

std::mutex rider_key_mu;
std::string rider_key;

// Returns a copy made under the lock, so no caller reads the string while another thread replaces
// it.
std::string rider_ai_key() {
  std::lock_guard lock(rider_key_mu);
  return rider_key;
}

}  // namespace

void set_rider_ai_key(const std::string& key) {
  std::lock_guard lock(rider_key_mu);
  // A key of blanks alone becomes empty, which brings the environment's key and the relay back
  // into play.
  rider_key = std::string(trim(key));
}

std::string ai_key_source() {
  if (!rider_ai_key().empty()) return "settings";
  return env("GEMINI_API_KEY").empty() ? "" : "environment";
}

std::string gemini_api_key() {
  const std::string mine = rider_ai_key();
  return mine.empty() ? env("GEMINI_API_KEY") : mine;
}

bool ai_relay_in_use() { return rider_ai_key().empty() && relay_enabled(); }

bool relay_enabled() {
  // The case does not matter: "Yes" turns the relay on, but "on" does not. Without a worker URL
  // the flag has no effect.
  const std::string flag = to_lower_ascii(env("USE_WORKER_PROXY"));
  const bool on = flag == "1" || flag == "true" || flag == "yes";
  return on && !env("ZELKO_WORKER_URL").empty();
}

// Each route needs one thing: the relay a sign-in token, the direct way a key. A missing key is
// therefore no problem while the relay is in use.
std::optional<AiAccessProblem> check_ai_access(const std::optional<std::string>& auth_token) {
  const bool proxy = ai_relay_in_use();
  if (!proxy && gemini_api_key().empty()) return AiAccessProblem::kNotConfigured;
  if (proxy && auth_token.value_or("").empty()) return AiAccessProblem::kNotSignedIn;
  return std::nullopt;
}

const char* ai_access_message(AiAccessProblem problem) {
  return problem == AiAccessProblem::kNotConfigured ? kGeminiUnconfiguredMsg : kNotSignedInMsg;
}

FailureCode ai_access_failure(AiAccessProblem problem) {
  return problem == AiAccessProblem::kNotConfigured ? FailureCode::kNoAiKey : FailureCode::kNotSignedIn;
}

std::shared_ptr<AiClient> make_gemini_client(const std::string& api_key, const std::string& auth_token,
                                             const std::string& session_id) {
  // With the relay in use but no token, control falls through to the direct client, which works
  // only if the caller passed a key.
  if (ai_relay_in_use() && !auth_token.empty()) {
    log::info("[gemini] using Worker proxy");
    return std::make_shared<RelayGeminiClient>(
        env("ZELKO_WORKER_URL"), auth_token,
        session_id.empty() ? std::nullopt : std::optional<std::string>(session_id));
  }
  if (api_key.empty()) {
    throw StatusError(500, "No Gemini API key configured and Worker proxy not available", FailureCode::kNoAiKey);
  }
  log::info("[gemini] using direct SDK (legacy path)");
  return std::make_shared<GeminiDirectClient>(api_key);
}

std::pair<std::shared_ptr<AiClient>, AiFileRef> upload_bytes_only(const std::string& api_key,
                                                                  const std::string& path,
                                                                  const std::string& auth_token,
                                                                  const std::string& session_id) {
  auto client = make_gemini_client(api_key, auth_token, session_id);
  // The abort handle is read in the capture, which runs on the caller's thread; inside the body it
  // would be the new thread's. Capturing the locals by reference holds because get() below waits
  // for the thread before they are moved or destroyed.
  auto upload = std::async(std::launch::async, [&client, &path, abort = AbortTransfersOn::current()] {
    const AbortTransfersOn same_abort(abort);  // a cancel of the caller's work ends the upload too
    return client->files_upload(path);
  });
  AiFileRef ref = upload.get();  // rethrows the upload's error here
  return {std::move(client), std::move(ref)};
}

AiFileRef wait_for_active(AiClient& client, AiFileRef file, const std::function<void(int)>& on_processing,
                          const AiTiming& timing) {
  const std::string name = file.name;
  if (on_processing) on_processing(0);
  const auto start = std::chrono::steady_clock::now();
  // Any state other than PROCESSING ends the wait. FAILED throws below, and a state unknown here
  // is returned to the caller as it is.
  while (file.state == "PROCESSING") {
    // Checked before each pause, so the wait can overrun the limit by one poll. With a limit of 10
    // s and polls every 4 s, the checks at 0, 4 and 8 s pass and the one at 12 s throws.
    if (std::chrono::steady_clock::now() - start >= timing.processing_limit) {
      throw std::runtime_error("Gemini video processing timed out for " + name);
    }
    timing.pause(timing.poll_interval);
    file = client.files_get(name);
    if (on_processing) on_processing(whole_seconds_since(start));
  }
  if (file.state == "FAILED") throw std::runtime_error("Gemini video processing failed for " + name);
  return file;
}

// Decides by the error's dynamic type, not its text: dropped connections and rate limits are worth
// another try, and everything else goes straight to the caller.
bool is_retryable_ai_error(const std::exception& e) {
  if (dynamic_cast<const AiConnectionError*>(&e) != nullptr) return true;
  if (const auto* service = dynamic_cast<const AiServiceError*>(&e)) {
    return service->status() == 429 || service->service_status() == "RESOURCE_EXHAUSTED";
  }
  return false;
}

AiResponse call_gemini(AiClient& client, const AiFileRef& file, const std::string& prompt,
                        const GenerationSettings& settings, const std::string& label,
                        const std::function<void(int)>& on_elapsed, const AiTiming& timing) {
  const Contents contents{FilePart{file.uri, file.mime_type}, prompt};
  auto start = std::chrono::steady_clock::now();
  for (int attempt = 1;; ++attempt) {
    log::info("[{}] waiting for response", label);
    // The call runs on a thread of its own (so the wait can say how long it
    // has been); a cancel of the caller's work must still end it.
    auto call = std::async(std::launch::async, [&, abort = AbortTransfersOn::current()] {
      const AbortTransfersOn same_abort(abort);
      return client.models_generate_content(MODEL, contents, settings);
    });
    // Wakes once per wait_slice to report progress, and reports at least once even for an instant
    // answer. If on_elapsed throws, the future's destructor still waits for the call, so the
    // references it captured stay valid.
    while (true) {
      if (on_elapsed) on_elapsed(whole_seconds_since(start));
      if (call.wait_for(timing.wait_slice) == std::future_status::ready) break;
    }
    log::info("[{}] answered after {}s", label, whole_seconds_since(start));
    try {
      return call.get();
    } catch (const std::exception& e) {
      if (!is_retryable_ai_error(e)) throw;
      if (attempt >= kMaxGenerateAttempts) {
        // Must run inside the handler: it attaches the exception being handled, so the last cause
        // stays reachable under the new message.
        std::throw_with_nested(std::runtime_error("Max retries exceeded for " + label));
      }
      // The wait doubles with each failed attempt until the cap: a base of 2 s gives 2, 4, 8 s and
      // so on.
      const auto wait = std::min(timing.retry_base * (1 << (attempt - 1)), timing.retry_cap);
      const std::string reason =
          dynamic_cast<const AiConnectionError*>(&e) != nullptr ? "Connection error" : "Rate limited";
      log::warning("{} ({}), waiting {}s before retrying (attempt {}/{})", reason, ai_error_type_name(e),
                   std::chrono::duration<double>(wait).count(), attempt, kMaxGenerateAttempts);
      timing.pause(wait);
      // Starts the count again, so the elapsed seconds of the next attempt leave out the failed
      // one and the pause.
      start = std::chrono::steady_clock::now();
    }
  }
}

// Deleting is best effort: every exception is swallowed, so a failed delete cannot replace the
// caller's result or its own error.
void cleanup(AiClient& client, const AiFileRef& file) {
  try {
    client.files_delete(file.name);
    log::info("Cleaned up uploaded file from Gemini.");
  } catch (...) {
  }
}

}  // namespace zelko
