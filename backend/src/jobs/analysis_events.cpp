/*
 * Builds the JSON payloads that the analysis job passes to its send calls, next to the event's
 * name. The functions share no state and send nothing themselves: each returns a new object made
 * from its arguments. Entries that may carry a still go through one stripping helper, so the job's
 * own records keep theirs.
 */
#include "jobs/analysis_events.hpp"

namespace zelko {

Json without_thumbnails(const Json& list) {
  Json out = list;
  for (auto& m : out) {
    // Erasing by key is defined only for objects, so other entries pass through unchanged.
    if (m.is_object()) m.erase("thumbnail");
  }
  return out;
}

Json analysis_phase_event(const std::string& clip, size_t index, size_t total, const char* phase, const Json& extra) {
  Json p = Json::object();
  p["clip"] = clip;
  p["index"] = index;
  p["phase"] = phase;
  p["total"] = total;
  // Merged last, so a member of `extra` replaces one set above under the same key.
  for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = *it;
  return p;
}

Json failed_result_event(const std::string& clip, size_t index, const std::string& video_path, const Json& video_info,
                         const std::string& error, bool analysis_failed) {
  Json r = Json::object();
  r["clip"] = clip;
  r["index"] = index;
  r["video_path"] = video_path;
  r["video_info"] = video_info;
  r["highlights"] = Json::array();
  r["speech"] = Json::array();
  // Without this flag the two keys are absent, not empty.
  if (analysis_failed) {
    r["dead_zones"] = Json::array();
    r["filler_ranges"] = Json::array();
  }
  r["error"] = error;
  return r;
}

Json result_event(const std::string& clip, size_t index, const Json& result) {
  Json event = Json::object();
  event["clip"] = clip;
  event["index"] = index;
  for (auto it = result.begin(); it != result.end(); ++it) event[it.key()] = *it;
  // Must follow the copy loop, which would otherwise put the unstripped lists back.
  event["highlights"] = without_thumbnails(member_or_null(result, "highlights"));
  event["speech"] = without_thumbnails(member_or_null(result, "speech"));
  return event;
}

Json thumbnail_event(const std::string& clip, const std::string& timecode, const std::string& list,
                     const std::string& filename) {
  // Any other list name, such as "filler_ranges", gives "filler".
  const char* type = list == "highlights" ? "highlight" : list == "speech" ? "speech" : "filler";
  return Json{{"clip", clip}, {"timecode", timecode}, {"type", type}, {"filename", filename}};
}

Json telemetry_update_event(const std::string& clip, const std::string& video_path, const Json& highlights) {
  return Json{{"video_path", video_path}, {"clip", clip}, {"has_telemetry", true}, {"highlights", without_thumbnails(highlights)}};
}

Json warning_event(const std::string& message, const std::string& clip) {
  Json w{{"message", message}};
  // With no clip the key is left out, not sent empty.
  if (!clip.empty()) w["clip"] = clip;
  return w;
}

Json error_event(const std::string& message, const std::string& category, bool countable, FailureCode code) {
  return Json{{"message", message}, {"category", category}, {"countable", countable}, {"code", failure_code_name(code)}};
}

}  // namespace zelko
