/*
 * Turns sync groups into two linked tables: a place for each clip path, and the member paths of
 * each group. A place holds an index into the group table, so both are filled together in
 * from_sync and not changed by the queries. Conversions look clips up through place and apply its
 * linear start and rate.
 */
#include "core/ride_timeline.hpp"

#include "core/records.hpp"

namespace zelko {

RideTimeline RideTimeline::from_sync(const Json& sync) {
  RideTimeline out;
  const Json& groups = member_or_null(sync, "groups");
  if (!groups.is_array()) return out;
  for (const auto& g : groups) {
    const Json& clips = member_or_null(g, "clips");
    if (!clips.is_array()) continue;
    std::vector<std::string> members;
    for (const auto& c : clips) {
      const std::string path = text_member(c, "video_path");
      const Json& start = member_or_null(c, "start");
      const Json& drift = member_or_null(c, "drift_ppm");
      // The first usable entry for a path wins; a repeat in this or a later group is skipped, so a
      // clip has one place.
      if (path.empty() || !start.is_number() || out.places_.count(path) > 0) continue;
      const double ppm = drift.is_number() ? drift.get<double>() : 0.0;
      // The group is pushed only after its clips are read, so the current size is the index it
      // will get. A drift of 100 ppm gives a rate of 1.0001.
      out.places_[path] = RidePlace{out.groups_.size(), start.get<double>(), 1.0 + ppm / 1e6};
      members.push_back(path);
    }
    // Nothing was placed from such a group, so dropping it leaves the stored indexes valid.
    if (members.empty()) continue;
    out.groups_.push_back(std::move(members));
  }
  return out;
}

std::optional<RidePlace> RideTimeline::place(const std::string& video_path) const {
  const auto it = places_.find(video_path);
  if (it == places_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> RideTimeline::to_ride(const std::string& video_path, double t) const {
  const auto p = place(video_path);
  if (!p) return std::nullopt;
  return p->start + t * p->rate;
}

std::optional<double> RideTimeline::to_clip(const std::string& video_path, double ride) const {
  const auto p = place(video_path);
  if (!p) return std::nullopt;
  return (ride - p->start) / p->rate;
}

std::optional<ClipToClip> RideTimeline::between(const std::string& from, const std::string& to) const {
  const auto a = place(from);
  const auto b = place(to);
  if (!a || !b || a->group != b->group) return std::nullopt;
  // Comes from solving a.start + t * a.rate = b.start + u * b.rate for u. With starts 10 and 4 and
  // both rates 1, the shift is 6, so second 5 becomes 11.
  return ClipToClip{a->rate / b->rate, (a->start - b->start) / b->rate};
}

bool RideTimeline::same_group(const std::string& a, const std::string& b) const {
  const auto pa = place(a);
  const auto pb = place(b);
  return pa && pb && pa->group == pb->group;
}

std::vector<std::string> RideTimeline::others(const std::string& video_path) const {
  std::vector<std::string> out;
  const auto p = place(video_path);
  if (!p) return out;
  for (const auto& path : groups_[p->group]) {
    if (path != video_path) out.push_back(path);
  }
  return out;
}

}  // namespace zelko
