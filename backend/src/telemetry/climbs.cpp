/*
 * Finds the climbs and descents of a clip from its altitude records. detect_climbs first averages
 * the feet into one metre value per second and smooths these, then runs the same climb search
 * twice, the second time with the altitude negated so that descents appear as climbs. Both results
 * are merged and sorted by start time. No state is kept between calls, and records without
 * altitude give an empty result.
 */
#include "telemetry/climbs.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace zelko {
namespace {

struct Sample {
  double time = 0;
  double metres = 0;
};

// One sample a second (the mean of the second), then a centred moving mean.
std::vector<Sample> smoothed_altitude(const std::vector<FullRecord>& records) {
  const bool any_altitude = std::any_of(records.begin(), records.end(), [](const FullRecord& r) { return r.feet != 0; });
  if (!any_altitude) return {};
  std::map<long long, std::pair<double, int>> seconds;  // sum of metres, count
  for (const auto& r : records) {
    if (r.feet == 0 || !std::isfinite(r.feet) || !std::isfinite(r.time)) continue;
    auto& [sum, count] = seconds[static_cast<long long>(std::floor(r.time))];
    sum += r.feet / kMetresToFeet;
    ++count;
  }
  std::vector<Sample> raw;
  for (const auto& [second, acc] : seconds) {
    // Stamped at the middle of its second; seconds without a usable record are simply absent, so
    // neighbours in this list can lie more than a second apart.
    raw.push_back({static_cast<double>(second) + 0.5, acc.first / acc.second});
  }
  const double half = kClimbSmoothSec / 2;
  std::vector<Sample> out;
  size_t from = 0, to = 0;
  double sum = 0;
  for (const auto& s : raw) {
    while (to < raw.size() && raw[to].time <= s.time + half) sum += raw[to++].metres;
    while (raw[from].time < s.time - half) sum -= raw[from++].metres;
    // The divisor is the number of samples really in the window, fewer at the clip's ends or
    // beside gaps, and at least one since s itself is inside.
    out.push_back({s.time, sum / static_cast<double>(to - from)});
  }
  return out;
}

// Climbs of `alt` (descents are climbs of the altitude turned over).
std::vector<AltitudeChange> climbs_of(const std::vector<Sample>& alt, double sign) {
  const auto h = [&](size_t i) { return sign * alt[i].metres; };
  // Each window from a sample to the highest point within reach that meets
  // the rule; windows that touch join.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < alt.size(); ++i) {
    size_t top = i;
    for (size_t j = i + 1; j < alt.size() && alt[j].time - alt[i].time <= kClimbWithinSec; ++j) {
      if (h(j) > h(top)) top = j;
    }
    if (h(top) - h(i) < kClimbMinMetres) continue;
    if (!runs.empty() && i <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, top);
    } else {
      runs.emplace_back(i, top);
    }
  }
  std::vector<AltitudeChange> out;
  for (const auto& [a, b] : runs) {
    size_t top = a;
    for (size_t k = a; k <= b; ++k) {
      if (h(k) > h(top)) top = k;
    }
    size_t bottom = a;
    for (size_t k = a; k <= top; ++k) {
      if (h(k) < h(bottom)) bottom = k;
    }
    size_t start = bottom;
    for (size_t k = bottom; k <= top; ++k) {
      // The last sample near the bottom is the start, so a flat lead-in is left out: heights 100,
      // 101, 130, 149, 150 start at 101 and end at 149, yet report the full 50 m.
      if (h(k) <= h(bottom) + kClimbEdgeMetres) start = k;
    }
    size_t end = top;
    for (size_t k = start; k <= top; ++k) {
      if (h(k) >= h(top) - kClimbEdgeMetres) {
        end = k;
        break;
      }
    }
    out.push_back({alt[start].time, alt[end].time, sign * (h(top) - h(bottom))});
  }
  return out;
}

}  // namespace

std::vector<AltitudeChange> detect_climbs(const std::vector<FullRecord>& records) {
  const auto alt = smoothed_altitude(records);
  auto out = climbs_of(alt, 1.0);
  const auto down = climbs_of(alt, -1.0);
  out.insert(out.end(), down.begin(), down.end());
  std::sort(out.begin(), out.end(), [](const AltitudeChange& a, const AltitudeChange& b) { return a.start < b.start; });
  return out;
}

}  // namespace zelko
