// Story generation: one text-only call to the AI service that picks story
// beats from the session's moments, then the deterministic clean-up of the
// beats it chose.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "ai/ai_client.hpp"
#include "core/json.hpp"
#include "story/story_beats.hpp"

namespace zelko {

inline constexpr const char* kStoryFailedSummary = "Story generation failed.";
inline constexpr double kStoryTemperature = 0.5;
inline constexpr long long kStoryThinkingBudget = 4096;

// The story a failed generation yields: the failure summary and no beats.
Json failed_story_document();

// What the clean-up knows of a session's results: clips in shooting order,
// their speech, highlights and lengths, and the caps of the length preset.
// `sync` is the session's (clips of several cameras lined up), if any.
StoryBeatContext story_context(const Json& results, const std::string& length, const Json& sync = nullptr);

// The StoryDocument for `results` (an array of ClipResult). A reply that is
// not JSON, or whose `beats` are not a list of objects, gives
// failed_story_document(). Throws the client's errors, and
// std::runtime_error for a reply that is JSON but not an object.
Json generate_story(AiClient& client, const Json& results, const std::string& sport, const std::string& length,
                    const std::optional<std::string>& angle, const std::string& vibe, const Json& sync = nullptr);

}  // namespace zelko
