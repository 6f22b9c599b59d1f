// A moment with another camera's view: cut to it halfway, the same ride
// seconds going on; shown from the view whose picture stands as the output
// does, unless the rider chose its camera.
#include <map>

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

// Portrait phones p and q, landscape cameras g and h, a square s, and u
// that cannot be probed.
const std::map<std::string, Size> kShown{{"/r/p.mp4", {1080, 1920}}, {"/r/q.mp4", {720, 1280}},
                                         {"/r/g.mp4", {1920, 1080}}, {"/r/h.mp4", {2704, 1520}},
                                         {"/r/s.mp4", {1080, 1080}}};

std::optional<Size> shown(const std::string& path) {
  const auto it = kShown.find(path);
  return it == kShown.end() ? std::nullopt : std::optional<Size>(it->second);
}

RenderMoment filmed(const std::string& lead, std::vector<RenderAngle> angles, bool chosen = false) {
  RenderMoment m = moment("0:20", "0:24", std::move(angles));
  m.video_path = lead;
  m.angle_chosen = chosen;
  return m;
}

std::string views(const RenderMoment& m) {
  std::string out = m.video_path.substr(3, 1);
  for (const auto& a : m.angles) out += "," + a.video_path.substr(3, 1);
  return out;
}

TEST(FittingViews, AMomentIsShownFromTheCameraWhosePictureStandsAsTheOutputDoes) {
  const RenderAngle g{"/r/g.mp4", 3, false};
  const RenderAngle h{"/r/h.mp4", -2, false};
  const RenderAngle p{"/r/p.mp4", 1.5, true};
  const RenderAngle q{"/r/q.mp4", 4, false};
  const RenderAngle s{"/r/s.mp4", 1, false};
  const RenderAngle u{"/r/u.mp4", 1, false};
  const RenderMoment alone_p = filmed("/r/p.mp4", {});
  const RenderMoment alone_g = filmed("/r/g.mp4", {});
  struct Case {
    const char* what;
    std::string aspect;
    std::vector<RenderMoment> moments;
    std::vector<std::string> views;  // lead first, per moment
    size_t moved;
  };
  const Case cases[] = {
      {"landscape output: the camera's view wins over the phone's", "16:9", {filmed("/r/p.mp4", {g})}, {"g,p"}, 1},
      {"vertical output: the phone's wins", "9:16", {filmed("/r/g.mp4", {p})}, {"p,g"}, 1},
      {"a lead that fits stays; fitting angles go first", "16:9", {filmed("/r/g.mp4", {p, h})}, {"g,h,p"}, 0},
      {"the first fitting angle leads; the other fitting one comes next", "16:9", {filmed("/r/q.mp4", {p, h, g})}, {"h,g,q,p"}, 1},
      {"the rider's choice stays whatever the output", "16:9", {filmed("/r/p.mp4", {g}, true)}, {"p,g"}, 0},
      {"the rider's choice stays in a vertical one too", "9:16", {filmed("/r/g.mp4", {p, q}, true)}, {"g,p,q"}, 0},
      {"nothing fits: as it was", "9:16", {filmed("/r/g.mp4", {h, s})}, {"g,h,s"}, 0},
      {"a view that cannot be probed never leads", "16:9", {filmed("/r/p.mp4", {u})}, {"p,u"}, 0},
      {"a square lead gives way", "16:9", {filmed("/r/s.mp4", {g})}, {"g,s"}, 1},
      {"as filmed, of phone footage: stands as a portrait", "source",
       {alone_p, filmed("/r/g.mp4", {p}), alone_p}, {"p", "p,g", "p"}, 1},
      {"as filmed, of camera footage: stands as a landscape", "source",
       {alone_g, filmed("/r/p.mp4", {g})}, {"g", "g,p"}, 1},
      {"as filmed, a rider's choice counts as settled", "source",
       {filmed("/r/p.mp4", {g}, true), filmed("/r/g.mp4", {q})}, {"p,g", "q,g"}, 1},
      {"as filmed, nothing settled: a landscape", "source", {filmed("/r/p.mp4", {g}), filmed("/r/q.mp4", {h})},
       {"g,p", "h,q"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RenderMoment> moments = c.moments;
    EXPECT_EQ(show_fitting_views(moments, c.aspect, shown), c.moved);
    std::vector<std::string> got;
    for (const auto& m : moments) got.push_back(views(m));
    EXPECT_EQ(got, c.views);
  }
}

TEST(FittingViews, TheMomentMovesOntoTheClipThatShowsIt) {
  RenderMoment m = filmed("/r/p.mp4", {RenderAngle{"/r/q.mp4", 2, false}, RenderAngle{"/r/g.mp4", -13.4, true}});
  m.upside_down = false;
  m.peak = 22.5;
  m.crop = CropChoice{"fixed", 0.3};
  std::vector<RenderMoment> moments{m};
  ASSERT_EQ(show_fitting_views(moments, "16:9", shown), 1u);
  const RenderMoment& now = moments[0];
  EXPECT_EQ(now.video_path, "/r/g.mp4");
  EXPECT_TRUE(now.upside_down);
  EXPECT_NEAR(timecode_to_seconds(now.timecode), 6.6, 1e-9);
  EXPECT_NEAR(timecode_to_seconds(now.end_timecode), 10.6, 1e-9);
  EXPECT_DOUBLE_EQ(now.pre_roll, 2);
  EXPECT_DOUBLE_EQ(now.padding, 2);
  EXPECT_NEAR(*now.peak, 9.1, 1e-9);
  EXPECT_FALSE(now.crop);  // set on the phone's picture
  EXPECT_EQ(now.speech_windows, Json::array({Json::array({"0:07.6", "0:11.6"})}));
  // The former lead and the other phone, each offset from g's time.
  ASSERT_EQ(now.angles.size(), 2u);
  EXPECT_EQ(now.angles[0].video_path, "/r/p.mp4");
  EXPECT_NEAR(now.angles[0].offset, 13.4, 1e-9);
  EXPECT_FALSE(now.angles[0].upside_down);
  EXPECT_EQ(now.angles[1].video_path, "/r/q.mp4");
  EXPECT_NEAR(now.angles[1].offset, 15.4, 1e-9);
  // An angle whose clip starts after the moment has ended does not show it.
  std::vector<RenderMoment> late{filmed("/r/p.mp4", {RenderAngle{"/r/g.mp4", -30, false}})};
  EXPECT_EQ(show_fitting_views(late, "16:9", shown), 0u);
  EXPECT_EQ(late[0].video_path, "/r/p.mp4");
}

}  // namespace
}  // namespace zelko
