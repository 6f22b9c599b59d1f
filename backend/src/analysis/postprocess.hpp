// Deterministic corrections applied to the AI service's replies: speech
// clean-up, the cascade boost, filler ranges, chunk offsets, deduplication
// and scene merging. Pure functions over record lists (apart from the
// in-place changes each states and a few log lines). Missing timecodes count
// as 0:00, missing ends as the start, missing levels as 0.
// REQUIRES: every list element is a JSON object.
#pragma once

#include <vector>

#include "core/json.hpp"
#include "core/records.hpp"

namespace zelko {

inline constexpr double SPEECH_MIN_DURATION_SEC = 5;
inline constexpr double SPEECH_END_BUFFER_SEC = 8;
inline constexpr double REACTION_MAX_DURATION_SEC = 8;
inline constexpr double kSpeechMergeToleranceSec = 3;
inline constexpr double kCascadeWindowSec = 30;
inline constexpr int kCascadeFollowers = 3;
inline constexpr long long kCascadeTriggerLevel = 8;
inline constexpr long long kCascadeCap = 10;
inline constexpr double kFillerPaddingSec = 2;
inline constexpr double kFillerMinimumSec = 3;
inline constexpr double kSceneGapSec = 60;
inline constexpr double kSceneLengthCapSec = 30;

// Reactions longer than 8 seconds become dialogue (with original_kind).
void demote_overlong_reactions(Json& speech);

// Every entry at least `min_duration` long, then `buffer` added to its end;
// every end_timecode rewritten.
void enforce_speech_min_duration(Json& speech, double min_duration = SPEECH_MIN_DURATION_SEC,
                                  double buffer = SPEECH_END_BUFFER_SEC);

// Entries starting within 3 s of the previous end join it.
// REQUIRES: sorted by start.
Json merge_overlapping_speech(const Json& speech);

// A highlight followed within 30 s of its end by 3+ highlights at level 8+
// is raised above the strongest of them (at most 10) and marked _boosted.
Json boost_cascade_triggers(const Json& highlights);

// The stretches of a clip of `duration` seconds that no highlight or speech
// (padded) and no dead zone covers, each at least 3 seconds long.
Json compute_filler_ranges(double duration, const Json& highlights, const Json& speech,
                           const Json& dead_zones, double padding = kFillerPaddingSec);

// Copies with timecode (and a non-empty end_timecode) moved by `offset`.
Json offset_timecodes(const Json& moments, double offset);

// Moments starting within `window` seconds of a kept one collapse into the
// stronger (the earlier on a tie).
Json deduplicate_moments(const Json& moments, double window = DEDUP_WINDOW_SEC);

// Highlights within `gap` seconds of each other become one scene around its
// best highlight, at most 30 seconds long.
Json merge_scenes(const Json& highlights, double gap = kSceneGapSec);

}  // namespace zelko
