#include "telemetry/camera_tricks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <fmt/format.h>

namespace zelko {
namespace {

constexpr double kDegPerRad = 180.0 / M_PI;
// A break in the samples longer than this ends a spin or a flip.
constexpr double kSampleGapSec = 0.25;

// The times gravity is known over: the first to the last sample of its
// fused sources.
std::optional<std::pair<double, double>> gravity_span(const CameraSensors& c) {
  for (const char* key : {"GRAV", "CORI"}) {
    const SensorStream* s = c.stream(key);
    if (s != nullptr && !s->samples.empty()) return std::pair{s->samples.front().time, s->samples.back().time};
  }
  return std::nullopt;
}

// Gravity from the camera's fused sources alone.
std::optional<std::array<double, 3>> fused_gravity_at(const CameraSensors& c, double t) {
  const auto g = camera_gravity_at(c, t);
  if (!g || g->source == GravitySource::kAccl) return std::nullopt;
  return g->down;
}

struct Angle {
  double time = 0;
  double deg = 0;  // unwrapped
};

// Runs of angles of gravity in one plane, unwrapped; a run ends where
// gravity leaves the plane or the samples stop.
template <typename AngleOf>
std::vector<std::vector<Angle>> plane_runs(const CameraSensors& c, double from, double to, AngleOf angle_of) {
  std::vector<std::vector<Angle>> runs;
  std::vector<Angle> run;
  const auto close = [&] {
    if (run.size() > 1) runs.push_back(std::move(run));
    run.clear();
  };
  const auto steps = static_cast<long>(std::floor((to - from) / kFlipStepSec));
  for (long i = 0; i <= steps; ++i) {
    const double t = from + static_cast<double>(i) * kFlipStepSec;
    const auto g = fused_gravity_at(c, t);
    const auto a = g ? angle_of(*g) : std::nullopt;
    if (!a) {
      close();
      continue;
    }
    double deg = *a;
    if (!run.empty()) {
      const double prev = run.back().deg;
      deg += 360.0 * std::round((prev - deg) / 360.0);
    }
    run.push_back({t, deg});
  }
  close();
  return runs;
}

// Gravity passing upside down in a run and reaching the opposite side, a
// quarter turn on each side of upside down, within kFlipWithinSec: +1 for
// a pass with the angle rising, -1 falling.
void flips_in(const std::vector<Angle>& run, const std::function<void(int, double, double)>& found) {
  size_t next = 0;  // a flip's samples are not looked at twice
  for (size_t c = 1; c < run.size(); ++c) {
    if (c < next) continue;
    const double a = run[c - 1].deg, b = run[c].deg;
    // Upside down: an odd multiple of 180° between the two samples.
    const double k = std::floor((std::min(a, b) + 180.0) / 360.0);
    const double u = 360.0 * k + 180.0;
    if (!(std::min(a, b) < u && std::max(a, b) >= u)) continue;
    const int dir = b > a ? 1 : -1;
    const double from_side = u - dir * 90.0, to_side = u + dir * 90.0;
    size_t i = c - 1;
    while (i > 0 && dir * (run[i].deg - from_side) > 0 && run[c].time - run[i].time <= kFlipWithinSec) --i;
    size_t j = c;
    while (j + 1 < run.size() && dir * (to_side - run[j].deg) > 0 && run[j].time - run[i].time <= kFlipWithinSec) ++j;
    if (dir * (run[i].deg - from_side) > 0 || dir * (to_side - run[j].deg) > 0) continue;
    if (run[j].time - run[i].time > kFlipWithinSec) continue;
    found(dir, run[i].time, run[j].time);
    next = j + 1;
  }
}

std::vector<CameraTrick> flips(const CameraSensors& c) {
  std::vector<CameraTrick> out;
  const auto span = gravity_span(c);
  if (!span) return out;
  // Pitch: the lens up is +90 (gravity against the lens), so a backflip
  // rises. Roll: either way is a sideflip.
  const auto pitch = [](const std::array<double, 3>& g) -> std::optional<double> {
    if (std::hypot(g[1], g[2]) < kFlipMinPlaneShare) return std::nullopt;
    return std::atan2(-g[2], g[1]) * kDegPerRad;
  };
  const auto roll = [](const std::array<double, 3>& g) -> std::optional<double> {
    if (std::hypot(g[0], g[1]) < kFlipMinPlaneShare) return std::nullopt;
    return std::atan2(g[0], g[1]) * kDegPerRad;
  };
  for (const auto& run : plane_runs(c, span->first, span->second, pitch)) {
    flips_in(run, [&](int dir, double start, double end) {
      out.push_back({dir > 0 ? CameraTrick::Kind::kBackflip : CameraTrick::Kind::kFrontflip, start, end, 0});
    });
  }
  for (const auto& run : plane_runs(c, span->first, span->second, roll)) {
    flips_in(run, [&](int, double start, double end) { out.push_back({CameraTrick::Kind::kSideflip, start, end, 0}); });
  }
  return out;
}

struct YawSample {
  double time = 0;
  double dt = 0;    // the sample's share of time
  double rate = 0;  // °/s about gravity, 0 where gravity is unknown
};

std::vector<YawSample> yaw_rates(const CameraSensors& c) {
  std::vector<YawSample> out;
  const SensorStream* gyro = c.stream("GYRO");
  if (gyro == nullptr) return out;
  const auto& s = gyro->samples;
  for (size_t i = 0; i < s.size(); ++i) {
    YawSample y;
    y.time = s[i].time;
    if (i + 1 < s.size()) y.dt = s[i + 1].time - s[i].time;
    else if (i > 0) y.dt = s[i].time - s[i - 1].time;
    y.dt = std::clamp(y.dt, 0.0, kSampleGapSec);
    if (s[i].values.size() >= 3) {
      if (const auto g = camera_gravity_at(c, y.time)) {
        const auto w = accelerometer_in_picture(s[i].values, c.accelerometer_axes);
        y.rate = (w[0] * g->down[0] + w[1] * g->down[1] + w[2] * g->down[2]) * kDegPerRad;
      }
    }
    out.push_back(y);
  }
  return out;
}

std::vector<CameraTrick> spins(const CameraSensors& c) {
  std::vector<CameraTrick> out;
  const std::vector<YawSample> yaw = yaw_rates(c);
  if (yaw.empty()) return out;
  // The rate averaged over kSpinSmoothSec around each sample.
  std::vector<double> smooth(yaw.size());
  {
    size_t lo = 0, hi = 0;
    double sum = 0, time = 0;
    for (size_t i = 0; i < yaw.size(); ++i) {
      while (hi < yaw.size() && yaw[hi].time <= yaw[i].time + kSpinSmoothSec / 2) {
        sum += yaw[hi].rate * yaw[hi].dt, time += yaw[hi].dt;
        ++hi;
      }
      while (yaw[lo].time < yaw[i].time - kSpinSmoothSec / 2) {
        sum -= yaw[lo].rate * yaw[lo].dt, time -= yaw[lo].dt;
        ++lo;
      }
      smooth[i] = time > 0 ? sum / time : 0;
    }
  }
  size_t i = 0;
  while (i < yaw.size()) {
    if (std::fabs(smooth[i]) < kSpinMinRateDegPerSec) {
      ++i;
      continue;
    }
    const double sign = smooth[i] > 0 ? 1.0 : -1.0;
    size_t j = i;
    while (j + 1 < yaw.size() && sign * smooth[j + 1] >= kSpinMinRateDegPerSec &&
           yaw[j + 1].time - yaw[j].time <= kSampleGapSec) {
      ++j;
    }
    const size_t run_end = j + 1;
    // The run's own samples, its ends trimmed to where the gyro itself
    // turns that fast.
    size_t a = i, b = j;
    while (a < b && sign * yaw[a].rate < kSpinMinRateDegPerSec) ++a;
    while (b > a && sign * yaw[b].rate < kSpinMinRateDegPerSec) --b;
    double total = 0, best = 0;
    {
      size_t lo = a;
      double window = 0;
      for (size_t k = a; k <= b; ++k) {
        total += sign * yaw[k].rate * yaw[k].dt;
        window += sign * yaw[k].rate * yaw[k].dt;
        while (yaw[k].time + yaw[k].dt - yaw[lo].time > kSpinWithinSec + 1e-9) {
          window -= sign * yaw[lo].rate * yaw[lo].dt;
          ++lo;
        }
        best = std::max(best, window);
      }
    }
    if (best >= kSpinMinDeg) out.push_back({CameraTrick::Kind::kSpin, yaw[a].time, yaw[b].time + yaw[b].dt, total});
    i = run_end;
  }
  return out;
}

}  // namespace

std::vector<LeanSample> lean_series(const CameraSensors& c) {
  std::vector<LeanSample> out;
  const auto span = gravity_span(c);
  if (!span) return out;
  const auto steps = static_cast<long>(std::floor((span->second - span->first) / kLeanStepSec + 1e-9));
  for (long i = 0; i <= steps; ++i) {
    const double t = span->first + static_cast<double>(i) * kLeanStepSec;
    const auto g = fused_gravity_at(c, t);
    if (!g || std::hypot((*g)[0], (*g)[1]) < kLeanMinPlaneShare) continue;
    out.push_back({t, std::atan2((*g)[0], (*g)[1]) * kDegPerRad});
  }
  return out;
}

std::optional<LeanSample> max_lean(const std::vector<LeanSample>& series) {
  std::optional<LeanSample> best;
  const double half = kLeanHoldSec / 2;
  size_t lo = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const double t = series[i].time;
    while (series[lo].time < t - half - 1e-9) ++lo;
    // The hold around sample i: every sample within half a hold each side,
    // reaching both ends without a gap; the least lean of them (the other
    // way counts as none).
    const double sign = series[i].degrees >= 0 ? 1.0 : -1.0;
    double held = sign * series[i].degrees;
    bool whole = series[lo].time <= t - half + kLeanStepSec;
    size_t j = lo;
    for (; j < series.size() && series[j].time <= t + half + 1e-9; ++j) {
      if (j > lo && series[j].time - series[j - 1].time > 1.5 * kLeanStepSec) whole = false;
      held = std::min(held, sign * series[j].degrees);
    }
    whole = whole && series[j - 1].time >= t + half - kLeanStepSec;
    if (!whole || held > kLeanMaxDeg) continue;
    if (!best || held > std::fabs(best->degrees)) best = LeanSample{t, sign * std::max(0.0, held)};
  }
  return best;
}

std::vector<CameraTrick> detect_camera_tricks(const CameraSensors& c) {
  std::vector<CameraTrick> out = spins(c);
  for (auto& f : flips(c)) out.push_back(f);
  std::sort(out.begin(), out.end(), [](const CameraTrick& a, const CameraTrick& b) { return a.start < b.start; });
  return out;
}

int rounded_spin_degrees(double degrees) {
  return static_cast<int>(std::lround(std::fabs(degrees) / kSpinRoundDeg) * static_cast<long>(kSpinRoundDeg));
}

std::string trick_description(const CameraTrick& t) {
  switch (t.kind) {
    case CameraTrick::Kind::kSpin:
      return fmt::format("{} spin in {:.1f} s", rounded_spin_degrees(t.degrees), t.end - t.start);
    case CameraTrick::Kind::kBackflip:
      return "Backflip";
    case CameraTrick::Kind::kFrontflip:
      return "Frontflip";
    case CameraTrick::Kind::kSideflip:
      return "Sideflip";
  }
  return "Trick";
}

}  // namespace zelko
