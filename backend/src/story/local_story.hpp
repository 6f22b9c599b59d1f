// A story without any AI service, for sessions of the local analyzer: the
// strongest moments become beats, filler footage of the next clip bridges a
// change of clip, and the same clean-up as an AI story (shooting order,
// lengths, merges, peaks, the length preset's caps) makes them final.
//
//   1. Candidates: every highlight of level 4 or more (the larger of
//      `excitement` and `zelko_level`), strongest first (ties: shooting
//      order, then start), at most the preset's beat cap of them. When no
//      highlight reaches level 4, every highlight is a candidate: a quiet
//      ride still gets its best footage. A moment overlapping a stronger
//      one of the same clip is left out.
//   2. Beat type from the category: crash, obstacle, close_call, speed and
//      milestone are "dramatic"; technical "technical"; scenery, landmark
//      and wildlife "scenery"; group "group"; reaction "character";
//      activity "activity"; anything else "dramatic".
//   3. Put in shooting order; before the first beat of every clip after the
//      first, a "transition" beat from that clip's first filler range of 4 s
//      or more that ends before the beat (its first 6 s at most).
//   4. The clean-up of AI stories (story_beats.hpp) with the preset's caps.
// Pure; the summary says plainly how the story was made, and where: the
// scenes the cameras named for the story's clips ("The ride through snow
// and greenery in 5 beats ...", telemetry/camera_scenes.hpp).
#pragma once

#include <string>

#include "core/json.hpp"

namespace zelko {

inline constexpr long long kLocalStoryMinLevel = 4;
inline constexpr double kLocalTransitionMinSec = 4;
inline constexpr double kLocalTransitionMaxSec = 6;

// The StoryDocument for `results` (an array of ClipResult).
Json generate_local_story(const Json& results, const std::string& length, const Json& sync = nullptr);

}  // namespace zelko
