/*
 * Checks the helpers that read and tidy the JSON records of a session: clip names, internal keys,
 * moment levels and moment ids. Most documents are written inline, while the levels come from a
 * table of cases on disk. The ids get the closest look, since they must be unique in a session and
 * come out the same each time it is loaded.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/atomic_file.hpp"
#include "core/json.hpp"

namespace zelko {
namespace {

TEST(Records, ClipNamePrefersClipThenBaseNameOfVideoPath) {
  // An empty or null "clip" counts as absent and falls back to the path. With neither, or with a
  // document that is no object, the name is empty.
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
  for (const auto& c : cases) {
    EXPECT_EQ(clip_name_of(parse_json(c.doc)), c.name) << c.doc;
  }
}

TEST(Records, StripsUnderscoreKeysAndKeepsTheOrderOfTheRest) {
  Json h = parse_json(
      R"({"timecode": "0:05", "_boosted": true, "excitement": 9, "_source": "x", "z": 1})");
  strip_internal_keys(h);
  // Compared as text so that a change in key order would show.
  EXPECT_EQ(h.dump(), R"({"timecode":"0:05","excitement":9,"z":1})");
}

TEST(Records, ReadsTheLevelOfAMomentOneWay) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/moment_level.json"));
  // Without this, an empty table would let the loop below pass having checked nothing.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    EXPECT_EQ(moment_level(c["moment"]), c["level"].get<long long>()) << c["moment"].dump();
  }
}

TEST(Records, GivesEveryMomentAStableIdOnceAndKeepsIt) {
  const char* old_session = R"({"results": [
    {"video_path": "/ride/GX010001.MP4", "highlights": [
      {"timecode": "0:10", "end_timecode": "0:14", "category": "jump"},
      {"timecode": "0:10", "end_timecode": "0:14", "category": "jump"},
      {"timecode": "0:40", "end_timecode": "0:44", "category": "milestone"}],
     "speech": [{"timecode": "0:20", "end_timecode": "0:22"}]},
    {"video_path": "/ride/phone.mp4", "highlights": [
      {"id": "mine", "timecode": "0:10", "end_timecode": "0:14", "category": "jump"},
      {"id": "mine", "timecode": "0:30", "end_timecode": "0:34"}, "not a moment"]}]})";
  Json first = parse_json(old_session);
  // Four moments in the first clip have no id, and the second "mine" repeats one already taken,
  // which makes five. The first "mine" keeps its id, and the bare string is no moment and is
  // passed over.
  EXPECT_EQ(give_moment_ids(first), 5u);
  std::set<std::string> ids;
  size_t named = 0;
  for (const auto& r : first["results"]) {
    for (const char* list : {"highlights", "speech"}) {
      // The second clip has no "speech", so an empty list stands in for it.
      for (const auto& m : r.value(list, Json::array())) {
        if (!m.is_object()) continue;
        ++named;
        ids.insert(m["id"].get<std::string>());
      }
    }
  }
  EXPECT_EQ(named, 6u);
  // The two jumps at 0:10 have identical fields and must still get different ids.
  EXPECT_EQ(ids.size(), 6u) << "every id is the session's only one";
  EXPECT_EQ(first["results"][1]["highlights"][0]["id"], "mine") << "an id once given stays";
  // The same old session loaded again gets the same ids; a stored one keeps them.
  Json again = parse_json(old_session);
  give_moment_ids(again);
  EXPECT_EQ(again, first);
  // With every id present and unique, a second pass changes nothing.
  EXPECT_EQ(give_moment_ids(first), 0u);
  const auto found = find_moment_by_id(first, first["results"][0]["speech"][0]["id"].get<std::string>());
  ASSERT_NE(found.moment, nullptr);
  EXPECT_TRUE(found.speech);
  EXPECT_EQ((*found.result)["video_path"], "/ride/GX010001.MP4");
  EXPECT_EQ(find_moment_by_id(first, "nobody").moment, nullptr);
}

}  // namespace
}  // namespace zelko
