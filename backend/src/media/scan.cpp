/*
 * Turns file and folder paths into two kinds of JSON answer by running FFprobe on several files at
 * once. The scan gathers candidates, sorts them by time, probes each and splits the results into
 * usable clips and unreadable files. The preflight asks for a verdict on each path and accepts the
 * set only when every verdict is good. Both share the single-path verdict: the preflight is built
 * on it, while the scan turns to it only for the reason a clip gave no video information. Parallel
 * work writes to one slot per input, so answers keep the input order whichever probe ends first.
 */
#include "media/scan.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/media_path.hpp"
#include "core/log.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/subprocess.hpp"
#include "core/task_group.hpp"
#include "core/text.hpp"
#include "media/clip_order.hpp"
#include "core/sidecar.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

constexpr int kPreflightWorkers = 8;
constexpr int kProbeWorkers = 8;

// The time and name are read once while gathering, so the sort compares fixed values and a file
// still being written cannot upset its order midway.
struct Candidate {
  std::string path;
  std::filesystem::file_time_type mtime;
  std::string name;
};

// FFprobe's JSON gives the container duration as a string such as "12.480000", so text is parsed
// and a plain number is taken too. Whatever is missing or unparsable becomes 0, which the
// preflight's minimum length then turns down.
double duration_of(const Json& format) {
  if (!format.is_object() || !format.contains("duration")) return 0.0;
  const Json& d = format["duration"];
  if (d.is_number()) return d.get<double>();
  if (!d.is_string()) return 0.0;
  return parse_number(d.get_ref<const std::string&>()).value_or(0.0);
}

Json invalid(const std::string& path, const std::string& reason) {
  return Json{{"path", path}, {"ok", false}, {"reason", reason}};
}

}  // namespace

Json scan_files(const FfmpegTools& tools, const std::vector<std::string>& paths) {
  std::vector<Candidate> kept;
  std::set<std::string> seen;  // a clip named alone and in its folder is probed once
  auto keep = [&](const std::filesystem::path& p) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) return;
    const auto resolved = std::filesystem::weakly_canonical(p, ec);
    // Duplicates are recognised by resolved path, so two spellings of one file count once and the
    // first spelling is the one reported. When resolving fails, the path as given is the key.
    if (!seen.insert(ec ? p.string() : resolved.string()).second) return;
    kept.push_back({p.string(), mtime, p.filename().string()});
  };
  Json missing = Json::array();
  for (const auto& path : paths) {
    std::error_code ec;
    if (has_nul_character(path)) continue;  // it names nothing
    // A lookup that fails with an error also answers false here, so such a path is listed as
    // missing too.
    if (!std::filesystem::exists(path, ec)) {
      missing.push_back(path);
      continue;
    }
    if (std::filesystem::is_regular_file(path, ec)) {
      // A file given directly with another extension is passed over without a word: it appears
      // neither in "missing" nor in "unreadable".
      if (has_video_extension(path)) keep(path);
    } else if (std::filesystem::is_directory(path, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.' || !has_video_extension(entry.path())) continue;
        std::error_code file_ec;
        if (!entry.is_regular_file(file_ec)) continue;
        keep(std::filesystem::path(path) / name);
      }
    }
  }
  // Folder iteration has no defined order, so this sort is what makes the list repeatable. Files
  // with the same modification time fall back to the chapter-aware name key.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    return chapter_name_key(a.name) < chapter_name_key(b.name);
  });

  // Each clip's answer on its own: a clip or the reason it is left out.
  struct Found {
    // Holds a value for a usable clip; when empty, `unreadable` carries the entry to report
    // instead.
    std::optional<Json> clip;
    Json unreadable;
  };
  auto look_at = [&](const Candidate& c) -> Found {
    const auto info = get_video_info(tools, c.path);
    // The second probe runs only for clips that failed the first, so good clips do not pay for it.
    if (!info) {
      // Named, not dropped: the rider learns which files were left out, and why.
      const Json verdict = preflight_probe_one(tools, c.path);
      std::string reason = verdict.value("reason", std::string());
      // The verdict may be good although no video information was found; it then carries no reason
      // and this general one stands in.
      if (reason.empty()) reason = "no video the app can use";
      // The file is named beside its reason already.
      if (const auto at = reason.find(c.path + ": "); at != std::string::npos) reason.erase(at, c.path.size() + 2);
      // FFmpeg's own words go to the log; the rider reads what it means.
      log::warning("[scan] {} unreadable: {}", c.name, reason);
      // Both tests match the start of the text, so they depend on the exact wording in
      // preflight_probe_one. Other reasons, such as a timeout, reach the rider as they are.
      if (reason.rfind("File unreadable", 0) == 0 || reason.rfind("No video stream", 0) == 0) {
        reason = "This file is damaged or is not a video";
      }
      return {std::nullopt, Json{{"path", c.path}, {"filename", c.name}, {"reason", reason}}};
    }
    const double size_mb = round_half_even(file_megabytes(c.path), 1);
    Json clip = Json::object();
    clip["path"] = c.path;
    clip["filename"] = c.name;
    clip["duration"] = (*info)["duration"];
    // The size the rider sees: a phone's portrait clip is tall.
    const DisplaySize shown = displayed_size(*info);
    clip["width"] = shown.width;
    clip["height"] = shown.height;
    clip["fps_num"] = (*info)["fps_num"];
    clip["fps_den"] = (*info)["fps_den"];
    clip["start_frames"] = (*info)["start_frames"];
    clip["size_mb"] = size_mb;
    if (info->contains("recorded_at")) clip["recorded_at"] = (*info)["recorded_at"];
    // A drone's (or camera's) telemetry beside the clip.
    if (telemetry_sidecar(c.path)) clip["telemetry"] = "srt";
    // A file cut short (a card pulled while the camera wrote) shows what
    // can be read of it; analysis and export use that part.
    if (const auto readable = readable_length(tools, c.path, (*info)["duration"].get<double>())) {
      // The full length is kept here because "duration" is overwritten next. With 412.337 of 600
      // seconds readable, the clip shows 412.34 and "cut_short" holds both 412.34 and 600.
      clip["cut_short"] = Json{{"readable", round_half_even(*readable, 2)}, {"duration", (*info)["duration"]}};
      clip["duration"] = round_half_even(*readable, 2);
      log::warning("[scan] {} is cut short: {:.1f} of {:.1f} s can be read", c.name, *readable,
                   (*info)["duration"].get<double>());
    }
    return {std::move(clip), Json()};
  };
  // Each FFprobe run is mostly its own start-up: several at a time.
  std::vector<Found> found(kept.size());
  for_each_index("scan", kept.size(), kProbeWorkers, [&](size_t i) {
    try {
      found[i] = look_at(kept[i]);
    } catch (const std::exception& e) {
      // One clip's exception becomes its own "unreadable" entry and the other clips are still
      // answered.
      found[i] = {std::nullopt, Json{{"path", kept[i].path}, {"filename", kept[i].name}, {"reason", e.what()}}};
    }
  });

  Json clips = Json::array();
  Json unreadable = Json::array();
  double total_duration = 0.0;
  double total_size_mb = 0.0;
  for (auto& f : found) {
    if (!f.clip) {
      unreadable.push_back(std::move(f.unreadable));
      continue;
    }
    // Adds the length after any cut, so the total counts only the seconds that can be read.
    total_duration += (*f.clip)["duration"].get<double>();
    total_size_mb += (*f.clip)["size_mb"].get<double>();
    clips.push_back(std::move(*f.clip));
  }
  Json answer = Json::object();
  answer["clips"] = std::move(clips);
  answer["total_duration"] = total_duration;
  // The sizes are already rounded, but adding decimals leaves binary residue (0.1 + 0.2 gives
  // 0.30000000000000004), so the sum is rounded again.
  answer["total_size_mb"] = round_half_even(total_size_mb, 1);
  answer["unreadable"] = std::move(unreadable);
  answer["missing"] = std::move(missing);
  return answer;
}

Json preflight_probe_one(const FfmpegTools& tools, const std::string& path) {
  if (const auto problem = media_path_problem(path)) {
    if (*problem == MediaPathProblem::kMissing) return invalid(path, "File not found \u2014 drive may be disconnected");
    return invalid(path, "Not a video file on this computer \u2014 " + describe(*problem));
  }
  RunResult run;
  try {
    RunOptions options;
    options.timeout = PROBE_TIME_LIMIT;
    run = run_process({tools.ffprobe, "-v", "error", "-print_format", "json", "-show_format",
                       "-show_streams", ffmpeg_input(path)},
                      options);
  } catch (const ProcessStartError& e) {
    return invalid(path, std::string("Probe failed: ") + e.what());
  }
  // Tested before the exit code, so a probe stopped by the time limit is reported as slow and not
  // as unreadable.
  if (run.timed_out) {
    return invalid(path, "ffprobe timed out \u2014 file may be corrupt or on a slow drive");
  }
  if (run.exit_code != 0) {
    // FFprobe names the input as it was given ("file:..."); the rider knows the path.
    std::string line = last_line(run.err);
    const std::string given = ffmpeg_input(path);
    // "file:/a.mp4: Invalid data" becomes "/a.mp4: Invalid data". The scan relies on this form
    // when it strips the path and ": " from the reason.
    if (line.rfind(given, 0) == 0) line = path + line.substr(given.size());
    return invalid(path, "File unreadable \u2014 " + utf8_prefix(line, 120));
  }
  Json probe;
  try {
    probe = parse_json(run.out);
  } catch (const std::exception&) {
    return invalid(path, "ffprobe returned invalid JSON \u2014 file may be corrupt");
  }
  const Json* video = nullptr;
  bool has_audio = false;
  if (probe.is_object() && probe.contains("streams") && probe["streams"].is_array()) {
    for (const auto& s : probe["streams"]) {
      if (!s.is_object()) continue;
      const auto type = s.value("codec_type", Json());
      // The first video stream wins. `video` points into `probe`, which must stay alive and
      // unchanged until the codec is read.
      if (type == "video" && video == nullptr) video = &s;
      if (type == "audio") has_audio = true;
    }
  }
  if (video == nullptr) return invalid(path, "No video stream found");

  std::string codec;
  if (video->contains("codec_name") && (*video)["codec_name"].is_string()) {
    codec = to_lower_ascii((*video)["codec_name"].get<std::string>());
  }
  // An unlisted codec only causes a warning; the clip still passes.
  if (!codec.empty() &&
      std::none_of(std::begin(PREFLIGHT_ALLOWED_CODECS), std::end(PREFLIGHT_ALLOWED_CODECS),
                   [&](const char* c) { return codec == c; })) {
    log::warning("[preflight] allowing uncommon codec '{}' for {}", codec, path);
  }
  const double duration = duration_of(probe.is_object() ? probe.value("format", Json()) : Json());
  // A length of exactly 0.5 seconds is refused, as is a missing or unreadable one, which arrives
  // here as 0.
  if (duration <= 0.5) {
    return invalid(path, "Duration is zero \u2014 file may be corrupt or still recording");
  }
  Json ok = Json::object();
  ok["path"] = path;
  ok["ok"] = true;
  ok["duration"] = duration;
  ok["codec"] = codec;
  ok["has_video"] = true;
  ok["has_audio"] = has_audio;
  return ok;
}

// A path given twice is probed and counted twice, unlike in the scan.
Json preflight(const FfmpegTools& tools, const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return Json{{"ok", false}, {"invalid_files", Json::array()}, {"total_duration_sec", 0}, {"clips", Json::array()}};
  }
  std::vector<Json> verdicts(paths.size());
  for_each_index("preflight", paths.size(), kPreflightWorkers, [&](size_t i) {
    try {
      verdicts[i] = preflight_probe_one(tools, paths[i]);
    } catch (const std::exception& e) {
      // Every slot must end up holding an object with "path" and "ok", because the loops below
      // read them without checking.
      verdicts[i] = invalid(paths[i], std::string("Probe failed: ") + e.what());
    } catch (...) {
      verdicts[i] = invalid(paths[i], "Probe failed");
    }
  });

  Json invalid_files = Json::array();
  for (const auto& v : verdicts) {
    if (!v.value("ok", false)) {
      invalid_files.push_back(Json{{"path", v["path"]}, {"reason", v.value("reason", std::string("unknown"))}});
    }
  }
  // One bad file refuses the whole set: the answer then names only the invalid files, and the
  // valid clips are not returned.
  if (!invalid_files.empty()) {
    log::warning("[preflight] {}/{} files invalid", invalid_files.size(), paths.size());
    return Json{{"ok", false}, {"invalid_files", std::move(invalid_files)}};
  }
  Json clips = Json::array();
  double total = 0.0;
  for (const auto& v : verdicts) {
    total += v["duration"].get<double>();
    clips.push_back(Json{{"path", v["path"]},
                         {"duration", v["duration"]},
                         {"codec", v["codec"]},
                         {"has_video", v["has_video"]},
                         {"has_audio", v["has_audio"]}});
  }
  log::info("[preflight] OK \u2014 {} clips, {:.1f}s total", clips.size(), total);
  // Only the sum is rounded: three clips of 10.04 seconds give 30.12 and so 30.1, where rounding
  // each first would give 30.0.
  return Json{{"ok", true}, {"total_duration_sec", round_half_even(total, 1)}, {"clips", std::move(clips)}};
}

}  // namespace zelko
