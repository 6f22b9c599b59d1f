// Preflight of 64 clips (8 probes at a time) against 64 times one probe.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/subprocess.hpp"
#include "media/scan.hpp"

using namespace zelko;

// Compares probing clips one by one with a single preflight call over the whole set. It makes one
// short clip, copies it 64 times, averages a few single probes and scales that average up to 64
// for the serial time.
int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zelko-preflight-bench";
  std::filesystem::create_directories(dir);
  const auto clip = dir / "clip.mp4";
  const RunResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=1280x720:rate=30", "-t", "3", "-c:v", "libx264",
                                      "-preset", "ultrafast", clip.string()});
  if (!made.ok()) {
    std::fprintf(stderr, "cannot make the clip: %s\n", made.err_tail().c_str());
    return 1;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 64; ++i) {
    const auto p = dir / ("clip" + std::to_string(i) + ".mp4");
    // The directory name is fixed, so copies from an interrupted run may still exist, and without
    // this option copy_file would throw on them.
    std::filesystem::copy_file(clip, p, std::filesystem::copy_options::overwrite_existing);
    paths.push_back(p.string());
  }
  const FfmpegTools tools;
  using clock = std::chrono::steady_clock;

  // Sixteen probes are enough for an average and keep the serial part short.
  const int singles = 16;
  auto t0 = clock::now();
  for (int i = 0; i < singles; ++i) preflight_probe_one(tools, paths[static_cast<size_t>(i)]);
  const double one_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count() / singles;

  t0 = clock::now();
  const Json answer = preflight(tools, paths);
  const double all_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();

  // At 40 ms a probe the serial time is 64 * 40 = 2560 ms, and a preflight of 400 ms is then a
  // 6.4x speed-up. Eight probes at a time put the ideal near 8x.
  std::printf("one probe: %.1f ms; 64 x one probe: %.0f ms\n", one_ms, 64 * one_ms);
  std::printf("preflight of 64 clips: %.0f ms (ok=%s), speed-up %.1fx\n", all_ms,
              answer["ok"].get<bool>() ? "true" : "false", 64 * one_ms / all_ms);
  std::filesystem::remove_all(dir);
  return 0;
}
