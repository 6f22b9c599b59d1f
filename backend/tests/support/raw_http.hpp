// A bare-socket HTTP client for tests that must see the wire: event streams
// (chunked, long-lived) and connections closed by the client.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko::testing {

struct SseEvent {
  std::string name;
  std::string data;  // the data line as sent
};

struct SseResult {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;  // de-chunked
  std::vector<SseEvent> events;
  bool closed_by_server = false;
};

// Opens a connection to 127.0.0.1:`port`, sends GET `path`, and reads until
// the server closes or `limit` passes.
SseResult read_event_stream(int port, const std::string& path,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));

// Like read_event_stream, but calls `on_event` for each event as it arrives.
SseResult follow_event_stream(int port, const std::string& path, const std::function<void(const SseEvent&)>& on_event,
                              std::chrono::milliseconds limit = std::chrono::seconds(120));

// Connects and sends GET `path`, returning the socket (the caller closes it).
int open_stream_socket(int port, const std::string& path);

}  // namespace zelko::testing
