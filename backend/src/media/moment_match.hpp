// Which stored moment a stretch of a clip shows (a story beat, a reel's
// cut, a piece of an export): one rule wherever a stretch meets the
// session's moments, the interface's `bestMatch` its twin
// (testcases/beat_moment.json).
#pragma once

#include <string>

#include "core/json.hpp"

namespace zelko {

// Beyond this gap a stretch shows no moment that it does not overlap.
inline constexpr double kMomentMatchGapSec = 5;

// The item of `list` (records with "timecode" and an optional
// "end_timecode") the stretch `start`..`end` shows: the one sharing the
// most time with it; else, when none overlaps, the nearest within
// kMomentMatchGapSec (a moment of no length inside the stretch is at 0 s).
// The first wins ties; nothing when no item qualifies.
const Json* best_match(const Json& list, double start, double end);

// The stored highlight a stretch of `result` (one clip's record) shows.
const Json* highlight_shown(const Json& result, double start, double end);

// The clip record of the session (or results list) with this video path.
const Json* result_of_path(const Json& session_or_results, const std::string& video_path);

}  // namespace zelko
