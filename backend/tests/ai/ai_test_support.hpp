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
