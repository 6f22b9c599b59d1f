// The document an analysis stores, and stills that reach it later.
#include <regex>

#include <gtest/gtest.h>

#include "store/new_session.hpp"

namespace zelko {
namespace {

// The three sources of the label are tried in order: the given name, the folder that holds the
// first result's video, then "unknown". With no name, "/rides/Ridge Day/GX010001.MP4" gives "Ridge
// Day", while a bare "GX010001.MP4" has no folder and falls through to "unknown", as does an empty
// result list.
TEST(NewSession, TheLabelComesFromTheNameElseTheFirstClipsFolder) {
  const Json results = Json::array({Json{{"video_path", "/rides/Ridge Day/GX010001.MP4"}}});
  struct Case {
    std::optional<std::string> name;
    Json results;
    std::string label;
  };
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
    // Keys are compared as a list, not a set, so their order in the document is part of what is
    // checked.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "sport", "analyzer", "created", "clip_count", "results",
                                              "story", "token_usage"}));
    // The key is present with null before a story exists; it is not left out.
    EXPECT_TRUE(doc["story"].is_null());
    // regex_match must cover the whole string, so a zone suffix would fail; the fraction may be
    // missing but otherwise has six digits.
    EXPECT_TRUE(std::regex_match(doc["created"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  }
  EXPECT_TRUE(std::regex_match(local_session_id(), std::regex(R"(\d{8}-\d{6})")));
}

TEST(NewSession, LateStillsLandOnTheEntriesAtTheSamePlace) {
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
  // Pairing goes by position in each list: a.jpg joins the stored highlight 0 and leaves its
  // timecode alone, b.jpg has no partner left and is dropped, and c.jpg meets a plain string and
  // is skipped.
  copy_thumbnails(ours, stored);
  EXPECT_EQ(stored[0]["highlights"], (Json::array({Json{{"timecode", "0:01"}, {"thumbnail", "a.jpg"}}})));
  EXPECT_EQ(stored[0]["speech"], (Json::array({Json{{"timecode", "0:02"}}})));  // not a file name
  EXPECT_EQ(stored[0]["filler_ranges"], "gone");
  EXPECT_EQ(stored[1], "not a result");

  Json none = nullptr;
  // A stored document that is null must stay null and not turn into an array.
  copy_thumbnails(ours, none);
  EXPECT_TRUE(none.is_null());
}

}  // namespace
}  // namespace zelko
