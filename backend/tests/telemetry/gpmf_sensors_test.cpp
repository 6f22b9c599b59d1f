#include "telemetry/gpmf_sensors.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

using testing::face_box;
using testing::face_stream_head;
using testing::gpmf_item;
using testing::gpmf_nest;
using testing::media_fixtures;
using testing::put_be;

struct Reference {
  std::vector<double> times;
  std::vector<std::vector<double>> values;
};

// GoPro's parser's reading of one stream of the sample clip.
Reference reference(const std::string& key) {
  std::ifstream in(media_fixtures().gopro.parent_path() / "reference" / ("max-heromode." + key + ".csv"));
  Reference r;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::string cell;
    std::vector<double> v;
    while (std::getline(row, cell, ',')) v.push_back(std::stod(cell));
    if (v.empty()) continue;
    r.times.push_back(v[0]);
    r.values.emplace_back(v.begin() + 1, v.end());
  }
  return r;
}

double angle_deg(const std::array<double, 3>& a, const std::vector<double>& b) {
  const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  const double dot = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / nb;
  return std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / M_PI;
}

TEST(GpmfSensors, EveryStreamReadsAsGoProsOwnParserReadsIt) {
  const CameraSensors s = read_camera_sensors(media_fixtures().gopro.string());
  // Values are printed to six decimals in the references, times to five.
  const struct {
    const char* key;
    size_t count;
    size_t width;
    double tolerance;
    const char* units;
  } streams[] = {
      {"GRAV", 316, 3, 2e-6, ""},      {"CORI", 316, 4, 2e-6, ""},      {"IORI", 316, 4, 2e-6, ""},
      {"GYRO", 2082, 3, 2e-6, "rad/s"}, {"ISOE", 316, 1, 1e-9, ""},      {"SHUT", 316, 1, 2e-6, "s"},
      {"UNIF", 105, 1, 2e-6, ""},      {"YAVG", 98, 1, 1e-9, ""},
  };
  constexpr double kTimeTolerance = 1e-5;
  for (const auto& c : streams) {
    SCOPED_TRACE(c.key);
    const Reference ref = reference(c.key);
    ASSERT_EQ(ref.times.size(), c.count);
    const SensorStream* got = s.stream(c.key);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->samples.size(), c.count);
    EXPECT_EQ(got->units, c.units);
    for (size_t i = 0; i < c.count; ++i) {
      const SensorSample& x = got->samples[i];
      ASSERT_EQ(x.values.size(), c.width) << i;
      EXPECT_NEAR(x.time, ref.times[i], kTimeTolerance) << i;
      for (size_t k = 0; k < c.width; ++k) EXPECT_NEAR(x.values[k], ref.values[i][k], c.tolerance) << i << "/" << k;
    }
  }
  // The scene classes: nine or ten a second of the documented kinds.
  ASSERT_EQ(s.scenes.size(), 98u);
  EXPECT_NEAR(s.scenes[1].time, reference("YAVG").times[1], kTimeTolerance);
  for (const auto& scene : s.scenes) {
    ASSERT_EQ(scene.classes.size(), 6u);
    for (const auto& [name, p] : scene.classes) {
      EXPECT_TRUE(name == "SNOW" || name == "URBA" || name == "INDO" || name == "WATR" || name == "VEGE" || name == "BEAC") << name;
      EXPECT_TRUE(p >= 0 && p <= 1) << p;
    }
  }
  EXPECT_EQ(s.stream("ACCL")->units, "m/s\u00b2");
  EXPECT_EQ(s.stream("ACCL")->samples.size(), 2082u);
  EXPECT_EQ(s.accelerometer_axes, "ZXY");  // turned from XzY by the stream's matrix
  EXPECT_TRUE(s.faces.empty());  // this camera mode writes none
}

// Where GRAV is missing, CORI turned from the start's gravity and then the
// accelerometer stand in; each agrees with the camera's own GRAV.
TEST(GpmfSensors, GravityComesFromGravElseCoriElseTheAccelerometer) {
  const auto payloads = read_gpmf_payloads(media_fixtures().gopro.string());
  ASSERT_EQ(payloads.size(), 11u);
  EXPECT_DOUBLE_EQ(payloads[10].start, 10.01);
  EXPECT_DOUBLE_EQ(payloads[10].duration, 0.533);
  const auto without = [&](std::vector<std::string> keys) {
    auto copy = payloads;
    for (auto& p : copy) {
      for (const auto& key : keys) {
        for (size_t at = p.bytes.find(key); at != std::string::npos; at = p.bytes.find(key, at + 4)) p.bytes[at + 3] = 'x';
      }
    }
    return parse_camera_sensors(copy);
  };
  const Reference grav = reference("GRAV");
  const struct {
    std::vector<std::string> hidden;
    GravitySource source;
    double within_deg;
  } cases[] = {
      {{}, GravitySource::kGrav, 0.01},
      {{"GRAV"}, GravitySource::kCori, 4},
      {{"GRAV", "CORI"}, GravitySource::kAccl, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gravity_source_name(c.source));
    const CameraSensors s = without(c.hidden);
    double worst = 0;
    for (size_t i = 0; i < grav.times.size(); ++i) {
      const auto g = camera_gravity_at(s, grav.times[i]);
      ASSERT_TRUE(g.has_value());
      EXPECT_EQ(g->source, c.source);
      worst = std::max(worst, angle_deg(g->down, grav.values[i]));
    }
    EXPECT_LE(worst, c.within_deg);
  }
  // A normal forward-facing clip: gravity points down the picture, a little
  // along the lens (the camera looks slightly down at the path).
  const auto g = camera_gravity_at(without({}), 5.0);
  EXPECT_GT(g->down[1], 0.95);
  EXPECT_GT(g->down[2], 0.05);
  // Beyond any sample: nothing.
  EXPECT_FALSE(camera_gravity_at(without({}), 30.0).has_value());
  EXPECT_FALSE(camera_gravity_at(CameraSensors{}, 1.0).has_value());
}

// Face boxes: the HERO10 layout (version, confidence, ID, box, smile,
// blink), several faces at one time, none at another, and the delayed form
// inside a FACE container. Times as for every stream.
TEST(GpmfSensors, FaceBoxesAndTheirTimes) {
  const auto face = face_box;
  const std::string stream =
      face_stream_head() +
      gpmf_item("FACE", '?', 14, 2, face(3, 0.25, 0.5, 0.1, 0.2) + face(4, 0.5, 0.5, 0.2, 0.2)) +
      gpmf_item("FACE", '?', 14, 0, "") +
      gpmf_nest("FACE", gpmf_item("TICK", 'L', 4, 1, std::string(4, '\0')) + gpmf_item("FACE", '?', 14, 1, face(7, 0.1, 0.1, 0.3, 0.3)));
  const CameraSensors s = parse_camera_sensors({{gpmf_nest("DEVC", gpmf_nest("STRM", stream)), 2.0, 0.9}});
  ASSERT_EQ(s.faces.size(), 3u);
  EXPECT_DOUBLE_EQ(s.faces[1].time, 2.3);
  ASSERT_EQ(s.faces[0].faces.size(), 2u);
  const FaceBox& a = s.faces[0].faces[0];
  EXPECT_EQ(a.id, 3);
  EXPECT_NEAR(a.x, 0.25, 1e-4);
  EXPECT_NEAR(a.h, 0.2, 1e-4);
  EXPECT_DOUBLE_EQ(*a.confidence, 0.9);
  EXPECT_TRUE(s.faces[1].faces.empty());
  ASSERT_EQ(s.faces[2].faces.size(), 1u);
  EXPECT_EQ(s.faces[2].faces[0].id, 7);
}

// Damaged tracks: cut short, overwritten, or claiming more than they hold.
// Reading stays inside the bytes, keeps what is whole and never raises.
TEST(GpmfSensors, DamagedDataIsReadAsFarAsItIsWhole) {
  const auto payloads = read_gpmf_payloads(media_fixtures().gopro.string());
  const size_t whole = parse_camera_sensors(payloads).stream("GYRO")->samples.size();
  const struct {
    const char* what;
    std::function<void(std::string&)> harm;
  } cases[] = {
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"cut mid-header", [](std::string& b) { b.resize(b.find("GYRO") + 5); }},
      {"repeat far past the end", [](std::string& b) { testing::overwrite_be(b, b.find("GYRO") + 6, 0xffff, 2); }},
      {"nest longer than its payload", [](std::string& b) { testing::overwrite_be(b, 6, 0xffff, 2); }},
      {"zero scale", [](std::string& b) { testing::overwrite_be(b, b.find("SCAL", b.find("Gyroscope")) + 8, 0, 2); }},
      {"complex type without a TYPE", [](std::string& b) { b[b.find("GRAV") + 4] = '?'; }},
      {"bytes overwritten", [](std::string& b) {
         for (size_t i = 40; i < b.size(); i += 7) b[i] = static_cast<char>(i * 31);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto copy = payloads;
    for (auto& p : copy) c.harm(p.bytes);
    CameraSensors s;
    ASSERT_NO_THROW(s = parse_camera_sensors(copy));
    for (const auto& [key, stream] : s.streams) {
      for (const auto& x : stream.samples) {
        for (double v : x.values) ASSERT_TRUE(std::isfinite(v)) << key;
      }
    }
    if (const SensorStream* gyro = s.stream("GYRO")) {
      EXPECT_LE(gyro->samples.size(), whole);
    }
  }
  // A clip cut short before its index (written last) has none; nor have
  // other files.
  testing::TempDir dir;
  std::string clip = read_file(media_fixtures().gopro);
  clip.resize(clip.size() * 3 / 5);
  write_file_atomically(dir / "cut.mp4", clip);
  EXPECT_TRUE(read_gpmf_payloads((dir / "cut.mp4").string()).empty());
  EXPECT_TRUE(read_camera_sensors(media_fixtures().no_audio.string()).empty());
  EXPECT_TRUE(read_camera_sensors((dir / "missing.mp4").string()).empty());
  EXPECT_TRUE(read_camera_sensors(media_fixtures().corrupt.string()).empty());
}

}  // namespace
}  // namespace zelko
