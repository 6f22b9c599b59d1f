// A render of 6 segments (4 s each) from 1080p60 sources to a 720p canvas by
// the render job, next to the same FFmpeg commands run bare one after the
// other (the job's own work: probing, planning, events, joining), and the
// wall time per second of output.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/log.hpp"
#include "core/subprocess.hpp"
#include "media/probe.hpp"
#include "render/assets.hpp"
#include "render/render_pipeline.hpp"

using namespace zelko;
using clock_type = std::chrono::steady_clock;

// The job and the bare commands must cover the same stretches of the source at the same size, or
// the ratio means nothing. A change to the moments therefore needs the same change in the bare
// loop.
int main() {
  service_log().set_level(spdlog::level::warn);
  const auto dir = std::filesystem::temp_directory_path() / "zelko-render-job-bench";
  std::filesystem::create_directories(dir);
  const auto source = dir / "ride_1080p60.mp4";
  if (!std::filesystem::exists(source)) {
    std::printf("making a 60-second 1080p60 source...\n");
    run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-f", "lavfi", "-i",
                 "sine=frequency=300:sample_rate=48000", "-t", "60", "-g", "30", "-c:v", "libx264", "-preset", "ultrafast",
                 "-c:a", "aac", source.string()});
  }
  Folders folders = Folders::under(dir / "support", dir / "movies", dir / "tmp");
  std::filesystem::create_directories(folders.render_dir);
  RenderRequest request;
  request.resolution = "720p";
  // The first moment, 0:10 to 0:12, widens by a second on each side to 9 to 13 s; the last reaches
  // 49 to 53 s, still inside the 60-second source.
  for (int i = 0; i < 6; ++i) {
    RenderMoment m;
    m.video_path = source.string();
    m.timecode = "0:" + std::to_string(10 + i * 8);
    m.end_timecode = "0:" + std::to_string(12 + i * 8);
    m.pre_roll = 1;
    m.padding = 1;
    request.moments.push_back(m);
  }
  const FfmpegTools tools;
  std::string output;
  RenderIo io;
  // The output path is filled in only by "done", so an empty string afterwards marks a render that
  // did not finish.
  io.send = [&](const std::string& name, const Json& payload) {
    if (name == "done") output = payload["output_path"].get<std::string>();
    if (name == "error") std::fprintf(stderr, "render failed: %s\n", payload.dump().c_str());
  };
  io.cancelled = [] { return false; };
  auto t0 = clock_type::now();
  run_render("bench", request, RenderServices{tools, folders, assets_dir(), 1}, RenderTarget{}, io);
  const double job_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  if (output.empty()) return 1;
  // Probed after the job's clock has stopped, so it costs the job nothing; it is the divisor for
  // the time per second of output.
  const double out_s = get_quick_duration(tools, output);

  t0 = clock_type::now();
  std::string list;
  for (int i = 0; i < 6; ++i) {
    const auto seg = dir / ("bare_" + std::to_string(i) + ".mp4");
    // Both times stand before -i and so are positions in the source: 9 to 13 s for i = 0, the
    // job's first segment with its margins. Equal canvas, frame rate and timescale let the pieces
    // be joined without encoding.
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(9 + i * 8), "-to", std::to_string(13 + i * 8),
                                  "-i", source.string(), "-vf",
                                  "sidedata=mode=delete:type=DISPLAYMATRIX,scale=1280:720:force_original_aspect_ratio=decrease:"
                                  "force_divisible_by=2,pad=1280:720:(ow-iw)/2:(oh-ih)/2,setsar=1",
                                  "-r", "60/1", "-fps_mode", "cfr", "-video_track_timescale", "30000"};
    for (auto& a : h264_encoder_args(tools, "8M")) args.push_back(a);
    // One sample rate and channel count for every piece, again for the sake of the copying join.
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", "-movflags", "+faststart", seg.string()});
    run_process(args);
    list += "file '" + seg.string() + "'\n";
  }
  {
    std::FILE* f = std::fopen((dir / "bare.txt").c_str(), "w");
    std::fputs(list.c_str(), f);
    // Closing writes out the buffered list before FFmpeg opens it.
    std::fclose(f);
  }
  // The list holds absolute paths, which the concat demuxer accepts only with -safe 0.
  run_process({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", (dir / "bare.txt").string(), "-c", "copy",
               "-movflags", "+faststart", (dir / "bare.mp4").string()});
  // The join is included, as the job's time includes its own.
  const double bare_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  // With 10 s for the job and 9 s bare the ratio is 0.90; above 1 the job was the faster.
  std::printf("render of 6 segments, 1080p60 to 720p: job %.2f s, bare FFmpeg %.2f s, speed ratio %.2f (bare/job); "
              "%.2f s of wall time per second of output (%.1f s)\n",
              job_s, bare_s, bare_s / job_s, job_s / out_s, out_s);
  // The source stays for the next run, and the bare pieces are overwritten then through -y.
  std::filesystem::remove_all(folders.render_dir);
  return 0;
}
