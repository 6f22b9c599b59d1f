// One clip (or chunk) analysed by the AI service: the combined request and
// the older highlight-only request, and the reading of their replies —
// code fences stripped, truncated replies salvaged, arrays sorted, speech
// cleaned up. Unreadable text is not an error (the clip yields no moments);
// a reply that reads but is not an object, or holds elements that are not
// objects, is.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "ai/ai_client.hpp"
#include "ai/gemini_calls.hpp"
#include "core/json.hpp"

namespace zelko {

struct CombinedAnalysis {
  Json highlights = Json::array();
  Json speech = Json::array();
  Json dead_zones = Json::array();
  bool upside_down = false;
  std::optional<Json> usage;  // UsageStats, when the reply had usage metadata
};

// The reply does not have the shape asked for (not an object, or elements
// that are not objects).
class MalformedReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings of the combined request (and of the highlight-only one).
GenerationSettings combined_settings(bool low_resolution);
GenerationSettings highlight_settings(bool low_resolution);

std::string _strip_markdown_fences(const std::string& text);

// The complete highlight, speech and dead-zone elements before the cut of a
// truncated reply, or nothing when neither highlights nor speech survive.
std::optional<Json> _salvage_partial_combined_json(const std::string& text);

// The reading of a combined reply's text (everything after the AI call).
// `finish_reason` other than STOP is reported on standard output.
CombinedAnalysis parse_combined_reply(const std::string& text, const std::string& finish_reason);

// The combined request for one uploaded clip.
CombinedAnalysis analyze_video_combined(AiClient& client, const AiFileRef& file, const std::string& sport,
                                        bool low_resolution, const std::string& selectivity_guidance,
                                        const std::function<void(int)>& on_elapsed, double media_seconds,
                                        const AiTiming& timing = {});

struct HighlightAnalysis {
  Json highlights = Json::array();
  std::optional<Json> usage;
};

// The reading of a highlight-only reply: strongest first, the first
// `top_n` when given.
Json parse_highlight_reply(const std::string& text, std::optional<int> top_n);

// The highlight-only request of the command-line mode.
HighlightAnalysis analyze_video(AiClient& client, const AiFileRef& file, const std::string& sport,
                                std::optional<int> top_n, bool low_resolution,
                                const std::string& selectivity_guidance, const AiTiming& timing = {});

// An `excitement` read from a reply as an integer (see the .cpp).
void normalize_excitement(Json& highlight);

}  // namespace zelko
