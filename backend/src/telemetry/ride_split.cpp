/*
 * Groups a session's clips into rides, picks the one with the most footage and explains why each
 * other clip with telemetry was left out. milestone_ride drives it all: split_into_rides yields
 * lists of indices into the clip vector, main_ride chooses one, and apart_from compares an
 * outsider with that choice for left_out_sentence to put into words. Time and place are both
 * optional throughout, and an unknown one never separates clips by itself.
 */
#include "telemetry/ride_split.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "core/records.hpp"

namespace zelko {
namespace {

struct Fix {
  double lat = 0;
  double lon = 0;
};

// A sample at 0,0 is a receiver without a fix, not a place.
bool has_fix(const FullRecord& r) { return r.lat != 0 || r.lon != 0; }

std::optional<Fix> first_fix(const RideClip& c) {
  for (const auto& r : c.series) {
    if (has_fix(r)) return Fix{r.lat, r.lon};
  }
  return std::nullopt;
}

std::optional<Fix> last_fix(const RideClip& c) {
  for (auto it = c.series.rbegin(); it != c.series.rend(); ++it) {
    if (has_fix(*it)) return Fix{it->lat, it->lon};
  }
  return std::nullopt;
}

double km_between(const Fix& a, const Fix& b) { return haversine_km(a.lat, a.lon, b.lat, b.lon); }

struct Span {
  double from = 0;
  double to = 0;
};

std::optional<Span> span_of(const RideClip& c) {
  if (!c.recorded_at) return std::nullopt;
  // A negative duration counts as 0, so a span never ends before it starts.
  return Span{*c.recorded_at, *c.recorded_at + std::max(0.0, c.duration)};
}

// Seconds between two recordings (0 when they overlap), in either order.
double seconds_between(const Span& a, const Span& b) { return std::max({0.0, b.from - a.to, a.from - b.to}); }

}  // namespace

std::vector<std::vector<size_t>> split_into_rides(const std::vector<RideClip>& clips) {
  std::vector<std::vector<size_t>> rides;
  // The latest recording time and place seen: a clip is compared with the
  // nearest clip before it that knows each.
  std::optional<Span> last_span;
  std::optional<Fix> last_place;
  for (size_t i = 0; i < clips.size(); ++i) {
    const RideClip& c = clips[i];
    const auto span = span_of(c);
    const auto first = first_fix(c);
    // With either time unknown the gap is 0, so later_day stays false and the place test gets no
    // travel allowance.
    const double between = span && last_span ? seconds_between(*last_span, *span) : 0.0;
    const bool later_day = between > kNewRideGapSec;
    // Two hours between clips allow 5 + 60 * 7200 / 3600 = 125 km; overlapping clips allow just 5
    // km.
    const double reach = kNewRideGapKm + kRideReachKmh * between / 3600;
    const bool elsewhere = first && last_place && km_between(*last_place, *first) > reach;
    if (rides.empty() || later_day || elsewhere) rides.emplace_back();
    rides.back().push_back(i);
    // Kept across ride boundaries and replaced only by known values, so a clip lacking a time or
    // fix does not break the comparison for the next one.
    if (span) last_span = span;
    if (const auto last = last_fix(c)) last_place = last;
  }
  return rides;
}

size_t main_ride(const std::vector<RideClip>& clips, const std::vector<std::vector<size_t>>& rides) {
  size_t best = 0;
  // Starting below zero lets a ride without footage win if there is nothing better, and the strict
  // comparison keeps the earliest of equals. An empty list also gives 0, so callers must check for
  // that first.
  double most = -1;
  for (size_t r = 0; r < rides.size(); ++r) {
    double footage = 0;
    for (size_t i : rides[r]) footage += std::max(0.0, clips[i].duration);
    if (footage > most) {
      most = footage;
      best = r;
    }
  }
  return best;
}

Apart apart_from(const RideClip& clip, const std::vector<RideClip>& clips, const std::vector<size_t>& ride) {
  Apart out;
  const auto span = span_of(clip);
  std::optional<Span> ride_span;
  // Stays infinite when the clip or the whole ride has no fix, which the isfinite test below turns
  // into "not far".
  double nearest_km = std::numeric_limits<double>::infinity();
  // The clip's first and last places (those it has).
  const auto places_of = [](const RideClip& c) {
    std::vector<Fix> places;
    if (const auto f = first_fix(c)) places.push_back(*f);
    if (const auto l = last_fix(c)) places.push_back(*l);
    return places;
  };
  const std::vector<Fix> ends = places_of(clip);
  for (size_t i : ride) {
    if (const auto s = span_of(clips[i])) {
      // Widened to one span from the ride's earliest start to its latest end, so a clip recorded
      // in a pause of the ride has a gap of 0.
      ride_span = ride_span ? Span{std::min(ride_span->from, s->from), std::max(ride_span->to, s->to)} : *s;
    }
    for (const Fix& theirs : places_of(clips[i])) {
      for (const Fix& mine : ends) nearest_km = std::min(nearest_km, km_between(mine, theirs));
    }
  }
  out.other_day = span && ride_span && seconds_between(*ride_span, *span) > kNewRideGapSec;
  // No travel allowance here, unlike in the split: 40 km away counts as far even if the hours
  // between would have allowed it.
  out.far = std::isfinite(nearest_km) && nearest_km > kNewRideGapKm;
  // Apart only through its neighbours (a chain of short steps away): where
  // it was is what is known of it.
  if (!out.other_day && !out.far) out.far = !ends.empty();
  // Reached without any fix: the recording time is then the only thing that can tell the clip
  // apart.
  if (!out.other_day && !out.far) out.other_day = span.has_value();
  return out;
}

std::string day_month_year(double utc_seconds) {
  static constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",   "May",      "June",
                                                       "July",    "August",   "September", "October", "November", "December"};
  // floor rather than a bare cast, which would round towards zero: -0.5 must fall on 31 December
  // 1969, not 1 January 1970.
  const auto t = static_cast<std::time_t>(std::floor(utc_seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{} {} {}", tm.tm_mday, kMonths[static_cast<size_t>(tm.tm_mon)], tm.tm_year + 1900);
}

std::string left_out_sentence(const std::string& clip_name, const RideClip& clip, const Apart& apart) {
  const char* tail = ": left out of the ride's milestones";
  if (apart.other_day && clip.recorded_at) {
    const std::string date = day_month_year(*clip.recorded_at);
    if (apart.far) return fmt::format("{} was recorded on {}, far from the rest{}", clip_name, date, tail);
    return fmt::format("{} was recorded on another day ({}){}", clip_name, date, tail);
  }
  return fmt::format("{} was recorded far from the rest{}", clip_name, tail);
}

MilestoneRide milestone_ride(const std::vector<RideClip>& clips) {
  MilestoneRide out;
  const auto rides = split_into_rides(clips);
  if (rides.empty()) return out;
  const size_t main = main_ride(clips, rides);
  for (size_t r = 0; r < rides.size(); ++r) {
    for (size_t i : rides[r]) {
      const RideClip& c = clips[i];
      if (c.series.empty()) continue;
      if (r == main) {
        out.telemetry.emplace_back(c.path, c.series);
      } else {
        out.left_out.push_back(left_out_sentence(base_name(c.path), c, apart_from(c, clips, rides[main])));
      }
    }
  }
  return out;
}

}  // namespace zelko
