// Sustained climbs and descents in a clip's altitude (GoPro GPS, a drone's
// SRT sidecar or a rider's track, all as FullRecord feet): a change of at
// least kClimbMinMetres within kClimbWithinSec. The altitude is averaged
// per second and over kClimbSmoothSec (GPS altitude wanders by metres), and
// windows that meet the rule and touch become one climb: a pause on the way
// up stays inside it. A sample at exactly 0 ft among samples that are not
// is a point without altitude (tracks write none where the device had no
// fix), not sea level. Pure.
#pragma once

#include <vector>

#include "telemetry/gpmf_parser.hpp"

namespace zelko {

inline constexpr double kClimbMinMetres = 50.0;
inline constexpr double kClimbWithinSec = 120.0;
inline constexpr double kClimbSmoothSec = 5.0;
// Where a climb starts and ends: its last second this close to the bottom,
// its first this close to the top.
inline constexpr double kClimbEdgeMetres = 2.0;

struct AltitudeChange {
  double start = 0;   // seconds of the clip
  double end = 0;
  double metres = 0;  // positive up, negative down
};

// Climbs and descents, in order of their start.
std::vector<AltitudeChange> detect_climbs(const std::vector<FullRecord>& records);

}  // namespace zelko
