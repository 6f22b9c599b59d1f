// Scanning a folder of 300 two-second clips: the first scan of a fresh
// service, a second one in the same process, and one after a restart (a new
// service process over the same home, its probes kept on disk), against
// FFprobe of each clip two at a time and one process opening all of them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/subprocess.hpp"
#include "core/task_group.hpp"

namespace {

using zelko::bench::ask;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Service {
  pid_t pid = -1;
  int port = 0;
};

Service start(const std::string& binary, const std::filesystem::path& home) {
  Service s;
  s.port = zelko::bench::free_port();
  s.pid = ::fork();
  if (s.pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string p = std::to_string(s.port);
    ::execl(binary.c_str(), binary.c_str(), "--port", p.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  while (ask(s.port, "GET", "/api/health").find(" 200 ") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return s;
}

void stop(const Service& s) {
  ::kill(s.pid, SIGTERM);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
}

// Seconds for one scan of `folder`, and how many clips it listed.
std::pair<double, size_t> scan(const Service& s, const std::filesystem::path& folder) {
  const auto t0 = Clock::now();
  const std::string answer = ask(s.port, "POST", "/api/scan", "{\"paths\":[\"" + folder.string() + "\"]}");
  const double took = seconds_since(t0);
  size_t clips = 0;
  for (size_t at = answer.find("\"filename\""); at != std::string::npos; at = answer.find("\"filename\"", at + 1)) {
    ++clips;
  }
  return {took, clips};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZELKO_BACKEND [CLIPS]\n", argv[0]);
    return 2;
  }
  const size_t count = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 300;
  const auto home = std::filesystem::temp_directory_path() / ("zelko-scan-bench-" + std::to_string(::getpid()));
  const auto folder = home / "ride";
  std::filesystem::create_directories(folder);
  const auto piece = home / "piece.mp4";
  const zelko::RunResult made = zelko::run_process(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
       "sine=frequency=300", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p",
       "-c:a", "aac", piece.string()});
  if (!made.ok()) {
    std::fprintf(stderr, "cannot make the clip: %s\n", made.err_tail().c_str());
    return 1;
  }
  std::vector<std::string> clips(count);
  zelko::for_each_index("copies", count, 4, [&](size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "GX01%04zu.MP4", i);
    clips[i] = (folder / name).string();
    zelko::run_process({"ffmpeg", "-v", "error", "-y", "-i", piece.string(), "-c", "copy", clips[i]});
  });

  auto t0 = Clock::now();
  zelko::for_each_index("ffprobe", count, 2, [&](size_t i) {
    zelko::run_process({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                        "file:" + clips[i]});
  });
  const double bare = seconds_since(t0);
  std::vector<std::string> all{"ffmpeg", "-v", "quiet"};
  for (const auto& c : clips) all.insert(all.end(), {"-i", c});
  t0 = Clock::now();
  zelko::run_process(all);  // no output named: FFmpeg opens every input, reads its header, and stops
  const double one_process = seconds_since(t0);
  std::printf("%zu clips of 2 s: FFprobe of each, two at a time %.2f s; one FFmpeg opening all %.2f s\n", count, bare,
              one_process);

  std::fflush(stdout);  // before the service is forked, or its copy of the buffer is written too
  const Service first = start(argv[1], home);
  const auto cold = scan(first, folder);
  const auto again = scan(first, folder);
  stop(first);
  const Service second = start(argv[1], home);
  const auto restarted = scan(second, folder);
  stop(second);
  std::printf("scan of %zu clips: first %.2f s, again in the same service %.3f s, after a restart %.3f s "
              "(listed %zu, %zu, %zu)\n",
              count, cold.first, again.first, restarted.first, cold.second, again.second, restarted.second);
  std::filesystem::remove_all(home);
  return 0;
}
