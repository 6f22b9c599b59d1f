// A stored moment read once: the highlights, speech and milestones of a
// session's clips as typed records (id, clip, times, level, category, peak,
// crop, other cameras), for every part that plans or shows an export.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

// The rider's choice for a moment: the crop held at `x` ("fixed"), or the
// automatic path moved by `x` ("offset"), both as shares of the width.
struct CropChoice {
  std::string mode;
  double x = 0;
};

// A choice from a record ({"mode": "fixed"|"offset", "x": number}); nothing
// for anything else.
std::optional<CropChoice> crop_choice_from_json(const Json& j);
Json crop_choice_json(const CropChoice& c);

// The rider's choice kept with a stored moment (its "crop"), if any: the
// one reader of a stored crop.
std::optional<CropChoice> stored_crop(const Json& moment);

// Another camera's view of a moment: its clip, and where the moment's
// seconds are on it (its time minus the moment's own).
struct MomentCamera {
  std::string video_path;
  double offset = 0;
  bool upside_down = false;
};

// Cameras as moments keep them ([{video_path, offset, upside_down}, ...]);
// entries without a path or a numeric offset are left out.
std::vector<MomentCamera> moment_cameras(const Json& angles);

enum class MomentKind { kHighlight, kSpeech, kMilestone };

struct StoredMoment {
  std::string id;
  MomentKind kind = MomentKind::kHighlight;
  std::string video_path;  // its clip
  std::string clip;        // the clip's name
  std::string timecode;
  std::string end_timecode;  // the start's when the record has none
  double start = 0;
  double end = 0;
  long long level = 0;
  std::string category;  // lower case; "speech" for speech, "other" when none
  std::string description;
  std::optional<double> peak;
  bool slow_motion = true;  // the rider lets it be slowed
  std::optional<CropChoice> crop;
  std::vector<MomentCamera> cameras;
  bool angle_chosen = false;  // the rider chose which camera shows it
  const Json* record = nullptr;  // the stored record (valid while the session is)
  const Json* result = nullptr;  // its clip's record
};

// One record of a clip's "highlights" (or, with `speech`, its "speech").
StoredMoment read_moment(const Json& result, const Json& record, bool speech);

// Every moment of a session's clips, clip by clip in stored order,
// highlights before speech.
std::vector<StoredMoment> session_moments(const Json& session);

// The session's moment with this id.
std::optional<StoredMoment> moment_by_id(const Json& session, const std::string& id);

}  // namespace zelko
