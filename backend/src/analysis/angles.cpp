/*
 * Groups moments of different clips by the ride seconds they share, then keeps those groups
 * consistent when their lead changes or goes away. All state lives in the results JSON: a lead
 * stays in its clip's list and carries an "angles" array, while its angles are taken out of
 * theirs. merge_angles builds the groups for one list at a time; choose_angle swaps a lead with
 * one of its angles and returns an AngleSwap, which follow_angle_in_story then applies to the
 * story's beats. remove_telemetry_milestones takes milestones out and passes their angles to
 * return_angles_to_clips, after which a merge can run again.
 */
#include "analysis/angles.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

constexpr const char* kLists[] = {"highlights", "speech"};
// Floor in seconds for the shorter length in the overlap test. With the share of 0.5, two moments
// must share at least half a second, so a moment without length never joins another.
constexpr double kShortestForOverlap = 1.0;

// A moment by its position in the results, with times converted to ride seconds so that clips can
// be compared. The two indexes hold only while no list is changed, which is why merge_list defers
// its edits to the end.
struct Item {
  size_t result = 0;
  size_t index = 0;
  std::string path;
  double start = 0;  // ride seconds
  double end = 0;
  long long level = 0;
};

double overlap(const Item& a, const Item& b) {
  return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

bool same_ride_seconds(const Item& a, const Item& b) {
  // Example: 10-20 and 16-24 share 4 s and the shorter lasts 8 s, so 4 >= 0.5 * 8 joins them;
  // 17-25 would share only 3 s and stay apart.
  const double shorter = std::max(kShortestForOverlap, std::min(a.end - a.start, b.end - b.start));
  return overlap(a, b) >= kAngleOverlapShare * shorter;
}

// The record of an angle: the moment as its clip had it, and its clip.
Json angle_entry(Json moment, const Json& result, double offset) {
  // An angle never carries angles or the rider's mark itself; both belong to the lead, and groups
  // stay one level deep.
  moment.erase("angles");
  moment.erase(kRiderAngleKey);
  moment["video_path"] = text_member(result, "video_path");
  moment["clip"] = clip_name_of(result);
  moment["upside_down"] = is_truthy(member_or_null(result, "upside_down"));
  moment["offset"] = round_half_even(offset, 3);
  return moment;
}

// Inverse of angle_entry: drops the four keys that make sense only under a lead, leaving a plain
// list entry.
Json without_clip_keys(Json entry) {
  for (const char* key : {"video_path", "clip", "upside_down", "offset"}) entry.erase(key);
  return entry;
}

// Into a clip's list of moments, after those that start no later.
void insert_in_time_order(Json& moments, Json moment) {
  if (!moments.is_array()) moments = Json::array();
  const double start = moment_start(moment);
  const auto place = std::find_if(moments.begin(), moments.end(), [&](const Json& m) { return moment_start(m) > start; });
  moments.insert(place, std::move(moment));
}

size_t merge_list(Json& results, const char* list, const RideTimeline& ride, const PictureQuality& quality) {
  const bool speech = std::string(list) == "speech";
  std::vector<Item> items;
  std::vector<Item> leads;  // moments joined before (their lead stays)
  for (size_t r = 0; r < results.size(); ++r) {
    const std::string path = text_member(results[r], "video_path");
    const Json& moments = member_or_null(results[r], list);
    // Clips without a place on the ride are passed over here, before the conversions below
    // dereference their results.
    if (!moments.is_array() || !ride.place(path)) continue;
    for (size_t k = 0; k < moments.size(); ++k) {
      const Json& m = moments[k];
      if (!m.is_object()) continue;
      const double from = *ride.to_ride(path, moment_start(m));
      const double to = *ride.to_ride(path, std::max(moment_start(m), moment_end(m)));
      (m.contains("angles") ? leads : items).push_back(Item{r, k, path, from, to, angle_level(m, speech)});
    }
  }
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Strongest first, then earliest. A seed therefore has the highest level among the moments still
  // free, and no member it gathers can outrank it.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (items[a].level != items[b].level) return items[a].level > items[b].level;
    return items[a].start < items[b].start;
  });

  // Quality is asked lazily and remembered per moment, since one moment may be compared several
  // times.
  std::map<std::pair<size_t, size_t>, double> qualities;
  const auto quality_of = [&](const Item& it) {
    const auto key = std::make_pair(it.result, it.index);
    auto found = qualities.find(key);
    if (found != qualities.end()) return found->second;
    const Json& m = results[it.result][list][it.index];
    double q = quality ? quality(it.path, moment_start(m), std::max(moment_start(m), moment_end(m))) : 1.0;
    // An upside-down picture counts half: 0.9 becomes 0.45 and loses to an upright 0.5.
    if (is_truthy(member_or_null(results[it.result], "upside_down"))) q *= 0.5;
    return qualities[key] = q;
  };

  std::vector<bool> taken(items.size(), false);
  std::map<std::pair<size_t, size_t>, Json> angles_of;  // lead -> its angles
  std::set<std::pair<size_t, size_t>> leaving;
  // Builds the angle's record and marks the moment for removal from its own list. Example: a lead
  // at 40 s whose ride second lies at 52 s on the other clip gives offset 12.
  const auto angle_of = [&](const Item& lead, const Item& a) {
    const double lead_start = moment_start(results[lead.result][list][lead.index]);
    const double offset = *ride.to_clip(a.path, *ride.to_ride(lead.path, lead_start)) - lead_start;
    leaving.insert({a.result, a.index});
    return angle_entry(results[a.result][list][a.index], results[a.result], offset);
  };
  // The free moment of one camera that shares the most seconds with the given one, so a camera
  // adds at most one angle per call. On equal overlap the first collected wins.
  const auto best_of = [&](const Item& over, const std::string& path) {
    std::optional<size_t> best;
    for (size_t j = 0; j < items.size(); ++j) {
      if (taken[j] || items[j].path != path || !same_ride_seconds(over, items[j])) continue;
      if (!best || overlap(over, items[j]) > overlap(over, items[*best])) best = j;
    }
    return best;
  };

  // A moment joined before (by an earlier analysis, or led by the rider's
  // choice) keeps its lead; a moment of a camera it lacks (a milestone
  // merged again after a track changed) joins it as one more angle.
  for (const Item& lead : leads) {
    const Json& kept = results[lead.result][list][lead.index]["angles"];
    // Cameras already in the group, the lead's included, are not offered again.
    std::set<std::string> shown{lead.path};
    if (kept.is_array()) {
      for (const auto& a : kept) shown.insert(text_member(a, "video_path"));
    }
    Json added = Json::array();
    for (const std::string& other : ride.others(lead.path)) {
      if (shown.count(other) > 0) continue;
      if (const auto j = best_of(lead, other)) {
        taken[*j] = true;
        added.push_back(angle_of(lead, items[*j]));
      }
    }
    if (added.empty()) continue;
    Json angles = kept.is_array() ? kept : Json::array();
    for (auto& a : added) angles.push_back(std::move(a));
    angles_of[{lead.result, lead.index}] = std::move(angles);
  }
  // Every member is matched against the seed, not against the other members. A seed that finds no
  // partner is left as it was.
  for (size_t seed : order) {
    if (taken[seed]) continue;
    std::vector<size_t> members{seed};
    for (const std::string& other : ride.others(items[seed].path)) {
      if (const auto best = best_of(items[seed], other)) members.push_back(*best);
    }
    if (members.size() < 2) continue;
    size_t lead = seed;
    for (size_t m : members) {
      // Picture decides only between equal levels, and must be strictly better, so a tie leaves
      // the seed leading.
      if (m != seed && items[m].level == items[lead].level && quality_of(items[m]) > quality_of(items[lead])) lead = m;
    }
    for (size_t m : members) taken[m] = true;
    // Orders the angles by level, strongest first; the stable sort keeps equal ones in the order
    // they were gathered.
    std::stable_sort(members.begin(), members.end(),
                     [&](size_t a, size_t b) { return items[a].level > items[b].level; });
    const Item& l = items[lead];
    Json angles = Json::array();
    for (size_t m : members) {
      if (m != lead) angles.push_back(angle_of(l, items[m]));
    }
    angles_of[{l.result, l.index}] = std::move(angles);
  }
  // Must come before the removals below: the keys are positions in the untouched lists.
  for (auto& [at, angles] : angles_of) results[at.first][list][at.second]["angles"] = std::move(angles);
  // Erases from the highest index down, so each removal leaves the smaller indexes still to be
  // erased valid.
  for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
    Json& moments = results[it->first][list];
    moments.erase(moments.begin() + static_cast<std::ptrdiff_t>(it->second));
  }
  return angles_of.size();
}

}  // namespace

long long angle_level(const Json& moment, bool speech) {
  if (!speech) return moment_level(moment);
  const std::string kind = text_member(moment, "kind");
  if (kind == "to_camera") return 4;
  if (kind == "reaction") return 3;
  if (kind == "dialogue") return 2;
  if (kind == "chatter") return 1;
  // An entry with no known kind is judged by its "notable" flag alone.
  return is_truthy(member_or_null(moment, "notable")) ? 3 : 1;
}

size_t merge_angles(Json& results, const RideTimeline& ride, const PictureQuality& quality) {
  if (!results.is_array() || ride.empty()) return 0;
  size_t joined = 0;
  for (const char* list : kLists) joined += merge_list(results, list, ride, quality);
  if (joined > 0) log::info("[angles] {} moment(s) filmed by more than one camera kept once, with their angles", joined);
  return joined;
}

std::optional<AngleSwap> choose_angle(Json& results, const std::string& video_path, const std::string& list,
                                      const std::string& timecode, const std::string& angle_path,
                                      const std::optional<std::string>& end_timecode) {
  if (!results.is_array() || (list != "highlights" && list != "speech")) return std::nullopt;
  Json* from = nullptr;
  Json* to = nullptr;
  for (auto& r : results) {
    if (!r.is_object()) continue;
    if (text_member(r, "video_path") == video_path) from = &r;
    if (text_member(r, "video_path") == angle_path) to = &r;
  }
  // Choosing the clip that already leads changes nothing and returns nothing.
  if (from == nullptr || to == nullptr || from == to || !(*from)[list].is_array()) return std::nullopt;
  Json& moments = (*from)[list];
  Json* found = find_moment(moments, timecode, end_timecode);
  if (found == nullptr || !member_or_null(*found, "angles").is_array()) return std::nullopt;
  const auto lead = moments.begin() + (found - &moments[0]);
  // A copy, because the lead is erased further down while the chosen angle and its siblings are
  // still being read.
  const Json angles = (*lead)["angles"];
  const auto chosen = std::find_if(angles.begin(), angles.end(),
                                   [&](const Json& a) { return text_member(a, "video_path") == angle_path; });
  if (chosen == angles.end()) return std::nullopt;
  const Json& shift = member_or_null(*chosen, "offset");
  const double offset = shift.is_number() ? shift.get<double>() : 0.0;

  AngleSwap swap;
  swap.from_clip = clip_name_of(*from);
  swap.to_clip = clip_name_of(*to);
  swap.from_timecode = timecode;
  swap.to_timecode = text_member(*chosen, "timecode");
  swap.start = moment_start(*lead);
  swap.end = std::max(swap.start, moment_end(*lead));
  swap.offset = offset;
  const Json& duration = member_or_null(member_or_null(*to, "video_info"), "duration");
  if (duration.is_number() && duration.get<double>() > 0) swap.to_duration = duration.get<double>();

  Json now = without_clip_keys(*chosen);
  now[kRiderAngleKey] = true;
  // The moment keeps its id whichever camera leads it.
  if (lead->contains("id")) now["id"] = (*lead)["id"];
  Json others = Json::array();
  // Offsets are relative to the lead, so all are rebased on the new one. With a chosen offset of
  // 12, the former lead gets -12 and an angle at 5 becomes 5 - 12 = -7.
  others.push_back(angle_entry(*lead, *from, -offset));
  // The id went to the new lead; keeping it here too would give two records the same id.
  others.back().erase("id");
  for (const auto& a : angles) {
    if (&a == &*chosen) continue;
    Json moved = a;
    const Json& own = member_or_null(a, "offset");
    moved["offset"] = round_half_even((own.is_number() ? own.get<double>() : 0.0) - offset, 3);
    others.push_back(std::move(moved));
  }
  now["angles"] = std::move(others);
  moments.erase(lead);
  insert_in_time_order((*to)[list], std::move(now));
  return swap;
}

void return_angles_to_clips(Json& results, const std::string& list, const Json& angles) {
  if (!results.is_array() || !angles.is_array()) return;
  for (const auto& a : angles) {
    const std::string path = text_member(a, "video_path");
    const auto owner = std::find_if(results.begin(), results.end(),
                                    [&](const Json& r) { return r.is_object() && text_member(r, "video_path") == path; });
    if (path.empty() || owner == results.end()) continue;
    insert_in_time_order((*owner)[list], without_clip_keys(a));
  }
}

size_t follow_angle_in_story(Json& story, const AngleSwap& swap) {
  if (!story.is_object() || !story["beats"].is_array()) return 0;
  size_t moved = 0;
  for (auto& beat : story["beats"]) {
    if (!beat.is_object() || text_member(beat, "clip") != swap.from_clip) continue;
    const std::string at = text_member(beat, "timecode");
    const double a = timecode_seconds(beat, "timecode");
    const double b = std::max(a, beat.contains("end_timecode") ? timecode_seconds(beat, "end_timecode") : a);
    // The moment counts as at least one second long. Example: moment 40-50 and beat 44-56 share 6
    // s of the beat's 12, just enough to move it. A beat without an end shares 0 s and follows
    // only by an equal timecode.
    const double shared = std::min(b, std::max(swap.end, swap.start + 1)) - std::max(a, swap.start);
    // The beat made from this moment, or one that is mostly this moment.
    if (at != swap.from_timecode && !(shared > 0 && shared >= 0.5 * std::max(b - a, 1.0))) continue;
    // With no known duration there is no upper bound; the start is still kept at 0 or later.
    const double last = swap.to_duration.value_or(std::numeric_limits<double>::infinity());
    const double na = std::clamp(a + swap.offset, 0.0, last);
    // Clamped from the new start, so the end never precedes it. With offset 12 and a 60 s clip,
    // 44-56 becomes 56-60.
    const double nb = std::clamp(b + swap.offset, na, last);
    beat["clip"] = swap.to_clip;
    // A beat at the moment's own timecode takes the angle's recorded timecode, which may differ
    // from the shifted one.
    beat["timecode"] = at == swap.from_timecode ? swap.to_timecode : precise_timecode(na);
    if (beat.contains("end_timecode")) beat["end_timecode"] = precise_timecode(nb);
    ++moved;
  }
  if (moved > 0) log::info("[angles] {} story beat(s) now shown from {}", moved, swap.to_clip);
  return moved;
}

void remove_telemetry_milestones(Json& results) {
  if (!results.is_array()) return;
  const auto is_milestone = [](const Json& h) { return h.is_object() && h.value("source", Json()) == "telemetry"; };
  // Moments of other cameras kept as angles of a milestone outlive it.
  Json orphans = Json::array();
  for (auto& r : results) {
    if (!r.is_object() || !r.contains("highlights") || !r["highlights"].is_array()) continue;
    Json kept = Json::array();
    for (auto& h : r["highlights"]) {
      if (!h.is_object()) continue;
      Json angles = Json::array();
      if (h.contains("angles") && h["angles"].is_array()) {
        for (auto& a : h["angles"]) {
          if (is_milestone(a)) continue;
          if (a.is_object()) a.erase("telemetry");
          angles.push_back(std::move(a));
        }
      }
      // The milestone is dropped, but its remaining angles are set aside first, or those moments
      // would vanish with it.
      if (is_milestone(h)) {
        for (auto& a : angles) orphans.push_back(std::move(a));
        continue;
      }
      h.erase("telemetry");
      if (angles.empty()) {
        // The key itself must go, not just its contents: merge_list takes any moment that has
        // "angles" for an existing lead and would not let it join another.
        h.erase("angles");
      } else {
        h["angles"] = std::move(angles);
      }
      kept.push_back(std::move(h));
    }
    r["highlights"] = std::move(kept);
  }
  // Done only after every list has been rebuilt, since inserting earlier could alter a list being
  // walked or be overwritten by its replacement.
  return_angles_to_clips(results, "highlights", orphans);
}

}  // namespace zelko
