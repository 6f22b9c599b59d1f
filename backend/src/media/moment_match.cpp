/*
 * Picks the stored record that belongs to a stretch of time or a video path. The results point
 * into the JSON passed in, so they hold only while it lives unchanged; nullptr means no match.
 */
#include "media/moment_match.hpp"

#include <algorithm>
#include <limits>

#include "core/records.hpp"

namespace zelko {

const Json* best_match(const Json& list, double start, double end) {
  if (!list.is_array()) return nullptr;
  const Json* best = nullptr;
  double best_overlap = 0;
  double best_gap = std::numeric_limits<double>::infinity();
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    const double s = moment_start(item);
    const double e = std::max(s, moment_end(item));
    const double overlap = std::min(end, e) - std::max(start, s);
    if (overlap > 0) {
      if (overlap > best_overlap) {
        best = &item;
        best_overlap = overlap;
      }
      continue;
    }
    if (best_overlap > 0) continue;
    // For a stretch 10..20, a moment 22..24 has overlap -2 and gap 2, while a point at 15 has
    // overlap 0 and gap 0.
    const double gap = std::max({0.0, start - e, s - end});
    if (gap <= kMomentMatchGapSec && gap < best_gap) {
      best = &item;
      best_gap = gap;
    }
  }
  return best;
}

const Json* highlight_shown(const Json& result, double start, double end) {
  return best_match(member_or_null(result, "highlights"), start, end);
}

const Json* result_of_path(const Json& session_or_results, const std::string& video_path) {
  const Json& results =
      session_or_results.is_array() ? session_or_results : member_or_null(session_or_results, "results");
  // An empty path must not match a record whose own path is empty.
  if (!results.is_array() || video_path.empty()) return nullptr;
  for (const auto& r : results) {
    if (r.is_object() && text_member(r, "video_path") == video_path) return &r;
  }
  return nullptr;
}

}  // namespace zelko
