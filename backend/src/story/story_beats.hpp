// Story beats after the AI service chose them: the deterministic clean-up
// that enforces what the service routinely gets wrong — shooting order, a
// minimum length, near beats of one clip merged, speech not cut mid-sentence,
// every peak moment present, the user's length caps — and the numbering.
// Pure functions over JSON documents apart from log lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/ride_timeline.hpp"
#include "media/ride_order.hpp"

namespace zelko {

// One row of the beat-type table: how strongly a type wins a merge, and what
// it adds to a beat's priority when the story must be trimmed.
struct BeatTypeRank {
  const char* type;
  int merge_rank;
  int trim_bonus;
};

// The rank of a beat type; any other type ranks 0 / 0.
BeatTypeRank beat_type_rank(const std::string& type);

inline constexpr double kMinBeatSec = 6;             // the prompt asks for 8
inline constexpr double kMergeGapSec = 8;            // same clip, gap below this: one beat
inline constexpr double kSpeechExtensionSec = 6.0;   // longest stretch to finish a sentence
inline constexpr double kPeakCoverSlackSec = 2;      // a beat this close to a peak covers it
inline constexpr long long kMustPeakLevel = 9;       // always in the story
inline constexpr long long kShouldPeakLevel = 8;     // in the story unless the caps say no
inline constexpr int kMinProtectedShouldPeaks = 3;
inline constexpr int kAssumedBeatCap = 12;           // for the peak count when no cap is given
inline constexpr int kAnchoredPriority = 1000;

// What the clean-up knows about the session. Empty maps and lists mean "not
// given": that step is skipped.
struct StoryBeatContext {
  std::vector<std::string> clip_order;           // clip names in shooting order
  std::map<std::string, Json> speech_by_clip;    // clip name -> speech array
  std::map<std::string, Json> highlights_by_clip;
  std::map<std::string, double> clip_durations;  // seconds, for clips whose length is known
  std::optional<double> target_max;              // seconds of story
  std::optional<int> max_beats;
  // Clips of several cameras on one ride: a story never shows the same
  // ride seconds twice.
  RideTimeline ride;
  std::map<std::string, std::string> clip_paths;  // clip name -> video path
  // Every clip on one line of time: beats are told in this order.
  RideOrder order;
};

// Of beats of synced clips that show the same ride seconds (more than a
// second of them), the one over the stronger moment stays (the earlier on
// a tie). Logged.
Json drop_repeated_ride_seconds(const Json& beats, const StoryBeatContext& context);

inline constexpr double kRepeatedRideSec = 1.0;

// Beats of clips the session does not hold (when a clip order is given) and
// beats that start at or after their clip's end are dropped; ends past a
// clip's end are moved to it. Logged.
Json drop_unplaceable_beats(const Json& beats, const StoryBeatContext& context);

// The final beats: the steps above in order, each beat numbered 1..n in
// `order` and without internal marks. REQUIRES: `beats` is an array of
// objects.
Json postprocess_story_beats(const Json& beats, const StoryBeatContext& context);

}  // namespace zelko
