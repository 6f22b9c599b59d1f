/*
 * Fits cuts to the beats of a music track and mixes that track under a video. Beats come from a
 * JSON file beside the track, and usable_beat_grid picks how far a cut may move; the snapping
 * works either on the moments' JSON or on spans counted in whole frames. For the mix, speech
 * windows are carried from source time to output time, merged, and written as volume filters into
 * an ffmpeg graph that ends in [aout], which apply_music_mix runs.
 */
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

// The side file has the track's name with .json as extension, so song.mp3 has song.json. A missing
// track or an unreadable side file gives no beats and confidence 0 rather than an error.
std::pair<std::vector<double>, double> load_beat_grid(const std::string& music_track) {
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

// Moves the end of each moment but the last towards a beat; starts stay, so later cuts shift
// along. With no offset, lengths 5 and 4, a beat at 4.8 and a threshold of 0.5, the first moment
// becomes 4.8 long if the minimum allows it.
int snap_moments_to_beats(Json& moments, std::vector<double> beats, double music_offset_sec, double threshold_sec,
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
    // lower_bound gives the first beat at or after the cut; past the last beat, the last one is
    // taken. The beat before wins only when strictly closer, so a tie goes to the later one.
    if (it == beats.end()) --it;
    double nearest = *it;
    if (it != beats.begin() && std::abs(*(it - 1) - position) < std::abs(nearest - position)) nearest = *(it - 1);
    const double offset = nearest - position;
    // A cut left alone still counts: position already includes the full length, so the next cut is
    // measured from where this one really falls.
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

std::optional<SnapGrid> usable_beat_grid(const std::optional<std::string>& music_track, const std::string& mode) {
  if ((mode != "soft" && mode != "hard") || !music_track) return std::nullopt;
  auto [beats, confidence] = load_beat_grid(*music_track);
  if (beats.empty()) return std::nullopt;
  if (mode == "hard" && confidence < kHardMinConfidence) {
    log::info("Beat sync requested but track confidence is low ({:.2f}) \u2014 skipping", confidence);
    return std::nullopt;
  }
  return SnapGrid{std::move(beats), mode == "soft" ? kSoftSnapSec : kHardSnapSec};
}

int apply_beat_sync(Json& moments, const std::optional<std::string>& music_track, const std::string& mode) {
  const auto grid = usable_beat_grid(music_track, mode);
  if (!grid) return 0;
  const int moved = snap_moments_to_beats(moments, grid->beats, 0.0, grid->threshold_sec, kMinMomentSec);
  if (moved > 0) {
    log::info("Beat sync ({}, threshold={:.1f}s): snapped {} of {} cuts", mode, grid->threshold_sec, moved,
              std::max<long long>(0, static_cast<long long>(moments.size()) - 1));
  }
  return moved;
}

// Rounds the spans to whole frames, then moves cuts to nearby beats, changing only the ends. The
// rounding happens even without beats; an unusable frame rate leaves the spans as they were.
int snap_cuts_to_beats(std::vector<CutSpan>& spans, std::vector<double> beats, double frame_rate, double lead_in_sec,
                       double music_offset_sec, double track_sec, double threshold_sec, double min_segment_sec) {
  if (spans.empty() || !(frame_rate > 0) || !std::isfinite(frame_rate)) return 0;
  const auto frames = [&](double seconds) { return static_cast<long long>(std::llround(seconds * frame_rate)); };
  // Whole frames between a span's start and its limit (never past the clip).
  const auto room_of = [&](const CutSpan& s) {
    // The small addition keeps floating-point error from losing a frame: 89.9999999 counts as 90.
    return std::max(0LL, static_cast<long long>(std::floor((s.limit - s.start) * frame_rate + 1e-6)));
  };
  // Lengths in whole frames first: the plan then knows where every cut falls.
  std::vector<long long> length(spans.size());
  std::vector<long long> added(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    length[i] = std::max(0LL, frames(spans[i].end - spans[i].start));
    // A limit of 1e299 or more means no limit; it is tested first because such a number would not
    // fit in a frame count.
    if (spans[i].limit < 1e299) length[i] = std::min(length[i], room_of(spans[i]));
    added[i] = std::max(0LL, frames(spans[i].added));
  }
  std::sort(beats.begin(), beats.end());
  beats.erase(std::remove_if(beats.begin(), beats.end(), [](double b) { return !std::isfinite(b) || b < 0; }), beats.end());
  int moved = 0;
  if (!beats.empty() && threshold_sec > 0) {
    long long total = 0;
    for (size_t i = 0; i < length.size(); ++i) total += length[i] + added[i];
    const double video_end = lead_in_sec + static_cast<double>(total) / frame_rate + threshold_sec;
    // The beats as they sound under the video, the track repeated as the mix loops it.
    std::vector<double> grid;
    // Each pass lays the beats down one track length later: beats at 1 and 6 in a track of 10
    // seconds give 1, 6, 11, 16. Beats at or past the track's length are left out, as the track
    // restarts before them. Without a known length one pass must do, since the loop would not
    // advance.
    for (double base = music_offset_sec; base <= video_end; base += track_sec) {
      for (double b : beats) {
        if (track_sec > 0 && b >= track_sec) break;
        grid.push_back(base + b);
      }
      if (!(track_sec > 0)) break;
    }
    std::sort(grid.begin(), grid.end());
    long long position = frames(lead_in_sec);
    for (size_t i = 0; i + 1 < spans.size() && !grid.empty(); ++i) {
      const double cut = static_cast<double>(position + length[i] + added[i]) / frame_rate;
      auto it = std::lower_bound(grid.begin(), grid.end(), cut);
      if (it == grid.end()) --it;
      double nearest = *it;
      if (it != grid.begin() && std::abs(*(it - 1) - cut) < std::abs(nearest - cut)) nearest = *(it - 1);
      // The added frames lie between the span and the cut, so they are taken off. At 30 frames a
      // second, a beat at 3.5 seconds is frame 105; for a first span with no lead-in and 10 added
      // frames, that leaves 95.
      const long long wanted = frames(nearest) - position - added[i];
      const bool near = std::abs(nearest - cut) <= threshold_sec;
      const bool long_enough = static_cast<double>(wanted) / frame_rate >= std::max(min_segment_sec, spans[i].keep);
      const bool fits = spans[i].limit >= 1e299 || wanted <= room_of(spans[i]);
      if (near && long_enough && fits && wanted != length[i]) {
        length[i] = wanted;
        ++moved;
      }
      position += length[i] + added[i];
    }
  }
  for (size_t i = 0; i < spans.size(); ++i) spans[i].end = spans[i].start + static_cast<double>(length[i]) / frame_rate;
  return moved;
}

// Clips each speech window to its segment, then shifts it to where the segment lands in the
// output. For a segment from 10 lasting 5 seconds, without a ramp and placed at 4, speech from 12
// to 20 becomes 12 to 15, then 6 to 9.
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
        const auto out = [&](double t) { return seg.ramp ? seg.ramp->to_output(t - seg.source_start) : t - seg.source_start; };
        if (end > start) windows.emplace_back(offset + out(start), offset + out(end));
      }
    }
    // A ramp changes how long the segment plays, so the next one starts after its output length,
    // not its source length.
    offset += seg.ramp ? seg.ramp->output_seconds() : seg.duration;
  }
  std::sort(windows.begin(), windows.end());
  std::vector<DuckWindow> merged;
  for (const auto& w : windows) {
    // Needs the windows sorted. Each merged window becomes a volume filter of its own, and
    // overlapping ones would lower the music twice. max keeps the longer end when one window lies
    // inside another.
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

namespace {

// The ducks of a music stream: "volume=...,volume=..." or "" for none.
std::string duck_filters(const std::vector<DuckWindow>& duck_windows, double duck_db) {
  // Decibels become an amplitude factor: -20 gives 0.100.
  const std::string amplitude = fixed3(std::pow(10.0, duck_db / 20.0));
  std::string chain;
  for (size_t i = 0; i < duck_windows.size(); ++i) {
    if (i > 0) chain += ",";
    // The commas inside between() are escaped, since a bare comma would end the filter.
    chain += "volume=enable='between(t\\," + fixed3(std::max(0.0, duck_windows[i].first - kDuckWidenSec)) + "\\," +
             fixed3(duck_windows[i].second + kDuckWidenSec) + ")':volume=" + amplitude;
  }
  return chain;
}

std::string fade_out(std::optional<double> duration) {
  // The graph must end in [aout] for -map, so without a length the sound passes through unchanged.
  if (!duration || !(*duration > 0)) return ";[mixed]anull[aout]";
  // A quarter of the length, held between 0.4 and 2 seconds: a 4 second video fades for 1, a 10
  // second one for 2, starting at 8.
  const double length = std::min(kFadeMaxSec, std::max(kFadeMinSec, *duration * kFadeShare));
  const double start = std::max(0.0, *duration - length);
  return ";[mixed]afade=t=out:st=" + fixed3(start) + ":d=" + fixed3(length) + "[aout]";
}

}  // namespace

std::string music_filter_graph(double mix_ratio, const std::vector<DuckWindow>& duck_windows, double duck_db,
                               std::optional<double> duration) {
  std::string graph;
  std::string music = "[1:a]";
  if (!duck_windows.empty()) {
    graph = "[1:a]" + duck_filters(duck_windows, duck_db) + "[m_ducked];";
    music = "[m_ducked]";
  }
  // The looped music has no end, so duration=first stops the mix with the video's sound;
  // normalize=0 keeps the weights as given.
  graph += "[0:a]" + music + "amix=inputs=2:duration=first:dropout_transition=0:normalize=0:weights=" +
           music_mix_weights(mix_ratio) + "[mixed]";
  return graph + fade_out(duration);
}

std::string music_only_filter_graph(double mix_ratio, const std::vector<DuckWindow>& duck_windows, double duck_db,
                                    std::optional<double> duration) {
  const std::string weights = music_mix_weights(mix_ratio);
  std::string graph = "[1:a]";
  if (!duck_windows.empty()) graph += duck_filters(duck_windows, duck_db) + ",";
  // Takes the music's weight alone, "0.300" out of "0.700 0.300", so the music gets the same level
  // as under a video with sound.
  graph += "volume=" + weights.substr(weights.find(' ') + 1) + ",aresample=48000,aformat=channel_layouts=stereo[mixed]";
  return graph + fade_out(duration);
}

// A bad track or a failed run sends an error event, if there is a sink, and returns false; a
// timeout throws instead.
bool apply_music_mix(const FfmpegTools& tools, const std::string& base_path, const std::string& music_track,
                      const std::string& output_path, double mix_ratio, const EventSink& send,
                      const std::vector<DuckWindow>& duck_windows, double duck_db, std::filesystem::path* placed) {
  const auto fail = [&](const std::string& why) {
    if (send) send("error", Json{{"message", "Music mix failed: " + why}});
    return false;
  };
  if (auto problem = media_path_problem(music_track)) return fail("the music track is " + describe(*problem));
  // One probe: the base's length (for the fade) and whether it has sound.
  const auto info = get_video_info(tools, base_path);
  const double duration = info ? info->value("duration", 0.0) : 0.0;
  const std::optional<double> length = duration > 0 ? std::optional<double>(duration) : std::nullopt;
  // A failed probe counts as a video with sound but no known length, so there is no fade.
  const bool has_sound = !info || info->value("has_audio", true);
  const std::string graph = has_sound ? music_filter_graph(mix_ratio, duck_windows, duck_db, length)
                                      : music_only_filter_graph(mix_ratio, duck_windows, duck_db, length);
  RunOptions options;
  options.timeout = std::chrono::seconds(kMixTimeoutSec);
  const RunResult run = run_ffmpeg_into(output_path, [&](const std::string& out) {
    // -stream_loop applies to the input that follows it, so it must stand just before the music's
    // -i. The picture is copied; only the sound is encoded.
    std::vector<std::string> args{tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-i", ffmpeg_input(base_path),
                                  "-stream_loop", "-1", "-i", ffmpeg_input(music_track), "-filter_complex", graph,
                                  "-map", "0:v", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k"};
    // Without a sound of its own the video sets the length.
    if (!has_sound && length) args.insert(args.end(), {"-t", ffmpeg_seconds(*length)});
    args.insert(args.end(), {"-shortest", "-movflags", "+faststart", out});
    return args;
  }, options, {}, placed);
  if (run.timed_out) throw std::runtime_error("the music mix ran longer than " + std::to_string(kMixTimeoutSec) + " s");
  if (!run.ok()) return fail(ffmpeg_failure(run.err, run.exit_code));
  return true;
}

}  // namespace zelko
