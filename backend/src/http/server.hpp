// The HTTP/1.1 server: one event-loop thread accepts connections, reads
// requests, runs "loop" routes and writes answers; "worker" and "slow" routes
// run on two separate thread pools and hand their answer back to the loop. Connections
// are kept alive, header and body sizes are bounded (a body over the limit is
// answered 413), and idle connections are closed after a timeout.
//
// File answers honour single byte ranges (206, 416). Each request is written
// to an access log on standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace zelko::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8100;  // 0 picks a free port
  int worker_threads = 4;  // short blocking routes
  int slow_threads = 8;    // routes that run child processes or dialogs
  int session_load_threads = 2;  // loading stored sessions
  std::chrono::seconds idle_timeout{60};
  std::size_t body_limit = 64u * 1024 * 1024;
  std::uint32_t header_limit = 32u * 1024;
  bool access_log = true;
  // Answer programs of other accounts of this machine with 403 on every
  // route but health (the service); test doubles of outside services
  // answer anyone.
  bool own_account_only = false;
  // Quiet time after which an event stream sends a keep-alive "ping".
  std::chrono::milliseconds stream_keepalive{30000};
};

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. Throws std::runtime_error when the address cannot be
  // used (port taken, unknown host).
  void listen();

  // The bound port (after listen()).
  std::uint16_t port() const;

  // Serves on the calling thread, which becomes the event loop, until stop().
  void run();

  // Ends run(). Thread-safe.
  void stop();

  // On SIGINT or SIGTERM: stop accepting connections, call `on_signal` on
  // the event loop, then end run(). Call before run().
  void stop_on_signals(std::function<void()> on_signal);

  // Runs `fn` on the event-loop thread. Thread-safe and never blocks.
  void post(std::function<void()> fn);

  class Impl;  // the connection code in server.cpp works with it directly

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelko::http
