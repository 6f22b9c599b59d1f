// The story without AI: strongest moments in shooting order, filler footage
// bridging clips, the preset's caps.
#include <gtest/gtest.h>

#include "core/timecode.hpp"
#include "story/local_story.hpp"

namespace zelko {
namespace {

Json moment(const std::string& start, const std::string& end, int level, const std::string& category) {
  return Json{{"timecode", start}, {"end_timecode", end}, {"excitement", level}, {"category", category},
              {"description", "what happened"}};
}

// The path gets a folder in front, while the beats are expected to name the clip by its file name
// alone.
Json result(const std::string& name, double duration, Json highlights, Json fillers = Json::array()) {
  return Json{{"video_path", "/ride/" + name},
              {"video_info", {{"duration", duration}}},
              {"highlights", std::move(highlights)},
              {"speech", Json::array()},
              {"filler_ranges", std::move(fillers)}};
}

// One line for each beat, "clip type start-end", so that a whole story compares as a list of
// strings.
std::vector<std::string> shape(const Json& story) {
  std::vector<std::string> out;
  for (const auto& b : story["beats"]) {
    out.push_back(b["clip"].get<std::string>() + " " + b["beat"].get<std::string>() + " " +
                  b["timecode"].get<std::string>() + "-" + b["end_timecode"].get<std::string>());
  }
  return out;
}

TEST(LocalStory, StrongMomentsInShootingOrderWithBridgesBetweenClips) {
  // In A the level 7 and level 5 moments are used and the level 3 one is left out. The bridge into
  // B passes over the 2 s filler and takes the first 6 s of the 25 s one, 0:05-0:11. C has nothing
  // above level 2 and gets neither a beat nor a bridge.
  const Json results = Json::array({
      result("A.MP4", 120,
             Json::array({moment("0:10", "0:20", 7, "reaction"), moment("1:00", "1:10", 3, "activity"),
                          moment("1:30", "1:40", 5, "speed")})),
      result("B.MP4", 90, Json::array({moment("0:40", "0:50", 8, "technical")}),
             Json::array({Json{{"start", "0:00"}, {"end", "0:02"}, {"duration", 2}},
                          Json{{"start", "0:05"}, {"end", "0:30"}, {"duration", 25}}})),
      result("C.MP4", 60, Json::array({moment("0:05", "0:12", 2, "other")})),
  });
  const Json story = generate_local_story(results, "standard");
  // The categories turn into beat types: reaction becomes character, speed becomes dramatic,
  // technical stays.
  EXPECT_EQ(shape(story), (std::vector<std::string>{"A.MP4 character 0:10-0:20", "A.MP4 dramatic 1:30-1:40",
                                                    "B.MP4 transition 0:05-0:11", "B.MP4 technical 0:40-0:50"}));
  for (size_t i = 0; i < story["beats"].size(); ++i) EXPECT_EQ(story["beats"][i]["order"], i + 1);
  // The bridge counts as a beat: three moments and one transition.
  EXPECT_NE(story["summary"].get<std::string>().find("4 beats from 2 clips"), std::string::npos);
}

TEST(LocalStory, TheCapKeepsTheStrongestAndAQuietRideStillGetsItsBestFootage) {
  Json many = Json::array();
  for (int i = 0; i < 30; ++i) {
    // Levels run 4, 5, 6, 7, 8 and start over, six moments of each. Thirty moments of 8 s make 240
    // s, more than the short preset takes in beats or in seconds.
    many.push_back(moment(seconds_to_timecode(i * 20), seconds_to_timecode(i * 20 + 8), 4 + (i % 5), "technical"));
  }
  const Json results = Json::array({result("A.MP4", 700, many)});
  const Json story = generate_local_story(results, "short");
  EXPECT_LE(story["beats"].size(), 14u);
  EXPECT_GE(story["beats"].size(), 1u);

  // No moment here is above level 3, which was too weak beside stronger ones in the first test.
  // The story now takes them all the same, but 0:10-0:16 lies inside the stronger 0:05-0:20 and is
  // left out.
  const Json quiet = Json::array({result("A.MP4", 60, Json::array({moment("0:05", "0:20", 3, "activity"),
                                                                   moment("0:10", "0:16", 2, "speed"),
                                                                   moment("0:40", "0:48", 2, "speed")}))});
  EXPECT_EQ(shape(generate_local_story(quiet, "standard")),
            (std::vector<std::string>{"A.MP4 activity 0:05-0:20", "A.MP4 dramatic 0:40-0:48"}));
  // A clip without moments and a session without clips both give an empty list of beats, not an
  // error.
  const Json none = generate_local_story(Json::array({result("A.MP4", 60, Json::array())}), "standard");
  EXPECT_TRUE(none["beats"].empty());
  EXPECT_EQ(none["summary"], "The session has no moments for a story.");
  EXPECT_TRUE(generate_local_story(Json::array(), "standard")["beats"].empty());
}

// The summary names where the ride went: the scenes the cameras named for
// the clips the story shows, in shooting order. Sessions kept before the
// cameras' scenes were (no `scenes`) read as before.
TEST(LocalStory, TheSummaryNamesTheScenesOfTheStorysClips) {
  // Takes the record by value, so a and b stay without scenes for the cases that use them plain.
  const auto with_scenes = [](Json r, Json scenes) {
    r["scenes"] = std::move(scenes);
    return r;
  };
  const Json a = result("A.MP4", 60, Json::array({moment("0:10", "0:20", 7, "technical")}));
  const Json b = result("B.MP4", 60, Json::array({moment("0:30", "0:40", 6, "speed")}));
  const Json quiet = result("C.MP4", 60, Json::array());  // no moment, so not in the story
  const struct {
    const char* name;
    Json results;
    const char* opening;
  } cases[] = {
      {"an older session", Json::array({a, b}), "The ride in 2 beats from 2 clips,"},
      {"snow, then forest and water",
       Json::array({with_scenes(a, Json::array({"snow"})), with_scenes(b, {"vegetation", "water", "snow"}), with_scenes(quiet, Json::array({"urban"}))}),
       "The ride through snow and greenery and by water in 2 beats from 2 clips,"},
      {"a camera that named none", Json::array({with_scenes(a, Json::array()), b}), "The ride in 2 beats from 2 clips,"},
      {"odd values are no scene", Json::array({with_scenes(a, Json::array({"lava", 3})), with_scenes(b, "snow")}),
       "The ride in 2 beats from 2 clips,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string summary = generate_local_story(c.results, "standard")["summary"];
    // rfind from position 0 matches at the very start or not at all, so this tests how the summary
    // opens and leaves the rest of it free.
    EXPECT_EQ(summary.rfind(c.opening, 0), 0u) << summary;
  }
}

}  // namespace
}  // namespace zelko
