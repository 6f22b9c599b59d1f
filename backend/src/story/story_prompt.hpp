// What the AI service is told when it picks story beats: the length preset,
// the vibe, the rider's own direction and a condensed, chronologically
// sorted list of the session's moments. Pure functions apart from log lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

struct StoryLengthPreset {
  const char* name;
  int target_min;  // seconds of finished story
  int target_max;
  int max_beats;
};

// The preset of a name; an unknown name is "standard".
const StoryLengthPreset& story_length_preset(const std::string& name);

// The text after "VIBE: " for a vibe name; an unknown name is "documentary".
const char* story_vibe_guidance(const std::string& name);

// Prompt limits: the strongest highlights, the most useful speech, the
// longest filler.
inline constexpr size_t kStoryMaxHighlights = 120;
inline constexpr size_t kStoryMaxSpeech = 40;
inline constexpr size_t kStoryMaxFiller = 60;

// The clip name of each result in order: the base name of its `video_path`
// (else its `clip`, else "unknown").
std::vector<std::string> story_clip_names(const Json& results);

// The moment data of a session's results: highlights, speech and filler
// entries in shooting order, each with its clip and the clip's length.
Json story_moment_data(const Json& results);

// The whole story prompt.
std::string build_story_prompt(const Json& results, const std::string& sport, const std::string& length,
                               const std::optional<std::string>& angle, const std::string& vibe);

}  // namespace zelko
