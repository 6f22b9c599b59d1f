/*
 * Places the clips of a session on one line of time and sorts by it. RideOrder::of gathers clips
 * into units (sync groups first, then chapters, then single clips), gives each unit an anchor
 * time, and puts each member at the anchor plus its offset. sort_in_ride_order rearranges the
 * results by the paths that come out. mark_recordings does not depend on that order; it only
 * labels chapters.
 */
#include "media/ride_order.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "core/records.hpp"
#include "media/probe.hpp"
#include "media/clip_order.hpp"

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

// Clips placed together: a sync group, a GoPro recording's chapters, or one
// clip. Offsets and rates are the members' places relative to the unit.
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

std::string name_of(const Json& r) {
  const std::string path = text_member(r, "video_path");
  return path.empty() ? text_member(r, "clip") : std::filesystem::path(path).filename().string();
}

// Entries that are no objects or have no path are left out, so they get no place and sort last
// later on.
std::vector<Clip> clips_of(const Json& results) {
  std::vector<Clip> clips;
  if (!results.is_array()) return clips;
  for (const auto& r : results) {
    if (!r.is_object()) continue;
    Clip c;
    c.path = text_member(r, "video_path");
    if (c.path.empty()) continue;
    c.name_key = chapter_name_key(name_of(r));
    const Json& info = member_or_null(r, "video_info");
    const Json& duration = member_or_null(info, "duration");
    // A negative duration becomes 0, so that a clip cannot end before it starts.
    if (duration.is_number()) c.duration = std::max(0.0, duration.get<double>());
    c.recorded = recorded_time(info);
    clips.push_back(std::move(c));
  }
  return clips;
}

}  // namespace

RideOrder RideOrder::of(const Json& results, const RideTimeline& ride) {
  const std::vector<Clip> clips = clips_of(results);
  std::vector<Unit> units;
  std::vector<bool> placed(clips.size(), false);

  // Synced clips: a unit per group, places from the sync.
  std::map<size_t, size_t> unit_of_group;
  for (size_t i = 0; i < clips.size(); ++i) {
    const auto place = ride.place(clips[i].path);
    if (!place) continue;
    // The index stored for a new group is that of the unit appended on the next line; nothing may
    // be added to units in between.
    const auto [it, added] = unit_of_group.emplace(place->group, units.size());
    if (added) units.emplace_back();
    units[it->second].members.push_back(i);
    units[it->second].offset.push_back(place->start);
    units[it->second].rate.push_back(place->rate);
    placed[i] = true;
  }
  // Chapters of one recording follow each other in chapter order: a later
  // chapter that the sync did not place joins the unit of the chapter
  // before it (synced or not).
  std::map<std::string, std::vector<std::pair<int, size_t>>> recordings;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (const auto chapter = gopro_chapter(std::filesystem::path(clips[i].path).filename().string())) {
      recordings[chapter->recording].emplace_back(chapter->chapter, i);
    }
  }
  // The second number is the clip's position inside the unit, which also indexes offset and rate.
  // It is asked for placed clips only, and those are in a unit.
  const auto unit_holding = [&](size_t i) -> std::pair<size_t, size_t> {
    for (size_t u = 0; u < units.size(); ++u) {
      const auto it = std::find(units[u].members.begin(), units[u].members.end(), i);
      if (it != units[u].members.end()) return {u, static_cast<size_t>(it - units[u].members.begin())};
    }
    return {units.size(), 0};
  };
  for (auto& [id, chapters] : recordings) {
    // Sorts by chapter number, then by clip index, so repeated chapter numbers keep the order of
    // the results.
    std::stable_sort(chapters.begin(), chapters.end());
    std::optional<std::pair<size_t, double>> before;  // unit, where the chapter before ends in it
    for (const auto& [n, i] : chapters) {
      // A synced chapter stays where it is and resets the point where the next one joins: offset
      // 10, 60 s long at rate 1, makes that 70.
      if (placed[i]) {
        const auto [u, k] = unit_holding(i);
        before = std::pair{u, units[u].offset[k] + clips[i].duration * units[u].rate[k]};
        continue;
      }
      // An unplaced chapter with none before it opens a new unit, even when a later chapter of the
      // recording is synced.
      if (!before) {
        before = std::pair{units.size(), 0.0};
        units.emplace_back();
      }
      // Taken only after the append above, which may move the units in memory and leave an earlier
      // reference dangling.
      Unit& unit = units[before->first];
      unit.members.push_back(i);
      unit.offset.push_back(before->second);
      unit.rate.push_back(1);
      before->second += clips[i].duration;
      placed[i] = true;
    }
  }
  // After this loop each clip belongs to exactly one unit.
  for (size_t i = 0; i < clips.size(); ++i) {
    if (placed[i]) continue;
    Unit unit;
    unit.members = {i};
    unit.offset = {0};
    unit.rate = {1};
    units.push_back(std::move(unit));
  }
  // Each unit: its name key, its length, its place from its first member
  // (in time within the unit) that carries a recording time.
  for (auto& unit : units) {
    // The starting values are replaced by the first member, and no unit is empty.
    double first = std::numeric_limits<double>::infinity(), last = -first;
    std::optional<size_t> timed;
    for (size_t k = 0; k < unit.members.size(); ++k) {
      const Clip& c = clips[unit.members[k]];
      if (unit.name_key.empty() || c.name_key < unit.name_key) unit.name_key = c.name_key;
      first = std::min(first, unit.offset[k]);
      last = std::max(last, unit.offset[k] + c.duration * unit.rate[k]);
      if (c.recorded && (!timed || unit.offset[k] < unit.offset[*timed])) timed = k;
    }
    // Shifts the earliest member to 0: offsets -5 and 20 become 0 and 25. The anchor below needs
    // the shifted values: a clip at offset 25 recorded at 1000 puts the unit at 975.
    for (auto& o : unit.offset) o -= first;
    unit.length = std::max(0.0, last - first);
    if (timed) unit.anchor = *clips[unit.members[*timed]].recorded - unit.offset[*timed];
  }
  // Units without a time follow the unit before them in name order (or
  // precede the first one that has a time).
  std::vector<size_t> by_name(units.size());
  for (size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::stable_sort(by_name.begin(), by_name.end(),
                   [&](size_t a, size_t b) { return units[a].name_key < units[b].name_key; });
  std::optional<double> previous_end;
  // A unit at 100 with length 60 puts an untimed successor at 160, and that one's end is handed on
  // in turn. A unit with its own time keeps it.
  for (size_t n = 0; n < by_name.size(); ++n) {
    Unit& unit = units[by_name[n]];
    if (!unit.anchor && previous_end) unit.anchor = *previous_end;
    if (unit.anchor) previous_end = *unit.anchor + unit.length;
  }
  std::optional<double> next_start;
  // Only units ahead of the first timed one are still open here. Before a unit at 160, one of
  // length 60 goes to 100. With no times at all the last unit sits at 0 and those before it extend
  // below zero.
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
      order.places_[clips[i].path] = Place{*unit.anchor + unit.offset[k], unit.rate[k]};
      starts.emplace_back(*unit.anchor + unit.offset[k], i);
      order.end_ = std::max(order.end_, *unit.anchor + unit.offset[k] + clips[i].duration * unit.rate[k]);
    }
  }
  // Clips that start at the same moment, as from two cameras, go by name key.
  std::stable_sort(starts.begin(), starts.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return clips[a.second].name_key < clips[b.second].name_key;
  });
  for (const auto& [start, i] : starts) order.paths_.push_back(clips[i].path);
  return order;
}

// A clip starting at 100 with rate 1.01 has its second 10 at 110.1. With the line ending at 500,
// second 3 of an unknown clip gives 504.
double RideOrder::key(const std::string& video_path, double t) const {
  const auto it = places_.find(video_path);
  if (it == places_.end()) return end_ + 1 + t;
  return it->second.start + t * it->second.rate;
}

RideOrder sort_in_ride_order(Json& results, const RideTimeline& ride) {
  RideOrder order = RideOrder::of(results, ride);
  if (!results.is_array() || results.size() < 2) return order;
  std::map<std::string, size_t> rank;
  // emplace keeps the first rank of a repeated path, so the ranks stay without gaps.
  for (const auto& path : order.paths()) rank.emplace(path, rank.size());
  std::vector<Json> items(results.begin(), results.end());
  std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
    const auto ra = rank.find(text_member(a, "video_path"));
    const auto rb = rank.find(text_member(b, "video_path"));
    // Results without a known path share the rank after the last one, and the stable sort keeps
    // their order among themselves.
    const size_t ka = ra == rank.end() ? rank.size() : ra->second;
    const size_t kb = rb == rank.end() ? rank.size() : rb->second;
    return ka < kb;
  });
  results = Json(std::move(items));
  return order;
}

void mark_recordings(Json& results) {
  if (!results.is_array()) return;
  std::map<std::string, int> counts;
  // Counting needs a pass of its own, since each label carries the total. Old labels are erased
  // here, so a repeated call leaves none behind.
  for (auto& r : results) {
    if (!r.is_object()) continue;
    r.erase("recording");
    if (const auto c = gopro_chapter(name_of(r))) ++counts[c->recording];
  }
  for (auto& r : results) {
    if (!r.is_object()) continue;
    const auto c = gopro_chapter(name_of(r));
    // A chapter whose recording has no other result here is left without a label.
    if (!c || counts[c->recording] < 2) continue;
    r["recording"] = Json{{"id", c->recording}, {"chapter", c->chapter}, {"chapters", counts[c->recording]}};
  }
}

}  // namespace zelko
