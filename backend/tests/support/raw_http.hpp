// A bare-socket HTTP client for tests that must see the wire: event streams
// (chunked, long-lived) and connections closed by the client.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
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

// The payloads of the events named `name`, in order.
std::vector<Json> of_kind(const std::vector<SseEvent>& events, const std::string& name);

// Connects and sends GET `path`, returning the socket (the caller closes it).
int open_stream_socket(int port, const std::string& path);

// One connection to 127.0.0.1:`port` written and read by hand: a request
// sent in pieces (a body still being uploaded), then its answer.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Writes all of `bytes`; throws when the connection is gone.
  void send(std::string_view bytes);

  struct Answer {
    int status = 0;  // 0: none came within the limit
    std::string body;
  };
  // Reads one answer (its Content-Length, or up to the close).
  Answer answer(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  int fd_ = -1;
};

// An event stream whose answer head has arrived, so the server has taken
// the request (the stream's follower has joined its job). Closed when it
// goes.
class JoinedStream {
 public:
  // Waits up to `limit` for the head; status() is 0 when none came.
  JoinedStream(int port, const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10));
  ~JoinedStream();
  JoinedStream(const JoinedStream&) = delete;
  JoinedStream& operator=(const JoinedStream&) = delete;

  int status() const;

  // Reads on until the server closes or `limit` passes, calling `on_event`
  // (when given) for each event as it arrives; the whole answer.
  SseResult follow(const std::function<void(const SseEvent&)>& on_event = nullptr,
                   std::chrono::milliseconds limit = std::chrono::seconds(120));

  // Hangs up now (the page goes away).
  void leave();

 private:
  int fd_ = -1;
  std::string raw_;
};

}  // namespace zelko::testing
