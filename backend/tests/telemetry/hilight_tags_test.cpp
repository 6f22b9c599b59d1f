/*
 * Checks reading rider marks from MP4 user data and turning them into highlights. The first test
 * goes through a real file made by FFmpeg, while the second builds a moov payload in memory with
 * box() and u32() to reach layouts FFmpeg does not write. Marks are stored in milliseconds and
 * come back as sorted seconds, which the last test feeds to the merge by hand.
 */
#include "telemetry/hilight_tags.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/records.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"

namespace zelko {
namespace {

using testing::TempDir;

// The size counts the 8-byte header too, so a 100-byte payload gives 108. `type` must be four
// characters, or the payload would start at the wrong place.
std::string box(const std::string& type, const std::string& payload) {
  std::string out;
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  return out + type + payload;
}

std::string u32(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  return out;
}

TEST(HiLightTags, ReadFromTheUserDataOfARealMp4) {
  TempDir dir;
  const auto clip = dir / "marked.mp4";
  testing::make_plain_clip(clip, 8, "");
  EXPECT_TRUE(read_hilight_tags(clip.string()).empty());
  // Given out of order on purpose: the reader has to sort them.
  testing::append_hilight_marks(clip, {5000, 1250});
  EXPECT_EQ(read_hilight_tags(clip.string()), (std::vector<double>{1.25, 5.0}));
  // Still a video FFmpeg reads.
  EXPECT_EQ(read_file(clip).substr(4, 4), "ftyp");

  // The real GoPro clip has none; a file that is not a movie gives none.
  EXPECT_TRUE(read_hilight_tags(testing::media_fixtures().gopro.string()).empty());
  // Unreadable input counts as "no marks" and must not throw.
  EXPECT_TRUE(read_hilight_tags(testing::media_fixtures().corrupt.string()).empty());
  EXPECT_TRUE(read_hilight_tags((dir / "missing.mp4").string()).empty());
}

TEST(HiLightTags, NewerCamerasKeepThemInTheGpmfUserData) {
  // HLMT holding MANL items (ms), nested the way the user-data GPMF nests;
  // the same press also in HMMT counts once; a cut box is ignored.
  const std::string manl = std::string("MANL") + "L" + std::string("\x04\x00\x02", 3) + u32(3000) + u32(7500);
  // A GPMF header is key, type, struct size and a 16-bit repeat. Type 0 means nested items, and
  // with struct size 1 the repeat is the byte length, here 16 for the MANL item: 8 of header and
  // two 4-byte times. The explicit string lengths keep the zero bytes.
  const std::string hlmt = std::string("HLMT") + std::string("\x00\x01", 2) +
                           std::string(1, '\0') + static_cast<char>(manl.size()) + manl;
  // The trailing udta header claims 0x1000 = 4096 bytes, but the data ends right after it.
  const std::string moov = box("mvhd", std::string(100, '\0')) +
                           box("udta", box("GPMF", hlmt) + box("HMMT", u32(1) + u32(3000))) +
                           std::string("\x00\x00\x10\x00udta", 8);
  EXPECT_EQ(hilight_tags_in_moov(moov), (std::vector<double>{3.0, 7.5}));
}

TEST(HiLightTags, MarksBecomeRiderMarkedHighlights) {
  Json highlights = Json::array({
      Json{{"timecode", "00:10"}, {"end_timecode", "00:16"}, {"excitement", 6}, {"category", "speed"}},
      Json{{"timecode", "00:20"}, {"end_timecode", "00:24"}, {"excitement", 10}, {"category", "crash"}},
  });
  // 12 and 22 fall inside existing highlights and only flag them. 1 and 5 fall in none and are
  // added. 99 lies past the 30 s clip and is dropped, so the count is 2.
  const int added = merge_rider_marks(highlights, {1.0, 5.0, 12.0, 22.0, 99.0}, 30);
  EXPECT_EQ(added, 2);
  ASSERT_EQ(highlights.size(), 4u);
  EXPECT_EQ(highlights[0]["excitement"], 9);  // raised to 9
  EXPECT_EQ(highlights[0]["rider_marked"], true);
  EXPECT_EQ(highlights[1]["excitement"], 10);  // kept above 9
  EXPECT_EQ(highlights[1]["rider_marked"], true);
  // New moments go at the end of the list and run from 4 s before the mark to 3 s after it. For
  // the mark at 1 s the start would be -3 and is held at 0.
  const Json& early = highlights[2];
  EXPECT_EQ(early["rider_marked"], true);
  EXPECT_EQ(early["excitement"], 9);
  EXPECT_DOUBLE_EQ(moment_start(early), 0);
  EXPECT_DOUBLE_EQ(moment_end(early), 4);
  // The mark at 5 s gives 1 to 8 s. It overlaps the moment added for 1 s but is not inside it, so
  // it gets its own.
  const Json& mid = highlights[3];
  EXPECT_DOUBLE_EQ(moment_start(mid), 1);
  EXPECT_DOUBLE_EQ(moment_end(mid), 8);
  EXPECT_EQ(mid["description"], "Rider-marked moment");
}

}  // namespace
}  // namespace zelko
