// The crop of a narrow output along its path: the rider's choices laid on
// the automatic path, and the FFmpeg expression, which FFmpeg must accept
// for a long path and which must put the crop where the path says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "reframe/crop_path.hpp"
#include "render/render_plan.hpp"

namespace zelko {
namespace {

constexpr double kShare = 0.3164;

// One rule with the interface's preview, by the shared table.
TEST(CropExpression, TheSharedCasesOfWhereTheCropSits) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/crop_choice.json"));
  ASSERT_FALSE(table["centres"].empty());
  for (const auto& c : table["centres"]) {
    CropPath path{{}, "subject"};
    for (const auto& k : c["keys"]) path.keys.push_back(CropKey{k[0].get<double>(), k[1].get<double>()});
    const auto choice = c["choice"].is_null() ? std::nullopt : crop_choice_from_json(c["choice"]);
    const CropPath chosen = with_choice(path, choice, c["share"].get<double>());
    EXPECT_NEAR(crop_centre_at(chosen, c["t"].get<double>()), c["centre"].get<double>(), 1e-9) << c["name"];
  }
  for (const auto& c : table["choices"]) {
    EXPECT_EQ(crop_choice_from_json(c["choice"]).has_value(), c["valid"].get<bool>()) << c["choice"];
  }
}

TEST(CropExpression, ChoicesAreLaidOnThePathAndKeptInThePicture) {
  const CropPath path{{{0, 0.2}, {4, 0.5}, {8, 0.8}}, "subject"};
  struct Case {
    const char* name;
    std::optional<CropChoice> choice;
    double t;
    double centre;
    const char* mode;
  };
  const Case cases[] = {
      {"the path itself", std::nullopt, 2, 0.35, "subject"},
      {"held at one place", CropChoice{"fixed", 0.7}, 6, 0.7, "fixed"},
      {"held past the edge: where it still fits", CropChoice{"fixed", 0.95}, 6, 1 - kShare / 2, "fixed"},
      {"the path shifted", CropChoice{"offset", -0.1}, 4, 0.4, "offset"},
      {"shifted past the edge", CropChoice{"offset", 0.3}, 8, 1 - kShare / 2, "offset"},
  };
  for (const auto& c : cases) {
    const CropPath chosen = with_choice(path, c.choice, kShare);
    EXPECT_NEAR(crop_centre_at(chosen, c.t), c.centre, 1e-9) << c.name;
    EXPECT_EQ(chosen.mode, c.mode) << c.name;
  }
  EXPECT_EQ(crop_x_expression(CropPath{}, false), "(in_w-out_w)/2");
  EXPECT_EQ(crop_choice_from_json(Json{{"mode", "offset"}, {"x", -0.2}})->x, -0.2);
  for (const Json& bad : {Json(nullptr), Json{{"mode", "fixed"}, {"x", 1.5}}, Json{{"mode", "offset"}, {"x", "0"}},
                          Json{{"mode", "any"}, {"x", 0}}}) {
    EXPECT_FALSE(crop_choice_from_json(bad)) << bad;
  }
  const auto round_trip = crop_path_from_json(crop_path_json(path));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(round_trip->keys.size(), 3u);
  EXPECT_FALSE(crop_path_from_json(Json{{"mode", "subject"}, {"keys", Json::array({Json::array({1})})}}));
}

// A minute-long path at 6 keys a second, through FFmpeg: the crop of each
// frame read back from a picture whose columns are numbered by brightness.
TEST(CropExpression, FFmpegAcceptsALongPathAndCropsWhereItSays) {
  CropPath path{{}, "subject"};
  for (int i = 0; i <= 360; ++i) path.keys.push_back(CropKey{i / 6.0, 0.5 + 0.3 * std::sin(i / 40.0)});
  for (const bool mirrored : {false, true}) {
    // A horizontal ramp: a pixel's brightness says its column (drawn once,
    // repeated for a minute).
    const std::string chain = "loop=loop=-1:size=1," +
                              segment_video_chain(Size{270, 480}, true, false, false, std::nullopt, "",
                                                  crop_x_expression(path, mirrored)) +
                              ",crop=1:1:in_w/2:in_h/2,format=gray";
    const RunResult r = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                     "color=c=gray:s=960x540:r=2:d=0.5,geq=lum='X*255/W':cb=128:cr=128", "-vf", chain,
                                     "-t", "60", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_TRUE(r.ok()) << r.err_tail();
    const std::string& bytes = r.out;
    ASSERT_GE(bytes.size(), 100u);
    for (size_t i = 0; i < bytes.size(); i += 10) {
      const double t = static_cast<double>(i) / 2;
      const double centre = mirrored ? 1 - crop_centre_at(path, t) : crop_centre_at(path, t);
      // The ramp was drawn in video range (16-235) and read back in full.
      const double wanted = std::clamp((centre * 255 - 16) / 219, 0.0, 1.0);
      EXPECT_NEAR(static_cast<unsigned char>(bytes[i]) / 255.0, wanted, 0.02) << "t=" << t << (mirrored ? " mirrored" : "");
    }
  }
}

}  // namespace
}  // namespace zelko
