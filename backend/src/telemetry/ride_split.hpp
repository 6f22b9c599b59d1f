// The rides of a session. Clips dropped in together are usually one ride,
// but a folder may hold a clip from another day or another place (an old
// clip left on the card, a friend's clip of another trip): milestones of
// such a mix would begin the ride years before and thousands of kilometres
// away. Clips in session order are split where the recording time jumps by
// more than half a day, or the place by more than a few kilometres (beyond
// what the time between allows) from one clip's last fix to the next clip's
// first; milestones are made over
// the main ride (the one with the most footage) alone. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/gpmf_parser.hpp"
#include "telemetry/telemetry_milestones.hpp"

namespace zelko {

// More time than this between two clips (seconds), or more distance (km)
// than a rider covers in the time between them (at kRideReachKmh, when both
// times are known) plus kNewRideGapKm, starts a new ride. The allowance keeps
// the clips of a long road ride, filmed tens of kilometres apart, together.
inline constexpr double kNewRideGapSec = 12 * 3600;
inline constexpr double kNewRideGapKm = 5.0;
inline constexpr double kRideReachKmh = 60.0;

// One clip as the split sees it. A clip without a recording time or
// without positions joins its neighbours on what is known.
struct RideClip {
  std::string path;
  std::optional<double> recorded_at;  // UTC seconds of its first frame
  double duration = 0;
  std::vector<FullRecord> series;  // its telemetry; empty when none
};

// The rides, each the indices of its clips in session order.
std::vector<std::vector<size_t>> split_into_rides(const std::vector<RideClip>& clips);

// The ride with the most footage (the earliest of equals).
size_t main_ride(const std::vector<RideClip>& clips, const std::vector<std::vector<size_t>>& rides);

// How a clip outside the main ride differs from it.
struct Apart {
  bool other_day = false;
  bool far = false;
};
Apart apart_from(const RideClip& clip, const std::vector<RideClip>& clips, const std::vector<size_t>& ride);

// "12 March 2019" (UTC).
std::string day_month_year(double utc_seconds);

// What the rider is told of a clip left out of the milestones.
std::string left_out_sentence(const std::string& clip_name, const RideClip& clip, const Apart& apart);

// The telemetry milestones are made over, and a sentence for each clip
// with telemetry that they leave out.
struct MilestoneRide {
  ClipTelemetry telemetry;  // the main ride's clips with telemetry, in order
  std::vector<std::string> left_out;
};
MilestoneRide milestone_ride(const std::vector<RideClip>& clips);

}  // namespace zelko
