// Telemetry follows the sound sync: a clip without GPS of its own, filmed
// on the same ride as a clip that has it, gets that clip's records on its
// own time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ride_timeline.hpp"

namespace zelko {

// The records of another clip moved onto a clip's time with `map`, those
// that fall within 0..duration (all of them when the duration is unknown).
template <class Record>
std::vector<Record> retimed_records(const std::vector<Record>& source, const ClipToClip& map, double duration) {
  std::vector<Record> out;
  for (Record r : source) {
    r.time = map(r.time);
    if (r.time < 0 || (duration > 0 && r.time > duration)) continue;
    out.push_back(r);
  }
  return out;
}

// A clip's own records, or, when it has none, those of the first clip of
// its sync group (`series_of` reads a clip's own) that has records over
// its time. `own` is the clip's own series.
template <class Record>
std::vector<Record> series_following_sync(std::vector<Record> own, const std::string& path, double duration,
                                          const RideTimeline& ride,
                                          const std::function<std::vector<Record>(const std::string&)>& series_of) {
  if (!own.empty() || ride.empty()) return own;
  for (const std::string& other : ride.others(path)) {
    const auto map = ride.between(other, path);
    if (!map) continue;
    auto moved = retimed_records(series_of(other), *map, duration);
    if (!moved.empty()) return moved;
  }
  return own;
}

}  // namespace zelko
