#include "render/music_mix.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/timecode.hpp"
#include "media/cache_file.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

constexpr double kFadeShare = 0.25;
constexpr double kFadeMinSec = 0.4;
constexpr double kFadeMaxSec = 2.0;

std::string fixed3(double v) { return fmt::format("{:.3f}", v); }

}  // namespace

std::pair<std::vector<double>, double> _load_beat_grid(const std::string& music_track) {
  std::error_code ec;
  if (music_track.empty() || !std::filesystem::is_regular_file(music_track, ec)) return {{}, 0.0};
  std::filesystem::path side = music_track;
  side.replace_extension(".json");
  Json doc;
  try {
    doc = parse_json(read_file(side));
  } catch (const std::exception&) {
    return {{}, 0.0};
  }
  if (!doc.is_object()) return {{}, 0.0};
  std::vector<double> beats;
  if (doc.contains("beats") && doc["beats"].is_array()) {
    for (const auto& b : doc["beats"]) {
      if (b.is_number() && std::isfinite(b.get<double>())) beats.push_back(b.get<double>());
    }
  }
  const double confidence =
      doc.contains("tempo_confidence") && doc["tempo_confidence"].is_number() ? doc["tempo_confidence"].get<double>() : 0.0;
  return {beats, confidence};
}

int _snap_moments_to_beats(Json& moments, std::vector<double> beats, double music_offset_sec, double threshold_sec,
                           double min_segment_sec) {
  if (beats.empty() || !moments.is_array() || moments.size() < 2 || !(threshold_sec > 0)) return 0;
  std::sort(beats.begin(), beats.end());
  std::vector<double> lengths;
  for (const auto& m : moments) lengths.push_back(std::max(0.0, moment_end(m) - moment_start(m)));
  int moved = 0;
  double position = music_offset_sec;
  for (size_t i = 0; i + 1 < moments.size(); ++i) {
    position += lengths[i];
    auto it = std::lower_bound(beats.begin(), beats.end(), position);
    if (it == beats.end()) --it;
    double nearest = *it;
    if (it != beats.begin() && std::abs(*(it - 1) - position) < std::abs(nearest - position)) nearest = *(it - 1);
    const double offset = nearest - position;
    if (std::abs(offset) > threshold_sec) continue;
    const double new_length = lengths[i] + offset;
    if (new_length < min_segment_sec) continue;
    Json& m = moments[i];
    if (!m.is_object()) continue;
    m["end_timecode"] = precise_timecode(moment_start(m) + new_length);
    lengths[i] = new_length;
    position += offset;
    ++moved;
  }
  return moved;
}

int apply_beat_sync(Json& moments, const std::optional<std::string>& music_track, const std::string& mode) {
  if ((mode != "soft" && mode != "hard") || !music_track) return 0;
  const auto [beats, confidence] = _load_beat_grid(*music_track);
  if (beats.empty()) return 0;
  const double threshold = mode == "soft" ? kSoftSnapSec : kHardSnapSec;
  if (mode == "soft" || confidence >= kHardMinConfidence) {
    const int moved = _snap_moments_to_beats(moments, beats, 0.0, threshold, kMinMomentSec);
    if (moved > 0) {
      log::info("Beat sync ({}, threshold={:.1f}s, confidence={:.2f}): snapped {} of {} cuts", mode, threshold,
                confidence, moved, std::max<long long>(0, static_cast<long long>(moments.size()) - 1));
    }
    return moved;
  }
  log::info("Beat sync requested but track confidence is low ({:.2f}) \u2014 skipping", confidence);
  return 0;
}

std::vector<DuckWindow> compute_duck_windows(const std::vector<PlannedSegment>& segments, bool has_title) {
  std::vector<DuckWindow> windows;
  double offset = has_title ? kTitleCardSec : 0.0;
  for (const auto& seg : segments) {
    const double source_end = seg.source_start + seg.duration;
    if (seg.speech_windows.is_array()) {
      for (const auto& w : seg.speech_windows) {
        if (!w.is_array() || w.size() < 2 || !w[0].is_string() || !w[1].is_string()) continue;
        const double start = std::max(timecode_to_seconds(w[0].get<std::string>()), seg.source_start);
        const double end = std::min(timecode_to_seconds(w[1].get<std::string>()), source_end);
        if (end > start) windows.emplace_back(offset + start - seg.source_start, offset + end - seg.source_start);
      }
    }
    offset += seg.duration;
  }
  std::sort(windows.begin(), windows.end());
  std::vector<DuckWindow> merged;
  for (const auto& w : windows) {
    if (!merged.empty() && w.first <= merged.back().second + kDuckMergeGapSec) {
      merged.back().second = std::max(merged.back().second, w.second);
    } else {
      merged.push_back(w);
    }
  }
  return merged;
}

std::string music_mix_weights(double mix_ratio) {
  const double r = std::isfinite(mix_ratio) ? std::clamp(mix_ratio, 0.0, 1.0) : kDefaultMixRatio;
  return fixed3(r) + " " + fixed3(1 - r);
}

std::string music_filter_graph(double mix_ratio, const std::vector<DuckWindow>& duck_windows, double duck_db,
                               std::optional<double> duration) {
  std::string graph;
  std::string music = "[1:a]";
  if (!duck_windows.empty()) {
    const std::string amplitude = fixed3(std::pow(10.0, duck_db / 20.0));
    graph = "[1:a]";
    for (size_t i = 0; i < duck_windows.size(); ++i) {
      if (i > 0) graph += ",";
      graph += "volume=enable='between(t\\," + fixed3(std::max(0.0, duck_windows[i].first - kDuckWidenSec)) + "\\," +
               fixed3(duck_windows[i].second + kDuckWidenSec) + ")':volume=" + amplitude;
    }
    graph += "[m_ducked];";
    music = "[m_ducked]";
  }
  graph += "[0:a]" + music + "amix=inputs=2:duration=first:dropout_transition=0:normalize=0:weights=" +
           music_mix_weights(mix_ratio) + "[mixed]";
  if (duration && *duration > 0) {
    const double length = std::min(kFadeMaxSec, std::max(kFadeMinSec, *duration * kFadeShare));
    const double start = std::max(0.0, *duration - length);
    graph += ";[mixed]afade=t=out:st=" + fixed3(start) + ":d=" + fixed3(length) + "[aout]";
  } else {
    graph += ";[mixed]anull[aout]";
  }
  return graph;
}

bool _apply_music_mix(const FfmpegTools& tools, const std::string& base_path, const std::string& music_track,
                      const std::string& output_path, double mix_ratio, const EventSink& send,
                      const std::vector<DuckWindow>& duck_windows, double duck_db) {
  const auto fail = [&](const std::string& why) {
    if (send) send("error", Json{{"message", "Music mix failed: " + why}});
    return false;
  };
  if (auto problem = media_path_problem(music_track)) return fail("the music track is " + describe(*problem));
  const double duration = get_quick_duration(tools, base_path);
  const std::string graph =
      music_filter_graph(mix_ratio, duck_windows, duck_db, duration > 0 ? std::optional<double>(duration) : std::nullopt);
  RunOptions options;
  options.timeout = std::chrono::seconds(kMixTimeoutSec);
  const RunResult run = run_ffmpeg_into(output_path, [&](const std::string& out) {
    return std::vector<std::string>{tools.ffmpeg, "-y", "-i", ffmpeg_input(base_path), "-stream_loop", "-1", "-i",
                                    ffmpeg_input(music_track), "-filter_complex", graph, "-map", "0:v", "-map",
                                    "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest",
                                    "-movflags", "+faststart", out};
  }, options);
  if (run.timed_out) throw std::runtime_error("the music mix ran longer than " + std::to_string(kMixTimeoutSec) + " s");
  if (!run.ok()) return fail(run.err_tail(200));
  return true;
}

}  // namespace zelko
