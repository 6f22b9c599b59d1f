// A long moment with another camera's view: cut to it halfway, the same
// ride seconds going on.
#include <gtest/gtest.h>

#include "core/timecode.hpp"
#include "render/render_plan.hpp"

namespace zelko {
namespace {

RenderMoment moment(const std::string& from, const std::string& to, std::vector<RenderAngle> angles) {
  RenderMoment m;
  m.video_path = "/r/a.mp4";
  m.timecode = from;
  m.end_timecode = to;
  m.pre_roll = 2;
  m.padding = 2;
  m.overlay_speed = true;
  m.speech_windows = Json::array({Json::array({"0:21", "0:25"})});
  m.angles = std::move(angles);
  return m;
}

TEST(AngleCuts, LongMomentsSwitchToTheirFirstAngleHalfway) {
  const RenderAngle chest{"/r/b.mp4", -13.4, true};
  const auto cut = with_angle_cuts({moment("0:20", "0:28", {chest}), moment("1:00", "1:03", {chest}),
                                    moment("2:00", "2:10", {}), moment("0:05", "0:15", {chest})});
  // 12 s with its lead-in and padding: 18-24 from a, then a's 24-30 as b films it.
  ASSERT_EQ(cut.size(), 5u);
  EXPECT_EQ(cut[0].video_path, "/r/a.mp4");
  EXPECT_DOUBLE_EQ(timecode_to_seconds(cut[0].timecode), 18);
  EXPECT_DOUBLE_EQ(timecode_to_seconds(cut[0].end_timecode), 24);
  EXPECT_EQ(cut[0].pre_roll + cut[0].padding, 0);
  EXPECT_FALSE(cut[0].continues_previous);
  EXPECT_EQ(cut[1].video_path, "/r/b.mp4");
  EXPECT_NEAR(timecode_to_seconds(cut[1].timecode), 10.6, 1e-9);
  EXPECT_NEAR(timecode_to_seconds(cut[1].end_timecode), 16.6, 1e-9);
  EXPECT_TRUE(cut[1].continues_previous);
  EXPECT_TRUE(cut[1].upside_down);
  EXPECT_TRUE(cut[1].overlay_speed);
  EXPECT_EQ(cut[1].speech_windows, Json::array({Json::array({"0:07.6", "0:11.6"})}));
  // 7 s in all: too short to switch; no angle: nothing to switch to.
  EXPECT_EQ(cut[2].timecode, "1:00");
  EXPECT_EQ(cut[3].timecode, "2:00");
  // The angle's clip had not started by the middle of this one.
  EXPECT_EQ(cut[4].timecode, "0:05");
  EXPECT_EQ(cut[4].video_path, "/r/a.mp4");
  // Requests carry angles as records; ones without a path are left out.
  const auto angles = render_angles(Json::array({Json{{"video_path", "/r/b.mp4"}, {"offset", 2.5}, {"upside_down", true}},
                                                 Json{{"offset", 1}}, "x"}));
  ASSERT_EQ(angles.size(), 1u);
  EXPECT_DOUBLE_EQ(angles[0].offset, 2.5);
  EXPECT_TRUE(angles[0].upside_down);
}

}  // namespace
}  // namespace zelko
