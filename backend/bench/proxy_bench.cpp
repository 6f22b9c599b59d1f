// The proxy of a 60-second 1080p60 clip, made by the service's transcoder
// (which reads FFmpeg's progress line by line), next to the same FFmpeg
// command run directly (the ratio should be close to 1), next to the older
// proxy with stereo 128k audio, and from the camera's 480p low-resolution
// copy (GL....LRV) of the same clip.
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

// Makes small proxies of one clip in several ways and compares time and size. The service's
// transcoder runs first, then a lambda runs FFmpeg directly with two audio settings, and finally
// the transcoder runs on a clip that has a low-resolution copy beside it. The proxy folder is
// emptied before each transcoder run, so each has to make its file anew.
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

  // A proxy left by an earlier run must not be picked up here, or the time would not be that of a
  // transcode.
  std::filesystem::remove_all(dir / "proxies");
  std::filesystem::create_directories(dir / "proxies");
  int updates = 0;
  auto t0 = clock::now();
  // The callback only counts the progress reports.
  const std::string proxy =
      downrez_with_progress(tools, dir / "proxies", clip.string(), *info, [&](int) { ++updates; });
  const double service_s = std::chrono::duration<double>(clock::now() - t0).count();

  const auto run_direct = [&](const std::string& input, const std::vector<std::string>& audio, const std::string& out) {
    // Only key frames are decoded, which is where the speed comes from. The clip has one every 60
    // frames at 60 fps, so one a second, matching fps=1. The option belongs to the decoder and
    // must stand before the input. The scale keeps the shape with an even width: 1920x1080 becomes
    // 640x360.
    std::vector<std::string> args{"ffmpeg", "-y", "-skip_frame", "nokey", "-i", input, "-vf", "scale=-2:360,fps=1"};
    // The encoder settings come from the shared helper, so they follow the machine's encoder.
    for (auto& a : h264_encoder_args(tools, "200k")) args.push_back(a);
    args.insert(args.end(), audio.begin(), audio.end());
    args.insert(args.end(), {"-movflags", "+faststart", (dir / out).string()});
    const auto start = clock::now();
    const RunResult run = run_process(args);
    if (!run.ok()) std::fprintf(stderr, "%s failed: %s\n", out.c_str(), run.err_tail().c_str());
    return std::chrono::duration<double>(clock::now() - start).count();
  };
  const auto mb = [&](const std::filesystem::path& p) { return static_cast<double>(std::filesystem::file_size(p)) / 1048576.0; };
  // Over 60 s, 32 kbit/s is about 0.24 MB of sound, against about 0.96 MB at the 128 kbit/s of the
  // next run.
  const double direct_s = run_direct(clip.string(), {"-c:a", "aac", "-ac", "1", "-ar", "16000", "-b:a", "32k"}, "direct.mp4");
  const double stereo_s = run_direct(clip.string(), {"-c:a", "aac", "-b:a", "128k"}, "stereo128k.mp4");
  std::printf("service proxy (mono 16 kHz): %.2f s, %.2f MB (%d progress updates); same FFmpeg run bare: %.2f s; ratio %.2f\n",
              service_s, mb(proxy), updates, direct_s, service_s / direct_s);
  std::printf("proxy with stereo 128k audio:  %.2f s, %.2f MB (mono 16 kHz takes %.2fx the time)\n", stereo_s,
              mb(dir / "stereo128k.mp4"), direct_s / stereo_s);

  // The camera's low-resolution copy beside a GoPro clip.
  const auto card = dir / "card";
  std::filesystem::create_directories(card);
  // The two names share the number 010001 and the folder, and differ in prefix and extension. That
  // is how GoPro cameras pair a clip with its copy.
  std::filesystem::copy_file(clip, card / "GX010001.MP4", std::filesystem::copy_options::overwrite_existing);
  if (!std::filesystem::exists(card / "GL010001.LRV")) {
    // FFmpeg cannot tell the container from the LRV extension, so the format is named.
    run_process({"ffmpeg", "-v", "error", "-y", "-i", clip.string(), "-vf", "scale=-2:480", "-c:v", "libx264", "-preset",
                 "ultrafast", "-g", "60", "-c:a", "aac", "-f", "mp4", (card / "GL010001.LRV").string()});
  }
  std::filesystem::remove_all(dir / "proxies");
  std::filesystem::create_directories(dir / "proxies");
  const auto gopro = (card / "GX010001.MP4").string();
  t0 = clock::now();
  // The transcoder is given the MP4's path, and finding the copy beside it is left to the
  // transcoder.
  const std::string from_lrv = downrez_with_progress(tools, dir / "proxies", gopro, *get_video_info(tools, gopro), nullptr);
  const double lrv_s = std::chrono::duration<double>(clock::now() - t0).count();
  // A ratio below 1 means the copy saves time: 1 s against 4 s prints 0.25x.
  std::printf("service proxy from the 480p copy: %.2f s, %.2f MB (%.2fx the time from the 1080p60 clip)\n", lrv_s,
              mb(from_lrv), lrv_s / service_s);
  return 0;
}
