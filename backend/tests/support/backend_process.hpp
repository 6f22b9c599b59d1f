// Starts the real zelko-backend binary for a test: a home folder of its own
// (HOME, TMPDIR inside it), a free loopback port that the program picks
// itself ("--port 0") and announces, output captured to files in that home. The process is killed when the object goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"

namespace zelko::testing {

// A loopback TCP port that was free a moment ago.
int free_port();

// `s` escaped for a URL query value (letters, digits and "-_./:" stay).
std::string query_escape(const std::string& s);

class BackendProcess {
 public:
  struct Options {
    std::filesystem::path home;  // empty: a fresh temporary home
    // Command-line arguments; nothing given means "--port 0" followed by
    // `extra_args`, and the port is read from what the program prints.
    std::optional<std::vector<std::string>> args;
    std::vector<std::string> extra_args;
    std::filesystem::path binary;              // empty: zelko-backend
    std::string health_path = "/api/health";   // polled until it answers 200
    std::map<std::string, std::string> env;
    bool wait_healthy = true;
  };

  BackendProcess();
  explicit BackendProcess(Options options);
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::filesystem::path& home() const { return home_; }
  Folders folders() const;

  // Polls GET /api/health until it answers 200 or `limit` passes.
  bool wait_healthy(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Waits for the process to end by itself; its exit status, or nothing
  // when it is still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  void kill();

  // The process id (-1 once it has ended and been reaped), and a signal to it.
  int pid() const { return pid_; }
  void signal(int sig) const;

  std::string stderr_text() const;
  std::string log_text() const;

  HttpClientResponse get(const std::string& path,
                         std::vector<std::pair<std::string, std::string>> headers = {}) const;
  HttpClientResponse send(const std::string& method, const std::string& path,
                          const std::string& body = "",
                          std::vector<std::pair<std::string, std::string>> headers = {}) const;

 private:
  bool read_announced_port();
  // True when the process has ended (it is reaped then).
  bool reap_if_ended();

  std::filesystem::path home_;
  std::string health_path_;
  bool own_home_ = false;
  int port_ = 0;
  int pid_ = -1;
};

// The path of the zelko-backend binary under test, and of the doubles.
std::filesystem::path backend_binary();
std::filesystem::path gemini_double_binary();
std::filesystem::path account_double_binary();

// A test double of an outside service on a free port (health at
// "/_control/health"), with its own options after "--port".
BackendProcess start_double(const std::filesystem::path& binary, std::vector<std::string> args = {});

}  // namespace zelko::testing
