/*
 * Checks how a clip's name and a highlight's levels are read out of JSON records, and how
 * underscore keys are dropped. Each test parses literal text with parse_json and hands the result
 * to one helper, so no state is shared.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

namespace zelko {
namespace {

TEST(Records, ClipNamePrefersClipThenBaseNameOfVideoPath) {
  const struct {
    const char* doc;
    const char* name;
  } cases[] = {
      {R"({"clip": "A.MP4", "video_path": "/x/B.MP4"})", "A.MP4"},
      {R"({"video_path": "/Volumes/card/DCIM/GX010234.MP4"})", "GX010234.MP4"},
      {R"({"clip": "", "video_path": "/x/B.MP4"})", "B.MP4"},
      {R"({"clip": null, "video_path": "C.mov"})", "C.mov"},
      {R"({})", ""},
      {R"([])", ""},
  };
  // An empty or null clip counts as absent, and a document that is an array gives an empty name.
  for (const auto& c : cases) {
    EXPECT_EQ(clip_name_of(parse_json(c.doc)), c.name) << c.doc;
  }
}

TEST(Records, StripsUnderscoreKeysAndKeepsTheOrderOfTheRest) {
  Json h = parse_json(
      R"({"timecode": "0:05", "_boosted": true, "excitement": 9, "_source": "x", "z": 1})");
  strip_internal_keys(h);
  EXPECT_EQ(h.dump(), R"({"timecode":"0:05","excitement":9,"z":1})");
}

// story_level takes excitement and falls back to zelko_level when it is missing or 0;
// postprocess_level reads excitement alone; reel_level prefers a non-zero zelko_level. The first
// two round to whole numbers with halves to even, so 6.5 gives 6, while reel_level keeps 6.5.
TEST(Records, ReadsLevelsWithEachReadersPrecedence) {
  const struct {
    const char* highlight;
    long long story;
    long long postprocess;
    double reel;
  } cases[] = {
      {R"({"excitement": 7})", 7, 7, 7.0},
      {R"({"zelko_level": 9})", 9, 0, 9.0},
      {R"({"excitement": 7, "zelko_level": 9})", 7, 7, 9.0},
      {R"({"excitement": 0, "zelko_level": 9})", 9, 0, 9.0},
      {R"({"excitement": 7, "zelko_level": 0})", 7, 7, 7.0},
      {R"({"excitement": 1, "zelko_level": 1, "original_zelko_level": 8})", 1, 1, 1.0},
      {R"({})", 0, 0, 0.0},
      {R"({"excitement": null})", 0, 0, 0.0},
      {R"({"excitement": "7"})", 7, 7, 7.0},
      {R"({"excitement": 7.6})", 8, 8, 7.6},
      {R"({"excitement": 6.5})", 6, 6, 6.5},
      {R"({"excitement": "high"})", 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    const Json h = parse_json(c.highlight);
    EXPECT_EQ(story_level(h), c.story) << c.highlight;
    EXPECT_EQ(postprocess_level(h), c.postprocess) << c.highlight;
    EXPECT_DOUBLE_EQ(reel_level(h), c.reel) << c.highlight;
  }
}

}  // namespace
}  // namespace zelko
