// The scripted behaviour shared by the test doubles of the AI service and of
// the account service's AI relay: uploaded files with processing states,
// generate replies served in order, scripted errors and dropped connections,
// and a record of every request received. Thread-safe.
//
// A script (JSON, from a scenario file at start or POST /_control/script):
//   {"replies": [ITEM...], "processing_ms": 0, "fail_processing": false,
//    "omit_state": false, "snake_keys": false, "default_text": "{}"}
// ITEM: {"text": "...", "finishReason": "STOP", "thought": "...",
//        "usage": {"promptTokenCount": 1, ...}}   a reply
//       {"raw": {...}}                            a reply body as given
//       {"error": 429, "message": "..."}          an error status
//       {"drop": true}                            the connection is closed unanswered
// Any ITEM may add "delay_ms": the answer comes that much later; and "hold":
// true: the answer waits for a POST /_control/release (one release lets one
// held answer go, also one that comes later).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/json.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace zelko::doubles {

class AiScript {
 public:
  void apply(const Json& script);
  void record(const http::Request& req);
  Json requests() const;

  // A new file in PROCESSING (or ACTIVE when processing takes no time).
  Json create_file(const std::string& display_name, const std::string& mime, std::uint64_t size,
                   const std::string& uri_base);
  // The file with its current state, or nothing.
  std::optional<Json> get_file(const std::string& id);
  bool delete_file(const std::string& id);

  // The next scripted item (the default reply when none is left); a held
  // one once it is released.
  Json next_reply();
  void release();

  bool omit_state() const;
  bool snake_keys() const;

 private:
  struct File {
    Json object;
    std::chrono::steady_clock::time_point ready_at;
    bool fails = false;
  };
  mutable std::mutex mu_;
  std::condition_variable released_;
  int holds_ = 0;
  int releases_ = 0;
  std::deque<Json> replies_;
  Json requests_ = Json::array();
  std::map<std::string, File> files_;
  int processing_ms_ = 0;
  bool fail_processing_ = false;
  bool omit_state_ = false;
  bool snake_keys_ = false;
  std::string default_text_ = "{}";
  int next_id_ = 1;
};

// The generate answer (status and body) for a scripted reply item.
http::Response generate_answer(const Json& item, const std::string& model);

// An error answer in the AI service's format.
http::Response google_error(int status, const std::string& message);

// GET /_control/health, GET /_control/requests, POST /_control/script,
// POST /_control/release.
void register_control_routes(http::Router& router, AiScript& script);

// Runs a double: parses --port and --scenario (plus the options given),
// builds its routes and serves until killed.
int run_double(int argc, char** argv, const char* name,
               const std::function<void(http::Router&, AiScript&, int port)>& build,
               const std::function<void(CLI::App&)>& add_options);

}  // namespace zelko::doubles
