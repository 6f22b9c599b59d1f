/*
 * Finds one instant to stand for a moment by trying sources in turn and returning at the first
 * that answers. The telemetry steps share one list of nearby samples, and sound comes in through a
 * callback, so its cost arises only if they all fall through. Two functions prepare that sound,
 * one from levels already measured and one by running FFmpeg; both reduce it to 100 ms levels for
 * loudest_of_levels, which decides whether one stands out.
 */
#include "local_analysis/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/subprocess.hpp"
#include "core/media_path.hpp"
#include "local_analysis/local_analyzer.hpp"

namespace zelko {
namespace {

constexpr double kLandingSpikeSec = 0.25;
constexpr double kStandsOutDb = 6;
constexpr double kQuietestPeakDb = -45;
constexpr int kSoundRate = 8000;
// A speed that changes less than this has no moment of its own.
constexpr double kSpeedChangeMph = 1;

}  // namespace

MomentPeak find_peak(double start, double end, const std::vector<FullRecord>& telemetry,
                     const std::function<std::optional<double>(double, double)>& loudest) {
  // An end before the start shrinks the moment to the single instant start.
  end = std::max(start, end);
  const auto inside = [&](double t) { return t >= start && t <= end; };
  // A take-off may lie before the moment: read a little around it.
  std::vector<FullRecord> near;
  for (const auto& r : telemetry) {
    if (r.time >= start - 3 && r.time <= end + 1) near.push_back(r);
  }
  const auto events = detect_motion_events(near);
  // Kind is the outer loop, so a landing at 5 s wins over an impact at 2 s.
  for (const MotionEvent::Kind kind : {MotionEvent::Kind::kAirtime, MotionEvent::Kind::kImpact}) {
    for (const auto& e : events) {
      if (e.kind != kind || !inside(e.time)) continue;
      if (kind == MotionEvent::Kind::kImpact) return {e.time, "impact"};
      double at = e.time;
      double strongest = 0;
      for (const auto& r : near) {
        // The spike is not held to the moment: a touchdown at 9.9 s may give 10.1 s though the
        // moment ends at 10 s.
        if (r.time >= e.time && r.time <= e.time + kLandingSpikeSec && r.g > strongest) {
          strongest = r.g;
          at = r.time;
        }
      }
      return {at, "landing"};
    }
  }
  // Free fall with no landing in the moment: the top of the jump.
  const auto falling = [](const FullRecord& r) { return r.g != 1.0 && r.g < kAirG; };
  for (size_t i = 0; i < near.size(); ++i) {
    // A stretch already under way at the start is measured from its first sample inside the
    // moment.
    if (!falling(near[i]) || !inside(near[i].time)) continue;
    size_t last = i;
    while (last + 1 < near.size() && falling(near[last + 1])) ++last;
    if (near[last].time - near[i].time >= kAirMinSec) return {(near[i].time + near[last].time) / 2, "jump"};
    // Skips the whole stretch, since its tails are shorter still.
    i = last;
  }
  // The fastest moment, when the speed changes at all.
  const FullRecord* fastest = nullptr;
  const FullRecord* slowest = nullptr;
  for (const auto& r : near) {
    if (!inside(r.time)) continue;
    if (fastest == nullptr || r.mph > fastest->mph) fastest = &r;
    if (slowest == nullptr || r.mph < slowest->mph) slowest = &r;
  }
  // The same first sample sets both pointers, so testing one covers both.
  if (fastest != nullptr && fastest->mph > 0 && fastest->mph - slowest->mph >= kSpeedChangeMph) return {fastest->time, "top speed"};
  if (loudest) {
    if (const auto at = loudest(start, end); at && inside(*at)) return {*at, "loudest"};
  }
  return {(start + end) / 2, "middle"};
}

std::optional<double> loudest_of_levels(const std::vector<double>& levels_db, double start, double step) {
  if (levels_db.size() < 3) return std::nullopt;
  std::vector<double> sorted = levels_db;
  // Works on a copy because the position in levels_db gives the time. An even count takes the
  // upper middle: -50, -40, -30, -20 gives -30.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const auto top = std::max_element(levels_db.begin(), levels_db.end());
  if (*top < kQuietestPeakDb || *top < median + kStandsOutDb) return std::nullopt;
  // The half step aims at the window's middle: index 7 from 10 s gives 10.75 s.
  return start + (static_cast<double>(top - levels_db.begin()) + 0.5) * step;
}

std::optional<double> loudest_of_frames(const std::vector<float>& frame_db, double frame_sec, double start, double end) {
  if (!(end > start) || !(frame_sec > 0)) return std::nullopt;
  // 10 ms frames give groups of 10; at least one, or the loop below would not advance.
  const auto per = static_cast<size_t>(std::max(1L, std::lround(0.1 / frame_sec)));
  const auto from = static_cast<size_t>(std::lround(std::max(0.0, start) / frame_sec));
  const size_t to = std::min(frame_db.size(), static_cast<size_t>(std::lround(end / frame_sec)));
  std::vector<double> levels;
  for (size_t at = from; at + per <= to; at += per) {
    double power = 0;
    // Averages power, not decibels: -20 and -40 dB give about -23, not -30.
    for (size_t k = at; k < at + per; ++k) power += std::pow(10.0, frame_db[k] / 10.0);
    const double mean = power / static_cast<double>(per);
    levels.push_back(mean > 1e-12 ? 10.0 * std::log10(mean) : -120.0);
  }
  return loudest_of_levels(levels, start);
}

std::optional<double> loudest_instant(const FfmpegTools& tools, const std::string& media, double start, double end) {
  if (!(end > start)) return std::nullopt;
  // Both times stand before -i, so they limit what is read, not what is written.
  const RunResult r = run_process({tools.ffmpeg, "-v", "error", "-nostdin", "-ss", ffmpeg_seconds(start), "-to",
                                   ffmpeg_seconds(end), "-i", ffmpeg_input(media), "-vn", "-ac", "1", "-ar", std::to_string(kSoundRate),
                                   "-f", "s16le", "-"});
  if (!r.ok()) return std::nullopt;
  // 800 samples are 100 ms, the default step of loudest_of_levels.
  constexpr size_t kWindow = kSoundRate / 10;
  std::vector<std::int16_t> samples(r.out.size() / 2);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  std::vector<double> levels;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) levels.push_back(level_db(samples.data() + at, kWindow));
  return loudest_of_levels(levels, start);
}

}  // namespace zelko
