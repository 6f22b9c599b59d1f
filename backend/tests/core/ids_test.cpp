/*
 * Checks the digest and the two kinds of random id by their form, since random values can't be
 * compared with fixed ones.
 */
#include "core/ids.hpp"

#include <set>

#include <gtest/gtest.h>

namespace zelko {
namespace {

TEST(Ids, Md5MatchesKnownDigests) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Ids, ShortIdsAreEightHexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_short_id();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Leaves room for a few chance repeats instead of demanding 1000 distinct ids.
  EXPECT_GT(seen.size(), 990u);
}

TEST(Ids, Uuid4HasVersionAndVariantBits) {
  const std::string u = new_uuid4();
  ASSERT_EQ(u.size(), 36u);
  // With groups of 8, 4, 4, 4 and 12 digits, index 14 opens the third group and index 19 the
  // fourth.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
}

}  // namespace
}  // namespace zelko
