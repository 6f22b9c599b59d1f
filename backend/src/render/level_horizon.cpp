#include "render/level_horizon.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zelko {
namespace {

constexpr double kDeg = M_PI / 180;

std::string number(double v) { return fmt::format("{:.5f}", v); }

// The side ratio that decides the zoom: the longer over the shorter.
double long_over_short(int width, int height) {
  if (width <= 0 || height <= 0) return 16.0 / 9.0;
  return static_cast<double>(std::max(width, height)) / std::min(width, height);
}

}  // namespace

std::optional<double> camera_roll_at(const SensorStream& grav, double t, bool upside_down) {
  const double half = kLevelSmoothingSec / 2;
  auto it = std::lower_bound(grav.samples.begin(), grav.samples.end(), t - half,
                             [](const SensorSample& s, double v) { return s.time < v; });
  double x = 0, y = 0;
  int n = 0;
  for (; it != grav.samples.end() && it->time <= t + half; ++it) {
    if (it->values.size() < 3) continue;
    const auto& v = it->values;
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0) || !std::isfinite(length)) continue;
    x += v[0] / length;
    y += v[1] / length;
    ++n;
  }
  if (n == 0) return std::nullopt;
  x /= n;
  y /= n;
  if (std::hypot(x, y) < kMinInPlaneGravity) return std::nullopt;
  // A picture shown turned half round has gravity the other way up.
  if (upside_down) {
    x = -x;
    y = -y;
  }
  return std::atan2(x, y);
}

double level_zoom(double angle, int width, int height) {
  const double a = std::min(std::abs(angle), M_PI / 2);
  return std::cos(a) + long_over_short(width, height) * std::sin(a);
}

double largest_level_turn(double zoom, int width, int height) {
  if (zoom <= 1) return 0;
  // The zoom grows with the turn up to where it peaks: bisect below it.
  const double ratio = long_over_short(width, height);
  double lo = 0, hi = std::atan(ratio);
  if (level_zoom(hi, width, height) <= zoom) return hi;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (level_zoom(mid, width, height) <= zoom ? lo : hi) = mid;
  }
  return lo;
}

LevelPlan plan_level(const CameraSensors& sensors, double start, double end, int width, int height, bool upside_down) {
  LevelPlan plan;
  const double limit = largest_level_turn(kMaxLevelZoom, width, height);
  plan.limit_deg = limit / kDeg;
  const SensorStream* grav = sensors.stream("GRAV");
  if (grav == nullptr || !(end > start)) return plan;
  std::vector<LevelKey> keys;
  std::vector<double> rolls;
  std::optional<double> last;
  const int steps = std::max(1, static_cast<int>(std::ceil((end - start) / kLevelKeyGapSec - 1e-9)));
  for (int i = 0; i <= steps; ++i) {
    const double t = std::min(end - start, i * kLevelKeyGapSec);
    const auto roll = camera_roll_at(*grav, start + t, upside_down);
    // Seconds before the first roll known take that roll; a gap holds the last.
    if (roll && !last) std::fill(rolls.begin(), rolls.end(), *roll);
    if (roll) last = roll;
    rolls.push_back(last.value_or(0.0));
    keys.push_back(LevelKey{t, 0});
  }
  const bool any = last.has_value();
  double largest = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    largest = std::max(largest, std::abs(rolls[i]));
    keys[i].angle = std::clamp(rolls[i], -limit, limit);
  }
  plan.largest_roll_deg = largest / kDeg;
  double turn = 0;
  for (const auto& k : keys) turn = std::max(turn, std::abs(k.angle));
  if (!any || turn < kMinLevelTurnDeg * kDeg) return plan;
  plan.keys = std::move(keys);
  plan.zoom = std::min(kMaxLevelZoom, level_zoom(turn, width, height));
  return plan;
}

std::string piecewise_linear_of_t(const std::vector<LevelKey>& given) {
  if (given.empty()) return "0";
  std::vector<LevelKey> keys = given;
  while (keys.size() > kMaxLevelKeys) {
    std::vector<LevelKey> half;
    for (size_t i = 0; i < keys.size(); i += 2) half.push_back(keys[i]);
    if (half.back().t != keys.back().t) half.push_back(keys.back());
    keys = std::move(half);
  }
  // The first key's value, plus each piece's rise as far as t has gone
  // along it: clip() holds the value beyond either end.
  std::string expr = number(keys.front().angle);
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const LevelKey& a = keys[i];
    const LevelKey& b = keys[i + 1];
    const double span = b.t - a.t;
    if (span <= 0 || b.angle == a.angle) continue;
    expr += fmt::format("{:+.6f}*(clip(t,{},{})-{})", (b.angle - a.angle) / span, number(a.t), number(b.t), number(a.t));
  }
  return expr;
}

std::string level_filter(const LevelPlan& plan) {
  if (!plan.turns()) return "";
  // The output is the turned picture's centre, 1/zoom of its size (even).
  const std::string zoom = fmt::format("{:.5f}", plan.zoom);
  return fmt::format("rotate=a='{}':ow='trunc(iw/{}/2)*2':oh='trunc(ih/{}/2)*2':bilinear=1", piecewise_linear_of_t(plan.keys),
                     zoom, zoom);
}

}  // namespace zelko
