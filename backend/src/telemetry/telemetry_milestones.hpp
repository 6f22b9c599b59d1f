// Ride milestones from GPS telemetry: the highest point, the point furthest
// from the start, the turnaround, the top speed, and the start and end of the
// ride, found over all clips of a session and merged into the clips'
// highlight lists (annotating an AI highlight that is already there, or
// added as a highlight of their own). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "telemetry/gpmf_parser.hpp"

namespace zelko {

inline constexpr int MILESTONE_EXCITEMENT = 8;
inline constexpr double EVENT_WINDOW_SEC = 8;

// Clip path and its full telemetry series, in session clip order.
using ClipTelemetry = std::vector<std::pair<std::string, std::vector<FullRecord>>>;

// Milestone records (altitude_max, furthest_from_start, turnaround,
// top_speed, heart_rate_max, hardest_effort, ride_start, ride_end; each
// only when found), carrying
// `clip_path` and `_event_sec` for the merge.
Json detect_milestones(const ClipTelemetry& per_clip_telemetry);

// Adds each milestone to its clip's result: as an annotation of the first AI
// highlight whose midpoint is within 10 s of the event, else as a highlight
// whose window is cut to the clip (its `video_info.duration`, when known).
// Milestones of clips not in `results`, or whose event lies outside the
// clip, are dropped.
void merge_telemetry_into_highlights(Json& results, const Json& telemetry_beats);

inline constexpr double kEffortWindowSec = 30;

// The best mean power over `window` seconds of a series (holding each
// sample's power until the next), as (watts, time of the window's middle);
// nothing when the series has less than a window of power.
std::optional<std::pair<double, double>> best_average_power(const std::vector<FullRecord>& series, double window);

// Great-circle distance in km.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// Speeds averaged over [t - 1, t + 1] for every sample (same times).
std::vector<std::pair<double, double>> smoothed_speeds(const std::vector<FullRecord>& series);

}  // namespace zelko
