/*
 * Tests the checks on the Host and Origin headers and the parsing of Range headers, mostly as
 * tables of inputs with the expected outcome. The origin test switches a setting that outlives the
 * call, so its steps depend on their order.
 */
#include "http/guard.hpp"

#include <gtest/gtest.h>

#include "http/range.hpp"

namespace zelko::http {
namespace {

TEST(Guard, KnowsLoopbackHostNames) {
  // The whole name has to match: "localhost.evil.com" and "127.0.0.1.nip.io" merely begin like
  // loopback hosts. Case is ignored, and a colon must be followed by a numeric port.
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},        {"localhost:8100", true},   {"127.0.0.1", true},
      {"127.0.0.1:65535", true},  {"[::1]", true},            {"[::1]:8101", true},
      {"LocalHost:5173", true},   {"localhost:", false},      {"localhost:abc", false},
      {"evil.com", false},        {"localhost.evil.com", false}, {"127.0.0.2", false},
      {"[::2]:80", false},        {"[::1", false},            {"", false},
      {"127.0.0.1.nip.io", false}, {"0.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(Guard, AllowsExactlyTwoOriginsAndTheDevelopmentServerOnlyForDevelopment) {
  // Holds only while nothing earlier in this process has switched the development origin on.
  EXPECT_FALSE(is_allowed_origin("http://localhost:5173"));
  allow_development_origin(true);
  EXPECT_TRUE(is_allowed_origin("http://localhost:5173"));
  // Switched off again so that the checks below, and later tests, see the default.
  allow_development_origin(false);
  EXPECT_TRUE(is_allowed_origin("http://localhost:8100"));
  EXPECT_TRUE(is_allowed_origin("zelkoapp://localhost"));
  EXPECT_FALSE(is_allowed_origin("http://localhost:5174"));
  EXPECT_FALSE(is_allowed_origin("http://127.0.0.1:8100"));
  EXPECT_FALSE(is_allowed_origin("null"));
}

TEST(Range, ParsesSingleByteRanges) {
  // The body is 1000 bytes and both ends are inclusive, so "bytes=-100" means 900 to 999. Ends
  // past the body are clamped to 999, and headers that are malformed or list several ranges yield
  // the whole body.
  const struct {
    const char* header;
    ByteRange::Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", ByteRange::kPartial, 0, 99},
      {"bytes=100-", ByteRange::kPartial, 100, 999},
      {"bytes=-100", ByteRange::kPartial, 900, 999},
      {"bytes=-5000", ByteRange::kPartial, 0, 999},
      {"bytes=990-5000", ByteRange::kPartial, 990, 999},
      {"bytes=1000-", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=5-1", ByteRange::kWhole, 0, 0},
      {"bytes=0-1,5-6", ByteRange::kWhole, 0, 0},
      {"items=0-1", ByteRange::kWhole, 0, 0},
      {"bytes=x-y", ByteRange::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    const ByteRange r = parse_range(std::string_view(c.header), 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The zeros in the other rows are fillers and are not compared.
    if (c.kind == ByteRange::kPartial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
  EXPECT_EQ(parse_range(std::nullopt, 1000).kind, ByteRange::kWhole);
}

}  // namespace
}  // namespace zelko::http
