// Which stored moment a stretch shows, by the table of cases the
// interface's suite reads too.
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/records.hpp"
#include "media/moment_match.hpp"

namespace zelko {
namespace {

TEST(MomentMatch, TheSharedCases) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/beat_moment.json"));
  ASSERT_FALSE(table["cases"].empty());
  // The table is shared with another suite, so each case's name is printed on failure to point at
  // the row that differs.
  for (const auto& c : table["cases"]) {
    const Json& moments = c["moments"];
    const Json* got = best_match(moments, c["start"].get<double>(), c["end"].get<double>());
    // The pointer becomes an index by subtracting the first element's address, so best_match has
    // to point into the array it was given, never at a copy. No match becomes JSON null, and the
    // first element is not touched then, which matters for an empty array.
    const Json want = got == nullptr ? Json(nullptr) : Json(got - &moments[0]);
    EXPECT_EQ(want, c["match"]) << c["name"].get<std::string>();
  }
}

TEST(MomentMatch, FindsClipsAndHighlightsByTheirKeys) {
  const Json session{{"results",
                      {{{"video_path", "/r/a.mp4"}, {"highlights", {{{"timecode", "0:10"}}, {{"timecode", "0:30"}}}}},
                       {{"video_path", "/r/b.mp4"}}}}};
  const Json* b = result_of_path(session, "/r/b.mp4");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, &session["results"][1]);
  EXPECT_EQ(result_of_path(session["results"], "/r/b.mp4"), b);
  EXPECT_EQ(result_of_path(session, "/r/c.mp4"), nullptr);
  EXPECT_EQ(result_of_path(session, ""), nullptr);
  const Json* a = result_of_path(session, "/r/a.mp4");
  EXPECT_EQ(find_moment((*a)["highlights"], "0:30"), &(*a)["highlights"][1]);
  EXPECT_EQ(find_moment((*a)["highlights"], "0:31"), nullptr);
  EXPECT_EQ(find_moment(member_or_null(*b, "highlights"), "0:10"), nullptr);
  // The stretch from 28 to 40 s holds 0:30 but not 0:10, so the second highlight is expected.
  EXPECT_EQ(highlight_shown(*a, 28, 40), &(*a)["highlights"][1]);
  EXPECT_EQ(best_match(Json("none"), 0, 1), nullptr);
}

}  // namespace
}  // namespace zelko
