/*
 * Checks how the analyses of a video's chunks are joined into one, and which still positions come
 * out of a finished result. The merge is fed one chunk at a time through add(), each with its
 * start in seconds, and finish() hands back the joined analysis. still_spots() works on plain JSON
 * and shares no state with the merge.
 */
#include "analysis/chunk_merge.hpp"

#include <gtest/gtest.h>

#include "analysis/still_plan.hpp"

namespace zelko {
namespace {

CombinedAnalysis part(const char* highlights, const char* dead_zones, long long tokens, double cost, bool flip = false) {
  CombinedAnalysis a;
  a.highlights = parse_json(highlights);
  a.dead_zones = parse_json(dead_zones);
  a.upside_down = flip;
  a.usage = Json{{"total", tokens}, {"cost", cost}};
  return a;
}

TEST(ChunkMerge, MovesEachChunkToItsStartAndKeepsOverlapsOnce) {
  ChunkMerge merge;
  // 15:05 is reported by both chunks and must come out once, while 5:00 in the second becomes 300
  // + 900 = 1200 s, written 20:00. The null dead-zone start counts as 0 and so lands on 15:00.
  merge.add(part(R"([{"timecode": "0:10", "end_timecode": "0:14"}, {"timecode": "15:05"}])",
                 R"([{"start": "1:00", "end": "1:30"}])", 1000, 0.5),
            0);
  // The second chunk starts at 900 s and sees 15:05 again (0:05 + 900 s).
  merge.add(part(R"([{"timecode": "0:05"}, {"timecode": "5:00"}])", R"([{"start": null, "end": "0:20"}])", 500, 0.25, true),
            900);
  const CombinedAnalysis all = merge.finish();
  std::vector<std::string> starts;
  for (const auto& h : all.highlights) starts.push_back(h["timecode"]);
  EXPECT_EQ(starts, (std::vector<std::string>{"0:10", "15:05", "20:00"}));
  EXPECT_EQ(all.highlights[0]["end_timecode"], "0:14");
  EXPECT_EQ(all.dead_zones, parse_json(R"([{"start": "1:00", "end": "1:30"}, {"start": "15:00", "end": "15:20"}])"));
  EXPECT_TRUE(all.upside_down);
  // 0.5 and 0.25 are exact in binary, so the summed cost can be compared by plain equality.
  EXPECT_EQ(*all.usage, parse_json(R"({"total": 1500, "cost": 0.75})"));
}

TEST(StillPlan, MomentsAtTheirTimecodeThenFillersAtTheirMiddle) {
  const Json result = parse_json(R"({
      "highlights": [{"timecode": "0:12"}, {"timecode": 5}, "not an entry"],
      "speech": [{"timecode": "1:02:03"}],
      "filler_ranges": [{"start": "0:20", "end": "0:25"}, {"end": "0:09"}]})");
  struct Want {
    std::string list;
    size_t index;
    std::string position, key;
  };
  // An entry that is not an object yields no spot. A numeric timecode falls back to 0:00 with an
  // empty key; a filler without a start is measured from 0, so its middle, 4.5 s, becomes 0:04.
  const std::vector<Want> want{{"highlights", 0, "0:12", "0:12"},
                               {"highlights", 1, "0:00", ""},
                               {"speech", 0, "1:02:03", "1:02:03"},
                               {"filler_ranges", 0, "0:22", "0:20"},  // 22.5 truncated
                               {"filler_ranges", 1, "0:04", ""}};
  const auto spots = still_spots(result);
  ASSERT_EQ(spots.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(spots[i].list, want[i].list) << i;
    EXPECT_EQ(spots[i].index, want[i].index) << i;
    EXPECT_EQ(spots[i].position, want[i].position) << i;
    EXPECT_EQ(spots[i].key, want[i].key) << i;
  }
  EXPECT_TRUE(still_spots(Json("text")).empty());
}

}  // namespace
}  // namespace zelko
