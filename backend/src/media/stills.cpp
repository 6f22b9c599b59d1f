#include "media/stills.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/timecode.hpp"
#include "media/cache_file.hpp"
#include "media/colour.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"

namespace zelko {

std::string thumbnail_file_name(const std::string& source, const std::string& timecode, bool flip) {
  return md5_hex(source + ":" + timecode + ":" + (flip ? "flip" : "normal")) + ".jpg";
}

std::string preview_file_name(const std::string& source, const std::string& start,
                              const std::string& end, bool flip) {
  return "preview_" + md5_hex(source + ":" + start + ":" + end + ":" + (flip ? "flip" : "normal")) +
         ".mp4";
}

std::optional<std::string> extract_thumbnail(const FfmpegTools& tools, const Folders& folders,
                                             const std::string& source, const std::string& timecode,
                                             bool flip) {
  const double position = timecode_to_seconds(timecode);
  const std::string name = thumbnail_file_name(source, timecode, flip);
  const auto final_path = folders.thumb_dir / name;
  std::error_code ec;
  if (std::filesystem::exists(final_path, ec)) return name;

  const auto proxy = existing_proxy(folders.proxy_dir, source);
  const std::string input = proxy ? proxy->string() : source;
  // The proxy is SDR already; a source in HDR is tone-mapped.
  const std::string filter = proxy ? (flip ? "hflip,vflip" : "null")
                                   : then_sdr(flip ? "scale=480:-2,hflip,vflip" : "scale=480:-2",
                                              probe_colour(tools, source));
  RunOptions options;
  options.timeout = std::chrono::seconds(10);
  try {
    const RunResult run = run_ffmpeg_into(
        final_path,
        [&](const std::string& out) {
          return std::vector<std::string>{tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-ss", ffmpeg_seconds(position), "-i",
                                          ffmpeg_input(input), "-frames:v", "1", "-vf", filter, "-q:v", "3", out};
        },
        options);
    if (!run.ok()) return std::nullopt;
  } catch (const ProcessStartError&) {
    return std::nullopt;
  }
  return name;
}

std::string make_preview(const FfmpegTools& tools, const Folders& folders, const std::string& source,
                         const std::string& start, const std::string& end, bool flip,
                         const std::filesystem::path& cut_from) {
  const double start_sec = timecode_to_seconds(start);
  double end_sec = timecode_to_seconds(end);
  if (end_sec <= start_sec) end_sec = start_sec + 5;
  const std::string name = preview_file_name(source, start, end, flip);
  const auto final_path = folders.preview_dir / name;
  std::error_code ec;
  if (std::filesystem::exists(final_path, ec)) return name;

  const RunResult run = run_ffmpeg_into(final_path, [&](const std::string& out) {
    std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-ss", ffmpeg_seconds(start_sec), "-to",
                                  ffmpeg_seconds(end_sec), "-i", ffmpeg_input(cut_from.string()), "-vf",
                                  then_sdr(flip ? "hflip,vflip,fps=10" : "fps=10", probe_colour(tools, cut_from.string()))};
    for (auto& a : h264_encoder_args(tools, "1M")) args.push_back(a);
    args.insert(args.end(), {"-an", "-movflags", "+faststart", out});
    return args;
  }, {}, [&](const std::string& out) { return video_frame_count(tools, out) > 0; });
  if (!run.ok()) throw std::runtime_error("Preview extraction failed");
  return name;
}

void extract_stills_in_background(TaskGroup& helpers, WorkInFlight& in_flight, const FfmpegTools& tools,
                                  const Folders& folders, ClipStills stills,
                                  std::function<void(size_t, const std::string&)> on_still) {
  struct Work {
    ClipStills stills;
    std::function<void(size_t, const std::string&)> on_still;
    std::atomic<size_t> next{0};
  };
  auto work = std::make_shared<Work>();
  work->stills = std::move(stills);
  work->on_still = std::move(on_still);
  for (int worker = 0; worker < 2; ++worker) {
    in_flight.add();
    helpers.spawn("thumbnails", [&in_flight, tools, folders, work](std::stop_token stop) {
      struct Done {
        WorkInFlight& w;
        ~Done() { w.done(); }
      } done{in_flight};
      const auto& s = work->stills;
      for (size_t t = work->next++; t < s.timecodes.size() && !stop.stop_requested(); t = work->next++) {
        std::optional<std::string> name;
        try {
          name = extract_thumbnail(tools, folders, s.source, s.timecodes[t], s.flip);
        } catch (const std::exception& e) {
          log::error("{} thumbnail extraction failed: {}", s.clip_name, e.what());
        }
        if (name) work->on_still(t, *name);
      }
    });
  }
}

}  // namespace zelko
