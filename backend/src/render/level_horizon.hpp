// A level horizon from the camera's own gravity sensor. A GoPro writes
// where gravity points in its picture (GRAV, see telemetry/gpmf_sensors);
// the angle of that vector in the picture plane is how far the camera is
// rolled. Each frame is turned back by that roll, smoothed so the picture
// never shakes from the sensor's noise, and zoomed just enough that the
// turned picture's corners stay outside the frame. The zoom is capped at
// kMaxLevelZoom; a roll larger than the cap allows is levelled as far as
// the cap goes. Pure: the caller reads the sensors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/gpmf_sensors.hpp"

namespace zelko {

// The most a levelled picture is zoomed (about 8 degrees of roll in a
// 16:9 picture).
inline constexpr double kMaxLevelZoom = 1.25;
// The roll is a centred moving average of the gravity over this long.
inline constexpr double kLevelSmoothingSec = 0.5;
// The turn is keyed this often and linear between keys.
inline constexpr double kLevelKeyGapSec = 0.2;
// A segment whose turn stays under this is left as it is (no re-encode for it).
inline constexpr double kMinLevelTurnDeg = 0.5;
// With less of gravity than this in the picture plane (the camera looking
// nearly straight down or up) the roll means nothing: the last one holds.
inline constexpr double kMinInPlaneGravity = 0.35;

// The turn (radians, clockwise as shown) at `t` seconds of a segment.
struct LevelKey {
  double t = 0;
  double angle = 0;
};

struct LevelPlan {
  std::vector<LevelKey> keys;  // none: the segment is not turned
  double zoom = 1;             // constant over the segment
  double largest_roll_deg = 0; // the camera's largest smoothed roll
  double limit_deg = 0;        // the largest turn kMaxLevelZoom allows
  bool limited() const { return largest_roll_deg > limit_deg + 1e-9; }
  bool turns() const { return !keys.empty(); }
};

// The camera's roll at a clip second (radians; positive: gravity leans to
// the right of the picture, so the picture is turned clockwise to level
// it), from GRAV averaged over kLevelSmoothingSec around it; for a picture
// shown upside down, that picture's roll. Nothing where GRAV has no sample
// near or gravity lies along the lens.
std::optional<double> camera_roll_at(const SensorStream& grav, double t, bool upside_down);

// The zoom that hides the corners of a `width` x `height` picture turned
// by `angle` radians about its centre, and the largest turn a zoom allows.
double level_zoom(double angle, int width, int height);
double largest_level_turn(double zoom, int width, int height);

// The turn of the clip's seconds [start, end] (keys from 0 at `start`),
// or no keys when the clip has no GRAV there or the turn stays under
// kMinLevelTurnDeg.
LevelPlan plan_level(const CameraSensors& sensors, double start, double end, int width, int height, bool upside_down);

// FFmpeg's filter for a plan: `rotate` by a piecewise-linear expression of
// the frame's time, its output the centre of the turned picture at 1/zoom
// of its size (the canvas's scaling after it makes up the zoom). Empty for
// a plan that does not turn.
std::string level_filter(const LevelPlan& plan);

// A piecewise-linear FFmpeg expression of `t` through the keys (held
// beyond them): a flat sum of ramps, so its depth stays the same however
// many keys there are. More than kMaxLevelKeys keys are thinned.
inline constexpr size_t kMaxLevelKeys = 400;
std::string piecewise_linear_of_t(const std::vector<LevelKey>& keys);

}  // namespace zelko
