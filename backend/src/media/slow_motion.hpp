// Slow motion at the peak of a moment, from real frames only. Footage filmed
// at 60, 120 or 240 frames a second is exported at 30 (50 and 100 at 25, 48
// at 24): at normal speed every k-th source frame is shown, and around the
// peak every frame, so the stretch plays at 1/k speed without one invented
// or repeated frame. The speed ramps between the two over a few output
// frames on each side. The render, the timeline export and the estimates
// all plan a moment's ramp here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

// A frame rate as a fraction ("30000/1001").
struct Rate {
  long long num = 30;
  long long den = 1;
  double value() const { return static_cast<double>(num) / static_cast<double>(den > 0 ? den : 1); }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
  bool operator==(const Rate&) const = default;
  auto operator<=>(const Rate&) const = default;
};

// The export's rate with slow motion: `common` divided by the smallest whole
// number that brings it to 30.5 frames a second or under (60 -> 30,
// 119.88 -> 29.97, 50 -> 25, 48 -> 24); slower rates stay as they are.
Rate slow_motion_output_rate(Rate common);

// A moment record's "peak" (seconds of its clip, when a number of 0 or
// more), and whether it may be slowed ("slow_motion": false says no).
std::optional<double> stored_peak(const Json& moment);
bool slow_motion_wanted(const Json& moment);

// Source seconds played slowly around the peak: 1.5 at half speed, 1 when
// slower.
double slowed_source_seconds(double factor);

// Output frames over which the speed ramps down, and as many back up.
inline constexpr int kRampFrames = 6;

struct SpeedRamp {
  Rate source;
  Rate output;
  double factor = 1;  // source frames per output frame at normal speed
  long long window_frames = 0;  // source frames in the window
  // The source frame each output frame shows, counted from the window's
  // first frame; strictly increasing.
  std::vector<long long> frames;
  // Seconds from the window's start: where the ramp down begins, the slowed
  // stretch (one source frame per output frame) and where the ramp up ends.
  double ramp_in = 0;
  double slow_start = 0;
  double slow_end = 0;
  double ramp_out = 0;

  double source_seconds() const;  // the window's length
  double output_seconds() const;  // frames / output rate
  double added_seconds() const { return output_seconds() - source_seconds(); }
  // Output seconds at which a source second (from the window's start) shows.
  double to_output(double source_sec) const;
  // The source second (from the window's start) that output second shows.
  double to_source(double output_sec) const;
};

// Why a moment is not slowed, or its ramp.
struct SlowMotionPlan {
  std::optional<SpeedRamp> ramp;
  std::string why_not;  // a sentence when there is no ramp
};

// The ramp of a window `window_sec` long from footage at `source` in an
// export at `output`, slowed around `peak_sec` (from the window's start).
// None when the footage is slower than twice the output's rate, or the
// window too short for a stretch.
SlowMotionPlan plan_speed_ramp(double window_sec, double peak_sec, Rate source, Rate output);

// One moment of an export: the window shown (clip seconds), the moment's
// own start and end, its stored peak (none: the middle of the moment),
// whether the rider lets it be slowed, and where someone speaks (clip
// seconds). Speech is never slowed (nor silenced for the stretch), so a
// moment whose ramp would meet speech keeps its speed.
struct SlowMoment {
  double window_start = 0;
  double window_end = 0;
  double start = 0;
  double end = 0;
  std::optional<double> peak;
  bool wanted = true;
  std::vector<std::pair<double, double>> speech;
};
SlowMotionPlan plan_moment_slow_motion(const SlowMoment& moment, Rate source, Rate output);

// FFmpeg filters that keep exactly the ramp's source frames of a window
// (the first decoded frame is 0) and lay them one per output frame:
// "select='...',setpts=N*1/30/TB".
std::string retime_filters(const SpeedRamp& ramp);

// A filter graph part (starting with ";") that makes `out` from the sound
// `in` of the window: the sound before the ramp, silence for as long as the
// output is slowed, then the sound after the ramp (48 kHz stereo).
std::string muted_stretch_audio(const SpeedRamp& ramp, const std::string& in, const std::string& out);

// The same ramp as stretches of source seconds with their output length:
// what a timeline editor's retime needs ({output, source} at each corner:
// the window's start, the ramp's four corners, the window's end).
std::vector<std::pair<double, double>> ramp_corners(const SpeedRamp& ramp);

}  // namespace zelko
