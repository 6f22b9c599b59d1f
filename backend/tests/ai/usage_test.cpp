/*
 * Checks how token counts become a cost estimate, a usage record and readable text.
 * print_token_usage takes the counts and the media length, writes one line to the service log and
 * returns a record, which token_usage_lines turns into text for a program to show. The cost rule
 * is checked against a table of cases read from a JSON file.
 */
#include "ai/usage.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// The shared table of cases: the interface estimates with the same rule.
TEST(Usage, EstimatesCostWithAudioShareAndTiers) {
  const Json table = parse_json(read_file(ZELKO_TESTCASES_DIR "/ai_cost.json"));
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    EXPECT_NEAR(estimate_cost(c["prompt"], c["output"], c["thinking"], c["media_seconds"]), c["cost"].get<double>(), 1e-12)
        << c["why"].get<std::string>();
  }
}

TEST(Usage, LogsAndReturnsTheRecordWhoseLinesAProgramMayShow) {
  testing::TempDir dir;
  // The log has to be opened before the usage is printed, because its line is read back from this
  // file.
  init_service_log(dir / "zelko.log", {.max_bytes = kLogMaxBytes, .backups = 3, .to_stderr = false});
  AiUsage u;
  u.prompt_token_count = 120000;
  u.candidates_token_count = 900;
  u.response_token_count = 900;
  u.thoughts_token_count = 700;
  u.total_token_count = 121600;
  ::testing::internal::CaptureStdout();
  const Json stats = print_token_usage(u, "combined", 600);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the log only
  EXPECT_EQ(token_usage_lines(stats, "combined"),
            "  [combined] Tokens: 120,000 in / 900 out / 700 thinking / 121,600 total\n"
            "  [combined] Est. cost: $0.0541\n");
  EXPECT_NE(read_file(dir / "zelko.log")
                .find("[INFO] [combined] tokens=121,600 (120,000 in / 900 out / 700 thinking) cost=$0.0541\n"),
            std::string::npos);
  EXPECT_EQ(stats["prompt"], 120000);
  EXPECT_EQ(stats["total"], 121600);
  // The record keeps the unrounded 0.05414; the text and the log show four decimals, $0.0541.
  EXPECT_NEAR(stats["cost"].get<double>(), 0.05414, 1e-12);

  // Without a total the sum stands in: 100 + 20 = 120. With no thinking tokens and an empty label,
  // the text leaves out both of those parts.
  AiUsage no_total;
  no_total.prompt_token_count = 100;
  no_total.response_token_count = 20;  // candidates missing: the response count stands in
  const Json sum = print_token_usage(no_total, "", 0);
  EXPECT_EQ(token_usage_lines(sum, ""), "  Tokens: 100 in / 20 out / 120 total\n  Est. cost: $0.0001\n");
  EXPECT_EQ(sum["total"], 120);
  EXPECT_EQ(sum["output"], 20);
}

TEST(Usage, WritesThousandsSeparators) {
  EXPECT_EQ(with_thousands(0), "0");
  // 999 and 1000 lie on either side of the first separator; 1234567 needs two.
  EXPECT_EQ(with_thousands(999), "999");
  EXPECT_EQ(with_thousands(1000), "1,000");
  EXPECT_EQ(with_thousands(121600), "121,600");
  EXPECT_EQ(with_thousands(1234567), "1,234,567");
}

}  // namespace
}  // namespace zelko
