// Footage the camera's own sensors show to be of nothing: the camera
// pointing at the ground or at the sky for a while (its gravity direction
// close to the lens's axis), or the lens covered (a cap, a pocket: the
// picture dark and all of one colour). These stretches become dead zones
// with their reason, and no highlight is made inside them.
//
//   stretch                                       reason
//   gravity within 25° of along the lens, 5 s+    "Camera pointing at the ground"
//   gravity within 25° of against the lens, 5 s+  "Camera pointing at the sky"
//   YAVG at most 24 and UNIF at least 0.85, 2 s+  "Lens covered"
//
// Gravity is the camera's own (camera_gravity_at: GRAV, else CORI, else
// the accelerometer); brightness and uniformity the camera's YAVG and UNIF.
// A clip without them gets none of these; its picture is still checked for
// black stretches by the picture signals.
#pragma once

#include <vector>

#include "core/json.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "telemetry/gpmf_sensors.hpp"

namespace zelko {

inline constexpr double kPointingConeDeg = 25.0;
inline constexpr double kPointingMinSec = 5.0;
inline constexpr double kCoveredLumaMax = 24.0;        // YAVG, 0-255
inline constexpr double kCoveredUniformityMin = 0.85;  // UNIF, 0-1
inline constexpr double kCoveredMinSec = 2.0;
// Looks away shorter than this do not break a stretch.
inline constexpr double kJunkGapSec = 1.0;
// The sensors are looked at this often.
inline constexpr double kJunkStepSec = 0.1;
// A highlight cut back to the footage outside the stretches keeps at least
// this much, or goes.
inline constexpr double kMomentLeftMinSec = 2.0;

inline constexpr const char* kGroundReason = "Camera pointing at the ground";
inline constexpr const char* kSkyReason = "Camera pointing at the sky";
inline constexpr const char* kCoveredReason = "Lens covered";

// The stretches of a clip (0..duration; to the last sample when the
// duration is unknown), in time order.
std::vector<DeadStretch> camera_junk_stretches(const CameraSensors& sensors, double duration);

// The picture's dead stretches and the camera's together, in time order. A
// black stretch inside a covered lens is the same thing: the sensors' reason
// stays.
std::vector<DeadStretch> with_camera_junk(std::vector<DeadStretch> picture_dead, const std::vector<DeadStretch>& junk);

// Highlights (records with timecodes) cut back to what lies outside the
// stretches: the longest piece left when it is long enough, else the
// highlight goes.
void keep_highlights_out_of(Json& highlights, const std::vector<DeadStretch>& junk, double duration);

}  // namespace zelko
