#include "telemetry/camera_tricks.hpp"

#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace zelko {
namespace {

using Vec = std::array<double, 3>;
using Motion = std::function<Vec(double)>;

constexpr double kGravHz = 60;
constexpr double kGyroHz = 200;
constexpr double kRad = M_PI / 180.0;

// Sensors over 0..`length` s: GRAV from `down` (picture frame), GYRO from
// `turn` (rad/s, picture frame) written on the camera's usual ZXY axes.
CameraSensors sensors_of(double length, const Motion& down, const Motion& turn) {
  CameraSensors c;
  auto& grav = c.streams["GRAV"];
  for (double t = 0; t < length; t += 1 / kGravHz) {
    const Vec g = down(t);
    grav.samples.push_back({t, {g[0], g[1], g[2]}});
  }
  auto& gyro = c.streams["GYRO"];
  gyro.units = "rad/s";
  for (double t = 0; t < length; t += 1 / kGyroHz) {
    const Vec w = turn(t);
    gyro.samples.push_back({t, {w[1], w[0], w[2]}});  // Z, X, Y of the camera: picture y, x, z
  }
  c.accelerometer_axes = "ZXY";
  return c;
}

const Vec kUpright{0, 1, 0};
Motion still() {
  return [](double) { return Vec{0, 0, 0}; };
}
Motion upright() {
  return [](double) { return kUpright; };
}

// A turn of `deg` at an even rate from `from` for `sec` s, 0 outside.
double turned(double t, double from, double sec, double deg) { return std::clamp((t - from) / sec, 0.0, 1.0) * deg; }
double rate(double t, double from, double sec, double deg) {
  return t >= from && t < from + sec ? deg * kRad / sec : 0.0;
}

// A yaw about gravity (the picture's y with the camera upright).
Motion yaw(double from, double sec, double deg) {
  return [=](double t) { return Vec{0, rate(t, from, sec, deg), 0}; };
}
// Pitch: the lens up by `deg` (gravity turning against the lens).
Motion pitched(double from, double sec, double deg) {
  return [=](double t) {
    const double a = turned(t, from, sec, deg) * kRad;
    return Vec{0, std::cos(a), -std::sin(a)};
  };
}
// Roll in the picture's plane by `deg` (to the right for positive).
Motion rolled(double from, double sec, double deg) {
  return [=](double t) {
    const double a = turned(t, from, sec, deg) * kRad;
    return Vec{std::sin(a), std::cos(a), 0};
  };
}
// The lens up to `deg` and back down the same way.
Motion tipped_and_back(double from, double sec, double deg) {
  return [=](double t) {
    const double a = (turned(t, from, sec / 2, deg) - turned(t, from + sec / 2, sec / 2, deg)) * kRad;
    return Vec{0, std::cos(a), -std::sin(a)};
  };
}
Motion noisy(double amplitude, const Motion& under = still()) {
  auto rng = std::make_shared<std::mt19937>(7);
  return [=](double t) {
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    Vec w = under(t);
    for (auto& v : w) v += d(*rng);
    return w;
  };
}
// A ride's gentle sway: leaning up to 15° each way, the camera's gyro a
// little shaky.
Motion swaying(double mount_deg = 0) {
  return [=](double t) {
    const double a = (mount_deg + 15 * std::sin(t)) * kRad;
    return Vec{std::sin(a), std::cos(a), 0.1};
  };
}

TEST(CameraTricks, SpinsAndFlipsFromGravityAndTheGyro) {
  using K = CameraTrick::Kind;
  const struct {
    const char* name;
    double length;
    Motion down, turn;
    std::optional<K> kind;  // none: no trick
    const char* description;
    double start, end;
  } cases[] = {
      {"steady ride", 20, swaying(), noisy(0.3), std::nullopt, "", 0, 0},
      {"a camera mounted upside down", 20, swaying(180), noisy(0.3), std::nullopt, "", 0, 0},
      {"360 spin in 0.8 s", 8, upright(), yaw(3, 0.8, 360), K::kSpin, "360 spin in 0.8 s", 3, 3.8},
      {"the other way", 8, upright(), yaw(3, 0.8, -360), K::kSpin, "360 spin in 0.8 s", 3, 3.8},
      {"360 through gyro noise", 8, upright(), noisy(2, yaw(3, 0.8, 360)), K::kSpin, "360 spin in 0.8 s", 3, 3.8},
      {"540 spin", 8, upright(), yaw(3, 1.2, 540), K::kSpin, "540 spin in 1.2 s", 3, 4.2},
      {"a 180 is no spin", 8, upright(), yaw(3, 0.5, 180), std::nullopt, "", 0, 0},
      {"slow turn over 10 s", 20, upright(), yaw(3, 10, 360), std::nullopt, "", 0, 0},
      {"noisy gyro", 20, upright(), noisy(6), std::nullopt, "", 0, 0},
      // From side to side through upside down: a quarter of the turn in.
      {"backflip", 8, pitched(3, 1, 360), still(), K::kBackflip, "Backflip", 3.25, 3.75},
      {"frontflip", 8, pitched(3, 1, -360), still(), K::kFrontflip, "Frontflip", 3.25, 3.75},
      {"sideflip", 8, rolled(3, 1.2, -360), still(), K::kSideflip, "Sideflip", 3.3, 3.9},
      {"slow roll over 5 s", 12, rolled(3, 5, 360), still(), std::nullopt, "", 0, 0},
      {"lens up past the sky and back", 8, tipped_and_back(3, 1, 150), still(), std::nullopt, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = detect_camera_tricks(sensors_of(c.length, c.down, c.turn));
    if (!c.kind) {
      EXPECT_TRUE(got.empty()) << trick_description(got[0]) << " at " << got[0].start;
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, *c.kind);
    EXPECT_EQ(trick_description(got[0]), c.description);
    EXPECT_NEAR(got[0].start, c.start, 0.05);
    EXPECT_NEAR(got[0].end, c.end, 0.05);
  }
}

TEST(CameraTricks, SpinsAreNamedByTheNearestHalfTurn) {
  const struct {
    double degrees;
    int named;
  } cases[] = {{300, 360}, {-355, 360}, {449, 360}, {451, 540}, {700, 720}, {1080, 1080}};
  for (const auto& c : cases) EXPECT_EQ(rounded_spin_degrees(c.degrees), c.named) << c.degrees;
}

TEST(CameraTricks, LeanIsGravitysRollInThePicture) {
  const auto lean_of = [](const Vec& g) {
    CameraSensors c = sensors_of(1, [&](double) { return g; }, still());
    return lean_series(c);
  };
  const struct {
    const char* name;
    Vec down;
    std::optional<double> lean;  // none: no lean samples
  } cases[] = {
      {"upright", kUpright, 0.0},
      {"30° right", {std::sin(30 * kRad), std::cos(30 * kRad), 0}, 30.0},
      {"45° left, tipped forward", {-0.5, 0.5, std::sqrt(0.5)}, -45.0},
      {"pointing at the ground", {0.1, 0.2, 0.97}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto series = lean_of(c.down);
    if (!c.lean) {
      EXPECT_TRUE(series.empty());
      continue;
    }
    ASSERT_EQ(series.size(), static_cast<size_t>(1 / kLeanStepSec));  // every step of the second
    for (const auto& s : series) EXPECT_NEAR(s.degrees, *c.lean, 1e-6);
  }

  // A ride leaning up to 40° left, then a sideflip: its upside down is no lean.
  const CameraSensors ride = sensors_of(
      20,
      [](double t) {
        if (t >= 15) return rolled(15, 1, 360)(t);
        const double a = -40 * kRad * std::sin(t * M_PI / 10);  // deepest at 5 s
        return Vec{std::sin(a), std::cos(a), 0};
      },
      still());
  const auto most = max_lean(lean_series(ride));
  ASSERT_TRUE(most.has_value());
  EXPECT_NEAR(most->degrees, -40, 0.5);
  EXPECT_NEAR(most->time, 5, 0.2);
  EXPECT_FALSE(max_lean({}).has_value());
}

}  // namespace
}  // namespace zelko
