// A server-sent event stream as a route hands it to the server. The server
// writes "event: NAME" and one "data: JSON" line (compact, ASCII escapes)
// per event, sends "ping" with "{}" after each quiet keep-alive interval,
// ends the response after a `done` or `error` event, and notices a client
// that leaves while it waits. All calls come on the event-loop thread.
#pragma once

#include <functional>
#include <string>

#include "core/json.hpp"

namespace zelko::http {

class EventStream {
 public:
  virtual ~EventStream() = default;

  // Asks for the next event; `deliver` is called once, now or later.
  virtual void next(std::function<void(std::string name, Json payload)> deliver) = 0;

  // The pending next() is abandoned (the keep-alive interval passed).
  virtual void cancel_next() = 0;

  // The stream is over (terminal event written, client gone, or write
  // failure). Called exactly once; no call follows.
  virtual void closed() = 0;
};

// The bytes of one event on the wire.
std::string format_sse_event(const std::string& name, const Json& payload);

}  // namespace zelko::http
