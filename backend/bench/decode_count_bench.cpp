// How often a local analysis job runs FFmpeg per clip: three clips of one
// camera and two cameras of one ride (lined up by their sound, so their
// moments meet as angles) through the real backend, with wrappers first on
// its PATH that log every FFmpeg and FFprobe run and the CPU it took. Prints
// the runs per analysed clip by kind (sound decode, picture decode, other:
// proxies, stills, probes), their CPU, and the CPU of the whole job.
// Usage: decode_count_bench ZELKO_BACKEND [--runs] (--runs: every run too)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"
#include "bench_support.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/subprocess.hpp"

using namespace zelko;
namespace fs = std::filesystem;

namespace {

constexpr int kSoloClips = 3;
constexpr double kSoloSec = 20;
constexpr double kCameraSec = 30;
constexpr double kCameraApartSec = 4.3;

// A wrapper for `tool` that logs "tool|cpu seconds|arguments" per run.
void write_wrapper(const fs::path& bin, const std::string& tool, const fs::path& log) {
  const fs::path path = bin / tool;
  std::ofstream(path) << "#!/bin/bash\n"
                      << "TIMEFORMAT='%3U %3S'\n"
                      << "exec 4>&2 5>&1\n"
                      << "cpu=$( { time /usr/bin/" << tool << " \"$@\" 2>&4 >&5 ; } 2>&1 )\n"
                      << "rc=$?\n"
                      << "echo \"" << tool << "|$(echo $cpu | awk '{print $1 + $2}')|$*\" >> '" << log.string() << "'\n"
                      << "exit $rc\n";
  fs::permissions(path, fs::perms::owner_all);
}

// What one logged FFmpeg run did with its input.
std::string kind_of(const std::string& tool, const std::string& args) {
  if (tool == "ffprobe") return "other";
  const auto has = [&](const char* s) { return args.find(s) != std::string::npos; };
  // Proxies, stills and the camera's data streams copied out.
  if (has("-c:v") || has("-frames:v") || has("-vframes") || has("-codec:v") || has(" -c copy ")) return "other";
  if (has(" -an ") || has("0:v") || has("rawvideo")) return "picture decode";
  if (has(" -vn ") || has("0:a") || has("s16le") || has("f32le")) return "sound decode";
  return "other";
}

bool make(const std::vector<std::string>& argv) {
  const RunResult r = run_process(argv);
  if (!r.ok()) std::fprintf(stderr, "cannot make a clip: %s\n", r.err_tail().c_str());
  return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZELKO_BACKEND\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zelko-decode-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "bin");
  const fs::path log = dir / "runs.txt";
  write_wrapper(dir / "bin", "ffmpeg", log);
  write_wrapper(dir / "bin", "ffprobe", log);

  // Made clips: 720p30 with noise and loud bursts, the two cameras cut from
  // one ride's sound kCameraApartSec apart.
  std::vector<std::string> clips;
  for (int i = 0; i < kSoloClips; ++i) {
    const std::string bursts = "0.05*random(" + std::to_string(i) + ")+0.8*sin(2*PI*" + std::to_string(500 + 150 * i) +
                               "*t)*lt(mod(t\\," + std::to_string(5.3 + 1.7 * i) + ")\\,0.4)*gte(t\\,2)";
    const fs::path p = dir / ("GX01000" + std::to_string(i) + ".MP4");
    if (!make({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f",
               "lavfi", "-i", "aevalsrc=" + bursts + ":s=48000", "-t", std::to_string(kSoloSec), "-g", "30", "-c:v",
               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", p.string()})) {
      return 1;
    }
    clips.push_back(p.string());
  }
  const fs::path ride = dir / "ride.mkv";
  if (!make({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi",
             "-i", R"(aevalsrc=0.05*random(0)+0.8*sin(2*PI*600*t)*(between(t\,6.1\,6.5)+between(t\,13.7\,14.1)+between(t\,22.4\,22.8)):s=48000)", "-t",
             std::to_string(kCameraSec + kCameraApartSec), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
             "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", ride.string()})) {
    return 1;
  }
  for (int cam = 0; cam < 2; ++cam) {
    const fs::path p = dir / (cam == 0 ? "GX020001.MP4" : "DJI_0001.MP4");
    if (!make({"/usr/bin/ffmpeg", "-v", "error", "-y", "-ss", cam == 0 ? "0" : std::to_string(kCameraApartSec), "-i",
               ride.string(), "-t", std::to_string(kCameraSec), "-g", "30", "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a", "aac", p.string()})) {
      return 1;
    }
    clips.push_back(p.string());
  }

  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  const auto children_cpu = [&] {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  };
  const double cpu_making = children_cpu();  // the clips' own making is not the job's
  const int port = zelko::bench::free_port();
  const pid_t backend = zelko::bench::spawn(
      {argv[1], "--port", std::to_string(port)},
      {"HOME=" + (dir / "home").string(), "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin", "USE_WORKER_PROXY="});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  while (!zelko::bench::healthy(base + "/api/health")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::remove(log);  // runs of the start-up (encoder checks) are not the analysis'

  const auto t0 = std::chrono::steady_clock::now();
  const auto started = http_send(HttpClientRequest{
      "POST", base + "/api/analyze", {{"Content-Type", "application/json"}},
      write_json(Json{{"paths", clips}, {"analyzer", "local"}}, JsonStyle::kCompactAscii), {}, std::chrono::seconds(10)});
  const std::string job = parse_json(started.body)["job_id"];
  const auto stream = http_send(HttpClientRequest{"GET", base + "/api/progress/" + job, {}, "", {}, std::chrono::minutes(10)});
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Stills may still be on their way after "done": the job's own work ends
  // with the service.
  ::kill(backend, SIGTERM);
  ::waitpid(backend, nullptr, 0);
  const double cpu_all = children_cpu() - cpu_making;
  const bool print_runs = argc > 2 && std::string(argv[2]) == "--runs";

  std::map<std::string, std::pair<int, double>> kinds;  // runs, CPU seconds
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find('|');
    const size_t b = line.find('|', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string tool = line.substr(0, a);
    const std::string kind = kind_of(tool, " " + line.substr(b + 1) + " ");
    if (print_runs) std::printf("%-15s %s\n", kind.c_str(), line.c_str());
    auto& k = kinds[kind];
    ++k.first;
    k.second += std::atof(line.substr(a + 1, b - a - 1).c_str());
  }
  if (print_runs) {
    std::istringstream events(stream.body);
    for (std::string line; std::getline(events, line);) {
      if (line.rfind("data:", 0) == 0 && (line.find("\"groups\"") != std::string::npos || line.find("\"moments\"") != std::string::npos)) {
        std::printf("%s\n", line.c_str());
      }
    }
  }
  const bool synced = stream.body.find("event: sync") != std::string::npos;
  const bool angles = stream.body.find("event: angles") != std::string::npos;
  std::printf("%zu clips (%d of one camera, 2 cameras of one ride%s%s), job %s in %.2f s\n", clips.size(), kSoloClips,
              synced ? ", synced" : ", NOT synced", angles ? ", angles joined" : "",
              stream.body.find("event: done") != std::string::npos ? "done" : "did not finish", wall);
  const double n = static_cast<double>(clips.size());
  for (const char* kind : {"sound decode", "picture decode", "other"}) {
    const auto& k = kinds[kind];
    std::printf("  %-15s %5.2f runs per clip (%3d in all), %6.2f s CPU\n", kind, k.first / n, k.first, k.second);
  }
  std::printf("  CPU of the whole job (service, helpers, FFmpeg): %.2f s\n", cpu_all);
  fs::remove_all(dir);
  return 0;
}
