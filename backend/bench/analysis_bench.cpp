// A 6-clip analysis job through the real backend, with the AI-service double
// answering every generate call after a fixed delay, next to the ideal
// pipelined time: the slowest stage times the clips, plus one pass of the
// other stages. Usage: analysis_bench ZELKO_BACKEND GEMINI_DOUBLE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "bench_process.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/subprocess.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"

using namespace zelko;
using Clock = std::chrono::steady_clock;

namespace {

// Times one job end to end against a model of perfect overlap between its stages. It makes the
// clips with FFmpeg, times one transcode inside this process, then starts the double and the
// backend as child processes on free loopback ports. Once both are healthy it scripts one delayed
// reply per clip, posts the clip paths and reads the job's progress stream to its end. The order
// matters: the replies have to be in place before the job is posted.
constexpr int kClips = 6;
// Used twice, as the delay in the scripted replies and as the analysis time in the ideal, so the
// two cannot drift apart.
constexpr int kReplyDelayMs = 2000;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ZELKO_BACKEND GEMINI_DOUBLE\n", argv[0]);
    return 2;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-analysis-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  std::vector<std::string> clips;
  for (int i = 0; i < kClips; ++i) {
    const auto p = dir / ("GX01000" + std::to_string(i) + ".MP4");
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi",
                 "-i", "sine", "-t", "8", "-g", "15", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", p.string()});
    clips.push_back(p.string());
  }
  // One transcode on its own: the transcode stage per clip.
  const FfmpegTools tools;
  const auto info = get_video_info(tools, clips[0]);
  // This proxy goes outside the HOME handed to the backend below.
  std::filesystem::create_directories(dir / "proxies");
  auto t0 = Clock::now();
  downrez_with_progress(tools, dir / "proxies", clips[0], *info, nullptr);
  const double transcode_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const double analysis_s = kReplyDelayMs / 1000.0;

  const int ai_port = zelko::bench::free_port();
  const int port = zelko::bench::free_port();
  // spawn uses execv, which does no PATH search, so both programs must be given as paths.
  const pid_t ai = zelko::bench::spawn({argv[2], "--port", std::to_string(ai_port), "--api-key", "k"}, {});
  const pid_t backend = zelko::bench::spawn({argv[1], "--port", std::to_string(port)},
                              {"HOME=" + (dir / "home").string(), "GEMINI_API_KEY=k",
                               "GEMINI_API_BASE=http://127.0.0.1:" + std::to_string(ai_port), "USE_WORKER_PROXY="});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // healthy turns a refused connection into false, so this keeps polling while the servers start
  // up. There is no limit on the wait.
  while (!zelko::bench::healthy(base + "/api/health") || !zelko::bench::healthy("http://127.0.0.1:" + std::to_string(ai_port) + "/_control/health")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Json replies = Json::array();
  for (int i = 0; i < kClips; ++i) replies.push_back(Json{{"text", R"({"highlights": [], "speech": []})"}, {"delay_ms", kReplyDelayMs}});
  http_send(HttpClientRequest{"POST", "http://127.0.0.1:" + std::to_string(ai_port) + "/_control/script", {},
                              write_json(Json{{"replies", replies}}, JsonStyle::kCompactAscii), {}, std::chrono::seconds(5)});

  t0 = Clock::now();
  const auto started = http_send(HttpClientRequest{"POST", base + "/api/analyze", {{"Content-Type", "application/json"}},
                                                   write_json(Json{{"paths", clips}}, JsonStyle::kCompactAscii), {},
                                                   std::chrono::seconds(10)});
  const std::string job = parse_json(started.body)["job_id"];
  // The request returns when the server ends the stream, so the wall time runs from posting the
  // job to its last event.
  const auto stream = http_send(HttpClientRequest{"GET", base + "/api/progress/" + job, {}, "", {}, std::chrono::minutes(10)});
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();

  const double slowest = std::max(transcode_s, analysis_s);
  // With a 0.5 s transcode and a 2 s analysis this gives 2 * 6 + (2.5 - 2) = 12.5 s, where running
  // the stages one after the other would take 15 s.
  const double ideal = slowest * kClips + (transcode_s + analysis_s - slowest);
  std::printf("%d clips: transcode %.2f s, analysis %.2f s per clip\n", kClips, transcode_s, analysis_s);
  std::printf("job wall time %.2f s; ideal pipelined %.2f s; ratio %.2f (%s)\n", wall, ideal, wall / ideal,
              stream.body.find("event: done") != std::string::npos ? "done" : "did not finish");
  ::kill(backend, SIGKILL);
  ::kill(ai, SIGKILL);
  ::waitpid(backend, nullptr, 0);
  ::waitpid(ai, nullptr, 0);
  // Both children have been killed and reaped by now, so neither can still be writing here.
  std::filesystem::remove_all(dir);
  return 0;
}
