/*
 * Pins down the rules applied to lists of timed moments: speech ends are lengthened and segments
 * merged, long reactions demoted, triggers boosted, uncovered stretches reported, chunk times
 * shifted and deduplicated, and scenes joined. Inputs are small JSON arrays, written out or built
 * with h(), whose values sit on or near the thresholds, so a changed constant shows up as a failed
 * case. The speech duration and demotion rules edit their argument in place; the other rules
 * return a new list, so a test inspects either the argument or the result.
 */
#include "analysis/postprocess.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

Json h(const char* start, const char* end, int level) {
  return Json{{"timecode", start}, {"end_timecode", end}, {"excitement", level}};
}

// Reduces a list to its start times, enough to tell which moments survived and in what order.
std::vector<std::string> starts(const Json& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m["timecode"].get<std::string>());
  return out;
}

TEST(SpeechRules, MinimumBufferAndMergeTurnTwoSegmentsIntoOne) {
  Json speech = parse_json(R"([
      {"timecode": "0:10", "end_timecode": "0:14", "speaker": "rider", "kind": "dialogue", "description": "short"},
      {"timecode": "0:24", "end_timecode": "0:30", "speaker": "group", "kind": "chatter", "description": "a longer one", "notable": true}])");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A segment is first stretched to at least 5 s, then 8 s are added: 0:10 to 0:14 becomes 0:15,
  // then 0:23. The second already lasts 6 s, so it only gains the 8 s and ends at 0:38.
  enforce_speech_min_duration(speech);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[INFO] Speech duration enforcement: 2/2 moments extended"),
            std::string::npos);
  EXPECT_EQ(speech[0]["end_timecode"], "0:23");
  EXPECT_EQ(speech[1]["end_timecode"], "0:38");
  // The stretched segments are still 1 s apart (0:23 and 0:24), yet they merge. The first supplies
  // the start, speaker and kind; the later end, the longer description and the notable flag come
  // from the second.
  const Json merged = merge_overlapping_speech(speech);
  EXPECT_EQ(merged, parse_json(R"([{"timecode": "0:10", "end_timecode": "0:38", "speaker": "rider",
      "kind": "dialogue", "description": "a longer one", "notable": true}])"));
  EXPECT_EQ(speech.size(), 2u);  // the input is not touched by the merge
}

TEST(SpeechRules, EndsAreRewrittenPastTheClipAndAcrossTheHour) {
  Json speech = parse_json(R"([{"timecode": "59:58", "end_timecode": "59:59"}, {"timecode": "00:05"}])");
  ::testing::internal::CaptureStdout();
  enforce_speech_min_duration(speech);
  ::testing::internal::GetCapturedStdout();
  // 59:58 plus 5 s is 1:00:03, and 8 s more gives 1:00:11, so the hour field appears only once it
  // is needed.
  EXPECT_EQ(speech[0]["end_timecode"], "1:00:11");
  EXPECT_EQ(speech[1]["end_timecode"], "0:18");  // a missing end is the start: 5 s minimum, plus 8
}

TEST(SpeechRules, DemotesReactionsLongerThanEightSeconds) {
  testing::TempDir dir;
  init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  // The lengths are 9 s, 8 s and 19 s. Exactly 8 s is still allowed, and the long chatter stays as
  // it is because the cap concerns reactions alone.
  Json speech = parse_json(R"([{"timecode": "0:05", "end_timecode": "0:14", "kind": "reaction"},
                               {"timecode": "0:20", "end_timecode": "0:28", "kind": "reaction"},
                               {"timecode": "0:40", "end_timecode": "0:59", "kind": "chatter"}])");
  demote_overlong_reactions(speech);
  EXPECT_EQ(speech[0]["kind"], "dialogue");
  EXPECT_EQ(speech[0]["original_kind"], "reaction");
  EXPECT_EQ(speech[1]["kind"], "reaction");
  EXPECT_FALSE(speech[1].contains("original_kind"));
  EXPECT_EQ(speech[2]["kind"], "chatter");
  EXPECT_NE(read_file(dir / "zelko.log").find("[INFO] Demoted 1 over-long reaction(s) to dialogue (cap=8s)"),
            std::string::npos);
}

TEST(CascadeBoost, RaisesTheMomentBeforeABurstOfStrongReactions) {
  const struct {
    const char* name;
    Json input;
    // Levels and flags are listed in the order of the output, which is sorted by start time, not
    // in the order of the input.
    std::vector<long long> levels;
    std::vector<bool> boosted;
  } cases[] = {
      {"boost to 10", Json::array({h("1:00", "1:10", 5), h("1:20", "1:25", 8), h("1:30", "1:35", 9), h("1:40", "1:45", 8)}),
       {10, 8, 9, 8}, {true, false, false, false}},
      {"a 7 prevents it", Json::array({h("1:00", "1:10", 5), h("1:20", "1:25", 8), h("1:30", "1:35", 9), h("1:40", "1:45", 7)}),
       {5, 8, 9, 7}, {false, false, false, false}},
      {"the walk stops 35 s after the end", Json::array({h("0:00", "0:05", 5), h("0:40", "0:45", 8), h("0:41", "0:46", 9), h("0:42", "0:47", 9)}),
       {5, 8, 9, 9}, {false, false, false, false}},
      {"never above 10", Json::array({h("0:00", "0:10", 3), h("0:05", "0:06", 11), h("0:12", "0:13", 8), h("0:20", "0:21", 8)}),
       {10, 11, 8, 8}, {true, false, false, false}},
      {"sorted first", Json::array({h("1:40", "1:45", 8), h("1:00", "1:10", 5), h("1:30", "1:35", 9), h("1:20", "1:25", 8)}),
       {10, 8, 9, 8}, {true, false, false, false}},
  };
  // In the first case the trigger ends at 1:10 and the reactions of 8, 9 and 8 start by 1:40,
  // inside the 35 s that run to 1:45, so 5 becomes 10. In the 35 s case the trigger ends at 0:05
  // and the reach is 0:40, which leaves 0:41 and 0:42 outside.
  for (const auto& c : cases) {
    const Json out = boost_cascade_triggers(c.input);
    // Must be an ASSERT: the loop below indexes the expected vectors by the output's size.
    ASSERT_EQ(out.size(), c.levels.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i]["excitement"], c.levels[i]) << c.name << " #" << i;
      // Only the presence of the key is compared, so an unboosted moment must not carry it even as
      // false.
      EXPECT_EQ(out[i].contains("_boosted"), c.boosted[i]) << c.name << " #" << i;
    }
  }
  // A list of two comes back before any sorting, so callers can't rely on the result being in time
  // order.
  const Json two = Json::array({h("1:00", "1:10", 5), h("0:10", "0:20", 9)});
  EXPECT_EQ(boost_cascade_triggers(two), two);  // unchanged and unsorted
}

// Highlights and speech are widened by 2 s on both sides, dead zones are not, and a gap counts
// from 3 s up. A highlight from 0:05 to 0:10 in a 20 s clip covers 0:03 to 0:12, leaving 3 s
// before it and 8 s after.
TEST(FillerRanges, CoverWhatNothingElseCovers) {
  const struct {
    double duration;
    const char* highlights;
    const char* speech;
    const char* dead_zones;
    const char* fillers;
  } cases[] = {
      {20, R"([{"timecode": "0:05", "end_timecode": "0:10"}])", "[]", "[]",
       R"([{"start": "0:00", "end": "0:03", "duration": 3.0}, {"start": "0:12", "end": "0:20", "duration": 8.0}])"},
      {2.5, "[]", "[]", "[]", "[]"},
      {100, "[]", "[]", "[]", R"([{"start": "0:00", "end": "1:40", "duration": 100.0}])"},
      {60, R"([{"timecode": "0:10", "end_timecode": "0:20"}])", R"([{"timecode": "0:21", "end_timecode": "0:30"}])",
       R"([{"start": "0:45", "end": "0:50", "reason": "lens cap"}])",
       R"([{"start": "0:00", "end": "0:08", "duration": 8.0}, {"start": "0:32", "end": "0:45", "duration": 13.0},
           {"start": "0:50", "end": "1:00", "duration": 10.0}])"},
      {30.7, R"([{"timecode": "0:01", "end_timecode": "0:25.5"}])", "[]", "[]",
       R"([{"start": "0:28", "end": "0:31", "duration": 3.2}])"},
      {30.4, R"([{"timecode": "0:01", "end_timecode": "0:25.5"}])", "[]", "[]", "[]"},
      {31.7, R"([{"timecode": "0:01", "end_timecode": "0:25.5"}])", "[]", "[]",
       R"([{"start": "0:28", "end": "0:32", "duration": 4.2}])"},
  };
  // The fractional cases show that durations come from the exact times and only the labels are
  // rounded. With an end at 25.5 the cover runs to 27.5: a 30.7 s clip leaves 3.2 s, labelled 0:28
  // to 0:31, while a 30.4 s clip leaves 2.9 s and yields nothing.
  for (const auto& c : cases) {
    const Json out = compute_filler_ranges(c.duration, parse_json(c.highlights), parse_json(c.speech),
                                           parse_json(c.dead_zones));
    EXPECT_EQ(out, parse_json(c.fillers)) << c.duration << " " << c.highlights;
  }
}

TEST(ChunkRules, OffsetsAndDeduplicates) {
  // The shift is 900 s, so 50:00 turns into 1:05:00. An empty end stays empty, a missing one is
  // not added, and unrelated keys such as x pass through.
  const Json shifted = offset_timecodes(parse_json(R"([{"timecode": "14:50", "end_timecode": "15:00", "x": 1},
                                                       {"timecode": "50:00", "end_timecode": ""},
                                                       {"timecode": "1:00"}])"), 900);
  EXPECT_EQ(shifted, parse_json(R"([{"timecode": "29:50", "end_timecode": "30:00", "x": 1},
                                    {"timecode": "1:05:00", "end_timecode": ""}, {"timecode": "16:00"}])"));

  // Distance is measured from start to start and the window is inclusive: 10 s apart with a window
  // of 10 is a duplicate, 11 s is not. The higher excitement wins, and on a tie, or with no
  // excitement at all, the earlier start does, even if it was listed later.
  const struct {
    Json input;
    double window;
    std::vector<std::string> kept;
  } cases[] = {
      {Json::array({h("0:00", "0:05", 5), h("0:25", "0:30", 7), h("0:50", "0:55", 6)}), 30, {"0:25"}},
      {parse_json(R"([{"timecode": "0:20"}, {"timecode": "0:00"}])"), 30, {"0:00"}},
      {Json::array({h("0:00", "0:05", 5), h("0:11", "0:15", 5)}), 10, {"0:00", "0:11"}},
      {Json::array({h("0:10", "0:15", 6), h("0:00", "0:05", 6)}), 10, {"0:00"}},
      {Json::array(), 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(starts(deduplicate_moments(c.input, c.window)), c.kept) << c.input.dump();
}

TEST(SceneMerge, JoinsNearbyHighlightsAroundTheBest) {
  // The first three lie 35 s and 30 s apart and form one scene around the 9 at 1:40 to 1:50. Its
  // range runs from 15 s before that highlight to 5 s after it, so it does not span the weaker
  // members. A lone highlight keeps its own times as written, which is why 75:40 is not turned
  // into hours.
  const Json scenes = merge_scenes(Json::array({h("1:00", "1:05", 4), h("1:40", "1:50", 9), h("2:20", "2:30", 6),
                                                h("10:00", "10:10", 3), h("75:40", "76:00", 5)}));
  EXPECT_EQ(scenes, parse_json(R"([
      {"timecode": "1:25", "end_timecode": "1:55", "excitement": 9, "_scene_count": 3},
      {"timecode": "10:00", "end_timecode": "10:10", "excitement": 3, "_scene_count": 1},
      {"timecode": "75:40", "end_timecode": "76:00", "excitement": 5, "_scene_count": 1}])"));
  EXPECT_TRUE(merge_scenes(Json::array()).empty());
}

}  // namespace
}  // namespace zelko
