// The story's pieces in a finished video, by the table of cases the
// interface's suite reads too: one rule for zelko-ride and the export panel.
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "story/story_segments.hpp"

namespace zelko {
namespace {

// Angles, crop and shows are written only when set, so the cases in the table must leave out these
// keys rather than give them empty.
Json as_json(const StorySegment& s) {
  Json j{{"video_path", s.video_path}, {"timecode", s.timecode},         {"end_timecode", s.end_timecode},
         {"padding", s.padding},       {"pre_roll", s.pre_roll},         {"upside_down", s.upside_down},
         {"speech_windows", s.speech_windows}};
  if (!s.angles.empty()) j["angles"] = s.angles;
  if (s.crop) j["crop"] = crop_choice_json(*s.crop);
  if (!s.shows.empty()) j["shows"] = s.shows;
  return j;
}

TEST(StorySegments, TheSharedCases) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/story_segments.json"));
  // Without this an empty table would pass, as the loop would check nothing.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    Json got = Json::array();
    for (const auto& s : story_segments(Json{{"beats", c["beats"]}}, c["results"])) got.push_back(as_json(s));
    EXPECT_EQ(got, c["segments"]) << c["name"].get<std::string>();
  }
}

TEST(StorySegments, LeadInsByScoreAndType) {
  // The steps are not rounded up: 8.5 earns 9 seconds, not the 12 of a 9. With 9 and 3 given, the
  // 9 counts, and a score written as text earns nothing.
  const std::pair<Json, double> scores[] = {{Json{{"zelko_level", 10}}, 15}, {Json{{"excitement", 9}, {"zelko_level", 3}}, 12},
                                            {Json{{"zelko_level", 8.5}}, 9},  {Json{{"excitement", 7}}, 6},
                                            {Json{{"zelko_level", 6}}, 4},    {Json{{"zelko_level", 5}}, 0},
                                            {Json{{"zelko_level", "10"}}, 0}, {Json::object(), 0}};
  for (const auto& [moment, lead] : scores) EXPECT_EQ(score_lead_in(moment), lead) << moment;
  // Upper and lower case are alike, and an unknown or empty type has no lead-in.
  const std::pair<const char*, double> types[] = {{"crash", 12}, {"CLOSE_CALL", 12}, {"payoff", 8}, {"technical", 5}, {"setup", 0}, {"", 0}};
  for (const auto& [type, lead] : types) EXPECT_EQ(type_lead_in(type), lead) << type;
  // Missing beats, beats that are not a list and null results must give no segments instead of
  // throwing.
  EXPECT_TRUE(story_segments(Json::object(), Json::array()).empty());
  EXPECT_TRUE(story_segments(Json{{"beats", "none"}}, nullptr).empty());
}

}  // namespace
}  // namespace zelko
