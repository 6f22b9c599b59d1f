/*
 * Samples the camera's gravity, brightness and uniformity on a fixed time grid, turns runs of
 * flagged points into stretches with a reason, and applies those to the analysis results.
 * analyze_clip_locally computes the stretches once; score_local_signals then merges them into the
 * picture's dead stretches and, after the highlights have their timecodes, trims those. The
 * functions share no state, and clips without sensor data yield an empty list that leaves
 * highlights untouched.
 */
#include "local_analysis/camera_junk.hpp"

#include <algorithm>
#include <cmath>

#include "core/records.hpp"
#include "core/timecode.hpp"

namespace zelko {
namespace {

// Picture signals are read where both lie this close to the time asked.
constexpr double kPictureReachSec = 0.5;

// Reads only the last sample of each stream, so samples must be in time order. With no samples it
// gives 0, which leads the caller to report no stretches.
double last_sample_time(const CameraSensors& s) {
  double last = 0;
  for (const auto& [key, stream] : s.streams) {
    if (!stream.samples.empty()) last = std::max(last, stream.samples.back().time);
  }
  return last;
}

// Runs of points (every kJunkStepSec from 0) that hold, where gaps shorter
// than kJunkGapSec do not count, as spans at least `min_sec` long.
std::vector<TimeSpan> runs_of(const std::vector<bool>& on, double min_sec, double end) {
  std::vector<TimeSpan> out;
  const auto gap_points = static_cast<size_t>(std::lround(kJunkGapSec / kJunkStepSec));
  for (size_t i = 0; i < on.size();) {
    if (!on[i]) {
      ++i;
      continue;
    }
    size_t last = i;
    // gap_points is 10, so the next true point may lie at most 10 steps after the last one: nine
    // misses in a row are bridged, ten end the run.
    for (size_t j = i + 1; j < on.size() && j - last <= gap_points; ++j) {
      if (on[j]) last = j;
    }
    // Each point stands for the step after it: points 10 to 59 give 1.0 to 6.0 s, which just meets
    // a 5 s minimum. The 1e-9 below absorbs rounding in such cases.
    const TimeSpan span{static_cast<double>(i) * kJunkStepSec,
                        std::min(end, static_cast<double>(last + 1) * kJunkStepSec)};
    if (span.end - span.start >= min_sec - 1e-9) out.push_back(span);
    i = last + 1;
  }
  return out;
}

}  // namespace

std::vector<DeadStretch> camera_junk_stretches(const CameraSensors& s, double duration) {
  std::vector<DeadStretch> out;
  if (s.empty()) return out;
  const double end = duration > 0 ? duration : last_sample_time(s);
  const auto points = static_cast<size_t>(std::floor(end / kJunkStepSec)) + 1;
  if (!(end > 0)) return out;
  // cos 25° is about 0.906, so down[2] of 0.95 marks ground, -0.95 sky and 0.5 neither.
  const double cone = std::cos(kPointingConeDeg * M_PI / 180.0);
  std::vector<bool> ground(points, false), sky(points, false), covered(points, false);
  const SensorStream* luma = s.stream("YAVG");
  const SensorStream* uniform = s.stream("UNIF");
  for (size_t i = 0; i < points; ++i) {
    const double t = static_cast<double>(i) * kJunkStepSec;
    if (const auto g = camera_gravity_at(s, t)) {
      ground[i] = g->down[2] >= cone;
      sky[i] = g->down[2] <= -cone;
    }
    const SensorSample* y = nearest_sample(luma, t, kPictureReachSec);
    const SensorSample* u = nearest_sample(uniform, t, kPictureReachSec);
    // Both signals must be present and agree; a missing sample leaves the point uncovered.
    covered[i] = y != nullptr && u != nullptr && !y->values.empty() && !u->values.empty() &&
                 y->values[0] <= kCoveredLumaMax && u->values[0] >= kCoveredUniformityMin;
  }
  for (const auto& span : runs_of(ground, kPointingMinSec, end)) out.push_back({span, kGroundReason});
  for (const auto& span : runs_of(sky, kPointingMinSec, end)) out.push_back({span, kSkyReason});
  for (const auto& span : runs_of(covered, kCoveredMinSec, end)) out.push_back({span, kCoveredReason});
  std::sort(out.begin(), out.end(), [](const DeadStretch& a, const DeadStretch& b) { return a.span.start < b.span.start; });
  return out;
}

std::vector<DeadStretch> with_camera_junk(std::vector<DeadStretch> dead, const std::vector<DeadStretch>& junk) {
  // The literal must match the reason detect_dead_stretches writes. One covered stretch has to
  // contain the whole black one; on partial overlap both stay.
  std::erase_if(dead, [&](const DeadStretch& d) {
    return d.reason == "Black picture" && std::any_of(junk.begin(), junk.end(), [&](const DeadStretch& j) {
             return j.reason == kCoveredReason && j.span.start <= d.span.start + 1e-9 && j.span.end >= d.span.end - 1e-9;
           });
  });
  dead.insert(dead.end(), junk.begin(), junk.end());
  std::stable_sort(dead.begin(), dead.end(), [](const DeadStretch& a, const DeadStretch& b) { return a.span.start < b.span.start; });
  return dead;
}

void keep_highlights_out_of(Json& highlights, const std::vector<DeadStretch>& junk, double duration) {
  if (!highlights.is_array() || junk.empty()) return;
  Json kept = Json::array();
  for (Json h : highlights) {
    if (!h.is_object()) continue;
    const double a = moment_start(h);
    const double b = moment_end(h);
    // What is left of [a, b] outside the stretches: its longest piece.
    std::vector<TimeSpan> pieces{{a, b}};
    // Stretches may overlap, as each cuts what the earlier ones left: 10 to 30 minus 15 to 18
    // leaves 10 to 15 and 18 to 30, and the latter wins.
    for (const auto& j : junk) {
      std::vector<TimeSpan> next;
      for (const auto& p : pieces) {
        if (j.span.end <= p.start || j.span.start >= p.end) {
          next.push_back(p);
          continue;
        }
        if (j.span.start > p.start) next.push_back({p.start, j.span.start});
        if (j.span.end < p.end) next.push_back({j.span.end, p.end});
      }
      pieces = std::move(next);
    }
    // An untouched highlight keeps its own timecodes, even when shorter than kMomentLeftMinSec.
    if (pieces.size() == 1 && pieces[0].start == a && pieces[0].end == b) {
      kept.push_back(std::move(h));
      continue;
    }
    const auto longest = std::max_element(pieces.begin(), pieces.end(), [](const TimeSpan& x, const TimeSpan& y) {
      return x.end - x.start < y.end - y.start;
    });
    if (longest == pieces.end()) continue;
    // Whole seconds, inside the piece.
    const double start = longest->start > a ? std::ceil(longest->start) : a;
    // Cut edges round inwards so the highlight cannot reach back into a stretch: 12.4 to 17.8
    // becomes 13 to 17. The minimum applies after rounding, so 12.4 to 14.8 becomes 13 to 14 and
    // is dropped.
    double end = longest->end < b ? std::floor(longest->end) : b;
    if (duration > 0) end = std::min(end, duration);
    if (end - start < kMomentLeftMinSec) continue;
    h["timecode"] = seconds_to_timecode(start);
    h["end_timecode"] = seconds_to_timecode(end);
    kept.push_back(std::move(h));
  }
  highlights = std::move(kept);
}

}  // namespace zelko
