// Reading the AI service's replies to clip analysis: code fences stripped,
// truncated replies salvaged, arrays sorted, speech cleaned up, scores made
// integers. Unreadable text is not an error (the clip yields no moments); a
// reply that reads but is not an object, or holds elements that are not
// objects, is. Pure functions apart from a few console and log lines.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

struct CombinedAnalysis {
  Json highlights = Json::array();
  Json speech = Json::array();
  Json dead_zones = Json::array();
  bool upside_down = false;
  std::optional<Json> usage;  // UsageStats, when the reply had usage metadata
  std::vector<std::string> warnings;  // what the analysis went without, as sentences for the rider
  std::vector<std::string> scenes;    // the camera's own scene names (telemetry/camera_scenes.hpp), where known
};

// The reply does not have the shape asked for (not an object, or elements
// that are not objects).
class MalformedReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string strip_markdown_fences(const std::string& text);

// The complete highlight, speech and dead-zone elements before the cut of a
// truncated reply, or nothing when neither highlights nor speech survive.
std::optional<Json> salvage_partial_combined_json(const std::string& text);

// The reading of a combined reply's text (everything after the AI call).
// `finish_reason` other than STOP is reported on standard output.
CombinedAnalysis parse_combined_reply(const std::string& text, const std::string& finish_reason);

// The reading of a highlight-only reply: strongest first, the first
// `top_n` when given.
Json parse_highlight_reply(const std::string& text, std::optional<int> top_n);

// An `excitement` read from a reply as an integer (see the .cpp).
void normalize_excitement(Json& highlight);

}  // namespace zelko
