// What the camera's own sensors say about how the rider moved: the lean of
// a bike or a board, and spins and flips.
//
//   lean   the roll of gravity around the lens's axis, in the picture's
//          plane: 0 upright, positive with the camera rolled to the right
//          (clockwise as the rider sees it), negative to the left
//   spin   rotation about gravity (GYRO turned onto the gravity direction)
//          of at least 300° within 2 s, at 150°/s or more throughout;
//          named by the turn rounded to the nearest 180: "360 spin in 0.8 s"
//   flip   gravity in the picture turning from one side through upside
//          down to the opposite side within 2 s: about the picture's x axis
//          a backflip (the lens up first) or a frontflip (the lens down
//          first), about the lens's axis a sideflip
//
// Gravity is the camera's own fused estimate (GRAV, else CORI turned from
// the start's gravity); the accelerometer alone is no use here, as it reads
// the bike's own plane in a steady turn and the pull of the rotation in a
// flip. The gyro's values lie on the accelerometer's axes (ORIN / ORIO).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/gpmf_sensors.hpp"

namespace zelko {

struct LeanSample {
  double time = 0;     // seconds
  double degrees = 0;  // signed, see above
};

inline constexpr double kLeanStepSec = 0.1;
// Gravity must lie this much in the picture's plane for a lean to mean
// anything (a camera pointing at the ground has none).
inline constexpr double kLeanMinPlaneShare = 0.5;
// Beyond this a camera is upside down or on its side: a fall or a flip,
// not a lean.
inline constexpr double kLeanMaxDeg = 90.0;

// The lean every kLeanStepSec over the times gravity is known.
std::vector<LeanSample> lean_series(const CameraSensors& sensors);

// A lean counts as held for this long: a flip or a fall passes through
// every angle, a rider in a turn stays there.
inline constexpr double kLeanHoldSec = 0.5;

// The largest lean of a series held kLeanHoldSec (with its sign and the
// time in the middle of the hold), leans beyond kLeanMaxDeg left out;
// nothing when no lean is held that long.
std::optional<LeanSample> max_lean(const std::vector<LeanSample>& series);

inline constexpr double kSpinMinDeg = 300.0;
inline constexpr double kSpinWithinSec = 2.0;
inline constexpr double kSpinMinRateDegPerSec = kSpinMinDeg / kSpinWithinSec;
// The rate is judged over this much (the gyro's own noise averages out);
// the turned angle is summed from the samples themselves.
inline constexpr double kSpinSmoothSec = 0.1;
// Spins are named by their turn rounded to this.
inline constexpr double kSpinRoundDeg = 180.0;

inline constexpr double kFlipWithinSec = 2.0;
// Gravity must lie this much in a flip's plane.
inline constexpr double kFlipMinPlaneShare = 0.5;
// Gravity is looked at this often for flips.
inline constexpr double kFlipStepSec = 0.02;

struct CameraTrick {
  enum class Kind { kSpin, kBackflip, kFrontflip, kSideflip };
  Kind kind = Kind::kSpin;
  double start = 0;    // seconds
  double end = 0;
  double degrees = 0;  // turned (unrounded; positive), spins only
};

// The spins and flips of a clip, in time order.
std::vector<CameraTrick> detect_camera_tricks(const CameraSensors& sensors);

// "360 spin in 0.8 s", "Backflip", "Frontflip", "Sideflip".
std::string trick_description(const CameraTrick& trick);

// A spin's turn rounded to the nearest kSpinRoundDeg.
int rounded_spin_degrees(double degrees);

}  // namespace zelko
