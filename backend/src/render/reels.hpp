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
#include "reframe/crop_path.hpp"
#include "render/render_plan.hpp"

namespace zelko {

struct ReelMoment {
  std::string video_path;
  std::string timecode;
  std::string end_timecode;
  std::optional<double> max_duration;
  std::optional<CropChoice> crop = std::nullopt;  // the rider's, for a narrow reel
  std::optional<double> peak = std::nullopt;      // where the stored highlight peaks
  bool slow_motion = true;                        // the rider lets it be slowed
  std::vector<RenderAngle> angles = {};           // other cameras' views of it
  bool angle_chosen = false;                      // the rider chose its camera
};

// A reel moment of a stored highlight (none: a stretch that shows none).
ReelMoment reel_moment(const std::string& path, const std::string& timecode, const std::string& end_timecode,
                       std::optional<double> max_duration, const Json* highlight);

struct ReelTemplate {
  const char* id;
  const char* title;
  double duration;
  const char* pace;
  bool slow_motion;  // slowed at the peaks unless the request says otherwise
};

// "zelko" (28 s, the gnarliest) and "recap" (55 s, representative), in order.
const std::vector<ReelTemplate>& reel_templates();
const ReelTemplate* find_reel_template(const std::string& id);

// [{"id", "title", "duration", "pace"}, ...] in table order.
Json available_templates();

std::vector<ReelMoment> select_gnarliest(const Json& session, double target_duration);
std::vector<ReelMoment> select_representative(const Json& session, double target_duration);

// The template's selector with its duration as the budget, and its title.
// Throws std::invalid_argument for an unknown template.
std::pair<std::vector<ReelMoment>, std::string> build_reel_moments(const Json& session, const std::string& template_id);

// The aspects a reel is made in: "9:16" and "16:9", in listing order.
const std::vector<std::string>& reel_aspects();
bool is_reel_aspect(const std::string& aspect);

// A reel's file name: "<template>_<aspect with x for :>.mp4"
// ("zelko_9x16.mp4"), and the aspect its slug names ("9x16" -> "9:16").
std::string reel_file_name(const std::string& template_id, const std::string& aspect);
std::string reel_aspect_of_slug(const std::string& slug);

}  // namespace zelko
