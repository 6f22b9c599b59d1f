/*
 * Turns the loose JSON of a session into typed moments. Listing them all and finding one by id
 * both end in read_moment, so a moment reads the same either way. Entries of the wrong shape are
 * passed over, and missing texts get defaults. The results keep pointers into the session's JSON,
 * so the caller must keep that JSON alive and in place while using them.
 */
#include "media/stored_moment.hpp"

#include <cmath>

#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/slow_motion.hpp"

namespace zelko {

std::optional<CropChoice> crop_choice_from_json(const Json& j) {
  const Json& mode = member_or_null(j, "mode");
  const Json& x = member_or_null(j, "x");
  // The finite test has to come first: NaN fails every comparison, so the range checks below would
  // let it through.
  if (!mode.is_string() || !x.is_number() || !std::isfinite(x.get<double>())) return std::nullopt;
  const std::string m = mode.get<std::string>();
  if (m != "fixed" && m != "offset") return std::nullopt;
  const double v = x.get<double>();
  // A fixed x is a position, an offset a shift to either side: -0.2 is refused as fixed but
  // accepted as an offset.
  if (m == "fixed" && (v < 0 || v > 1)) return std::nullopt;
  if (m == "offset" && (v < -1 || v > 1)) return std::nullopt;
  return CropChoice{m, v};
}

std::optional<CropChoice> stored_crop(const Json& moment) {
  const Json& crop = member_or_null(moment, "crop");
  return crop.is_object() ? crop_choice_from_json(crop) : std::nullopt;
}

// Four decimals are kept, so 0.123456 is written as 0.1235 and reads back as that.
Json crop_choice_json(const CropChoice& c) { return Json{{"mode", c.mode}, {"x", round_half_even(c.x, 4)}}; }

std::vector<MomentCamera> moment_cameras(const Json& angles) {
  std::vector<MomentCamera> out;
  if (!angles.is_array()) return out;
  for (const auto& a : angles) {
    const Json& offset = member_or_null(a, "offset");
    if (text_member(a, "video_path").empty() || !offset.is_number() || !std::isfinite(offset.get<double>())) continue;
    // A missing "upside_down" reads as null, which is not equal to true, so the camera counts as
    // upright.
    out.push_back({text_member(a, "video_path"), offset.get<double>(), member_or_null(a, "upside_down") == true});
  }
  return out;
}

StoredMoment read_moment(const Json& result, const Json& record, bool speech) {
  StoredMoment m;
  m.id = text_member(record, "id");
  m.video_path = text_member(result, "video_path");
  m.clip = clip_name_of(result);
  m.timecode = text_member(record, "timecode", "0:00");
  m.end_timecode = text_member(record, "end_timecode");
  if (m.end_timecode.empty()) m.end_timecode = m.timecode;
  m.start = moment_start(record);
  // An end before the start is raised to the start, so a moment's length is never negative.
  m.end = std::max(m.start, moment_end(record));
  m.level = moment_level(record);
  const std::string category = to_lower_ascii(text_member(record, "category"));
  // Speech overrides whatever category the record carries. The kind below is derived from this
  // value, so it must be set first.
  m.category = speech ? "speech" : category.empty() ? "other" : category;
  m.kind = speech ? MomentKind::kSpeech : m.category == "milestone" ? MomentKind::kMilestone : MomentKind::kHighlight;
  m.description = text_member(record, "description");
  m.peak = stored_peak(record);
  m.slow_motion = slow_motion_wanted(record);
  m.crop = stored_crop(record);
  m.cameras = moment_cameras(member_or_null(record, "angles"));
  // A chosen angle counts only when at least one usable camera was read, so `cameras` has to be
  // filled before this.
  m.angle_chosen = !m.cameras.empty() && rider_chose_angle(record);
  m.record = &record;
  m.result = &result;
  return m;
}

std::vector<StoredMoment> session_moments(const Json& session) {
  std::vector<StoredMoment> out;
  // A session may be the bare list of results or an object that holds it under "results".
  const Json& results = session.is_array() ? session : member_or_null(session, "results");
  if (!results.is_array()) return out;
  for (const auto& r : results) {
    if (!r.is_object() || text_member(r, "video_path").empty()) continue;
    for (const bool speech : {false, true}) {
      const Json& list = member_or_null(r, speech ? "speech" : "highlights");
      if (!list.is_array()) continue;
      for (const auto& m : list) {
        if (m.is_object()) out.push_back(read_moment(r, m, speech));
      }
    }
  }
  return out;
}

std::optional<StoredMoment> moment_by_id(const Json& session, const std::string& id) {
  const MomentRecord found = find_moment_by_id(session, id);
  if (found.moment == nullptr) return std::nullopt;
  return read_moment(*found.result, *found.moment, found.speech);
}

}  // namespace zelko
