// Demotes highlights filmed standing still: for clips with GPS telemetry, a
// highlight whose window never reaches walking pace is marked `stationary`
// and dropped to level 1 — unless a heard reaction (`audio_cue`), the
// rider's own mark (`rider_marked`) or its category (crash, milestone,
// reaction, close call, wildlife, and a climb or descent: a drone rises
// on the spot) explains it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "telemetry/gpmf_parser.hpp"

namespace zelko {

inline constexpr double DEFAULT_THRESHOLD_MPH = 2.24;
inline constexpr const char* CARVE_OUT_CATEGORIES[] = {"crash",    "milestone", "reaction", "close_call",
                                                     "wildlife", "climb",     "descent"};

using SpeedSource = std::function<std::vector<SpeedRecord>(const std::string& video_path)>;

// Changes `results` in place and returns how many highlights it demoted.
// Telemetry errors pass through to the caller. `speeds` reads a clip's speed
// series (the GoPro extraction unless a caller supplies another).
int filter_stationary_highlights(Json& results, double threshold_mph = DEFAULT_THRESHOLD_MPH,
                                 const SpeedSource& speeds = {});

}  // namespace zelko
