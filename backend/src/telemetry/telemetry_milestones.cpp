/*
 * Finds the notable moments of a ride across the clips of a session and writes them into the
 * clips' highlight lists. detect_milestones drops clips without records, then scans the rest in
 * session order, once for each kind of moment, and emits records that carry the exact event time.
 * merge_telemetry_into_highlights takes those records, finds the clip each belongs to, cuts the
 * window to the clip, and either annotates a nearby highlight or appends a new one. Every
 * calculation relies on record times that ascend within a clip, and no state is kept between
 * calls.
 */
#include "telemetry/telemetry_milestones.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

constexpr double kEarthRadiusKm = 6371.0;
// Share of the samples cut from each end of a clip before the highest point is sought.
constexpr double kTrimFraction = 0.05;
constexpr double kSmoothingWindowSec = 2.0;
constexpr double kTurnaroundDrop = 0.95;
// Counted in consecutive records, not seconds, so the time it covers depends on the sample rate of
// the telemetry.
constexpr size_t kTurnaroundSustain = 60;
constexpr double kKmhPerMph = 1.60934;


// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
long long whole(double v) { return static_cast<long long>(round_half_even(v)); }

// The window here is only clamped at zero, because the clip's length is not known yet: an event at
// 2 s gives 0 to 6 s. The merge works from `_event_sec`, which keeps the unrounded time, and
// replaces both timecodes on a highlight it adds.
Json milestone(const std::string& clip, double event, const char* kind, const std::string& description,
               Json value) {
  Json m = Json::object();
  m["clip_path"] = clip;
  m["timecode"] = minutes_seconds_rounded(std::max(0.0, event - EVENT_WINDOW_SEC / 2));
  m["end_timecode"] = minutes_seconds_rounded(event + EVENT_WINDOW_SEC / 2);
  m["category"] = "milestone";
  m["excitement"] = MILESTONE_EXCITEMENT;
  m["description"] = description;
  m["audio_cue"] = false;
  m["source"] = "telemetry";
  m["telemetry_kind"] = kind;
  m["telemetry_value"] = std::move(value);
  m["_event_sec"] = event;
  return m;
}

// The clip's length from its probe record; 0 when unknown.
double clip_duration(const Json& result) {
  const Json& d = member_or_null(member_or_null(result, "video_info"), "duration");
  // A negative length counts as unknown too, so callers need only test for greater than zero.
  return d.is_number() ? std::max(0.0, d.get<double>()) : 0.0;
}

// The milestone's window cut to its clip, as timecode text; nothing when
// the event lies outside the clip or no whole second of window is left.
std::optional<std::pair<std::string, std::string>> window_in_clip(double event, double duration) {
  // A NaN or infinite time is refused first, since it would pass or fail the range tests at random
  // and cannot be written as a timecode.
  if (!std::isfinite(event) || event < 0 || (duration > 0 && event > duration)) return std::nullopt;
  std::string from = minutes_seconds_rounded(std::max(0.0, event - EVENT_WINDOW_SEC / 2));
  std::string to = minutes_seconds_rounded(event + EVENT_WINDOW_SEC / 2);
  if (duration > 0 && timecode_to_seconds(to) > duration) {
    // Truncated, not rounded, so the end cannot land past the clip. With a length of 60.5 s and an
    // event at 59 s the window 55 to 63 becomes 55 to 60.
    to = minutes_seconds_truncated(duration);
    if (timecode_to_seconds(from) > timecode_to_seconds(to)) from = to;
  }
  // A clip shorter than one second truncates to an end of 0 and leaves no window.
  if (duration > 0 && timecode_to_seconds(to) <= timecode_to_seconds(from)) return std::nullopt;
  return std::pair{std::move(from), std::move(to)};
}

}  // namespace

std::optional<std::pair<double, double>> best_average_power(const std::vector<FullRecord>& series, double window) {
  // Time-weighted mean of the power samples over [t, t + window] for every
  // sample t that has a whole window after it; the window's middle is the
  // event time.
  std::vector<std::pair<double, double>> power;
  for (const auto& r : series) {
    if (r.watts) power.emplace_back(r.time, *r.watts);
  }
  // The series must span the whole window, which also has to be positive because it divides the
  // area below.
  if (power.size() < 2 || power.back().first - power.front().first < window) return std::nullopt;
  std::optional<std::pair<double, double>> best;
  size_t j = 0;
  for (size_t i = 0; i < power.size(); ++i) {
    const double from = power[i].first;
    const double to = from + window;
    // The small tolerance keeps rounding in `from + window` from rejecting a window that ends
    // exactly on the last sample.
    if (to > power.back().first + 1e-9) break;
    double area = 0;
    // Each sample's watts hold until the next sample or the window's end. Samples of 100, 200 and
    // 300 W at 0, 10 and 20 s, with one more at 30 s, give an area of 6000 over 30 s: a mean of
    // 200 W at 15 s. The sample at 30 s only closes the last interval.
    for (j = i; j + 1 < power.size() && power[j].first < to; ++j) {
      const double a = power[j].first;
      const double b = std::min(power[j + 1].first, to);
      area += power[j].second * (b - a);
    }
    const double mean = area / window;
    // The strict comparison keeps the earliest of equally good windows.
    if (!best || mean > best->first) best = std::pair{mean, from + window / 2};
  }
  return best;
}

// Takes degrees. One degree of latitude comes out at about 111.19 km. Crossing the 180th meridian
// needs no special case, because the squared sine of half the difference is the same for 359
// degrees as for 1.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = M_PI / 180.0;
  const double p1 = lat1 * kRad, p2 = lat2 * kRad;
  const double dp = (lat2 - lat1) * kRad, dl = (lon2 - lon1) * kRad;
  const double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return kEarthRadiusKm * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

std::vector<std::pair<double, double>> smoothed_speeds(const std::vector<FullRecord>& series) {
  // Times ascend, so the samples within one second either side form a window
  // that only ever moves forward.
  // Speeds are summed as whole tenths of a mph: a running sum of doubles
  // drifts, and a constant plateau must give equal averages so that the
  // later point wins the tie.
  std::vector<std::pair<double, double>> out;
  out.reserve(series.size());
  const double half = kSmoothingWindowSec / 2;
  const auto tenths = [](double mph) { return static_cast<long long>(round_half_even(mph * 10.0, 0)); };
  // The samples in [lo, hi) are the ones counted in `sum`; both ends only advance, so the whole
  // pass is linear in the length of the series.
  size_t lo = 0, hi = 0;
  long long sum = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const double t = series[i].time;
    while (hi < series.size() && series[hi].time <= t + half) sum += tenths(series[hi++].mph);
    while (lo < hi && series[lo].time < t - half) sum -= tenths(series[lo++].mph);
    // The sample at t lies in its own window, so the divisor is at least 1. The last division
    // turns tenths back into mph.
    out.emplace_back(t, static_cast<double>(sum) / static_cast<double>(hi - lo) / 10.0);
  }
  return out;
}

Json detect_milestones(const ClipTelemetry& input) {
  ClipTelemetry clips;
  for (const auto& c : input) {
    // Dropping empty series here is what lets the code below call front() and back() on each clip
    // without a test.
    if (!c.second.empty()) clips.push_back(c);
  }
  Json out = Json::array();
  if (clips.empty()) return out;
  // Distances are measured from the first record of the first clip that has any. `clips` must not
  // change after this point, since this reference and the path pointers below refer into it.
  const FullRecord& anchor = clips.front().second.front();
  auto distance = [&](const FullRecord& r) { return haversine_km(anchor.lat, anchor.lon, r.lat, r.lon); };

  // Highest point, on series trimmed of their noisy ends.
  std::optional<std::pair<const std::string*, FullRecord>> highest;
  for (const auto& [path, series] : clips) {
    size_t from = 0, to = series.size();
    if (series.size() >= 10) {
      // Rounded down, so 100 samples lose 5 at each end, while a series of 10 to 19 loses none.
      const auto trim = static_cast<size_t>(std::floor(static_cast<double>(series.size()) * kTrimFraction));
      from = trim;
      to = series.size() - trim;
    }
    const FullRecord* peak = nullptr;
    for (size_t i = from; i < to; ++i) {
      if (peak == nullptr || series[i].feet > (*peak).feet) peak = &series[i];
    }
    // Strict here and in the loop above, so the earliest of equal heights wins, within a clip and
    // between clips.
    if (peak != nullptr && (!highest || (*peak).feet > highest->second.feet)) highest = {{&path, *peak}};
  }
  if (highest) {
    const double ft = highest->second.feet;
    out.push_back(milestone(*highest->first, highest->second.time, "altitude_max",
                            fmt::format("Highest point \u2014 {}m elevation", whole(ft / kMetresToFeet)),
                            Json{{"altitude_m", whole(ft / kMetresToFeet)}, {"altitude_ft", whole(ft)}}));
  }

  // Furthest from the start, and the timeline for the turnaround.
  struct Entry {
    const std::string* clip;
    double time;
    double km;
  };
  std::vector<Entry> timeline;
  double furthest = 0;
  std::optional<Entry> furthest_at;
  for (const auto& [path, series] : clips) {
    for (const auto& r : series) {
      const Entry e{&path, r.time, distance(r)};
      timeline.push_back(e);
      // Starting from 0 with a strict test means a ride that never leaves its first position gets
      // no such milestone.
      if (e.km > furthest) {
        furthest = e.km;
        furthest_at = e;
      }
    }
  }
  if (furthest_at) {
    out.push_back(milestone(*furthest_at->clip, furthest_at->time, "furthest_from_start",
                            fmt::format("Furthest point \u2014 {:.1f}km from start", furthest_at->km),
                            Json{{"km_from_start", round_half_even(furthest_at->km, 2)}}));
  }

  // The timeline runs on through all clips, so the way back may begin in one clip and be confirmed
  // in the next.
  if (timeline.size() >= kTurnaroundSustain) {
    size_t peak = 0;
    for (size_t i = 1; i < timeline.size(); ++i) {
      if (timeline[i].km > timeline[peak].km) peak = i;
    }
    size_t below = 0;
    for (size_t i = peak + 1; i < timeline.size(); ++i) {
      // One record at or above the limit starts the count again. With a peak at 10 km, 60 records
      // in a row must lie below 9.5 km, so a short dip or a GPS jump does not count as turning
      // back.
      below = timeline[i].km < kTurnaroundDrop * timeline[peak].km ? below + 1 : 0;
      if (below >= kTurnaroundSustain) {
        out.push_back(milestone(*timeline[peak].clip, timeline[peak].time, "turnaround", "Turnaround \u2014 heading back",
                                Json{{"peak_km", round_half_even(timeline[peak].km, 2)}}));
        break;
      }
    }
  }

  // Top speed over smoothed speeds; the later point wins a tie.
  double top = 0.0;
  std::optional<std::pair<const std::string*, double>> top_at;
  for (const auto& [path, series] : clips) {
    for (const auto& [t, mph] : smoothed_speeds(series)) {
      // As `top` starts at 0 and equality counts, a ride that stood still throughout still yields
      // a top speed, placed at its last sample.
      if (mph >= top) {
        top = mph;
        top_at = {{&path, t}};
      }
    }
  }
  if (top_at) {
    // `top` is in mph: 20 mph is 32.1868 km/h, shown as 32 in the text and stored as 32.2.
    out.push_back(milestone(*top_at->first, top_at->second, "top_speed",
                            fmt::format("Top speed \u2014 {} km/h", whole(top * kKmhPerMph)),
                            Json{{"mph", round_half_even(top, 1)}, {"kmh", round_half_even(top * kKmhPerMph, 1)}}));
  }

  // From a rider's track: the highest heart rate, and the hardest effort
  // (the best 30 s of average power within one clip).
  double top_bpm = 0;
  std::optional<std::pair<const std::string*, double>> bpm_at;
  double best_watts = 0;
  std::optional<std::pair<const std::string*, double>> watts_at;
  for (const auto& [path, series] : clips) {
    for (const auto& r : series) {
      // Records without a heart rate are passed over, and a reading of 0 never counts, so a track
      // without usable readings adds nothing.
      if (r.bpm && *r.bpm > top_bpm) {
        top_bpm = *r.bpm;
        bpm_at = {{&path, r.time}};
      }
    }
    // Each clip is measured on its own, because record times belong to their clip and a window
    // across two clips would have no meaning.
    if (const auto best = best_average_power(series, kEffortWindowSec); best && best->first > best_watts) {
      best_watts = best->first;
      watts_at = {{&path, best->second}};
    }
  }
  if (bpm_at) {
    out.push_back(milestone(*bpm_at->first, bpm_at->second, "heart_rate_max",
                            fmt::format("Highest heart rate \u2014 {} BPM", whole(top_bpm)),
                            Json{{"bpm", whole(top_bpm)}}));
  }
  if (watts_at) {
    out.push_back(milestone(*watts_at->first, watts_at->second, "hardest_effort",
                            fmt::format("Hardest effort \u2014 {} W for 30 s", whole(best_watts)),
                            Json{{"watts", whole(best_watts)}, {"seconds", kEffortWindowSec}}));
  }

  // The start and end need no threshold, so they are present whenever one clip has a record.
  out.push_back(milestone(clips.front().first, clips.front().second.front().time, "ride_start", "Ride begins",
                          Json::object()));
  out.push_back(milestone(clips.back().first, clips.back().second.back().time, "ride_end", "Ride ends",
                          Json::object()));
  return out;
}

void merge_telemetry_into_highlights(Json& results, const Json& telemetry_beats) {
  for (const auto& m : telemetry_beats) {
    Json* clip = nullptr;
    for (auto& r : results) {
      // The search runs to the end, so when several results share a path the last of them receives
      // the milestone.
      if (r.is_object() && r.value("video_path", Json()) == m.value("clip_path", Json())) clip = &r;
    }
    if (clip == nullptr) continue;
    const double event = m.value("_event_sec", 0.0);
    // A moment never reaches outside its clip.
    const auto window = window_in_clip(event, clip_duration(*clip));
    if (!window) continue;
    if (!clip->contains("highlights") || !(*clip)["highlights"].is_array()) (*clip)["highlights"] = Json::array();
    Json& highlights = (*clip)["highlights"];
    Json* target = nullptr;
    for (auto& h : highlights) {
      // Telemetry highlights are no targets. Otherwise a milestone added in an earlier round would
      // absorb the next one nearby instead of each standing on its own.
      if (!h.is_object() || h.value("source", Json()) == "telemetry") continue;
      const double mid = (moment_start(h) + moment_end(h)) / 2;
      // The first highlight in list order that is close enough is taken, not the closest. One from
      // 40 to 48 s has its middle at 44 s, so an event at 50 s annotates it.
      if (std::fabs(mid - event) <= DEDUP_WINDOW_SEC) {
        target = &h;
        break;
      }
    }
    if (target != nullptr) {
      if (!target->contains("telemetry") || !(*target)["telemetry"].is_array()) (*target)["telemetry"] = Json::array();
      (*target)["telemetry"].push_back(
          Json{{"kind", m["telemetry_kind"]}, {"value", m["telemetry_value"]}, {"label", m["description"]}});
    } else {
      Json added = m;
      added.erase("clip_path");
      // These replace the timecodes set at detection, which may run past the clip's end.
      added["timecode"] = window->first;
      added["end_timecode"] = window->second;
      strip_internal_keys(added);
      // Slow motion centres on the event itself.
      added["peak"] = std::round(event * 100) / 100;
      added["peak_from"] = "milestone";
      highlights.push_back(std::move(added));
    }
  }
}

}  // namespace zelko
