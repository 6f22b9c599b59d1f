/*
 * Cuts stills and previews with FFmpeg into cache folders, under names hashed from the request, so
 * a file that already has the name is the answer and FFmpeg is not run for it. Stills go through
 * extract_thumbnails, which takes a list: a single request passes one timecode, the background
 * workers pass batches. Previews go through make_preview and run_ffmpeg_into. A still gets its
 * final name only by a rename after a good run, which is what lets a plain existence test serve as
 * the cache lookup. The two background workers share one list and an atomic cursor into it.
 */
#include "media/stills.hpp"

#include "core/status_error.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "core/held_files.hpp"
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
  // Changing the hashed text in any way makes the stills already cached unfindable, and they would
  // be cut again.
  return md5_hex(source + ":" + timecode + ":" + (flip ? "flip" : "normal")) + ".jpg";
}

std::string preview_file_name(const std::string& source, const std::string& start,
                              const std::string& end, bool flip) {
  return "preview_" + md5_hex(source + ":" + start + ":" + end + ":" + (flip ? "flip" : "normal")) +
         ".mp4";
}

namespace {

// Where a clip's stills are cut from and the filter they pass through: the
// proxy (SDR already) when there is one, else the source, tone-mapped when
// it is HDR.
struct StillSource {
  std::string input;
  std::string filter;
};

StillSource still_source(const FfmpegTools& tools, const Folders& folders, const std::string& source, bool flip) {
  const auto proxy = existing_proxy(folders.proxy_dir, source);
  // Flipping both ways is a half turn. "null" is FFmpeg's pass-through filter, needed because the
  // caller always passes a -vf value.
  if (proxy) return {proxy->string(), flip ? "hflip,vflip" : "null"};
  // A height of -2 keeps the aspect ratio and rounds to an even number: 1920x1080 becomes 480x270.
  return {source, then_sdr(flip ? "scale=480:-2,hflip,vflip" : "scale=480:-2", probe_colour(tools, source))};
}

// The stills at `timecodes` made in one FFmpeg run (one start-up, a tenth
// of a second of CPU, for all of them; 10 s for one still, 2 s more for
// each other): an input per still, each seeking on its own. Each entry is
// the still's name, or nothing when this run did not make it. Each output
// is written under a hidden temporary name and takes its own only after
// FFmpeg ended with status 0 and left it behind.
std::vector<std::optional<std::string>> extract_thumbnails(const FfmpegTools& tools, const Folders& folders,
                                                           const std::string& source,
                                                           const std::vector<std::string>& timecodes, bool flip) {
  // Two numberings run through this function: i is a place in `timecodes` and `names`, k is a
  // place in `missing`, which is also the FFmpeg input number and the place in `temps`. missing[k]
  // leads from the second to the first.
  std::vector<std::optional<std::string>> names(timecodes.size());
  std::vector<size_t> missing;
  for (size_t i = 0; i < timecodes.size(); ++i) {
    const std::string name = thumbnail_file_name(source, timecodes[i], flip);
    std::error_code ec;
    if (std::filesystem::exists(folders.thumb_dir / name, ec)) {
      names[i] = name;
    } else {
      missing.push_back(i);
    }
  }
  // Returning here also spares a fully cached request the proxy lookup and the colour probe.
  if (missing.empty()) return names;
  const StillSource from = still_source(tools, folders, source, flip);
  std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-nostats", "-y"};
  for (const size_t i : missing) {
    // -ss stands before its -i, so it seeks that input alone.
    args.insert(args.end(), {"-ss", ffmpeg_seconds(timecode_to_seconds(timecodes[i])), "-i", ffmpeg_input(from.input)});
  }
  // Held until they have their names (see run_ffmpeg_into).
  std::vector<std::unique_ptr<HeldFile>> temps;
  // A second loop, because FFmpeg wants the inputs listed before the outputs that map them.
  for (size_t k = 0; k < missing.size(); ++k) {
    const std::filesystem::path name = thumbnail_file_name(source, timecodes[missing[k]], flip);
    try {
      // The temporary file lies in the thumbnail folder itself, so the later rename stays within
      // one folder. The short id keeps two runs making the same still from writing to one file.
      temps.push_back(std::make_unique<HeldFile>(
          folders.thumb_dir / ("." + name.stem().string() + "." + new_short_id() + ".part.jpg"), 0666));
    } catch (const std::runtime_error& e) {
      log::warning("No stills of {}: {}", source, e.what());
      // Stills found in the cache are still answered; the rest stay empty.
      return names;
    }
    // The map ties output k to the first video stream of input k; without it FFmpeg would pick a
    // stream from among all inputs for each output.
    args.insert(args.end(), {"-map", std::to_string(k) + ":v:0", "-frames:v", "1", "-vf", from.filter, "-q:v", "3",
                             temps.back()->path().string()});
  }
  RunOptions options;
  // A full batch of 8 gets 8 + 2 * 8 = 24 s.
  options.timeout = std::chrono::seconds(8 + 2 * static_cast<long>(missing.size()));
  RunResult run;
  try {
    run = run_process(args, options);
  } catch (const ProcessStartError&) {
    // An FFmpeg that cannot be started is treated like one that failed: the entries stay empty and
    // nothing is thrown.
    run.exit_code = -1;
  }
  for (size_t k = 0; k < missing.size(); ++k) {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which is above 0, so `ec` has to
    // be tested as well, and after the call.
    if (run.ok() && std::filesystem::file_size(temps[k]->path(), ec) > 0 && !ec) {
      const std::string name = thumbnail_file_name(source, timecodes[missing[k]], flip);
      std::filesystem::rename(temps[k]->path(), folders.thumb_dir / name, ec);
      if (!ec) {
        temps[k]->keep();
        names[missing[k]] = name;
      }
    }
  }
  return names;
}

}  // namespace

std::optional<std::string> extract_thumbnail(const FfmpegTools& tools, const Folders& folders,
                                             const std::string& source, const std::string& timecode,
                                             bool flip) {
  return extract_thumbnails(tools, folders, source, {timecode}, flip).front();
}

// `cut_from` is the file that is read; `source` only names the preview and appears in the error
// text. Previews cut from a proxy and from its source therefore share one cache entry.
std::string make_preview(const FfmpegTools& tools, const Folders& folders, const std::string& source,
                         const std::string& start, const std::string& end, bool flip,
                         const std::filesystem::path& cut_from) {
  const double start_sec = timecode_to_seconds(start);
  double end_sec = timecode_to_seconds(end);
  // Only the times change, not the name: "0:10" to "0:10" is cut from 10 s to 15 s, but hashed
  // with the texts as given.
  if (end_sec <= start_sec) end_sec = start_sec + 5;
  const std::string name = preview_file_name(source, start, end, flip);
  const auto final_path = folders.preview_dir / name;
  std::error_code ec;
  if (std::filesystem::exists(final_path, ec)) return name;

  const RunResult run = run_ffmpeg_into(final_path, [&](const std::string& out) {
    // Both -ss and -to precede -i, so both are positions in the input, and -to is not a length.
    std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-ss", ffmpeg_seconds(start_sec), "-to",
                                  ffmpeg_seconds(end_sec), "-i", ffmpeg_input(cut_from.string()), "-vf",
                                  then_sdr(flip ? "hflip,vflip,fps=10" : "fps=10", probe_colour(tools, cut_from.string()))};
    for (auto& a : h264_encoder_args(tools, "1M")) args.push_back(a);
    // faststart moves the MP4 index to the front, so playback can begin before the whole file has
    // arrived.
    args.insert(args.end(), {"-an", "-movflags", "+faststart", out});
    return args;
  }, {}, [&](const std::string& out) { return video_frame_count(tools, out) > 0; });
  if (!run.ok()) {
    const std::string why = ffmpeg_failure(run.err, run.exit_code);
    if (why.find("No space left on device") != std::string::npos) {
      throw StatusError(507, "No space left on device: the preview could not be saved");
    }
    // Exit code 0 on a run that is not ok means FFmpeg ended normally but left no usable video,
    // such as one without frames; that is answered like unreadable input.
    if (ffmpeg_input_unusable(run.err) || run.exit_code == 0) {
      throw StatusError(422,
                        "No preview: " + std::filesystem::path(source).filename().string() +
                            " is not a video this app can read",
                        FailureCode::kUnreadableMedia);
    }
    throw StatusError(500, "The preview could not be made: " + why);
  }
  return name;
}

// `on_still` can be called from both workers at the same time, so it must cope with that.
// `in_flight` is held by reference and must outlive the workers; `tools` and `folders` are copied
// into each.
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
    // Counted before the spawn, so there is no moment when a worker exists but is not yet in the
    // count.
    in_flight.add();
    helpers.spawn("thumbnails", [&in_flight, tools, folders, work](std::stop_token stop) {
      // The destructor signs the worker off on every way out, including an exception from
      // `on_still`.
      struct Done {
        WorkInFlight& w;
        ~Done() { w.done(); }
      } done{in_flight};
      const auto& s = work->stills;
      // Half the stills each, up to 8 per FFmpeg run.
      const size_t batch = std::clamp<size_t>((s.timecodes.size() + 1) / 2, 1, 8);
      // fetch_add hands each range to one worker only. With 5 timecodes the batch is 3: one claim
      // gets 0 to 2, the next 3 and 4, and the one after starts at 6 and ends its loop. With 20
      // the batch is 8 and the last range is 16 to 19.
      for (size_t first = work->next.fetch_add(batch); first < s.timecodes.size() && !stop.stop_requested();
           first = work->next.fetch_add(batch)) {
        const size_t end = std::min(first + batch, s.timecodes.size());
        const std::vector<std::string> timecodes(s.timecodes.begin() + static_cast<std::ptrdiff_t>(first),
                                                 s.timecodes.begin() + static_cast<std::ptrdiff_t>(end));
        // Sized beforehand, so that if the shared run throws, every entry is still there, empty,
        // and gets its own try below.
        std::vector<std::optional<std::string>> names(timecodes.size());
        try {
          names = extract_thumbnails(tools, folders, s.source, timecodes, s.flip);
        } catch (const std::exception& e) {
          log::error("{} thumbnail extraction failed: {}", s.clip_name, e.what());
        }
        for (size_t i = 0; i < names.size(); ++i) {
          // One the shared run did not make is tried alone.
          if (!names[i] && timecodes.size() > 1 && !stop.stop_requested()) {
            try {
              names[i] = extract_thumbnail(tools, folders, s.source, timecodes[i], s.flip);
            } catch (const std::exception& e) {
              log::error("{} thumbnail extraction failed: {}", s.clip_name, e.what());
            }
          }
          // `i` counts within the batch; adding `first` gives the place in the clip's whole list.
          // Stills that were already cached are reported too.
          if (names[i]) work->on_still(first + i, *names[i]);
        }
      }
    });
  }
}

}  // namespace zelko
