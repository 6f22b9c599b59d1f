// What the camera says it saw: its scene classes over a stretch, in words,
// and faces held to the lens.
#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "telemetry/camera_scenes.hpp"
#include "telemetry/gpmf_builder.hpp"

namespace zelko {
namespace {

// Ten samples a second for `seconds`; `sure(t)` names the class the camera
// gives 0.8 at time t (the rest share what is left), none: all unsure.
std::vector<SceneSample> scenes(double seconds, const std::function<const char*(double)>& sure) {
  std::vector<SceneSample> out;
  for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
    const double t = i / 10.0;
    const char* k = sure(t);
    SceneSample s{t, {}};
    for (const char* c : {"SNOW", "URBA", "INDO", "WATR", "VEGE", "BEAC"}) {
      s.classes.emplace_back(c, k == nullptr ? 1.0 / 6 : std::string(c) == k ? 0.8 : 0.04);
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(CameraScenes, TheScenesTheCameraWasSureOfInWords) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<SceneSample> samples;
    double start, end;
    V scenes;
    const char* words;
  } cases[] = {
      {"unsure throughout", scenes(10, [](double) { return nullptr; }), 0, 10, {}, ""},
      {"snow throughout", scenes(10, [](double) { return "SNOW"; }), 0, 10, {"snow"}, "through snow"},
      {"forest, then snow for longer", scenes(10, [](double t) { return t < 4 ? "VEGE" : "SNOW"; }), 0, 10,
       {"snow", "vegetation"}, "through snow and greenery"},
      {"the same ride's first 4 s", scenes(10, [](double t) { return t < 4 ? "VEGE" : "SNOW"; }), 0, 3.95,
       {"vegetation"}, "through greenery"},
      {"a glimpse of water is no scene", scenes(10, [](double t) { return t < 2 ? "WATR" : "URBA"; }), 0, 10,
       {"urban"}, "through town"},
      {"town, beach and water", scenes(9, [](double t) { return t < 3 ? "URBA" : t < 6 ? "BEAC" : "WATR"; }), 0, 9,
       {"urban", "beach", "water"}, "through town and along the beach and by water"},
      {"indoors", scenes(5, [](double) { return "INDO"; }), 0, 5, {"indoor"}, "indoors"},
      {"nothing sampled there", scenes(5, [](double) { return "SNOW"; }), 20, 30, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = dominant_scenes(c.samples, c.start, c.end);
    EXPECT_EQ(got, c.scenes);
    EXPECT_EQ(scene_phrase(got), c.words);
  }
  // Names it does not know, and repeats, say nothing more.
  EXPECT_EQ(scene_phrase({"snow", "lava", "snow", "water"}), "through snow and by water");
  // The walk past a building in the fixture: the HERO's classifier leans to
  // "indoor" but never gets past 0.48, so the clip names no scene.
  const CameraSensors fixture = read_camera_sensors(testing::media_fixtures().gopro.string());
  ASSERT_FALSE(fixture.scenes.empty());
  EXPECT_EQ(dominant_scenes(fixture.scenes), V{});
}

// FACE items of the camera, one payload a second of ten samples; `box(t)`
// gives the face's width at t (0: no face).
CameraSensors faces(double seconds, const std::function<double(double)>& width) {
  std::vector<GpmfPayload> payloads;
  for (int p = 0; p < static_cast<int>(seconds); ++p) {
    std::string stream = testing::face_stream_head();
    for (int i = 0; i < 10; ++i) {
      const double w = width(p + i / 10.0);
      stream += w > 0 ? testing::gpmf_item("FACE", '?', 14, 1, testing::face_box(1, 0.6, 0.2, w, w * 1.5))
                      : testing::gpmf_item("FACE", '?', 14, 0, "");
    }
    payloads.push_back({testing::gpmf_nest("DEVC", testing::gpmf_nest("STRM", stream)), static_cast<double>(p), 1.0});
  }
  return parse_camera_sensors(payloads);
}

TEST(CameraFaces, AFaceOfAGoodSizeHeldToTheCamera) {
  const struct {
    const char* name;
    std::function<double(double)> width;
    std::vector<std::pair<double, double>> holds;
  } cases[] = {
      {"none", [](double) { return 0.0; }, {}},
      {"held 3 s", [](double t) { return t >= 2 && t < 5 ? 0.12 : 0.0; }, {{2.0, 4.9}}},
      {"too small", [](double t) { return t >= 2 && t < 5 ? 0.05 : 0.0; }, {}},
      {"too short", [](double t) { return t >= 2 && t < 3.2 ? 0.2 : 0.0; }, {}},
      {"missed for 0.3 s", [](double t) { return t >= 2 && t < 5 && (t < 3 || t >= 3.3) ? 0.1 : 0.0; }, {{2.0, 4.9}}},
      {"away for a second: two glances", [](double t) { return (t >= 1 && t < 2.2) || (t >= 3.2 && t < 4.4) ? 0.1 : 0.0; }, {}},
      {"twice", [](double t) { return (t >= 1 && t < 3) || (t >= 5 && t < 8) ? 0.3 : 0.0; }, {{1.0, 2.9}, {5.0, 7.9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = faces_to_camera(faces(10, c.width).faces);
    ASSERT_EQ(got.size(), c.holds.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].start, c.holds[i].first, 1e-6);
      EXPECT_NEAR(got[i].end, c.holds[i].second, 1e-6);
    }
  }
  // The hold knows where the face was: the box's centre.
  const auto one = faces_to_camera(faces(4, [](double) { return 0.2; }).faces);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].x, 0.7, 1e-3);
  EXPECT_NEAR(one[0].y, 0.35, 1e-3);
}

}  // namespace
}  // namespace zelko
