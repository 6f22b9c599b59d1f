// Reel templates and their moment selection, from the session data alone.
#include <gtest/gtest.h>

#include "core/timecode.hpp"
#include "media/clip_order.hpp"
#include "render/reels.hpp"
#include "plan/export_plan.hpp"

namespace zelko {
namespace {

Json hl(const std::string& start, const std::string& end, Json level, Json category = nullptr) {
  Json h{{"timecode", start}, {"end_timecode", end}, {"zelko_level", level}};
  // Without a category the key is absent rather than null, as in a highlight that was given none.
  if (!category.is_null()) h["category"] = category;
  return h;
}

Json session_of(std::vector<std::pair<std::string, Json>> clips, Json story = nullptr) {
  Json results = Json::array();
  // Clips keep the order they are passed in, which the cases about equal scores depend on.
  for (auto& [path, highlights] : clips) results.push_back(Json{{"video_path", path}, {"highlights", highlights}});
  Json doc{{"results", results}};
  if (!story.is_null()) doc["story"] = story;
  return doc;
}

std::vector<std::string> spans(const std::vector<ReelMoment>& moments) {
  std::vector<std::string> out;
  for (const auto& m : moments) out.push_back(m.video_path + " " + m.timecode + "-" + m.end_timecode);
  return out;
}

TEST(Reels, TemplatesInTableOrder) {
  EXPECT_EQ(available_templates(), parse_json(R"([{"id": "zelko", "title": "ZELKO REEL", "duration": 28.0, "pace": "fast"},
                                                 {"id": "recap", "title": "ADVENTURE RECAP", "duration": 55.0, "pace": "medium"}])"));
  // An id that is not in the table throws, even with an empty session, instead of falling back to
  // a template.
  EXPECT_THROW(build_reel_moments(Json::object(), "4x4"), std::invalid_argument);
}

TEST(Reels, GnarliestTable) {
  struct Case {
    const char* name;
    Json session;
    std::vector<std::string> expected;
  };
  // Picks go from the highest score down until one would pass the 28 s. In the first case 12 + 10
  // = 22, and the 8 s moment would make 30. With equal scores, /c/z.mp4 and the first listed
  // moment of /c/a.mp4 fill 20 s and the third would make 30; the output is then sorted by clip
  // and start. The moment from 75 to 80 has the highest level, 11, but no length, so it is left
  // out.
  const Case cases[] = {
      {"crash bonus, budget ends the walk",
       session_of({{"/c/b.mp4", Json::array({hl("0:00", "0:12", 10, "scenery"), hl("1:00", "1:10", 9, "Crash"),
                                             hl("2:00", "2:08", 8, "speed")})}}),
       {"/c/b.mp4 0:00-0:12", "/c/b.mp4 1:00-1:10"}},
      {"the first pick is always taken", session_of({{"/c/a.mp4", Json::array({hl("0:00", "0:40", 5)})}}),
       {"/c/a.mp4 0:00-0:40"}},
      {"equal scores keep session order; output by clip then start",
       session_of({{"/c/z.mp4", Json::array({hl("0:30", "0:40", 6)})}, {"/c/a.mp4", Json::array({hl("0:10", "0:20", 6), hl("0:00", "0:10", 6)})}}),
       {"/c/a.mp4 0:10-0:20", "/c/z.mp4 0:30-0:40"}},
      {"excitement when no level; no-colon timecodes have no length",
       session_of({{"/c/a.mp4", Json::array({Json{{"timecode", "0:00"}, {"end_timecode", "0:05"}, {"excitement", 3}},
                                             hl("75", "80", 11)})}}),
       {"/c/a.mp4 0:00-0:05"}},
      {"clips without a path or lists are skipped", Json{{"results", Json::array({Json{{"highlights", Json::array({hl("0:00", "0:05", 9)})}},
                                                                                  Json{{"video_path", "/c/x.mp4"}, {"highlights", nullptr}}})}},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans(select_gnarliest(c.session, 28)), c.expected) << c.name;
}

TEST(Reels, RepresentativeTable) {
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(hl("0:" + std::to_string(10 + i * 2), "0:" + std::to_string(15 + i * 2), 5));
  const auto recap = select_representative(session_of({{"/c/a.mp4", twenty}}), 55);
  ASSERT_EQ(recap.size(), 11u);  // 55 / 5 moments, step 20 / 11 = 1
  EXPECT_EQ(recap.front().timecode, "0:10");
  // Eleven moments at step 1 are the first eleven of the twenty: index 10 starts at 10 + 10 * 2 =
  // 30 s.
  EXPECT_EQ(recap.back().timecode, "0:30");

  Json shorts = Json::array();
  for (int i = 0; i < 30; ++i) shorts.push_back(hl("0:" + std::to_string(10 + i), "0:" + std::to_string(11 + i), 5));
  // The moments last 1 s, but a moment is counted as at least 3 s, so 55 / 3 gives 18 and not all
  // 30.
  EXPECT_EQ(select_representative(session_of({{"/c/a.mp4", shorts}}), 55).size(), 18u);  // 55 / 3.0

  // Beats name a clip by its file name without the folder, and the other spellings filename and
  // start_timecode work too. The first two usable beats take 20 + 30 = 50 s. The next would make
  // 60 and ends the walk: the 1 s beat after it would fit but is not taken.
  const Json story{{"beats", Json::array({Json{{"clip", "b.mp4"}, {"timecode", "0:05"}, {"end_timecode", "0:25"}},
                                           Json{{"clip", "gone.mp4"}, {"timecode", "0:00"}, {"end_timecode", "0:10"}},
                                           Json{{"filename", "a.mp4"}, {"start_timecode", "1:00"}, {"end_timecode", "1:30"}},
                                           Json{{"clip", "a.mp4"}, {"timecode", "2:00"}, {"end_timecode", "2:10"}},
                                           Json{{"clip", "b.mp4"}, {"timecode", "3:00"}, {"end_timecode", "3:01"}}})}};
  const auto beats = select_representative(session_of({{"/c/a.mp4", twenty}, {"/c/b.mp4", Json::array()}}, story), 55);
  // Story order; the unknown clip skipped; the 2:00 beat would pass 55 s.
  EXPECT_EQ(spans(beats), (std::vector<std::string>{"/c/b.mp4 0:05-0:25", "/c/a.mp4 1:00-1:30"}));
  EXPECT_TRUE(select_representative(Json::object(), 55).empty());

  // A beat takes the rider's crop of the highlight it shows most of.
  Json cropped = Json::array({hl("1:00", "1:04", 6), hl("1:05", "1:25", 8)});
  cropped[0]["crop"] = Json{{"mode", "fixed"}, {"x", 0.2}};
  cropped[1]["crop"] = Json{{"mode", "offset"}, {"x", -0.1}};
  const auto with_crops = select_representative(session_of({{"/c/a.mp4", cropped}, {"/c/b.mp4", Json::array()}}, story), 55);
  ASSERT_EQ(with_crops.size(), 2u);
  EXPECT_FALSE(with_crops[0].crop);  // nothing chosen on b
  ASSERT_TRUE(with_crops[1].crop);
  EXPECT_EQ(with_crops[1].crop->mode, "offset");
  EXPECT_DOUBLE_EQ(with_crops[1].crop->x, -0.1);
}

// What a reel's render is made of, for every template in every aspect,
// without encoding: the file's name, the canvas a 16:9 ride gets, the
// moments cut exactly, and the length within the template's budget.
TEST(Reels, EveryTemplateInEveryAspectPlansItsRender) {
  Json crash = Json::array({hl("0:01", "0:04", 9, "crash"), hl("0:06", "0:08", 5)});
  Json seven = Json::array({hl("0:02", "0:05", 7)});
  const Json story{{"beats", Json::array({Json{{"clip", "a.mp4"}, {"timecode", "0:00"}, {"end_timecode", "0:03"}},
                                           Json{{"clip", "b.mp4"}, {"timecode", "0:04"}, {"end_timecode", "0:07"}}})}};
  const Json session = session_of({{"/c/a.mp4", crash}, {"/c/b.mp4", seven}}, story);
  struct Case {
    const char* template_id;
    const char* aspect;
    const char* file;
    const char* slug;
    Size canvas;
    std::vector<std::string> cuts;
  };
  // The three moments add up to 8 s, so all fit and the order shown is by clip and start, not by
  // level (9, 5, 7). The recap takes its cuts from the story beats instead of the highlights.
  const std::vector<std::string> gnarliest{"/c/a.mp4 0:01-0:04", "/c/a.mp4 0:06-0:08",
                                           "/c/b.mp4 0:02-0:05"};
  const std::vector<std::string> storyline{"/c/a.mp4 0:00-0:03", "/c/b.mp4 0:04-0:07"};
  const Case cases[] = {
      {"zelko", "9:16", "zelko_9x16.mp4", "9x16", {1080, 1920}, gnarliest},
      {"zelko", "16:9", "zelko_16x9.mp4", "16x9", {1920, 1080}, gnarliest},
      {"recap", "9:16", "recap_9x16.mp4", "9x16", {1080, 1920}, storyline},
      {"recap", "16:9", "recap_16x9.mp4", "16x9", {1920, 1080}, storyline},
  };
  for (const auto& c : cases) {
    const auto [moments, title] = build_reel_moments(session, c.template_id);
    const ExportPlan plan = plan_reel(moments);
    const ExportOptions r = reel_options(c.aspect);
    EXPECT_EQ(reel_file_name(c.template_id, c.aspect), c.file);
    EXPECT_EQ(reel_aspect_of_slug(c.slug), c.aspect) << c.file;
    // The source is smaller than the canvas, so the expected sizes also show that the output size
    // comes from the reel's options and not from the ride.
    EXPECT_EQ(render_canvas(Size{1280, 720}, r.resolution, r.aspect_ratio), c.canvas) << c.file;
    EXPECT_EQ(r.quality, "medium");
    EXPECT_TRUE(r.watermark);
    double seconds = 0;
    std::vector<std::string> cuts;
    for (const auto& m : plan.pieces) {
      // Padding or pre-roll would show footage outside the chosen cut and lengthen the reel beyond
      // the seconds summed here.
      EXPECT_EQ(m.padding, 0) << c.file;
      EXPECT_EQ(m.pre_roll, 0) << c.file;
      cuts.push_back(m.video_path + " " + m.timecode + "-" + m.end_timecode);
      seconds += timecode_to_seconds(m.end_timecode) - timecode_to_seconds(m.timecode);
    }
    EXPECT_EQ(cuts, c.cuts) << c.file;
    EXPECT_LE(seconds, find_reel_template(c.template_id)->duration) << c.file;
  }
  // 9x16 is the spelling used in file names. It has to be turned into 9:16 before it counts as an
  // aspect.
  for (const char* bad : {"4:3", "9x16", ""}) EXPECT_FALSE(is_reel_aspect(bad)) << bad;

  // A capped moment is cut at its cap.
  const ExportPlan capped = plan_reel({ReelMoment{"/c/a.mp4", "0:10", "0:40", 8.0}});
  // The moment runs for 30 s from 0:10, and its cap of 8 s puts the end at 0:18.
  EXPECT_EQ(capped.pieces.at(0).end_timecode, "0:18");
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

TEST(ShootingOrder, GoProChaptersStayTogether) {
  // Sorted as text these come apart: GX010234, GX010235, GX020234.
  const std::vector<ClipToOrder> names{{"/card/GX010235.MP4", ""}, {"/card/GX020234.MP4", ""}, {"/card/GX010234.MP4", ""},
                                       {"/card/GOPR0101.MP4", ""}, {"/card/GP010101.MP4", ""}, {"/card/phone.mp4", ""}};
  // In these names the last four digits number the recording and the two before them the chapter:
  // GX020234 is chapter 2 of recording 0234 and comes before GX010235. GOPR0101 opens recording
  // 0101 and GP010101 continues it. A name without the pattern comes after them here.
  EXPECT_EQ(in_shooting_order(names),
            (std::vector<std::string>{"/card/GOPR0101.MP4", "/card/GP010101.MP4", "/card/GX010234.MP4",
                                      "/card/GX020234.MP4", "/card/GX010235.MP4", "/card/phone.mp4"}));
  // The camera's recording time wins where both clips carry one.
  const std::vector<ClipToOrder> timed{{"/a/GX010234.MP4", "2024-05-01T10:30:00Z"}, {"/b/zz.mp4", "2024-05-01T09:00:00Z"}};
  // By name the GoPro clip would come first, as in the list above; the recording time of 09:00
  // against 10:30 turns the order round.
  EXPECT_EQ(in_shooting_order(timed), (std::vector<std::string>{"/b/zz.mp4", "/a/GX010234.MP4"}));
}

TEST(ShootingOrder, TheRecapSpreadFollowsTheChapters) {
  const Json session = session_of({{"/card/GX010235.MP4", Json::array({hl("0:01", "0:04", 5)})},
                                   {"/card/GX020234.MP4", Json::array({hl("0:01", "0:04", 5)})},
                                   {"/card/GX010234.MP4", Json::array({hl("0:01", "0:04", 5)})}});
  // The three 3 s moments fit easily into 55 s, so all are taken and only their order is tested.
  // The session lists the clips in a different order on purpose.
  const auto moments = select_representative(session, 55);
  ASSERT_EQ(moments.size(), 3u);
  EXPECT_EQ(moments[0].video_path, "/card/GX010234.MP4");
  EXPECT_EQ(moments[1].video_path, "/card/GX020234.MP4");
  EXPECT_EQ(moments[2].video_path, "/card/GX010235.MP4");
  const auto gnarly = select_gnarliest(session, 28);
  ASSERT_EQ(gnarly.size(), 3u);
  // The middle place tells the two sortings apart: sorted as text, GX010235 would stand here.
  EXPECT_EQ(gnarly[1].video_path, "/card/GX020234.MP4");
}

}  // namespace
}  // namespace zelko
