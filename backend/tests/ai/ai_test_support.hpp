// Shared bits of the AI client tests: scripting a double and reading back
// what it received, environment changes undone at the end of a test, and
// recorded (not slept) waits.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/gemini_calls.hpp"
#include "core/json.hpp"
#include "support/backend_process.hpp"

namespace zelko::testing {

inline void script(const BackendProcess& double_, const Json& s) {
  double_.send("POST", "/_control/script", write_json(s, JsonStyle::kCompactAscii));
}

inline Json received(const BackendProcess& double_) {
  return parse_json(double_.get("/_control/requests").body)["requests"];
}

// A backend that reaches the AI-service double directly, with the key the
// double was started with ("--api-key the-key"); `extra` adds or overrides
// environment variables.
inline BackendProcess backend_with_ai_double(const BackendProcess& ai, const std::map<std::string, std::string>& extra = {}) {
  BackendProcess::Options o;
  o.env = {{"GEMINI_API_KEY", "the-key"}, {"GEMINI_API_BASE", "http://127.0.0.1:" + std::to_string(ai.port())},
           {"USE_WORKER_PROXY", ""}};
  for (const auto& [k, v] : extra) o.env[k] = v;
  return BackendProcess(o);
}

// A backend without a key that reaches the AI service only through the
// account-service double's relay.
inline BackendProcess backend_with_relay_double(const BackendProcess& relay) {
  BackendProcess::Options o;
  o.env = {{"GEMINI_API_KEY", ""}, {"GEMINI_API_BASE", "http://127.0.0.1:9"}, {"USE_WORKER_PROXY", "1"},
           {"ZELKO_WORKER_URL", "http://127.0.0.1:" + std::to_string(relay.port())}};
  return BackendProcess(o);
}

// Sets environment variables for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Timing whose waits are recorded instead of slept.
struct RecordedWaits {
  std::vector<long long> seconds;
  AiTiming timing() {
    AiTiming t;
    t.sleep = [this](std::chrono::milliseconds d) { seconds.push_back(d.count() / 1000); };
    t.wait_slice = std::chrono::milliseconds(20);
    return t;
  }
};

}  // namespace zelko::testing
