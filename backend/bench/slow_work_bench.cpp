// Health latency while slow work runs: 8 preflights of 48 clips each keep the
// slow pool busy and an analysis job transcodes and waits on the AI double,
// while health is asked again and again. Prints p50, p99 and the worst.
// Usage: slow_work_bench ZELKO_BACKEND GEMINI_DOUBLE
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"
#include "bench_support.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/subprocess.hpp"

using namespace zelko;
using Clock = std::chrono::steady_clock;

// Starts the AI double and the backend as child processes, measures health on the idle service as
// a baseline, then again under load. The load threads are joined before the processes are stopped,
// so no request is cut off by the shutdown.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ZELKO_BACKEND GEMINI_DOUBLE\n", argv[0]);
    return 2;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-slow-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  std::vector<std::string> clips;
  for (int i = 0; i < 3; ++i) {
    const auto p = dir / ("GX01000" + std::to_string(i) + ".MP4");
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi",
                 "-i", "sine", "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", p.string()});
    clips.push_back(p.string());
  }

  // Both ports are chosen before anything starts, because the backend is told the double's address
  // through its environment.
  const int ai_port = bench::free_port();
  const int port = bench::free_port();
  const pid_t ai = bench::spawn({argv[2], "--port", std::to_string(ai_port), "--api-key", "k"}, {});
  // HOME points into the bench's own folder, which is removed at the end. The key matches the one
  // the double was started with.
  const pid_t backend = bench::spawn({argv[1], "--port", std::to_string(port)},
                                     {"HOME=" + (dir / "home").string(), "GEMINI_API_KEY=k",
                                      "GEMINI_API_BASE=http://127.0.0.1:" + std::to_string(ai_port),
                                      "USE_WORKER_PROXY="});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ai_base = "http://127.0.0.1:" + std::to_string(ai_port);
  while (!bench::healthy(base + "/api/health") || !bench::healthy(ai_base + "/_control/health")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The reply is set before the analysis is posted, so the double already has it when the backend
  // calls.
  http_send(HttpClientRequest{"POST", ai_base + "/_control/script", {},
                              R"({"processing_ms": 3000, "default_text": "{\"highlights\": [], \"speech\": []}"})", {},
                              std::chrono::seconds(5)});

  // Requests go one at a time, so a slow answer also lowers the number of samples. One begun just
  // before the deadline still runs to its end and is counted.
  auto measure = [&](const char* what, double seconds) {
    std::vector<double> ms;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      const auto t = Clock::now();
      const auto res = http_send(HttpClientRequest{"GET", base + "/api/health", {}, "", {}, std::chrono::seconds(120)});
      if (res.status != 200) std::printf("health answered %ld\n", res.status);
      // Taken before the pause, so the 5 ms between requests are not in the figures.
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(ms.begin(), ms.end());
    // Picks from the sorted times by position: with 400 samples p50 is index 200 and p99 index
    // 396. The cap keeps the index on the last sample when q nears 1.
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    std::printf("%-44s %5zu requests: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(), at(0.5), at(0.99),
                ms.back());
  };
  measure("health, idle", 2);

  http_send(HttpClientRequest{"POST", base + "/api/analyze", {{"Content-Type", "application/json"}},
                              write_json(Json{{"paths", clips}}, JsonStyle::kCompactAscii), {}, std::chrono::seconds(10)});
  std::vector<std::string> many;
  // The three clips are repeated in turn, so each appears 16 times in a request.
  for (int i = 0; i < 48; ++i) many.push_back(clips[static_cast<size_t>(i) % clips.size()]);
  std::atomic<int> pending{8};
  std::vector<std::thread> preflights;
  for (int i = 0; i < 8; ++i) {
    preflights.emplace_back([&] {
      // An exception leaving a thread would end the whole program. Caught here, a failed preflight
      // still reaches the decrement and counts as finished.
      try {
        http_send(HttpClientRequest{"POST", base + "/api/preflight", {{"Content-Type", "application/json"}},
                                    write_json(Json{{"paths", many}}, JsonStyle::kCompactAscii), {},
                                    std::chrono::minutes(5)});
      } catch (const std::exception&) {
      }
      --pending;
    });
  }
  // A head start, so that the preflights are already at work when the measuring begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  measure("health, 8 preflights and an analysis running", 6);
  // Read before the joins, it tells whether the load lasted: 0 means part of the window ran with
  // no preflight left.
  std::printf("preflights still running at the end: %d of 8\n", pending.load());
  for (auto& t : preflights) t.join();

  ::kill(backend, SIGTERM);
  ::waitpid(backend, nullptr, 0);
  ::kill(ai, SIGKILL);
  ::waitpid(ai, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
