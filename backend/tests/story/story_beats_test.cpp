// The clean-up of the beats the AI service chose: order, minimum length,
// merging, speech extension, peak protection, trimming to the caps,
// numbering, and beats that name clips or ranges the session does not have.
#include <set>

#include <gtest/gtest.h>

#include "core/records.hpp"
#include "core/timecode.hpp"
#include "story/story_beats.hpp"
#include "story/story_generator.hpp"

namespace zelko {
namespace {

// The order of 0 is a placeholder: the clean-up numbers the beats from 1.
Json beat(const std::string& clip, const std::string& start, const std::string& end, const std::string& type = "activity",
          const std::string& reason = "r") {
  return Json{{"order", 0}, {"beat", type}, {"clip", clip}, {"timecode", start}, {"end_timecode", end}, {"reason", reason}};
}

Json highlight(const std::string& start, const std::string& end, int level, const std::string& category = "technical") {
  return Json{{"timecode", start}, {"end_timecode", end}, {"excitement", level}, {"category", category},
              {"description", "a big moment"}};
}

// "clip start-end" of every beat, in order, for compact expectations.
std::vector<std::string> ranges(const Json& beats) {
  std::vector<std::string> out;
  for (const auto& b : beats) {
    out.push_back(b["clip"].get<std::string>() + " " + b["timecode"].get<std::string>() + "-" +
                  b["end_timecode"].get<std::string>());
  }
  return out;
}

// A context with nothing but the shooting order: no speech, highlights or durations, so a test
// adds just the part it is about.
StoryBeatContext clips(std::vector<std::string> order) {
  StoryBeatContext c;
  c.clip_order = std::move(order);
  return c;
}

TEST(StoryBeats, ShapeRulesTable) {
  struct Case {
    const char* name;
    Json beats;
    StoryBeatContext context;
    std::vector<std::string> expected;
  };
  // The four speech contexts below are used with the same beat, 0:45-1:00, and the speech starts
  // at 0:58, inside it. What differs is the kind, the end and the notable flag, so a changed end
  // can come from those alone.
  StoryBeatContext reaction = clips({"A.MP4"});
  // The speech runs 10 s past the beat's end, but the extension is capped at 6 s: 1:00 becomes
  // 1:06, not 1:10.
  reaction.speech_by_clip["A.MP4"] = Json::array({Json{{"timecode", "0:58"}, {"end_timecode", "1:10"}, {"kind", "reaction"}}});
  StoryBeatContext dialogue = clips({"A.MP4"});
  dialogue.speech_by_clip["A.MP4"] = Json::array({Json{{"timecode", "0:58"}, {"end_timecode", "1:10"}, {"kind", "dialogue"}}});
  StoryBeatContext short_speech = clips({"A.MP4"});
  // Ends 2.5 s past the beat, within the cap, so the speech itself sets the new end, written as
  // the whole second 1:02.
  short_speech.speech_by_clip["A.MP4"] = Json::array({Json{{"timecode", "0:58"}, {"end_timecode", "1:02.5"}, {"kind", "to_camera"}}});
  StoryBeatContext not_notable = clips({"A.MP4"});
  not_notable.speech_by_clip["A.MP4"] = Json::array({Json{{"timecode", "0:58"}, {"end_timecode", "1:10"}, {"notable", false}}});

  // The merge looks at the gap from one end to the next start: 27.9 - 20 = 7.9 s merges, 28 - 20 =
  // 8 s does not, and an overlap, a gap of -2 s, does not either. The beat without an end keeps
  // its start as written, 0:10.7, and gets a whole second as its end, 0:16.
  const Case cases[] = {
      {"out of order comes back in shooting order",
       Json::array({beat("B.MP4", "0:10", "0:25"), beat("A.MP4", "0:30", "0:45"), beat("A.MP4", "0:05", "0:15")}),
       clips({"A.MP4", "B.MP4"}), {"A.MP4 0:05-0:15", "A.MP4 0:30-0:45", "B.MP4 0:10-0:25"}},
      {"no clip order keeps the order given",
       Json::array({beat("B.MP4", "0:10", "0:25"), beat("A.MP4", "0:30", "0:45")}), StoryBeatContext{},
       {"B.MP4 0:10-0:25", "A.MP4 0:30-0:45"}},
      {"a gap under 8 s merges", Json::array({beat("A.MP4", "0:10", "0:20"), beat("A.MP4", "0:27.9", "0:40")}),
       clips({"A.MP4"}), {"A.MP4 0:10-0:40"}},
      {"a gap of exactly 8 s stays apart", Json::array({beat("A.MP4", "0:10", "0:20"), beat("A.MP4", "0:28", "0:40")}),
       clips({"A.MP4"}), {"A.MP4 0:10-0:20", "A.MP4 0:28-0:40"}},
      {"overlapping beats of one clip do not merge",
       Json::array({beat("A.MP4", "0:10", "0:20"), beat("A.MP4", "0:18", "0:30")}), clips({"A.MP4"}),
       {"A.MP4 0:10-0:20", "A.MP4 0:18-0:30"}},
      {"near beats of two clips do not merge", Json::array({beat("A.MP4", "0:10", "0:20"), beat("B.MP4", "0:21", "0:40")}),
       clips({"A.MP4", "B.MP4"}), {"A.MP4 0:10-0:20", "B.MP4 0:21-0:40"}},
      {"a short beat is stretched to 6 s", Json::array({beat("A.MP4", "0:10", "0:13")}), clips({"A.MP4"}),
       {"A.MP4 0:10-0:16"}},
      {"a beat without an end is stretched too", Json::array({Json{{"clip", "A.MP4"}, {"timecode", "0:10.7"}}}),
       clips({"A.MP4"}), {"A.MP4 0:10.7-0:16"}},
      {"a reaction running past the end extends it by at most 6 s", Json::array({beat("A.MP4", "0:45", "1:00")}),
       reaction, {"A.MP4 0:45-1:06"}},
      {"dialogue never extends a beat", Json::array({beat("A.MP4", "0:45", "1:00")}), dialogue, {"A.MP4 0:45-1:00"}},
      {"speech ending sooner sets the end, rounded to even", Json::array({beat("A.MP4", "0:45", "1:00")}), short_speech,
       {"A.MP4 0:45-1:02"}},
      {"speech marked not notable never extends", Json::array({beat("A.MP4", "0:45", "1:00")}), not_notable,
       {"A.MP4 0:45-1:00"}},
  };
  for (const auto& c : cases) {
    const Json out = postprocess_story_beats(c.beats, c.context);
    EXPECT_EQ(ranges(out), c.expected) << c.name;
    // Numbers have to run from 1 without holes after beats were sorted or merged, whatever order
    // the input carried.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]["order"], i + 1) << c.name;
  }
}

TEST(StoryBeats, MergeTakesTheStrongerTypeAndJoinsReasons) {
  // Both gaps are 5 s, so the merge chains: the first two become 0:10-0:40, and the third is
  // measured from that new end.
  const Json out = postprocess_story_beats(
      Json::array({beat("A.MP4", "0:10", "0:20", "scenery", "the view"), beat("A.MP4", "0:25", "0:40", "dramatic", "the fall"),
                   beat("A.MP4", "0:45", "0:55", "activity", "riding on")}),
      clips({"A.MP4"}));
  // Stops the test here on failure, since the lines below read the first beat.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["timecode"], "0:10");
  EXPECT_EQ(out[0]["end_timecode"], "0:55");
  EXPECT_EQ(out[0]["beat"], "dramatic");  // activity ranks below dramatic
  EXPECT_EQ(out[0]["reason"], "the view + the fall + riding on");
  EXPECT_EQ(out[0]["order"], 1);
}

TEST(StoryBeats, PeaksAreCoveredOrBackfilled) {
  struct Case {
    const char* name;
    Json beats;
    std::vector<std::string> expected;
  };
  // The peak is 2:00-2:10 in C.MP4, and a beat covers it when it comes within 2 s of either end:
  // 1:58 and 2:12 are near enough, 1:57.5 is not. In that third case the added beat stays apart
  // although the gap of 2.5 s is under the 8 s of the merge rule, so an added peak is not joined
  // to its neighbour.
  const Case cases[] = {
      {"no beat near the peak: it is added in place",
       Json::array({beat("A.MP4", "0:10", "0:30"), beat("C.MP4", "0:10", "0:30"), beat("C.MP4", "3:00", "3:20")}),
       {"A.MP4 0:10-0:30", "C.MP4 0:10-0:30", "C.MP4 2:00-2:10", "C.MP4 3:00-3:20"}},
      {"a beat ending 2 s before the peak covers it",
       Json::array({beat("A.MP4", "0:10", "0:30"), beat("C.MP4", "1:40", "1:58")}),
       {"A.MP4 0:10-0:30", "C.MP4 1:40-1:58"}},
      {"a beat ending 2.5 s before the peak does not",
       Json::array({beat("C.MP4", "1:40", "1:57.5")}), {"C.MP4 1:40-1:57.5", "C.MP4 2:00-2:10"}},
      {"a beat starting 2 s after the peak covers it", Json::array({beat("C.MP4", "2:12", "2:30")}),
       {"C.MP4 2:12-2:30"}},
  };
  for (const auto& c : cases) {
    StoryBeatContext context = clips({"A.MP4", "B.MP4", "C.MP4"});
    // At level 9 the peak is protected; its category becomes the type of the beat that is added
    // for it.
    context.highlights_by_clip["C.MP4"] = Json::array({highlight("2:00", "2:10", 9, "crash")});
    const Json out = postprocess_story_beats(c.beats, context);
    EXPECT_EQ(ranges(out), c.expected) << c.name;
    for (const auto& b : out) {
      // The mark that keeps a beat from being trimmed is for the clean-up's own use and must not
      // reach the result.
      EXPECT_FALSE(b.contains("_peak_anchor")) << c.name;
      // True for the added beat alone, so the cases where a given beat covers the peak skip these
      // checks.
      if (b["timecode"] == "2:00") {
        EXPECT_EQ(b["beat"], "crash");
        EXPECT_EQ(b["reason"].get<std::string>().rfind("Peak moment (excitement 9) auto-included by the editor", 0), 0u);
      }
    }
  }
}

TEST(StoryBeats, OnlyTheStrongestLevelEightPeaksAreProtected) {
  // Twelve beats assumed without a cap: max(3, 6) = 6 level-8 peaks kept.
  StoryBeatContext context = clips({"A.MP4"});
  Json highlights = Json::array();
  // Ten level 8 peaks at minutes 0 to 9, four more than the limit lets in. Each is 5 s long and
  // comes back at 5 s: a beat added for a peak is not stretched to the 6 s minimum.
  for (int i = 0; i < 10; ++i) highlights.push_back(highlight(seconds_to_timecode(i * 60), seconds_to_timecode(i * 60 + 5), 8));
  // The level 10 peak comes last in the list and does not use up one of the six places.
  highlights.push_back(highlight("10:00", "10:05", 10));
  context.highlights_by_clip["A.MP4"] = highlights;
  // The given beat is two minutes after the last peak and covers none, so every other beat in the
  // result was added for a peak.
  const Json out = postprocess_story_beats(Json::array({beat("A.MP4", "12:00", "12:20")}), context);
  // The level-10 peak and the first six level-8 ones by start, then the given beat.
  EXPECT_EQ(ranges(out), (std::vector<std::string>{"A.MP4 0:00-0:05", "A.MP4 1:00-1:05", "A.MP4 2:00-2:05",
                                                   "A.MP4 3:00-3:05", "A.MP4 4:00-4:05", "A.MP4 5:00-5:05",
                                                   "A.MP4 10:00-10:05", "A.MP4 12:00-12:20"}));
}

TEST(StoryBeats, ShortPresetTrimsLowestPriorityThenLongestAndKeepsAnchors) {
  StoryBeatContext context = story_context(Json::array({Json{{"video_path", "/r/A.MP4"}}}), "short");
  // The sums below rest on these two caps, so the test stops here if the preset changes.
  ASSERT_EQ(context.max_beats, 14);
  ASSERT_EQ(context.target_max, 180);
  Json beats = Json::array();
  // The beats add up to 19 x 12 + 13 = 241 s. The gaps between them are 13 s, or 12 s after the
  // long one, so none merge and all 20 reach the trimming.
  for (int i = 0; i < 20; ++i) {
    // 12 s beats 25 s apart; every fifth a transition, the eighth 13 s long.
    const double start = i * 25;
    beats.push_back(beat("A.MP4", seconds_to_timecode(start), seconds_to_timecode(start + (i == 7 ? 13 : 12)),
                         i % 5 == 0 ? "transition" : "activity"));
  }
  // Peaks in the 3rd and 4th beats: anchored, never dropped.
  context.highlights_by_clip["A.MP4"] = Json::array({highlight("0:51", "0:55", 9), highlight("1:16", "1:20", 8)});
  // The four transitions go first, which leaves 16 beats and 193 s. Then the 13 s beat at 2:55
  // goes: 15 beats and 180 s, within the time but one beat too many. The earliest beat without an
  // anchor, 0:25, is last to go, which leaves 14 beats and 168 s.
  const Json out = postprocess_story_beats(beats, context);
  ASSERT_EQ(out.size(), 14u);
  double total = 0;
  std::set<std::string> kept;
  for (const auto& b : out) {
    total += moment_end(b) - moment_start(b);
    // The start times all differ, so they can stand for the beats in the set.
    kept.insert(b["timecode"].get<std::string>());
    EXPECT_NE(b["beat"], "transition");  // lowest priority: the first to go
  }
  EXPECT_LE(total, 180);
  EXPECT_TRUE(kept.count("0:50") && kept.count("1:15"));
  // Among the equal activity beats the longest went first, then the earliest.
  EXPECT_FALSE(kept.count("2:55"));
  EXPECT_FALSE(kept.count("0:25"));
  // The first beat after the anchored ones is still there: trimming stops as soon as both caps are
  // met.
  EXPECT_TRUE(kept.count("1:40"));
}

TEST(StoryBeats, AnchoredBeatsStayEvenOverTheCaps) {
  StoryBeatContext context = story_context(Json::array({Json{{"video_path", "/r/A.MP4"}}}), "short");
  Json beats = Json::array();
  Json highlights = Json::array();
  for (int i = 0; i < 20; ++i) {
    // Starts are 20 s apart and the beats 12 s long, so the gaps are exactly 8 s and nothing
    // merges.
    beats.push_back(beat("A.MP4", seconds_to_timecode(i * 20), seconds_to_timecode(i * 20 + 12)));
    // A level 9 peak inside each beat anchors it. The limit on level 8 peaks does not hold back
    // level 9 ones, so all 20 anchors count.
    highlights.push_back(highlight(seconds_to_timecode(i * 20 + 2), seconds_to_timecode(i * 20 + 4), 9));
  }
  context.highlights_by_clip["A.MP4"] = highlights;
  // 20 beats and 240 s against caps of 14 and 180: with nothing left that may be dropped, the
  // trimming has to give up and not loop or cut an anchor.
  EXPECT_EQ(postprocess_story_beats(beats, context).size(), 20u);
}

TEST(StoryBeats, UnknownClipsAndRangesPastTheClipAreHandled) {
  StoryBeatContext context = clips({"A.MP4", "B.MP4"});
  context.clip_durations = {{"A.MP4", 62.4}, {"B.MP4", 30}};
  // The beat 0:15-0:28 could be extended by 6 s to 0:34, but the clip is 30 s long, so its end
  // becomes 0:30.
  context.speech_by_clip["B.MP4"] = Json::array({Json{{"timecode", "0:26"}, {"end_timecode", "0:40"}, {"kind", "to_camera"}}});
  // The last entry has a number for its clip and a list for its timecode. It must be dropped like
  // an unknown clip and not throw, because the beats come from a service that may answer anything.
  const Json out = postprocess_story_beats(
      Json::array({beat("A.MP4", "0:50", "1:30"), beat("Z.MP4", "0:10", "0:20"), beat("B.MP4", "0:40", "0:50"),
                   beat("B.MP4", "0:15", "0:28"), Json{{"clip", 5}, {"timecode", Json::array()}}}),
      context);
  // A's end moves to its last whole second; Z is not in the session; B's
  // second beat starts past its end; B's speech extension stops at the end.
  EXPECT_EQ(ranges(out), (std::vector<std::string>{"A.MP4 0:50-1:02", "B.MP4 0:15-0:30"}));
}

TEST(StoryBeats, EmptyInputComesBackAsItIs) {
  EXPECT_EQ(postprocess_story_beats(Json::array(), clips({"A.MP4"})), Json::array());
}

TEST(StoryBeats, TypeRanksFollowTheTable) {
  // merge_rank picks the type when beats merge, trim_bonus weighs in when beats are dropped. The
  // two are separate: milestone has a bonus but no rank. An unknown type gets 0 for both and is
  // not refused.
  EXPECT_EQ(beat_type_rank("dramatic").merge_rank, 10);
  EXPECT_EQ(beat_type_rank("transition").trim_bonus, -5);
  EXPECT_EQ(beat_type_rank("milestone").merge_rank, 0);
  EXPECT_EQ(beat_type_rank("milestone").trim_bonus, 2);
  EXPECT_EQ(beat_type_rank("something new").merge_rank, 0);
  EXPECT_EQ(beat_type_rank("something new").trim_bonus, 0);
}

TEST(StoryBeats, SyncedCamerasNeverShowTheSameRideSecondsTwice) {
  // B started 10 s into A; C is another ride.
  const Json sync{{"groups", Json::array({Json{{"clips", Json::array({Json{{"video_path", "/r/A.MP4"}, {"start", 0}},
                                                                      Json{{"video_path", "/r/B.MP4"}, {"start", 10}}})}}})}};
  // The highlights decide which beat wins a clash: level 9 in B beats level 6 in A. The other
  // clashing beats have no highlight, so they tie.
  const Json results = Json::array({Json{{"video_path", "/r/A.MP4"}, {"highlights", Json::array({highlight("0:20", "0:28", 6)})}},
                                    Json{{"video_path", "/r/B.MP4"}, {"highlights", Json::array({highlight("0:12", "0:20", 9)})}},
                                    Json{{"video_path", "/r/C.MP4"}, {"highlights", Json::array()}}});
  // Ride time is the clip's own time plus its start in the group, so for B 10 s are added and for
  // A none.
  const StoryBeatContext context = story_context(results, "standard", sync);
  // A 0:20-0:28 is ride 20-28, B 0:12-0:20 ride 22-30: B's moment is
  // stronger. B 0:25-0:33 (ride 35-43) shares 3 s with A 0:40-0:48, and
  // A 0:50-0:58 7 s with B 0:41-0:49: the earlier stays on a tie. A
  // second in common is allowed; C is another ride.
  const Json beats = Json::array({beat("A.MP4", "0:20", "0:28"), beat("B.MP4", "0:12", "0:20"), beat("B.MP4", "0:25", "0:33"),
                                  beat("A.MP4", "0:40", "0:48"), beat("A.MP4", "0:50", "0:58"), beat("B.MP4", "0:41", "0:49"),
                                  beat("A.MP4", "1:10", "1:18"), beat("B.MP4", "1:07", "1:15"), beat("C.MP4", "0:20", "0:28")});
  // The last pair of A and B covers ride 70-78 and 77-85, one second in common, so both stay. C's
  // 0:20-0:28 has the same clip times as A's first beat, but C is in no group and is never
  // compared with it.
  EXPECT_EQ(ranges(drop_repeated_ride_seconds(beats, context)),
            (std::vector<std::string>{"B.MP4 0:12-0:20", "B.MP4 0:25-0:33", "A.MP4 0:50-0:58", "A.MP4 1:10-1:18",
                                      "B.MP4 1:07-1:15", "C.MP4 0:20-0:28"}));
  // Without a sync nothing is dropped.
  EXPECT_EQ(drop_repeated_ride_seconds(beats, story_context(results, "standard")), beats);
}

// The second chapter of a recording the sound lined up with a phone only by
// its first: on the ride it follows the first chapter, so its beats are told
// after the phone's earlier ones and never repeat the phone's seconds.
TEST(StoryBeats, AChapterTheSoundDidNotPlaceIsOnItsCameraOfTheRide) {
  // The duration matters here: a chapter that the sync does not list is placed by the length of
  // the one before it.
  const auto clip = [](const std::string& name, double duration, Json highlights) {
    return Json{{"video_path", "/ride/" + name}, {"video_info", {{"duration", duration}}}, {"highlights", std::move(highlights)}};
  };
  // The first chapter lasts 600 s from ride 0, so the second starts at ride 600. The phone, from
  // 580 to 700, overlaps both.
  const Json results = Json::array({clip("GX010042.MP4", 600, Json::array()),
                                    clip("PXL_0001.mp4", 120, Json::array({highlight("0:30", "0:40", 9)})),
                                    clip("GX020042.MP4", 300, Json::array({highlight("0:10", "0:20", 6)}))});
  const Json sync{{"groups", Json::array({Json{{"clips", Json::array({Json{{"video_path", "/ride/GX010042.MP4"}, {"start", 0}},
                                                                      Json{{"video_path", "/ride/PXL_0001.mp4"}, {"start", 580}}})}}})}};
  const StoryBeatContext context = story_context(results, "standard", sync);
  // The second chapter's 0:10-0:20 is ride 610-620, the phone's 0:30-0:40 too.
  const Json same = Json::array({beat("GX020042.MP4", "0:10", "0:20"), beat("PXL_0001.mp4", "0:30", "0:40")});
  // The same ten seconds of the ride: the phone's level 9 moment wins over the chapter's level 6,
  // although the chapter's beat was given first.
  EXPECT_EQ(ranges(drop_repeated_ride_seconds(same, context)), (std::vector<std::string>{"PXL_0001.mp4 0:30-0:40"}));
  // Told in ride order: the first chapter, the phone (ride 585), the second
  // chapter (ride 660).
  const Json told = postprocess_story_beats(Json::array({beat("GX020042.MP4", "1:00", "1:10"), beat("PXL_0001.mp4", "0:05", "0:12"),
                                                         beat("GX010042.MP4", "5:00", "5:10")}),
                                            context);
  // The phone's 0:30-0:40 was not among the given beats: it is its level 9 peak, added at ride
  // 610, between 585 and 660. The chapter's level 6 moment is too weak to be added.
  EXPECT_EQ(ranges(told), (std::vector<std::string>{"GX010042.MP4 5:00-5:10", "PXL_0001.mp4 0:05-0:12",
                                                    "PXL_0001.mp4 0:30-0:40", "GX020042.MP4 1:00-1:10"}));
}

}  // namespace
}  // namespace zelko
