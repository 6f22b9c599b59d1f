#include "media/probe.hpp"

#include "media/colour.hpp"
#include "media/probe_cache.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "media/colour.hpp"

namespace zelko {
namespace {

// FFprobe writes many numbers as JSON strings, such as "duration": "12.5", so both forms are
// accepted.
std::optional<double> number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_number(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<long long> integer_of(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_string()) return parse_integer(v.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

// The text from the last dot on must equal a listed extension exactly, letter case included. A
// name that is only a dot and an extension qualifies too, where path::extension() would give none.
bool has_video_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                     [&](const char* e) { return ext == e; });
}

// Counts frames from 00:00:00:00. At 30000/1001 the nominal rate is 30, so 00:10:00;00 is first
// 18000 frames; the semicolon marks drop-frame, which skips two numbers each minute except every
// tenth, so 2 * (10 - 1) = 18 come off, giving 17982. Text without four parts counts as 0, while a
// part that is no number gives nothing.
std::optional<long long> timecode_to_frames(const std::string& timecode, long long fps_num,
                                            long long fps_den) {
  const bool drop_frame = timecode.find(';') != std::string::npos;
  std::string text = timecode;
  std::replace(text.begin(), text.end(), ';', ':');
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (true) {
    const size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() != 4) return 0;
  long long v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto p = parse_integer(parts[i]);
    if (!p) return std::nullopt;
    v[i] = *p;
  }
  if (fps_den == 0) return std::nullopt;
  const auto nominal = static_cast<long long>(
      round_half_even(static_cast<double>(fps_num) / static_cast<double>(fps_den)));
  long long frames = (v[0] * 3600 + v[1] * 60 + v[2]) * nominal + v[3];
  if (drop_frame) {
    const long long total_minutes = v[0] * 60 + v[1];
    // Floor division, as for negative minutes too.
    const long long tens = total_minutes >= 0 ? total_minutes / 10 : -((-total_minutes + 9) / 10);
    frames -= 2 * (total_minutes - tens);
  }
  return frames;
}

std::optional<Json> video_info_from_probe(const Json& probe) {
  const Json& streams = member_or_null(probe, "streams");
  if (!streams.is_array()) return std::nullopt;

  bool has_audio = false;
  long long audio_rate = 0;
  long long audio_channels = 0;
  const Json* video = nullptr;
  for (const auto& s : streams) {
    const Json& type = member_or_null(s, "codec_type");
    if (type == "audio") {
      if (!has_audio) {
        audio_rate = integer_of(member_or_null(s, "sample_rate")).value_or(0);
        audio_channels = std::max(0LL, integer_of(member_or_null(s, "channels")).value_or(0));
      }
      has_audio = true;
    } else if (type == "video" && video == nullptr) {
      video = &s;
    }
  }
  if (video == nullptr) return std::nullopt;

  const Json& rate = member_or_null(*video, "r_frame_rate");
  if (!rate.is_string()) return std::nullopt;
  const std::string& rate_text = rate.get_ref<const std::string&>();
  const size_t slash = rate_text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto fps_num = parse_integer(std::string_view(rate_text).substr(0, slash));
  const auto fps_den = parse_integer(std::string_view(rate_text).substr(slash + 1));
  if (!fps_num || !fps_den) return std::nullopt;

  long long start_frames = 0;
  const Json& tc = member_or_null(member_or_null(*video, "tags"), "timecode");
  if (tc.is_string()) {
    const auto frames = timecode_to_frames(tc.get<std::string>(), *fps_num, *fps_den);
    if (!frames) return std::nullopt;
    start_frames = *frames;
  }

  // The display matrix (FFprobe's side data) says how the picture is
  // turned; files of older FFmpeg versions carry a "rotate" tag instead.
  std::optional<double> turned;
  const Json& side = member_or_null(*video, "side_data_list");
  if (side.is_array()) {
    for (const auto& entry : side) {
      if (!entry.is_object() || !entry.contains("rotation")) continue;
      turned = number_of(entry["rotation"]);
      break;
    }
  }
  if (!turned) turned = number_of(member_or_null(member_or_null(*video, "tags"), "rotate"));
  long long rotation = 0;
  if (turned && std::isfinite(*turned) && std::abs(*turned) < 1e6) rotation = static_cast<long long>(std::trunc(*turned));

  const auto width = integer_of(member_or_null(*video, "width"));
  const auto height = integer_of(member_or_null(*video, "height"));
  const auto duration = number_of(member_or_null(member_or_null(probe, "format"), "duration"));
  if (!width || !height || !duration) return std::nullopt;
  // A quarter turn either way shows the picture on its side.
  const long long turn = (rotation % 360 + 360) % 360;
  const bool swap = turn == 90 || turn == 270;

  Json info = Json::object();
  info["width"] = *width;
  info["height"] = *height;
  info["disp_width"] = swap ? *height : *width;
  info["disp_height"] = swap ? *width : *height;
  info["fps_num"] = *fps_num;
  info["fps_den"] = *fps_den;
  info["duration"] = *duration;
  info["start_frames"] = start_frames;
  info["rotation"] = rotation;
  info["has_audio"] = has_audio;
  info["audio_rate"] = audio_rate;
  info["audio_channels"] = audio_channels;
  // The colour of the pictures: HDR sources are tone-mapped for SDR outputs.
  const Colour colour = colour_of_stream(*video);
  info["bit_depth"] = colour.bit_depth;
  if (!colour.primaries.empty()) info["color_primaries"] = colour.primaries;
  if (!colour.transfer.empty()) info["color_transfer"] = colour.transfer;
  if (!colour.matrix.empty()) info["color_matrix"] = colour.matrix;
  // The camera's recording time, when the container carries a real one.
  const Json& created = member_or_null(member_or_null(member_or_null(probe, "format"), "tags"), "creation_time");
  if (created.is_string() && created.get<std::string>().size() >= 10 && created.get<std::string>().rfind("19", 0) != 0) {
    info["recorded_at"] = created.get<std::string>();
  }
  return info;
}

namespace {

// Whether the packets FFprobe read from the last key frame on show the first
// video stream's end inside the file (then the whole clip can be read);
// nothing when they do not tell.
std::optional<bool> tail_is_whole(const Json& probe, std::uintmax_t bytes) {
  const Json& streams = member_or_null(probe, "streams");
  const Json& packets = member_or_null(probe, "packets");
  if (!streams.is_array() || !packets.is_array()) return std::nullopt;
  std::optional<long long> video;
  for (const auto& s : streams) {
    if (member_or_null(s, "codec_type") == "video") {
      video = integer_of(member_or_null(s, "index"));
      break;
    }
  }
  if (!video) return std::nullopt;
  size_t count = 0;
  for (const auto& p : packets) {
    if (integer_of(member_or_null(p, "stream_index")) != video) continue;
    const auto pts = number_of(member_or_null(p, "pts_time"));
    const auto pos = integer_of(member_or_null(p, "pos"));
    const auto size = integer_of(member_or_null(p, "size"));
    if (!pts || !pos || !size) continue;
    if (*pos < 0 || static_cast<std::uintmax_t>(*pos + *size) > bytes) return false;
    ++count;
  }
  return count > 0;
}

// One FFprobe run of `args` for `path`: its JSON answer when it has streams.
// `finished` says whether FFprobe started and ended in time.
std::optional<Json> ask_ffprobe(const std::vector<std::string>& args, const std::string& path, bool& finished) {
  finished = false;
  RunResult run;
  try {
    RunOptions options;
    options.timeout = PROBE_TIME_LIMIT;
    run = run_process(args, options);
  } catch (const ProcessStartError& e) {
    log::warning("[probe] ffprobe could not be started for {}: {}", path, e.what());
    return std::nullopt;
  }
  if (run.timed_out) {
    log::warning("[probe] ffprobe timed out for {}", path);
    return std::nullopt;
  }
  finished = true;
  Json probe;
  try {
    probe = parse_json(run.out);
  } catch (const std::exception&) {
    log::warning("[probe] ffprobe returned invalid JSON for {}: {}", path, utf8_prefix(run.err, 200));
    return std::nullopt;
  }
  if (!probe.is_object() || !probe.contains("streams")) return std::nullopt;
  return probe;
}

// FFprobe run once, never kept: the streams and the container, and the
// packets from the last key frame on (a seek past the end lands there),
// which tell whether the clip's end was written. A file that cannot seek
// (a still picture) ends that run early; it is asked the plain question.
std::optional<ProbeRecord> probe_video_info(const FfmpegTools& tools, const std::string& path) {
  bool finished = false;
  auto probe = ask_ffprobe({tools.ffprobe, "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                            "-show_entries", "stream_tags:packet=stream_index,pts_time,pos,size", "-read_intervals",
                            "99999999", ffmpeg_input(path)},
                           path, finished);
  if (!probe && finished) {
    probe = ask_ffprobe({tools.ffprobe, "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                         "-show_entries", "stream_tags", ffmpeg_input(path)},
                        path, finished);
  }
  if (!probe) {
    log::warning("[probe] ffprobe returned no streams for {}", path);
    return std::nullopt;
  }
  auto info = video_info_from_probe(*probe);
  if (!info) return std::nullopt;
  // How far apart its key frames lie: a second, short look at the index.
  const double start = number_of(member_or_null(member_or_null(*probe, "format"), "start_time")).value_or(0.0);
  if (const auto gap = measure_keyframe_interval(tools, path, (*info)["duration"].get<double>(), start)) {
    (*info)["keyframe_interval"] = std::round(*gap * 1000.0) / 1000.0;
  }
  ProbeRecord record{std::move(*info), std::nullopt};
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  // A whole tail needs no further look; a missing one is looked at closer
  // when someone asks (readable_length).
  if (!ec && tail_is_whole(*probe, bytes) == true) record.readable = std::optional<double>();
  return record;
}

}  // namespace

std::optional<double> measure_keyframe_interval(const FfmpegTools& tools, const std::string& path, double duration,
                                                double start_time) {
  if (!(duration > 0) || !std::isfinite(start_time)) return std::nullopt;
  // The longest gap in the first `window` seconds, from one packet read after
  // a seek to every step: the key frame at or before it.
  const auto longest_gap = [&](double window) -> std::optional<double> {
    const double look = std::min(duration, window);
    std::string intervals;
    for (double t = 0; t <= look + 1e-9; t += kKeyFrameLookStepSec) {
      if (!intervals.empty()) intervals += ',';
      intervals += fmt::format("{:.3f}%+#1", start_time + t);
    }
    RunResult run;
    try {
      RunOptions options;
      options.timeout = PROBE_TIME_LIMIT;
      run = run_process({tools.ffprobe, "-v", "quiet", "-select_streams", "v:0", "-read_intervals", intervals,
                         "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", ffmpeg_input(path)},
                        options);
    } catch (const ProcessStartError&) {
      return std::nullopt;
    }
    if (!run.ok()) return std::nullopt;
    std::vector<double> keys;
    size_t at = 0;
    while (at < run.out.size()) {
      const size_t end = std::min(run.out.find('\n', at), run.out.size());
      const std::string_view line = std::string_view(run.out).substr(at, end - at);
      at = end + 1;
      const size_t comma = line.find(',');
      if (comma == std::string_view::npos || line.find('K', comma) == std::string_view::npos) continue;
      if (const auto pts = parse_number(line.substr(0, comma))) keys.push_back(*pts - start_time);
    }
    if (keys.empty()) return std::nullopt;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end(), [](double a, double b) { return std::abs(a - b) < 1e-4; }),
               keys.end());
    // The gap after the last key frame seen is at least that long.
    double longest = std::max(0.0, look - keys.back());
    for (size_t i = 1; i < keys.size(); ++i) longest = std::max(longest, keys[i] - keys[i - 1]);
    return longest;
  };
  // A camera's key frames come at a fixed spacing: when they come a second
  // apart or closer at the start, that is the clip's (and the dense key
  // frames of a 4K clip are not read for long).
  const auto first = longest_gap(kKeyFrameFirstLookSec);
  if (!first || *first <= 1.0 || duration <= kKeyFrameFirstLookSec) return first;
  return longest_gap(kKeyFrameLookSec);
}

std::optional<double> keyframe_interval(const FfmpegTools& tools, const std::string& path, const Json& info) {
  const Json& kept = member_or_null(info, "keyframe_interval");
  if (kept.is_number()) return kept.get<double>();
  const auto fresh = get_video_info(tools, path);
  if (!fresh) return std::nullopt;
  const Json& measured = member_or_null(*fresh, "keyframe_interval");
  return measured.is_number() ? std::optional<double>(measured.get<double>()) : std::nullopt;
}

namespace {

// Answers about files kept per file version (path, size and modification
// time), with `extra` for what else the question depends on. `ask` answers
// nothing when it could not tell; that is never kept.
template <typename Answer>
class PerFileVersion {
 public:
  // The lock is held for the lookup and again for the store, but not while asking, so a slow
  // FFprobe does not hold up questions about other files. Two threads may therefore ask the same
  // thing at once; the later answer then replaces the earlier one.
  template <typename Ask>
  std::optional<Answer> get(const std::string& path, const std::string& extra, Ask ask) {
    constexpr size_t kKept = 1024;
    const auto version = file_version(path);
    if (!version) return ask();
    const std::string key = *version + "\n" + extra;
    {
      std::lock_guard lock(mu_);
      if (const auto it = known_.find(key); it != known_.end()) return it->second;
    }
    std::optional<Answer> answer = ask();
    if (!answer) return answer;
    std::lock_guard lock(mu_);
    // At 1024 entries the whole map is emptied, a simple bound on its size; the cost is asking
    // again.
    if (known_.size() >= kKept) known_.clear();
    known_[key] = *answer;
    return answer;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Answer> known_;
};

}  // namespace

std::optional<Json> get_video_info(const FfmpegTools& tools, const std::string& path) {
  const auto version = file_version(path);
  if (!version) {
    auto record = probe_video_info(tools, path);
    return record ? std::optional<Json>(std::move(record->info)) : std::nullopt;
  }
  ProbeCache& cache = ProbeCache::shared();
  if (auto known = cache.find(path, *version)) return std::move(known->info);
  auto record = probe_video_info(tools, path);
  if (!record) return std::nullopt;
  cache.keep(path, *version, *record);
  return std::move(record->info);
}

void keep_probes_in(const std::filesystem::path& folder) { ProbeCache::shared().keep_on_disk(folder); }

namespace {

// readable_length's look at the index: the outer nothing when it could not
// tell (FFprobe did not start or answer in time).
std::optional<std::optional<double>> look_for_readable_length(const FfmpegTools& tools, const std::string& path,
                                                             double duration) {
  // An inner nothing means the file can be read to its end. Returning kWhole gives an answer that
  // is kept, while returning std::nullopt gives none and lets the next call try again; mixing up
  // the two would either repeat the work or store a failure.
  constexpr std::optional<double> kWhole;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // The packets the index lists, where they lie: a packet past the file's
  // end was never written.
  struct Seen {
    double last = 0;     // the last packet wholly inside the file
    size_t count = 0;    // packets read
    bool beyond = false;  // a packet the index places past the file's end
  };
  auto last_whole = [&](const std::string& from) -> std::optional<Seen> {
    RunOptions options;
    options.timeout = PROBE_TIME_LIMIT;
    std::vector<std::string> args{tools.ffprobe, "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts_time,pos,size", "-of", "csv=p=0"};
    if (!from.empty()) args.insert(args.end(), {"-read_intervals", from});
    args.push_back(ffmpeg_input(path));
    RunResult run;
    try {
      run = run_process(args, options);
    } catch (const ProcessStartError&) {
      return std::nullopt;
    }
    if (run.timed_out || run.stalled) return std::nullopt;
    Seen seen;
    size_t at = 0;
    while (at < run.out.size()) {
      const size_t end = run.out.find('\n', at);
      const std::string line = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? run.out.size() : end + 1;
      const size_t c1 = line.find(',');
      const size_t c2 = c1 == std::string::npos ? std::string::npos : line.find(',', c1 + 1);
      if (c2 == std::string::npos) continue;
      const auto pts = parse_number(line.substr(0, c1));
      const auto pos = parse_integer(line.substr(c1 + 1, c2 - c1 - 1));
      const auto size = parse_integer(line.substr(c2 + 1));
      if (!pts || !pos || !size) continue;
      ++seen.count;
      // A packet must end inside the file: with 1000 bytes, one at 900 of size 100 still fits and
      // one of size 101 does not.
      if (*pos < 0 || static_cast<std::uintmax_t>(*pos + *size) > bytes) {
        seen.beyond = true;
      } else if (!seen.beyond) {
        // Times can run out of order when frames are reordered, hence the maximum. Once a packet
        // lies beyond the end, later ones no longer count, so `last` comes from packets listed
        // before the break.
        seen.last = std::max(seen.last, *pts);
      }
    }
    return seen;
  };
  // Near the end first (one quick look); the whole file only when nothing
  // can be read there.
  const auto tail = last_whole(fmt::format("{:.3f}", std::max(0.0, duration - 2.0)));
  if (!tail) return std::nullopt;
  // Packets near the end, all inside the file, show that the tail was written, so the full read is
  // spared.
  if (tail->count > 0 && !tail->beyond) return kWhole;
  const auto whole = last_whole("");
  if (!whole) return std::nullopt;
  // A second of slack covers a last frame that starts before the stated end: of 60 s, a last whole
  // packet at 59.2 s still counts as whole, while one at 41.5 s gives 41.5. With no packets
  // listed, the stated length stands.
  if (whole->count == 0 || whole->last >= duration - 1.0) return kWhole;
  return std::optional<double>(whole->last);
}

}  // namespace

std::optional<double> readable_length(const FfmpegTools& tools, const std::string& path, double duration) {
  if (!(duration > 0)) return std::nullopt;
  // The probe of this version answers for its own duration, and keeps a
  // closer look's answer.
  ProbeCache& cache = ProbeCache::shared();
  const auto version = file_version(path);
  std::optional<ProbeRecord> record = version ? cache.find(path, *version) : std::nullopt;
  if (record && member_or_null(record->info, "duration") != duration) record.reset();
  if (record && record->readable) return *record->readable;
  static PerFileVersion<std::optional<double>> known;
  const auto answer =
      known.get(path, fmt::format("{}", duration), [&] { return look_for_readable_length(tools, path, duration); });
  if (record && answer) {
    record->readable = *answer;
    cache.keep(path, *version, *record);
  }
  return answer.value_or(std::nullopt);
}

long long video_frame_count(const FfmpegTools& tools, const std::string& path) {
  try {
    RunOptions options;
    options.timeout = PROBE_TIME_LIMIT;
    const RunResult run = run_process({tools.ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets",
                                       "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", ffmpeg_input(path)},
                                      options);
    // 0 stands for a failed run as well as for unreadable output.
    if (!run.ok()) return 0;
    return parse_integer(std::string(trim(run.out))).value_or(0);
  } catch (const ProcessStartError&) {
    return 0;
  }
}

DisplaySize displayed_size(const Json& info) {
  const auto whole = [&](const char* shown, const char* coded) {
    // The displayed size is preferred; the coded one serves records without it.
    const Json& v = member_or_null(info, shown).is_number() ? member_or_null(info, shown) : member_or_null(info, coded);
    // Infinity and NaN become 0, since converting them to int is undefined.
    return v.is_number() && std::isfinite(v.get<double>()) ? static_cast<int>(v.get<double>()) : 0;
  };
  return {whole("disp_width", "width"), whole("disp_height", "height")};
}

std::optional<double> recorded_time(const Json& info) {
  const Json& when = member_or_null(info, "recorded_at");
  return when.is_string() ? parse_utc_time(when.get<std::string>()) : std::nullopt;
}

double get_quick_duration(const FfmpegTools& tools, const std::string& path) {
  try {
    RunOptions options;
    options.timeout = PROBE_TIME_LIMIT;
    const RunResult run = run_process({tools.ffprobe, "-v", "quiet", "-show_entries",
                                       "format=duration", "-of", "csv=p=0", ffmpeg_input(path)},
                                      options);
    // Wrapped as a JSON string so that number_of parses it; output that is no number, such as N/A,
    // gives 0.0.
    return number_of(Json(std::string(trim(run.out)))).value_or(0.0);
  } catch (const ProcessStartError&) {
    return 0.0;
  }
}

}  // namespace zelko
