// Music under a finished video: cut points moved onto the track's beats
// before a render (beat sync), the windows where people speak (the music
// ducks there), and the last FFmpeg pass that mixes the track in with a
// weighted mix, ducking and a fade-out. The video stream is copied.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "media/slow_motion.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

inline constexpr double kSoftSnapSec = 0.8;
inline constexpr double kHardSnapSec = 1.5;
inline constexpr double kHardMinConfidence = 0.4;
inline constexpr double kMinMomentSec = 1.0;
inline constexpr double kDuckDb = -10.0;
inline constexpr double kDuckWidenSec = 0.1;
inline constexpr double kDuckMergeGapSec = 0.3;
inline constexpr double kTitleCardSec = 4.0;
inline constexpr double kDefaultMixRatio = 0.65;
inline constexpr int kMixTimeoutSec = 600;

// The beats and tempo confidence of a track's side file; ({}, 0) when the
// track or its side file is missing or unreadable.
std::pair<std::vector<double>, double> load_beat_grid(const std::string& music_track);

// Moves the ends of all moments but the last onto the nearest beat (within
// `threshold_sec`, never shorter than `min_segment_sec`), counting cuts from
// the music's start; ends are written as timecode text with the fraction
// kept. Returns the number of moments moved.
int snap_moments_to_beats(Json& moments, std::vector<double> beats, double music_offset_sec = 0.0,
                           double threshold_sec = 1.5, double min_segment_sec = 1.0);

// The beats a mode ("soft", "hard"; anything else: none) may snap to, with
// its snapping distance: none when the track has no beat grid, or when
// "hard" meets a grid of low tempo confidence (logged).
struct SnapGrid {
  std::vector<double> beats;
  double threshold_sec = 0;
};
std::optional<SnapGrid> usable_beat_grid(const std::optional<std::string>& music_track, const std::string& mode);

// Snaps `moments` for the mode when the track has a usable beat grid,
// counting cuts from the music's start and the moments' own lengths.
// Returns the number of moments moved.
int apply_beat_sync(Json& moments, const std::optional<std::string>& music_track, const std::string& mode);

// One segment of a finished video as beat sync sees it: its window in the
// source, and the furthest its end may go (the clip's end).
struct CutSpan {
  double start = 0;
  double end = 0;
  double limit = 1e300;
  // Output seconds a slowed stretch adds, and the source seconds (from the
  // start) the end must not cut into.
  double added = 0;
  double keep = 0;
};

// Beat sync on the finished video's own timeline: the segments follow
// `lead_in_sec` of other picture (a title card), and the music is laid
// from the video's start with `music_offset_sec` (output time of the
// track's second 0); a track of `track_sec` (> 0) repeats under a longer
// video, and so do its beats. Every segment's length becomes a whole number
// of frames at `frame_rate` (so that planned and encoded lengths agree), and
// the end of every segment but the last moves, within `threshold_sec` and
// never below `min_segment_sec` or past its limit, so that the cut falls on
// the frame nearest a beat. Returns the number of cuts moved.
int snap_cuts_to_beats(std::vector<CutSpan>& spans, std::vector<double> beats, double frame_rate, double lead_in_sec,
                       double music_offset_sec = 0.0, double track_sec = 0.0, double threshold_sec = kHardSnapSec,
                       double min_segment_sec = kMinMomentSec);

using DuckWindow = std::pair<double, double>;  // seconds of output time

// One planned segment of a render: where it starts in its source, how long
// it runs, its moment's `speech_windows` ([[start, end, ...], ...] in
// timecode text), and its slow-motion ramp, if any (source seconds then
// fall later in the output).
struct PlannedSegment {
  double source_start = 0;
  double duration = 0;
  Json speech_windows = Json::array();
  const SpeedRamp* ramp = nullptr;
};

// The output-time windows in which someone speaks, merged when closer than
// 0.3 s; the title card, when there is one, comes first.
std::vector<DuckWindow> compute_duck_windows(const std::vector<PlannedSegment>& segments, bool has_title);

// "0.650 0.350": the video's own audio first, the music second.
std::string music_mix_weights(double mix_ratio);

// The filter graph of the mix. `duration` is the base video's length
// (nothing: no fade-out).
std::string music_filter_graph(double mix_ratio, const std::vector<DuckWindow>& duck_windows, double duck_db,
                               std::optional<double> duration);

using EventSink = std::function<void(const std::string& name, const Json& payload)>;

// The filter graph of a mix under a video without sound: the music alone,
// at its share of the mix, ducked and faded the same way.
std::string music_only_filter_graph(double mix_ratio, const std::vector<DuckWindow>& duck_windows, double duck_db,
                                    std::optional<double> duration);

// Mixes `music_track` (looped) under `base_path` into `output_path` (written
// whole or not at all; with `placed`, never over an existing file, see
// run_ffmpeg_into). A video without sound gets the music alone. False, with
// an "error" event, when FFmpeg fails; throws std::runtime_error when it runs
// past its time limit.
bool apply_music_mix(const FfmpegTools& tools, const std::string& base_path, const std::string& music_track,
                      const std::string& output_path, double mix_ratio, const EventSink& send = {},
                      const std::vector<DuckWindow>& duck_windows = {}, double duck_db = kDuckDb,
                      std::filesystem::path* placed = nullptr);

}  // namespace zelko
