// One moment filmed by several cameras. Moments of clips lined up on one
// ride timeline that cover the same ride seconds (at least half of the
// shorter one) become one moment: the strongest leads (its level, then its
// picture: not black, not frozen, not upside down) and stays in its clip's
// list; the others leave their clips' lists and are kept under the lead's
// "angles", each with its clip ("video_path", "clip", "upside_down") and
// "offset": where the same ride second is on the angle's clip, minus the
// lead's own time. Every list and story then counts the moment once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/ride_timeline.hpp"

namespace zelko {

inline constexpr double kAngleOverlapShare = 0.5;

// How usable a clip's picture is between two of its seconds: 0 (black or
// frozen throughout) to 1.
using PictureQuality = std::function<double(const std::string& video_path, double start, double end)>;

// The level a moment leads by: a highlight's excitement, a speech entry's
// kind (to camera 4, reaction 3, dialogue 2, chatter 1; notable 3).
long long angle_level(const Json& moment, bool speech);

// Joins the moments ("highlights" and "speech") of `results` (ClipResult
// records) that are angles of one another. A moment that already has
// angles keeps its lead; a moment of a camera it lacks joins it as one more
// angle. `quality` is asked only between moments of one level. Returns how
// many moments gained angles.
size_t merge_angles(Json& results, const RideTimeline& ride, const PictureQuality& quality);

// What a change of angle moved: the moment's clip names and timecodes
// before and after, its span on the former lead's clip, and where the same
// ride second lies on the new lead's clip (its seconds minus the former's).
struct AngleSwap {
  std::string from_clip;
  std::string to_clip;
  std::string from_timecode;
  std::string to_timecode;
  double start = 0;
  double end = 0;
  double offset = 0;
  std::optional<double> to_duration;  // of the new lead's clip, when known
};

// The rider's choice: the angle of `angle_path` leads the moment of
// `video_path` (in `list`, found by find_moment from `timecode` and, when
// given, `end_timecode`) instead, marked as chosen (kRiderAngleKey: exports
// keep it whatever their shape); the former lead becomes one of its angles.
// Nothing when there is no such moment or angle.
std::optional<AngleSwap> choose_angle(Json& results, const std::string& video_path, const std::string& list,
                                      const std::string& timecode, const std::string& angle_path,
                                      const std::optional<std::string>& end_timecode = std::nullopt);

// Angles that lose their lead (a milestone removed before it is merged
// again) go back to their own clips' `list`, in time order, as the moments
// their clips had. Angles of clips not in `results` are dropped.
void return_angles_to_clips(Json& results, const std::string& list, const Json& angles);

// Story beats over the moment a change of angle moved show it from the new
// lead too: same ride seconds, on its clip (within it). Returns how many
// beats moved.
size_t follow_angle_in_story(Json& story, const AngleSwap& swap);

// Removes the milestones a previous merge added (highlights of source
// "telemetry", also as angles, and "telemetry" annotations) from the
// results, so that they can be merged again. Moments of other cameras kept
// as angles of a removed milestone go back to their own clips.
void remove_telemetry_milestones(Json& results);

}  // namespace zelko
