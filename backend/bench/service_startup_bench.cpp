// Time from exec of zelko-backend to its first successful health answer, and
// the resident memory of the idle service. Usage: service_startup_bench BINARY [RUNS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include "bench_support.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Looks for the status code with a space on both sides, as it stands in a status line such as
// "HTTP/1.1 200 OK".
bool health_ok(int port) { return zelko::bench::ask(port, "GET", "/api/health").find(" 200 ") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZELKO_BACKEND [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  const auto home = std::filesystem::temp_directory_path() / ("zelko-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::vector<double> ms;
  long rss = -1;
  int libraries = -1;
  for (int i = 0; i < runs; ++i) {
    const int port = zelko::bench::free_port();
    // The clock starts before the fork, so creating the process counts in the time as well as the
    // exec and the service's own start.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home.c_str(), 1);
      // The child's output is thrown away so that it does not mix with the results printed below.
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const std::string p = std::to_string(port);
      ::execl(argv[1], argv[1], "--port", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    while (!health_ok(port)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Includes the last health request and up to one 200 µs pause, which bounds how finely the
    // start can be timed.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Only the last run is measured for memory and libraries. Its time is already stored, so the
    // half second given to the service to settle does not count.
    if (i == runs - 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      rss = zelko::bench::rss_kib(pid);
      libraries = zelko::bench::shared_libraries(pid);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(home);
  // Sorting puts the minimum first and the maximum last. With an even count the median is the
  // upper of the two middle values: 20 runs take ms[10], the eleventh.
  std::sort(ms.begin(), ms.end());
  std::printf("exec to first health answer: median %.1f ms, min %.1f ms, max %.1f ms (%d runs)\n",
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
  std::printf("idle resident memory: %.1f MB\n", static_cast<double>(rss) / 1024.0);
  std::printf("shared libraries at start: %d\n", libraries);
  return 0;
}
