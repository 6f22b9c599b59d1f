// A reel's music changed by a remix (one mix over the kept base) next to
// rendering the same reel again with the new music.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/log.hpp"
#include "core/subprocess.hpp"
#include "media/ffmpeg_tools.hpp"
#include "render/assets.hpp"
#include "render/render_pipeline.hpp"

using namespace zelko;
using clock_type = std::chrono::steady_clock;

// One render comes first because the two later timings work on what it leaves: the second encode
// and the remix both read the base file under reels/.base. Each step is timed by itself with the
// steady clock.
int main() {
  service_log().set_level(spdlog::level::warn);
  const auto dir = std::filesystem::temp_directory_path() / "zelko-reel-bench";
  std::filesystem::create_directories(dir);
  const auto source = dir / "ride_1080p30.mp4";
  const auto music = dir / "music.mp3";
  // The clip and the track are made together and stay in the directory after the run, so a later
  // run starts without encoding them.
  if (!std::filesystem::exists(source)) {
    std::printf("making a 60-second 1080p source and a track...\n");
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                 "sine=frequency=300:sample_rate=48000", "-t", "60", "-g", "15", "-c:v", "libx264", "-preset", "ultrafast",
                 "-c:a", "aac", source.string()});
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=600:duration=20", "-c:a", "libmp3lame",
                 music.string()});
  }
  Folders folders = Folders::under(dir / "support", dir / "movies", dir / "tmp");
  std::filesystem::create_directories(folders.render_dir);
  RenderRequest request;
  request.resolution = "1080p";
  request.watermark = true;
  request.aspect_ratio = "9:16";
  request.music_track = music.string();
  // The moments run from 0:10 to 0:15 up to 0:46 to 0:51, inside the 60-second source. With no
  // pre-roll or padding each is 5 s, which gives the 25 s named in the report.
  for (int i = 0; i < 5; ++i) {
    RenderMoment m;
    m.video_path = source.string();
    m.timecode = "0:" + std::to_string(10 + i * 9);
    m.end_timecode = "0:" + std::to_string(15 + i * 9);
    m.pre_roll = 0;
    m.padding = 0;
    request.moments.push_back(m);
  }
  RenderTarget target;
  // A fixed output path lets the steps below find both the reel and its base by name.
  target.output_override = dir / "reels" / "zelko_9x16.mp4";
  RenderIo io;
  bool ok = false;
  // Success is known only from the "done" event; once seen, ok stays true whatever events follow.
  io.send = [&](const std::string& name, const Json&) { ok = ok || name == "done"; };
  io.cancelled = [] { return false; };
  auto t0 = clock_type::now();
  run_render("reel_bench", request, RenderServices{FfmpegTools{}, folders, assets_dir(), 1}, target, io);
  const double render_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  // Without a finished render there is nothing to encode again or remix.
  if (!ok) return 1;
  // What earlier builds did on top: a second encode of the whole joined reel
  // at the finishing settings. Timed on the same base for comparison.
  const auto base = dir / "reels" / ".base" / "zelko_9x16.mp4";
  std::vector<std::string> second{"ffmpeg", "-hide_banner", "-nostats", "-v", "error", "-y", "-i", base.string()};
  for (auto& a : h264_encoder_args(FfmpegTools{}, kReelBitrate)) second.push_back(a);
  // The result goes to a file of its own, so the finished reel is still there for the format
  // comparison.
  second.insert(second.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", (dir / "second.mp4").string()});
  t0 = clock_type::now();
  run_process(second);
  const double second_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  // The longer time is a sum, not a separate measurement: a render of 10 s and a second encode of
  // 4 s print as 14 s and x1.40.
  std::printf("reel render, one encode: %.2f s; with the earlier second encode it took %.2f s (x%.2f)\n", render_s,
              render_s + second_s, (render_s + second_s) / render_s);
  // ffprobe ends its line itself, so the prints below add no newline.
  const auto format = [](const std::filesystem::path& f) {
    return run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate", "-of", "csv=p=0", f.string()}).out;
  };
  std::printf("format now: %s", format(target.output_override->string()).c_str());
  std::printf("format of the second encode: %s", format(dir / "second.mp4").c_str());
  t0 = clock_type::now();
  // The mix starts from the base rather than from the finished reel, and writes its result to the
  // reel's own path.
  const bool mixed = apply_music_mix(FfmpegTools{}, (dir / "reels" / ".base" / "zelko_9x16.mp4").string(), music.string(),
                                      target.output_override->string(), 0.4);
  const double remix_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  // A remix/render value below 1 means the remix was quicker: 0.5 s against 10 s prints 0.050.
  std::printf("reel of 5 moments (25 s, 1080x1920): render %.2f s, remix %.2f s%s, remix/render %.3f\n", render_s, remix_s,
              mixed ? "" : " (FAILED)", remix_s / render_s);
  // Only the render directory is cleared; the source, the track and the reels stay.
  std::filesystem::remove_all(folders.render_dir);
  return 0;
}
