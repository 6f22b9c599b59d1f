// Reel templates and the moments they pick from a stored session, without
// any manual choice: the gnarliest moments for the short reel, the story
// (or an even spread of highlights) for the recap. Pure functions over the
// session document.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace zelko {

struct ReelMoment {
  std::string video_path;
  std::string timecode;
  std::string end_timecode;
  std::optional<double> max_duration;
};

struct ReelTemplate {
  const char* id;
  const char* title;
  double duration;
  const char* pace;
};

// "zelko" (28 s, the gnarliest) and "recap" (55 s, representative), in order.
const std::vector<ReelTemplate>& reel_templates();
const ReelTemplate* find_reel_template(const std::string& id);

// [{"id", "title", "duration", "pace"}, ...] in table order.
Json available_templates();

// A reel's timecode: "H:M:S" or "M:S" (a fraction allowed); anything else,
// a text without ":" included, reads as 0.
double reel_timecode_seconds(const std::string& text);

std::vector<ReelMoment> select_gnarliest(const Json& session, double target_duration);
std::vector<ReelMoment> select_representative(const Json& session, double target_duration);

// The template's selector with its duration as the budget, and its title.
// Throws std::invalid_argument for an unknown template.
std::pair<std::vector<ReelMoment>, std::string> build_reel_moments(const Json& session, const std::string& template_id);

}  // namespace zelko
