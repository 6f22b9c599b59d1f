// The colour decisions of a render: which export is HDR, and what each
// source's pictures go through.
#include <gtest/gtest.h>

#include "render/render_plan.hpp"

namespace zelko {
namespace {

// Any transfer other than bt709 gets 10 bits and BT.2020 primaries and matrix, so the HLG and PQ
// sources differ in their transfer alone. For bt709 the other fields keep their defaults.
Colour colour(const char* transfer) {
  Colour c;
  c.transfer = transfer;
  if (std::string(transfer) != "bt709") {
    c.bit_depth = 10;
    c.primaries = "bt2020";
    c.matrix = "bt2020nc";
  }
  return c;
}

TEST(RenderColour, HdrExportsOnlyOfHdrFootageInTheFirstHdrClipsTransfer) {
  const Colour sdr = colour("bt709");
  const Colour hlg = colour("arib-std-b67");
  const Colour pq = colour("smpte2084");
  EXPECT_FALSE(hdr_target("sdr", {hlg}));
  EXPECT_FALSE(hdr_target("hdr", {sdr, sdr}));
  // The SDR clip in front is passed over, and PQ sets the transfer because it comes before HLG.
  EXPECT_EQ(hdr_target("hdr", {sdr, pq, hlg})->transfer, "smpte2084");
  EXPECT_EQ(hdr_target("hdr", {hlg})->bit_depth, 10);

  const auto to_hlg = hdr_target("hdr", {hlg});
  // Footage already in the target's transfer only has its pixel format set. PQ into HLG goes
  // through linear light in floating point, with the same nominal peak of 203 on both sides so
  // that brightness carries over.
  const struct {
    const char* name;
    Colour source;
    std::optional<Colour> target;
    std::string filters;
  } cases[] = {
      {"SDR into SDR", sdr, std::nullopt, ""},
      {"HLG into SDR", hlg, std::nullopt, sdr_filters(hlg)},
      {"HLG into HLG", hlg, to_hlg, "format=yuv420p10le"},
      {"SDR into HLG", sdr, to_hlg, to_hdr_filters(*to_hlg)},
      {"PQ into HLG", pq, to_hlg,
       "zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:t=linear:npl=203,format=gbrpf32le,"
       "zscale=t=arib-std-b67:npl=203:m=bt2020nc:r=tv:p=bt2020,format=yuv420p10le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source_colour_filters(c.source, c.target), c.filters);
  }
  // SDR white lands on the reference white: 75 % of HLG's signal, 58 % of PQ's.
  EXPECT_NE(to_hdr_filters(*to_hlg).find("t=arib-std-b67:npl=203"), std::string::npos);
  EXPECT_DOUBLE_EQ(graphics_level(std::nullopt), 1.0);
  EXPECT_DOUBLE_EQ(graphics_level(to_hlg), 0.75);
  EXPECT_DOUBLE_EQ(graphics_level(hdr_target("hdr", {pq})), 0.58);

  // HDR exports encode with libx265 Main 10, the colour tagged.
  const auto args = shared_output_args(FfmpegTools{}, "30/1", "8M", to_hlg);
  // Looks for a flag directly followed by its value, so a value that belongs to another flag does
  // not count. Stopping one short of the end keeps the i + 1 index in range.
  const auto has = [&](const std::string& a, const std::string& b) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == a && args[i + 1] == b) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("-c:v", "libx265"));
  EXPECT_TRUE(has("-profile:v", "main10"));
  EXPECT_TRUE(has("-color_trc", "arib-std-b67"));
  EXPECT_TRUE(has("-pix_fmt", "yuv420p10le"));
  EXPECT_TRUE(has("-c:v", "libx264") == false);
}

}  // namespace
}  // namespace zelko
