#include "media/ride_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/records.hpp"
#include "media/cameras.hpp"
#include "media/clip_order.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

// A clip is known by its index in the vector from clips_of throughout RideOrder::of. A missing
// duration stays 0 and a missing recording time stays empty; neither removes the clip.
struct Clip {
  std::string path;
  std::string name_key;
  double duration = 0;
  std::optional<double> recorded;
};

// Clips placed together: a ride, a camera of no ride (a GoPro recording's
// chapters, or one clip). Offsets and rates are the members' places relative to the unit.
struct Unit {
  // Indexes into the clips. offset and rate run parallel to it, so the three must grow together.
  std::vector<size_t> members;
  std::vector<double> offset;
  // Seconds on the unit's line for one second of the clip.
  std::vector<double> rate;
  std::string name_key;
  double length = 0;
  // Where the unit's offset 0 falls on the common line; empty until a recording time or a
  // neighbour supplies it.
  std::optional<double> anchor;
};

// The results by index (nothing for those without a video path).
std::vector<std::optional<Clip>> clips_of(const Json& results) {
  std::vector<std::optional<Clip>> clips;
  if (!results.is_array()) return clips;
  for (const auto& r : results) {
    clips.emplace_back();
    Clip c;
    c.path = text_member(r, "video_path");
    if (c.path.empty()) continue;
    c.name_key = chapter_name_key(base_name(c.path));
    const Json& info = member_or_null(r, "video_info");
    const Json& duration = member_or_null(info, "duration");
    if (duration.is_number()) c.duration = std::max(0.0, duration.get<double>());
    c.recorded = recorded_time(info);
    clips.back() = std::move(c);
  }
  return clips;
}

}  // namespace

RideOrder RideOrder::of(const Json& results, const Json& sync) {
  const std::vector<std::optional<Clip>> clips = clips_of(results);
  // A unit per ride (its clips at their places on it) and per other camera
  // (a recording's chapters one after another).
  std::vector<Unit> units;
  std::map<size_t, size_t> unit_of_ride;
  for (const Camera& camera : session_cameras(results, sync).cameras) {
    size_t u = units.size();
    if (camera.ride) u = unit_of_ride.emplace(*camera.ride, units.size()).first->second;
    if (u == units.size()) units.emplace_back();
    for (const CameraClip& c : camera.clips) {
      units[u].members.push_back(c.result);
      units[u].offset.push_back(c.start);
      units[u].rate.push_back(c.rate);
    }
  }
  // Each unit: its name key, its length, its place from its first member
  // (in time within the unit) that carries a recording time.
  for (auto& unit : units) {
    double first = std::numeric_limits<double>::infinity(), last = -first;
    std::optional<size_t> timed;
    for (size_t k = 0; k < unit.members.size(); ++k) {
      const Clip& c = *clips[unit.members[k]];
      if (unit.name_key.empty() || c.name_key < unit.name_key) unit.name_key = c.name_key;
      first = std::min(first, unit.offset[k]);
      last = std::max(last, unit.offset[k] + c.duration * unit.rate[k]);
      if (c.recorded && (!timed || unit.offset[k] < unit.offset[*timed])) timed = k;
    }
    for (auto& o : unit.offset) o -= first;
    unit.length = std::max(0.0, last - first);
    if (timed) unit.anchor = *clips[unit.members[*timed]]->recorded - unit.offset[*timed];
  }
  // Units without a time follow the unit before them in name order (or
  // precede the first one that has a time).
  std::vector<size_t> by_name(units.size());
  for (size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::stable_sort(by_name.begin(), by_name.end(),
                   [&](size_t a, size_t b) { return units[a].name_key < units[b].name_key; });
  std::optional<double> previous_end;
  for (size_t n = 0; n < by_name.size(); ++n) {
    Unit& unit = units[by_name[n]];
    if (!unit.anchor && previous_end) unit.anchor = *previous_end;
    if (unit.anchor) previous_end = *unit.anchor + unit.length;
  }
  std::optional<double> next_start;
  for (size_t n = by_name.size(); n-- > 0;) {
    Unit& unit = units[by_name[n]];
    if (!unit.anchor) unit.anchor = next_start ? *next_start - unit.length : 0.0;
    next_start = *unit.anchor;
  }

  RideOrder order;
  std::vector<std::pair<double, size_t>> starts;
  for (const auto& unit : units) {
    for (size_t k = 0; k < unit.members.size(); ++k) {
      const size_t i = unit.members[k];
      order.places_[clips[i]->path] = Place{*unit.anchor + unit.offset[k], unit.rate[k]};
      starts.emplace_back(*unit.anchor + unit.offset[k], i);
      order.end_ = std::max(order.end_, *unit.anchor + unit.offset[k] + clips[i]->duration * unit.rate[k]);
    }
  }
  std::stable_sort(starts.begin(), starts.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return clips[a.second]->name_key < clips[b.second]->name_key;
  });
  for (const auto& [start, i] : starts) order.paths_.push_back(clips[i]->path);
  return order;
}

// A clip starting at 100 with rate 1.01 has its second 10 at 110.1. With the line ending at 500,
// second 3 of an unknown clip gives 504.
double RideOrder::key(const std::string& video_path, double t) const {
  const auto it = places_.find(video_path);
  if (it == places_.end()) return end_ + 1 + t;
  return it->second.start + t * it->second.rate;
}

RideOrder sort_in_ride_order(Json& results, const Json& sync) {
  RideOrder order = RideOrder::of(results, sync);
  if (!results.is_array() || results.size() < 2) return order;
  std::map<std::string, size_t> rank;
  for (const auto& path : order.paths()) rank.emplace(path, rank.size());
  std::vector<Json> items(results.begin(), results.end());
  std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
    const auto ra = rank.find(text_member(a, "video_path"));
    const auto rb = rank.find(text_member(b, "video_path"));
    const size_t ka = ra == rank.end() ? rank.size() : ra->second;
    const size_t kb = rb == rank.end() ? rank.size() : rb->second;
    return ka < kb;
  });
  results = Json(std::move(items));
  return order;
}

}  // namespace zelko
