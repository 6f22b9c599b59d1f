// The document an analysis stores, and stills that reach it later.
#include <regex>

#include <gtest/gtest.h>

#include "store/new_session.hpp"

namespace zelko {
namespace {

// An empty name counts the same as no name. The fallback is the folder that directly holds the
// first clip, so /rides/Ridge Day/GX010001.MP4 gives "Ridge Day".
TEST(NewSession, TheLabelComesFromTheNameElseTheFirstClipsFolder) {
  const Json results = Json::array({Json{{"video_path", "/rides/Ridge Day/GX010001.MP4"}}});
  struct Case {
    std::optional<std::string> name;
    Json results;
    std::string label;
  };
  // "unknown" covers both ways the fallback can come up empty: no results at all, and a first clip
  // whose path has no folder part.
  const Case cases[] = {
      {"Morning loop", results, "Morning loop"},
      {"", results, "Ridge Day"},
      {std::nullopt, results, "Ridge Day"},
      {std::nullopt, Json::array(), "unknown"},
      {std::nullopt, Json::array({Json{{"video_path", "GX010001.MP4"}}}), "unknown"},
  };
  for (const auto& c : cases) {
    AnalysedSession s{"20261216-101500", c.name, "mtb", "local", 1};
    s.results = c.results;
    const Json doc = new_session_document(s);
    EXPECT_EQ(doc["label"], c.label) << c.name.value_or("(none)");
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // The vectors compare by position, so a key added, dropped or moved fails here, not just a
    // missing one. failed_clips is not among them because these sessions have no failed clip.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "sport", "analyzer", "created", "clip_count", "results",
                                              "story", "token_usage"}));
    EXPECT_TRUE(doc["story"].is_null());
    // regex_match must cover the whole string: a fraction of a second may be absent, but if
    // present it has six digits, and a time zone suffix would fail.
    EXPECT_TRUE(std::regex_match(doc["created"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  }
  // The same shape as the ids passed in above, such as 20261216-101500: eight digits, a hyphen,
  // six digits.
  EXPECT_TRUE(std::regex_match(local_session_id(), std::regex(R"(\d{8}-\d{6})")));
}

TEST(NewSession, FailedClipsAreKeptWithWhyTheNewestRecordOfEachClip) {
  AnalysedSession s{"20261216-101500", std::nullopt, "mtb", "local", 2};
  s.failed = Json::array({failed_clip_record("/r/a.mp4", "a.mp4", "a.mp4 cannot be read: file not found")});
  Json doc = new_session_document(s);
  EXPECT_EQ(doc["failed_clips"],
            parse_json(R"([{"video_path": "/r/a.mp4", "clip": "a.mp4", "error": "a.mp4 cannot be read: file not found"}])"));
  // Without failures the key is left out altogether, not stored as an empty list.
  EXPECT_FALSE(new_session_document(AnalysedSession{"x", std::nullopt, "mtb", "local", 0}).contains("failed_clips"));

  // A later run: a clip failed again keeps only its newest record; a list
  // that is not a list (a damaged document) starts again.
  add_failed_clips(doc, Json::array({failed_clip_record("/r/b.mp4", "b.mp4", "b broke"),
                                     failed_clip_record("/r/a.mp4", "a.mp4", "a.mp4 cannot be read: it is a pipe")}));
  // The old record of a.mp4 is dropped and the new one takes its place in the order given. Had it
  // been updated where it stood, a.mp4 would come before b.mp4.
  EXPECT_EQ(doc["failed_clips"], parse_json(R"([{"video_path": "/r/b.mp4", "clip": "b.mp4", "error": "b broke"},
                                                 {"video_path": "/r/a.mp4", "clip": "a.mp4",
                                                  "error": "a.mp4 cannot be read: it is a pipe"}])"));
  Json damaged{{"failed_clips", "?"}};
  add_failed_clips(damaged, Json::array({failed_clip_record("/r/c.mp4", "c.mp4", "c broke")}));
  EXPECT_EQ(damaged["failed_clips"].size(), 1u);
  // A run in which nothing failed adds nothing and leaves the earlier record of c.mp4 alone.
  add_failed_clips(damaged, Json::array());
  EXPECT_EQ(damaged["failed_clips"].size(), 1u);
}

TEST(NewSession, LateStillsLandOnTheEntriesAtTheSamePlace) {
  // Stills are matched by position: the index of the result, the name of the list, then the index
  // of the entry in it.
  const Json ours = Json::array({Json{{"highlights", Json::array({Json{{"thumbnail", "a.jpg"}}, Json{{"thumbnail", "b.jpg"}}})},
                                      {"speech", Json::array({Json{{"thumbnail", 7}}})},
                                      {"filler_ranges", Json::array({Json{{"thumbnail", "f.jpg"}}})}},
                                 Json{{"highlights", Json::array({Json{{"thumbnail", "c.jpg"}}})}}});
  // The stored session was edited meanwhile: one highlight fewer, a list
  // that is not a list, an entry that is not an object.
  Json stored = Json::array({Json{{"highlights", Json::array({Json{{"timecode", "0:01"}}})},
                                  {"speech", Json::array({Json{{"timecode", "0:02"}}})},
                                  {"filler_ranges", "gone"}},
                             "not a result"});
  copy_thumbnails(ours, stored);
  // a.jpg joins the timecode already at index 0. b.jpg belongs to index 1, which the stored list
  // no longer has, so it is dropped and no entry is appended for it.
  EXPECT_EQ(stored[0]["highlights"], (Json::array({Json{{"timecode", "0:01"}, {"thumbnail", "a.jpg"}}})));
  EXPECT_EQ(stored[0]["speech"], (Json::array({Json{{"timecode", "0:02"}}})));  // not a file name
  EXPECT_EQ(stored[0]["filler_ranges"], "gone");
  // c.jpg has no object to land on, so the odd entry stays as it was.
  EXPECT_EQ(stored[1], "not a result");

  // A stored value of null must stay null, not turn into an array or throw.
  Json none = nullptr;
  copy_thumbnails(ours, none);
  EXPECT_TRUE(none.is_null());
}

}  // namespace
}  // namespace zelko
