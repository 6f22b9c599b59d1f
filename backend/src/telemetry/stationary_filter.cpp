/*
 * Each clip's speed series is read once and its highlights are compared with the top speed inside
 * their own time window. A highlight is demoted when samples exist there, all are below the
 * threshold, and no exemption applies. Clips without a series are left as they are.
 */
#include "telemetry/stationary_filter.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"

namespace zelko {

int filter_stationary_highlights(Json& results, double threshold_mph, const SpeedSource& speeds) {
  const SpeedSource read = speeds ? speeds : [](const std::string& p) { return extract_speed_data(p); };
  int demoted = 0;
  for (auto& result : results) {
    if (!result.is_object() || !result.contains("video_path") || !result["video_path"].is_string()) continue;
    const auto series = read(result["video_path"].get<std::string>());
    if (series.empty()) continue;
    if (!result.contains("highlights") || !result["highlights"].is_array()) continue;
    for (auto& h : result["highlights"]) {
      if (!h.is_object()) continue;
      const double start = timecode_seconds(h, "timecode");
      const double end = timecode_seconds(h, "end_timecode");
      if (end <= start) continue;
      // No sample in the window is no evidence of standing still, so `any` is tracked apart from
      // the speed. With the default 2.24, a top of 1.5 demotes and exactly 2.24 does not.
      double top = -1;
      bool any = false;
      for (const auto& r : series) {
        if (r.time >= start && r.time <= end) {
          top = std::max(top, r.mph);
          any = true;
        }
      }
      if (!any || top >= threshold_mph) continue;
      if (is_truthy(h.value("audio_cue", Json()))) continue;
      if (is_truthy(h.value("rider_marked", Json()))) continue;  // the rider pressed the button for it
      const Json& cat = h.value("category", Json());
      const std::string category = cat.is_string() ? to_lower_ascii(cat.get<std::string>()) : "";
      if (std::any_of(std::begin(CARVE_OUT_CATEGORIES), std::end(CARVE_OUT_CATEGORIES),
                      [&](const char* c) { return category == c; })) {
        continue;
      }
      const Json level = h.value("zelko_level", Json());
      h["stationary"] = true;
      // Must come before the two lines below overwrite the levels; excitement stands in when there
      // is no usable zelko_level.
      h["original_zelko_level"] = is_truthy(level) ? level : h.value("excitement", Json());
      h["zelko_level"] = 1;
      h["excitement"] = 1;
      ++demoted;
    }
  }
  if (demoted > 0) {
    log::info("Stationary filter: flagged {} highlight(s) with max speed < {:.2f} mph", demoted, threshold_mph);
  }
  return demoted;
}

}  // namespace zelko
