/*
 * Checks the conversions between seconds and clock text in both directions. The writers differ in
 * how they treat a fraction (rounded, cut off or kept) and in whether an hour gets its own field.
 * Negative input is written as zero by each of them, and text that cannot be read comes back as 0
 * seconds.
 */
#include "core/timecode.hpp"

#include <gtest/gtest.h>

namespace zelko {
namespace {

// Two or three fields are needed, and only the seconds may carry a fraction. Minutes may pass 59:
// "75:30" is 75 * 60 + 30 = 4530. A bare "12" gives 0, and so do "nan" and "inf", which a plain
// number parser would accept.
TEST(Timecode, ReadsEveryAcceptedFormAndZeroForTheRest) {
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"04:36", 276},         {"4:36", 276},       {"0:04:36", 276},     {"1:02:03", 3723},
      {"75:30", 4530},        {"00:00:53.992", 53.992}, {"0:07", 7},     {"1:05.5", 65.5},
      {"", 0},                {"12", 0},           {"1:2:3:4", 0},       {"a:10", 0},
      {"1.5:10", 0},          {"1:xx", 0},         {":", 0},             {"1:", 0},
      {"1:nan", 0},           {"1:inf", 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(timecode_to_seconds(c.text), c.seconds) << '"' << c.text << '"';
  }
}

// Rounding comes before the split into fields, so 3599.5 becomes 3600 and carries over to
// "1:00:00" instead of showing 60 seconds.
TEST(Timecode, WritesCanonicalTextRoundingHalvesToEven) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {3599.4, "59:59"}, {3599.5, "1:00:00"}, {3600, "1:00:00"}, {0.5, "0:00"},
      {1.5, "0:02"},     {2.5, "0:02"},       {3.5, "0:04"},     {-4, "0:00"},
      {0, "0:00"},       {7, "0:07"},         {245, "4:05"},     {3723, "1:02:03"},
      {36000, "10:00:00"}, {-0.4, "0:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds_to_timecode(c.seconds), c.text) << c.seconds;
  }
}

TEST(Timecode, FormatsDurationsByTruncating) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {3599.9, "59:59"}, {3600, "1:00:00"}, {61, "1:01"}, {59.9, "0:59"},
      {0, "0:00"},       {7322.7, "2:02:02"}, {-3, "0:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
  }
}

TEST(Timecode, WrittenTextReadsBackAsTheRoundedSecond) {
  for (double s : {0.0, 59.0, 60.0, 3599.0, 3600.0, 86399.0}) {
    EXPECT_DOUBLE_EQ(timecode_to_seconds(seconds_to_timecode(s)), s);
  }
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// The fraction is rounded to milliseconds and loses its trailing zeros: 59.9996 becomes 60.000 and
// is written "1:00".
TEST(Timecode, PreciseTextKeepsTheFraction) {
  const std::pair<double, const char*> cases[] = {{4.6, "0:04.6"},     {64, "1:04"},          {3600.25, "1:00:00.25"},
                                                  {0.0004, "0:00"},     {59.9996, "1:00"},     {-3, "0:00"},
                                                  {10.125, "0:10.125"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(precise_timecode(seconds), text) << seconds;
    // Rounding to a millisecond moves a value by at most half of one, hence the 0.0005.
    EXPECT_NEAR(timecode_to_seconds(precise_timecode(seconds)), std::max(0.0, seconds), 0.0005) << seconds;
  }
}

// Minutes do not carry into hours here: 3725 s is 62 * 60 + 5, written "62:05".
TEST(Timecode, MinutesAndSecondsRoundedOrTruncated) {
  struct Case {
    double seconds;
    const char* rounded;
    const char* truncated;
  };
  const Case cases[] = {{0, "0:00", "0:00"},         {2.5, "0:02", "0:02"},       {3.5, "0:04", "0:03"},
                        {59.9, "1:00", "0:59"},      {3725, "62:05", "62:05"},    {-4, "0:00", "0:00"},
                        {3599.5, "60:00", "59:59"}};
  for (const auto& c : cases) {
    EXPECT_EQ(minutes_seconds_rounded(c.seconds), c.rounded) << c.seconds;
    EXPECT_EQ(minutes_seconds_truncated(c.seconds), c.truncated) << c.seconds;
  }
}

}  // namespace
}  // namespace zelko
