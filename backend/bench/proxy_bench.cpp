// The proxy of a 60-second 1080p60 clip, made by the service's transcoder
// (which reads FFmpeg's progress line by line), next to the same FFmpeg
// command run directly. The ratio should be close to 1.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/subprocess.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"

using namespace zelko;

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zelko-proxy-bench";
  std::filesystem::create_directories(dir / "proxies");
  const auto clip = dir / "ride_1080p60.mp4";
  if (!std::filesystem::exists(clip)) {
    std::printf("making a 60-second 1080p60 clip...\n");
    const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=1920x1080:rate=60", "-f", "lavfi", "-i",
                                        "sine=frequency=300", "-t", "60", "-g", "60", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-c:a", "aac", clip.string()});
    if (!made.ok()) {
      std::fprintf(stderr, "cannot make the clip: %s\n", made.err_tail().c_str());
      return 1;
    }
  }
  const FfmpegTools tools;
  const auto info = get_video_info(tools, clip.string());
  using clock = std::chrono::steady_clock;

  std::filesystem::remove_all(dir / "proxies");
  std::filesystem::create_directories(dir / "proxies");
  int updates = 0;
  auto t0 = clock::now();
  const std::string proxy =
      _downrez_with_progress(tools, dir / "proxies", clip.string(), *info, [&](int) { ++updates; });
  const double service_s = std::chrono::duration<double>(clock::now() - t0).count();

  std::vector<std::string> direct{"ffmpeg", "-y", "-skip_frame", "nokey", "-i", clip.string(), "-vf",
                                  "scale=-2:360,fps=1"};
  for (auto& a : h264_encoder_args(tools, "200k")) direct.push_back(a);
  direct.insert(direct.end(), {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
                               (dir / "direct.mp4").string()});
  t0 = clock::now();
  const RunResult run = run_process(direct);
  const double direct_s = std::chrono::duration<double>(clock::now() - t0).count();

  std::printf("service proxy: %.2f s (%d progress updates); direct FFmpeg: %.2f s (ok=%d); ratio %.2f\n",
              service_s, updates, direct_s, run.ok() ? 1 : 0, service_s / direct_s);
  return 0;
}
