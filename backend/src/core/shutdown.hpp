// The service's process-wide stop. Set once, when the service is asked to end
// (SIGINT, SIGTERM); never cleared. Child processes, outside transfers and
// long waits watch it and end early, so that every thread can be joined
// promptly. Thread-safe.
#pragma once

#include <chrono>
#include <exception>

namespace zelko {

// Raised by waits and transfers that were cut short by the stop.
class ShutdownError : public std::exception {
 public:
  const char* what() const noexcept override { return "The service is shutting down"; }
};

void request_shutdown();
bool shutdown_requested();

// Sleeps for `d`, or less when the stop comes first; false in that case.
bool sleep_unless_shutdown(std::chrono::milliseconds d);

}  // namespace zelko
