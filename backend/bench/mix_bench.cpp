// The music mix of a 3-minute 1080p video with a looping track and four
// speech windows, by the service, next to the same FFmpeg command run bare.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/log.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "render/music_mix.hpp"

using namespace zelko;
using clock_type = std::chrono::steady_clock;

// Times the same music mix twice, once through the service's own function and once as a plain
// FFmpeg process. Both get the same video, track, volume and speech windows, and the filter graph
// of the plain run comes from the service's graph builder. The ratio therefore shows what the
// service adds around FFmpeg.
int main() {
  service_log().set_level(spdlog::level::warn);
  const auto dir = std::filesystem::temp_directory_path() / "zelko-mix-bench";
  std::filesystem::create_directories(dir);
  const auto base = dir / "base_180s.mp4";
  const auto music = dir / "music_45s.mp3";
  // Each input is checked separately, so a missing one is made again without the other.
  if (!std::filesystem::exists(base)) {
    std::printf("making a 3-minute 1080p video and a 45-second track...\n");
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                 "sine=frequency=200:sample_rate=48000", "-t", "180", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                 base.string()});
  }
  if (!std::filesystem::exists(music)) {
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=45",
                 "-c:a", "libmp3lame", music.string()});
  }
  const FfmpegTools tools;
  // The windows lie inside the 180-second video and cover 4 + 12 + 3 + 10 = 29 s.
  const std::vector<DuckWindow> windows{{10, 14}, {40, 52}, {90, 93}, {150, 160}};
  auto t0 = clock_type::now();
  const bool ok = apply_music_mix(tools, base.string(), music.string(), (dir / "service.mp4").string(), 0.65, {}, windows);
  const double service_s = std::chrono::duration<double>(clock_type::now() - t0).count();

  // Built before the clock restarts, so the bare time holds the FFmpeg run and not the duration
  // lookup.
  const std::string graph = music_filter_graph(0.65, windows, kDuckDb, get_quick_duration(tools, base.string()));
  t0 = clock_type::now();
  // The loop option has to stand before the input it applies to. It repeats the 45-second track
  // without end, and -shortest stops the output with the video. The picture is copied, not
  // encoded.
  run_process({"ffmpeg", "-y", "-i", base.string(), "-stream_loop", "-1", "-i", music.string(), "-filter_complex", graph, "-map",
               "0:v", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart",
               (dir / "bare.mp4").string()});
  const double bare_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("music mix of a 3-minute video: service %.2f s%s; bare FFmpeg %.2f s; ratio %.2f\n", service_s,
              ok ? "" : " (FAILED)", bare_s, service_s / bare_s);
  return ok ? 0 : 1;
}
