// What the AI service is told: presets, vibes, the moment data with its
// limits and continuation flags, and the sections of the prompt in order.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "story/story_prompt.hpp"

namespace zelko {
namespace {

Json result(const std::string& path, double duration, Json highlights, Json speech = Json::array(),
            Json fillers = Json::array()) {
  return Json{{"video_path", path}, {"video_info", {{"duration", duration}}}, {"highlights", highlights},
              {"speech", speech}, {"filler_ranges", fillers}};
}

// The end equals the start, as the tests that use it look at position and level, not at length.
Json hl(const std::string& tc, int level) {
  return Json{{"timecode", tc}, {"end_timecode", tc}, {"category", "technical"}, {"excitement", level},
              {"description", "d"}, {"audio_cue", false}};
}

// The kind is also used as the description, and the moment is notable, so the kind alone decides
// whether it is listed.
Json speech(const std::string& tc, const std::string& kind) {
  return Json{{"timecode", tc}, {"end_timecode", tc}, {"speaker", "rider"}, {"kind", kind}, {"notable", true},
              {"description", kind}};
}

TEST(StoryPrompt, PresetsAndVibesFallBackToTheDefaults) {
  struct Case {
    const char* name;
    int target_min, target_max, max_beats;
  };
  // The last two names are no presets, one of them empty, and both get the numbers of "standard".
  for (const Case& c : {Case{"short", 120, 180, 14}, Case{"standard", 240, 300, 22}, Case{"extended", 360, 480, 32},
                        Case{"epic", 240, 300, 22}, Case{"", 240, 300, 22}}) {
    const auto& p = story_length_preset(c.name);
    EXPECT_EQ(p.target_min, c.target_min) << c.name;
    EXPECT_EQ(p.target_max, c.target_max) << c.name;
    EXPECT_EQ(p.max_beats, c.max_beats) << c.name;
  }
  // An unknown vibe gives the documentary text. One side is wrapped in std::string so that the
  // text itself is compared.
  EXPECT_EQ(std::string(story_vibe_guidance("moody")), story_vibe_guidance("documentary"));
  EXPECT_EQ(std::string(story_vibe_guidance("hype"))
                .rfind("Hype/cinematic vibe \u2014 front-load energy. Favor `dramatic`, `technical`, and high-zelko moments;", 0),
            0u);
  EXPECT_NE(std::string(story_vibe_guidance("chill")).find("not a highlight reel."), std::string::npos);
}

// The start of a chapter names the chapter it continues, also when another
// camera's clips lie between them; the next recording, a chapter after a
// missing one and other clips continue nothing.
TEST(StoryPrompt, ChaptersNameTheChapterTheyContinue) {
  // In these GoPro names the last four digits are the recording and the two before them the
  // chapter. GX020234 follows GX010234 although the phone's clip lies between them, and GP010300
  // follows GOPR0300, whose name carries no chapter number. GX030235 has no chapter 02 before it,
  // so it continues nothing, and GX010235 starts a recording of its own.
  const Json results = Json::array({result("/card/GX010234.MP4", 600, Json::array({hl("9:58", 6)})),
                                    result("/phone/PXL_0001.mp4", 120, Json::array({hl("0:01", 6)})),
                                    result("/card/GX020234.MP4", 300, Json::array({hl("0:02", 6), hl("0:20", 6)})),
                                    result("/card/GOPR0300.MP4", 60, Json::array({hl("0:01", 6)})),
                                    result("/card/GP010300.MP4", 60, Json::array({hl("0:01", 6)})),
                                    result("/card/GX010235.MP4", 60, Json::array({hl("0:01", 6)})),
                                    result("/card/GX030235.MP4", 60, Json::array({hl("0:01", 6)}))});
  std::vector<std::string> seen;
  for (const auto& e : story_moment_data(results)) {
    // The name of the earlier chapter goes into the string, so a flag that points to the wrong
    // clip fails too.
    seen.push_back(e["clip"].get<std::string>() + " " + e["timecode"].get<std::string>() +
                   (e.contains("continues_from_clip") ? " after " + e["continues_from_clip"].get<std::string>() : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"GX010234.MP4 9:58", "PXL_0001.mp4 0:01", "GX020234.MP4 0:02 after GX010234.MP4",
                                            "GX020234.MP4 0:20", "GOPR0300.MP4 0:01", "GP010300.MP4 0:01 after GOPR0300.MP4",
                                            "GX010235.MP4 0:01", "GX030235.MP4 0:01"}));
}

TEST(StoryPrompt, MomentDataInShootingOrderWithContinuationFlags) {
  // The input is out of time order on purpose: 0:50 comes before 0:02, and highlights, speech and
  // fillers arrive in separate lists that have to be merged into one by time within each clip.
  const Json results = Json::array(
      {result("/card/GX010234.MP4", 61.26, Json::array({hl("0:50", 5), hl("0:02", 9)}),
              Json::array({speech("0:30", "chatter"), speech("0:40", "reaction")}),
              Json::array({Json{{"start", "0:10"}, {"end", "0:25"}, {"duration", 15.0}}})),
       result("/card/GX020234.MP4", 30, Json::array({hl("0:04", 7), hl("0:05", 6)}),
              Json::array({Json{{"timecode", "0:01"}, {"notable", false}}, Json{{"timecode", "0:03"}, {"kind", "to_camera"}}})),
       result("/card/GX010235.MP4", 20, Json::array({hl("0:01", 4)}))});
  const Json data = story_moment_data(results);
  std::vector<std::string> seen;
  for (const auto& e : data) {
    seen.push_back(e["clip"].get<std::string>() + " " + e["timecode"].get<std::string>() + " " +
                   e["type"].get<std::string>() + (e.contains("continues_from_clip") ? " cont" : ""));
  }
  // The chatter at 0:30 and the speech marked not notable at 0:01 are missing. The continuation
  // flag goes to moments in the first seconds of the chapter: 0:04 still has it, 0:05 does not.
  EXPECT_EQ(seen, (std::vector<std::string>{"GX010234.MP4 0:02 highlight", "GX010234.MP4 0:10 filler",
                                            "GX010234.MP4 0:40 speech", "GX010234.MP4 0:50 highlight",
                                            "GX020234.MP4 0:03 speech cont", "GX020234.MP4 0:04 highlight cont",
                                            "GX020234.MP4 0:05 highlight", "GX010235.MP4 0:01 highlight"}));
  // Keys in the agreed order, missing values as null, durations to one decimal.
  std::vector<std::string> keys;
  // Holds just as long as Json keeps keys in the order they were put in; sorted by name, audio_cue
  // would come first.
  for (auto it = data[0].begin(); it != data[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"clip", "clip_duration", "timecode", "end_timecode", "type", "category",
                                            "excitement", "description", "audio_cue"}));
  // 61.26 is rounded to 61.3.
  EXPECT_EQ(data[0]["clip_duration"], 61.3);
  // Entry 4 is the speech at 0:03, which was given without a speaker: the key is still there,
  // holding null.
  EXPECT_EQ(data[4]["speaker"], nullptr);
  // Entry 1 is the filler. Its range carries no text of its own, so a fixed description is put in.
  EXPECT_EQ(data[1]["description"], "Available contextual/riding footage for transitions");
  EXPECT_EQ(data[1]["end_timecode"], "0:25");
  EXPECT_EQ(data[1]["duration"], 15.0);
}

TEST(StoryPrompt, LimitsKeepTheStrongestAndMostUsefulMoments) {
  Json highlights = Json::array();
  // One highlight a second, with the seconds padded to two digits. The ten weak ones come first in
  // time, so a limit that just cut the end of the list would keep them and fail.
  for (int i = 0; i < 130; ++i) highlights.push_back(hl(std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60), i < 10 ? 2 : 6));
  Json talk = Json::array();
  for (int i = 0; i < 30; ++i) talk.push_back(speech("1:00", "to_camera"));
  // With the 30 to-camera lines above this makes 50 for 40 places: all 30 go in, and the remaining
  // ten are filled from the front of this group, which is all dialogue.
  for (int i = 0; i < 20; ++i) talk.push_back(speech("1:00", i < 10 ? "dialogue" : "other"));
  Json fillers = Json::array();
  // Start and end are the same for all 70, so the choice can rest on the duration field alone. The
  // ten short ones come first, again to catch a plain cut at the end.
  for (int i = 0; i < 70; ++i) fillers.push_back(Json{{"start", "0:00"}, {"end", "0:10"}, {"duration", i < 10 ? 1.0 : 9.0}});
  const Json data = story_moment_data(Json::array({result("/r/A.MP4", 200, highlights, talk, fillers)}));
  // Counted by type, because each type has its own limit and none may take places from another.
  std::map<std::string, int> count;
  for (const auto& e : data) {
    count[e["type"].get<std::string>()]++;
    if (e["type"] == "highlight") {
      EXPECT_EQ(e["excitement"], 6);  // the weak ten went
    } else if (e["type"] == "speech") {
      EXPECT_NE(e["kind"], "other");  // primary first, then the first secondary
    } else {
      EXPECT_EQ(e["duration"], 9.0);  // the longest kept
    }
  }
  EXPECT_EQ(count["highlight"], 120);
  EXPECT_EQ(count["speech"], 40);
  EXPECT_EQ(count["filler"], 60);
}

TEST(StoryPrompt, SectionsInOrderWithTheChosenOptions) {
  // 600 s and 300 s are the 15 minutes the prompt has to state, and two chapters of one recording
  // bring in the note on file splits.
  const Json two = Json::array({result("/r/GX010234.MP4", 600, Json::array({hl("0:02", 9)})),
                                result("/r/GX020234.MP4", 300, Json::array({hl("0:01", 6)}))});
  // The direction has blanks and a newline around it, which must be gone when it is quoted in the
  // prompt.
  const std::string p = build_story_prompt(two, "mountain biking", "short", std::string("  the big climb \n"), "hype");
  EXPECT_EQ(p.rfind("You are a professional action sports video editor specializing in mountain biking.\n\n", 0), 0u);
  // Each search starts where the last heading was found, so a heading that is present but too
  // early counts as missing. The newlines on both sides make sure it stands on a line of its own.
  size_t at = 0;
  for (const char* heading :
       {"## EDITING PHILOSOPHY", "## CHRONOLOGICAL ORDER IS MANDATORY (critical)", "## PACING AND DURATION RULES (critical)",
        "## SELECTION RULES", "## MANDATORY PEAK MOMENTS (critical \u2014 overrides \"tight\" preferences above)",
        "## TRANSITION FOOTAGE", "## BEAT TYPES (descriptive only, not narrative structure)", "## CLIP COVERAGE",
        "## USER DIRECTION (read before selecting beats)", "## MOMENT DATA (pre-sorted chronologically)",
        "## OUTPUT FORMAT"}) {
    const size_t next = p.find(std::string("\n") + heading + "\n", at);
    ASSERT_NE(next, std::string::npos) << heading;
    at = next + 1;
  }
  // These are looked for anywhere in the prompt, in no order; most of them carry a value worked
  // out from the clips or the options.
  for (const char* line :
       {"TARGET DURATION: 2-3 minutes (120-180 seconds of final edit). HARD MAX: 14 beats total. If you produce more than "
        "14 beats OR more than 180 seconds of beat duration",
        "Source is 15 minutes across 2 clips", "**Minimum beat duration: 8 seconds.**",
        "USER DIRECTION (weigh heavily when selecting beats): \"the big climb\"\n\nVIBE: Hype/cinematic vibe",
        "There are 2 clips in this session.", "Note: Some clips are GoPro file splits",
        "\"continues_from_clip\": \"GX010234.MP4\"", "Return ONLY valid JSON (no markdown, no backticks) with this structure:\n{\n  \"summary\"",
        "\"beat\": \"activity|character|technical|dramatic|scenery|group|transition\"",
        "REMEMBER: Beats must be in chronological order matching the MOMENT DATA order above.\nThe order field should "
        "simply reflect the sequence in which beats naturally occur in time."}) {
    EXPECT_NE(p.find(line), std::string::npos) << line;
  }
  // A single clip without a direction, and names that are no preset and no vibe: the optional
  // parts must be absent and the defaults must fill in.
  const std::string one = build_story_prompt(Json::array({result("/r/GX010234.MP4", 60, Json::array({hl("0:02", 9)}))}),
                                             "dirtbike", "nonsense", std::nullopt, "nonsense");
  EXPECT_EQ(one.find("GoPro file splits"), std::string::npos);
  EXPECT_EQ(one.find("continues_from_clip"), std::string::npos);
  // The opening bracket and "weigh" tell the quoted direction from the section heading, which has
  // the same first words and stays in the prompt.
  EXPECT_EQ(one.find("USER DIRECTION (weigh"), std::string::npos);
  EXPECT_NE(one.find("TARGET DURATION: 4-5 minutes (240-300 seconds"), std::string::npos);
  // With no direction the vibe follows the heading directly, without an empty line in between.
  EXPECT_NE(one.find("## USER DIRECTION (read before selecting beats)\nVIBE: Documentary vibe"), std::string::npos);
}

}  // namespace
}  // namespace zelko
