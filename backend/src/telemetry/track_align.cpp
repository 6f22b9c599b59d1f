/*
 * Finds how many seconds to add to a clip's recorded time to land on a track's clock, then reads
 * the clip's telemetry off the track there. align_track tries speed matching clip by clip and
 * falls back to whole-hour shifts; the offset it returns, added to the recorded time, is the
 * clip_start the telemetry and merge functions expect. Lookups on the track go through sample,
 * which needs points in ascending time and returns nothing outside the track or inside a pause.
 * Speeds are compared in m/s, while the records handed out carry mph and feet. No state is kept
 * between calls.
 */
#include "telemetry/track_align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/utc_time.hpp"

namespace zelko {
namespace {

constexpr double kSearchWindow = 120;     // seconds either side of an hour shift
constexpr double kMinSpeedSpread = 0.3;   // m/s: below, speed cannot pin an offset
constexpr double kDistinctSeconds = 3;    // the runner-up is sought this far from the best
constexpr double kDistinctRatio = 0.5;    // the best's mismatch under half the runner-up's
constexpr double kMinCovered = 0.8;       // share of the clip the track must cover
constexpr double kTrackGap = 30;          // seconds without points: the track is paused

// When one side is missing, the nearer point's value is taken unblended, and that may be nothing:
// with a heart rate only in b, w = 0.3 gives nothing and w = 0.5 gives b's value.
std::optional<double> lerp(const std::optional<double>& a, const std::optional<double>& b, double w) {
  if (a && b) return *a + (*b - *a) * w;
  return w < 0.5 ? a : b;
}

// The track at time t (interpolated), or nothing outside it or in a pause.
std::optional<TrackPoint> sample(const Track& track, double t) {
  const auto& pts = track.points;
  if (pts.empty() || t < pts.front().time || t > pts.back().time) return std::nullopt;
  // The range check above means a point at or after t exists; the binary search depends on
  // ascending times.
  auto it = std::lower_bound(pts.begin(), pts.end(), t, [](const TrackPoint& p, double v) { return p.time < v; });
  if (it == pts.end()) return std::nullopt;
  // An exact hit returns the recorded point, even at the edge of a pause. Past this line a.time <
  // t < b.time, so `it - 1` exists and the division for w has a positive divisor.
  if (it->time == t || it == pts.begin()) return *it;
  const TrackPoint& b = *it;
  const TrackPoint& a = *(it - 1);
  if (b.time - a.time > kTrackGap) return std::nullopt;
  const double w = (t - a.time) / (b.time - a.time);
  TrackPoint p;
  p.time = t;
  p.lat = lerp(a.lat, b.lat, w);
  p.lon = lerp(a.lon, b.lon, w);
  // Latitude and longitude are blended separately, so one can come out without the other; half a
  // position is dropped whole.
  if (!p.lat || !p.lon) p.lat = p.lon = std::nullopt;
  p.metres = lerp(a.metres, b.metres, w);
  p.speed_mps = lerp(a.speed_mps, b.speed_mps, w);
  p.heart_rate = lerp(a.heart_rate, b.heart_rate, w);
  p.cadence = lerp(a.cadence, b.cadence, w);
  p.power = lerp(a.power, b.power, w);
  p.temperature = lerp(a.temperature, b.temperature, w);
  return p;
}

std::optional<double> track_speed(const Track& track, double t) {
  auto p = sample(track, t);
  if (!p) return std::nullopt;
  return p->speed_mps;
}

// The clip's speed (m/s) every `step` seconds from 0 to duration.
std::vector<std::optional<double>> clip_speeds(const std::vector<FullRecord>& gps, double duration, double step) {
  // Seconds without GPS are stored as empty entries instead of being skipped, because mismatch
  // takes entry i to be clip time i * step.
  std::vector<std::optional<double>> out;
  size_t j = 0;
  // The small tolerance keeps the last sample when repeated adding of `step` drifts just past the
  // duration. Ten seconds at step 1 give 11 entries.
  for (double t = 0; t <= duration + 1e-9; t += step) {
    while (j + 1 < gps.size() && gps[j + 1].time < t) ++j;
    std::optional<double> v;
    if (!gps.empty() && t >= gps.front().time && t <= gps.back().time) {
      const FullRecord& a = gps[j];
      const FullRecord& b = j + 1 < gps.size() ? gps[j + 1] : gps[j];
      // On the last record b is a itself, and two records may share a time; w = 0 avoids dividing
      // by zero in both cases. Between 10 mph at 2 s and 14 mph at 3 s, t = 2.5 gives w = 0.5 and
      // 12 mph, before the conversion to m/s.
      const double w = b.time > a.time ? std::clamp((t - a.time) / (b.time - a.time), 0.0, 1.0) : 0;
      v = (a.mph + (b.mph - a.mph) * w) / kMpsToMph;
    }
    out.push_back(v);
  }
  return out;
}

// Mean squared speed difference at this offset, or nothing when the track
// covers too little of the clip there.
std::optional<double> mismatch(const Track& track, const std::vector<std::optional<double>>& clip, double step,
                               double start) {
  double sum = 0;
  size_t n = 0;
  size_t wanted = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    if (!clip[i]) continue;
    ++wanted;
    const auto v = track_speed(track, start + static_cast<double>(i) * step);
    if (!v) continue;
    const double d = *v - *clip[i];
    sum += d * d;
    ++n;
  }
  // Coverage is counted against the samples where the clip has a speed, not its whole length: of
  // 100 such samples, 80 found on the track pass and 79 do not. The test for zero stands apart
  // because 0 < 0 is false and would let 0 / 0 through.
  if (wanted == 0 || static_cast<double>(n) < kMinCovered * static_cast<double>(wanted)) return std::nullopt;
  return sum / static_cast<double>(n);
}

// Speed, altitude and position have no empty state in the record, so a missing one becomes 0;
// heart rate, power and cadence stay empty when the track has none.
FullRecord record_of(const TrackPoint& p, double clip_time) {
  FullRecord r;
  r.time = clip_time;
  r.mph = p.speed_mps.value_or(0) * kMpsToMph;
  r.feet = p.metres.value_or(0) * kMetresToFeet;
  r.lat = p.lat.value_or(0);
  r.lon = p.lon.value_or(0);
  r.bpm = p.heart_rate;
  r.watts = p.power;
  r.rpm = p.cadence;
  return r;
}

}  // namespace

// Looks at the track's first and last times alone, so pauses count as covered. A track from 100 to
// 200 against 60 seconds from 180 gives 20; spans that miss each other give 0.
double track_overlap(const Track& track, double from, double duration) {
  if (track.points.empty()) return 0;
  const double lo = std::max(from, track.start());
  const double hi = std::min(from + duration, track.end());
  return std::max(0.0, hi - lo);
}

namespace {

// The whole-hour shift of the clips' clock (0, +1, −1, +2, −2, … up to
// kMaxClockHourShift: the smallest wins a tie) under which the clips' spans
// (recorded time, length) overlap the track most; nothing when none does.
std::optional<TrackAlignment> best_hour_shift(const Track& track, const std::vector<std::pair<double, double>>& spans) {
  std::optional<TrackAlignment> best;
  for (const double offset : clock_hour_shifts()) {
    double overlap = 0;
    for (const auto& [recorded_at, duration] : spans) overlap += track_overlap(track, recorded_at + offset, duration);
    if (overlap <= 0) continue;
    // The margin stops rounding noise in an equal sum from displacing a shift tried earlier.
    if (!best || overlap > best->overlap + 1e-6) best = TrackAlignment{offset, kAlignedByRecordingTime, overlap};
  }
  return best;
}

}  // namespace

std::optional<TrackAlignment> align_by_recording_time(const Track& track, double recorded_at, double duration) {
  // A zero length would overlap nothing at any shift and be skipped, so a clip of unknown length
  // is tried as one millisecond.
  return best_hour_shift(track, {{recorded_at, std::max(duration, 1e-3)}});
}

std::optional<TrackAlignment> align_by_speed(const Track& track, const std::vector<FullRecord>& clip_gps,
                                             double recorded_at, double duration) {
  if (clip_gps.size() < 5 || duration <= 0) return std::nullopt;
  // Enough change in speed to tell offsets apart (seen at a tenth of a
  // second, so that a short stop is not missed).
  double lo = std::numeric_limits<double>::max();
  double hi = std::numeric_limits<double>::lowest();
  for (const auto& v : clip_speeds(clip_gps, duration, 0.1)) {
    if (!v) continue;
    lo = std::min(lo, *v);
    hi = std::max(hi, *v);
  }
  // If no sample had a speed, hi is still below lo and the clip is refused here too. A ride
  // between 5.0 and 5.2 m/s is refused; one between 5.0 and 5.4 goes on.
  if (hi - lo < kMinSpeedSpread) return std::nullopt;

  // Coarse: one-second steps around every hour shift that meets the track.
  const auto coarse = clip_speeds(clip_gps, duration, 1.0);
  std::vector<std::pair<double, double>> coarse_scores;
  for (int hours = -kMaxClockHourShift; hours <= kMaxClockHourShift; ++hours) {
    const double centre = hours * 3600.0;
    // The span is widened by the window on both sides, so an hour shift is skipped only when none
    // of its 241 offsets could touch the track.
    if (track_overlap(track, recorded_at + centre - kSearchWindow, duration + 2 * kSearchWindow) <= 0) continue;
    for (double d = -kSearchWindow; d <= kSearchWindow; d += 1.0) {
      if (const auto score = mismatch(track, coarse, 1.0, recorded_at + centre + d)) {
        coarse_scores.emplace_back(centre + d, *score);
      }
    }
  }
  if (coarse_scores.empty()) return std::nullopt;
  const auto best_it = std::min_element(coarse_scores.begin(), coarse_scores.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
  const double best_offset_value = best_it->first;
  // The best must stand out: clearly better than any offset a few seconds
  // away, or the speeds match about as well everywhere (a steady pace).
  double runner_up = std::numeric_limits<double>::max();
  for (const auto& [offset, score] : coarse_scores) {
    // Offsets close to the best score nearly as well even for a true match, so counting them as
    // rivals would refuse good results.
    if (std::fabs(offset - best_offset_value) > kDistinctSeconds) runner_up = std::min(runner_up, score);
  }
  // With a runner-up of 0.5, a best of 0.2 passes (under 0.25) and 0.3 is refused; two perfect
  // zeros far apart are refused as well. When no offset more than three seconds away was scored,
  // there is no rival and the best stands.
  if (runner_up < std::numeric_limits<double>::max() && !(best_it->second < kDistinctRatio * runner_up)) {
    return std::nullopt;
  }

  // Fine: tenth-of-a-second samples, 20 ms steps within 1.5 s of the coarse
  // best, then a parabola through the best step and its neighbours.
  constexpr double kStep = 0.1;
  constexpr double kFine = 0.02;
  const auto fine = clip_speeds(clip_gps, duration, kStep);
  std::vector<std::pair<double, double>> scores;
  // Reaching 1.5 s either way spans more than one coarse step, so a minimum lying between two
  // whole seconds is still inside the range.
  for (double d = -1.5; d <= 1.5 + 1e-9; d += kFine) {
    const double offset = best_offset_value + d;
    if (auto s = mismatch(track, fine, kStep, recorded_at + offset)) scores.emplace_back(offset, *s);
  }
  if (scores.empty()) return std::nullopt;
  const auto min_it =
      std::min_element(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  double offset = min_it->first;
  // A minimum at either end of the list has a single neighbour, so the step itself is the answer.
  if (min_it != scores.begin() && min_it + 1 != scores.end()) {
    const double y0 = (min_it - 1)->second;
    const double y1 = min_it->second;
    const double y2 = (min_it + 1)->second;
    const double denom = y0 - 2 * y1 + y2;
    // Scores 0.10, 0.04, 0.06 give denom 0.08 and a shift of 0.5 * 0.02 * 0.04 / 0.08 = 0.005 s,
    // towards the lower neighbour. A denom near zero means three nearly level scores, and dividing
    // by it would throw the offset far off.
    if (denom > 1e-12) offset += 0.5 * kFine * (y0 - y2) / denom;
  }
  return TrackAlignment{offset, kAlignedByGpsSpeed, track_overlap(track, recorded_at + offset, duration)};
}

std::optional<TrackAlignment> align_track(const Track& track, const std::vector<ClipClock>& clips) {
  for (const ClipClock& c : clips) {
    if (c.gps.empty()) continue;
    // The first clip that yields an offset decides for all, without comparing the others, so the
    // order of `clips` matters.
    if (auto by_speed = align_by_speed(track, c.gps, c.recorded_at, c.duration)) return by_speed;
  }
  std::vector<std::pair<double, double>> spans;
  for (const ClipClock& c : clips) spans.emplace_back(c.recorded_at, c.duration);
  return best_hour_shift(track, spans);
}

std::vector<FullRecord> telemetry_from_track(const Track& track, double clip_start, double duration) {
  std::vector<FullRecord> out;
  if (auto first = sample(track, clip_start)) out.push_back(record_of(*first, 0));
  for (const TrackPoint& p : track.points) {
    // Both bounds are excluded because sample supplies the records at the clip's start and end;
    // including them would repeat a time. A clip of 10 s from 1000 with points at 999, 1001 and
    // 1010 gives records at 0, 1 and 10.
    if (p.time <= clip_start || p.time >= clip_start + duration) continue;
    out.push_back(record_of(p, p.time - clip_start));
  }
  if (auto last = sample(track, clip_start + duration); last && duration > 0) {
    out.push_back(record_of(*last, duration));
  }
  return out;
}

std::vector<FullRecord> merge_track_telemetry(const std::vector<FullRecord>& clip_gps, const Track& track,
                                              double clip_start, double duration) {
  if (clip_gps.empty()) return telemetry_from_track(track, clip_start, duration);
  std::vector<FullRecord> out = clip_gps;
  for (FullRecord& r : out) {
    const auto p = sample(track, clip_start + r.time);
    // Outside the track or in a pause the record keeps what it had. Elsewhere the three sensor
    // values are replaced outright, even by nothing, while position, speed and altitude stay the
    // clip's own.
    if (!p) continue;
    r.bpm = p->heart_rate;
    r.watts = p->power;
    r.rpm = p->cadence;
  }
  return out;
}

std::vector<FullRecord> join_tracks(const std::vector<FullRecord>& own, std::optional<double> recorded_at,
                                    double duration, const std::vector<AlignedTrack>& tracks) {
  if (!recorded_at) return own;
  for (const AlignedTrack& t : tracks) {
    if (t.track == nullptr) continue;
    const double start = *recorded_at + t.offset;
    if (track_overlap(*t.track, start, duration) <= 0) continue;
    // The first track that overlaps ends the search, however short the overlap, so the order of
    // `tracks` is the order of preference.
    return merge_track_telemetry(own, *t.track, start, duration);
  }
  return own;
}

Json track_record(const std::string& path, const Track& track, const std::optional<TrackAlignment>& alignment) {
  Json r{{"path", path},
         {"name", base_name(path)},
         {"format", track.format},
         {"start", track.start()},
         {"end", track.end()},
         {"points", track.points.size()},
         {"has_heart_rate", track.has_heart_rate()},
         {"has_power", track.has_power()},
         {"has_cadence", track.has_cadence()}};
  r["offset"] = alignment ? Json(round_half_even(alignment->offset, 3)) : Json(nullptr);
  r["aligned_by"] = alignment ? Json(alignment->aligned_by) : Json(nullptr);
  if (!track.warning.empty()) r["warning"] = track.warning;
  return r;
}

std::vector<SpeedRecord> merge_track_speeds(const std::vector<SpeedRecord>& clip_speeds, const Track& track,
                                            double clip_start, double duration) {
  std::vector<FullRecord> full;
  full.reserve(clip_speeds.size());
  // Goes through full records to share one merge. The values are positional, with two zeros for
  // fields a speed record lacks, so this line must follow any change in the field order of
  // FullRecord.
  for (const auto& r : clip_speeds) full.push_back(FullRecord{r.time, r.mph, r.feet, 0, 0, r.g, r.bpm, r.watts, r.rpm});
  std::vector<SpeedRecord> out;
  for (const auto& r : merge_track_telemetry(full, track, clip_start, duration)) {
    out.push_back(SpeedRecord{r.time, r.mph, r.feet, r.g, r.bpm, r.watts, r.rpm});
  }
  return out;
}

}  // namespace zelko
