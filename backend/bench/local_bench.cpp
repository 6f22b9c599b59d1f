// The local analyzer on a minute of 1080p30 footage with sound: from the
// proxy the analysis job makes anyway (goal: at least 20x faster than real
// time), and from the source itself for comparison (what zelko-highlights
// --local reads).
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/subprocess.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"

using namespace zelko;

// Measures the local analyzer on the same footage in two forms, the small proxy and the full
// source. The proxy is made first and timed on its own, then one lambda analyses each file three
// times and prints the fastest run. Both results are set against the length of the source, so they
// compare directly.
int main() {
  const auto dir = std::filesystem::temp_directory_path() / "zelko-local-bench";
  std::filesystem::create_directories(dir / "proxies");
  const auto clip = dir / "ride_1080p30.mp4";
  // The clip is kept between runs and made only when it is absent.
  if (!std::filesystem::exists(clip)) {
    std::printf("making a 60-second 1080p30 clip with sound...\n");
    const RunResult made = run_process(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
         "anoisesrc=color=brown:amplitude=0.3:sample_rate=48000", "-t", "60", "-g", "30", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()});
    if (!made.ok()) {
      std::fprintf(stderr, "cannot make the clip: %s\n", made.err_tail().c_str());
      return 1;
    }
  }
  const FfmpegTools tools;
  const auto info = get_video_info(tools, clip.string());
  const double minutes = (*info)["duration"].get<double>() / 60.0;
  using clock = std::chrono::steady_clock;
  const auto seconds_of = [](clock::time_point t0) { return std::chrono::duration<double>(clock::now() - t0).count(); };

  auto t0 = clock::now();
  const std::string proxy = downrez_with_progress(tools, dir / "proxies", clip.string(), *info, [](int) {});
  const double proxy_s = seconds_of(t0);

  const auto analyse = [&](const std::string& media, const char* what) {
    LocalClip c;
    c.media = media;
    // The source's length is passed for the proxy too, in seconds.
    c.duration = minutes * 60;
    double best = 1e9;
    size_t moments = 0;
    for (int run = 0; run < 3; ++run) {
      const auto start = clock::now();
      moments = analyze_clip_locally(tools, c).highlights.size();
      // The best of three damps noise such as a cold file cache. The starting value of 1e9 gives
      // way to the first real time.
      best = std::min(best, seconds_of(start));
    }
    // For a 60 s source analysed in 2 s this prints 2 / 1 = 2 s per minute and 60 / 2 = 30x real
    // time.
    std::printf("%-28s %6.2f s per minute of source (best of 3), %5.1fx real time, %zu moments\n", what,
                best / minutes, minutes * 60 / best, moments);
  };
  // The proxy's cost is reported apart and is not part of the speeds below.
  std::printf("proxy made in %.2f s (once; the analysis job makes it for previews anyway)\n", proxy_s);
  analyse(proxy, "from the 1 fps 360p proxy:");
  analyse(clip.string(), "from the 1080p30 source:");
  return 0;
}
