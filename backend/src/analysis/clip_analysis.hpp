// One clip (or chunk) analysed by the AI service: the combined request
// (highlights, speech, dead zones and orientation at once) and the older
// highlight-only request of the command-line mode.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ai/ai_client.hpp"
#include "ai/gemini_calls.hpp"
#include "analysis/reply_parsing.hpp"
#include "core/json.hpp"

namespace zelko {

// The settings of the combined request (and of the highlight-only one).
GenerationSettings combined_settings(bool low_resolution);
GenerationSettings highlight_settings(bool low_resolution);

// The combined request for one uploaded clip.
CombinedAnalysis analyze_video_combined(AiClient& client, const AiFileRef& file, const std::string& sport,
                                        bool low_resolution, const std::string& selectivity_guidance,
                                        const std::function<void(int)>& on_elapsed, double media_seconds,
                                        const AiTiming& timing = {});

struct HighlightAnalysis {
  Json highlights = Json::array();
  std::optional<Json> usage;
};

// The highlight-only request of the command-line mode.
HighlightAnalysis analyze_video(AiClient& client, const AiFileRef& file, const std::string& sport,
                                std::optional<int> top_n, bool low_resolution,
                                const std::string& selectivity_guidance, const AiTiming& timing = {});

}  // namespace zelko
