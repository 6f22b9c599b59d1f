// Following the action for vertical crops: the crop-path analysis of a
// minute of 1080p30 footage (a subject crossing a panning background), and
// its share of a 9:16 reel render of 30 s of the same footage (the render
// with the paths of its segments worked out, against the same render with
// the centre crop).
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/log.hpp"
#include "core/subprocess.hpp"
#include "reframe/subject_path.hpp"
#include "render/assets.hpp"
#include "render/render_pipeline.hpp"

using namespace zelko;
using clock_type = std::chrono::steady_clock;

int main() {
  service_log().set_level(spdlog::level::warn);
  const auto dir = std::filesystem::temp_directory_path() / "zelko-reframe-bench";
  std::filesystem::create_directories(dir);
  const auto source = dir / "subject_1080p30.mp4";
  if (!std::filesystem::exists(source)) {
    std::printf("making a 60-second 1080p30 source...\n");
    // The noise drawn in one slice: the same texture on every computer.
    run_process({"ffmpeg", "-v", "error", "-y", "-filter_threads", "1", "-f", "lavfi", "-i", "nullsrc=s=200x68", "-frames:v", "1",
                 "-vf", "geq=lum='random(1)*255':cb=128:cr=128,scale=6800:1080:flags=bicubic,format=rgb24",
                 (dir / "texture.png").string()});
    run_process({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "30", "-i", (dir / "texture.png").string(), "-f",
                 "lavfi", "-i", "color=c=red:s=120x160:r=30", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "60",
                 "-filter_complex",
                 "[0:v]crop=1920:1080:x='t*80':y=0[bg];[bg][1:v]overlay=x='900+700*sin(t/3)':y=460:eval=frame:shortest=1,"
                 "format=yuv420p[v]",
                 "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-c:a", "aac", "-shortest",
                 source.string()});
  }
  // The same footage as a GoPro would leave it: the clip and its 480p
  // low-resolution copy beside it.
  const auto gopro = dir / "GX010001.MP4";
  if (!std::filesystem::exists(gopro)) {
    std::filesystem::copy_file(source, gopro);
    run_process({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-vf", "scale=854:480", "-c:v", "libx264", "-preset",
                 "veryfast", "-an", "-f", "mp4", (dir / "GL010001.LRV").string()});
  }
  const FfmpegTools tools;
  const double share = (9.0 / 16.0) / (16.0 / 9.0);
  for (const auto& clip : {source, gopro}) {
    const auto t0 = clock_type::now();
    const CropPath minute = analyse_crop_path(tools, clip.string(), 0, 60, share);
    const double per_minute = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::printf("crop-path analysis: %.2f s per minute of 1080p30 footage%s (%zu keys, %s)\n", per_minute,
                clip == gopro ? ", read from its 480p LRV copy" : "", minute.keys.size(), minute.mode.c_str());
  }

  Folders folders = Folders::under(dir / "support", dir / "movies", dir / "tmp");
  std::filesystem::create_directories(folders.render_dir);
  RenderRequest request;
  request.resolution = "1080p";
  request.aspect_ratio = "9:16";
  for (int i = 0; i < 6; ++i) {
    RenderMoment m;
    m.video_path = source.string();
    m.timecode = "0:" + std::to_string(5 + i * 9);
    m.end_timecode = "0:" + std::to_string(10 + i * 9);
    m.pre_roll = 0;
    m.padding = 0;
    request.moments.push_back(m);
  }
  RenderServices services{tools, folders, assets_dir(), 1};
  RenderIo io;
  bool failed = false;
  io.send = [&](const std::string& name, const Json& payload) {
    if (name == "error") {
      failed = true;
      std::fprintf(stderr, "render failed: %s\n", payload.dump().c_str());
    }
  };
  io.cancelled = [] { return false; };
  // Each render's best of two (this machine is shared): the crop held at
  // the centre (the rider's fixed crop), the crop following the action, and
  // the same of the GoPro-named clip whose paths are read from its LRV copy.
  // The crop-path cache is emptied before each run, so every render works
  // its paths out again.
  const auto render_s = [&](const std::string& id, const std::filesystem::path& clip, bool follow) {
    for (auto& m : request.moments) {
      m.video_path = clip.string();
      m.crop = follow ? std::nullopt : std::optional<CropChoice>(CropChoice{"fixed", 0.5});
    }
    double best = 1e9;
    for (int run = 0; run < 2; ++run) {
      std::filesystem::remove_all(folders.cache_root / "crops");
      const auto t0 = clock_type::now();
      run_render(id + std::to_string(run), request, services, RenderTarget{}, io);
      best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    return best;
  };
  const double centre_s = render_s("reframe_bench_centre", source, false);
  const double follow_s = render_s("reframe_bench_follow", source, true);
  const double lrv_s = render_s("reframe_bench_lrv", gopro, true);
  if (failed) return 1;
  std::printf("9:16 render of 30 s (6 segments, 1080x1920), best of two: %.1f s with the crop held at the centre, %.1f s "
              "following the action: following costs %.0f%% of the render\n",
              centre_s, follow_s, 100.0 * (follow_s - centre_s) / follow_s);
  std::printf("the same from a GoPro clip with its LRV copy: %.1f s following the action: %.0f%% of the render\n", lrv_s,
              100.0 * (lrv_s - centre_s) / lrv_s);
  return 0;
}
